// autprint's printing: an automaton as autcompile's text, and the listing of
// its cheapest paths as symbol strings. A library of its own so that the
// benchmarks time the listing in process.
#pragma once

#include <cstdio>
#include <string>
#include <unordered_map>

#include "automaton/automaton.h"
#include "toolkit/toolkit.h"

// A side of the machine: its label set, or none for numeric labels.
struct AutprintSide {
  const char *path = nullptr;
  TamLabelSet *set = nullptr;
  std::unordered_map<int, std::string> text_names;    // cache of the text's names
  std::unordered_map<int, std::string> string_names;  // cache of the strings' pieces
};

// The machine as autcompile's text, on out. A label that the text cannot
// name ends the program with a message and status 1.
void autprint_text(Aut *a, AutprintSide *in, AutprintSide *out, FILE *file);

// The n cheapest complete paths, cheapest first, one a line on out, each
// printed as soon as the search settles it. A path whose costs add up past
// the largest float costs +Infinity, which is no path: it is not printed.
void autprint_paths(Aut *a, AutprintSide *in, AutprintSide *out, int n, FILE *file);
