// The view through which a composition seeks the labels of a second operand
// B that cannot seek them itself: B's states with their arcs sorted by input
// label, in the order and with the counts that the class "input indexed"
// gives them (a state's arcs sorted by input, output and destination with
// the library's heap sort).
//
// A cache whose store is "input indexed" would give the same answers, but
// its store numbers states as B does and so grows to the largest state
// asked: applying a lexicon of 100,000 states to a word would fill a store
// of that many states on every call. The view keeps only the states met, in
// a map that grows with them (ComposeStateMap).
//
// Where B is stored, keeps its arcs sorted (AUTPropInputSorted, known or
// found once and kept with B) and its arrays stay where they are
// (AUTClassStableArcs), a state's arcs are B's own array, read in place: a
// state of 500 arcs costs a binary search per label sought, not a copy and a
// check of its 500 arcs on every call. The sort orders such an array as it
// stands but for arcs equal in labels and destination with different costs,
// whose order it may change: a run of one label is checked for them when it
// is sought, and where it holds some, the state's arcs are copied and
// sorted as the store would sort them. Other sources' arcs are copied and
// sorted when their state is first read (unless they already rise
// strictly, which the sort leaves as they are).
//
// B is read exactly as such a cache reads it: the start once, a state's
// final cost and potential on their first request, its arcs on the first
// request of its arcs or of a count, so that a lazy B that numbers states
// as they are met numbers them as it would under the cache.
#include <climits>

#include "automaton/compose_rep.h"
#include "automaton/dst/heap.h"
#include "automaton/layout.h"

