// The planner (toolkit/regex_plan.h says what it decides and why).
#include "toolkit/regex_plan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "toolkit/regex_bounds.h"
#include "toolkit/regex_facts.h"
#include "toolkit/regex_steps.h"

const RegexPathKeeps kRegexPathKeeps[12] = {
    {TAMPathOnePassPower, "TAMPathOnePassPower", RegexNeed::kSubsets},
    {TAMPathEpsilonFree, "TAMPathEpsilonFree", RegexNeed::kSubsets},
    {TAMPathBalancedRuns, "TAMPathBalancedRuns", RegexNeed::kSubsets},
    {TAMPathPowerOfEmpty, "TAMPathPowerOfEmpty", RegexNeed::kSubsets},
    {TAMPathOneStepUnion, "TAMPathOneStepUnion", RegexNeed::kNone},
    {TAMPathCondenseOperands, "TAMPathCondenseOperands", RegexNeed::kNone},
    {TAMPathCondenseFinalsApart, "TAMPathCondenseFinalsApart", RegexNeed::kFinals},
    {TAMPathCondenseResults, "TAMPathCondenseResults", RegexNeed::kNone},
    {TAMPathCondenseEndsApart, "TAMPathCondenseEndsApart", RegexNeed::kEnds},
    {TAMPathStablePower, "TAMPathStablePower", RegexNeed::kEnds},
    {TAMPathNonemptyCopies, "TAMPathNonemptyCopies", RegexNeed::kEnds},
    {TAMPathPowerProducts, "TAMPathPowerProducts", RegexNeed::kNone},
};

std::string regex_keeps_table() {
  static const char *const kText[] = {"nothing", "the ends", "the final states", "all states"};
  const char *const head = "construction";
  size_t name_width = strlen(head), keeps_width = strlen("keeps");
  for (const RegexPathKeeps &row : kRegexPathKeeps) {
    name_width = std::max(name_width, strlen(row.name));
    keeps_width = std::max(keeps_width, strlen(kText[(int)row.keeps]));
  }
  std::string out;
  auto line = [&](const std::string &a, const std::string &b) {
    out += "// | " + a + std::string(name_width - a.size(), ' ') + " | " + b +
           std::string(keeps_width - b.size(), ' ') + " |\n";
  };
  line(head, "keeps");
  out += "// |" + std::string(name_width + 2, '-') + "|" + std::string(keeps_width + 2, '-') +
         "|\n";
  for (const RegexPathKeeps &row : kRegexPathKeeps) line(row.name, kText[(int)row.keeps]);
  return out;
}

