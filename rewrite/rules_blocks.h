// The small machine constructions from which rewrite rules are assembled:
// relabelling a machine into a transducer, self-loops for marker labels, the
// Marker operation (which inserts markers where a pattern ends, or admits and
// deletes them only where it does or does not end), the two-state pair
// machine, the Marker of any string followed by a pattern, and the
// replacement transducer that rewrites PHI as PSI between an opening and a
// closing marker.
//
// Every block works on "basic" machines and takes a mode: AUTConsume changes
// and returns the machine passed in (converted to "basic" first when it is of
// another class, the caller's reference passing to the result); any other
// mode works on a "basic" copy and leaves the argument alone. Every arc a
// block adds has cost 0.
//
// A label pair {in, out} on an arc: {0, M} inserts the marker M, {M, 0} reads
// and deletes it, {M, M} reads and keeps it. A pair {0, 0} stands for "no
// pair" wherever a block takes a fixed number of pairs.
#pragma once

#include "automaton/automaton.h"
#include "toolkit/alphabet.h"

struct RwtPair {
  int in;
  int out;
};

// Kinds of the Marker operation.
enum : int {
  RWTMarkInsert = 1,         // a marker pair wherever the pattern ends, none elsewhere
  RWTMarkFinalLoops = 2,     // marker loops where the pattern ends (admitted, not forced)
  RWTMarkNonfinalLoops = 3,  // marker loops where the pattern does not end
};

// Makes aut (which must have setarcs and settype) a transducer and rewrites
// every arc: kind 0 output := input (identity), kind 1 output := 0
// (aut:epsilon), any other kind output := input and input := 0
// (epsilon:aut). Returns aut.
Aut *rwt_relabel(Aut *aut, int kind);

// For each of the n pairs {ins[i], outs[i]}, in order, a self-loop at every
// state.
Aut *rwt_add_loops(Aut *aut, const int *ins, const int *outs, int n, int mode);
// rwt_add_loops with those of the three pairs whose input label is nonzero;
// a machine without a start gives a new empty "basic" machine of its type
// (under AUTConsume aut is released).
Aut *rwt_add_marker_loops(Aut *aut, RwtPair p1, RwtPair p2, RwtPair p3, int mode);
// Self-loops with the n pairs at one state.
Aut *rwt_add_state_loops(Aut *aut, int state, const int *ins, const int *outs, int n, int mode);
// Self-loops at one state for each of the two pairs with a nonzero label.
Aut *rwt_add_state_loop_pairs(Aut *aut, int state, RwtPair p1, RwtPair p2, int mode);

// The Marker operation on a deterministic acceptor (as rwt_context_marker
// prepares it): the machine becomes an identity transducer and then, by type,
//   RWTMarkInsert: a non-final state becomes final; a final state q becomes
//     non-final, a new final state q' takes over all arcs of q, and q gets one
//     arc to q' per pair, so every path passes through one pair exactly where
//     the pattern ends and through none elsewhere;
//   RWTMarkFinalLoops: non-final states become final; final states keep
//     their cost and get a self-loop per pair;
//   RWTMarkNonfinalLoops: non-final states become final and get a self-loop
//     per pair; final states are left alone.
// Every state ends final; added final costs are 0.
Aut *rwt_marker(Aut *aut, const int *ins, const int *outs, int n, int type, int mode);
// rwt_marker with those of the two pairs that have a nonzero label.
Aut *rwt_marker_pairs(Aut *aut, RwtPair p1, RwtPair p2, int type, int mode);

// aut with self-loops l:l at its start, one per label of the alphabet in list
// order, then one for the extra label when it is nonzero: the machine then
// accepts any string followed by what it accepted. A machine without a start
// is returned unchanged.
Aut *rwt_prefix_sigma_star(Aut *aut, const TamAlphabet *alphabet, int extra, int mode);

