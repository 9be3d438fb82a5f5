// The expression compiler: the languages of expressions (precedence,
// associativity, every operator, costs and transducers), the error reports,
// and random expressions checked against a naive evaluation over sets of
// strings.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/aut_text.h"
#include "tests/toolkit/regex_support.h"

namespace {

using testing::ExitedWithCode;

// Each test gets its own RegexGlobals and its own label set for its whole run; the destructor
// destroys the set, so no machine compiled against it may outlive the test.
class Regex : public testing::Test {
 protected:
  RegexGlobals globals;
  TamLabelSet *set = small_label_set();
  ~Regex() override { TAMDestroyLabelSet(set); }

  // Compiles quietly (warnings into *err).
  AutRef compile(const std::string &text, std::string *err = nullptr) {
    // Standard error is captured around the compile so that warnings reach the caller through err
    // rather than the test log; the compiler must hand back a single reference, which AutRef then
    // holds.
    testing::internal::CaptureStderr();
    Aut *a = TAMCompileRegex(text.c_str(), set);
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    EXPECT_EQ(a->refcount, 1);
    return AutRef(a);
  }
  // The cheapest cost of the label sequence spelled by s: the tests read 0 as accepted and
  // kAutInfinity as rejected.
  float cost(const AutRef &a, const std::string &s) { return aut_best_cost(a.get(), labels_of(set, s)); }
  // Every accepted string of up to four symbols, as text.
  std::set<std::string> strings(const AutRef &a) {
    std::set<std::string> out;
    // Costs are dropped and the label names are joined, so a path over the labels a then b gives
    // the string "ab".
    for (const auto &[word, c] : aut_language(a.get(), 4)) {
      std::string s;
      for (int l : word) s += TAMFindLabel(l, set)->name;
      out.insert(s);
    }
    return out;
  }
};

TEST_F(Regex, LanguagesOfExpressions) {
  struct Case {
    const char *expr;
    std::vector<std::string> accepts, rejects;
  } cases[] = {
      // A symbol string is one operand: the star applies to all of it.
      {"abc*", {"", "abc", "abcabc"}, {"abcc", "ab", "c"}},
      {"ab(c)*", {"ab", "abc", "abcc"}, {"", "a", "abab"}},
      {"a b\tc", {"abc"}, {"a", "ab"}},
      // Concatenation binds loosest.
      {"(a)(b)|(c)", {"ab", "ac"}, {"c", "a", "abc"}},
      {"(a)|(b)(c)", {"ac", "bc"}, {"a", "c", "abc"}},
      // "|" < "&" < "-", all binding tighter than concatenation.
      {"a|b-a", {"a", "b"}, {"", "ab"}},
      {"a-b-a", {}, {"", "a", "b"}},
      {"a&b|b", {"b"}, {"a", ""}},
      {"(a|b)*&(b|c)*", {"", "b", "bb"}, {"a", "c", "bc"}},
      {"(a|b|c)*-(a|b)*", {"c", "ac", "cab"}, {"", "a", "ab"}},
      // Postfix operators apply left to right, "!" binds tightest.
      {"!a*", {"", "aa", "b", "ab"}, {"a"}},
      {"!(a*)", {"b", "ab", "ba"}, {"", "a", "aa"}},
      {"!a", {"", "b", "aa", "ab", "dd"}, {"a"}},
      {"a*+", {"", "a", "aaa"}, {"b"}},
      {"a+", {"a", "aa"}, {""}},
      {"a?", {"", "a"}, {"aa"}},
      {"(a)^3", {"aaa"}, {"", "a", "aa", "aaaa"}},
      {"(ab)^2", {"abab"}, {"ab"}},
      {"a^0", {""}, {"a"}},
      {"a^1", {"a"}, {"", "aa"}},
      {"(a|b)^2?", {"", "ab", "ba"}, {"a", "aba"}},
      {"!a^2", {"", "aa", "ab", "aab", "b"}, {"a"}},
      // Bracketed names: superclasses give one arc per member.
      {"[V]d", {"ad", "bd"}, {"cd", "d"}},
      // The escaped bar is a symbol the set lacks: it is left out.
      {"[a]\\|b", {"ab"}, {"a", "b"}},
      {"((a))", {"a"}, {""}},
      // Blanks around operators and around the whole text do not matter.
      {"  a | b  ", {"a", "b"}, {"ab"}},
  };
  // Each expression is compiled afresh; every accepted string must cost exactly 0 and every
  // rejected one kAutInfinity, so a weight creeping in would also fail.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expr);
    AutRef a = compile(c.expr);
    for (const std::string &s : c.accepts) EXPECT_EQ(cost(a, s), 0.0f) << "accepts " << s;
    for (const std::string &s : c.rejects) EXPECT_EQ(cost(a, s), kAutInfinity) << "rejects " << s;
  }
}

