// Small steps shared by the expression operators, the condensing between
// them and the constructions of powers.
//
// Ownership: a machine that an operator made itself is always passed on to
// the next step in mode AUTConsume (or, when the operator runs lazily,
// handed to the next lazy step and then released), so that no mode leaves
// a machine behind.
#pragma once

#include <cstdint>

#include "automaton/automaton.h"

// A new "basic" copy of aut; aut and its references are left alone.
Aut *regex_basic_copy(Aut *aut);

// aut itself when its class can be changed in place, else a "basic" machine
// in its place (the caller's reference passes to it).
Aut *regex_editable(Aut *aut);

// The next step of an operator on a machine it made itself: consumed, or
// under AUTDelay given to the step's lazy form and released.
Aut *regex_then(Aut *aut, Aut *(*step)(Aut *, int), int mode);

// Epsilon removal of a machine that the operator made itself: consumed, or
// under AUTDelay given to its lazy form. A "basic" machine that the removal
// would give back as it is (trim, with a start, no epsilon arc, each
// state's arcs strictly ascending in (input, output, destination), no cost
// that adding 0 changes) is its own result, with the properties the removal
// records: products of epsilon-free deterministic operands are such, and
// skipping the removal spares a copy of the whole machine.
Aut *regex_drop_epsilons(Aut *aut, int mode);

// An acceptor whose every cost is 0 or +Infinity.
bool regex_costless_acceptor(Aut *aut);

// The states of a machine, 0 for a class that does not count them.
int64_t regex_states_of(Aut *aut);

// A new start for the mutable machine r, which no arc enters, with the arcs
// of its old start; its number.
int regex_fresh_start(Aut *r, int start);
