// The faster constructions of the expression operators (toolkit/regex_paths.h)
// against the defined ones: the same expression, or the same operator on the
// same operands, compiled with every construction allowed and with none, at
// the sizes where the constructions engage, must give the same file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/aut_text.h"
#include "tests/toolkit/regex_support.h"
#include "toolkit/regex_build.h"
#include "toolkit/regex_condense.h"
#include "toolkit/regex_paths.h"
#include "toolkit/regex_plan.h"

namespace {

// A random expression (class Expressions below).
struct RandomExpr {
  std::string text;
  bool costless;  // a costless acceptor
  bool acceptor;
  int size;       // a rough count of states
};

class Paths : public testing::Test {
 protected:
  RegexGlobals globals;
  // a .. h (labels 1 .. 8), the superclass V of a and b.
  TamLabelSet *set = make_label_set(
      "L", {{{"<epsilon>", 0}, {"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6},
             {"g", 7}, {"h", 8}},
            {{"V", 1}, {"V", 2}}});
  ~Paths() override { TAMDestroyLabelSet(set); }

  // The file of the expression with the constructions allowed, as text;
  // renumber, when given, tells whether the planner allowed one that can
  // number it otherwise.
  std::string compiled(const std::string &text, unsigned paths, bool *renumber = nullptr) {
    TamRegexOptions options;
    options.paths = paths;
    options.may_renumber = renumber;
    Aut *a = TAMCompileRegexWith(text.c_str(), set, options);
    std::string out = aut_to_text(a);
    aut_release(a);
    return out;
  }

  // The file with the constructions allowed is the defined one; paths
  // leaves some out.
  void expect_defined_file(const std::string &text, unsigned paths = TAMPathAll) {
    SCOPED_TRACE(text);
    EXPECT_EQ(compiled(text, paths), compiled(text, 0));
  }

  // A random expression (below): the same as expect_defined_machine, and a
  // weighted result or a transducer also gives the defined file without
  // the constructions that can renumber it.
  void expect_random_expression(const RandomExpr &e);

  // The file with every construction allowed is the defined one, but where
  // the planner says it may be numbered otherwise: then the same machine.
  void expect_defined_machine(const std::string &text) {
    SCOPED_TRACE(text);
    const std::string defined = compiled(text, 0);
    bool renumber = false;
    const std::string fast = compiled(text, TAMPathAll, &renumber);
    if (!renumber) {
      EXPECT_EQ(fast, defined);
    } else {
      Aut *d = aut_from_text(defined), *f = aut_from_text(fast);
      EXPECT_TRUE(regex_isomorphic(f, d));
      aut_release(f);
      aut_release(d);
    }
  }
};

// A union of 60 words of 1 to 4 letters over a .. h.
constexpr const char *kSixtyWords =
    "ba|ba|b|gbbe|ahhf|bbba|bab|ccbb|bc|aad|dhae|b|dac|a|g|baab|dhb|a|bfgb|d|ab|a|bhc|cg|bab|b|"
    "ccb|dahe|abb|bab|a|aaa|bbc|a|ccba|ccfe|bc|cbda|g|bb|ab|abab|dae|bea|b|babd|fcd|hh|abab|ba|f|"
    "a|dhef|aehc|hehh|acc|fbg|hbh|ba|cge";

// n words of 1 to longest letters out of the first `letters` of a .. h, as a
// union; with costs, some words carry one.
std::string words(std::mt19937 &rng, int n, int longest, int letters, bool costs) {
  std::string text = "(";
  for (int i = 0; i < n; ++i) {
    if (i) text += '|';
    for (int k = 0, len = 1 + (int)(rng() % (uint32_t)longest); k < len; ++k)
      text += (char)('a' + rng() % (uint32_t)letters);
    if (costs && rng() % 3 == 0) text += "<" + std::to_string(1 + rng() % 3) + ">";
  }
  return text + ")";
}

// Machines that made the faster constructions slower than the defined ones,
// or numbered their files otherwise.
TEST_F(Paths, ShapesThatWentWrongGiveTheDefinedFiles) {
  std::mt19937 rng(25);
  const std::string s = "(a|b|c|d|e|f|g|h)";
  const std::string x = "((" + s + ")*(c)(" + s + ")^3)^4";
  const std::string w = words(rng, 24, 3, 8, false);
  const std::string weighted = words(rng, 28, 4, 8, false);
  const std::string cases[] = {
      // A machine followed by an optional power of itself.
      "(" + x + ")(((" + x + ")?)^2)",
      "(((" + w + ")^8)?)^2",
      "(((" + w + ")^8)|(a)^0)^3",
      // Acyclic results whose final states the condensing between the
      // operators merged.
      "((a)|(b a))^21",
      "((a)|(b a))^40",
      "((a)?|(b a))^22",
      "(a b c)^70|(ba)",
      // A weighted cyclic result over a large costless union.
      "((c<2>)(" + weighted + "))*",
      "((" + weighted + ")(c<2>))*",
      // Powers of large unions that accept the empty string (a finite
      // language: the final states without arcs matter), and powers that
      // stop growing inside an intersection, at sizes the defined steps
      // still build.
      "((" + std::string(kSixtyWords) + ")?)^16",
      "((" + std::string(kSixtyWords) + ")|((a)^0))^16",
      "(((a)*)^300)&(a|b)",
      "(((a|b)*)^200)&((a|b)^3)",
      // The final states without arcs of an optional letter before a union
      // of letters: made one by the one-step union, they would number the
      // file otherwise.
      "(((d))?)((a|b|c|d))",
      // Operands of intersections whose final states are shared by two of
      // their subsets: determinized with their final states apart, they
      // would number the file otherwise.
      "(((dd|bb|a|cda|ddb|d|cad|c|da|c|d|cbb|d|bca|c))^2)&((abd|ac|ad|acc|abb|db|ba|cb|cbb|baa|"
      "b|cdd|acc|ad|c|b|a|b|adb|aba|ddd|bd|b|b|cab|cd|caa|ad|dd|b)(dd|ba|ccc|a|ab|dc|c|bc))",
      "(((ddd|bbb|b|ab|acd|c|cca|ac|bd|aac|da|dcb|bc|bdb|bac))^2)&((c|b|caa|cbb|cca|dd|bca|bc|"
      "bca|a|ada|bc|aab|da|cd|a|abc|d|b|ab|c|dc|cdc|c|c|bd|aa|aa|adb|c)(d|a|db|bbb|a|cbd|dbd|db))",
      // An intersection's operand condensed to its minimal machine would make
      // one the final states that its strings a and bcd reach.
      "(a|bcd|ccc|geh|feee|gefg|fegf|ggf|ggg|ghf|fhg|geg|gfhhg|hffg|eeeh|ghgff|hfh|fghg|fgeef|"
      "fegf|heeg|eggeg|gfhe|fhgf|hfge|ehfg|gehf|feee|ffe|hfgee|ghfhf|hhh|fhh)&(a|bcd|ccc)",
      // A union whose longest strings share final states without arcs:
      // condensed with them apart anyway, it would number the file otherwise.
      "((cbc|c|ba|a))((((d|d|ada|a|bcc|cb|aba|ab)(bc|ca|dd|a|c|bac|c|bca))|((cb|db|c|b|cc|bac|"
      "aca|b|c|da|dac|b|bd|c|b|aac|a|c|bd|a))))",
      // A union followed by a closure of the empty string: its longest strings
      // end in the union, which needs its ends kept.
      "((([<epsilon>]))((cd|aaaa|bdca|cdb|bcc|ddb|cbcb|da|bddc|bac|cb|cb|bd|dbbc|cad|bbad|dca|"
      "abbd|abd|cbd|cac|a|c|c|b|acc|abc)))((([<epsilon>]))*)",
      // The subtracted operand of a difference is determinized: all its states
      // count. (To the 20, its exact constructions cost six times the
      // fastest, and give way: Budget.*.)
      "(!((((a|b|c|d))&([V]))((b)+)))-(!((([V])|(([<epsilon>])))|((((a|b|bcc|bddb|ddcd|bbac|a|"
      "ad|babb|c|a|caca|c|dadc|aaa|abdd|cab|b|aac|bd|baca|db|dcdc|acb|d|c|ddaa|dcb|a|daac|adac|"
      "ab|ca|d|d|cdc|cbbb|a|d|dd|dc|caaa|d|bc|aada|abdb|caba|daac|d|ccc))?)^8)))",
      // A power of a machine accepting the empty string whose final states an
      // intersection needs: built other than as the defined copies, it would
      // number the file otherwise.
      "(((a|b|c|d))*(c)((a|b|c|d))^1)&((((c|ac|accc))?)^14)",
      // An optional complement of a complement: a surely infinite part needs
      // nothing of its final states only where its longest strings are all
      // that is needed.
      "(!(!((cd|dc|caa|d|d|cbb|dac|cc|cbcb|d|aba|cacb|bbaa|cba|bcbc|dba|c|bdb|b|add|ab|bbcc|c|"
      "da|ad|b|dac|ac|dbdb|cc|cddb))))?",
  };
  for (const std::string &text : cases) expect_defined_file(text);
}

// Expressions whose files depend on what the plan reads of its operands'
// facts: where it reads a fact as surely holding when it only may (a
// closure's or a later operand's nonempty string, an intersection's
// infinite language), or passes on a need to a power's operand wrongly, a
// part whose ends or final states matter is condensed and the file is
// numbered otherwise. Each row holds one such reading.
TEST_F(Paths, WhatThePlanReadsOfItsFactsKeepsTheDefinedFiles) {
  // A union of 27 words, some repeated, whose longest strings share final
  // states without arcs.
  const std::string w =
      "(cd|aaaa|bdca|cdb|bcc|ddb|cbcb|da|bddc|bac|cb|cb|bd|dbbc|cad|bbad|dca|abbd|abd|cbd|cac|a|c|"
      "c|b|acc|abc)";
  const std::string window = "((a|b|c|d))*(c)((a|b|c|d))^1";
  const std::string cases[] = {
      // A closure of a machine that may hold no nonempty string (here it
      // holds only the empty string): the union before it keeps its ends.
      "(" + w + ")((a)&(b))*",
      "(" + w + ")((a)&(b))+",
      "(" + w + ")(([V])&(c))*",
      "(" + w + ")(((a)&(b))*)(((c)&(d))+)",
      // An intersection of two infinite operands whose language is finite.
      "((" + window + ")(e)*)&(((((c|ac|accc))?)^14)(f)*)",
      "((" + window + ")(e)*)&(((((c|ac|accc))?)^14)(f)*)(" + w + ")",
      "(((a)*)(b))&(((a)(a))*(c)*)",
      // A later operand that may hold no nonempty string.
      "(" + w + ")((a)?&(b)?)",
      "(" + w + ")(([V])?&(c)?)",
      "(" + w + ")((a)?&(b)?)((c)?&(d)?)",
      "(" + w + ")((((a)?&(b)?))^3)",
      // The power 1 of a union: its operand is all there is.
      "(" + w + ")^1",
      "(" + w + "|[V])^1",
      "((" + w + ")^1)((a)?&(b)?)",
      "(" + w + ")^0",
  };
  for (const std::string &text : cases) expect_defined_machine(text);
}

// A power whose language stops growing is built for any number of copies,
// in any context, for costless acceptors, weighted machines, transducers
// and machines of the empty string: the file of the power with 2 copies.
TEST_F(Paths, PowersThatStopGrowingAreBuiltForAnyNumberOfCopies) {
  const struct {
    const char *text, *same_as;
  } cases[] = {
      {"(((a)*)^1073741824)&(a|b)", "(((a)*)^2)&(a|b)"},
      {"(((a|b)*)^2000000000)&((a|b)^3)", "(((a|b)*)^2)&((a|b)^3)"},
      {"([<epsilon>])^1073741824", "([<epsilon>])^2"},
      {"(c)(([<epsilon>])^1073741824)(b)", "(c)(([<epsilon>])^2)(b)"},
      {"((a<1>)*)^2147483647", "((a<1>)*)^2"},
      {"(((a):(b))*)^2147483647", "(((a):(b))*)^2"},
      {"!((((a)(b))*)^2147483647)", "!((((a)(b))*)^2)"},
      {"((((a)|(b c))*)^2000000000)(d)", "((((a)|(b c))*)^2)(d)"},
  };
  for (const auto &c : cases) EXPECT_EQ(compiled(c.text, TAMPathAll), compiled(c.same_as, 0)) << c.text;
  // A transducer whose language stops growing as a relation (a*:a*
  // followed by itself maps the same strings) but not as a machine (each
  // copy adds its alignments of the two sides): its copies are refused.
  EXPECT_EXIT(compiled("(((a)*):((a)*))^2147483647", TAMPathAll), testing::ExitedWithCode(1),
              "too many states to number -- TAMRepeat");
}

// Whether the planner allowed a construction that can number the file
// otherwise.
TEST_F(Paths, TheRouteSaysWhetherTheFileMayBeNumberedOtherwise) {
  const struct {
    std::string text;
    bool may_renumber;
  } cases[] = {
      // A costless acceptor of an infinite language: every construction,
      // the defined file.
      {"((a|b|c)*)(d)", false},
      {"((" + std::string(kSixtyWords) + ")*)^8", false},
      // A finite one: the constructions that keep the defined file.
      {"((" + std::string(kSixtyWords) + ")?)^16", false},
      {"((" + std::string(kSixtyWords) + ")&((a|b|c|d)^3))-(a b c)", false},
      // A finite one whose defined steps would build too much: every
      // construction, whose file is the defined one where the final states
      // without arcs are met last (the language {a}), and may not be where
      // they need not (met at "ab", before "ba" that starts "bab").
      {"(((a)*)^100000)&(a|b)", false},
      {"(((a|b)*)^100000)&(a|ab|bab|b)", true},
      // One that may be weighted or a transducer, whose exact attempt fits
      // its budget: no faster construction was taken.
      {"((a<1>)|(b))*", false},
      {"(a):(b)", false},
  };
  for (const auto &c : cases) {
    bool renumber = !c.may_renumber;
    compiled(c.text, TAMPathAll, &renumber);
    EXPECT_EQ(renumber, c.may_renumber) << c.text;
  }
}

// Random expressions whose machines pass the size bounds: unions of many
// words, powers around 64 states and powers of machines that accept the
// empty string, windows, closures, intersections, differences, complements
// and cross products, costless and weighted.
class Expressions {
 public:
  // With rarer, also the shapes that the others seldom or never make: the
  // power 1, intersections of two infinite languages, and intersections and
  // complements beside a large union (before it, after it, or united with
  // it).
  explicit Expressions(uint32_t seed, bool rarer = false) : rng_(seed), rarer_(rarer) {}

