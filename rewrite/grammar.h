// Grammar compilation: a context-free grammar, given as one transducer,
// compiled into a replacement automaton with one component per non-terminal.
//
// The grammar transducer is the union of rules A -> B, each rule being
// (A:epsilon)(epsilon:B): the arcs leaving the start state carry the
// non-terminals as input labels, and the rule bodies follow with epsilon
// inputs and the body's labels as outputs. The transducer must be acyclic.
//
// The non-terminals are split into the strongly connected components of their
// dependency graph (A depends on B when B occurs in a body of A). Each
// component is compiled into one finite automaton, which is possible when its
// recursion is only right-linear (a member occurs only at the end of a body)
// or only left-linear (only at the start). A body's reference to a
// non-terminal of another component stays an arc, which the replace class
// expands when the result is read.
//
// The components of a compiled group are "edit" views of one replace
// automaton that holds the component array itself: a reference cycle that
// only RWTFreeReplace breaks.
#pragma once

#include "automaton/automaton.h"

// The replacement automaton of the grammar: class "replace" with an empty
// basic acceptor on top and, in the array, one slot per label from 0 to the
// largest label of the grammar; the slot of each non-terminal's label holds
// its component. The caller later gives it a real top with RWTMutate.
//
// labels_path names the label file used to print the non-terminals of a
// group that is neither right- nor left-linear (null: numbers are printed).
// With single_scc set, all non-terminals are compiled as one group. Mode
// AUTNorm works on a basic copy of the grammar; any other mode takes over the
// caller's reference.
//
// Fatal: a grammar that is not a transducer, a cyclic grammar, a group that
// is neither right- nor left-linear.
Aut *RWTCompile(Aut *grammar, const char *labels_path, int single_scc, int mode);
