// Depth-first search, connectivity analysis (Tarjan's algorithm with
// accessibility and coaccessibility) and trimming.
#include "automaton/dfs.h"

#include "automaton/basic.h"

#include <algorithm>
#include <vector>

#include <climits>

namespace {

// Colours of the search.
constexpr unsigned char kUndiscovered = 0;
constexpr unsigned char kFinished = 2;
constexpr unsigned char kOpen = 3;

// One level of the search: the arc by which the state was entered (its
// destination is the state) and the state's arc iterator.
struct DfsFrame {
  AutArc arc;
  AutArcIter it;
};

int clamp_count(int64_t n) { return n > INT_MAX ? INT_MAX : (int)n; }

}  // namespace

int AUTDfs(Aut *aut, AutDfsVisitor visitor, void *data) {
  int start = aut->cls->start(aut);
  if (start == -1) return 0;
  int64_t n = 0;
  long capacity = 8;
  if (aut_class_flags(aut->cls, AUTClassHasNumstates)) {
    n = aut->cls->numstates(aut);
    if (n > 0) capacity = (long)n;
  }
  unsigned char *colour = dst_vec_create<unsigned char>(capacity, &kUndiscovered);
  DfsFrame *stack = dst_stack_create<DfsFrame>(8);
  DfsFrame cur;
  bool cur_open = false;  // cur holds an iterator that is still open
  int64_t cursor = 0;     // roots after the first come from here upward
  int root = start;

  for (;;) {
    if ((int64_t)root + 1 > n) n = (int64_t)root + 1;
    AutArc pseudo = {0, 0, 0.0f, root};
    if (visitor(AUTDfsDiscover, -1, &pseudo, data) == 0) goto stop;
    dst_vec_set(&colour, (size_t)root, kOpen);
    cur.arc = pseudo;
    cur.it = aut_arcs_open(aut, root);
    cur_open = true;

    for (;;) {
      const AutArc *arc = aut_arc_next(&cur.it);
      if (!aut_arc_done(arc)) {
        int d = arc->dest;
        if ((int64_t)d + 1 > n) n = (int64_t)d + 1;
        unsigned char c = dst_vec_get(colour, (size_t)d);
        if (c != kUndiscovered) {
          if (visitor(c == kOpen ? AUTDfsToOpen : AUTDfsToClosed, cur.arc.dest, arc, data) == 0)
            goto stop;
          continue;
        }
        int r = visitor(AUTDfsDiscover, cur.arc.dest, arc, data);
        if (r == 0) goto stop;
        if (r == 2) continue;
        dst_vec_set(&colour, (size_t)d, kOpen);
        dst_stack_push(&stack, cur);
        cur.arc = *arc;
        cur.it = aut_arcs_open(aut, d);
        continue;
      }
      // The state is finished.
      aut_arcs_close(&cur.it);
      cur_open = false;
      colour[cur.arc.dest] = kFinished;
      DfsFrame child = cur;
      if (!dst_stack_pop(stack, &cur)) {
        if (visitor(AUTDfsClose, -1, &child.arc, data) == 0) goto stop;
        break;
      }
      cur_open = true;
      if (visitor(AUTDfsClose, cur.arc.dest, &child.arc, data) == 0) goto stop;
    }

    // The next root: the lowest undiscovered state below n. Every state below
    // the cursor is discovered, so the cursor only moves up.
    while (cursor < n && dst_vec_get(colour, (size_t)cursor) != kUndiscovered) ++cursor;
    if (cursor >= n) break;
    root = (int)cursor;
  }
  goto done;

stop:
  if (cur_open) aut_arcs_close(&cur.it);
  for (DfsFrame f; dst_stack_pop(stack, &f);) aut_arcs_close(&f.it);

done:
  DSTStackFree(stack);
  DSTVecFree(colour);
  return clamp_count(n);
}

// ---------------------------------------------------------------------------
// Filters and predicates

int arc_filter_all(Aut *, int, const AutArc *) { return 1; }
int arc_filter_input_epsilon(Aut *, int, const AutArc *arc) { return arc->in == 0; }
int arc_filter_epsilon(Aut *, int, const AutArc *arc) { return arc->in == 0 && arc->out == 0; }
int aut_is_final(Aut *aut, int s) { return aut->cls->final(aut, s) != kAutInfinity; }

const AutDfsAnalyzeOpts aut_dfs_analyze_defaults = {arc_filter_all, aut_is_final, nullptr, nullptr};

