// Epsilon removal: closures per component of the epsilon graph, the k-way
// merge of the folded arc lists, then pruning or trimming.
#include "automaton/epsilon.h"

#include <climits>

#include "automaton/arcsort.h"
#include "automaton/potentials.h"
#include "automaton/props.h"
#include "automaton/pruning.h"
#include "automaton/sssp.h"

namespace {

inline float cost_min(float a, float b) { return b < a ? b : a; }

// The estimate of a path through a state (distance + cost + potential),
// formed in double; +Infinity absorbs.
inline double estimate3(float a, float b, float c) {
  if (a == kAutInfinity || b == kAutInfinity || c == kAutInfinity) return kAutInfinity;
  return (double)a + (double)b + (double)c;
}

// Passes when the estimate is a path (not +Infinity) within the bound.
inline bool within(double estimate, double bound) {
  if (estimate == (double)kAutInfinity || estimate != estimate) return false;
  return estimate <= bound + kAutCostTolerance;
}

// potential(start) + threshold, +Infinity when either is.
double threshold_bound(Aut *aut, float threshold) {
  float ps = aut->cls->potential(aut, aut->cls->start(aut));
  if (ps == kAutInfinity || threshold == kAutInfinity) return kAutInfinity;
  return (double)ps + (double)threshold;
}

int *int_array(int n, int value) {
  int *a = (int *)mem_hooks.alloc(mem_size_mul((size_t)(n > 0 ? n : 1), sizeof(int)));
  for (int i = 0; i < n; ++i) a[i] = value;
  return a;
}

// Cuts the closure of u back to its arc to u itself (copied out first: the
// arc need not stand first, and setarcs takes no overlapping source).
void closure_cut(Aut *c, int u) {
  AutArc *arcs;
  int n = c->cls->arcs(c, u, &arcs);
  for (int k = 0; k < n; ++k) {
    if (arcs[k].dest != u) continue;
    AutArc self = arcs[k];
    c->cls->setarcs(c, u, &self, 1);
    return;
  }
}

}  // namespace

void epsclosure_allpairs(float *m, int l) {
  const size_t n = (size_t)l;
  for (size_t i = 0; i < n; ++i) {
    float mii = m[i * n + i];
    // A cycle through i cheaper than -2^-10 makes every run through i
    // unboundedly cheap.
    float c = (mii != kAutInfinity && (double)mii + kAutCostTolerance < 0) ? -kAutInfinity : 0.0f;
    for (size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      float mji = m[j * n + i];
      if (mji == kAutInfinity) continue;
      float via = cost_add(mji, c);
      for (size_t a = 0; a < n; ++a) {
        if (a == i) continue;
        float x = cost_add(via, m[i * n + a]);
        if (x < m[j * n + a]) m[j * n + a] = x;
      }
    }
    for (size_t k = 0; k < n; ++k) {
      if (k == i) continue;
      m[k * n + i] = cost_add(c, m[k * n + i]);
      m[i * n + k] = cost_add(c, m[i * n + k]);
    }
    m[i * n + i] = c;
  }
}

