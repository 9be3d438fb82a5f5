// Class "edit": a read-only view of another automaton (the wrapped one) with
// its start state replaced, or the final cost of one state replaced, or both.
// State numbers, arcs and potentials are the wrapped automaton's. Grammar
// compilation makes the components of a replace automaton out of views of
// that replace automaton itself.
//
// Files: the text header "AUT/edit\n", then (int32 fields in the writer's
// byte order) the format word 1, start override, final-state override, the
// override cost as a float, and the wrapped automaton as a nested reference
// (nested.h), so that a wrapped automaton shared with other parts of the
// file is stored once.
#pragma once

#include "automaton/automaton.h"

struct EditRep {
  Aut *wrapped;     // one reference owned
  int start;        // the start to report, or -1 for the wrapped start
  int final_state;  // the state whose final cost is replaced, or -1
  float cost;       // the final cost reported for final_state
};

extern AutClass aut_edit_class;

// A new "edit" view of aut (of aut's type): start -1 keeps aut's start;
// final_state -1 replaces no final cost, else final_state's final cost is
// cost (+Infinity makes it not final) and every other state keeps its own.
// AUTConsume adopts the caller's reference, AUTDelay shares aut (one more
// reference), any other mode wraps a copy of aut made by its own class (by
// "basic" when that class cannot copy).
Aut *AUTOverrideEnds(Aut *aut, int start, int final_state, float cost, int mode);