namespace {

using regex_fact::add;
using regex_fact::mul;
using regex_fact::operand_facts;
using Tri = RegexTri;

// What an operand of the node needs, by the rules of toolkit/regex_plan.h.
RegexNeed operand_need(const RegexTree &tree, const RegexNode &node, int k) {
  const RegexNeed need = node.need;
  if (need == RegexNeed::kNone || need == RegexNeed::kSubsets) return need;
  auto kid = [&](int j) -> const RegexFacts & { return tree.node(tree.operand(node, j)).facts; };
  switch (node.op) {
    case RegexOp::kLeaf:
    case RegexOp::kUnion:
    case RegexOp::kOptional:
      return need;
    case RegexOp::kSequence: {
      if (k == node.count - 1) return need;
      for (int j = k + 1; j < node.count; ++j) {
        if (need == RegexNeed::kEnds && kid(j).word == Tri::kYes) return RegexNeed::kNone;
        if (need == RegexNeed::kFinals && kid(j).empty_string == Tri::kNo) return RegexNeed::kNone;
      }
      return need;
    }
    case RegexOp::kStar:
    case RegexOp::kPlus:
      return need == RegexNeed::kEnds && kid(0).word == Tri::kYes ? RegexNeed::kNone : need;
    case RegexOp::kPower:
      return node.power <= 0 ? RegexNeed::kNone : need;
    case RegexOp::kComplement:
      return RegexNeed::kSubsets;
    case RegexOp::kIntersect:
    case RegexOp::kCompose:
      return RegexNeed::kFinals;
    case RegexOp::kDifference:
      return k == 0 ? RegexNeed::kFinals : RegexNeed::kSubsets;
    case RegexOp::kCross:
      return RegexNeed::kNone;
  }
  return need;
}

// The constructions that keep what a node needs: those whose row of the
// table keeps at least that.
unsigned allowed_for(RegexNeed need) {
  unsigned allowed = 0;
  for (const RegexPathKeeps &row : kRegexPathKeeps)
    if (row.keeps >= need) allowed |= row.path;
  return allowed;
}

// What the steps that a node takes the defined way because of its need
// build, estimated, where that can be far more than its other
// constructions would: the products, and the copies of a power of a machine
// that accepts the empty string.
double defined_work(const RegexTree &tree, const RegexNode &node) {
  auto kid = [&](int j) -> const RegexFacts & { return tree.node(tree.operand(node, j)).facts; };
  switch (node.op) {
    case RegexOp::kPower: {
      const RegexFacts &x = kid(0);
      if (node.power < 2 || x.empty_string == Tri::kNo || x.word == Tri::kNo ||
          (node.route & TAMPathNonemptyCopies))
        return 0;
      const double n = node.power;
      return add(mul(n, add(x.states, x.arcs)),
                 mul(mul(x.finals, x.start_arcs), mul(n, n - 1) / 2));
    }
    case RegexOp::kIntersect:
    case RegexOp::kCompose: {
      // Operands of finite languages hold no cycle that a product could
      // repeat: their product is bounded by their common prefixes (and the
      // same with their final states kept apart, where the subsets allow it);
      // others may stay as built and multiply.
      const RegexFacts &x = kid(0), &y = kid(1);
      if (x.infinite == Tri::kNo && y.infinite == Tri::kNo) return 0;
      return add(node.facts.states, node.facts.arcs);
    }
    case RegexOp::kDifference: {
      // The second operand is determinized on every route.
      const RegexFacts &x = kid(0);
      if (x.infinite == Tri::kNo) return 0;
      return add(node.facts.states, node.facts.arcs);
    }
    default:
      return 0;
  }
}

// The constructions beyond the exact ones that the node's operator could take
// at all, by its facts: the condensing of a result that may be a costless
// acceptor, of an operand that may be one, the forms of a power. The fast
// route takes no other: where they are all the exact route's, there is
// nothing to attempt.
unsigned could_engage(const RegexTree &tree, const RegexNode &node) {
  auto costless_acceptor = [](const RegexFacts &f) { return f.costless && f.acceptor; };
  const unsigned results = TAMPathCondenseResults | TAMPathCondenseEndsApart;
  const unsigned operands = TAMPathCondenseOperands | TAMPathCondenseFinalsApart;
  unsigned engage = 0;
  switch (node.op) {
    case RegexOp::kUnion:
      engage = TAMPathOneStepUnion | (costless_acceptor(node.facts) ? results : 0);
      break;
    case RegexOp::kStar:
    case RegexOp::kPlus:
      engage = costless_acceptor(node.facts) ? results : 0;
      break;
    case RegexOp::kPower: {
      const RegexFacts &x = operand_facts(tree, node, 0);
      if (costless_acceptor(node.facts)) engage |= results;
      if (x.infinite != Tri::kNo) engage |= TAMPathStablePower;
      if (costless_acceptor(x) && x.empty_string != Tri::kNo)
        engage |= TAMPathNonemptyCopies | TAMPathPowerProducts;
      break;
    }
    case RegexOp::kIntersect:
    case RegexOp::kDifference:
    case RegexOp::kComplement:
      for (int k = 0; k < node.count; ++k)
        if (costless_acceptor(operand_facts(tree, node, k))) engage |= operands;
      break;
    default:
      break;
  }
  return engage;
}

// Whether the node is the operand of a power that nothing enters again: its
// copies are re-entered only by that power's copies, which the power's own
// constructions take care of (its condensed machine makes the power's copies
// a chain where the defined ones hold every set of later copies' states).
bool power_of_power(const RegexTree &tree, const RegexNode &node) {
  if (node.parent == -1) return false;
  const RegexNode &parent = tree.node(node.parent);
  return parent.op == RegexOp::kPower && !parent.reentered;
}

}  // namespace