TEST_F(Regex, CheapestCosts) {
  struct Case {
    const char *expr, *input;
    float cost;
  } cases[] = {
      {"a<1>b<2>", "ab", 3.0f},
      {"(a<1>)|(a<2>)", "a", 1.0f},
      {"(a<1>)|(b<2>)", "b", 2.0f},
      {"(a<0.5>)*", "aaa", 1.5f},
      {"(a<0.5>)*", "", 0.0f},
      {"(a<0.5>)?", "", 0.0f},
      {"(a<0.5>)?", "a", 0.5f},
      {"(a<1>)^3", "aaa", 3.0f},
      {"(a<2>)(b|c<1>)", "ac", 3.0f},
      {"(a|b)*&(a<1.25>)*", "aa", 2.5f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expr);
    AutRef a = compile(c.expr);
    // EXPECT_FLOAT_EQ allows for rounding when costs are summed along a path, for example three
    // arcs of 0.5 in "(a<0.5>)*" giving 1.5.
    EXPECT_FLOAT_EQ(cost(a, c.input), c.cost);
  }
}

TEST_F(Regex, Transducers) {
  struct Case {
    const char *expr, *input;
    std::vector<std::pair<std::string, float>> outputs;
  } cases[] = {
      {"(a):(b)", "a", {{"b", 0}}},
      {"(a):(b c)", "a", {{"bc", 0}}},
      {"(a|b):(c)", "b", {{"c", 0}}},
      {"(a):(b|c)", "a", {{"b", 0}, {"c", 0}}},
      {"(a<1>):(b<2>)", "a", {{"b", 3}}},
      {"(ab):(c)", "ab", {{"c", 0}}},
      {"(a):(b)(c):(d)", "ac", {{"bd", 0}}},
      // Composition binds tighter than the cross product.
      {"(a:b)@(b:c)", "a", {{"c", 0}}},
      {"a:b@b", "a", {{"b", 0}}},
      {"((a):(b))*", "aa", {{"bb", 0}}},
      {"(a):([<epsilon>])", "a", {{"", 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expr);
    AutRef a = compile(c.expr);
    // Type 1 marks a transducer; the output map pairs each output string with its cost, so
    // "(a<1>):(b<2>)" maps input a to b at 1 + 2 = 3.
    EXPECT_EQ(a->type, 1);
    std::map<Labels, float> expected;
    for (const auto &[s, w] : c.outputs) expected[labels_of(set, s)] = w;
    EXPECT_EQ(aut_outputs(a.get(), labels_of(set, c.input)), expected);
  }
}

TEST_F(Regex, CostlessAcceptorsComeOutDeterminizedAndMinimized) {
  // Both alternatives denote the same language, so after determinization and minimization the file
  // equals that of "(a|b)*c": one state looping on a and b, and c into the one final state.
  AutRef a = compile("((a|b)*c)|((b|a)*c)");
  EXPECT_EQ(aut_to_text(a.get()), aut_to_text(compile("(a|b)*c").get()));
  EXPECT_EQ(AUTStateCount(a.get()), 2);
  EXPECT_EQ(AUTQueryProps(a.get(), AUTPropInputDeterministic | AUTPropNoEps),
            AUTPropInputDeterministic | AUTPropNoEps);
  // Weighted machines and transducers are minimized too, through encoding.
  AutRef w = compile("(a<1>b)|(c<1>b)");
  // Minimizing through encoding keeps the weights or output labels on the arcs; the counts are the
  // smallest machines for these two expressions.
  EXPECT_EQ(AUTStateCount(w.get()), 3);
  AutRef t = compile("(a:b)|(c:b)");
  EXPECT_EQ(AUTStateCount(t.get()), 2);
}

TEST_F(Regex, BlankTextIsTheEmptyStringWithoutParsing) {
  for (const char *text : {"", "   ", " \t\n"}) {
    SCOPED_TRACE(text);
    // The global is cleared first so the check below shows that blank text never reaches the code
    // that sets tam_regex_labels.
    tam_regex_labels = nullptr;
    AutRef a = compile(text);
    EXPECT_EQ(aut_to_text(a.get()), "acceptor\nstates 1\nstart 0\nfinal 0\n");
    EXPECT_EQ(tam_regex_labels, nullptr);
  }
  // A null text is treated like blank text: a one-state machine that accepts the empty string.
  Aut *a = TAMCompileRegex(nullptr, set);
  EXPECT_EQ(AUTStateCount(a), 1);
  aut_release(a);
  // Non-blank text does go through the parser, which points tam_regex_labels at the set passed in.
  AutRef b = compile("a");
  EXPECT_EQ(tam_regex_labels, set);
}

TEST_F(Regex, UndefinedSymbolsWarnAndAreLeftOut) {
  // The current input line is quoted in each warning; the unknown z is warned about once per
  // occurrence, and dropping it leaves "azb" as "ab" and "z" as the empty string.
  tam_input_line = 7;
  std::string err;
  AutRef a = compile("azb|z", &err);
  EXPECT_EQ(err,
            "Can't find label \"z\" in label set L (input line 7)\n"
            "Can't find label \"z\" in label set L (input line 7)\n");
  EXPECT_EQ(strings(a), (std::set<std::string>{"", "ab"}));
}

TEST_F(Regex, DeepNestingWithinTheStackLimit) {
  // 3000 nested groups must still fit under the parser's stack limit; 2000 complements, an even
  // number, cancel out and leave the language of "a".
  std::string text = std::string(3000, '(') + "a" + std::string(3000, ')') + "*";
  AutRef a = compile(text);
  EXPECT_EQ(strings(a), (std::set<std::string>{"", "a", "aa", "aaa", "aaaa"}));
  text.clear();
  for (int i = 0; i < 2000; ++i) text += "!(";
  text += "a" + std::string(2000, ')');
  AutRef b = compile(text);  // an even number of complements
  EXPECT_EQ(strings(b), (std::set<std::string>{"a"}));
}

// The whole report on standard error, as a regular expression.
std::string report(const std::string &message, int distance, const std::string &text,
                   const std::string &carets) {
  // Every regular-expression metacharacter in the literal text is escaped, and the result is
  // anchored at both ends, so the whole of standard error must match the report exactly.
  auto quote = [](const std::string &s) {
    std::string out;
    for (char c : s) {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
      out += c;
    }
    return out;
  };
  return "^" + quote(message + " line 0, approximately " + std::to_string(distance) +
                     " characters from the beginning of string:\n" + text + "\n" + carets +
                     "^\nToo many errors: compiled machines are probably not what you want.\n"
                     "Exiting.\n") +
         "$";
}

TEST_F(Regex, ParseErrorsPointAtTheToken) {
  struct Case {
    const char *text;
    int distance;
    const char *carets;
  } cases[] = {
      {"a||b", 3, "---"},
      {"(a", 2, "--"},
      {"a)", 2, "--"},
      {"a^", 2, "--"},
      {"a^b", 2, "--"},
      {"^2", 2, "--"},
      {"()", 2, "--"},
      {"*a", 1, "-"},
      {"a|", 2, "--"},
      {"a ( b", 5, "-----"},
      {"!", 1, "-"},
      {"a^99999999999", 13, "-------------"},
      {"a\n|\n*", 5, "-\n-\n-"},
  };
  // The distance counts the characters read when the error is found, for example 3 for "a||b",
  // which fails at its second bar; the caret line has one dash per character, keeping the text's
  // newlines.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EXIT(TAMCompileRegex(c.text, set), ExitedWithCode(1),
                report("parse error", c.distance, c.text, c.carets));
  }
}

