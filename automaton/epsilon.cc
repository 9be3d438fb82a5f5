// Epsilon removal: closures per component of the epsilon graph, the k-way
// merge of the folded arc lists, then pruning or trimming.
#include "automaton/epsilon.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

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

namespace {

// The closures of every state of a machine. A state without an arc that the
// predicate counts (most states of a large machine) has the closure {0, 0,
// 0, s} and stores nothing; only the others hold an array of their own.
struct Closures {
  int n = 0;
  AutArc **arcs = nullptr;  // per state: its closure, or null for {0, 0, 0, s}
  int *count = nullptr;
  AutArc self = {0, 0, 0.0f, 0};

  void init(int states) {
    n = states;
    arcs = (AutArc **)mem_hooks.alloc(mem_size_mul((size_t)(n > 0 ? n : 1), sizeof(AutArc *)));
    count = int_array(n, 0);
    for (int s = 0; s < n; ++s) arcs[s] = nullptr;
  }
  // The closure of s; valid until the next call.
  int get(int s, const AutArc **out) {
    if (arcs[s] == nullptr) {
      self.dest = s;
      *out = &self;
      return 1;
    }
    *out = arcs[s];
    return count[s];
  }
  void set(int s, const AutArc *a, int k) {
    if (arcs[s] != nullptr) mem_hooks.free(arcs[s]);
    arcs[s] = (AutArc *)mem_hooks.alloc(mem_size_mul((size_t)k, sizeof(AutArc)));
    memcpy(arcs[s], a, (size_t)k * sizeof(AutArc));
    count[s] = k;
  }
  // Cuts the closure of u back to its arc to u itself.
  void cut(int u) {
    if (arcs[u] == nullptr) return;
    for (int k = 0; k < count[u]; ++k) {
      if (arcs[u][k].dest != u) continue;
      arcs[u][0] = arcs[u][k];
      count[u] = 1;
      return;
    }
  }
  void release() {
    for (int s = 0; s < n; ++s)
      if (arcs[s] != nullptr) mem_hooks.free(arcs[s]);
    if (arcs) mem_hooks.free(arcs);
    if (count) mem_hooks.free(count);
    arcs = nullptr;
    count = nullptr;
  }
};

// The computation of every state's closure (epsclosure_compute below): the
// counts per state, the search for the components of the graph of counted
// arcs, and the closing of each component as it completes.
class ClosureRun {
 public:
  ClosureRun(Aut *aut, AutArcFilter predicate, const SsspTable *table, float threshold,
             Closures *closures);
  ~ClosureRun();
  ClosureRun(const ClosureRun &) = delete;
  ClosureRun &operator=(const ClosureRun &) = delete;

  // Counts each state's arcs; returns the number of states with a counted arc.
  int count_arcs();
  // Finds the components over the counted arcs and closes each as it completes.
  void close_components();

 private:
  // The distances between the l members of component h, in `matrix`.
  void component_distances(int h, int l);
  // Closes the component h whose l members stand in `members`.
  void close_component(int h, int l);
  // Records the targets of member wi of component h with their running
  // costs; the last member also cuts back the closures downstream that no
  // state needs any more.
  void gather(int h, int l, int wi);
  // Records x as a target of w once, whatever its running cost.
  void record(int w, int x, float cost) {
    if (stamp[x] != w) {
      stamp[x] = w;
      dst_vec_set(&targets, (size_t)ntargets++, x);
    }
    running[x] = cost_min(running[x], cost);
  }
  // Stores w's closure: its targets that pass the threshold, w itself always.
  void keep_targets(int w);

