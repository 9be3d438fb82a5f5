// One compilation's tree.
#include "toolkit/regex_tree.h"

#include "toolkit/regex_facts.h"

RegexTree::~RegexTree() {
  for (RegexNode &n : nodes_)
    if (n.leaf != nullptr && !n.borrowed) aut_release(n.leaf);
}

namespace {

// Whether m is the machine that the symbol-string compiler makes of a
// plain word, and the machine that regex_word_machine makes of its labels:
// a costless "basic" acceptor whose states 0 to k form a chain from the
// start, one arc a step labelled alike on both sides and not empty, the
// last state final and the only one. Its labels into *labels.
bool plain_word(Aut *m, std::vector<int> *labels) {
  if (m->cls != &aut_basic_class || m->type != 0 || m->cls->start(m) != 0) return false;
  const int k = m->cls->numstates(m) - 1;
  if (k < 0) return false;
  labels->clear();
  for (int s = 0; s <= k; ++s) {
    const float f = m->cls->final(m, s);
    AutArc *arcs;
    const int n = m->cls->arcs(m, s, &arcs);
    if (s == k) {
      if (n != 0 || !regex_plain_zero(f)) return false;
      break;
    }
    if (f != kAutInfinity || n != 1 || arcs[0].dest != s + 1 || arcs[0].in != arcs[0].out ||
        arcs[0].in == 0 || !regex_plain_zero(arcs[0].cost))
      return false;
    labels->push_back(arcs[0].in);
  }
  // Nothing else set on it: its potentials are the basic class's own, and
  // no property is known.
  for (int s = 0; s <= k; ++s)
    if (!regex_plain_zero(m->cls->potential(m, s))) return false;
  uint32_t known;
  m->cls->props(m, &known);
  return known == 0;
}

}  // namespace

int RegexTree::add_leaf(Aut *m, bool borrowed) {
  RegexNode n;
  n.op = RegexOp::kLeaf;
  std::vector<int> labels;
  if (!borrowed && plain_word(m, &labels)) {
    n.word = (int)words_.size();
    words_.push_back((int)labels.size());
    words_.insert(words_.end(), labels.begin(), labels.end());
    aut_release(m);
  } else {
    n.leaf = m;
    n.borrowed = borrowed;
  }
  nodes_.push_back(n);
  nodes_.back().facts = regex_facts(*this, size() - 1);
  return size() - 1;
}

const int *RegexTree::word(const RegexNode &node, int *n) const {
  if (node.op != RegexOp::kLeaf || node.word < 0) return nullptr;
  *n = words_[(size_t)node.word];
  return words_.data() + node.word + 1;
}

RegexArg RegexTree::take_leaf(int i) {
  RegexNode &node = nodes_[(size_t)i];
  int n;
  if (const int *labels = word(node, &n)) return RegexArg{regex_word_machine(labels, n), true};
  RegexArg r{node.leaf, !node.borrowed};
  node.leaf = nullptr;
  return r;
}

int RegexTree::add(RegexOp op, const int *operands, int count, int power) {
  RegexNode n;
  n.op = op;
  n.first = (int)operands_.size();
  n.count = count;
  n.power = power;
  const int index = size();
  for (int k = 0; k < count; ++k) {
    operands_.push_back(operands[k]);
    nodes_[(size_t)operands[k]].parent = index;
    n.span += nodes_[(size_t)operands[k]].span;
  }
  nodes_.push_back(n);
  nodes_.back().facts = regex_facts(*this, index);
  return index;
}

void RegexTree::make_leaf(int i, Aut *m) {
  RegexNode &n = nodes_[(size_t)i];
  for (int j = i - n.span + 1; j < i; ++j) {
    RegexNode &below = nodes_[(size_t)j];
    if (below.leaf != nullptr && !below.borrowed) aut_release(below.leaf);
    below.leaf = nullptr;
    below.dead = true;
  }
  n.op = RegexOp::kLeaf;
  n.count = 0;
  n.word = -1;
  n.leaf = m;
  n.borrowed = false;
  n.facts = regex_facts(*this, i);
}