  using Expr = RandomExpr;

  Expr make(int depth) {
    if (depth == 0 || pick(5) == 0) return leaf();
    switch (pick(rarer_ ? 16 : 12)) {
      case 0:
      case 1: {
        Expr x = make(depth - 1), y = make(depth - 1);
        return {"(" + x.text + ")|(" + y.text + ")", x.costless && y.costless,
                x.acceptor && y.acceptor, x.size + y.size};
      }
      case 2:
      case 3: {
        Expr x = make(depth - 1), y = make(depth - 1);
        return {"(" + x.text + ")(" + y.text + ")", x.costless && y.costless,
                x.acceptor && y.acceptor, x.size + y.size};
      }
      case 4: {
        Expr x = make(depth - 1);
        return {"(" + x.text + ")" + (pick(2) ? "*" : "+"), x.costless, x.acceptor, x.size + 1};
      }
      case 5: {
        Expr x = make(depth - 1);
        return {"(" + x.text + ")?", x.costless, x.acceptor, x.size + 1};
      }
      case 6:
      case 7: {
        // Powers around the bounds: n times the operand's states near 64,
        // and long powers of small operands.
        Expr x = tame_one(depth - 1);
        const int n = x.size > 200  ? 2
                      : pick(2)     ? std::max(2, (int)(48 + pick(40)) / std::max(1, x.size))
                                    : 2 + pick(std::max(1, 400 / (x.size + 8)));
        return {"(" + x.text + ")^" + std::to_string(n), x.costless, x.acceptor, x.size * n};
      }
      case 8: {
        Expr x = acceptor(depth - 1), y = acceptor(depth - 1);
        return {"(" + x.text + ")&(" + y.text + ")", x.costless && y.costless, true,
                std::max(x.size, y.size)};
      }
      case 9: {
        Expr x = costless(depth - 1), y = costless(depth - 1);
        return {"(" + x.text + ")-(" + y.text + ")", true, true, x.size};
      }
      case 10: {
        Expr x = costless(depth - 1);
        return {"!(" + x.text + ")", true, true, x.size + 1};
      }
      case 11: {
        if (pick(3) != 0) return make(depth);
        Expr x = acceptor(depth - 1), y = acceptor(depth - 1);
        return {"(" + x.text + "):(" + y.text + ")", false, false, x.size * y.size};
      }
      case 12: {
        Expr x = make(depth - 1);
        return {"(" + x.text + ")^1", x.costless, x.acceptor, x.size};
      }
      case 13: {
        // Each operand infinite, followed by a closure of one letter that
        // the others do not use: the intersection is finite unless the
        // letters agree. One side is a power of an optional union, large
        // enough to be condensed.
        Expr x = pick(2) ? acceptor(depth - 1) : window();
        const int k = 4 + pick(11);
        const std::string y = "((" + words(rng_, 2 + pick(5), 4, 4, false) + ")?)^" +
                              std::to_string(k);
        const std::string l(1, (char)('e' + pick(4))), m(1, (char)('e' + pick(4)));
        std::string left = "(" + x.text + ")(" + l + ")*", right = "(" + y + ")(" + m + ")*";
        if (pick(2)) std::swap(left, right);
        return {"(" + left + ")&(" + right + ")", x.costless, true, x.size + 1};
      }
      default: {
        const int n = 20 + pick(40);
        const std::string w = words(rng_, n, 4, 4, false);
        Expr x;
        if (pick(2)) {
          Expr a = acceptor(depth - 1), b = acceptor(depth - 1);
          const char *forms[] = {"((%a)&(%b))", "((%a)?&(%b)?)", "((%a)&(%b))*"};
          std::string t = forms[pick(3)];
          t.replace(t.find("%a"), 2, a.text);
          t.replace(t.find("%b"), 2, b.text);
          x = {t, a.costless && b.costless, true, std::max(a.size, b.size) + 1};
        } else {
          Expr a = costless(depth - 1);
          x = {"!(" + a.text + ")", true, true, a.size + 1};
        }
        const int size = x.size + 2 * n;
        switch (pick(3)) {
          case 0: return {"(" + w + ")(" + x.text + ")", x.costless, x.acceptor, size};
          case 1: return {"(" + x.text + ")(" + w + ")", x.costless, x.acceptor, size};
          default: return {"(" + w + ")|(" + x.text + ")", x.costless, x.acceptor, size};
        }
      }
    }
  }

