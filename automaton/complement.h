// The lazy class "complement": the complement of a costless, input-
// deterministic, epsilon-free acceptor over all non-epsilon labels.
//
// State 0 is a sink that accepts every continuation; state s >= 1 stands for
// the operand's state s - 1, final exactly where the operand's is not. The
// class answers only label seeks: an iterator yields the one arc labelled l
// (to the operand's successor + 1, or to the sink when the operand has none)
// after a seek of l, and nothing without one. Difference composes a machine
// with it, the complement always being the sought side. The requirements on
// the operand are checked by the caller.
#pragma once

#include "automaton/automaton.h"

// A new "complement" machine holding a reference on a, or, when a's class
// cannot seek input labels, on a view that sorts a's states' arcs by input
// as they are met (compose_sorted_view), so that a difference with a large
// subtracted machine costs what it meets of it.
Aut *complement_create(Aut *a);

extern AutClass aut_complement_class;
extern const AutArcIterClass complement_arcs_class;