Aut *epsclosure_build(Aut *aut, AutArcFilter predicate, const SsspTable *table, float threshold) {
  Aut *closure = AUTNewEmpty(0, &aut_basic_class);
  int start = aut->cls->start(aut);
  if (start == -1) return closure;

  AutDfsAnalyzeOpts opts = aut_dfs_analyze_defaults;
  opts.filter = predicate;
  int *scc = nullptr;
  opts.scc = &scc;
  AutDfsAnalysis analysis;
  const int n = AUTDfsAnalyze(aut, &opts, &analysis);
  const int ncomp = analysis.scc_count;
  closure->cls->addstates(closure, n);
  closure->cls->setstart(closure, start);

  // Per state: need count (arcs into it from states not yet processed, plus
  // one for the start), output count (non-epsilon arcs and a final cost),
  // running closure cost, next member of its component, index within it,
  // and the stamp of the state whose closure last recorded it.
  int *need = int_array(n, 0);
  int *output = int_array(n, 0);
  int *next = int_array(n, -1);
  int *index = int_array(n, 0);
  int *stamp = int_array(n, -1);
  float *running = (float *)mem_hooks.alloc(mem_size_mul((size_t)n, sizeof(float)));
  int *head = int_array(ncomp, -1);
  need[start] = 1;
  for (int s = 0; s < n; ++s) {
    if (aut->cls->final(aut, s) != kAutInfinity) output[s]++;
    AutArc *arcs;
    int k = aut->cls->arcs(aut, s, &arcs);
    for (int i = 0; i < k; ++i) {
      need[arcs[i].dest]++;
      if (!predicate(aut, s, &arcs[i])) output[s]++;
    }
    running[s] = kAutInfinity;
    next[s] = head[scc[s]];
    head[scc[s]] = s;
  }

  const bool pruning = table != nullptr && threshold < kAutInfinity;
  const double bound = pruning ? threshold_bound(aut, threshold) : (double)kAutInfinity;
  float *matrix = dst_vec_create<float>(8);
  int *members = dst_vec_create<int>(8);
  int *targets = dst_vec_create<int>(8);
  AutArc *kept = dst_vec_create<AutArc>(8);

  for (int h = ncomp - 1; h >= 0; --h) {
    int l = 0;
    for (int v = head[h]; v != -1; v = next[v]) {
      index[v] = l;
      dst_vec_set(&members, (size_t)l++, v);
    }
    const size_t cells = mem_size_mul((size_t)l, (size_t)l);
    dst_vec_grow(&matrix, cells);
    for (size_t i = 0; i < cells; ++i) matrix[i] = kAutInfinity;
    for (int i = 0; i < l; ++i) {
      int v = members[i];
      AutArc *arcs;
      int k = aut->cls->arcs(aut, v, &arcs);
      for (int a = 0; a < k; ++a) {
        int d = arcs[a].dest;
        if (!predicate(aut, v, &arcs[a]) || scc[d] != h) continue;
        float &cell = matrix[(size_t)i * (size_t)l + (size_t)index[d]];
        cell = cost_min(cell, arcs[a].cost);
        need[d]--;
      }
    }
    epsclosure_allpairs(matrix, l);

    for (int wi = 0; wi < l; ++wi) {
      const int w = members[wi];
      const bool last = wi == l - 1;
      const float dw = pruning ? sssp_table_distance(table, w) : kAutInfinity;
      int ntargets = 0;
      // Records x as a target of w once, whatever its running cost.
      auto record = [&](int x, float cost) {
        if (stamp[x] != w) {
          stamp[x] = w;
          dst_vec_set(&targets, (size_t)ntargets++, x);
        }
        running[x] = cost_min(running[x], cost);
      };
      for (int gi = 0; gi < l; ++gi) {
        const int g = members[gi];
        const float dist = matrix[(size_t)wi * (size_t)l + (size_t)gi];
        if ((need[w] != 0 && output[g] != 0) || g == w) record(g, dist);
        AutArc *arcs;
        int k = aut->cls->arcs(aut, g, &arcs);
        for (int a = 0; a < k; ++a) {
          const int u = arcs[a].dest;
          if (!predicate(aut, g, &arcs[a]) || scc[u] == h) continue;
          const float reach = cost_add(dist, arcs[a].cost);
          if (need[w] != 0) {
            AutArc *cl;
            int m = closure->cls->arcs(closure, u, &cl);
            for (int j = 0; j < m; ++j)
              if (output[cl[j].dest] != 0) record(cl[j].dest, cost_add(reach, cl[j].cost));
          }
          if (last && --need[u] == 0) closure_cut(closure, u);
        }
      }
      int nkept = 0;
      for (int i = 0; i < ntargets; ++i) {
        const int x = targets[i];
        bool keep = x == w || !pruning ||
                    within(estimate3(dw, running[x], aut->cls->potential(aut, x)), bound);
        if (keep) dst_vec_set(&kept, (size_t)nkept++, AutArc{0, 0, running[x], x});
        running[x] = kAutInfinity;
      }
      closure->cls->setarcs(closure, w, kept, nkept);
      closure->cls->setfinal(closure, w, aut->cls->final(aut, w));
    }
  }

  DSTVecFree(kept);
  DSTVecFree(targets);
  DSTVecFree(members);
  DSTVecFree(matrix);
  mem_hooks.free(head);
  mem_hooks.free(running);
  mem_hooks.free(stamp);
  mem_hooks.free(index);
  mem_hooks.free(next);
  mem_hooks.free(output);
  mem_hooks.free(need);
  mem_hooks.free(scc);
  return closure;
}

int dropeps_heap_cmp(const void *a, const void *b) {
  const DropEpsMergeItem *x = (const DropEpsMergeItem *)a, *y = (const DropEpsMergeItem *)b;
  if (x->in != y->in) return x->in < y->in ? 1 : -1;
  if (x->out != y->out) return x->out < y->out ? 1 : -1;
  if (x->dest != y->dest) return x->dest < y->dest ? 1 : -1;
  return 0;
}

AutDropEpsilonsOpts *AUTDropEpsilonsOptsInit(AutDropEpsilonsOpts *opts) {
  opts->mode = AUTNorm;
  opts->threshold = kAutInfinity;
  opts->max_states = INT_MAX;
  return opts;
}

Aut *AUTDropEpsilonsMode(Aut *aut, int mode) {
  AutDropEpsilonsOpts opts;
  AUTDropEpsilonsOptsInit(&opts);
  opts.mode = mode;
  return AUTDropEpsilons(aut, &opts);
}

namespace {

// The arcs of state s of the result: the non-epsilon arcs of every state in
// s's closure, with the closure cost added, merged in (in, out, dest) order
// with equal triples reduced to the cheapest.
struct Merger {
  Aut *t;          // the sorted working copy
  Aut *closure;
  DSTHeap *heap;
  AutArc *out;     // DSTVec: the arcs of the state being built
  const SsspTable *table;
  double bound;    // +Infinity without a threshold

