// The facts of complements, differences, and the products: intersections,
// compositions and cross products.
#include "toolkit/regex_facts.h"

namespace regex_fact {

// A complement: every string over the label list but the operand's, from
// the operand's determinized machine.
RegexFacts complement_facts(const RegexTree &tree, const RegexNode &node) {
  const RegexFacts &x = operand_facts(tree, node, 0);
  const double d = x.deterministic;
  const double labels = tree.set() != nullptr ? (double)tree.set()->count : 0;
  RegexFacts f;
  f.acceptor = x.acceptor;
  f.costless = true;
  f.infinite = x.infinite == Tri::kNo && labels > 0 ? Tri::kYes : Tri::kMaybe;
  f.empty_string = x.empty_string == Tri::kYes ? Tri::kNo
                   : x.empty_string == Tri::kNo ? Tri::kYes
                                                 : Tri::kMaybe;
  f.word = f.infinite == Tri::kYes ? Tri::kYes : Tri::kMaybe;
  f.nonempty = f.infinite == Tri::kYes ? Tri::kYes : Tri::kMaybe;
  f.states = add(d, 1);
  f.arcs = mul(f.states, labels);
  f.finals = f.states;
  f.start_arcs = labels;
  f.strings = f.prefixes = kRegexHuge;
  f.deterministic = f.states;
  return f;
}

// A difference: the first operand's strings that the second, determinized,
// does not hold; a product of the first with the second's determinized
// machine.
RegexFacts difference_facts(const RegexTree &tree, const RegexNode &node) {
  const RegexFacts &x = operand_facts(tree, node, 0), &y = operand_facts(tree, node, 1);
  const double d = y.deterministic;
  RegexFacts f;
  f.acceptor = x.acceptor && y.acceptor;
  f.costless = x.costless && y.costless;
  f.infinite = x.infinite == Tri::kNo                              ? Tri::kNo
               : x.infinite == Tri::kYes && y.infinite == Tri::kNo ? Tri::kYes
                                                                   : Tri::kMaybe;
  f.empty_string = x.empty_string == Tri::kNo || y.empty_string == Tri::kYes ? Tri::kNo
                   : x.empty_string == Tri::kYes && y.empty_string == Tri::kNo
                       ? Tri::kYes
                       : Tri::kMaybe;
  f.word = x.word == Tri::kNo ? Tri::kNo : f.infinite == Tri::kYes ? Tri::kYes : Tri::kMaybe;
  f.nonempty = f.infinite == Tri::kYes ? Tri::kYes : Tri::kMaybe;
  f.states = mul(x.states, d);
  f.arcs = mul(x.arcs, d);
  f.finals = mul(x.finals, d);
  f.start_arcs = x.start_arcs;
  f.strings = x.strings;
  f.prefixes = x.prefixes;
  f.deterministic = x.infinite == Tri::kNo ? x.deterministic : mul(x.deterministic, d);
  // Part of the first operand's strings.
  f.prefix_free = x.prefix_free == Tri::kYes ? Tri::kYes : Tri::kMaybe;
  return f;
}

// An intersection, a composition or a cross product: a product of the two
// operands' states (a cross product's pairs every string of one with every
// string of the other).
RegexFacts product_facts(const RegexTree &tree, const RegexNode &node) {
  const RegexFacts &x = operand_facts(tree, node, 0), &y = operand_facts(tree, node, 1);
  const bool cross = node.op == RegexOp::kCross;
  RegexFacts f;
  f.acceptor = !cross && x.acceptor && y.acceptor;
  f.costless = x.costless && y.costless;
  if (cross) {
    f.infinite = x.infinite == Tri::kNo && y.infinite == Tri::kNo ? Tri::kNo : Tri::kMaybe;
    f.empty_string = all_of(x.empty_string, y.empty_string);
    f.word = Tri::kMaybe;
    f.nonempty = all_of(x.nonempty, y.nonempty);
  } else {
    f.infinite = x.infinite == Tri::kNo || y.infinite == Tri::kNo ? Tri::kNo : Tri::kMaybe;
    f.empty_string = all_of(x.empty_string, y.empty_string);
    f.word = x.word == Tri::kNo || y.word == Tri::kNo ? Tri::kNo : Tri::kMaybe;
    f.nonempty = Tri::kMaybe;
  }
  f.states = mul(x.states, y.states);
  f.arcs = std::min(mul(x.arcs, y.states), mul(y.arcs, x.states));
  f.finals = mul(x.finals, y.finals);
  f.start_arcs = mul(x.start_arcs, y.start_arcs);
  f.strings = cross ? mul(x.strings, y.strings) : std::min(x.strings, y.strings);
  f.prefixes =
      cross ? add(x.prefixes, mul(x.strings, y.prefixes)) : std::min(x.prefixes, y.prefixes);
  f.deterministic = x.infinite == Tri::kNo && y.infinite == Tri::kNo
                        ? std::min(x.deterministic, y.deterministic)
                        : mul(x.deterministic, y.deterministic);
  // The strings both operands hold (a composition's pairs are not strings of
  // either: a:p with p:r and p:rs gives a:r and a:rs).
  if (node.op == RegexOp::kIntersect && any_of(x.prefix_free, y.prefix_free) == Tri::kYes)
    f.prefix_free = Tri::kYes;
  return f;
}

}  // namespace regex_fact
