// The rational operations: union, concatenation and closure.
//
// Each comes in three forms chosen by the mode: an edit in place of a
// mutable machine (AUTConsume), the same edit on a "basic" copy (AUTNorm),
// and a lazy machine of the class "rational" (AUTDelay), which never copies
// an operand: it keeps the operands as components and a small "basic"
// structure machine whose arc labelled k enters component k. A component's
// final cost becomes an epsilon arc back into the structure, to the state
// its structure arc leads to.
//
// The second operand is never consumed: the edits copy its states and the
// lazy forms take a reference of their own.
#pragma once

#include "automaton/automaton.h"

// 1 (transducer) when either operand is a transducer, else 0.
int aut_result_type(Aut *a, Aut *b);

Aut *AUTUnite(Aut *a, Aut *b, int mode);
Aut *AUTCatenate(Aut *a, Aut *b, int mode);
// plus 0: star closure (the empty string included); 1: plus closure.
Aut *AUTKleene(Aut *aut, int plus, int mode);

// The in-place edits, on a machine whose class has every mutable slot.
// Appends b's states to a (b's state s becomes n + s, n being a's count).
Aut *aut_append_states(Aut *a, Aut *b);
Aut *unite_in_place(Aut *a, Aut *b);
Aut *catenate_in_place(Aut *a, Aut *b);
// catenate_in_place when no state of a below first_final is final, as the
// caller may know (catenating copies one by one leaves final states in the
// copy appended last only): the search for a's final states starts there.
Aut *catenate_in_place_from(Aut *a, Aut *b, int first_final);
Aut *kleene_in_place(Aut *a, int plus);

// The lazy operations on a "rational" machine; each edits its structure
// machine and returns r.
Aut *rational_unite(Aut *r, Aut *b);
Aut *rational_catenate(Aut *r, Aut *b);
Aut *rational_kleene(Aut *r, int plus);
// The copy slot of "rational": wraps any machine (a reference is taken) as
// component 1 of a new lazy machine.
Aut *rational_copy(Aut *aut, AutClass *cls);

extern AutClass aut_rational_class;
