// Arc sorting: the arcs of every state put in the order of an arc
// comparator, in place or lazily through the class "arcsort".
//
// The three standard comparators each establish one sortedness property, so
// that a sorted machine can say which order it holds. The sort is the
// library's heap sort, which is not stable: arcs that compare equal end in
// the order the heap leaves them.
#pragma once

#include "automaton/automaton.h"

// An arc comparator: both arguments point at `AutArc`s; the result is -1, 0
// or 1 for ascending order. (The arguments are untyped so that comparators
// go straight to `DSTHeapSort`.)
typedef int (*AutArcCompareFn)(const void *a, const void *b);

// (in, out, dest), signed: AUTPropInputSorted.
int aut_arc_cmp_input(const void *a, const void *b);
// (out, in, dest), signed: AUTPropOutputSorted.
int aut_arc_cmp_output(const void *a, const void *b);
// The cost only; equal or unordered costs compare 0: AUTPropCostSorted.
int aut_arc_cmp_cost(const void *a, const void *b);
// The property bit of a standard comparator, 0 for any other.
uint32_t aut_arc_cmp_prop(AutArcCompareFn compare);

// AUTConsume sorts in place when the class has setarcs and imposes no arc
// order of its own, else on a "basic" conversion; AUTDelay returns a lazy
// "arcsort" view; other modes sort a "basic" copy.
Aut *AUTOrderArcs(Aut *aut, AutArcCompareFn compare, int mode);

// Sorts every state's arcs in place and records the comparator's property
// when the class stores properties.
Aut *arcsort_in_place(Aut *aut, AutArcCompareFn compare);
// A lazy sorted view holding one reference on aut; a machine without a start
// gives an empty "basic" machine instead (no reference taken).
Aut *arcsort_create(Aut *aut, AutArcCompareFn compare);

extern AutClass aut_arcsort_class;