namespace {

enum : uint8_t { kFinalRead = 1, kPotentialRead = 2 };

struct SortedRep {
  Aut *src;  // one reference
  ComposeStateMap<ComposeSortedState *> states;
  DSTArena *records;  // the states' records (they never move)
  DSTArena *copies;   // sorted copies of states' arcs (or null)
  bool in_place;      // src's sorted arrays are read in place
  int start;
  bool have_start;
};

SortedRep *rep_of(Aut *v) { return (SortedRep *)v->rep; }

// s's record, made on first sight (nothing read yet).
ComposeSortedState *record_of(Aut *v, int s) {
  SortedRep *r = rep_of(v);
  bool fresh;
  ComposeSortedState **slot = compose_map_insert(&r->states, s, &fresh);
  if (!fresh) return *slot;
  ComposeSortedState *st = (ComposeSortedState *)DSTArenaAlloc(r->records, 1);
  *st = ComposeSortedState{};
  *slot = st;
  return st;
}

// Whether the arcs rise strictly in the order of the sort (input, output,
// destination): the sort then leaves them as they are.
bool strictly_sorted(const AutArc *arcs, int n) {
  for (int k = 1; k < n; ++k)
    if (aut_arc_cmp_input(&arcs[k - 1], &arcs[k]) >= 0) return false;
  return true;
}

// The first arc with an input label of at least `label`.
int lower_bound(const AutArc *arcs, int n, int label) { return compose_first_input(arcs, 0, n, label); }

AutArc *copy_arcs(SortedRep *r, const AutArc *arcs, int n) {
  if (r->copies == nullptr) r->copies = DSTArenaCreate(sizeof(AutArc), 512);
  AutArc *copy = (AutArc *)DSTArenaAlloc(r->copies, (size_t)n);
  memcpy(copy, arcs, (size_t)n * sizeof(AutArc));
  return copy;
}

void sorted_free(Aut *v) {
  SortedRep *r = rep_of(v);
  aut_release(r->src);
  compose_map_free(&r->states);
  DSTArenaFree(r->records);
  if (r->copies != nullptr) DSTArenaFree(r->copies);
  mem_hooks.free(r);
  mem_hooks.free(v);
}

int sorted_numstates(Aut *v) { return rep_of(v)->src->cls->numstates(rep_of(v)->src); }

int sorted_start(Aut *v) {
  SortedRep *r = rep_of(v);
  if (!r->have_start) {
    r->start = r->src->cls->start(r->src);
    r->have_start = true;
  }
  return r->start;
}

void read_final(Aut *v, ComposeSortedState *st, int s) {
  if (st->read & kFinalRead) return;
  Aut *src = rep_of(v)->src;
  st->final = src->cls->final(src, s);
  st->read |= kFinalRead;
}

void read_potential(Aut *v, ComposeSortedState *st, int s) {
  if (st->read & kPotentialRead) return;
  Aut *src = rep_of(v)->src;
  st->potential = src->cls->potential(src, s);
  st->read |= kPotentialRead;
}

float sorted_final(Aut *v, int s) {
  ComposeSortedState *st = record_of(v, s);
  read_final(v, st, s);
  return st->final;
}

float sorted_potential(Aut *v, int s) {
  ComposeSortedState *st = record_of(v, s);
  read_potential(v, st, s);
  return st->potential;
}

int sorted_numarcs(Aut *v, int s) { return compose_sorted_state(v, s)->narcs; }
int sorted_numinputeps(Aut *v, int s) { return compose_sorted_state(v, s)->neps; }

// The whole array: settled throughout first where it is read in place.
int sorted_arcs(Aut *v, int s, AutArc **array) {
  ComposeSortedState *st = compose_sorted_state(v, s);
  *array = (AutArc *)compose_sorted_run(v, st, 0, st->narcs);
  return st->narcs;
}

// The view's iterator hands out its arcs run by run: its window (cur to
// end) is one run of one input label, settled, and begin stays null, so that
// every step past a window, reset and seek comes to the iterator, which
// settles the next run before it shows it. The extra word is the state's
// record.
ComposeSortedState *state_of(const AutArcIter *it) { return (ComposeSortedState *)it->extra; }

// The position in the state's arcs at which p points: into b's own array or
// into the state's sorted copy, where the window may have moved since.
int position_of(const ComposeSortedState *st, const AutArc *p) {
  if (p == nullptr) return 0;
  if (p >= st->own && p <= st->own + st->narcs) return (int)(p - st->own);
  return (int)(p - st->arcs);
}

// Shows the run that starts at position lo (its end hi): the window, with
// cur at `at`.
void show_run(AutArcIter *it, ComposeSortedState *st, int lo, int hi, int at) {
  const AutArc *arcs = compose_sorted_run(st->view, st, lo, hi);
  it->cur = (AutArc *)arcs + at;
  it->end = (AutArc *)arcs + hi;
}

int run_end(const ComposeSortedState *st, int lo) {
  int hi = lo + 1;
  while (hi < st->narcs && st->arcs[hi].in == st->arcs[lo].in) ++hi;
  return hi;
}

void sorted_arcsopen(AutArcIter *result, Aut *v, int s) {
  *result = AutArcIter{nullptr, nullptr, nullptr, compose_sorted_state(v, s),
                       &compose_sorted_arcs_class};
}

const AutArc *sorted_nextarcs(AutArcIter *it) {
  ComposeSortedState *st = state_of(it);
  const int lo = position_of(st, it->end);
  if (lo >= st->narcs) return &aut_arc_end;
  show_run(it, st, lo, run_end(st, lo), lo);
  return it->cur++;
}

void sorted_arcsreset(AutArcIter *it) { it->cur = it->end = nullptr; }

// Position k: the window is the rest of k's run, settled from the run's
// start.
void sorted_seekpos(AutArcIter *it, int k) {
  ComposeSortedState *st = state_of(it);
  if (k < 0) k = 0;
  if (k >= st->narcs) {
    it->cur = it->end = (AutArc *)st->arcs + st->narcs;
    return;
  }
  int lo = k;
  while (lo > 0 && st->arcs[lo - 1].in == st->arcs[k].in) --lo;
  show_run(it, st, lo, run_end(st, k), k);
}

// The leftmost arc with the input label, by binary search; its run is the
// window.
int sorted_seeklabel(AutArcIter *it, int label) {
  ComposeSortedState *st = state_of(it);
  if (label == -1 || st->narcs == 0) return 0;
  const int lo = lower_bound(st->arcs, st->narcs, label);
  if (lo == st->narcs || st->arcs[lo].in != label) return 0;
  show_run(it, st, lo, run_end(st, lo), lo);
  return 1;
}

// The epsilons counted from the first arc, as the indexed wrappers count
// them: the first arc where the state has epsilons, and the arc after as
// many arcs as it has epsilons.
int sorted_seekeps(AutArcIter *it) {
  if (state_of(it)->neps == 0) return 0;
  sorted_seekpos(it, 0);
  return 1;
}

int sorted_seeknoneps(AutArcIter *it) {
  const ComposeSortedState *st = state_of(it);
  if (st->neps >= st->narcs) return 0;
  sorted_seekpos(it, st->neps);
  return 1;
}

// The source's properties but the arc orders, which the view replaces, as
// a cache over a store that reorders arcs reports them.
uint32_t sorted_props(Aut *v, uint32_t *known) {
  Aut *src = rep_of(v)->src;
  const uint32_t values = src->cls->props(src, known);
  const uint32_t drop = AUTPropInputSorted | AUTPropOutputSorted | AUTPropCostSorted;
  *known &= ~drop;
  return values & ~drop;
}

// The static bits of the arcs the view hands out: those a cache over an
// "input indexed" store has.
constexpr uint32_t kSortedFlags = AUTClassBit16 | AUTClassEpsFirst | AUTClassSeekLabel |
                                  AUTClassInputSide | AUTClassStableArcs | AUTClassArcsInPlace;

#define SORTED_SLOTS                                                                  \
  .start = sorted_start, .final = sorted_final, .potential = sorted_potential,        \
  .numarcs = sorted_numarcs, .numinputeps = sorted_numinputeps, .arcs = sorted_arcs,  \
  .arcsopen = sorted_arcsopen, .free = sorted_free, .props = sorted_props,           \
  .flags = kSortedFlags

// Two classes: over a source that counts its states, and over one that does
// not.
AutClass sorted_numbered_class = {
    .name = "sorted input",
    .type_code = 0,
    .numstates = sorted_numstates,
    SORTED_SLOTS,
};
AutClass sorted_class = {
    .name = "sorted input",
    .type_code = 0,
    SORTED_SLOTS,
};

}  // namespace

