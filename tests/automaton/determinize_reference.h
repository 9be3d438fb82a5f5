// A plain weighted subset construction, written from the definition of the
// library's determinization and kept apart from it: each state's arcs are
// merged through the library's heap with the defined comparison (the heap's
// tie order decides which of two equal costs is kept), strings and subsets
// are interned in std::map, and a subset found again is the one interned
// last among those equal to it. The library's faster merge and interning
// must give the same machine to the byte.
#pragma once

#include <string>

#include "automaton/automaton.h"

// The determinized machine of a (a "basic" machine with a start), numbered
// as the library's stored result is: in the order the subsets are met while
// the states are expanded in turn.
Aut *reference_determinize(Aut *a, int flush_label);

// Empty when the two machines have the same states, start, type, and the
// same bits in every final cost, potential and arc; else the first
// difference.
std::string bitwise_diff(Aut *expected, Aut *actual);