// The Marker (of the type, with the pairs) of any string over the alphabet and
// the extra label followed by beta, a costless acceptor: beta is reversed
// first when reverse is set (so the markers go where beta begins rather than
// where it ends), prefixed, freed of epsilons, determinized and minimized,
// marked, and reversed back. A beta without a start gives a new empty "basic"
// machine of its type.
Aut *rwt_context_marker(Aut *beta, const TamAlphabet *alphabet, int extra, RwtPair p1, RwtPair p2,
                        int type, int reverse, int mode);
// rwt_context_marker for a machine that will only ever read the output
// strings of the guide (left alone; in a cascade, what stands before the
// marker). While the determinized machine of any string followed by beta is
// small, the result is rwt_context_marker's. A larger one keeps only the
// states that prefixes of the guide's strings reach (prefixes of their
// reversals when reverse is set): on every such string the result runs and
// marks exactly as rwt_context_marker's does, while its size stays bounded by
// what the guide can present. The whole machine grows exponentially with a
// pattern whose symbols repeat when marker loops interleave it, as in PHI
// with (M1, M1) loops. A larger one of the Insert type with the reverse flag
// is rwt_insert_marker_forward's machine where that one can be built.
Aut *rwt_context_marker_guided(Aut *beta, const TamAlphabet *alphabet, int extra, RwtPair p1,
                               RwtPair p2, int type, int reverse, Aut *guide, int mode);
// The marker of rwt_context_marker with the Insert type and the reverse flag
// (one of the nonzero pairs before every occurrence of beta), for the
// strings that the guide writes, built forward: a minimal deterministic
// machine of label pairs whose strings of pairs, on the guide's output
// strings, are exactly those of the reversed construction. Read forward, the
// reversed construction keeps every way the text may go on open, and a rule
// cascade built on it meets subsets of thousands of states when it is
// condensed; this one keeps, for each point still open, where beta's own
// deterministic machine stands. beta and the guide are left alone. Null when
// beta has a label outside the alphabet and the extra label, accepts nothing,
// or when beta's or the guide's determinized machine or the marker itself
// grows past its bound (the reversed construction then serves).
Aut *rwt_insert_marker_forward(Aut *beta, const TamAlphabet *alphabet, int extra, RwtPair p1,
                               RwtPair p2, Aut *guide);
// The same with a list of n pairs, the prefixed machine being minimized
// through label encoding.
Aut *rwt_context_marker_list(Aut *beta, const TamAlphabet *alphabet, int extra, const int *ins,
                             const int *outs, int n, int type, int reverse, int mode);

// A new "basic" machine of the type (0 acceptor, 1 transducer): states 0 and 1,
// start 0, state 1 final with cost 0, one arc 0 -> 1 for each pair with a
// nonzero label.
Aut *rwt_pair_machine(RwtPair p1, RwtPair p2, int type);
// The same with an arc for every one of the n pairs.
Aut *rwt_pairs_machine(const int *ins, const int *outs, int n, int type);

// The closure of: any alphabet symbol (identity), either start-loop pair, or
// the open pair followed by T followed by the close pair. A final cost of T
// moves onto its closing arc. Returned minimized through label encoding.
Aut *rwt_replacement_closure(Aut *t, const TamAlphabet *alphabet, RwtPair loop1, RwtPair loop2,
                             RwtPair open, RwtPair close, int mode);

// The three marker labels of one rule.
struct RwtMarkers {
  int m1;
  int m2;
  int m3;
};

// The replacement step of a rule: T is PHI:PSI (every string of PHI to every
// string of PSI; PHI:epsilon when PSI is null) or, when a mapping transducer
// is given, the mapping itself (PHI and PSI are then not used); T gets marker
// loops and is wrapped in the replacement closure whose loops and marker
// pairs the direction (1 left to right, -1 right to left, 0 simultaneous) and
// the optional flag choose. An empty T is returned as a new empty "basic"
// machine; a direction outside the three returns T itself. Under AUTConsume
// PHI, PSI and the mapping are all taken over; other modes leave them alone.
Aut *rwt_replacement_transducer(Aut *phi, Aut *psi, Aut *mapping, const TamAlphabet *alphabet,
                                RwtMarkers markers, int direction, int optional, int mode);
