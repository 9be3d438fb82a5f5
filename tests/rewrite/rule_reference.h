// Test support for rewrite rules: small machines from string lists, the
// outputs of a transducer on one input string, and a naive reference of the
// rules' meaning written directly on strings.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "automaton/automaton.h"
#include "toolkit/alphabet.h"

using Str = std::vector<int>;
// Output strings with the cost of their cheapest path.
using Outputs = std::map<Str, float>;

// An acceptor of the strings, one path each from state 0 (a string's cost on
// its final state; costs default to 0).
Aut *strings_acceptor(const std::vector<Str> &strings, const std::vector<float> &costs = {});
// A transducer of the triples (input, output, cost), one path each.
Aut *pairs_transducer(const std::vector<std::tuple<Str, Str, float>> &pairs);

// The output strings of at most max_len labels that the transducer gives
// for the input, each with the cost of its cheapest path.
Outputs outputs_of(Aut *rule, const Str &input, size_t max_len = 12);

// Whether a costless acceptor (epsilons allowed) accepts the string.
bool accepts(Aut *acceptor, const Str &s);

// The replacements of one occurrence: (output, cost) pairs.
using Replacements = std::vector<std::pair<Str, float>>;

// A rule as the reference reads it: membership tests for PHI, LAMBDA and RHO,
// and the replacement relation: the replacements of a nonempty input string
// (PSI's strings when it is in PHI, or those of a mapping).
struct RefRule {
  std::function<bool(const Str &)> phi, lambda, rho;
  std::function<Replacements(const Str &)> relation;
  int direction;  // 1 left to right, -1 right to left, 0 simultaneous
  bool optional;
};

// The outputs of the rule for the input, computed by scanning the input
// (from the right for right to left) and rewriting occurrences directly.
// PHI must not hold the empty string.
Outputs reference_outputs(const RefRule &rule, const Str &input);

// "1 2 3" style text of a string, for messages.
std::string str_text(const Str &s);
std::string outputs_text(const Outputs &o);

// An alphabet over the labels (bound 200 unless given).
struct TestAlphabet {
  std::vector<int> labels;
  TamAlphabet alphabet;
  explicit TestAlphabet(std::vector<int> l, int bound = 200);
  const TamAlphabet *get() const { return &alphabet; }
};
