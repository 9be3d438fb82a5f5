// Topological renumbering: states renumbered so that every arc of a chosen
// kind leads to a higher-numbered state, when the arcs of that kind form no
// cycle, with the outcome recorded in the property bits; and the general
// renumbering by a one-to-one state map that it rests on.
#pragma once

#include "automaton/automaton.h"
#include "automaton/dfs.h"

// Renumbers so that the arcs the filter counts lead forward. The filters
// arc_filter_all, arc_filter_input_epsilon and arc_filter_epsilon record
// their acyclic and forward bits (true after a renumbering, false when the
// counted arcs form a cycle, and then the machine is not renumbered); other
// filters record nothing. A machine with states but no start state is left
// as it is, with nothing recorded. Mode 1 consumes aut (in place when its
// class allows); other modes leave it alone.
Aut *AUTTopoRenumber(Aut *aut, AutArcFilter filter, int mode);

// The machine with state i moved to number map[i] (potential, final cost and
// arcs, every destination d replaced by map[d], the start s by map[s]). The
// map must be a permutation of 0 .. n-1, n the machine's number of states
// (else "bad state map -- aut_renumber"). In mode 1, in place by following
// the cycles of the permutation when the class has every mutator and numbers
// states as it is told, else into a new "basic" machine with the caller's
// reference to aut released; other modes leave aut alone and return a new
// "basic" machine.
Aut *aut_renumber(Aut *aut, const int *map, int n, int mode);
