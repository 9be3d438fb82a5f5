// Arc merging and state collapsing, shared by the minimizers.
//
// `AUTMergeArcs` sorts every state's arcs by (input, output, destination) and
// merges parallel arcs into the cheapest one, dropping arcs that cost
// +Infinity: the normal form the minimizers compare states in.
// `aut_collapse_states` applies a minimizer's verdict: arcs are redirected by
// a state map and the states mapped to -1 are deleted.
#pragma once

#include "automaton/automaton.h"

// Every state's arcs sorted by (input, output, destination); arcs equal in
// all three merged into one carrying the least cost (the later arc's cost
// when the two are equal or either is not a number); arcs of cost +Infinity
// dropped. AUTConsume works in place when the class has setarcs, else on a
// "basic" conversion (the caller's reference passes to the result); other
// modes work on a "basic" copy.
Aut *AUTMergeArcs(Aut *aut, int mode);

// Changes aut in place by map, one entry per state (numbering before the
// call): the state that takes the state's place (itself to keep it), or -1 to
// delete it. Arcs into deleted states are dropped, every other arc is
// redirected to map[dest] and keeps its place; the start becomes map[start];
// then the states mapped to -1 are deleted and the rest renumbered in order.
// States replaced by another stay, with their arcs redirected, until a trim.
// Every map value must be -1 or a state of aut.
void aut_collapse_states(Aut *aut, const int *map);

// aut_collapse_states followed by a trim, for a minimizer's verdict on a
// trim deterministic machine, without the trim's search: the states mapped
// elsewhere (map[s] != s) are deleted at once, the others' arcs redirected
// and the start moved to its representative. Every representative is
// reached (through the image of a path that reached it) and reaches a
// final state, so the representatives are exactly what the trim keeps, in
// the same order. n is the number of states. Known properties are left to
// the caller.
void aut_collapse_and_drop(Aut *aut, const int *map, int n);

// Redirects the arcs of state s by map as aut_collapse_states does: arcs into
// states mapped to -1 are dropped, the rest go to map[dest] in their order;
// the arcs are stored back only when something changed.
void aut_redirect_arcs(Aut *aut, int s, const int *map);