// ---------------------------------------------------------------------------
// Analysis

namespace {

// src becomes coaccessible when d is.
inline void propagate(DfsAnalyzeCtx *c, int src, int d) {
  if ((dst_vec_get(c->flags, (size_t)d) & AUTDfsCoaccessible) == 0) return;
  unsigned char &fs = dst_vec_slot(&c->flags, (size_t)src);
  if (fs & AUTDfsCoaccessible) return;
  fs |= AUTDfsCoaccessible;
  c->coaccessible++;
  if (fs & AUTDfsAccessible) c->trimmed++;
}

void ctx_init(DfsAnalyzeCtx *c, Aut *aut, AutArcFilter filter, AutFinalPredicate final,
              bool all_roots, bool want_components) {
  long capacity = 8;
  if (aut_class_flags(aut->cls, AUTClassHasNumstates)) {
    int n = aut->cls->numstates(aut);
    if (n > 0) capacity = n;
  }
  const unsigned char zero = 0;
  *c = DfsAnalyzeCtx{};
  c->aut = aut;
  c->all_roots = all_roots;
  c->start = aut->cls->start(aut);
  c->acyclic = 1;
  c->start_unentered = 1;
  c->number = dst_vec_create<int>(capacity);
  c->low = dst_vec_create<int>(capacity);
  c->flags = dst_vec_create<unsigned char>(capacity, &zero);
  c->stack = dst_stack_create<int>(8);
  c->component = want_components ? dst_vec_create<int>(capacity) : nullptr;
  c->filter = filter;
  c->final = final;
}

void ctx_free_work(DfsAnalyzeCtx *c) {
  DSTVecFree(c->number);
  DSTVecFree(c->low);
  DSTStackFree(c->stack);
  c->number = c->low = c->stack = nullptr;
}

}  // namespace

int dfs_analyze_visit(int event, int src, const AutArc *arc, void *data) {
  DfsAnalyzeCtx *c = (DfsAnalyzeCtx *)data;
  int d = arc->dest;
  switch (event) {
    case AUTDfsDiscover: {
      if (src != -1 && !c->filter(c->aut, src, arc)) return 2;
      unsigned char f = AUTDfsDiscovered | AUTDfsOnStack;
      if (c->finished_roots == 0) {
        f |= AUTDfsAccessible;
        c->accessible++;
      }
      if (c->final(c->aut, d)) {
        f |= AUTDfsCoaccessible;
        c->coaccessible++;
        if (f & AUTDfsAccessible) c->trimmed++;
      }
      dst_vec_set(&c->flags, (size_t)d, f);
      dst_vec_set(&c->number, (size_t)d, c->counter);
      dst_vec_set(&c->low, (size_t)d, c->counter);
      c->counter++;
      dst_stack_push(&c->stack, d);
      return 1;
    }
    case AUTDfsToOpen:
      if (!c->filter(c->aut, src, arc)) return 1;
      if (c->number[d] < c->low[src]) c->low[src] = c->number[d];
      propagate(c, src, d);
      c->acyclic = 0;
      if (d == c->start) c->start_unentered = 0;
      return 1;
    case AUTDfsToClosed:
      if (!c->filter(c->aut, src, arc)) return 1;
      if ((c->flags[d] & AUTDfsOnStack) && c->number[d] < c->low[src]) c->low[src] = c->number[d];
      propagate(c, src, d);
      return 1;
    case AUTDfsClose: {
      if (src != -1) {
        if (c->low[d] < c->low[src]) c->low[src] = c->low[d];
        propagate(c, src, d);
      }
      if (c->low[d] == c->number[d]) {
        // d heads a complete component, the stack's top down to d.
        size_t top = DSTStackCount(c->stack);
        bool co = false;
        for (size_t k = top; k-- > 0;) {
          int x = c->stack[k];
          if (c->flags[x] & AUTDfsCoaccessible) {
            co = true;
            break;
          }
          if (x == d) break;
        }
        for (int x; dst_stack_pop(c->stack, &x);) {
          unsigned char &fx = c->flags[x];
          fx &= (unsigned char)~AUTDfsOnStack;
          if (co && !(fx & AUTDfsCoaccessible)) {
            fx |= AUTDfsCoaccessible;
            c->coaccessible++;
            if (fx & AUTDfsAccessible) c->trimmed++;
          }
          if (c->component) dst_vec_set(&c->component, (size_t)x, c->components);
          if (x == d) break;
        }
        c->components++;
      }
      if (src == -1) {
        c->finished_roots++;
        if (!c->all_roots) return 0;
      }
      return 1;
    }
  }
  return 1;
}

