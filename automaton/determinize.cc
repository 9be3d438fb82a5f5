// Weighted determinization: the lazy class "determinize", its entry points,
// and the choice of merge for each state it expands. How subsets are kept
// and how each merge works are in the files named in determinize_rep.h.
#include "automaton/determinize.h"

#include <climits>

#include "automaton/basic.h"
#include "automaton/determinize_rep.h"

namespace {

// Arcs in merge order: `det_arc_cmp` never finds one greater than the next.
bool det_arcs_sorted(const AutArc *arcs, int n) {
  for (int i = 1; i < n; ++i) {
    const AutArc &x = arcs[i - 1], &y = arcs[i];
    if (x.in != y.in) {
      if (x.in > y.in) return false;
      continue;
    }
    if (x.dest != y.dest) {
      if (x.dest > y.dest) return false;
      continue;
    }
    if (x.out != y.out) {
      if (x.out > y.out) return false;
      continue;
    }
    if (x.cost > y.cost) return false;
  }
  return true;
}

// The input with its arcs in the order the merge needs. An acceptor sorted
// by input label already has it (*as_is set: its output labels equal its
// input labels); a transducer sorted by (input, output, destination) does
// not, so its arcs are always put in `det_arc_cmp` order. An input whose
// arcs arrays are stable is read as it is (*windows set), state by state in
// merge order.
Aut *det_sorted_input(Aut *aut, bool *windows, bool *as_is) {
  *as_is = aut->type == 0 && AUTQueryProps(aut, AUTPropInputSorted);
  *windows = aut_class_flags(aut->cls, AUTClassStableArcs) != 0;
  if (*as_is || *windows) return aut_retain(aut);
  Aut *s = AUTOrderArcs(aut, det_arc_cmp, AUTDelay);
  Aut *c = AUTCache(s, &aut_basic_class, INT_MAX);
  aut_release(s);
  return c;
}

}  // namespace

// The arcs of one state as a window, for an input whose arcs arrays are
// stable: the state's own array when its arcs are in merge order (or the
// input is known to be), else a sorted copy made on its first visit and
// kept for the next ones.
int det_window_arcs(DetRep *r, int s, const AutArc **arcs) {
  AutArc *own;
  const int n = r->input->cls->arcs(r->input, s, &own);
  *arcs = own;
  if (r->as_is) return n;
  int &kind = dst_vec_slot(&r->arcs_kind, (size_t)s);
  if (kind == kDetArcsUnread) {
    if (det_arcs_sorted(own, n)) {
      kind = kDetArcsInOrder;
    } else {
      const size_t bytes = mem_size_mul((size_t)n, sizeof(AutArc));
      AutArc *copy = (AutArc *)mem_hooks.alloc(bytes);
      memcpy(copy, own, bytes);
      DSTHeapSort(copy, n, (int)sizeof(AutArc), det_arc_cmp);
      kind = r->ncopies++;
      dst_vec_set(&r->copies, (size_t)kind, copy);
    }
  }
  if (kind >= 0) *arcs = r->copies[kind];
  return n;
}

void det_window(DetRep *r, int s, AutArcIter *it) {
  const AutArc *arcs;
  const int n = det_window_arcs(r, s, &arcs);
  // The heap merges read the window whole or in part: counted whole.
  r->counts.arcs += n;
  it->extra = nullptr;
  it->cls = &basic_arcs_class;
  if (n > 0) {
    it->begin = it->cur = arcs;
    it->end = arcs + n;
  } else {
    it->begin = it->cur = it->end = nullptr;
  }
}

void det_open(DetRep *r, int state, AutArcIter *it) {
  if (r->windows)
    det_window(r, state, it);
  else
    *it = aut_arcs_open(r->input, state);
}

