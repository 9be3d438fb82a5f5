// One compilation of an expression: the expression parsed into a tree, what
// the planner derives from it and chooses for each node, and the options.
//
// The parser adds the nodes bottom-up, so that every node comes after its
// operands: the nodes in order are a post-order of the tree, which the
// planner and the builder walk forwards (operands first) and backwards
// (parents first) without recursion, however deep the expression nests.
//
// A RegexTree is the whole state of a compilation: TAMCompileRegex creates
// one, and the operators applied alone make one of a single node over their
// operands (toolkit/regex_build.h). It owns the machines of its leaves until
// the builder hands them on. A leaf that is a plain word (a symbol string of
// one label a step, costless) is kept as its labels until it is built, so
// that what the tree holds follows the expression's text: a union of many
// words holds no machine of each.
#pragma once

#include <cstdint>
#include <vector>

#include "automaton/automaton.h"
#include "toolkit/labels.h"
#include "toolkit/regex_budget.h"
#include "toolkit/regex_paths.h"
#include "toolkit/regex_steps.h"

enum class RegexOp : uint8_t {
  kLeaf,        // a symbol string's machine (or an operand given alone)
  kUnion,       // a run a | b | ...
  kSequence,    // a run of catenated operands
  kStar,
  kPlus,
  kOptional,
  kPower,
  kComplement,
  kIntersect,
  kDifference,
  kCross,
  kCompose,
};

// A fact that may be known to hold, known not to, or not known.
enum class RegexTri : uint8_t { kNo, kYes, kMaybe };

// What the planner knows of a node's machine before it is built: its kind,
// facts of its language, and estimates of the size of the machine its
// construction gives (saturating at kRegexHuge).
struct RegexFacts {
  bool acceptor = true;
  bool costless = true;  // every cost 0 (a prediction: costs can vanish)
  RegexTri infinite = RegexTri::kMaybe;
  RegexTri empty_string = RegexTri::kMaybe;  // accepts the empty string
  RegexTri word = RegexTri::kMaybe;          // holds a nonempty string
  RegexTri nonempty = RegexTri::kMaybe;      // holds any string
  double states = 0, arcs = 0, finals = 0, start_arcs = 0;
  // For a finite language: at most this many strings, and this many
  // distinct prefixes of them.
  double strings = 0, prefixes = 0;
  // The states of its deterministic machine, roughly.
  double deterministic = 0;
  // The lengths (labels read; empty arcs count nothing) of its shortest
  // string, its longest and its shortest nonempty one, where they are known
  // exactly (-1 where not, or where there is no such string).
  double shortest = -1, longest = -1, shortest_word = -1;
  // Whether the language is finite and each of its strings is the start of
  // one of its longest strings (toolkit/regex_plan.h says why that matters).
  RegexTri level = RegexTri::kMaybe;
  // Whether no string of the language is the start of another one of it.
  RegexTri prefix_free = RegexTri::kMaybe;
  // Whether the language is every string over `letters` (ascending labels;
  // none where it holds no nonempty string) of some set of lengths.
  bool uniform = false;
  std::vector<int> letters;
};

// How much of a node's machine the file of the whole expression can depend
// on, beyond its language (toolkit/regex_plan.h):
enum class RegexNeed : uint8_t {
  kNone,     // nothing: any machine of the language gives the same file
  kEnds,     // the final states without arcs that each longest string reaches
  kFinals,   // the final states that each string reaches
  kSubsets,  // the states that each string reaches
};

struct RegexNode {
  RegexOp op = RegexOp::kLeaf;
  int parent = -1;
  int first = 0, count = 0;  // operands: RegexTree::operands[first .. first + count)
  int power = 0;             // a power's n
  int span = 1;              // the nodes of its subtree: it and the span - 1 before it
  Aut *leaf = nullptr;       // a leaf's machine, until the builder takes it
  int word = -1;             // or a word leaf's labels: RegexTree::word()
  bool borrowed = false;     // a leaf that stays the caller's
  bool dead = false;         // part of a subtree built already (now a leaf above)
  RegexFacts facts;
  RegexNeed need = RegexNeed::kNone;
  // Whether the final determinization can meet several of its states at once
  // that were entered at different points of a string (a later operand of a
  // catenation, an operand of a closure or power).
  bool reentered = false;
  unsigned route = 0;  // the constructions this node may take (TamRegexPath)
  // The constructions it takes when the exact attempt gives way: the fastest
  // the options allow.
  unsigned fast = 0;
};

class RegexTree {
 public:
  RegexTree(TamLabelSet *set, const TamRegexOptions &options) : set_(set), options_(options) {}
  ~RegexTree();
  RegexTree(const RegexTree &) = delete;
  RegexTree &operator=(const RegexTree &) = delete;

  // A leaf holding m (the tree takes the reference unless borrowed). A
  // plain word's machine that the tree owns is kept as its labels (m
  // released).
  int add_leaf(Aut *m, bool borrowed = false);
  // The labels of a word leaf (null for any other node), their count in *n.
  const int *word(const RegexNode &node, int *n) const;
  // The machine of leaf i for the builder: its own (the node lets go of it;
  // owned unless borrowed), or a word's built now (owned; the word stays).
  RegexArg take_leaf(int i);
  // A node over the operands, which must be nodes made before it and
  // without a parent. Its facts are filled from theirs.
  int add(RegexOp op, const int *operands, int count, int power = 0);
  // Node i, whose subtree has been built into m, becomes a leaf holding m;
  // the nodes of its subtree below it are dead.
  void make_leaf(int i, Aut *m);

  int size() const { return (int)nodes_.size(); }
  RegexNode &node(int i) { return nodes_[(size_t)i]; }
  const RegexNode &node(int i) const { return nodes_[(size_t)i]; }
  int operand(const RegexNode &n, int k) const { return operands_[(size_t)(n.first + k)]; }
  // The last node made: the whole expression.
  int root() const { return size() - 1; }

  TamLabelSet *set() const { return set_; }
  const TamRegexOptions &options() const { return options_; }
  // Whether the whole expression's machine is condensed at the end (as the
  // parser's top rule does; not for an operator applied alone).
  bool condense_root = true;
  // Whether the file may be numbered otherwise than the defined steps' file
  // (set by the planner where the estimates send the expression to the
  // fastest constructions at once, and by the builder where the exact
  // attempt gives way; toolkit/regex_plan.h), and whether the expression may
  // give a weighted machine or a transducer.
  bool may_renumber = false;
  bool weighted = false;
  // Set by the planner: whether some node's exact route leaves out a
  // construction that its fast route takes, and the budget of an attempt at
  // the exact routes (toolkit/regex_plan.h).
  bool exact_differs = false;
  int64_t exact_budget = -1;
  // The count of the attempt under way (the builder's).
  RegexBudget budget;

 private:
  std::vector<RegexNode> nodes_;
  std::vector<int> operands_;
  std::vector<int> words_;  // each word leaf's count of labels, then its labels
  TamLabelSet *set_;
  TamRegexOptions options_;
};