  Aut *const aut;
  const AutArcFilter predicate;
  const SsspTable *const table;
  Closures *const closures;
  const int n;
  // Per state: need count (arcs into it from states not yet processed, plus
  // one for the start), output count (non-counted arcs and a final cost),
  // whether it has a counted arc, running closure cost, index within its
  // component, the stamp of the state whose closure last recorded it, and
  // its component (-1: none yet, or a component of its own without arcs).
  int *need, *output, *index, *stamp, *comp;
  unsigned char *counted;
  float *running;
  const bool pruning;
  const double bound;
  float *matrix;   // DSTVec: distances within the component being closed
  int *members;    // DSTVec: its members
  int *targets;    // DSTVec: the targets recorded for the member being closed
  int ntargets = 0;
  AutArc *kept;    // DSTVec: the closure of that member
  int ncomp = 0;
};

ClosureRun::ClosureRun(Aut *aut, AutArcFilter predicate, const SsspTable *table, float threshold,
                       Closures *closures)
    : aut(aut),
      predicate(predicate),
      table(table),
      closures(closures),
      n(aut->cls->numstates(aut)),
      pruning(table != nullptr && threshold < kAutInfinity),
      bound(pruning ? threshold_bound(aut, threshold) : (double)kAutInfinity) {
  closures->init(n);
  need = int_array(n, 0);
  output = int_array(n, 0);
  index = int_array(n, 0);
  stamp = int_array(n, -1);
  comp = int_array(n, -1);
  counted = (unsigned char *)mem_hooks.alloc((size_t)(n > 0 ? n : 1));
  running = (float *)mem_hooks.alloc(mem_size_mul((size_t)(n > 0 ? n : 1), sizeof(float)));
  matrix = dst_vec_create<float>(8);
  members = dst_vec_create<int>(8);
  targets = dst_vec_create<int>(8);
  kept = dst_vec_create<AutArc>(8);
}

ClosureRun::~ClosureRun() {
  DSTVecFree(kept);
  DSTVecFree(targets);
  DSTVecFree(members);
  DSTVecFree(matrix);
  mem_hooks.free(running);
  mem_hooks.free(counted);
  mem_hooks.free(comp);
  mem_hooks.free(stamp);
  mem_hooks.free(index);
  mem_hooks.free(output);
  mem_hooks.free(need);
}

int ClosureRun::count_arcs() {
  need[aut->cls->start(aut)] = 1;
  int ncounted = 0;
  for (int s = 0; s < n; ++s) {
    counted[s] = 0;
    if (aut->cls->final(aut, s) != kAutInfinity) output[s]++;
    AutArc *arcs;
    int k = aut->cls->arcs(aut, s, &arcs);
    for (int i = 0; i < k; ++i) {
      need[arcs[i].dest]++;
      if (!predicate(aut, s, &arcs[i]))
        output[s]++;
      else
        counted[s] = 1;
    }
    ncounted += counted[s];
    running[s] = kAutInfinity;
  }
  return ncounted;
}

void ClosureRun::component_distances(int h, int l) {
  for (int i = 0; i < l; ++i) index[members[i]] = i;
  const size_t cells = mem_size_mul((size_t)l, (size_t)l);
  dst_vec_grow(&matrix, cells);
  for (size_t i = 0; i < cells; ++i) matrix[i] = kAutInfinity;
  for (int i = 0; i < l; ++i) {
    int v = members[i];
    AutArc *arcs;
    int k = aut->cls->arcs(aut, v, &arcs);
    for (int a = 0; a < k; ++a) {
      int d = arcs[a].dest;
      if (!predicate(aut, v, &arcs[a]) || comp[d] != h) continue;
      float &cell = matrix[(size_t)i * (size_t)l + (size_t)index[d]];
      cell = cost_min(cell, arcs[a].cost);
      need[d]--;
    }
  }
  epsclosure_allpairs(matrix, l);
}

void ClosureRun::close_component(int h, int l) {
  component_distances(h, l);
  for (int wi = 0; wi < l; ++wi) {
    gather(h, l, wi);
    keep_targets(members[wi]);
  }
}

void ClosureRun::gather(int h, int l, int wi) {
  const int w = members[wi];
  const bool last = wi == l - 1;
  ntargets = 0;
  for (int gi = 0; gi < l; ++gi) {
    const int g = members[gi];
    const float dist = matrix[(size_t)wi * (size_t)l + (size_t)gi];
    if ((need[w] != 0 && output[g] != 0) || g == w) record(w, g, dist);
    AutArc *arcs;
    int k = aut->cls->arcs(aut, g, &arcs);
    for (int a = 0; a < k; ++a) {
      const int u = arcs[a].dest;
      if (!predicate(aut, g, &arcs[a]) || comp[u] == h) continue;
      const float reach = cost_add(dist, arcs[a].cost);
      if (need[w] != 0) {
        const AutArc *cl;
        int m = closures->get(u, &cl);
        for (int j = 0; j < m; ++j)
          if (output[cl[j].dest] != 0) record(w, cl[j].dest, cost_add(reach, cl[j].cost));
      }
      if (last && --need[u] == 0) closures->cut(u);
    }
  }
}

void ClosureRun::keep_targets(int w) {
  const float dw = pruning ? sssp_table_distance(table, w) : kAutInfinity;
  int nkept = 0;
  for (int i = 0; i < ntargets; ++i) {
    const int x = targets[i];
    bool keep = x == w || !pruning ||
                within(estimate3(dw, running[x], aut->cls->potential(aut, x)), bound);
    if (keep) dst_vec_set(&kept, (size_t)nkept++, AutArc{0, 0, running[x], x});
    running[x] = kAutInfinity;
  }
  closures->set(w, kept, nkept);
}

// An iterative Tarjan search from every state that has a counted arc.
void ClosureRun::close_components() {
  int *number = int_array(n, -1);
  int *low = int_array(n, 0);
  unsigned char *onstack = counted;  // reused: 2 marks a state on the stack
  std::vector<int> stack;
  std::vector<std::pair<int, int>> path;  // (state, next arc index)
  int counter = 0;
  for (int root = 0; root < n; ++root) {
    if (!counted[root] || number[root] != -1) continue;
    number[root] = low[root] = counter++;
    stack.push_back(root);
    onstack[root] = 2;
    path.emplace_back(root, 0);
    while (!path.empty()) {
      const int v = path.back().first;
      AutArc *arcs;
      const int k = aut->cls->arcs(aut, v, &arcs);
      int i = path.back().second;
      bool descended = false;
      for (; i < k; ++i) {
        if (!predicate(aut, v, &arcs[i])) continue;
        const int d = arcs[i].dest;
        if (number[d] == -1) {
          if (counted[d] == 0) continue;  // a component of its own, closed as it is
          path.back().second = i + 1;
          number[d] = low[d] = counter++;
          stack.push_back(d);
          onstack[d] = 2;
          path.emplace_back(d, 0);
          descended = true;
          break;
        }
        if (onstack[d] == 2 && number[d] < low[v]) low[v] = number[d];
      }
      if (descended) continue;
      path.pop_back();
      if (!path.empty()) {
        const int p = path.back().first;
        if (low[v] < low[p]) low[p] = low[v];
      }
      if (low[v] != number[v]) continue;
      // v roots a component: its members, in decreasing state order.
      const int h = ncomp++;
      int l = 0;
      for (;;) {
        const int x = stack.back();
        stack.pop_back();
        onstack[x] = 1;
        comp[x] = h;
        dst_vec_set(&members, (size_t)l++, x);
        if (x == v) break;
      }
      std::sort(members, members + l, [](int a, int b) { return a > b; });
      close_component(h, l);
    }
  }
  mem_hooks.free(low);
  mem_hooks.free(number);
}

// Fills `closures` (over aut's states; aut has a start). The components of
// the graph of counted arcs are found by Tarjan's algorithm over the states
// that have such an arc (every other state is a component of its own, whose
// closure is itself at cost 0) and each is closed as it completes, so the
// components downstream are always finished first. Within a component the
// members stand in decreasing state order.
void epsclosure_compute(Aut *aut, AutArcFilter predicate, const SsspTable *table, float threshold,
                        Closures *closures) {
  ClosureRun run(aut, predicate, table, threshold, closures);
  if (run.count_arcs() > 0) run.close_components();
}

}  // namespace