  // Returns the number of arcs left in `out`; sets *final to the folded
  // final cost.
  int build(int s, float *final) {
    float f = kAutInfinity;
    AutArc *cl;
    int m = closure->cls->arcs(closure, s, &cl);
    for (int j = 0; j < m; ++j) {
      const float d = cl[j].cost;
      const int src = cl[j].dest;
      float fn = t->cls->final(t, src);
      if (fn != kAutInfinity) f = cost_min(f, cost_add(d, fn));
      AutArc *arcs;
      int k = t->cls->arcs(t, src, &arcs);
      for (int i = 0; i < k; ++i) {
        if (arcs[i].in == 0 && arcs[i].out == 0) continue;  // epsilon arcs stand first
        DropEpsMergeItem item = {arcs[i].in, arcs[i].out, cost_add(arcs[i].cost, d),
                                 arcs[i].dest, src,        i,           d};
        DSTHeapInsert(heap, &item);
        break;
      }
    }
    *final = f;

    const float ds = table ? sssp_table_distance(table, s) : kAutInfinity;
    int count = 0;
    AutArc cur = {0, 0, 0.0f, -1};
    auto emit = [&]() {
      if (cur.dest == -1) return;
      if (table && !within(estimate3(ds, cur.cost, t->cls->potential(t, cur.dest)), bound))
        return;
      dst_vec_set(&out, (size_t)count++, cur);
    };
    while (heap->count > 0) {
      const DropEpsMergeItem top = *(const DropEpsMergeItem *)heap->array;
      if (top.in == cur.in && top.out == cur.out && top.dest == cur.dest) {
        cur.cost = cost_min(cur.cost, top.cost);
      } else {
        emit();
        cur = AutArc{top.in, top.out, top.cost, top.dest};
      }
      AutArc *arcs;
      int k = t->cls->arcs(t, top.source, &arcs);
      if (top.index + 1 < k) {
        const AutArc &a = arcs[top.index + 1];
        DropEpsMergeItem item = {a.in,       a.out,         cost_add(a.cost, top.closure),
                                 a.dest,     top.source,    top.index + 1,
                                 top.closure};
        DSTHeapInsert(heap, &item);
      }
      DSTHeapDeleteMax(heap);
    }
    emit();
    return count;
  }
};

}  // namespace

Aut *AUTDropEpsilons(Aut *aut, const AutDropEpsilonsOpts *opts) {
  int mode = opts->mode;
  if (mode != AUTConsume && mode != AUTDelay) mode = AUTNorm;
  const float threshold = opts->threshold;
  const int max_states = opts->max_states;

  Aut *t = mode == AUTConsume ? AUTAsClass(aut, &aut_basic_class)
                              : aut_basic_class.copy(aut, &aut_basic_class);
  Aut *r = AUTNewEmpty(t->type, &aut_basic_class);
  const int start = t->cls->start(t);
  // A machine without a start has no path: it gives the empty machine.
  const int n = start == -1 ? 0 : t->cls->numstates(t);

  if (n > 0) {
    if (!AUTQueryProps(t, AUTPropInputSorted)) t = AUTOrderArcs(t, aut_arc_cmp_input, AUTConsume);
    DSTPool *pool = nullptr;
    SsspTable *table = nullptr;
    double bound = kAutInfinity;
    Aut *closure;
    if (threshold < kAutInfinity) {
      pool = DSTPoolCreate(sizeof(SsspEntry), 8);
      if (!AUTQueryProps(t, AUTPropPotentialsToFinal))
        t = AUTComputePotentials(t, AUTPotentialToFinal, AUTConsume);
      sssp(t, &table, 1, threshold, INT_MAX, pool);
      bound = threshold_bound(t, threshold);
      closure = epsclosure_build(t, arc_filter_epsilon, table, threshold);
    } else {
      closure = epsclosure_build(t, arc_filter_epsilon, nullptr, kAutInfinity);
    }

    r->cls->addstates(r, n);
    r->cls->setstart(r, start);
    Merger merger = {t, closure, nullptr, dst_vec_create<AutArc>(8), table, bound};
    merger.heap = DSTHeapCreate(8, (int)sizeof(DropEpsMergeItem), dropeps_heap_cmp, 0);
    for (int s = 0; s < n; ++s) {
      r->cls->setpotential(r, s, t->cls->potential(t, s));
      float final;
      int k = merger.build(s, &final);
      if (final != kAutInfinity) r->cls->setfinal(r, s, final);
      if (k > 0) r->cls->setarcs(r, s, merger.out, k);
    }
    DSTHeapFree(merger.heap);
    DSTVecFree(merger.out);
    aut_release(closure);
    sssp_table_free(table);
    if (pool) DSTPoolFree(pool);

    if (threshold < kAutInfinity || max_states < INT_MAX)
      r = AUTPrune(r, threshold, max_states, AUTConsume);
    else if (mode != AUTDelay)
      r = AUTTrim(r, AUTConsume);
  }
  const int type = t->type;
  aut_release(t);

  uint32_t v = type == 1 ? AUTPropNoEps : AUTPropNoEps | AUTPropNoInputEps | AUTPropNoOutputEps;
  if (aut_class_flags(r->cls, AUTClassHasSetprops)) r->cls->setprops(r, v, v);
  return r;
}
