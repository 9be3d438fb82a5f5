// Potentials: one float per state, read through the `potential` slot.
//
// `AUTComputePotentials` computes potentials of one of five kinds and hands
// them out written into the machine itself (AUTConsume), as a read-only view
// of class "potentials" over the machine (AUTDelay), or on a "basic" copy
// (AUTNorm). Weight pushing moves costs by them; pruning, determinization and
// epsilon removal with a threshold bound path costs by the distances to the
// final costs, which every caller in the library asks for.
#pragma once

#include "automaton/automaton.h"

// Kinds; any other value acts as AUTPotentialZero.
enum : int {
  AUTPotentialZero = 0,         // 0 everywhere
  AUTPotentialFromStart = 1,    // shortest distance from the start
  AUTPotentialToFinal = 2,      // shortest distance to a final cost
  AUTPotentialMinIncoming = 3,  // least cost of an entering arc (start: at most 0)
  AUTPotentialMinOutgoing = 4,  // least of the final cost and the leaving arcs' costs
};

// The private record of a "potentials" view.
struct AutPotentials {
  Aut *aut;            // the underlying machine (one reference)
  float *potentials;   // DSTVec, default +Infinity
  int count;           // the states walked
  uint32_t kind_bit;   // the potential property that the kind makes true, or 0
};

extern AutClass aut_potentials_class;

// A new "potentials" view over aut (aut's count raised by one); a machine
// without a start gives an empty "basic" machine of its type instead.
Aut *potentials_compute(Aut *aut, int kind);

// AUTDelay returns the view; AUTConsume writes the potentials (and the view's
// properties) into aut when its class has setpotential and returns aut, else
// goes on as AUTNorm after releasing the caller's reference; AUTNorm and any
// other mode return a "basic" copy of the view.
Aut *AUTComputePotentials(Aut *aut, int kind, int mode);