TEST_F(Regex, StackOverflowIsReportedNotCrashed) {
  // 100000 open parentheses overflow the stack at about 10000 characters; only the start of the
  // report is matched, so the rest of the echoed text is not spelled out.
  const std::string text(100000, '(');
  EXPECT_EXIT(TAMCompileRegex(text.c_str(), set), ExitedWithCode(1),
              "^parser stack overflow line 0, approximately 10000 characters from the beginning "
              "of string:\n\\(\\(\\(");
  // A long run of complements overflows the same stack, reported at the same distance.
  std::string bangs(20000, '!');
  bangs += "a";
  EXPECT_EXIT(TAMCompileRegex(bangs.c_str(), set), ExitedWithCode(1),
              "^parser stack overflow line 0, approximately 10000 characters");
}

TEST_F(Regex, OperandChecksAreFatal) {
  struct Case {
    const char *text, *message;
  } cases[] = {
      {"(a:b)@b:c", "ERROR: AUT1 must be an acceptor -- TAMCrossProduct.\n"},
      {"a:(b:c)", "ERROR: AUT2 must be an acceptor -- TAMCrossProduct.\n"},
      {"!(a:b)", "ERROR: AUT1 must be an acceptor -- TAMComplement.\n"},
      {"(a)-(b<1>)", "ERROR: AUT2 must be a costless acceptor -- TAMSubtract.\n"},
      {"(a<1>)-(b)", "ERROR: AUT1 must be a costless acceptor -- TAMSubtract.\n"},
      {"(a:b)-(b)", "ERROR: AUT1 must be a costless acceptor -- TAMSubtract.\n"},
  };
  // A failed operand check ends the process with code 1 and prints only its error line.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EXIT(TAMCompileRegex(c.text, set), ExitedWithCode(1),
                std::string("^") + c.message + "$");
  }
}

