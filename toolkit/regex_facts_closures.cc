// The facts of stars, pluses, optionals and powers.
#include "toolkit/regex_facts.h"

namespace regex_fact {

// A star, a plus or an optional: a new final start (but for a plus), and
// for a closure the final states tied back to the start.
RegexFacts closure_facts(const RegexTree &tree, const RegexNode &node) {
  RegexFacts f = operand_facts(tree, node, 0);
  if (node.op != RegexOp::kPlus) {
    f.empty_string = Tri::kYes;
    f.nonempty = Tri::kYes;
  }
  if (node.op != RegexOp::kOptional) {
    f.infinite = f.word == Tri::kYes ? Tri::kYes : f.word == Tri::kNo ? Tri::kNo : Tri::kMaybe;
    f.arcs = add(f.arcs, mul(f.finals, f.start_arcs));
    if (f.infinite != Tri::kNo) f.strings = f.prefixes = kRegexHuge;
  } else {
    f.arcs = add(f.arcs, f.start_arcs);
    f.strings = add(f.strings, 1);
  }
  f.states = add(f.states, 1);
  f.finals = add(f.finals, 1);
  f.deterministic = add(f.deterministic, 1);
  // The optional adds the empty string, which starts every string; the
  // closures' lengths are not followed.
  const RegexFacts &x = operand_facts(tree, node, 0);
  f.shortest = f.longest = f.shortest_word = -1;
  f.level = Tri::kMaybe;
  f.prefix_free = Tri::kMaybe;
  if (node.op == RegexOp::kOptional && x.nonempty == Tri::kNo) {
    f.shortest = f.longest = 0;
    f.level = Tri::kYes;
  } else if (node.op == RegexOp::kOptional && x.nonempty == Tri::kYes && known(x.shortest)) {
    f.shortest = 0;
    f.longest = x.longest;
    f.shortest_word = x.shortest_word;
    f.level = x.level;
  }
  return f;
}

// A power: n copies in a row (the empty string for n of 0, the operand
// itself for 1).
RegexFacts power_facts(const RegexTree &tree, const RegexNode &node) {
  const RegexFacts &x = operand_facts(tree, node, 0);
  RegexFacts f;
  if (node.power <= 0) {
    f.infinite = Tri::kNo;
    f.empty_string = f.nonempty = Tri::kYes;
    f.word = Tri::kNo;
    f.acceptor = true;
    f.states = f.finals = f.strings = f.prefixes = f.deterministic = 1;
    f.shortest = f.longest = 0;
    f.uniform = true;
    return f;
  }
  f = x;
  if (node.power == 1) return f;
  const double n = node.power;
  if (x.word == Tri::kYes && x.nonempty == Tri::kYes) f.infinite = x.infinite;
  f.states = mul(n, x.states);
  f.arcs = add(mul(n, x.arcs), mul(n - 1, mul(x.finals, x.start_arcs)));
  f.strings = x.strings <= 1 ? x.strings : cap(std::pow(x.strings, n));
  f.prefixes = x.strings <= 1 ? mul(n, x.prefixes) : mul(x.prefixes, f.strings);
  f.deterministic = mul(n, x.deterministic);
  // Where the operand's nonempty strings have one length, a string of 1 to
  // n of them in a row starts one of n.
  f.shortest = f.longest = f.shortest_word = -1;
  f.level = words_flat(x) ? Tri::kYes : Tri::kMaybe;
  if (x.nonempty == Tri::kYes && known(x.shortest)) {
    f.shortest = n * x.shortest;
    f.longest = n * x.longest;
    if (x.word == Tri::kYes && known(x.shortest_word))
      f.shortest_word = x.shortest_word + (n - 1) * x.shortest;
  }
  return f;
}

}  // namespace regex_fact
