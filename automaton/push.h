// Weight pushing: costs moved along the paths by the potentials of the
// states, so that every accepted path keeps its total cost while the share
// of its arcs and final cost changes. Toward the start with the distances to
// the final costs as potentials, every arc of a cheapest path costs 0.
#pragma once

#include "automaton/automaton.h"

// Directions; any value other than 0 and 2 acts as AUTPushToStart.
enum : int {
  AUTPushNone = 0,     // costs unchanged
  AUTPushToStart = 1,  // arc c -> c + p(dest) - p(src); final f -> f + p(start) - p(s)
  AUTPushToFinal = 2,  // arc c -> p(src) + c - p(dest); final f -> p(s) + f - p(start)
};

// AUTConsume changes aut in place when its class has setfinal and setarcs,
// else a "basic" conversion; AUTNorm and any other mode work on a "basic"
// copy. A cost that single precision cannot hold within 2^-10 is fatal:
// "Bad cost -- AUTPush".
Aut *AUTPush(Aut *aut, int direction, int mode);
