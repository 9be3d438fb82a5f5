// The arc-reordering wrapper classes: twelve storage classes that keep a
// machine in another class (the underlying machine) and impose an arc order
// on every state, so that iterators can jump to the epsilon arcs, to the
// first non-epsilon arc or, for the indexed classes, to the first arc with a
// label by binary search.
//
// They differ in the side whose labels count (input or output; a class with
// both sides holds acceptors only and orders by the input), the reorderer
// (epsilons first, grouped by label, or sorted) and the underlying class
// ("basic", mutable but for addarcs; or "proto const indexed", read-only).
// Every state's epsilon arcs on the side stand first, and their count is
// kept per state, computed on first use.
//
// A wrapper's file is its own type code followed by the underlying class's
// body with the arcs already in the wrapper's order. Reading checks that
// order state by state: a file whose arcs break it is refused.
#pragma once

#include "automaton/automaton.h"

struct LayoutRep;

// Rearranges one state's n arcs in place; side 0 counts input labels, 1
// output labels.
typedef void (*LayoutReorderFn)(AutArc *arcs, int n, int side, LayoutRep *rep);

struct LayoutRep {
  Aut *underlying;  // one reference
  int *eps_counts;  // DSTVec, default -1 = not yet counted
  const AutArcIterClass *iter_class;
  int side;
  LayoutReorderFn reorder;
  AutArc *scratch;        // DSTVec: output of the grouping reorderer
  AutArc **label_heads;   // DSTVec, default null: per small label, the last arc seen
  AutArc **links;         // DSTVec: per arc position, the previous arc of its label
  // Set for a wrapper read from a file: each state's stored order is checked
  // before the state is first used.
  char *source;
};

// The twelve classes.
extern AutClass aut_epsilon_class;
extern AutClass aut_input_epsilon_class;
extern AutClass aut_output_epsilon_class;
extern AutClass aut_grouped_class;
extern AutClass aut_input_grouped_class;
extern AutClass aut_output_grouped_class;
extern AutClass aut_indexed_class;
extern AutClass aut_input_indexed_class;
extern AutClass aut_output_indexed_class;
extern AutClass aut_const_indexed_class;
extern AutClass aut_const_input_indexed_class;
extern AutClass aut_const_output_indexed_class;

// Their three iterator classes.
extern const AutArcIterClass layout_unindexed_arcs_class;
extern const AutArcIterClass layout_input_indexed_arcs_class;
extern const AutArcIterClass layout_output_indexed_arcs_class;

// A new machine of class cls over a. With convert, a is left alone and a copy
// of it in class convert becomes the underlying machine, every state
// reordered and counted; without, a itself becomes the underlying machine
// (the caller's reference passes to the wrapper) and nothing is reordered.
// A transducer given to a class with both sides is fatal.
Aut *layout_create(Aut *a, AutClass *cls, AutClass *convert, const AutArcIterClass *iter_class,
                   LayoutReorderFn reorder);

// The reorderers. Epsilons first (the others lose their order); grouped by
// label (epsilons first, then the other labels in the order they are last
// met, each group from its last arc to its first); sorted by (label, other
// label, destination) with the library's heap sort.
void layout_eps_first(AutArc *arcs, int n, int side, LayoutRep *rep);
void layout_group_by_label(AutArc *arcs, int n, int side, LayoutRep *rep);
void layout_sort(AutArc *arcs, int n, int side, LayoutRep *rep);

// The number of the n arcs whose label on side is 0.
int layout_count_eps(const AutArc *arcs, int n, int side);
