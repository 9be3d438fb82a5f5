// Helpers of the expression tests: label sets built in memory, strings of
// one-character symbols as labels, the toolkit globals reset, and machines
// made at random.
#pragma once

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/aut_lang.h"
#include "toolkit/toolkit.h"

struct LabelLines {
  std::vector<std::pair<std::string, int>> basic;       // NAME NUMBER
  std::vector<std::pair<std::string, int>> superclass;  // CLASS NUMBER
};

// A set named name filled as from a label file and a superclass file (the
// label list sorted, as after loading).
TamLabelSet *make_label_set(const std::string &name, const LabelLines &lines);

// The set "L" of the expression tests: a 1, b 2, c 3, d 4, with the
// superclass V holding a and b.
TamLabelSet *small_label_set();

// The primary labels of the one-character symbols of text in the set.
Labels labels_of(TamLabelSet *set, const std::string &text);

// Resets the toolkit globals that the expression code reads.
void reset_regex_globals();

// Restores the toolkit globals at the end of each test.
class RegexGlobals {
 public:
  RegexGlobals() { reset_regex_globals(); }
  ~RegexGlobals() { reset_regex_globals(); }
};

// A machine of n states over labels 1 .. 4: a spanning path from the start,
// then further arcs; deterministic (one arc a label), acyclic (arcs to
// higher states only), with costs on arcs and final states when weighted.
Aut *random_machine(std::mt19937 &rng, int n, bool weighted, bool deterministic, bool acyclic);

// A chain of n states over labels 1 .. 4, its last state final; weighted,
// some arcs and the final state carry a cost. Its powers are deterministic.
Aut *random_chain(std::mt19937 &rng, int n, bool weighted);

// A costless list of n words of 1 to longest labels out of 1 .. letters:
// one chain of states from the start for each word (words may repeat), the
// last state of each chain final; no arc enters the start.
Aut *random_word_list(std::mt19937 &rng, int n, int longest, int letters);