TEST_F(Regex, SymbolsAreCompiledBeforeTheOperatorTheyFollow) {
  // The lookahead after the right operand is read (and its warning
  // printed) before the cross product fails.
  EXPECT_EXIT(TAMCompileRegex("(a:b):(c) z", set), ExitedWithCode(1),
              "^Can't find label \"z\" in label set L \\(input line 0\\)\nERROR: AUT1 must be "
              "an acceptor -- TAMCrossProduct.\n$");
  // A complement needs no lookahead: it fails before z is read.
  EXPECT_EXIT(TAMCompileRegex("!(a:b) z", set), ExitedWithCode(1),
              "^ERROR: AUT1 must be an acceptor -- TAMComplement.\n$");
}

// ---------------------------------------------------------------------------
// Random expressions against a naive evaluation over the strings of at most
// kMax symbols over a, b, c, d.

constexpr int kMax = 4;

typedef std::set<std::string> Lang;

// Strings are grown one length at a time from the previous frontier, so with kMax 4 the universe
// holds 1 + 4 + 16 + 64 + 256 = 341 strings.
Lang all_strings() {
  Lang out = {""};
  Lang frontier = {""};
  for (int n = 0; n < kMax; ++n) {
    Lang next;
    for (const std::string &s : frontier)
      for (char c : std::string("abcd")) next.insert(s + c);
    out.insert(next.begin(), next.end());
    frontier = next;
  }
  return out;
}

// Pairs whose joint length exceeds kMax are dropped, so every set stays inside the universe and
// the repetitions below terminate.
Lang concat(const Lang &x, const Lang &y) {
  Lang out;
  for (const std::string &s : x)
    for (const std::string &t : y)
      if (s.size() + t.size() <= (size_t)kMax) out.insert(s + t);
  return out;
}

// An expression tree: unary kinds use only left, kCat and kBin use both children, and power is
// read only for '^'.
struct Node {
  enum Kind { kSym, kCat, kBin, kNot, kPost } kind;
  std::string word;  // kSym: the letters
  char op = 0;       // kBin: | & - ; kPost: * + ? ^
  int power = 0;
  std::unique_ptr<Node> left, right;

  // Binding level: concatenation 1, binary operators 2..4, postfix 7, "!"
  // 8, symbols and groups 9.
  int level() const {
    switch (kind) {
      case kCat: return 1;
      case kBin: return op == '|' ? 2 : op == '&' ? 3 : 4;
      case kPost: return 7;
      case kNot: return 8;
      default: return 9;
    }
  }

  Lang eval() const {
    switch (kind) {
      // A word longer than kMax lies outside the universe, so it contributes the empty set.
      case kSym: return word.size() <= (size_t)kMax ? Lang{word} : Lang{};
      case kCat: return concat(left->eval(), right->eval());
      case kBin: {
        Lang x = left->eval(), y = right->eval(), out;
        for (const std::string &s : x)
          if ((op == '|') || (op == '&' && y.count(s)) || (op == '-' && !y.count(s))) out.insert(s);
        if (op == '|') out.insert(y.begin(), y.end());
        return out;
      }
      case kNot: {
        Lang x = left->eval(), out;
        // The complement is taken against the bounded universe, which is exactly the set of
        // strings the test compares on.
        for (const std::string &s : all_strings())
          if (!x.count(s)) out.insert(s);
        return out;
      }
      case kPost: {
        Lang x = left->eval();
        if (op == '?') {
          x.insert("");
          return x;
        }
        // The power n is n catenations starting from {""}, so the power 0 gives {""} alone.
        if (op == '^') {
          Lang out = {""};
          for (int i = 0; i < power; ++i) out = concat(out, x);
          return out;
        }
        // kMax + 1 powers are collected, enough because any power made only of nonempty strings
        // grows past kMax; star also adds "", plus does not.
        Lang out = op == '*' ? Lang{""} : Lang{};
        Lang step = x;
        for (int i = 0; i <= kMax; ++i) {
          out.insert(step.begin(), step.end());
          step = concat(step, x);
        }
        return out;
      }
    }
    return {};
  }

