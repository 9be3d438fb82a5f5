// Helpers of the expression tests: label sets built in memory, strings of
// one-character symbols as labels, and the toolkit globals reset.
#pragma once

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
