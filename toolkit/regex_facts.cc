// The facts of a node: those of its kind (toolkit/regex_facts.h), and what
// follows from them for any kind.
#include "toolkit/regex_facts.h"

using namespace regex_fact;

namespace {

RegexFacts node_facts(const RegexTree &tree, const RegexNode &node) {
  switch (node.op) {
    case RegexOp::kLeaf: return RegexFacts{};  // set by the caller
    case RegexOp::kUnion: return union_facts(tree, node);
    case RegexOp::kSequence: return sequence_facts(tree, node);
    case RegexOp::kStar:
    case RegexOp::kPlus:
    case RegexOp::kOptional: return closure_facts(tree, node);
    case RegexOp::kPower: return power_facts(tree, node);
    case RegexOp::kComplement: return complement_facts(tree, node);
    case RegexOp::kDifference: return difference_facts(tree, node);
    case RegexOp::kIntersect:
    case RegexOp::kCompose:
    case RegexOp::kCross: return product_facts(tree, node);
  }
  return RegexFacts{};
}

}  // namespace

RegexFacts regex_facts(const RegexTree &tree, int i) {
  const RegexNode &node = tree.node(i);
  int n;
  const int *labels = tree.word(node, &n);
  RegexFacts f = labels != nullptr            ? word_facts(labels, n)
                 : node.op == RegexOp::kLeaf ? leaf_facts(node.leaf)
                                             : node_facts(tree, node);
  // A language of strings of one length, or of all the strings over one set
  // of letters of finitely many lengths, is level.
  if (flat(f) || (f.uniform && f.infinite == Tri::kNo && f.nonempty == Tri::kYes))
    f.level = Tri::kYes;
  // Strings of one length start none of the others.
  if (flat(f)) f.prefix_free = Tri::kYes;
  return f;
}
