// The facts of the nodes of an expression's tree (RegexFacts,
// toolkit/regex_tree.h): what the planner knows of each node's language,
// and of the machine that its defined construction gives, before anything
// is built. Each kind of node has a file of its own:
// - toolkit/regex_facts_leaf.cc: a leaf, read off its machine (a word off
//   its labels);
// - toolkit/regex_facts_runs.cc: runs of unions and of catenations;
// - toolkit/regex_facts_closures.cc: stars, pluses, optionals and powers;
// - toolkit/regex_facts_products.cc: complements, differences,
//   intersections, compositions and cross products;
// and toolkit/regex_facts.cc puts them together. Each says what the
// construction the operator's definition gives holds, and how large it is
// (estimates that saturate at kRegexHuge).
#pragma once

#include <algorithm>
#include <cmath>

#include "toolkit/regex_bounds.h"
#include "toolkit/regex_tree.h"

// The facts of node i, from its operands' (or from its leaf's machine or
// word).
RegexFacts regex_facts(const RegexTree &tree, int i);

// The pieces, for the files above and the planner.
namespace regex_fact {

using Tri = RegexTri;

// Saturating arithmetic of the estimates.
inline double cap(double x) { return std::isnan(x) ? kRegexHuge : std::min(x, kRegexHuge); }
inline double add(double x, double y) { return cap(x + y); }
inline double mul(double x, double y) { return (x == 0 || y == 0) ? 0 : cap(x * y); }

inline Tri any_of(Tri x, Tri y) {
  if (x == Tri::kYes || y == Tri::kYes) return Tri::kYes;
  return x == Tri::kNo && y == Tri::kNo ? Tri::kNo : Tri::kMaybe;
}
inline Tri all_of(Tri x, Tri y) {
  if (x == Tri::kNo || y == Tri::kNo) return Tri::kNo;
  return x == Tri::kYes && y == Tri::kYes ? Tri::kYes : Tri::kMaybe;
}

// Whether a length is known (toolkit/regex_tree.h).
inline bool known(double length) { return length >= 0; }

// Every string of the language has one length (and there is one).
inline bool flat(const RegexFacts &f) {
  return f.nonempty == Tri::kYes && known(f.shortest) && f.shortest == f.longest;
}

// Every nonempty string of the language has one length (and there is one).
inline bool words_flat(const RegexFacts &f) {
  return f.word == Tri::kYes && known(f.shortest_word) && f.shortest_word == f.longest;
}

// The facts of operand k of a node.
inline const RegexFacts &operand_facts(const RegexTree &tree, const RegexNode &node, int k) {
  return tree.node(tree.operand(node, k)).facts;
}

// A leaf's facts, read off its machine: which states are on a path from
// the start to a final state (the useful ones), and over those the empty
// string, nonempty strings, cycles, sizes, and for an acyclic machine the
// strings and prefixes counted as paths (regex_facts_leaf.cc).
RegexFacts leaf_facts(Aut *m);
// The same of a plain word of n labels, off its labels.
RegexFacts word_facts(const int *labels, int n);
// A run of unions, a run of catenations (regex_facts_runs.cc).
RegexFacts union_facts(const RegexTree &tree, const RegexNode &node);
RegexFacts sequence_facts(const RegexTree &tree, const RegexNode &node);
// A star, a plus or an optional; a power (regex_facts_closures.cc).
RegexFacts closure_facts(const RegexTree &tree, const RegexNode &node);
RegexFacts power_facts(const RegexTree &tree, const RegexNode &node);
// A complement, a difference; an intersection, a composition or a cross
// product (regex_facts_products.cc).
RegexFacts complement_facts(const RegexTree &tree, const RegexNode &node);
RegexFacts difference_facts(const RegexTree &tree, const RegexNode &node);
RegexFacts product_facts(const RegexTree &tree, const RegexNode &node);

}  // namespace regex_fact