namespace {

// ---------------------------------------------------------------------------
// Slots

int determinize_start(Aut *a) {
  DetRep *r = det_rep_of(a);
  int s = r->input->cls->start(r->input);
  if (s == -1) return -1;
  r->scratch[0] = 0;
  DetElement e = {s, det_string_intern(r), 0.0f};
  return det_subset_intern(r, 1, &e);
}

float determinize_final(Aut *a, int id) {
  DetRep *r = det_rep_of(a);
  const DetSubset view = det_view(r, det_subset_of(r, id), &r->buffers->other);
  const DetSubset *sub = &view;
  float best = kAutInfinity;
  for (int i = 0; i < sub->count; ++i) {
    const DetElement &e = sub->elements[i];
    if (det_string_labels(r, e.str)[0] != 0) continue;  // pending output is flushed instead
    float v = e.state == kDetPseudoState ? e.cost
                                      : cost_add(r->input->cls->final(r->input, e.state), e.cost);
    if (v < best) best = v;
  }
  return best;
}

float determinize_potential(Aut *a, int id) {
  DetRep *r = det_rep_of(a);
  const DetSubset view = det_view(r, det_subset_of(r, id), &r->buffers->other);
  const DetSubset *sub = &view;
  float best = kAutInfinity;
  for (int i = 0; i < sub->count; ++i) {
    const DetElement &e = sub->elements[i];
    float v = e.state == kDetPseudoState
                  ? e.cost
                  : cost_add(r->input->cls->potential(r->input, e.state), e.cost);
    if (v < best) best = v;
  }
  return best;
}

// Input-deterministic only for acceptors: a transducer's flush arcs can share
// input label 0 with each other and with the label-0 group, and flush labels
// above 0 can meet real labels.
uint32_t determinize_props(Aut *a, uint32_t *known) {
  DetRep *r = det_rep_of(a);
  uint32_t values = 0, mask = 0;
  if (a->type == 0) {
    values |= AUTPropInputDeterministic;
    mask |= AUTPropInputDeterministic;
  }
  uint32_t inner_known;
  uint32_t inner = r->input->cls->props(r->input, &inner_known);
  if (inner & inner_known & AUTPropPotentialsToFinal) {
    values |= AUTPropPotentialsToFinal;
    mask |= AUTPropPotentialsToFinal;
  }
  *known = mask;
  return values;
}

// ---------------------------------------------------------------------------
// The choice of merge
//
// A state's arcs can be found by three merges of its elements' arc lists.
// They give the same arcs, in the same order, with the same costs to the
// bit, and intern the same subsets in the same order (so the numbering is
// the same); they differ only in the work done. Each is taken when:
//
// - flat (determinize_flat.cc): the subset is not empty; every element is
//   an input state (not the pseudo state) whose residual is the empty
//   string and whose residual cost is +0 (the bits of +0: -0 is not); the
//   arcs of every element's state have equal labels on both sides, labels
//   below kAutFlatMergeLabels (bounds.h), cost +0 (bits), destinations
//   among the input's states, and stand in (label, destination) order; and
//   the input keeps its arcs arrays in place (class flag
//   AUTClassStableArcs) and can tell its number of states (more than 0).
//   What a state's arcs allow is looked at once and kept.
// - fast (determinize_fast.cc): the flat merge is not taken and every
//   element's residual is the empty string (any costs; an element of the
//   pseudo state then adds nothing). While merging it gives the state up to
//   the defined merge, before anything is interned, at the first arc whose
//   labels differ, or at two arcs into one destination whose summed costs
//   compare equal with different bits (+0 and -0) or are NaN: what the
//   defined heap keeps then depends on its order of ties.
// - defined (determinize_merge.cc): every other subset, and those the fast
//   merge gives up.
//
// Before any subset exists, AUTDeterminize takes a whole machine another
// way when it is a deterministic costless acceptor of class "basic",
// consumed (AUTConsume) and held by no one else, without threshold or state
// limit: it is renumbered in place (determinize_renumber.cc) as the merges
// would number it. Otherwise a costless "basic" acceptor (every arc cost +0,
// its labels equal and 0 or more) whose result is stored is determinized
// whole (determinize_costless.cc), as the merges would. That way is taken
// for every such input, none is given back to the merges: it finds the
// same subsets in the same order, and gathers each subset's arcs by a way
// chosen by the subset's counted size whose work is at most a small
// multiple of the flat or fast merge's for that subset (each reads every
// arc of every state once or twice; a heap merge where labels are too
// large to index, as the fast merge); its subsets' codes take about what
// the merges' take.
enum class DetMerge { kFlat, kFast, kDefined };

// Whether the subset may be expanded within the work a state limit allows
// (DetLimitWork); once one is refused, every later one is too.
bool det_within_budget(DetRep *r, const DetSubset *sub) {
  DetLimitWork &w = r->work;
  if (w.budget < 0) return true;
  if (w.within < 0) {
    int64_t cost = 0;
    const int64_t left = w.budget - w.spent;
    for (int i = 0; i < sub->count && cost <= left; ++i) {
      const int s = sub->elements[i].state;
      cost += 1;
      if (s == kDetPseudoState) continue;
      int &degree = dst_vec_slot(&r->degrees, (size_t)s);
      if (degree < 0) {
        AutArc *arcs;
        degree = r->input->cls->arcs(r->input, s, &arcs);
      }
      cost += degree;
    }
    if (cost <= left) {
      w.spent += cost;
      return true;
    }
    w.within = r->counts.flat + r->counts.fast + r->counts.given_up + r->counts.defined;
  }
  ++w.refused;
  return false;
}

DetMerge det_merge_for(DetRep *r, const DetSubset *sub) {
  if (r->defined_only) return DetMerge::kDefined;
  if (det_flat_fits(r, sub)) return DetMerge::kFlat;
  if (det_fast_fits(r, sub)) return DetMerge::kFast;
  return DetMerge::kDefined;
}

// One arc per input label in ascending order (label 0 included), then the
// flush arcs in the order of the pending strings. The array is the record's
// and stays valid until the arcs of another state are asked for.
int determinize_arcs(Aut *a, int id, AutArc **array) {
  DetRep *r = det_rep_of(a);
  if (id != r->cached || id == -1) {
    const DetSubset view = det_view(r, det_subset_of(r, id), &r->buffers->view);
    const DetSubset *sub = &view;
    r->cached = -1;
    r->nout = 0;
    if (!det_within_budget(r, sub)) {
      r->cached = id;
      *array = r->out;
      return 0;
    }
    r->counts.elements += sub->count;
    switch (det_merge_for(r, sub)) {
      case DetMerge::kFlat:
        det_flat_arcs(r, sub);
        ++r->counts.flat;
        break;
      case DetMerge::kFast:
        if (det_fast_arcs(r, sub)) {
          ++r->counts.fast;
          break;
        }
        det_defined_arcs(r, sub);
        ++r->counts.given_up;
        break;
      case DetMerge::kDefined:
        det_defined_arcs(r, sub);
        ++r->counts.defined;
        break;
    }
    r->cached = id;
  }
  *array = r->out;
  return r->nout;
}

void determinize_free(Aut *a) {
  DetRep *r = det_rep_of(a);
  det_tables_free(r);
  r->arc_heap.release();
  r->flush_heap.release();
  DSTVecFree(r->iters);
  DSTVecFree(r->out);
  DSTVecFree(r->group);
  DSTVecFree(r->scratch);
  DSTVecFree(r->pending);
  if (r->copies) {
    for (int k = 0; k < r->ncopies; ++k) mem_hooks.free(r->copies[k]);
    DSTVecFree(r->copies);
  }
  if (r->arcs_kind) DSTVecFree(r->arcs_kind);
  if (r->degrees) DSTVecFree(r->degrees);
  DSTVecFree(r->fast_keys);
  DSTVecFree(r->fast_elems);
  DSTVecFree(r->cur);
  DSTVecFree(r->fast_out);
  DSTVecFree(r->fast_groups);
  det_flat_free(r->flat);
  aut_release(r->input);
  mem_hooks.free(r);
  mem_hooks.free(a);
}

// The lazy machine d, fresh (nothing asked of it yet), expanded whole into
// a new "basic" machine: states by id as the lazy class numbers them, each
// expanded in that order, which is the order of the basic class's copy.
// Every subset interned is the destination of an arc of a state before it,
// so the ids 0 .. nsubsets-1 are every state, met in turn.
Aut *det_expanded(Aut *d) {
  DetRep *r = det_rep_of(d);
  BasicRep *b = (BasicRep *)mem_hooks.calloc(1, sizeof(BasicRep));
  Aut *out = aut_object_new(b, d->type, &aut_basic_class);
  b->start = determinize_start(d);
  for (int id = 0; id < r->nsubsets; ++id) {
    AutArc *arcs;
    const int n = determinize_arcs(d, id, &arcs);
    basic_push_state(b, determinize_final(d, id), determinize_potential(d, id), arcs, n);
  }
  uint32_t known;
  const uint32_t values = determinize_props(d, &known);
  b->values = values & known;
  b->known = known;
  return out;
}

}  // namespace

