// Rule lines: rewrite rules with their contexts, keywords and mapping
// arrows, the framing machines, malformed lines, and grammar rules.
#include "rewrite/rule_lines.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/aut_lang.h"
#include "tests/toolkit/regex_support.h"

namespace {

using testing::ExitedWithCode;

// a 1, b 2, c 3, d 4 (V holds a and b), S 10, T 11, X 12 and 13.
TamLabelSet *rule_label_set() {
  return make_label_set("L", {{{"<epsilon>", 0},
                               {"a", 1},
                               {"b", 2},
                               {"c", 3},
                               {"d", 4},
                               {"S", 10},
                               {"T", 11},
                               {"X", 12},
                               {"X", 13}},
                              {{"V", 1}, {"V", 2}}});
}

class RuleLines : public testing::Test {
 protected:
  RegexGlobals globals;
  TamLabelSet *set;
  TamAlphabet *alphabet;

  explicit RuleLines(TamLabelSet *s = rule_label_set()) : set(s), alphabet(TAMMakeAlphabet(s)) {
    reset_modes();
  }
  ~RuleLines() override {
    mem_hooks.free(alphabet);
    TAMDestroyLabelSet(set);
    reset_modes();
  }
  static void reset_modes() {
    tam_rule_direction = 1;
    tam_rule_optional = 0;
    tam_mapping_rule = 0;
  }

