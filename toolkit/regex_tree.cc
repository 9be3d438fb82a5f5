// One compilation's tree.
#include "toolkit/regex_tree.h"

#include "toolkit/regex_plan.h"

RegexTree::~RegexTree() {
  for (RegexNode &n : nodes_)
    if (n.leaf != nullptr && !n.borrowed) aut_release(n.leaf);
}

int RegexTree::add_leaf(Aut *m, bool borrowed) {
  RegexNode n;
  n.op = RegexOp::kLeaf;
  n.leaf = m;
  n.borrowed = borrowed;
  nodes_.push_back(n);
  nodes_.back().facts = regex_facts(*this, size() - 1);
  return size() - 1;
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
  n.leaf = m;
  n.borrowed = false;
  n.facts = regex_facts(*this, i);
}