const AutArcIterClass compose_sorted_arcs_class = {
    .name = "sorted input arcs",
    .nextarcs = sorted_nextarcs,
    .arcsclose = aut_arcsclose_noop,
    .arcsreset = sorted_arcsreset,
    .seekpos = sorted_seekpos,
    .seekeps = sorted_seekeps,
    .seeknoneps = sorted_seeknoneps,
    .seeklabel = sorted_seeklabel,
};

namespace {

// Reads s's arcs into its record.
void read_arcs(Aut *v, ComposeSortedState *st, int s) {
  SortedRep *r = rep_of(v);
  AutArc *arcs;
  const int n = r->src->cls->arcs(r->src, s, &arcs);
  st->view = v;
  st->narcs = n;
  st->expanded = true;
  if (n == 0) {
    st->arcs = nullptr;
    st->settled = true;
  } else if (r->in_place) {
    st->arcs = st->own = arcs;
    st->settled = n == 1;
  } else {
    AutArc *copy = copy_arcs(r, arcs, n);
    if (!strictly_sorted(copy, n)) layout_sort(copy, n, 0, nullptr);
    st->arcs = copy;
    st->settled = true;
  }
  // The epsilons: after the labels below epsilon, which sort first.
  const int zero = st->arcs != nullptr && st->arcs[0].in < 0 ? lower_bound(st->arcs, n, 0) : 0;
  st->neps = 0;
  while (zero + st->neps < n && st->arcs[zero + st->neps].in == 0) ++st->neps;
}

}  // namespace

ComposeSortedState *compose_sorted_state(Aut *v, int s) {
  ComposeSortedState *st = record_of(v, s);
  if (!st->expanded) read_arcs(v, st, s);
  return st;
}

ComposeSortedState *compose_sorted_read(Aut *v, int s) {
  ComposeSortedState *st = (ComposeSortedState *)DSTArenaAlloc(rep_of(v)->records, 1);
  *st = ComposeSortedState{};
  read_arcs(v, st, s);
  read_final(v, st, s);
  read_potential(v, st, s);
  return st;
}

bool compose_run_unsettled(const AutArc *a, int lo, int hi) {
  // Arcs equal in labels and destination stand together in a sorted array:
  // where two of them differ (in their costs), the sort may order them
  // otherwise.
  for (int k = lo + 1; k < hi; ++k)
    if (a[k].out == a[k - 1].out && a[k].dest == a[k - 1].dest && a[k].in == a[k - 1].in &&
        memcmp(&a[k].cost, &a[k - 1].cost, sizeof(float)) != 0)
      return true;
  return false;
}

const AutArc *compose_sorted_run(Aut *v, ComposeSortedState *st, int lo, int hi) {
  if (st->settled) return st->arcs;
  if (compose_run_unsettled(st->arcs, lo, hi)) {
    // The state's arcs sorted as the store sorts them. The sort moves no arc
    // out of its run of equal arcs: the positions stay.
    AutArc *copy = copy_arcs(rep_of(v), st->arcs, st->narcs);
    layout_sort(copy, st->narcs, 0, nullptr);
    st->arcs = copy;
    st->settled = true;
  }
  if (lo == 0 && hi == st->narcs) st->settled = true;
  return st->arcs;
}

Aut *compose_sorted_in_place(Aut *v) { return rep_of(v)->in_place ? rep_of(v)->src : nullptr; }

bool compose_is_sorted_view(const Aut *a) {
  return a->cls == &sorted_numbered_class || a->cls == &sorted_class;
}

Aut *compose_sorted_view(Aut *b) {
  SortedRep *r = (SortedRep *)mem_hooks.calloc(1, sizeof(SortedRep));
  r->src = aut_retain(b);
  const bool numbered = aut_class_flags(b->cls, AUTClassHasNumstates) != 0;
  compose_map_init(&r->states, numbered ? (int64_t)b->cls->numstates(b) : -1);
  r->records = DSTArenaCreate(sizeof(ComposeSortedState), 64);
  r->start = -1;
  // In place where the arrays stay put and are known to be sorted: found
  // once, where the source keeps what it learns of itself.
  if (aut_class_flags(b->cls, AUTClassStableArcs)) {
    uint32_t known;
    const uint32_t values = b->cls->props(b, &known);
    if (known & AUTPropInputSorted)
      r->in_place = (values & AUTPropInputSorted) != 0;
    else if (aut_class_flags(b->cls, AUTClassHasSetprops))
      r->in_place = AUTQueryProps(b, AUTPropInputSorted) != 0;
  }
  return aut_object_new(r, b->type, numbered ? &sorted_numbered_class : &sorted_class);
}