  // Compiles the line (a copy: the compiler cuts it) and collects what was
  // printed on standard error.
  AutRef rule(const std::string &text, std::string *err = nullptr, Aut *restriction = nullptr,
              Aut *prefix = nullptr, Aut *suffix = nullptr) {
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    testing::internal::CaptureStderr();
    AutRef r(TAMCompileRewriteRule(line.data(), set, alphabet, 7, restriction, prefix, suffix));
    std::string e = testing::internal::GetCapturedStderr();
    if (err)
      *err = e;
    else
      EXPECT_EQ(e, "") << text;
    return r;
  }
  // The outputs of the machine for the input, spelled with one-character
  // names.
  std::map<std::string, float> outputs(Aut *a, const std::string &input) {
    std::map<std::string, float> out;
    for (const auto &[w, c] : aut_outputs(a, labels_of(set, input))) {
      std::string s;
      for (int l : w) s += TAMFindLabel(l, set)->name;
      out[s] = c;
    }
    return out;
  }
  static std::map<std::string, float> plain(std::vector<std::string> strings) {
    std::map<std::string, float> o;
    for (const std::string &s : strings) o[s] = 0.0f;
    return o;
  }
};

TEST_F(RuleLines, RulesInEveryModeSetByKeywordLines) {
  // Each case runs the keyword lines, then the rule, on fresh settings.
  struct Case {
    std::vector<std::string> keywords;
    const char *rule, *input;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, "a -> b / c _ d", "cad", {"cbd"}},
      {{}, "a -> b / c _ d", "cadad", {"cbdad"}},
      {{}, "a -> b / c _ d", "ca", {"ca"}},
      {{"optional"}, "a -> b / c _ d", "cad", {"cad", "cbd"}},
      {{"optional", "obligatory"}, "a -> b / c _ d", "cad", {"cbd"}},
      {{}, "a -> b / a _", "aaa", {"aba"}},
      {{"simultaneous"}, "a -> b / a _", "aaa", {"abb"}},
      {{"right-to-left"}, "a -> b / _ a", "aaa", {"aba"}},
      {{"right-to-left", "left-to-right"}, "a -> b / _ a", "aaa", {"bba"}},
      // Without a context the contexts are the empty string.
      {{}, "a -> b", "cab", {"cbb"}},
      // Upper case and surrounding white space still make a keyword.
      {{"  OPTIONAL\t "}, "a -> b", "a", {"a", "b"}},
      {{"Simultaneous"}, "a -> b / a _", "aaa", {"abb"}},
      // Underscores after " _" are skipped: the right context is d.
      {{}, "a -> b / c __ d", "cad", {"cbd"}},
      // Tabs are blanks, and the blank after a separator is not needed.
      {{}, "a\t->b\t/c\t_d", "cad", {"cbd"}},
      // Expressions on every side.
      {{}, "(a|b)+ -> c / [<epsilon>] _ d", "abd", {"cd"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rule);
    reset_modes();
    for (const std::string &k : c.keywords) EXPECT_FALSE(rule(k)) << k;
    AutRef r = rule(c.rule);
    ASSERT_TRUE(r);
    EXPECT_EQ(outputs(r.get(), c.input), plain(c.expected));
  }
}

TEST_F(RuleLines, KeywordsSetTheModeForTheRestOfTheRun) {
  EXPECT_FALSE(rule("right-to-left"));
  EXPECT_FALSE(rule("optional"));
  EXPECT_EQ(tam_rule_direction, -1);
  EXPECT_EQ(tam_rule_optional, 1);
  EXPECT_FALSE(rule("simultaneous"));
  EXPECT_EQ(tam_rule_direction, 0);
  EXPECT_EQ(tam_rule_optional, 1);
  // A keyword with other words on its line is no keyword, and lacks an
  // arrow.
  std::string err;
  EXPECT_FALSE(rule("optional rules", &err));
  EXPECT_EQ(err, "Missing \"->\" in rule starting: optional rules  (input line 7)\n");
  EXPECT_EQ(tam_rule_direction, 0);
  EXPECT_EQ(tam_rule_optional, 1);
}

TEST_F(RuleLines, MalformedLinesAreWarnings) {
  struct Case {
    std::string line, err;
  } cases[] = {
      {"a b", "Missing \"->\" in rule starting: a b  (input line 7)\n"},
      // A long line is quoted up to 40 characters.
      {std::string(2000, 'a'),
       "Missing \"->\" in rule starting: " + std::string(40, 'a') + "...  (input line 7)\n"},
      // The arrow needs its blank.
      {"a->b", "Missing \"->\" in rule starting: a->b  (input line 7)\n"},
      // The line is cut at the arrow when the "_" is missed: PHI is shown.
      {"a -> b / c", "Missing \"_\" in rule starting: a  (input line 7)\n"},
      {"  a b => b / c d", "Missing \"_\" in rule starting: a b  (input line 7)\n"},
      // A "_" before the " /" does not count.
      {"a -> b _ d / c", "Missing \"_\" in rule starting: a  (input line 7)\n"},
      // The line is text, never a format.
      {"%s%n%s", "Missing \"->\" in rule starting: %s%n%s  (input line 7)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::string err;
    EXPECT_FALSE(rule(c.line, &err));
    EXPECT_EQ(err, c.err);
    // A mapping arrow met on a refused line leaves no mapping mode behind.
    EXPECT_EQ(tam_mapping_rule, 0);
  }
}

TEST_F(RuleLines, FatalErrorsOfExpressionsAndOperands) {
  auto bare = [&](const char *text) {
    std::string line = text;
    TAMCompileRewriteRule(line.data(), set, alphabet, 7, nullptr, nullptr, nullptr);
  };
  EXPECT_EXIT(bare("a -> b||c"), ExitedWithCode(1), "parse error line 0");
  EXPECT_EXIT(bare("a<1> -> b"), ExitedWithCode(1),
              "ERROR: aut1 must be a costless acceptor -- RWTRewrite");
  EXPECT_EXIT(bare("a -> b / c<1> _"), ExitedWithCode(1),
              "ERROR: aut3 must be a costless acceptor -- RWTRewrite");
}

TEST_F(RuleLines, RestrictionAndFramingMachines) {
  // The restriction is composed before both sides: here PHI keeps only a.
  AutRef only_ac(TAMCompileRegex("(a|c|d)*", set));
  AutRef r = rule("(a|b) -> c", nullptr, only_ac.get());
  EXPECT_EQ(outputs(r.get(), "ab"), plain({"cb"}));
  r = rule("(a|b) -> c");
  EXPECT_EQ(outputs(r.get(), "ab"), plain({"cc"}));
  // The prefix machine marks the start with c, which the suffix removes: a
  // rule reading c as its left context then applies at the start only.
  AutRef prefix(TAMCompileRegex("([<epsilon>]:c)(a|b|c|d)*", set));
  AutRef suffix(TAMCompileRegex("(c:[<epsilon>])(a|b|c|d)*", set));
  r = rule("a -> b / c _", nullptr, nullptr, prefix.get(), suffix.get());
  EXPECT_EQ(outputs(r.get(), "aa"), plain({"ba"}));
  // Both are needed: with one alone the rule is bare.
  r = rule("a -> b / c _", nullptr, nullptr, prefix.get(), nullptr);
  EXPECT_EQ(outputs(r.get(), "aa"), plain({"aa"}));
  r.reset();
  // The three machines stay the caller's.
  EXPECT_EQ(only_ac->refcount, 1);
  EXPECT_EQ(prefix->refcount, 1);
  EXPECT_EQ(suffix->refcount, 1);
}

// a at 1 and 7, b at 2 and 8, "=" 5, ">" 6, and the tag category "_t" (20)
// without attributes.
class MappingRules : public RuleLines {
 protected:
  MappingRules()
      : RuleLines(make_label_set("M", {{{"<epsilon>", 0},
                                        {"a", 1},
                                        {"a", 7},
                                        {"b", 2},
                                        {"b", 8},
                                        {"=", 5},
                                        {">", 6},
                                        {"_t", 20}},
                                       {}})) {}
};

TEST_F(MappingRules, EncodingsPairByOrdinal) {
  typedef std::map<Labels, float> Out;
  AutRef r = rule("a => b");
  EXPECT_EQ(aut_outputs(r.get(), {1}), (Out{{{2}, 0}}));
  EXPECT_EQ(aut_outputs(r.get(), {7}), (Out{{{8}, 0}}));
  EXPECT_EQ(tam_mapping_rule, 0);
  // The plain arrow rewrites each encoding as every encoding.
  r = rule("a -> b");
  const Out both{{{2}, 0}, {{8}, 0}};
  EXPECT_EQ(aut_outputs(r.get(), {1}), both);
  EXPECT_EQ(aut_outputs(r.get(), {7}), both);
  // A line holding both arrows is split at " ->" and is no mapping rule.
  r = rule("a => b -> b");
  EXPECT_EQ(aut_outputs(r.get(), {7, 5, 6, 2}), both);
  r = rule("a -> b / _ a =>");
  EXPECT_EQ(aut_outputs(r.get(), {7, 1, 5, 6}), (Out{{{2, 1, 5, 6}, 0}, {{8, 1, 5, 6}, 0}}));
}

TEST_F(MappingRules, ATagTurnsAMappingRuleIntoAPlainOne) {
  typedef std::map<Labels, float> Out;
  const std::string warning =
      "Warning: phi/psi matching not implemented for tags (input line 0)\n";
  std::string err;
  // The tag on the left: the rule rewrites over the labels its sides read.
  AutRef r = rule("a[t] => b", &err);
  EXPECT_EQ(err, warning);
  ASSERT_TRUE(r);
  const Out both{{{2}, 0}, {{8}, 0}};
  EXPECT_EQ(aut_outputs(r.get(), {7, 20}), both);
  EXPECT_EQ(aut_outputs(r.get(), {1, 20}), both);
  // The tag on the right, after the left side was compiled for mapping.
  r = rule("a => b[t]", &err);
  EXPECT_EQ(err, warning);
  ASSERT_TRUE(r);
  EXPECT_EQ(aut_outputs(r.get(), {7}), (Out{{{2, 20}, 0}, {{8, 20}, 0}}));
  EXPECT_EQ(tam_mapping_rule, 0);
}

TEST_F(RuleLines, GrammarRules) {
  int start = -1;
  auto grammar = [&](const std::string &text, std::string *err = nullptr) {
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    testing::internal::CaptureStderr();
    AutRef r(TAMCompileGrammarRule(line.data(), set, 4, &start));
    std::string e = testing::internal::GetCapturedStderr();
    if (err)
      *err = e;
    else
      EXPECT_EQ(e, "") << text;
    return r;
  };
  std::string err;
  // Refused left-hand sides leave the start label alone.
  struct Refused {
    const char *line, *err;
  } refused[] = {
      {"S T -> a", "Inappropriate lefthand side in rule starting: S T  (input line 4)\n"},
      {"X -> a", "Inappropriate lefthand side in rule starting: X  (input line 4)\n"},
      {"(S:T) -> a", "Inappropriate lefthand side in rule starting: (S:T)  (input line 4)\n"},
      {"[<epsilon>] -> a",
       "Inappropriate lefthand side in rule starting: [<epsilon>]  (input line 4)\n"},
      {"S => a", "Missing \"->\" in rule starting: S => a  (input line 4)\n"},
  };
  for (const Refused &c : refused) {
    SCOPED_TRACE(c.line);
    EXPECT_FALSE(grammar(c.line, &err));
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(start, -1);
  }
  // The first accepted rule names the start symbol.
  AutRef r = grammar("  T\t-> a S<1.5>  ");
  ASSERT_TRUE(r);
  EXPECT_EQ(start, 11);
  EXPECT_EQ(r->type, 1);
  // (T:epsilon)(epsilon:a S), the cost kept.
  EXPECT_EQ(aut_outputs(r.get(), {11}), (std::map<Labels, float>{{{1, 10}, 1.5f}}));
  r = grammar("S -> a|b c");
  EXPECT_EQ(start, 11);
  // Blanks vanish inside a symbol string: the right side is a or bc.
  EXPECT_EQ(aut_outputs(r.get(), {10}),
            (std::map<Labels, float>{{{1}, 0.0f}, {{2, 3}, 0.0f}}));
  // An empty right-hand side: the symbol rewrites as nothing.
  r = grammar("S\t->");
  ASSERT_TRUE(r);
  EXPECT_EQ(aut_outputs(r.get(), {10}), (std::map<Labels, float>{{{}, 0.0f}}));
}

}  // namespace
