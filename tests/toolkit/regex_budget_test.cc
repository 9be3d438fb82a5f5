// The planner's table of what each construction keeps, and the budget of the
// exact attempt: an expression gives the defined steps' file while the exact
// constructions fit the budget, and the same machine (numbered otherwise,
// said by may_renumber) once they give way to the fastest.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/aut_text.h"
#include "tests/toolkit/regex_support.h"
#include "toolkit/regex_condense.h"
#include "toolkit/regex_paths.h"
#include "toolkit/regex_plan.h"

namespace {

using Tri = RegexTri;

// The lines of the table that toolkit/regex_plan.h prints: the block of
// comment lines beginning "// |" from its head row on.
std::string table_in_header() {
  std::ifstream in(std::string(TAMSEL_SOURCE_DIR) + "/toolkit/regex_plan.h");
  std::string line, out;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line.rfind("// | construction", 0) == 0) inside = true;
    if (!inside) continue;
    if (line.rfind("// |", 0) != 0) break;
    out += line + "\n";
  }
  return out;
}

TEST(KeepsTable, TheHeaderPrintsTheCodesTable) {
  const std::string header = table_in_header();
  ASSERT_FALSE(header.empty());
  EXPECT_EQ(header, regex_keeps_table());
}

TEST(KeepsTable, EveryConstructionHasOneRowAndTheExactOnesKeepAllStates) {
  unsigned seen = 0, all_states = 0;
  for (const RegexPathKeeps &row : kRegexPathKeeps) {
    EXPECT_EQ(seen & row.path, 0u) << row.name;
    seen |= row.path;
    if (row.keeps == RegexNeed::kSubsets) all_states |= row.path;
  }
  EXPECT_EQ(seen, (unsigned)TAMPathAll);
  EXPECT_EQ(all_states, kTamExactPaths);
}

