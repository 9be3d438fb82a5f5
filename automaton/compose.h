// Composition, intersection and difference.
//
// The lazy class "compose" matches the output labels of its first operand A
// against the input labels of its second operand B; costs add. Its states
// are interned tuples (state of A, state of B, filter state), numbered in the
// order first met. The filter table decides how lone epsilon moves of the two
// sides are sequenced, so that every pair of matching paths gives one path.
// A state's arcs are found by stepping one side's arcs and seeking the
// matching label on the other side (binary search in sorted arcs), never by
// a nested loop over both sides.
//
// A composition that is materialised (AUTPipe and its forms, unless
// AUTDelay) is the lazy machine trimmed. Where A is "basic" and B is read
// sorted by input, the trimmed machine is built in one search instead, with
// the same states, numbering, arcs and order: the search the trim runs,
// without the class calls, and without entering tuples that surely reach no
// final tuple (the two states can read no common label next and not both
// end, or, where B is small enough to be read whole, B's state and filter
// state can reach none whatever A does); such tuples are trimmed anyway,
// and leaving them out changes neither which states are kept nor the order
// in which they are met.
//
// Either way the work follows what the composition meets: a B that cannot
// seek its labels is read through a view that sorts each state's arcs when
// the composition first meets the state (in place, where B keeps them
// sorted), not through a cache that grows to B's largest state number, and
// what is kept of either side's states grows with the states met. Applying
// a lexicon of 100,000 states to a word costs what their product reaches.
#pragma once

#include "automaton/automaton.h"

// The filter table: row = current filter state (0..2), column = kind of
// move (below), value = filter state of the destination tuple, -1 = move
// forbidden. A side's state is of one of three kinds by its arcs on the
// matching side (A's output, B's input): epsilons only and not final, no
// epsilon (also no arc), or other (also where its class cannot count them);
// a lone move of one side takes the column of the other side's kind.
enum AutComposeColumn : int {
  AUTFilterMatch = 0,         // both sides read the same label, not epsilon
  AUTFilterAAloneBEpsOnly = 1,  // A alone on an output epsilon, B stays: B's state epsilons only
  AUTFilterAAloneBNoEps = 2,    // ... B's state without input epsilons
  AUTFilterAAloneBOther = 3,    // ... B's state of the other kind
  AUTFilterBAloneAEpsOnly = 4,  // B alone on an input epsilon, A stays: A's state epsilons only
  AUTFilterBAloneANoEps = 5,    // ... A's state without output epsilons
  AUTFilterBAloneAOther = 6,    // ... A's state of the other kind
  AUTFilterBothEps = 7,         // both sides on epsilons at once
  AUTFilterColumns = 8,
};
typedef int AutComposeFilter[3][AUTFilterColumns];
extern const AutComposeFilter compose_filter_default;

struct AutPipeOpts {
  int mode;                        // AUTNorm, AUTConsume or AUTDelay
  const AutComposeFilter *filter;  // compose_filter_default
};

// Mode 0 and the default filter; returns opts. The three forms are one.
AutPipeOpts *AUTPipeOptsInit(AutPipeOpts *opts);
AutPipeOpts *AUTIntersectOptsInit(AutPipeOpts *opts);
AutPipeOpts *AUTDifferenceOptsInit(AutPipeOpts *opts);

// a composed with b. An operand without a start gives an empty "basic"
// machine of the result type. Unless the mode is AUTDelay the result is
// materialised and trimmed; AUTConsume releases a; b is never released.
Aut *AUTPipe(Aut *a, Aut *b, const AutPipeOpts *opts);
Aut *AUTPipeMode(Aut *a, Aut *b, int mode);
// AUTPipeMode(a, b, AUTNorm), or null where the composition meets more than
// max_arcs arcs before its trim: they are counted as they are found, and the
// work stops there. The one search counts the arcs it keeps for the trim
// (none to tuples that surely reach no final one); the trim of the lazy
// machine counts every arc it reads, so it may stop sooner.
Aut *AUTPipeWithin(Aut *a, Aut *b, int64_t max_arcs);
// Composition of two acceptors (fatal for a transducer).
Aut *AUTIntersect(Aut *a, Aut *b, const AutPipeOpts *opts);
Aut *AUTIntersectMode(Aut *a, Aut *b, int mode);
// a composed with the complement of b, which must be a costless, input-
// deterministic, epsilon-free acceptor (fatal otherwise); the default filter
// is used. An a without a start gives an empty acceptor.
Aut *AUTDifference(Aut *a, Aut *b, const AutPipeOpts *opts);
Aut *AUTDifferenceMode(Aut *a, Aut *b, int mode);

// The lazy machine over a and b (both with a start), holding references.
Aut *compose_create(Aut *a, Aut *b, const AutPipeOpts *opts);

// The tuple of state id of a "compose" machine: {state of A, state of B,
// filter state}. For inspection and tests.
void compose_state_tuple(Aut *c, int id, int tuple[3]);

extern AutClass aut_compose_class;
extern const AutArcIterClass compose_arcs_class;
