// Weighted determinization of automata and transducers (costs add along a
// path, the cheapest path counts).
//
// The lazy class "determinize" has one state per weighted subset: a list of
// elements (input state, residual output string, residual cost). A state's
// arcs are found by a k-way merge of its elements' arc lists, grouped by input
// label; the output a group can already emit (the first label shared by all
// its pending sequences) goes on the arc, the rest stays in the residual
// strings. When a subset can end while output is still pending, flush arcs
// emit the pending labels one per arc and lead to subsets of the pseudo state
// `INT_MAX`, which only emits pending output. Label 0 is an ordinary label:
// there is no epsilon closure.
//
// With a finite cost threshold or a state limit the result is materialised
// and pruned, which also bounds inputs that have no finite deterministic
// equivalent. A state limit L also bounds the work, which the states alone
// do not (one subset can hold ever more pending outputs): the subsets
// expanded may hold, all together, as many elements and arcs of their input
// states as 2^16 plus L - 1 times the input's states and arcs. No acceptor
// reaches that; where a transducer does, the result is the one a lower
// limit gives, the limit that stops the search before the first subset
// beyond the budget.
#pragma once

#include "automaton/automaton.h"

struct AutDeterminizeOpts {
  int mode;          // AUTNorm, AUTConsume or AUTDelay
  int flush_label;   // input label of the first flush arcs; 0: all flush arcs carry 0
  float threshold;   // +Infinity: no pruning by cost
  int limit;         // INT_MAX: no state limit
};

// Mode 0, flush label 0, threshold +Infinity, limit INT_MAX; returns opts.
AutDeterminizeOpts *AUTDeterminizeOptsInit(AutDeterminizeOpts *opts);
// Default options with the given mode.
Aut *AUTDeterminizeMode(Aut *aut, int mode);
// A machine without a start gives an empty "basic" machine (aut itself under
// AUTConsume). A finite threshold or a state limit gives a pruned "basic"
// machine in every mode. Otherwise AUTDelay returns the lazy "determinize"
// machine (holding its own reference to aut) and the other modes a "basic"
// copy of it, AUTConsume releasing aut.
Aut *AUTDeterminize(Aut *aut, const AutDeterminizeOpts *opts);

// The lazy machine over aut (which must have a start). It holds a reference
// on aut, or on a memoised view of aut sorted by `det_arc_cmp` when aut is a
// transducer or an acceptor whose arcs are not sorted by input label.
Aut *determinize_create(Aut *aut, const AutDeterminizeOpts *opts);

// For tests of the merges that find a state's arcs (determinize.cc lists
// them and when each is taken): how many states of a lazy "determinize"
// machine each has expanded so far, and a switch, before any arcs are asked
// for, that makes it expand every state by the defined merge alone, so that
// the other merges can be compared with it. The work done so far is counted
// too, so that a caller can bound it as it walks the machine (the
// expression compiler's budget, toolkit/regex_budget.h).
struct DetMergeCounts {
  long flat;      // by the flat merge
  long fast;      // by the fast merge
  long given_up;  // begun by the fast merge, finished by the defined one
  long defined;   // by the defined merge alone
  long elements = 0;  // the elements of the subsets expanded, in all
  long arcs = 0;      // the input arcs the merges read for them (the heap
                      // merges' arcs where they read the input's windows)
};
DetMergeCounts determinize_merge_counts(Aut *lazy);
void determinize_defined_merge_only(Aut *lazy);

// Input label, destination, output label, cost: the order in which the
// merge needs every element's arcs.
int det_arc_cmp(const void *a, const void *b);

extern AutClass aut_determinize_class;
