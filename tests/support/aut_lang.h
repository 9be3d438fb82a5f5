// Test support: the language of a machine, read the slow and obvious way.
//
// These walk paths through the class slots (epsilon arcs included), so they
// serve as the yardstick for whatever the library built, whatever its class.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "automaton/automaton.h"

typedef std::vector<int> Labels;

// The cheapest cost of a path from the start to a final cost whose input
// labels, epsilons (0) left out, spell the input; +Infinity when there is
// none. Relaxation over (state, position) pairs; costs must not form
// negative cycles.
float aut_best_cost(Aut *aut, const Labels &input);

// The outputs (epsilons left out) of the paths that read the input, each
// with its cheapest cost. Paths take at most max_epsilons arcs whose input
// is 0.
std::map<Labels, float> aut_outputs(Aut *aut, const Labels &input, int max_epsilons = 12);

// Every input string of at most max_length labels over the machine's own
// nonzero input labels that it accepts, with its cheapest cost.
std::map<Labels, float> aut_language(Aut *aut, int max_length);
