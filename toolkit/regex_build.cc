// The builder (toolkit/regex_build.h).
//
// The nodes are built in their order, operands first, each by the
// construction of its operator under the route the planner chose for it. A
// run of unions and the elements of a sequence are combined as their
// operands are built, into the balanced tree that pairing them level by
// level, left to right, would give ((a b)(c d))((e f) g) ... (each block of
// 2^k operands combined as soon as it is complete, as the digits of a binary
// counter carry; the blocks left at the end combined from the smallest up):
// both operations are associative, so the language is the same, and the
// machine too (a balanced union or catenation holds its operands' states in
// the order a left-to-right one does), but every operator removes the
// epsilons of its whole result, and a left-leaning chain would pass the
// growing machine through that again for each operand (quadratic in the
// number of words of a long alternation). A long run keeps a few partial
// results instead of every operand. Where the route does not allow it
// (TAMPathBalancedRuns), runs are combined left to right, as the grammar's
// rules combine them. A whole expression that is a run of unions of plain
// words is made at once as the machine its final determinization gives,
// the words' trie (regex_word_trie), under the same route: the union's
// machine is never held.
#include "toolkit/regex_build.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "toolkit/regex_bounds.h"
#include "toolkit/regex_facts.h"
#include "toolkit/regex_plan.h"

namespace {

using Construction = Aut *(*)(RegexArg, RegexArg, unsigned, RegexBudget *);

class Run {
 public:
  void start(Construction op, unsigned route, RegexBudget *budget) {
    op_ = op;
    route_ = route;
    budget_ = budget;
  }
  void push(RegexArg m) {
    if (!blocks_.empty() && !(route_ & TAMPathBalancedRuns)) {
      // Left to right: each operand joins the result so far.
      blocks_.back().first = RegexArg{op_(blocks_.back().first, m, route_, budget_), true};
      return;
    }
    blocks_.push_back({m, 1});
    while (blocks_.size() >= 2 && blocks_.back().second == blocks_[blocks_.size() - 2].second) {
      auto [right, weight] = blocks_.back();
      blocks_.pop_back();
      blocks_.back().first = RegexArg{op_(blocks_.back().first, right, route_, budget_), true};
      blocks_.back().second = 2 * weight;
    }
  }
  // Releases the partial results (an attempt that gave way).
  void drop() {
    for (auto &block : blocks_) regex_done(block.first);
    blocks_.clear();
  }
  RegexArg finish() {
    RegexArg r = blocks_.back().first;
    for (size_t i = blocks_.size() - 1; i-- > 0;)
      r = RegexArg{op_(blocks_[i].first, r, route_, budget_), true};
    blocks_.clear();
    return r;
  }

 private:
  Construction op_ = nullptr;
  unsigned route_ = 0;
  RegexBudget *budget_ = nullptr;
  std::vector<std::pair<RegexArg, size_t>> blocks_;
};

bool is_run(RegexOp op) { return op == RegexOp::kUnion || op == RegexOp::kSequence; }

// The words of a run of unions of plain words alone (toolkit/regex_tree.h),
// or false.
bool union_of_words(const RegexTree &tree, const RegexNode &node, std::vector<RegexWord> *words) {
  if (node.op != RegexOp::kUnion) return false;
  words->clear();
  for (int k = 0; k < node.count; ++k) {
    RegexWord w;
    w.labels = tree.word(tree.node(tree.operand(node, k)), &w.n);
    if (w.labels == nullptr) return false;
    words->push_back(w);
  }
  return true;
}

// Under a budget, the operand that a difference or a complement determinizes
// in any case, determinized now by the toolkit's subset construction (the
// machine the library's determinization gives), its work counted, so that
// a determinization that would outgrow the budget stops inside it: the
// deterministic machine in its place, or x itself where the subsets cannot
// be counted so (an operand with epsilon arcs). false once the budget is
// spent.
bool determinized_within(RegexBudget &budget, RegexArg *x) {
  if (!budget.limited() || !regex_costless_acceptor(x->aut) ||
      AUTQueryProps(x->aut, AUTPropNoEps) == 0)
    return true;
  bool over = false;
  Aut *det = regex_subsets_within(x->aut, INT64_MAX, RegexShared::kUnchecked, &over, false,
                                  &budget);
  if (det == nullptr) return !over;
  regex_done(*x);
  *x = RegexArg{det, true};
  return true;
}

}  // namespace