int AUTDfsAnalyze(Aut *aut, const AutDfsAnalyzeOpts *opts, AutDfsAnalysis *result) {
  *result = AutDfsAnalysis{0, 0, 0, 0, 1, 1};
  if (aut->cls->start(aut) == -1) {
    if (opts->scc) *opts->scc = nullptr;
    if (opts->flags) *opts->flags = nullptr;
    return 0;
  }
  DfsAnalyzeCtx c;
  ctx_init(&c, aut, opts->filter, opts->final, true, opts->scc != nullptr);
  int n = AUTDfs(aut, dfs_analyze_visit, &c);
  ctx_free_work(&c);
  if (opts->flags)
    *opts->flags = c.flags;
  else
    DSTVecFree(c.flags);
  if (opts->scc) {
    int *scc = (int *)mem_hooks.calloc((size_t)n, sizeof(int));
    for (int s = 0; s < n; ++s) scc[s] = c.components - 1 - dst_vec_get(c.component, (size_t)s);
    *opts->scc = scc;
    DSTVecFree(c.component);
  }
  result->trimmed = c.trimmed;
  result->scc_count = c.components;
  result->accessible = c.accessible;
  result->coaccessible = c.coaccessible;
  result->acyclic = c.acyclic;
  result->start_unentered = c.start_unentered;
  return n;
}

// ---------------------------------------------------------------------------
// Trimming

