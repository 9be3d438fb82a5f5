// The planner's table of what each construction keeps, and the budget of the
// exact attempt: an expression gives the defined steps' file while the exact
// constructions fit the budget, and the same machine (numbered otherwise,
// said by may_renumber) once they give way to the fastest.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/aut_text.h"
#include "tests/toolkit/regex_support.h"
#include "toolkit/regex_condense.h"
#include "toolkit/regex_paths.h"
#include "toolkit/regex_plan.h"

namespace {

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
  // <epsilon> 0, a .. h (labels 1 .. 8).
  TamLabelSet *set = make_label_set(
      "L", {{{"<epsilon>", 0}, {"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6},
             {"g", 7}, {"h", 8}},
            {}});
  ~Budget() override { TAMDestroyLabelSet(set); }

  Aut *compile(const std::string &text, unsigned paths, bool *renumber = nullptr) {
    TamRegexOptions options;
    options.paths = paths;
    options.may_renumber = renumber;
    return TAMCompileRegexWith(text.c_str(), set, options);
  }

  // Compiled both ways: the defined steps' file where may_renumber is false,
  // else the same machine; may_renumber as expected.
  void expect_against_defined(const std::string &text, bool renumbers) {
    SCOPED_TRACE(text);
    bool renumber = !renumbers;
    Aut *fast = compile(text, TAMPathAll, &renumber);
    Aut *defined = compile(text, kTamExactPaths);
    EXPECT_EQ(renumber, renumbers);
    if (renumber)
      EXPECT_TRUE(regex_isomorphic(fast, defined));
    else
      EXPECT_EQ(aut_to_text(fast), aut_to_text(defined));
    aut_release(fast);
    aut_release(defined);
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
  expect_against_defined(optional_powers(4), false);
  expect_against_defined(optional_powers(7), true);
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