 private:
  std::mt19937 rng_;
  bool rarer_;
  int pick(int n) { return (int)(rng_() % (uint32_t)n); }

  // Operands of complements, differences and powers: no window, whose
  // complement or long power would grow out of bounds.
  static bool tame(const Expr &x) {
    return x.size < 2000 && x.text.find(")*(c)(") == std::string::npos;
  }
  Expr costless(int depth) {
    for (;;) {
      Expr x = make(depth);
      if (x.costless && tame(x)) return x;
    }
  }
  Expr tame_one(int depth) {
    for (;;) {
      Expr x = make(depth);
      if (tame(x)) return x;
    }
  }
  Expr acceptor(int depth) {
    for (;;) {
      Expr x = make(depth);
      if (x.acceptor && x.size < 2000) return x;
    }
  }

  // The strings whose k-th last letter is c.
  Expr window() {
    const int k = 1 + pick(3);
    return {"((a|b|c|d))*(c)((a|b|c|d))^" + std::to_string(k), true, true, k + 3};
  }

  Expr leaf() {
    switch (pick(6)) {
      case 0: return {std::string(1, (char)('a' + pick(4))), true, true, 2};
      case 1: return {"[V]", true, true, 2};
      case 2: return {"(a|b|c|d)", true, true, 2};
      case 3: return window();
      default: {
        const bool costs = pick(3) == 0;
        const int n = pick(2) ? 1 + pick(4) : 20 + pick(40);
        const std::string text = words(rng_, n, 4, 4, costs);
        return {text, text.find('<') == std::string::npos, true, 2 * n};
      }
    }
  }
};

// The constructions that condense a costless part, or build a power that
// stops growing, of a weighted result or a transducer, which can number it
// otherwise.
constexpr unsigned kWeightedRenumbering = TAMPathCondenseOperands | TAMPathCondenseResults |
                                          TAMPathStablePower | TAMPathNonemptyCopies |
                                          TAMPathPowerProducts;

// Every expression gives the defined file, but where the planner says it may
// be numbered otherwise: then the same machine. A weighted result or a
// transducer is also compiled without the constructions that can renumber
// it, and must then give the defined file.
void Paths::expect_random_expression(const RandomExpr &e) {
  SCOPED_TRACE(e.text);
  const std::string defined = compiled(e.text, 0);
  bool renumber = false;
  Aut *fast = nullptr;
  {
    TamRegexOptions options;
    options.may_renumber = &renumber;
    fast = TAMCompileRegexWith(e.text.c_str(), set, options);
  }
  if (!renumber) {
    EXPECT_EQ(aut_to_text(fast), defined);
  } else {
    Aut *d = aut_from_text(defined);
    EXPECT_TRUE(regex_isomorphic(fast, d));
    aut_release(d);
  }
  aut_release(fast);
  if (!(e.costless && e.acceptor)) {
    EXPECT_EQ(compiled(e.text, TAMPathAll & ~kWeightedRenumbering), defined);
  }
}

TEST_F(Paths, RandomExpressionsGiveTheDefinedFiles) {
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    Expressions g(seed);
    expect_random_expression(g.make(1 + (int)(seed % 3)));
  }
}

TEST_F(Paths, RandomExpressionsOfTheRarerShapesGiveTheDefinedFiles) {
  for (uint32_t seed = 1; seed <= 1000; ++seed) {
    Expressions g(seed, true);
    expect_random_expression(g.make(1 + (int)(seed % 3)));
  }
}

// ---------------------------------------------------------------------------
// The operators on large machines

// The file of the expression of one operator over machines given as they
// are (an operand of the optional's power is the optional of the machine):
// its tree planned with the constructions the options allow, built and
// condensed at the end, as a compiled expression's. The machines stay the
// caller's.
std::string condensed_expression(TamLabelSet *set, RegexOp op, Aut *a, Aut *b, int power,
                                 bool of_optional, const TamRegexOptions &options) {
  RegexTree tree(set, options);
  int operands[2] = {tree.add_leaf(a, true), -1};
  int count = 1;
  if (b != nullptr) operands[count++] = tree.add_leaf(b, true);
  if (of_optional) operands[0] = tree.add(RegexOp::kOptional, operands, 1);
  tree.add(op, operands, count, power);
  regex_plan(tree);
  Aut *r = regex_build(tree);
  std::string out = aut_to_text(r);
  aut_release(r);
  return out;
}

// A weighted machine is never condensed; where the other operand, a
// costless one, can be (kWeightedRenumbering), the weighted result is
// compared with only the exact constructions allowed.
TEST_F(Paths, OperatorsOnLargeMachinesGiveTheDefinedFiles) {
  const struct {
    const char *name;
    bool costless_only, binary;
    RegexOp op;
    int power;
    bool of_optional;
  } ops[] = {
      {"union", false, true, RegexOp::kUnion, 0, false},
      {"catenation", false, true, RegexOp::kSequence, 0, false},
      {"intersection", false, true, RegexOp::kIntersect, 0, false},
      {"difference", true, true, RegexOp::kDifference, 0, false},
      {"star", false, false, RegexOp::kStar, 0, false},
      {"plus", false, false, RegexOp::kPlus, 0, false},
      {"optional", false, false, RegexOp::kOptional, 0, false},
      {"square", false, false, RegexOp::kPower, 2, false},
      {"power of the optional", false, false, RegexOp::kPower, 6, true},
  };
  std::mt19937 rng(64);
  for (int round = 0; round < 14; ++round) {
    const bool weighted = round % 3 == 2, deterministic = round % 2 == 0, acyclic = round % 4 < 2;
    // Rounds 12 and 13: a chain, whose powers stay deterministic, weighted
    // and not.
    const int n = 64 + (int)(rng() % 40);
    Aut *a = round >= 12 ? random_chain(rng, n, round == 12)
                         : random_machine(rng, n, weighted, deterministic, acyclic);
    Aut *b = random_machine(rng, 8 + (int)(rng() % 80), false, !deterministic, acyclic);
    const bool weighed = weighted || round == 12;
    for (const auto &op : ops) {
      if (op.costless_only && weighed) continue;
      SCOPED_TRACE(std::string(op.name) + ", round " + std::to_string(round));
      Aut *second = op.binary ? b : nullptr;
      const std::string defined =
          condensed_expression(set, op.op, a, second, op.power, op.of_optional, TamRegexOptions{0});
      TamRegexOptions fast;
      fast.paths = weighed && op.binary ? kTamExactPaths : TAMPathAll;
      EXPECT_EQ(condensed_expression(set, op.op, a, second, op.power, op.of_optional, fast),
                defined);
    }
    aut_release(a);
    aut_release(b);
  }
}

// ---------------------------------------------------------------------------
// The subset construction of the condensing

TEST_F(Paths, SubsetsAreTheDeterminization) {
  std::mt19937 rng(3);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Aut *a = random_machine(rng, 2 + (int)(rng() % 40), false, false, round % 2 == 0);
    // Potentials carry over, -0 among them, and so do final costs of -0.
    for (int s = 0; s < a->cls->numstates(a); s += 3) a->cls->setpotential(a, s, -0.0f);
    for (int s = 1; s < a->cls->numstates(a); s += 4) a->cls->setpotential(a, s, (float)s);
    if (a->cls->final(a, 1) != kAutInfinity) a->cls->setfinal(a, 1, -0.0f);
    Aut *subsets = regex_subsets_within(a, INT64_MAX);
    ASSERT_NE(subsets, nullptr);
    Aut *det = AUTDeterminizeMode(a, AUTNorm);
    EXPECT_EQ(aut_to_text(subsets), aut_to_text(det));
    aut_release(det);
    aut_release(subsets);
    aut_release(a);
  }
  // Labels far apart (ranked through a hash map) and negative.
  for (const char *text : {"0 -> 1 2000000000\n0 -> 2 7\n0 -> 1 7\n1 -> 2 2000000000\nfinal 2\n",
                           "0 -> 1 -5\n0 -> 2 -5\n0 -> 1 3\n2 -> 1 3\nfinal 1\n"}) {
    Aut *m = aut_from_text(text);
    Aut *subsets = regex_subsets_within(m, INT64_MAX);
    Aut *det = AUTDeterminizeMode(m, AUTNorm);
    EXPECT_EQ(aut_to_text(subsets), aut_to_text(det)) << text;
    aut_release(det);
    aut_release(subsets);
    aut_release(m);
  }
  // Past the budget, and for machines it does not take: nothing.
  Aut *nfa = aut_from_text("0 -> 1 1\n0 -> 2 1\n1 -> 3 2\n2 -> 3 2\nfinal 3\n");
  EXPECT_EQ(regex_subsets_within(nfa, 3), nullptr);
  Aut *ok = regex_subsets_within(nfa, 4);
  EXPECT_EQ(aut_to_text(ok), "acceptor\nstates 3\nstart 0\n0 -> 1 1\n1 -> 2 2\nfinal 2\n");
  aut_release(ok);
  aut_release(nfa);
  for (const char *text : {"0 -> 1 1/1\nfinal 1\n", "0 -> 1 1\nfinal 1 2\n", "0 -> 1 0\nfinal 1\n",
                           "transducer\n0 -> 1 1:2\nfinal 1\n", "0 -> 1 1/inf\nfinal 1\n"}) {
    Aut *m = aut_from_text(text);
    EXPECT_EQ(regex_subsets_within(m, INT64_MAX), nullptr) << text;
    aut_release(m);
  }
}

}  // namespace