namespace {

// Builds the live nodes of [lo, hi], the subtree of hi: the machine of hi;
// a null machine when the tree's budget is spent (what was built released).
RegexArg build_range(RegexTree &tree, int lo, int hi) {
  // The machine of each node not yet taken by its parent, and the runs of
  // the union and sequence nodes under way.
  const size_t n = (size_t)(hi - lo + 1);
  std::vector<RegexArg> built(n, RegexArg{nullptr, false});
  std::vector<Run> runs(n);
  auto slot = [&](int i) { return (size_t)(i - lo); };
  RegexBudget &budget = tree.budget;
  // The work is counted under a budget alone.
  RegexBudget *const work = budget.limited() ? &budget : nullptr;
  // Runs of unions of plain words that are condensed plain or with their
  // ends apart (and combined as a balanced tree, which the defined steps do
  // not take): made from their words, their leaves not built.
  std::vector<char> from_words(n, 0);
  std::vector<RegexWord> words;
  const unsigned condensing = TAMPathCondenseResults | TAMPathCondenseEndsApart;
  for (int i = lo; i <= hi; ++i) {
    RegexNode &node = tree.node(i);
    if (node.dead) continue;
    if (node.op == RegexOp::kUnion) runs[slot(i)].start(regex_unite, node.route, work);
    if (node.op == RegexOp::kSequence) runs[slot(i)].start(regex_catenate, node.route, work);
    from_words[slot(i)] = !tree.weighted && (node.route & TAMPathBalancedRuns) &&
                          (node.route & condensing) && union_of_words(tree, node, &words);
  }
  for (int i = lo; i <= hi; ++i) {
    RegexNode &node = tree.node(i);
    if (node.dead) continue;
    if (i != hi && node.op == RegexOp::kLeaf && node.parent != -1 &&
        from_words[slot(node.parent)])
      continue;
    auto arg = [&](int k) {
      return std::exchange(built[slot(tree.operand(node, k))], RegexArg{nullptr, false});
    };
    const unsigned route = node.route;
    RegexArg r{nullptr, true};
    switch (node.op) {
      case RegexOp::kLeaf: r = tree.take_leaf(i); break;
      case RegexOp::kUnion:
      case RegexOp::kSequence:
        if (from_words[slot(i)]) {
          union_of_words(tree, node, &words);
          const RegexCondenseForm form = (route & TAMPathCondenseResults)
                                             ? RegexCondenseForm::kPlain
                                             : RegexCondenseForm::kEndsApart;
          r.aut = regex_condensed_words(words, form, work);
          if (r.aut != nullptr || regex_spent(work)) break;
          // Not condensed so: the union built from its words after all.
          for (int k = 0; k < node.count; ++k)
            runs[slot(i)].push(tree.take_leaf(tree.operand(node, k)));
        }
        r = runs[slot(i)].finish();
        if (node.op == RegexOp::kUnion && r.owned)
          r.aut = regex_condensed_result(r.aut, tree.weighted ? kRegexResult : kRegexUnion, route,
                                         work);
        break;
      case RegexOp::kStar: r.aut = regex_kleene(arg(0), 0, route, work); break;
      case RegexOp::kPlus: r.aut = regex_kleene(arg(0), 1, route, work); break;
      case RegexOp::kOptional: r.aut = regex_optional(arg(0)); break;
      case RegexOp::kPower: r.aut = regex_repeat(arg(0), node.power, route, work); break;
      case RegexOp::kComplement: {
        RegexArg a = arg(0);
        if (determinized_within(budget, &a))
          r.aut = regex_complement(a, tree.set(), route, work);
        else
          regex_done(a);
        break;
      }
      case RegexOp::kIntersect:
      case RegexOp::kDifference:
      case RegexOp::kCross:
      case RegexOp::kCompose: {
        const Construction op = node.op == RegexOp::kIntersect    ? regex_conjoin
                                : node.op == RegexOp::kDifference ? regex_subtract
                                : node.op == RegexOp::kCross      ? regex_cross
                                                                  : regex_pipe;
        RegexArg a = arg(0);  // the operands taken in their order
        RegexArg b = arg(1);
        // The products count their work as they are built.
        const bool within = node.op != RegexOp::kDifference || determinized_within(budget, &b);
        if (within) {
          r.aut = op(a, b, route, work);
        } else {
          regex_done(a);
          regex_done(b);
        }
        break;
      }
    }
    if (budget.limited() && node.op != RegexOp::kLeaf &&
        (r.aut == nullptr || !budget.charge(regex_size_of(r.aut)))) {
      // The budget is spent: everything built so far is dropped.
      if (r.aut != nullptr) regex_done(r);
      for (RegexArg &x : built)
        if (x.aut != nullptr) regex_done(x);
      for (Run &run : runs) run.drop();
      budget.give_way();
      return RegexArg{nullptr, true};
    }
    if (i != hi && node.parent != -1 && is_run(tree.node(node.parent).op))
      runs[slot(node.parent)].push(r);
    else
      built[slot(i)] = r;
  }
  return built[slot(hi)];
}

}  // namespace

