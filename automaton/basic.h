// The private record of class "basic", for the modules that build or rewrite
// basic machines directly on hot paths. Other code uses the class slots.
#pragma once

#include "automaton/automaton.h"

struct BasicState {
  float potential;
  float final;  // +Infinity when not final
  int narcs;
  int arccap;   // 0 when no arc array is allocated
  AutArc *arcs;
};

struct BasicRep {
  int start;      // -1 for none
  int nstates;
  int capacity;   // state slots allocated (0 until the first addstates)
  BasicState *states;
  uint32_t values;  // property values
  uint32_t known;   // known property mask
};

// Appends a state to r (its id r->nstates before the call) with the final
// cost, the potential and a copy of the n arcs; for writers that build a
// machine state by state in id order. Known properties are left to the
// caller.
void basic_push_state(BasicRep *r, float final, float potential, const AutArc *arcs, int n);

// The copy slot of "basic": a new basic object holding source's machine
// (state ids as in source, known properties kept).
Aut *basic_copy(Aut *source, AutClass *cls);
