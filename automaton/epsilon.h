// Epsilon removal: an equivalent "basic" machine without arcs labelled 0:0.
//
// Every path through epsilon arcs is folded into the arcs and final costs of
// the state where its epsilon run begins, with the cost of the cheapest run
// added; arcs that come out equal in (in, out, dest) are merged into the
// cheapest. The epsilon closure is computed one strongly connected component
// of the epsilon graph at a time, with a small all-pairs matrix inside the
// component and the finished closures of the components downstream reused;
// a closure is cut back to its own state as soon as no state left to process
// needs it, so long epsilon chains take linear memory. Optionally the result
// is pruned to the paths within a threshold of the best one or to a number of
// states; otherwise it is trimmed.
#pragma once

#include "automaton/automaton.h"

struct SsspTable;
// An arc filter, as the depth-first search declares it.
typedef int (*AutArcFilter)(Aut *aut, int s, const AutArc *arc);

struct AutDropEpsilonsOpts {
  int mode;         // AUTNorm, AUTConsume or AUTDelay (any other value: AUTNorm)
  float threshold;  // keep paths within this cost of the best; +Infinity: all
  int max_states;   // largest number of states to keep; INT_MAX: no limit
};

// Fills in the defaults {AUTNorm, +Infinity, INT_MAX}; returns opts.
AutDropEpsilonsOpts *AUTDropEpsilonsOptsInit(AutDropEpsilonsOpts *opts);
// AUTDropEpsilons with the default options and the given mode.
Aut *AUTDropEpsilonsMode(Aut *aut, int mode);
// A new "basic" machine of aut's type. AUTConsume consumes the caller's
// reference (a "basic" aut may have its arcs re-sorted and its potentials
// rewritten first); AUTNorm and AUTDelay leave aut alone; AUTDelay leaves the
// result untrimmed when neither a threshold nor a state limit is given. A
// machine without a start (or without states) gives the empty machine.
Aut *AUTDropEpsilons(Aut *aut, const AutDropEpsilonsOpts *opts);

// The closure machine: a "basic" acceptor over aut's state numbers, with
// aut's start and final costs, whose arcs from w are {0, 0, d, t} for each
// state t folded into w at the cost d of the cheapest run of arcs that the
// predicate counts (always one to w itself). With a table (a shortest-path
// table of aut under the threshold) and a finite threshold, targets whose
// best complete path lies beyond potential(start) + threshold + 2^-10 are
// left out. A machine without a start gives a closure without states.
Aut *epsclosure_build(Aut *aut, AutArcFilter predicate, const SsspTable *table, float threshold);
// Closes the l x l matrix (row-major) in place under (min, +); a diagonal
// element below -2^-10 (a negative cycle) becomes -Infinity and spreads to
// every cost through it.
void epsclosure_allpairs(float *matrix, int l);

// The merge item of the per-state k-way merge of arc lists.
struct DropEpsMergeItem {
  int32_t in, out;
  float cost;      // the arc's cost plus the closure cost
  int32_t dest;
  int32_t source;  // the closure state whose arc this is
  int32_t index;   // the arc's position among the source's arcs
  float closure;   // the closure cost that led to the source
};
// > 0 when the first item is smaller in (in, out, dest).
int dropeps_heap_cmp(const void *a, const void *b);
