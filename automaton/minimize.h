// Minimization of deterministic acceptors.
//
// `AUTMinimize` is the driver that every caller uses. Under it, `autacycmin`
// minimizes an acyclic acceptor by heights and bucket passes in linear time,
// and `AUTMinimizeCyclic` any deterministic acceptor by partition refinement
// (Hopcroft's smaller-half rule, O(m log n)). The two minimizers compare
// only finality and arcs (labels and destinations), never costs, and both
// leave the states that were merged away in place, unreachable, for the
// caller's trim: the representative of each class keeps its number and the
// least potential of its class.
#pragma once

#include "automaton/automaton.h"

// The deterministic acceptor with the fewest states equivalent to aut, of
// class "basic". Weighted acceptors are normalized first (potentials, weight
// pushing toward the start, costs quantized to the 2^-10 grid) and minimized
// over codes of (label, cost). AUTConsume consumes aut; other modes leave it
// alone. A transducer or an acceptor that is not input-deterministic is
// fatal: "AUT must be a deterministic acceptor -- AUTMinimize".
Aut *AUTMinimize(Aut *aut, int mode);

// Minimizes an acyclic deterministic acceptor in place (the caller's
// reference passes to the result). States that are unreachable, or from which
// no final state is reachable, are deleted; equivalent states are merged into
// one representative. When the start reaches no final state the result is a
// new empty "basic" acceptor and aut is released. A cycle reachable from the
// start is fatal: "AUT has cycles -- autacycmin".
Aut *autacycmin(Aut *aut);

// Minimizes a deterministic acceptor (arcs sorted and merged, best trimmed
// first) in place: every class of equivalent states is represented by its
// lowest-numbered state, to which all arcs into the class are redirected.
// Returns aut unchanged when all states are distinguishable.
Aut *AUTMinimizeCyclic(Aut *aut);
// AUTMinimizeCyclic, also counting in *served the states of every splitter
// it serves, what its work is proportional to besides the arcs into them:
// at most n (1 + log2 n) for n states, by the smaller-half rule.
Aut *aut_minimize_cyclic_counted(Aut *aut, size_t *served);