int det_arc_cmp(const void *a, const void *b) {
  const AutArc *x = (const AutArc *)a, *y = (const AutArc *)b;
  if (x->in != y->in) return x->in < y->in ? -1 : 1;
  if (x->dest != y->dest) return x->dest < y->dest ? -1 : 1;
  if (x->out != y->out) return x->out < y->out ? -1 : 1;
  if (x->cost < y->cost) return -1;
  if (x->cost > y->cost) return 1;
  return 0;
}

AutClass aut_determinize_class = {
    .name = "determinize",
    .type_code = 0,
    .start = determinize_start,
    .final = determinize_final,
    .potential = determinize_potential,
    .arcs = determinize_arcs,
    .arcsopen = aut_generic_arcsopen,
    .free = determinize_free,
    .props = determinize_props,
};

Aut *determinize_create(Aut *aut, const AutDeterminizeOpts *opts) {
  DetRep *r = (DetRep *)mem_hooks.calloc(1, sizeof(DetRep));
  r->input = det_sorted_input(aut, &r->windows, &r->as_is);
  if (r->windows && !r->as_is) {
    r->arcs_kind = dst_vec_create<int>(8, &kDetArcsUnread);
    r->copies = dst_vec_create<AutArc *>(8);
  }
  det_tables_init(r, 16);
  r->iters = dst_vec_create<AutArcIter>(8);
  r->out = dst_vec_create<AutArc>(8);
  r->group = dst_vec_create<DetElement>(8);
  r->scratch = dst_vec_create<int>(8);
  r->pending = dst_vec_create<int>(8);
  r->fast_keys = dst_vec_create<uint64_t>(8);
  r->fast_elems = dst_vec_create<int>(8);
  r->cur = dst_vec_create<const AutArc *>(8);
  r->fast_out = dst_vec_create<DetElement>(8);
  r->fast_groups = dst_vec_create<DetFastGroup>(8);
  r->flat = nullptr;
  r->flat_off = false;
  r->cached = -1;
  r->flush_label = opts->flush_label;
  r->work = DetLimitWork{};
  r->degrees = nullptr;
  return aut_object_new(r, aut->type, &aut_determinize_class);
}