namespace {

// The machine of the tree by its nodes' routes, or null once the budget is
// spent.
Aut *build_tree(RegexTree &tree) {
  const int root = tree.root();
  std::vector<RegexWord> words;
  RegexBudget *const work = tree.budget.limited() ? &tree.budget : nullptr;
  if (tree.condense_root && (tree.node(root).route & TAMPathBalancedRuns) &&
      union_of_words(tree, tree.node(root), &words)) {
    // A union of plain words condensed at the end: its determinized machine
    // is its trie, made from the words without the union's machine (the
    // same machine, so every route gives it).
    Aut *det = regex_word_trie(words);
    regex_charge_size(work, det);
    return regex_within(work, regex_minimized(det, work));
  }
  RegexArg r = build_range(tree, root - tree.node(root).span + 1, root);
  if (r.aut == nullptr) return nullptr;
  if (!tree.condense_root) return r.owned ? r.aut : aut_retain(r.aut);
  Aut *m = r.owned ? r.aut : regex_basic_copy(r.aut);
  return regex_condense_final(m, tree.node(root).route, work);
}

// r, the file of the fastest constructions where the tree says it may be
// numbered otherwise: a costless acceptor's may still be the defined one,
// whatever machine was built (regex_numbered_alike), which may_renumber
// then says.
Aut *settled(RegexTree &tree, Aut *r) {
  if (tree.may_renumber && !tree.weighted && tree.condense_root && regex_numbered_alike(r))
    tree.may_renumber = false;
  if (tree.options().may_renumber != nullptr) *tree.options().may_renumber = tree.may_renumber;
  return r;
}

}  // namespace

Aut *regex_build(RegexTree &tree) {
  const int n = tree.size();
  if (tree.exact_budget < 0) return settled(tree, build_tree(tree));
  // The attempt at the exact routes: the tree keeps a reference to each
  // leaf, so that the fast routes can start again from them.
  std::vector<Aut *> leaves((size_t)n, nullptr);
  for (int i = 0; i < n; ++i) {
    RegexNode &node = tree.node(i);
    if (node.dead || node.leaf == nullptr) continue;
    leaves[(size_t)i] = node.borrowed ? node.leaf : aut_retain(node.leaf);
  }
  tree.budget = RegexBudget{};
  tree.budget.limit = tree.exact_budget;
  Aut *r = build_tree(tree);
  tree.budget = RegexBudget{};
  if (r != nullptr) {
    for (int i = 0; i < n; ++i)
      if (leaves[(size_t)i] != nullptr && !tree.node(i).borrowed) aut_release(leaves[(size_t)i]);
    return r;
  }
  // It gave way: the fastest constructions, from the leaves again.
  for (int i = 0; i < n; ++i) {
    RegexNode &node = tree.node(i);
    if (leaves[(size_t)i] != nullptr) {
      if (node.leaf != nullptr && !node.borrowed) aut_release(node.leaf);
      node.leaf = leaves[(size_t)i];
    }
    node.route = node.fast;
  }
  tree.may_renumber = true;
  return settled(tree, build_tree(tree));
}