bool regex_numbered_alike(Aut *m) {
  if (m->type != 0 || !aut_class_flags(m->cls, AUTClassHasNumstates)) return false;
  const int n = m->cls->numstates(m), start = m->cls->start(m);
  if (n == 0 || start == -1) return true;
  // An infinite language: its machines' determinizations are cyclic, and
  // the cyclic minimization numbers every class where it is first met.
  if (AUTQueryProps(m, AUTPropAcyclic) == 0) return true;
  // A finite one: the class of the final states without arcs must be the
  // last that a breadth-first walk meets (arcs by label, as they stand).
  std::vector<char> met((size_t)n, 0);
  std::vector<int> order{start};
  met[(size_t)start] = 1;
  for (size_t i = 0; i < order.size(); ++i) {
    AutArc *arcs;
    const int k = m->cls->arcs(m, order[i], &arcs);
    for (int j = 0; j < k; ++j) {
      if (j > 0 && arcs[j].in < arcs[j - 1].in) return false;
      const int d = arcs[j].dest;
      if (d < 0 || d >= n) return false;
      if (!met[(size_t)d]) {
        met[(size_t)d] = 1;
        order.push_back(d);
      }
    }
  }
  AutArc *arcs;
  const int last = order.back();
  return m->cls->final(m, last) != kAutInfinity && m->cls->arcs(m, last, &arcs) == 0;
}