namespace {

// The units of the input (DetLimitWork): its states and arcs.
int64_t det_input_units(Aut *aut) {
  AutStateIter it;
  state_iter_open(&it, aut);
  int64_t units = 0;
  for (int s; (s = state_iter_next(&it)) != -1;) {
    AutArc *arcs;
    units += 1 + aut->cls->arcs(aut, s, &arcs);
  }
  state_iter_close(&it);
  return units;
}

}  // namespace

Aut *det_pruned(Aut *aut, const AutDeterminizeOpts *opts, DetLimitWork *work,
                DetMergeCounts *counts, int64_t floor) {
  // The lazy result is memoised and explored only as far as the threshold
  // and the state limit allow, guided by the potentials, which the lazy
  // result passes on from its input.
  Aut *p = AUTQueryProps(aut, AUTPropPotentialsToFinal)
               ? aut
               : AUTComputePotentials(aut, AUTPotentialToFinal, AUTDelay);
  Aut *d = determinize_create(p, opts);
  DetRep *r = det_rep_of(d);
  if (opts->limit != INT_MAX) {
    const int64_t states = opts->limit > 1 ? (int64_t)opts->limit - 1 : 0;
    const int64_t units = det_input_units(p);
    r->work.budget = units > 0 && states > (INT64_MAX - floor) / units ? INT64_MAX
                                                                      : floor + states * units;
    const int unknown = -1;
    r->degrees = dst_vec_create<int>(8, &unknown);
  }
  Aut *c = AUTCache(d, &aut_basic_class, INT_MAX);
  aut_release(d);  // the cache keeps it
  Aut *result = AUTPrune(c, opts->threshold, opts->limit, AUTNorm);
  if (r->work.within >= 0) {
    // The budget ran out: the search went on past the subset refused, over
    // states that were no longer expanded. The first `within` states it
    // settled are exact, and memoised: the search is made again with the
    // limit that stops right before the refused one.
    aut_release(result);
    result = AUTPrune(c, opts->threshold, (int)r->work.within + 1, AUTNorm);
  }
  if (work) *work = r->work;
  if (counts) *counts = r->counts;
  aut_release(c);
  if (p != aut) aut_release(p);
  return result;
}

