// Pruning: only the part of a machine on successful paths within a cost
// threshold of the best path is kept, and at most the states that a
// shortest-path search settles within a state limit. Each state is measured
// by its distance from the start plus its distance to a final cost, each arc
// by the cheapest complete path through it.
#pragma once

#include "automaton/automaton.h"

// threshold +Infinity keeps every state and arc on some successful path;
// max_states (INT_MAX for none) bounds the states the search settles: at
// most max_states - 1 states of aut stay (1 keeps none). The super-final
// pseudo state takes none of those places.
// A final cost counts as an arc into the super-final pseudo state: it stays
// only within the bound, and only when the search reached a final cost.
// AUTConsume prunes in place when the class has numstates, deletestates,
// setarcs and setfinal, else builds a "basic" machine and releases the
// caller's reference;
// other modes build a "basic" machine (states numbered in order of first use)
// and leave aut alone.
Aut *AUTPrune(Aut *aut, float threshold, int max_states, int mode);