class Budget : public testing::Test {
 protected:
  RegexGlobals globals;
  // <epsilon> 0, a .. h (labels 1 .. 8), the superclass V of a and b.
  TamLabelSet *set = make_label_set(
      "L", {{{"<epsilon>", 0}, {"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6},
             {"g", 7}, {"h", 8}},
            {{"V", 1}, {"V", 2}}});
  ~Budget() override { TAMDestroyLabelSet(set); }

  Aut *compile(const std::string &text, unsigned paths, bool *renumber = nullptr,
              int64_t floor = -1) {
    TamRegexOptions options;
    options.paths = paths;
    options.may_renumber = renumber;
    options.exact_floor = floor;
    return TAMCompileRegexWith(text.c_str(), set, options);
  }

  // Compiled both ways: the defined steps' file where may_renumber is false,
  // else the same machine; may_renumber as expected. floor: the exact
  // attempt's floor (-1: the compiler's own).
  void expect_against_defined(const std::string &text, bool renumbers, int64_t floor = -1) {
    SCOPED_TRACE(text);
    bool renumber = !renumbers;
    Aut *fast = compile(text, TAMPathAll, &renumber, floor);
    EXPECT_EQ(renumber, renumbers);
    expect_defined_or_renumbered(fast, compile(text, kTamExactPaths), renumber);
  }

  // fast is the defined machine's file, or where renumber says it may be
  // numbered otherwise, the same machine; releases both.
  static void expect_defined_or_renumbered(Aut *fast, Aut *defined, bool renumber) {
    if (renumber)
      EXPECT_TRUE(regex_isomorphic(fast, defined));
    else
      EXPECT_EQ(aut_to_text(fast), aut_to_text(defined));
    aut_release(fast);
    aut_release(defined);
  }

  // A symbol string's machine.
  Aut *word(const char *text) {
    tam_regex_labels = set;
    return TAMCompileString(text);
  }
};

const char *const kU =
    "abad|acdd|b|cd|hchb|b|ac|fbbb|fbhgb|bcbc|bacb|cc|f|ccbdc|cc|dc|cgf|dd|bbaac|ffba|addc|b|"
    "hgc|c|fegg|a|hhea|h|d|d|gbe|b|ee|aahg|b|dba|acgg|ddcb|c|ae";
const char *const kV =
    "edc|ab|daabd|dghec|dbage|chfd|d|bbffd|ccdb|eehhh|ecebe|gdaeg|fga|daca|gcd|hf|bf|c|d|dg|"
    "gdhde|ad|dddd|dbb|ba|ccad|adb|bddcd|ffhhg|bahg|bhh|bbadc|bbac|d|ccdc|aab|abbe|bbada|dfef|"
    "eeg|bdcba|b|abfff|baadd|h";

std::string optional_powers(int k) {
  return "(((" + std::string(kU) + ")?)^" + std::to_string(k) + ")&(((" + std::string(kV) +
         ")?)^" + std::to_string(k) + ")";
}

// The powers of optional machines alone, after a prefix, nested, of a
// machine with a loop: built from the copies of their nonempty strings,
// which keep the final states without arcs that the file depends on.
TEST_F(Budget, PowersOfOptionalMachinesGiveTheDefinedFile) {
  const std::string cases[] = {
      "((a)?)^400",        "(c)(((a|b)?)^300)", "(((a)(b)*)?)^300",
      "(((a)?)^20)^30",    "(a b)(((c)?)^200)", "(((a|b)?)^150)(c)",
      "((((a)?)^10)?)^40",
  };
  for (const std::string &text : cases) expect_against_defined(text, false);
}

// Weighted powers that stop growing: the exact constructions fit the
// budget, and give the defined machine (not its smallest one).
TEST_F(Budget, WeightedExpressionsWithinTheBudgetGiveTheDefinedFile) {
  const std::string cases[] = {
      "((a<1>)|(!(aa)))^16",
      "((((a<1>)|(bc))|(!(b)))|(ba))^40",
      "(a)<1>",
      "((a<1>)|(b))*",
  };
  for (const std::string &text : cases) expect_against_defined(text, false);
}

// Intersections of powers of optional unions: below the budget the exact
// constructions give the defined file; past it (the defined product of the
// copies grows with the power) the expression is built the fastest way, the
// same machine.
TEST_F(Budget, AnExactAttemptPastTheBudgetGivesWayToTheSameMachine) {
  expect_against_defined(optional_powers(3), false);
  expect_against_defined(optional_powers(7), true);
}

// Where each charge decides: with no floor, the attempt has 64 units for
// each state and arc of the symbol strings. A shape whose work is mostly a
// product's (24 units an arc its trim reads) gives way, and would fit at one;
// one whose work is mostly its nodes' machines (a unit a state and arc)
// gives way, and would fit without them; one that subtracts the defined
// copies of a power of an optional union (32 units a state and arc) gives
// way, and would fit at one; one whose condensed power's minimizations (2
// units a state and arc) tip it over gives way, and would fit without them;
// one whose work is more than 32 units a state and arc of its strings fits. Each gives way where the file is not read to
// be the defined one: may_renumber tells.
TEST_F(Budget, EachChargeDecidesWhereAShapeGivesWay) {
  const struct {
    const char *what;
    std::string text;
    bool gives_way;
  } cases[] = {
      {"a product",
       "(((c|d|ddba|adda|dcbaca|a|adbdab))*)&(((bcbb|cada|ca|dbc|dda|bddb|cad|abdcd|d|c|dbbba|bd|"
       "ccdca|bbda|cbdd|dca|cdabb|bacaa|a|acbc|b|cab|cb|cdc|daac|cdbc|c))^3)",
       true},
      {"its nodes' machines", "(((b|b|aa|adc|c|b|adb|da|cac|ac|d))^4)|((bcd|c|d|bc))", true},
      {"copies tied start to start",
       "((ac|a|a|bdab|dbcb|dc|d|abcac|dbccd|dadbd))-((((c|d|dd|a|ad|ad))?)^3)", true},
      {"a minimization", "(((baca|ada|cddb|c|bdcc|bcdc))?)^6", true},
      {"the strings' allowance", "(((b|b|aa|adc|c|b|adb|da|cac|ac|d))*)&(((bcd|c|d|bc))^3)",
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    expect_against_defined(c.text, c.gives_way, 0);
  }
}

// With the compiler's own floor: an intersection of powers of optional
// unions fits to the 3, gives way to the 7 (above); a complement of a power
// of an optional union of 50 words, whose exact constructions cost about six
// times the fastest ones, gives way to the 20 and fits to the 8; a power of
// a union of words of two lengths fits.
TEST_F(Budget, ShapesGiveWayWhereTheExactConstructionsCostMuchMore) {
  const std::string w =
      "(a|b|bcc|bddb|ddcd|bbac|a|ad|babb|c|a|caca|c|dadc|aaa|abdd|cab|b|aac|bd|baca|db|dcdc|acb|d|"
      "c|ddaa|dcb|a|daac|adac|ab|ca|d|d|cdc|cbbb|a|d|dd|dc|caaa|d|bc|aada|abdb|caba|daac|d|ccc)";
  auto complemented = [&](int k) {
    return "(!((((a|b|c|d))&([V]))((b)+)))-(!((([V])|(([<epsilon>])))|(((" + w + ")?)^" +
           std::to_string(k) + ")))";
  };
  expect_against_defined(complemented(8), false);
  expect_against_defined(complemented(20), true);
  expect_against_defined("(((ab|c)?)^12)^8", false);
}

// A level language (finite, each string the start of a longest one) has the
// same file whatever machine was built: every construction, no attempt, the
// defined file. Where it is not, the fastest constructions can number the
// file otherwise, and the attempt gives way only where its work calls for it.
TEST_F(Budget, LevelLanguagesTakeEveryConstructionAndKeepTheFile) {
  const std::string level[] = {
      "((((a)?)^5)^5)^5",        "(((((a)?)^3)^3)^3)^3", "((((a)?)^12)?)^6",
      "((([V])?)^6)^7",          "(((c)?)^20)^9",        "(c|d)(((a|b)?)^200)",
      "((aa|bb|ab)?)^30",        "(ab)(((c|d)?)^12)",    "((a|b)^3)|((c)^3)",
  };
  for (const std::string &text : level) expect_against_defined(text, false, 0);
  // Not level: with no floor the attempt gives way at once, and the fastest
  // constructions number the file otherwise.
  expect_against_defined("((d|b))((((dbb|dd|d|cb|a|cbb|cc|cbd))?)^5)", true, 0);
}

// What the planner knows of a node's strings, on trees of symbol strings:
// their lengths, whether the language is level, whether no string starts
// another, whether it is every string over one set of letters of some
// lengths; and that a later operand of a catenation is entered again where
// a string of what comes before it starts another.
TEST_F(Budget, TheFactsOfTheStrings) {
  enum Shape { kA, kBB, kAB, kCD, kV, kC, kAThenB, kOut3 };
  struct Node {
    RegexOp op;
    std::vector<int> operands;  // earlier rows of the same case
    int power = 0;
  };
  // Symbol strings, or machines written as text: a, then b from a final
  // state (one path a string); a transducer step that writes 3 and reads
  // nothing.
  const char *const kWords[] = {"a",
                                "bb",
                                "ab",
                                "cd",
                                "[V]",
                                "c",
                                "text:0 -> 1 1\nfinal 1\n1 -> 2 2\nfinal 2\n",
                                "text:transducer\n0 -> 1 0:3\nfinal 1\n"};
  auto leaf = [&](int shape) {
    const std::string w = kWords[shape];
    return w.rfind("text:", 0) == 0 ? aut_from_text(w.substr(5)) : word(w.c_str());
  };
  const struct Case {
    const char *what;
    std::vector<int> leaves;  // Shape of each leaf, the first rows
    std::vector<Node> nodes;  // then the operators, the last the root
    double shortest, longest, shortest_word;
    Tri level, prefix_free;
    bool uniform;
    std::vector<int> letters;
  } cases[] = {
      {"a|bb", {kA, kBB}, {{RegexOp::kUnion, {0, 1}}}, 1, 2, 1, Tri::kMaybe, Tri::kYes, false, {}},
      {"a|ab", {kA, kAB}, {{RegexOp::kUnion, {0, 1}}}, 1, 2, 1, Tri::kMaybe, Tri::kNo, false, {}},
      {"ab|cd", {kAB, kCD}, {{RegexOp::kUnion, {0, 1}}}, 2, 2, 2, Tri::kYes, Tri::kYes, false, {}},
      {"[V]|c", {kV, kC}, {{RegexOp::kUnion, {0, 1}}}, 1, 1, 1, Tri::kYes, Tri::kYes, true,
       {1, 2, 3}},
      {"(ab)((cd)?)", {kAB, kCD}, {{RegexOp::kOptional, {1}}, {RegexOp::kSequence, {0, 2}}}, 2, 4,
       2, Tri::kYes, Tri::kMaybe, false, {}},
      {"((a)?)(ab)", {kA, kAB}, {{RegexOp::kOptional, {0}}, {RegexOp::kSequence, {2, 1}}}, 2, 3,
       2, Tri::kMaybe, Tri::kMaybe, false, {}},
      {"((a)?)^12", {kA}, {{RegexOp::kOptional, {0}}, {RegexOp::kPower, {1}, 12}}, 0, 12, 1,
       Tri::kYes, Tri::kMaybe, true, {1}},
      {"(((a)?)^3)^4", {kA},
       {{RegexOp::kOptional, {0}}, {RegexOp::kPower, {1}, 3}, {RegexOp::kPower, {2}, 4}}, 0, 12,
       1, Tri::kYes, Tri::kMaybe, true, {1}},
      {"((a|bb)?)^3", {kA, kBB},
       {{RegexOp::kUnion, {0, 1}}, {RegexOp::kOptional, {2}}, {RegexOp::kPower, {3}, 3}}, 0, 6,
       1, Tri::kMaybe, Tri::kMaybe, false, {}},
      {"((ab|cd)?)^3", {kAB, kCD},
       {{RegexOp::kUnion, {0, 1}}, {RegexOp::kOptional, {2}}, {RegexOp::kPower, {3}, 3}}, 0, 6,
       2, Tri::kYes, Tri::kMaybe, false, {}},
      {"(a|bb)^2", {kA, kBB}, {{RegexOp::kUnion, {0, 1}}, {RegexOp::kPower, {2}, 2}}, 2, 4, 2,
       Tri::kMaybe, Tri::kYes, false, {}},
      {"((a)*)&(ab)", {kA, kAB}, {{RegexOp::kStar, {0}}, {RegexOp::kIntersect, {2, 1}}}, -1, -1,
       -1, Tri::kMaybe, Tri::kYes, false, {}},
      {"a, then b from a final state", {kAThenB}, {}, 1, 2, 1, Tri::kMaybe, Tri::kMaybe, false,
       {}},
      {"a step of an output alone", {kOut3}, {}, 1, 1, 1, Tri::kYes, Tri::kYes, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RegexTree tree(set, TamRegexOptions{});
    std::vector<int> ids;
    for (int shape : c.leaves) ids.push_back(tree.add_leaf(leaf(shape)));
    for (const Node &node : c.nodes) {
      std::vector<int> operands;
      for (int k : node.operands) operands.push_back(ids[(size_t)k]);
      ids.push_back(tree.add(node.op, operands.data(), (int)operands.size(), node.power));
    }
    const RegexFacts &f = tree.node(tree.root()).facts;
    EXPECT_EQ(f.shortest, c.shortest);
    EXPECT_EQ(f.longest, c.longest);
    EXPECT_EQ(f.shortest_word, c.shortest_word);
    EXPECT_EQ(f.level, c.level);
    EXPECT_EQ(f.prefix_free, c.prefix_free);
    EXPECT_EQ(f.uniform, c.uniform);
    if (c.uniform) {
      EXPECT_EQ(f.letters, c.letters);
    }
  }
  // Entered again after a or bb (one split at most), not after a or ab.
  for (const bool prefix_free : {true, false}) {
    RegexTree tree(set, TamRegexOptions{});
    const int before[2] = {tree.add_leaf(word("a")),
                           tree.add_leaf(word(prefix_free ? "bb" : "ab"))};
    const int run = tree.add(RegexOp::kUnion, before, 2);
    const int letter = tree.add_leaf(word("c"));
    const int optional = tree.add(RegexOp::kOptional, &letter, 1);
    const int power = tree.add(RegexOp::kPower, &optional, 1, 40);
    const int parts[2] = {run, power};
    tree.add(RegexOp::kSequence, parts, 2);
    regex_plan(tree);
    EXPECT_EQ(tree.node(power).reentered, !prefix_free);
  }
}

// A plain word (one label a step, no cost) is kept as its labels until it
// is built: its facts are those read off its machine, and the machine built
// from them is the symbol-string compiler's, state for state, with nothing
// more known of it. Other symbol strings stay machines.
TEST_F(Budget, AWordIsKeptAsItsLabels) {
  const struct {
    const char *text;
    bool kept;
  } cases[] = {{"", true},
               {"a", true},
               {"aaa", true},
               {"abca", true},
               {"\x01V\x02", false},           // [V]: two arcs
               {"a\x03" "1\x04", false},         // a<1>
               {"a\x03" "0\x04", true},          // a<0>
               {"a\x01<epsilon>\x02", false}};  // an empty step
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    RegexTree tree(set, TamRegexOptions{});
    Aut *machine = word(c.text);
    const int kept = tree.add_leaf(word(c.text));
    const int read = tree.add_leaf(machine, true);
    int n;
    EXPECT_EQ(tree.word(tree.node(kept), &n) != nullptr, c.kept);
    const RegexFacts &x = tree.node(kept).facts, &y = tree.node(read).facts;
    EXPECT_EQ(std::tie(x.acceptor, x.costless, x.infinite, x.empty_string, x.word, x.nonempty),
              std::tie(y.acceptor, y.costless, y.infinite, y.empty_string, y.word, y.nonempty));
    EXPECT_EQ(std::tie(x.states, x.arcs, x.finals, x.start_arcs, x.strings, x.prefixes,
                       x.deterministic),
              std::tie(y.states, y.arcs, y.finals, y.start_arcs, y.strings, y.prefixes,
                       y.deterministic));
    EXPECT_EQ(std::tie(x.shortest, x.longest, x.shortest_word, x.level, x.prefix_free, x.uniform,
                       x.letters),
              std::tie(y.shortest, y.longest, y.shortest_word, y.level, y.prefix_free, y.uniform,
                       y.letters));
    // A fresh one: the facts asked the other one's properties.
    aut_release(machine);
    machine = word(c.text);
    const RegexArg built = tree.take_leaf(kept);
    EXPECT_EQ(aut_to_text(built.aut), aut_to_text(machine));
    if (!c.kept) {
      regex_done(built);
      aut_release(machine);
      continue;
    }
    uint32_t known_built, known_machine;
    const uint32_t props_built = built.aut->cls->props(built.aut, &known_built);
    const uint32_t props_machine = machine->cls->props(machine, &known_machine);
    EXPECT_EQ(known_built, known_machine);
    EXPECT_EQ(props_built & known_built, props_machine & known_machine);
    for (int s = 0; s < machine->cls->numstates(machine); ++s)
      EXPECT_EQ(built.aut->cls->potential(built.aut, s), machine->cls->potential(machine, s));
    regex_done(built);
    aut_release(machine);
  }
}

// A union of plain words that the end condenses is made as its trie: the
// machine that determinizing the union built by the operators gives, state
// for state (its potentials and what is known of it too), and the file of
// the defined steps.
TEST_F(Budget, AUnionOfWordsIsMadeAsItsTrie) {
  const std::vector<std::vector<std::string>> cases = {
      {"ab", "cd"},
      {"ba", "ba", "b", "gbbe", "ahhf", "bbba", "bab", "ccbb", "bc"},
      {"a", "ab", "abc", "b", "", "ca", "cab"},
      {"hhh", "a", "hh", "ha", "ah", "h"},
  };
  for (const auto &list : cases) {
    std::string text;
    Aut *unite = nullptr;
    std::vector<std::vector<int>> labels;
    for (const std::string &w : list) {
      text += (text.empty() ? "" : "|") + (w.empty() ? std::string("[<epsilon>]") : w);
      unite = unite == nullptr ? word(w.c_str()) : TAMUnite(unite, word(w.c_str()), AUTConsume);
      labels.emplace_back();
      for (char c : w) labels.back().push_back(c - 'a' + 1);
    }
    SCOPED_TRACE(text);
    std::vector<RegexWord> words;
    for (const std::vector<int> &l : labels) words.push_back(RegexWord{l.data(), (int)l.size()});
    Aut *trie = regex_word_trie(words);
    Aut *det = regex_subsets_within(unite, INT64_MAX);
    ASSERT_NE(det, nullptr);
    EXPECT_TRUE(regex_same_machine(trie, det));
    for (int s = 0; s < det->cls->numstates(det); ++s)
      EXPECT_EQ(trie->cls->potential(trie, s), det->cls->potential(det, s));
    uint32_t known_trie, known_det;
    const uint32_t props_trie = trie->cls->props(trie, &known_trie);
    const uint32_t props_det = det->cls->props(det, &known_det);
    EXPECT_EQ(known_trie, known_det);
    EXPECT_EQ(props_trie & known_trie, props_det & known_det);
    Aut *library = AUTDeterminizeMode(unite, AUTNorm);
    EXPECT_TRUE(regex_same_machine(trie, library));
    Aut *every = compile(text, TAMPathAll), *defined = compile(text, 0);
    EXPECT_EQ(aut_to_text(every), aut_to_text(defined));
    for (Aut *m : {trie, det, library, unite, every, defined}) aut_release(m);
  }
  // Inside an expression, a union of words that is condensed (plain, or with
  // its ends apart) is made from its trie too: the file of the defined steps,
  // or where the attempt gives way the same machine.
  const std::string w =
      "ba|ba|b|gbbe|ahhf|bbba|bab|ccbb|bc|aad|dhae|b|dac|a|g|baab|dhb|a|bfgb|d|ab|a|bhc|cg|bab|b|"
      "ccb|dahe|abb|bab|a|aaa|bbc|a|ccba|ccfe|bc|cbda|g|bb|ab|abab|dae|bea|b|babd|fcd|hh";
  for (const std::string &text :
       {"(" + w + ")*", "((" + w + ")?)^3", "(" + w + ")(ab)", "((" + w + ")|(bb))(c)"}) {
    SCOPED_TRACE(text);
    bool renumber = false;
    Aut *every = compile(text, TAMPathAll, &renumber);
    expect_defined_or_renumbered(every, compile(text, 0), renumber);
  }
}

// No string starts another only where each string has one path: a leaf
// that may take two paths on one string, or an empty input, is not known to
// be so even where no final state goes on; nor is a composition, whose
// pairs are strings of neither operand (a:p with p:r and p:rs).
TEST_F(Budget, PrefixFreeWhereEachStringHasOnePath) {
  const struct {
    const char *what, *leaf;
  } leaves[] = {
      {"a or ab, two paths on a", "0 -> 1 1\nfinal 1\n0 -> 2 1\n2 -> 3 2\nfinal 3\n"},
      {"the empty string or a", "0 -> 1 0\nfinal 1\n0 -> 2 1\nfinal 2\n"},
      {"a or ab, one path, a final state going on", "0 -> 1 1\nfinal 1\n1 -> 2 2\nfinal 2\n"},
  };
  for (const auto &c : leaves) {
    SCOPED_TRACE(c.what);
    RegexTree tree(set, TamRegexOptions{});
    const int id = tree.add_leaf(aut_from_text(c.leaf));
    EXPECT_NE(tree.node(id).facts.prefix_free, Tri::kYes);
  }
  RegexTree tree(set, TamRegexOptions{});
  const int ops[2] = {tree.add_leaf(aut_from_text("transducer\n0 -> 1 1:3\nfinal 1\n")),
                      tree.add_leaf(aut_from_text("transducer\n0 -> 1 3:4\nfinal 1\n"
                                                  "0 -> 2 3:4\n2 -> 3 0:2\nfinal 3\n"))};
  EXPECT_EQ(tree.node(ops[0]).facts.prefix_free, Tri::kYes);
  const int composed = tree.add(RegexOp::kCompose, ops, 2);
  EXPECT_NE(tree.node(composed).facts.prefix_free, Tri::kYes);
}

// The count is of work done, the same everywhere: the same expression gives
// the same file twice.
TEST_F(Budget, TheSameExpressionGivesTheSameFile) {
  const std::string text = optional_powers(7);
  Aut *first = compile(text, TAMPathAll);
  Aut *second = compile(text, TAMPathAll);
  EXPECT_EQ(aut_to_text(first), aut_to_text(second));
  aut_release(first);
  aut_release(second);
}

}  // namespace
