// Depth-first search over any machine, connectivity analysis and trimming.
//
// `AUTDfs` is the library's one graph search: iterative (an explicit stack of
// frames, so machines of millions of states need no deep call stack), from
// the start state first and then from every state not yet reached, reporting
// each search event to a visitor that can pass over a state or stop the
// search. `AUTDfsAnalyze` runs Tarjan's strongly-connected-components
// algorithm on it over a filtered subset of the arcs and also finds the
// accessible and coaccessible states, acyclicity and whether the start is
// entered; `AUTTrim` keeps the states that are accessible and coaccessible.
#pragma once

#include "automaton/automaton.h"

// Search events, the first argument of a visitor.
enum : int {
  AUTDfsToClosed = 0,  // an arc into a finished state (cross or forward arc)
  AUTDfsToOpen = 1,    // an arc into a state on the current path (back arc, loop)
  AUTDfsDiscover = 2,  // an arc into an undiscovered state; also each root
  AUTDfsClose = 3,     // a state is finished
};

// A visitor gets (event, source, arc, data):
//   ToClosed, ToOpen: the state whose arc it is, and the arc;
//   Discover: that state and the arc, or -1 and the pseudo arc {0, 0, 0, root}
//     for a root;
//   Close: the parent of the finished state and the arc by which the state was
//     entered, or -1 and the pseudo arc for a root.
// A result of 0 stops the whole search. For Discover of a non-root, 2 passes
// the arc over (the state stays undiscovered and may be reached later or
// become a root); any other non-zero result enters the state. The arc is
// valid only during the call.
typedef int (*AutDfsVisitor)(int event, int src, const AutArc *arc, void *data);

// Runs the search and returns the larger of the state count (when the class
// has numstates) and one more than the highest state used as a root or seen as
// a destination; 0 when aut has no start (the visitor is then never called).
// Roots: the start, then the undiscovered states from 0 upward.
int AUTDfs(Aut *aut, AutDfsVisitor visitor, void *data);

// Arc filters: non-zero when the arc counts.
typedef int (*AutArcFilter)(Aut *aut, int s, const AutArc *arc);
// Final predicates: non-zero when the state counts as final.
typedef int (*AutFinalPredicate)(Aut *aut, int s);

int arc_filter_all(Aut *aut, int s, const AutArc *arc);            // every arc
int arc_filter_input_epsilon(Aut *aut, int s, const AutArc *arc);  // in == 0
int arc_filter_epsilon(Aut *aut, int s, const AutArc *arc);        // in == 0 and out == 0
// 1 when the final cost of s is not +Infinity.
int aut_is_final(Aut *aut, int s);

// State flags of the analysis, one byte per state.
enum : unsigned char {
  AUTDfsAccessible = 0x1,    // reached from the start
  AUTDfsCoaccessible = 0x2,  // a counted final state is reachable over counted arcs
  AUTDfsDiscovered = 0x4,
  AUTDfsOnStack = 0x8,       // on the component stack (cleared when its component completes)
};

struct AutDfsAnalyzeOpts {
  AutArcFilter filter;      // which arcs count
  AutFinalPredicate final;  // which states count as final
  int **scc;                // receives the SCC numbers (free hook), or null
  unsigned char **flags;    // receives the state flags (a byte DSTVec), or null
};

// {arc_filter_all, aut_is_final, null, null}: callers copy it and change fields.
extern const AutDfsAnalyzeOpts aut_dfs_analyze_defaults;

struct AutDfsAnalysis {
  int trimmed;       // states both accessible and coaccessible
  int scc_count;
  int accessible;
  int coaccessible;
  unsigned char acyclic;          // 1 when no counted arc closes a cycle
  unsigned char start_unentered;  // 1 when no counted arc from an accessible state enters the start
};

// The analysis over the arcs that opts' filter counts, searching from all
// roots. SCC numbers (n entries, when asked) are topological over the counted
// arcs: every counted arc between two components leads from a lower number to
// a higher one, and the component completed last gets 0. Without a start the
// requested outputs are null and the result is {0, 0, 0, 0, 1, 1}. Returns n
// as AUTDfs does.
int AUTDfsAnalyze(Aut *aut, const AutDfsAnalyzeOpts *opts, AutDfsAnalysis *result);

// The context of dfs_analyze_visit.
struct DfsAnalyzeCtx {
  Aut *aut;
  int all_roots;  // search from every root (on) or the start only (off)
  int start;
  unsigned char acyclic;
  unsigned char start_unentered;
  int counter;         // next discovery number
  int finished_roots;
  int trimmed;
  int accessible;
  int coaccessible;
  int components;      // component counter
  int *number;         // DSTVec: discovery numbers
  int *low;            // DSTVec: low links
  unsigned char *flags;  // DSTVec (default 0): state flags
  int *stack;          // DSTStack: the component stack
  int *component;      // DSTVec: component of each state, or null
  AutArcFilter filter;
  AutFinalPredicate final;
};

// The visitor of AUTDfsAnalyze and AUTTrim (ctx is a DfsAnalyzeCtx).
int dfs_analyze_visit(int event, int src, const AutArc *arc, void *ctx);

// The machine restricted to its accessible and coaccessible states, in their
// order, marked trim. Mode 1 consumes aut (in place when its class has
// deletestates); other modes leave it alone and return a "basic" machine.
Aut *AUTTrim(Aut *aut, int mode);
// AUTTrim(aut, AUTConsume), or null (aut released) where the search reads
// more than max_arcs arcs of a lazy machine whose arcs it records (a lazy
// composition): it stops there. Other machines are trimmed whole.
Aut *AUTTrimWithin(Aut *aut, int64_t max_arcs);
// The arcs that the trims of lazy machines whose arcs they record (AUTTrim
// and AUTTrimWithin of a lazy composition) have read in this process, in
// all: a caller that asks for such a trim counts its work as the difference
// (the expression compiler's budget, toolkit/regex_budget.h).
uint64_t aut_trim_arcs_read();