DetMergeCounts determinize_merge_counts(Aut *lazy) {
  if (lazy->cls != &aut_determinize_class) aut_fatalf("not a determinize automaton");
  return det_rep_of(lazy)->counts;
}

void determinize_defined_merge_only(Aut *lazy) {
  if (lazy->cls != &aut_determinize_class) aut_fatalf("not a determinize automaton");
  det_rep_of(lazy)->defined_only = true;
}

AutDeterminizeOpts *AUTDeterminizeOptsInit(AutDeterminizeOpts *opts) {
  opts->mode = AUTNorm;
  opts->flush_label = 0;
  opts->threshold = kAutInfinity;
  opts->limit = INT_MAX;
  return opts;
}

Aut *AUTDeterminizeMode(Aut *aut, int mode) {
  AutDeterminizeOpts opts;
  AUTDeterminizeOptsInit(&opts);
  opts.mode = mode;
  return AUTDeterminize(aut, &opts);
}

Aut *AUTDeterminize(Aut *aut, const AutDeterminizeOpts *opts) {
  if (aut->cls->start(aut) == -1)
    return opts->mode == AUTConsume ? aut : AUTNewEmpty(aut->type, &aut_basic_class);

  if (opts->threshold < kAutInfinity || opts->limit != INT_MAX) {
    Aut *result = det_pruned(aut, opts);
    if (opts->mode == AUTConsume) aut_release(aut);
    return result;
  }

  // A deterministic costless acceptor given up to it is renumbered in place
  // (see "The choice of merge" above).
  if (opts->mode == AUTConsume)
    if (Aut *r = det_renumbered(aut)) return r;
  // A costless acceptor is determinized whole, without the lazy class.
  if (opts->mode != AUTDelay)
    if (Aut *r = det_costless_expanded(aut, opts->mode == AUTConsume)) {
      if (opts->mode == AUTConsume) aut_release(aut);
      return r;
    }
  Aut *d = determinize_create(aut, opts);
  if (opts->mode == AUTDelay) return d;
  if (opts->mode == AUTConsume) aut_release(aut);
  Aut *result = det_expanded(d);
  aut_release(d);
  return result;
}