  // The text, with parentheses where the precedence needs them (and, with
  // extra, sometimes where it does not).
  std::string text(std::mt19937 &rng) const {
    // Parentheses are added when needed and, otherwise, in one case out of eight, so that
    // redundant grouping is exercised as well.
    auto wrap = [&](const Node &n, bool needed) {
      std::string t = n.text(rng);
      return needed || rng() % 8 == 0 ? "(" + t + ")" : t;
    };
    switch (kind) {
      case kSym: return word;
      // Elements of a sequence are grouped so that neighbouring symbol
      // strings do not run together; a sequence on the left continues.
      case kCat:
        // Each element is grouped so that neighbouring symbol strings such as "ab" and "c" are not
        // read as one operand "abc"; a left-hand sequence is written bare, since catenation
        // continues to the left.
        return (left->kind == kCat ? left->text(rng) : "(" + left->text(rng) + ")") + "(" +
               right->text(rng) + ")";
      case kBin:
        // The left operand is wrapped only if it binds more loosely, the right one also if it
        // binds equally, so a-(b-a) keeps its grouping while a-b-a reads as (a-b)-a.
        return wrap(*left, left->level() < level()) + op + wrap(*right, right->level() <= level());
      // A complement inside a complement is always wrapped, written "!(!a)" rather than "!!a".
      case kNot: return "!" + wrap(*left, left->level() < 8 || left->kind == kNot);
      case kPost: {
        // An operand that is itself postfix is left bare, so stacked operators such as "a*+" apply
        // left to right.
        std::string t = wrap(*left, left->level() < 7);
        return op == '^' ? t + "^" + std::to_string(power) : t + op;
      }
    }
    return "";
  }
};

std::unique_ptr<Node> random_node(std::mt19937 &rng, int depth) {
  auto n = std::make_unique<Node>();
  // Depth 0 forces a symbol; otherwise a draw out of 10 gives a symbol 3 times, a catenation once,
  // a binary operator 3 times, a complement once and a postfix operator twice.
  int pick = depth <= 0 ? 0 : (int)(rng() % 10);
  if (pick < 3) {
    n->kind = Node::kSym;
    int len = 1 + (int)(rng() % 2);
    for (int i = 0; i < len; ++i) n->word += "abcd"[rng() % 4];
  } else if (pick < 4) {
    n->kind = Node::kCat;
    n->left = random_node(rng, depth - 1);
    n->right = random_node(rng, depth - 1);
  } else if (pick < 7) {
    n->kind = Node::kBin;
    n->op = "|&-"[rng() % 3];
    n->left = random_node(rng, depth - 1);
    n->right = random_node(rng, depth - 1);
  } else if (pick < 8) {
    n->kind = Node::kNot;
    n->left = random_node(rng, depth - 1);
  } else {
    n->kind = Node::kPost;
    n->op = "*+?^"[rng() % 4];
    n->power = (int)(rng() % 4);
    n->left = random_node(rng, depth - 1);
  }
  return n;
}

TEST_F(Regex, RandomExpressionsAgreeWithSetsOfStrings) {
  // A fixed seed makes each round's expression, and so any failure, reproducible.
  std::mt19937 rng(20261214);
  for (int round = 0; round < 150; ++round) {
    std::unique_ptr<Node> tree = random_node(rng, 4);
    std::string text = tree->text(rng);
    SCOPED_TRACE(text);
    Lang expected = tree->eval();
    AutRef a = compile(text);
    // Acceptance means a cost of exactly 0, checked for every string in the universe; ASSERT stops
    // the round at its first disagreement.
    for (const std::string &s : all_strings())
      ASSERT_EQ(cost(a, s) == 0.0f, expected.count(s) == 1) << "string \"" << s << "\"";
  }
}

}  // namespace