Aut *epsclosure_build(Aut *aut, AutArcFilter predicate, const SsspTable *table, float threshold) {
  Aut *closure = AUTNewEmpty(0, &aut_basic_class);
  int start = aut->cls->start(aut);
  if (start == -1) return closure;
  Closures closures;
  epsclosure_compute(aut, predicate, table, threshold, &closures);
  const int n = closures.n;
  closure->cls->addstates(closure, n);
  closure->cls->setstart(closure, start);
  for (int s = 0; s < n; ++s) {
    const AutArc *cl;
    int m = closures.get(s, &cl);
    closure->cls->setarcs(closure, s, cl, m);
    closure->cls->setfinal(closure, s, aut->cls->final(aut, s));
  }
  closures.release();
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
struct MergeGreater {
  int operator()(const DropEpsMergeItem &a, const DropEpsMergeItem &b) const {
    return dropeps_heap_cmp(&a, &b);
  }
};

struct Merger {
  Aut *t;          // the sorted working copy
  Closures *closures;
  DSTTypedHeap<DropEpsMergeItem, MergeGreater> heap;
  AutArc *out;     // DSTVec: the arcs of the state being built
  const SsspTable *table;
  double bound;    // +Infinity without a threshold

  // Returns the number of arcs left in `out`; sets *final to the folded
  // final cost.
  int build(int s, float *final) {
    float f = kAutInfinity;
    const AutArc *cl;
    int m = closures->get(s, &cl);
    const float ds = table ? sssp_table_distance(table, s) : kAutInfinity;
    int count = 0;
    AutArc cur = {0, 0, 0.0f, -1};
    auto emit = [&]() {
      if (cur.dest == -1) return;
      if (table && !within(estimate3(ds, cur.cost, t->cls->potential(t, cur.dest)), bound))
        return;
      dst_vec_set(&out, (size_t)count++, cur);
    };

    if (m == 1) {
      // One source: the merge takes its arcs in their order from its first
      // non-epsilon arc on (a heap of one element at a time never reorders).
      const float d = cl[0].cost;
      const int src = cl[0].dest;
      float fn = t->cls->final(t, src);
      if (fn != kAutInfinity) f = cost_min(f, cost_add(d, fn));
      *final = f;
      AutArc *arcs;
      int k = t->cls->arcs(t, src, &arcs);
      int i = 0;
      while (i < k && arcs[i].in == 0 && arcs[i].out == 0) ++i;  // epsilon arcs stand first
      for (; i < k; ++i) {
        const AutArc &a = arcs[i];
        const float c = cost_add(a.cost, d);
        if (a.in == cur.in && a.out == cur.out && a.dest == cur.dest) {
          cur.cost = cost_min(cur.cost, c);
        } else {
          emit();
          cur = AutArc{a.in, a.out, c, a.dest};
        }
      }
      emit();
      return count;
    }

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
        heap.insert(item);
        break;
      }
    }
    *final = f;

    while (!heap.empty()) {
      const DropEpsMergeItem top = heap.top();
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
        heap.insert(item);
      }
      heap.delete_max();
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
    Closures closures;
    if (threshold < kAutInfinity) {
      pool = DSTPoolCreate(sizeof(SsspEntry), 8);
      if (!AUTQueryProps(t, AUTPropPotentialsToFinal))
        t = AUTComputePotentials(t, AUTPotentialToFinal, AUTConsume);
      sssp(t, &table, 1, threshold, INT_MAX, pool);
      bound = threshold_bound(t, threshold);
      epsclosure_compute(t, arc_filter_epsilon, table, threshold, &closures);
    } else {
      epsclosure_compute(t, arc_filter_epsilon, nullptr, kAutInfinity, &closures);
    }

    r->cls->addstates(r, n);
    r->cls->setstart(r, start);
    Merger merger = {t, &closures, {}, dst_vec_create<AutArc>(8), table, bound};
    auto build = [&](int s) {
      float final;
      int k = merger.build(s, &final);
      if (final != kAutInfinity) r->cls->setfinal(r, s, final);
      if (k > 0) r->cls->setarcs(r, s, merger.out, k);
      return k;
    };
    for (int s = 0; s < n; ++s) r->cls->setpotential(r, s, t->cls->potential(t, s));
    if (threshold == kAutInfinity && max_states == INT_MAX && mode != AUTDelay) {
      // The trim below keeps only states that the result's own arcs reach
      // from the start, and what it keeps depends on nothing else: the
      // states reached only through epsilons (often half the machine, with
      // their closures' arcs) are not built at all.
      std::vector<char> reached((size_t)n, 0);
      std::vector<int> todo{start};
      reached[(size_t)start] = 1;
      while (!todo.empty()) {
        const int s = todo.back();
        todo.pop_back();
        const int k = build(s);
        for (int i = 0; i < k; ++i) {
          const int d = merger.out[i].dest;
          if (!reached[(size_t)d]) {
            reached[(size_t)d] = 1;
            todo.push_back(d);
          }
        }
      }
    } else {
      for (int s = 0; s < n; ++s) build(s);
    }
    merger.heap.release();
    DSTVecFree(merger.out);
    closures.release();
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
