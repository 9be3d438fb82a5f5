// The expansion of a compiled grammar into one stored machine.
//
// A compiled grammar with its start restriction is a replace automaton whose
// components are views of further replace automata (one per group of
// non-terminals), each calling the components of the groups below it. The
// grammar compiler expands it with AUTAsClass(m, "basic") and minimizes the
// result through codes. That expansion holds a component's states once for
// every stack of calls above it: a non-terminal called from k places under m
// levels of such reuse is copied up to k^m times, and every arc is found
// through as many nested automata as calls are pending.
//
// RWTExpandGrammar gives, where that costs, a machine that holds each state
// of a body once for every distinct future of the calls pending below it:
// a state of the expansion is a place (a state of a body, in the view
// through which it was entered) with the stack of places that the pending
// calls return to, and two places stand for one another when their arcs are
// the same, in the same order, with the same labels, costs, potentials and
// ends, into places that stand for one another. (Places on cycles stand only
// for themselves.) The places that calls at the end of bodies return to,
// which have no arcs and only the cost of their own return, thus stand for
// one another across the whole grammar (one for each cost), and the stacks
// of such calls differ only in their depth.
//
// The machine is the expansion with the states that stand for one another
// merged, numbered as a copy of the expansion numbers them (breadth first,
// arcs in order): every state has the arcs, final cost and potential of the
// states it stands for, and the first of those in the expansion's numbering
// comes in the same order. Minimization through codes meets the same
// triples first, determinizes into the same subsets (or their images) in
// the same order and keeps the same lowest-numbered representatives, so the
// written machine is the expansion's, byte for byte.
#pragma once

#include <cstdint>

#include "automaton/automaton.h"

// The expansion of m, a replace automaton (RWTCompile with a top set by
// RWTMutate), as a "basic" machine of m's type. Takes over the caller's
// reference to m. The defined expansion AUTAsClass(m, "basic") is taken
// when it is cheap (rwt_grammar_expansion_shared below decides), and for
// any structure the construction above does not know.
Aut *RWTExpandGrammar(Aut *m);

// The construction above, whatever the sizes; null when the structure is
// not one it knows (a lazy top, a view of a view, a call that can recurse,
// a replace automaton whose states are already numbered). m is left to the
// caller. For tests, which compare it with the defined expansion.
Aut *rwt_expand_grammar_shared(Aut *m);

// The choice between the two, made here and nowhere else: true (the
// machine of places) when the calls nest deeper than kRwtExpansionDepth or
// the defined expansion could hold more than kRwtExpansionStates states
// (rewrite/bounds.h). expanded_bound is each body's states plus, for each
// of its calls, the callee's bound: at least what the copy holds.
bool rwt_grammar_expansion_shared(uint64_t expanded_bound, int depth);

// The figures the choice rests on, as RWTExpandGrammar finds them for m;
// false when the structure is not one the machine of places knows. m is
// left to the caller.
bool rwt_grammar_expansion_figures(Aut *m, uint64_t *expanded_bound, int *depth);
