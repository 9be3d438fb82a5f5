// Arc sorting in place and through the lazy class "arcsort".
#include "automaton/arcsort.h"

int aut_arc_cmp_input(const void *a, const void *b) {
  const AutArc *x = (const AutArc *)a, *y = (const AutArc *)b;
  if (x->in != y->in) return x->in < y->in ? -1 : 1;
  if (x->out != y->out) return x->out < y->out ? -1 : 1;
  if (x->dest != y->dest) return x->dest < y->dest ? -1 : 1;
  return 0;
}

int aut_arc_cmp_output(const void *a, const void *b) {
  const AutArc *x = (const AutArc *)a, *y = (const AutArc *)b;
  if (x->out != y->out) return x->out < y->out ? -1 : 1;
  if (x->in != y->in) return x->in < y->in ? -1 : 1;
  if (x->dest != y->dest) return x->dest < y->dest ? -1 : 1;
  return 0;
}

int aut_arc_cmp_cost(const void *a, const void *b) {
  float x = ((const AutArc *)a)->cost, y = ((const AutArc *)b)->cost;
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;  // equal, or a NaN on either side
}

uint32_t aut_arc_cmp_prop(AutArcCompareFn compare) {
  if (compare == aut_arc_cmp_input) return AUTPropInputSorted;
  if (compare == aut_arc_cmp_output) return AUTPropOutputSorted;
  if (compare == aut_arc_cmp_cost) return AUTPropCostSorted;
  return 0;
}

namespace {

// aut_arc_cmp_input, inlined into the typed sort.
struct InputOrder {
  int operator()(const AutArc &x, const AutArc &y) const {
    if (x.in != y.in) return x.in < y.in ? -1 : 1;
    if (x.out != y.out) return x.out < y.out ? -1 : 1;
    if (x.dest != y.dest) return x.dest < y.dest ? -1 : 1;
    return 0;
  }
};

// The three sortedness bits: the only properties that reordering arcs changes.
constexpr uint32_t kOrderBits = AUTPropInputSorted | AUTPropOutputSorted | AUTPropCostSorted;

struct ArcsortRep {
  Aut *aut;              // the underlying machine (one reference)
  AutArc *arcs;          // DSTVec: the sorted copy of the last state asked for
  AutArcCompareFn compare;
};

ArcsortRep *rep_of(Aut *a) { return (ArcsortRep *)a->rep; }

int arcsort_start(Aut *a) {
  Aut *u = rep_of(a)->aut;
  return u->cls->start(u);
}
float arcsort_final(Aut *a, int s) {
  Aut *u = rep_of(a)->aut;
  return u->cls->final(u, s);
}
float arcsort_potential(Aut *a, int s) {
  Aut *u = rep_of(a)->aut;
  return u->cls->potential(u, s);
}

// The underlying arcs copied into the record's one vector and sorted there;
// valid until the next arcs call on the view.
int arcsort_arcs(Aut *a, int s, AutArc **array) {
  ArcsortRep *r = rep_of(a);
  AutArc *src;
  int n = r->aut->cls->arcs(r->aut, s, &src);
  if (n <= 0) {
    *array = src;
    return 0;
  }
  dst_vec_grow(&r->arcs, (size_t)n);
  memcpy(r->arcs, src, (size_t)n * sizeof(AutArc));
  DSTHeapSort(r->arcs, n, (int)sizeof(AutArc), r->compare);
  *array = r->arcs;
  return n;
}

void arcsort_free(Aut *a) {
  ArcsortRep *r = rep_of(a);
  DSTVecFree(r->arcs);
  aut_release(r->aut);
  mem_hooks.free(r);
  mem_hooks.free(a);
}

// The comparator's bit, known and true. The facts the underlying machine
// already knows about everything but arc order hold for the sorted view as
// well and are passed on: a caller that needs, say, its potentials to be
// distances to the final costs must not lose that fact to the wrapping.
uint32_t arcsort_props(Aut *a, uint32_t *known) {
  ArcsortRep *r = rep_of(a);
  uint32_t bit = aut_arc_cmp_prop(r->compare);
  uint32_t inner_known;
  uint32_t values = r->aut->cls->props(r->aut, &inner_known);
  inner_known &= ~kOrderBits;
  *known = inner_known | bit;
  return (values & inner_known) | bit;
}

}  // namespace

AutClass aut_arcsort_class = {
    .name = "arcsort",
    .type_code = 0,
    .start = arcsort_start,
    .final = arcsort_final,
    .potential = arcsort_potential,
    .arcs = arcsort_arcs,
    .arcsopen = aut_generic_arcsopen,
    .free = arcsort_free,
    .props = arcsort_props,
    .flags = AUTClassReordersArcs,
};

Aut *arcsort_in_place(Aut *aut, AutArcCompareFn compare) {
  AutStateIter it;
  state_iter_open(&it, aut);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    AutArc *arcs;
    int n = aut->cls->arcs(aut, s, &arcs);
    if (n <= 0) continue;
    // Arcs already in strictly rising order are their own sorted order (the
    // only one); most states of large machines hold one arc or a few.
    int k = 1;
    while (k < n && compare(&arcs[k - 1], &arcs[k]) < 0) ++k;
    if (k < n) {
      if (compare == aut_arc_cmp_input)
        DSTTypedHeapSort<AutArc, InputOrder>(arcs, n);
      else
        DSTHeapSort(arcs, n, (int)sizeof(AutArc), compare);
    }
    aut->cls->setarcs(aut, s, arcs, n);
  }
  state_iter_close(&it);
  uint32_t bit = aut_arc_cmp_prop(compare);
  if (bit != 0 && aut_class_flags(aut->cls, AUTClassHasSetprops))
    aut->cls->setprops(aut, bit, bit);
  return aut;
}

Aut *arcsort_create(Aut *aut, AutArcCompareFn compare) {
  if (aut->cls->start(aut) == -1) return AUTNewEmpty(aut->type, &aut_basic_class);
  ArcsortRep *r = (ArcsortRep *)mem_hooks.alloc(sizeof(ArcsortRep));
  r->aut = aut_retain(aut);
  r->arcs = dst_vec_create<AutArc>(8);
  r->compare = compare;
  return aut_object_new(r, aut->type, &aut_arcsort_class);
}

Aut *AUTOrderArcs(Aut *aut, AutArcCompareFn compare, int mode) {
  if (mode == AUTDelay) return arcsort_create(aut, compare);
  Aut *a;
  if (mode == AUTConsume) {
    bool in_place = aut_class_flags(aut->cls, AUTClassHasSetarcs | AUTClassReordersArcs) ==
                    AUTClassHasSetarcs;
    a = in_place ? aut : AUTAsClass(aut, &aut_basic_class);
  } else {
    a = aut_basic_class.copy(aut, &aut_basic_class);
  }
  return arcsort_in_place(a, compare);
}