namespace {

// Operand x of node i built now, as the defined steps build it (the exact
// constructions), to be looked at: costs may vanish as an operand is built
// (a weighted string that an intersection drops). The caller makes it the
// leaf of x once it passes.
Aut *built_now(RegexTree &tree, int x) {
  const unsigned exact = tree.options().paths & kTamExactPaths;
  const int lo = x - tree.node(x).span + 1;
  for (int j = lo; j <= x; ++j) tree.node(j).route = exact;
  RegexArg m = build_range(tree, lo, x);
  return m.owned ? m.aut : aut_retain(m.aut);
}

// Whether node x's machine may hold empty arcs: a symbol string's may, and
// so may an optional or a power 1 of one; every other construction removes
// them.
bool may_hold_empty_arcs(const RegexTree &tree, int x) {
  for (;;) {
    const RegexNode &n = tree.node(x);
    if (n.op == RegexOp::kLeaf)
      return n.leaf != nullptr && AUTQueryProps(n.leaf, AUTPropNoEps) == 0;
    if (n.op != RegexOp::kOptional && !(n.op == RegexOp::kPower && n.power == 1)) return false;
    x = tree.operand(n, 0);
  }
}

// Whether the difference takes m, determinized, as the machine to subtract:
// a costless deterministic acceptor without empty arcs.
bool subtractable(Aut *m) {
  const uint32_t needed = AUTPropNoEps | AUTPropCostless | AUTPropInputDeterministic;
  Aut *det = AUTDeterminizeMode(m, AUTNorm);
  const bool fits = det->type == 0 && AUTQueryProps(det, needed) == needed;
  aut_release(det);
  return fits;
}

constexpr const char *kNotSubtractable =
    "AUT2 must be a costless, deterministic (epsilon-free) acceptor -- AUTDifference";

}  // namespace

void regex_check_operands(RegexTree &tree, int i) {
  const RegexNode &node = tree.node(i);
  auto kid = [&](int k) { return tree.operand(node, k); };
  switch (node.op) {
    case RegexOp::kComplement: {
      const int x = kid(0);
      if (!tree.node(x).facts.acceptor)
        aut_fatalf("AUT1 must be an acceptor -- TAMComplement");
      if (tree.node(x).facts.costless) return;
      // The operand, determinized, is subtracted from every string: the
      // difference takes only a costless deterministic acceptor.
      Aut *m = built_now(tree, x);
      if (!regex_costless_acceptor(m)) {
        Aut *free = AUTDropEpsilonsMode(m, AUTNorm);
        const bool fits = subtractable(free);
        aut_release(free);
        if (!fits) aut_fatalf("%s", kNotSubtractable);
      }
      tree.make_leaf(x, m);
      tree.node(i).facts = regex_facts(tree, i);
      return;
    }
    case RegexOp::kIntersect:
      if (!tree.node(kid(0)).facts.acceptor || !tree.node(kid(1)).facts.acceptor)
        aut_fatalf("input AUT's must be acceptors -- AUTIntersect");
      return;
    case RegexOp::kCross:
      if (!tree.node(kid(0)).facts.acceptor)
        aut_fatalf("AUT1 must be an acceptor -- TAMCrossProduct");
      if (!tree.node(kid(1)).facts.acceptor)
        aut_fatalf("AUT2 must be an acceptor -- TAMCrossProduct");
      return;
    case RegexOp::kDifference:
      for (int k = 0; k < 2; ++k) {
        const int x = kid(k);
        const char *message = k == 0 ? "AUT1 must be a costless acceptor -- TAMSubtract"
                                     : "AUT2 must be a costless acceptor -- TAMSubtract";
        if (!tree.node(x).facts.acceptor) aut_fatalf("%s", message);
        if (tree.node(x).facts.costless) continue;
        Aut *m = built_now(tree, x);
        if (!regex_costless_acceptor(m)) aut_fatalf("%s", message);
        tree.make_leaf(x, m);
        tree.node(i).facts = regex_facts(tree, i);
      }
      // The subtracted operand is determinized as it is, its empty arcs
      // kept: the difference refuses them.
      if (may_hold_empty_arcs(tree, kid(1))) {
        const int y = kid(1);
        Aut *m = built_now(tree, y);
        if (!subtractable(m)) aut_fatalf("%s", kNotSubtractable);
        tree.make_leaf(y, m);
        tree.node(i).facts = regex_facts(tree, i);
      }
      return;
    default:
      return;
  }
}

Aut *regex_apply(RegexOp op, Aut *a, Aut *b, int power, int mode, TamLabelSet *set,
                 const TamRegexOptions &options) {
  // An operator applied alone gives its caller every state of its machine:
  // nothing condenses it afterwards, so that no state may be merged or
  // numbered otherwise. Only the constructions that give the defined
  // machine itself are allowed.
  TamRegexOptions exact = options;
  exact.paths &= kTamExactPaths;
  RegexTree tree(set, exact);
  tree.condense_root = false;
  const bool borrowed = mode != AUTConsume;
  int operands[2] = {tree.add_leaf(a, borrowed), -1};
  int count = 1;
  if (b != nullptr) operands[count++] = tree.add_leaf(b, borrowed);
  tree.add(op, operands, count, power);
  regex_plan(tree);
  return regex_build(tree);
}