namespace {

// Trimming a stored machine whose states are numbered 0..n-1, over plain arrays: the
// states reached from the start (a search forward), then among them those
// from which a final state is reached (a search backward over the reversed
// arcs of the reached states). The same states as the component search
// keeps, without its per-arc calls.
Aut *trim_numbered(Aut *aut, int mode) {
  const int n = aut->cls->numstates(aut);
  const int start = aut->cls->start(aut);
  std::vector<unsigned char> keep((size_t)n, 0);  // 1 reached, 3 reached and coaccessible
  if (start >= 0 && start < n) {
    std::vector<int> todo{start};
    keep[start] = 1;
    std::vector<size_t> first((size_t)n + 1, 0);  // reversed arcs, by destination
    while (!todo.empty()) {
      int s = todo.back();
      todo.pop_back();
      AutArc *arcs;
      int m = aut->cls->arcs(aut, s, &arcs);
      for (int k = 0; k < m; ++k) {
        int d = arcs[k].dest;
        first[(size_t)d + 1]++;
        if (!keep[d]) {
          keep[d] = 1;
          todo.push_back(d);
        }
      }
    }
    for (int s = 0; s < n; ++s) first[(size_t)s + 1] += first[s];
    std::vector<int> from(first[n]);
    std::vector<size_t> fill(first.begin(), first.end() - 1);
    for (int s = 0; s < n; ++s) {
      if (!keep[s]) continue;
      AutArc *arcs;
      int m = aut->cls->arcs(aut, s, &arcs);
      for (int k = 0; k < m; ++k) from[fill[arcs[k].dest]++] = s;
      if (aut_is_final(aut, s)) {
        keep[s] = 3;
        todo.push_back(s);
      }
    }
    while (!todo.empty()) {
      int d = todo.back();
      todo.pop_back();
      for (size_t i = first[d]; i < first[(size_t)d + 1]; ++i) {
        int s = from[i];
        if (keep[s] != 3) {
          keep[s] = 3;
          todo.push_back(s);
        }
      }
    }
  }

  std::vector<int> list;
  for (int s = 0; s < n; ++s)
    if (keep[s] != 3) list.push_back(s);
  Aut *result;
  if (mode == AUTConsume && aut_class_flags(aut->cls, AUTClassHasDeletestates)) {
    if (!list.empty()) aut->cls->deletestates(aut, list.data(), (int)list.size());
    result = aut;
  } else {
    list.clear();
    for (int s = 0; s < n; ++s)
      if (keep[s] == 3) list.push_back(s);
    result = AUTExtractStates(aut, &aut_basic_class, list.data(), (int)list.size());
    if (mode == AUTConsume) aut_release(aut);
  }
  if (aut_class_flags(result->cls, AUTClassHasSetprops))
    result->cls->setprops(result, AUTPropTrim, AUTPropTrim);
  return result;
}

// The component search of a machine whose arcs slot reads its arc
// iterator, keeping the arcs the search reads (each state's arcs once, in
// the iterator's order), so that the trimmed copy is built from them instead
// of computing the kept states' arcs a second time.
//
// The arcs of the states the search is in are recorded on a stack. When a
// state is finished, the states it entered are finished too and have taken
// their arcs off the stack, so its own lie together on top: they move into
// the result's blocks. When a component closes that reaches no final state,
// all the room taken in the result since its head was entered goes back: it
// holds the arcs of its members and of the components closed before it in
// that time, which reach no final state either (or the head's would). So
// the search holds each arc once, on the stack or in the result, and one
// through mostly dead states (a lazy composition whose filter strands one
// side) holds little beyond the result. Arcs to states that are not kept
// are dropped as the result is numbered.
struct RecordingSearch {
  // A state the search has entered and not finished: where its arcs start
  // on the stack, and the size of placed when it was entered.
  struct Open {
    uint32_t arcs, placed;
  };
  // A finished state and its arcs in the result's blocks (old numbers).
  struct Placed {
    int state, narcs;
    AutArc *arcs;
  };
  DfsAnalyzeCtx c;
  BasicRep *out;  // the result's record: its blocks take the arcs
  std::vector<AutArc> arcs;
  std::vector<Open> open;
  // The states finished, but for those of closed components that reach no
  // final state: at the end, the kept states, their room taken in the order
  // they are listed.
  std::vector<Placed> placed;
  // The search stops once it has read more arcs than this.
  size_t read = 0, limit = SIZE_MAX;
  bool over = false;
};

// A component that reaches no final state closes, headed by the state
// entered when placed held `from` states: the room its members and the
// components closed before it took goes back.
void give_back(RecordingSearch *r, size_t from) {
  for (size_t i = from; i < r->placed.size(); ++i) {
    if (r->placed[i].narcs > 0) {
      basic_room_cut(r->out, r->placed[i].arcs);
      break;
    }
  }
  r->placed.resize(from);
}

int recording_visit(int event, int src, const AutArc *arc, void *data) {
  RecordingSearch *r = (RecordingSearch *)data;
  if (src != -1 && event != AUTDfsClose) {
    // src is the state being expanded, the last one entered and not finished.
    if (r->arcs.size() >= (size_t)INT_MAX) aut_fatalf("memory allocation failed");
    r->arcs.push_back(*arc);
    if (++r->read > r->limit) {
      r->over = true;
      return 0;
    }
  }
  const int verdict = dfs_analyze_visit(event, src, arc, &r->c);
  if (event == AUTDfsDiscover && verdict == 1) {
    if (r->placed.size() >= (size_t)INT_MAX) aut_fatalf("memory allocation failed");
    r->open.push_back(RecordingSearch::Open{(uint32_t)r->arcs.size(), (uint32_t)r->placed.size()});
  } else if (event == AUTDfsClose) {
    const int d = arc->dest;
    const RecordingSearch::Open o = r->open.back();
    r->open.pop_back();
    const int count = (int)(r->arcs.size() - o.arcs);
    AutArc *room = basic_room_open(r->out, count);
    if (count > 0) std::copy(r->arcs.begin() + o.arcs, r->arcs.end(), room);
    r->arcs.resize(o.arcs);
    r->placed.push_back(RecordingSearch::Placed{d, count, room});
    const DfsAnalyzeCtx &c = r->c;
    if (c.low[d] == c.number[d] && !(c.flags[d] & AUTDfsCoaccessible)) give_back(r, o.placed);
  }
  return verdict;
}

// What AUTExtractStates makes of the kept states (listed rising), from the
// arcs the search put into the result.
Aut *extract_recorded(Aut *aut, Aut *result, const RecordingSearch &r, const int *list, int n) {
  if (n == 0) return result;
  const size_t p = (size_t)list[n - 1] + 1;
  std::vector<int> map(p, -1);
  for (int i = 0; i < n; ++i) map[(size_t)list[i]] = i;
  // Nothing is known of the new machine (the empty one knew its shape).
  r.out->values = r.out->known = 0;
  BasicState *states = basic_add_placed(r.out, n);
  for (const RecordingSearch::Placed &k : r.placed) {
    int m = 0;
    for (int j = 0; j < k.narcs; ++j) {
      const int d = k.arcs[j].dest;
      if (d < 0 || (size_t)d >= p || map[(size_t)d] == -1) continue;
      k.arcs[m] = k.arcs[j];
      k.arcs[m++].dest = map[(size_t)d];
    }
    BasicState &st = states[map[(size_t)k.state]];
    st.narcs = m;
    st.arccap = -m;
    st.arcs = m > 0 ? k.arcs : nullptr;
  }
  const int start = aut->cls->start(aut);
  r.out->start = (start != -1 && (size_t)start < p) ? map[(size_t)start] : -1;
  for (int i = 0; i < n; ++i) {
    states[i].final = aut->cls->final(aut, list[i]);
    states[i].potential = aut->cls->potential(aut, list[i]);
  }
  return result;
}

}  // namespace