namespace {

// The routes of an expression that may give a weighted machine or a
// transducer: the exact constructions, or else (fast) those that do not
// reorder the codes within a state.
void plan_weighted(RegexTree &tree) {
  const unsigned paths = tree.options().paths;
  const unsigned fast =
      paths & ~(TAMPathOneStepUnion | TAMPathCondenseEndsApart | TAMPathCondenseFinalsApart);
  for (int i = 0; i < tree.size(); ++i) {
    tree.node(i).route = paths & kTamExactPaths;
    tree.node(i).fast = fast;
  }
}

// The needs, parents first, of a costless acceptor's nodes, and each node's
// exact route (the constructions that keep its need) and fast route (every
// one). A node whose language is surely infinite and whose ends are needed
// stands in an expression of an infinite (or empty) language, whose file
// does not depend on them. Returns the estimate of what the steps that the
// exact routes leave the defined way build (defined_work).
double plan_needs(RegexTree &tree) {
  const unsigned paths = tree.options().paths;
  RegexNode &root = tree.node(tree.root());
  root.need = root.facts.level == Tri::kYes ? RegexNeed::kNone : RegexNeed::kEnds;
  double work = 0;
  for (int i = tree.size() - 1; i >= 0; --i) {
    RegexNode &node = tree.node(i);
    if (node.dead) continue;
    if (node.need == RegexNeed::kEnds && node.facts.infinite == Tri::kYes)
      node.need = RegexNeed::kNone;
    node.route = paths & allowed_for(node.need);
    node.fast = paths;
    work = add(work, defined_work(tree, node));
    for (int k = 0; k < node.count; ++k)
      tree.node(tree.operand(node, k)).need = operand_need(tree, node, k);
  }
  return work;
}

// Which nodes are re-entered, parents first, and the constructions that a
// re-entered power of a machine accepting the empty string cannot take.
// Such a power ties each copy to all the later ones, so that the states its
// copies reach after a string are closed upwards: where it is entered again
// at many points, a set of them is known by its first copy. Its minimal
// machine, or the copies of the other strings, have no such order, and the
// final determinization would meet every set of their states: there it is
// built as the defined copies. A later operand of a catenation is entered
// at one point when what comes before it holds at most one string, or more
// generally when no string of it starts another (strings of one length,
// say): a string of the whole then splits in one way at most into a string
// of what comes before and the rest, so that the states of the operand that
// the final determinization holds together after it are those that the
// rest reaches from the operand's start, the sets that the operand's own
// determinization meets. (Which constructions keep the file is its need
// alone: being entered again only takes constructions away for their
// cost.)
void plan_reentry(RegexTree &tree) {
  for (int i = tree.size() - 1; i >= 0; --i) {
    RegexNode &node = tree.node(i);
    if (node.dead) continue;
    if (node.op == RegexOp::kPower && node.reentered && !power_of_power(tree, node) &&
        node.power >= 2 && tree.node(tree.operand(node, 0)).facts.empty_string != Tri::kNo) {
      const unsigned copies = TAMPathNonemptyCopies | TAMPathPowerProducts |
                              TAMPathCondenseResults | TAMPathCondenseEndsApart;
      node.route &= ~copies;
      node.fast &= ~copies;
    }
    double before = 1;
    bool before_prefix_free = true;
    for (int k = 0; k < node.count; ++k) {
      bool again = node.reentered;
      switch (node.op) {
        case RegexOp::kSequence:
          again = again || (k > 0 && before > 1 && !before_prefix_free);
          break;
        case RegexOp::kStar:
        case RegexOp::kPlus: again = true; break;
        case RegexOp::kPower: again = again || node.power >= 2; break;
        case RegexOp::kComplement: again = false; break;
        case RegexOp::kDifference: again = again && k == 0; break;
        default: break;
      }
      const RegexFacts &x = tree.node(tree.operand(node, k)).facts;
      before = x.infinite == Tri::kNo ? mul(before, std::max(x.strings, 1.0)) : kRegexHuge;
      before_prefix_free = before_prefix_free && x.prefix_free == Tri::kYes;
      tree.node(tree.operand(node, k)).reentered = again;
    }
  }
}

// The budget's decision: each fast route keeps only the constructions its
// operator can take by its facts (could_engage); where the routes still
// differ, the attempt at the exact routes gets a budget that grows with the
// input, or none when the estimates say at once that the exact routes would
// build too much (estimated_over: the fast routes are taken, the file may
// be numbered otherwise).
void plan_budget(RegexTree &tree, bool estimated_over) {
  const int n = tree.size();
  tree.exact_differs = false;
  double input = 0;
  for (int i = 0; i < n; ++i) {
    RegexNode &node = tree.node(i);
    if (node.dead) continue;
    node.fast &= node.route | could_engage(tree, node);
    tree.exact_differs = tree.exact_differs || node.route != node.fast;
    if (node.op == RegexOp::kLeaf) input = add(input, add(node.facts.states, node.facts.arcs));
  }
  tree.exact_budget = -1;
  if (tree.exact_differs && estimated_over) {
    for (int i = 0; i < n; ++i) tree.node(i).route = tree.node(i).fast;
  } else if (tree.exact_differs) {
    const int64_t floor = tree.options().exact_floor;
    tree.exact_budget = (int64_t)std::min(
        add(floor >= 0 ? (double)floor : kRegexExactFloor, mul(kRegexExactPerInput, input)), 1e15);
  }
  tree.may_renumber = tree.exact_differs && estimated_over;
  if (tree.options().may_renumber != nullptr) *tree.options().may_renumber = tree.may_renumber;
}

}  // namespace

void regex_plan(RegexTree &tree) {
  const RegexFacts &root = tree.node(tree.root()).facts;
  bool cross = false;
  for (int i = 0; i < tree.size(); ++i) cross = cross || tree.node(i).op == RegexOp::kCross;
  tree.weighted = !(root.acceptor && root.costless) || cross;
  double work = 0;
  if (tree.weighted)
    plan_weighted(tree);
  else
    work = plan_needs(tree);
  plan_reentry(tree);
  // The whole expression's machine is condensed at the end: not before.
  if (tree.condense_root) {
    const unsigned results = TAMPathCondenseResults | TAMPathCondenseEndsApart;
    tree.node(tree.root()).route &= ~results;
    tree.node(tree.root()).fast &= ~results;
  }
  plan_budget(tree, work > kRegexExactWork);
}