namespace {

// The arcs that the recorded searches have read, in all.
uint64_t recorded_arcs_read = 0;

// AUTTrim, or null where a recorded search reads more than limit arcs (then
// stopped there; a consumed aut released).
Aut *trim_within(Aut *aut, int mode, size_t limit) {
  bool numbered = aut_class_flags(aut->cls, AUTClassHasNumstates) != 0;
  if (numbered && aut->cls->numstates(aut) == 0)
    return mode == AUTConsume ? aut : aut_basic_class.copy(aut, &aut_basic_class);
  // A machine known to be trim is its own result when it may be changed in
  // place: the search would find nothing to delete.
  if (mode == AUTConsume && aut_class_flags(aut->cls, AUTClassHasDeletestates)) {
    uint32_t known;
    uint32_t values = aut->cls->props(aut, &known);
    if (known & values & AUTPropTrim) return aut;
  }

  // "basic" holds every state it numbers (a lazy class may number states
  // that exist only once reached).
  if (aut->cls == &aut_basic_class) return trim_numbered(aut, mode);

  // Search the start's tree only: there, coaccessible means both. A lazy
  // machine without a state count, copied, keeps the arcs the search reads.
  const bool in_place = mode == AUTConsume && aut_class_flags(aut->cls, AUTClassHasDeletestates);
  const bool record = !in_place && !numbered && aut->cls->arcs == aut_generic_arcs;
  RecordingSearch search;
  search.limit = limit;
  DfsAnalyzeCtx &c = search.c;
  ctx_init(&c, aut, arc_filter_all, aut_is_final, false, false);
  Aut *recorded = nullptr;
  if (record) {
    recorded = AUTNewEmpty(aut->type, &aut_basic_class);
    search.out = (BasicRep *)recorded->rep;
    AUTDfs(aut, recording_visit, &search);
    recorded_arcs_read += search.read;
    basic_room_release(search.out);
  } else {
    AUTDfs(aut, dfs_analyze_visit, &c);
  }
  ctx_free_work(&c);
  if (search.over) {
    aut_release(recorded);
    DSTVecFree(c.flags);
    if (mode == AUTConsume) aut_release(aut);
    return nullptr;
  }
  auto kept = [&](int s) {
    return (dst_vec_get(c.flags, (size_t)s) & AUTDfsCoaccessible) != 0;
  };

  Aut *result;
  if (in_place) {
    int total = AUTStateCount(aut);
    int *dead = dst_vec_create<int>(8);
    int count = 0;
    for (int s = 0; s < total; ++s)
      if (!kept(s)) dst_vec_set(&dead, (size_t)count++, s);
    if (count > 0) aut->cls->deletestates(aut, dead, count);
    DSTVecFree(dead);
    result = aut;
  } else {
    // Kept states all lie in the start's tree, below the highest flag slot.
    const size_t slots = DSTVecCapacity(c.flags);
    int *list = dst_vec_create<int>(8);
    int count = 0;
    for (size_t s = 0; s < slots; ++s)
      if (kept((int)s)) dst_vec_set(&list, (size_t)count++, (int)s);
    if (record) {
      result = extract_recorded(aut, recorded, search, list, count);
    } else {
      result = AUTExtractStates(aut, &aut_basic_class, list, count);
    }
    DSTVecFree(list);
    if (mode == AUTConsume) aut_release(aut);
  }
  DSTVecFree(c.flags);
  if (aut_class_flags(result->cls, AUTClassHasSetprops))
    result->cls->setprops(result, AUTPropTrim, AUTPropTrim);
  return result;
}

}  // namespace

Aut *AUTTrim(Aut *aut, int mode) { return trim_within(aut, mode, SIZE_MAX); }

uint64_t aut_trim_arcs_read() { return recorded_arcs_read; }

Aut *AUTTrimWithin(Aut *aut, int64_t max_arcs) {
  return trim_within(aut, AUTConsume, max_arcs < 0 ? 0 : (size_t)max_arcs);
}
