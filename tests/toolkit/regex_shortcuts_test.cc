// The shortcuts of the expression operators: unions of one-step machines
// built as one step, powers laid out in one pass, large costless machines
// condensed between the operators, epsilon removal skipped on machines in
// its result's form. Each gives the machine the defined steps give or, where
// the final condensing makes the form unobservable, the same language and
// costs: random expressions from fixed seeds are checked against their
// meaning computed on string sets.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/aut_text.h"
#include "tests/toolkit/regex_support.h"
#include "toolkit/regex_build.h"

namespace {

using testing::ExitedWithCode;

class Shortcuts : public testing::Test {
 protected:
  RegexGlobals globals;
  TamLabelSet *set = small_label_set();
  ~Shortcuts() override { TAMDestroyLabelSet(set); }

  Aut *word(const char *text) {
    tam_regex_labels = set;
    return TAMCompileString(text);
  }
};

TEST_F(Shortcuts, UnionsOfOneStepMachines) {
  struct Case {
    const char *name;
    std::vector<const char *> words;
    const char *expected;
  } cases[] = {
      // One start, parallel arcs into one final state, by label.
      {"letters", {"c", "a", "b"},
       "acceptor\nstates 2\nstart 0\n0 -> 1 1\n0 -> 1 2\n0 -> 1 3\nfinal 1\n"},
      // A superclass's arcs join the letters'; a letter met twice is one arc.
      {"superclass", {"\x01V\x02", "a", "c"},
       "acceptor\nstates 2\nstart 0\n0 -> 1 1\n0 -> 1 2\n0 -> 1 3\nfinal 1\n"},
      // Equal final costs stay on the one final state.
      {"equal costs", {"a\x03" "1\x04", "b\x03" "1\x04"},
       "acceptor\nstates 2\nstart 0\n0 -> 1 1\n0 -> 1 2\nfinal 1 1\n"},
      // Different final costs keep their own final states.
      {"different costs", {"a\x03" "1\x04", "b"},
       "acceptor\nstates 3\nstart 0\n0 -> 1 1\n0 -> 2 2\nfinal 1 1\nfinal 2\n"},
      // A word of two steps is united the defined way.
      {"two steps", {"a", "bc"},
       "acceptor\nstates 4\nstart 0\n0 -> 1 1\n0 -> 2 2\nfinal 1\n2 -> 3 3\nfinal 3\n"},
  };
  const unsigned route = TAMPathOneStepUnion | TAMPathEpsilonFree;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Aut *r = word(c.words[0]);
    for (size_t i = 1; i < c.words.size(); ++i)
      r = regex_unite(RegexArg{r, true}, RegexArg{word(c.words[i]), true}, route);
    EXPECT_EQ(aut_to_text(r), c.expected);
    aut_release(r);
  }
  // Two arcs with the same labels become the cheaper one, whichever operand
  // holds it.
  const char *one_arc[] = {"0 -> 1 1/1\nfinal 1\n", "0 -> 1 1/2\nfinal 1\n"};
  for (int first : {0, 1}) {
    Aut *u = regex_unite(RegexArg{aut_from_text(one_arc[first]), true},
                         RegexArg{aut_from_text(one_arc[1 - first]), true}, route);
    EXPECT_EQ(aut_to_text(u), "acceptor\nstates 2\nstart 0\n0 -> 1 1/1\nfinal 1\n") << first;
    aut_release(u);
  }
  // Operands that stay the caller's stay as they were.
  Aut *a = word("a"), *b = word("b");
  const std::string before = aut_to_text(a);
  Aut *r = regex_unite(RegexArg{a, false}, RegexArg{b, false}, route);
  EXPECT_EQ(aut_to_text(r), "acceptor\nstates 2\nstart 0\n0 -> 1 1\n0 -> 1 2\nfinal 1\n");
  EXPECT_EQ(aut_to_text(a), before);
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(b->refcount, 1);
  aut_release(r);
  aut_release(a);
  aut_release(b);
}

// The power of n copies as the defined steps build it: a copy of the
// machine, n - 1 copies catenated onto it one by one, epsilons removed.
Aut *catenated_copies(Aut *a, int n) {
  Aut *r = aut_basic_class.copy(a, &aut_basic_class);
  for (int i = 1; i < n; ++i) r = AUTCatenate(r, a, AUTConsume);
  return AUTDropEpsilonsMode(r, AUTConsume);
}

TEST_F(Shortcuts, PowersAreTheCatenatedCopies) {
  const char *machines[] = {
      "0 -> 1 1\nfinal 1\n",
      // Final states inside, a final start, costs, a cycle back to the start.
      "0 -> 1 1/0.5\n1 -> 2 2\n1 -> 0 3/1\nfinal 0 2\nfinal 1 0.25\nfinal 2\n",
      "0 -> 1 1\n0 -> 2 2\n2 -> 2 3\n1 -> 3 4\nfinal 2\nfinal 3 1\n",
      // No final state: nothing to catenate, the power is empty.
      "0 -> 1 1\n",
      // A start that is not state 0.
      "states 3\nstart 2\n2 -> 0 1\n0 -> 1 2\nfinal 1\n",
  };
  for (const char *text : machines) {
    for (int n : {2, 3, 5}) {
      SCOPED_TRACE(std::string(text) + " ^" + std::to_string(n));
      Aut *a = aut_from_text(text);
      Aut *expected = catenated_copies(a, n);
      Aut *power = TAMRepeat(a, n, AUTNorm);
      EXPECT_EQ(aut_to_text(power), aut_to_text(expected));
      aut_release(power);
      aut_release(expected);
      aut_release(a);
    }
  }
}

// A machine that accepts the empty string has its power built, where every
// construction is allowed, as the power that stops growing or the empty
// string and 1 to n of its other strings, which condenses to the machine the
// catenated copies condense to: the same states, arcs and numbers. Copies
// that have fewer than 64 states free of epsilons are left as they are.
TEST_F(Shortcuts, PowersOfMachinesAcceptingTheEmptyString) {
  const char *machines[] = {
      // a?: the start final and unentered.
      "0 -> 1 1\nfinal 0\nfinal 1\n",
      // (a|b)*: one state, entered by its own loops.
      "0 -> 0 1\n0 -> 0 2\nfinal 0\n",
      // Arcs back into a final start, a final state inside.
      "0 -> 1 1\n1 -> 0 2\n1 -> 2 3\nfinal 0\nfinal 2\n",
      // Nondeterministic, the start not state 0.
      "states 4\nstart 3\n3 -> 0 1\n3 -> 1 1\n0 -> 2 2\n1 -> 2 3\nfinal 3\nfinal 2\n",
      // a* b?: the copies' subsets tell apart how many copies were used.
      "0 -> 0 1\n0 -> 1 2\nfinal 0\nfinal 1\n",
      // Every string over a and b but a: its square is every string.
      "0 -> 1 1\n0 -> 2 2\n1 -> 2 1\n1 -> 2 2\n2 -> 2 1\n2 -> 2 2\nfinal 0\nfinal 2\n",
  };
  for (const char *text : machines) {
    for (int n : {40, 100, 300}) {
      SCOPED_TRACE(std::string(text) + " ^" + std::to_string(n));
      Aut *a = aut_from_text(text);
      Aut *expected = catenated_copies(a, n);
      if (AUTStateCount(expected) >= 64)
        expected = AUTMinimize(AUTQueryProps(expected, AUTPropInputDeterministic)
                                   ? expected
                                   : AUTDeterminizeMode(expected, AUTConsume),
                               AUTConsume);
      Aut *power = regex_repeat(RegexArg{a, false}, n, TAMPathAll);
      EXPECT_EQ(aut_to_text(power), aut_to_text(expected));
      aut_release(power);
      aut_release(expected);
      aut_release(a);
    }
  }
  // Copies tied start to start made epsilon removal quadratic in the
  // power: a? to the 200,000 is a chain of as many steps (the construction
  // of an expression's power, every route allowed; the operator alone gives
  // the defined copies).
  Aut *power = regex_repeat(RegexArg{aut_from_text("0 -> 1 1\nfinal 0\nfinal 1\n"), true}, 200000,
                            TAMPathAll);
  EXPECT_EQ(AUTStateCount(power), 200001);
  aut_release(power);
  // A closure's power is the closure: (a|b)* to the 1,000,000.
  power = regex_repeat(RegexArg{aut_from_text("0 -> 0 1\n0 -> 0 2\nfinal 0\n"), true}, 1000000,
                       TAMPathAll);
  EXPECT_EQ(aut_to_text(power), "acceptor\nstates 1\nstart 0\n0 -> 0 1\n0 -> 0 2\nfinal 0\n");
  aut_release(power);
}

TEST_F(Shortcuts, PowersTooLargeToNumberAreRefused) {
  // 3 states times 2^30 copies, and 2 states times the largest int.
  EXPECT_EXIT(TAMRepeat(word("ab"), 1 << 30, AUTConsume), ExitedWithCode(1),
              "^ERROR: Power 1073741824 of a machine of 3 states has too many states to "
              "number -- TAMRepeat.\n$");
  EXPECT_EXIT(TAMCompileRegex("(a)^2147483647", set), ExitedWithCode(1),
              "^ERROR: Power 2147483647 of a machine of 2 states has too many states to "
              "number -- TAMRepeat.\n$");
  // a? to the 2,000,000,000 keeps growing: 2,000,000,001 states, built from
  // copies of 2 states each.
  EXPECT_EXIT(TAMCompileRegex("((a)?)^2000000000", set), ExitedWithCode(1),
              "^ERROR: Power 2000000000 of a machine of 2 states has too many states to "
              "number -- TAMRepeat.\n$");
}

// A power whose language stops growing is that power, whatever the number
// of copies: only copies that would really be built are counted.
TEST_F(Shortcuts, PowersThatStopGrowingAreNotRefused) {
  const struct {
    const char *text, *expected;
  } cases[] = {
      {"((a)*)^1073741824", "acceptor\nstates 1\nstart 0\n0 -> 0 1\nfinal 0\n"},
      {"(((a)(b))*)^2147483647", "acceptor\nstates 2\nstart 0\n0 -> 1 1\nfinal 0\n1 -> 0 2\n"},
      // Every string but a, twice: still every string but a.
      {"(!(a))^2000000000",
       "acceptor\nstates 3\nstart 0\n0 -> 1 1\n0 -> 2 2\n0 -> 2 3\n0 -> 2 4\nfinal 0\n"
       "1 -> 2 1\n1 -> 2 2\n1 -> 2 3\n1 -> 2 4\n2 -> 2 1\n2 -> 2 2\n2 -> 2 3\n2 -> 2 4\n"
       "final 2\n"},
      // Every string but a b, twice: every string.
      {"(!(a b))^2000000000",
       "acceptor\nstates 1\nstart 0\n0 -> 0 1\n0 -> 0 2\n0 -> 0 3\n0 -> 0 4\nfinal 0\n"},
  };
  for (const auto &c : cases) {
    Aut *a = TAMCompileRegex(c.text, set);
    EXPECT_EQ(aut_to_text(a), c.expected) << c.text;
    aut_release(a);
  }
}

// Large costless results of closures and powers come out deterministic and
// minimal, but for acyclic ones that are not deterministic already; a run of
// unions deterministic once complete; small ones as the defined steps leave
// them.
TEST_F(Shortcuts, ResultsCondensedFromTheSizeBound) {
  // (a|b)(a|b)...: a chain of 40 steps with two arcs each; its power of 2
  // has 81 states, is deterministic already and minimal.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "(a|b)";
  Aut *chain = TAMCompileRegex(text.c_str(), set);
  Aut *power = TAMRepeat(chain, 2, AUTNorm);
  EXPECT_EQ(AUTStateCount(power), 81);
  aut_release(power);
  aut_release(chain);
  // The union of 30 words, united without the operators, and starred: over
  // the bound, made deterministic. United by an expression's construction
  // where only its ends are needed (its language is finite), it is made
  // deterministic too, with its final states without arcs kept apart;
  // without the condensing, and by the operator alone, the union is the
  // defined one.
  std::mt19937 rng(7);
  Aut *u = nullptr;
  for (int i = 0; i < 30; ++i) {
    std::string w;
    for (int k = 0; k < 3; ++k) w += (char)('a' + rng() % 4);
    Aut *m = word(w.c_str());
    u = u ? AUTDropEpsilonsMode(AUTUnite(u, m, AUTConsume), AUTConsume) : aut_retain(m);
    aut_release(m);
  }
  ASSERT_GE(AUTStateCount(u), 64);
  const unsigned ends = kTamExactPaths | TAMPathCondenseEndsApart;
  Aut *self = regex_condensed_result(regex_unite(RegexArg{u, false}, RegexArg{u, false}, ends),
                                     kRegexUnion, ends);
  Aut *united = AUTDropEpsilonsMode(AUTUnite(u, u, AUTNorm), AUTConsume);
  Aut *alone = TAMUnite(u, u, AUTNorm);
  EXPECT_EQ(aut_to_text(alone), aut_to_text(united));
  aut_release(alone);
  EXPECT_EQ(AUTQueryProps(self, AUTPropInputDeterministic), AUTPropInputDeterministic);
  EXPECT_EQ(aut_language(self, 4), aut_language(united, 4));
  Aut *plain = regex_unite(RegexArg{u, false}, RegexArg{u, false}, kTamExactPaths);
  EXPECT_EQ(aut_to_text(plain), aut_to_text(united));
  aut_release(plain);
  aut_release(united);
  aut_release(self);
  Aut *nfa = AUTDropEpsilonsMode(AUTKleene(u, 0, AUTNorm), AUTConsume);
  ASSERT_GE(AUTStateCount(nfa), 64);
  EXPECT_EQ(AUTQueryProps(nfa, AUTPropInputDeterministic), 0u);
  Aut *star = regex_kleene(RegexArg{u, false}, 0, TAMPathAll);
  EXPECT_EQ(AUTQueryProps(star, AUTPropInputDeterministic), AUTPropInputDeterministic);
  EXPECT_LT(AUTStateCount(star), AUTStateCount(nfa));
  EXPECT_EQ(aut_language(star, 6), aut_language(nfa, 6));
  aut_release(star);
  star = TAMKleene(u, 0, AUTNorm);
  EXPECT_EQ(aut_to_text(star), aut_to_text(nfa));
  aut_release(star);
  aut_release(nfa);
  // Below the bound the closure is the defined one to the arc.
  Aut *small = word("ab");
  Aut *defined = AUTDropEpsilonsMode(AUTKleene(small, 0, AUTNorm), AUTConsume);
  Aut *closed = TAMKleene(small, 0, AUTNorm);
  EXPECT_EQ(aut_to_text(closed), aut_to_text(defined));
  aut_release(closed);
  aut_release(defined);
  aut_release(small);
  aut_release(u);
}

// ---------------------------------------------------------------------------
// Random expressions against their meaning on string sets

constexpr int kMaxLength = 5;
using Language = std::map<std::string, float>;  // string -> cheapest cost

Language catenation(const Language &x, const Language &y) {
  Language r;
  for (const auto &[u, cu] : x)
    for (const auto &[v, cv] : y) {
      if (u.size() + v.size() > (size_t)kMaxLength) continue;
      auto [it, fresh] = r.insert({u + v, cu + cv});
      if (!fresh && cu + cv < it->second) it->second = cu + cv;
    }
  return r;
}

Language star(const Language &x) {
  Language r = {{"", 0.0f}}, last = r;
  for (int k = 0; k < kMaxLength; ++k) {
    last = catenation(last, x);
    for (const auto &[s, c] : last) {
      auto [it, fresh] = r.insert({s, c});
      if (!fresh && c < it->second) it->second = c;
    }
  }
  return r;
}

struct Expr {
  std::string text;
  Language meaning;
  bool costless;
};

// Expressions over a, b, c, d (the set's label list) whose leaves are
// letters, the superclass V, unions of a few short words, some with a cost,
// and costless unions of many, which pass the size bound of the condensing.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  Expr make(int depth) {
    if (depth == 0 || pick(5) == 0) return leaf();
    switch (pick(10)) {
      case 0: {
        Expr x = make(depth - 1), y = make(depth - 1);
        Language r = x.meaning;
        for (const auto &[s, c] : y.meaning) {
          auto [it, fresh] = r.insert({s, c});
          if (!fresh && c < it->second) it->second = c;
        }
        return {"(" + x.text + ")|(" + y.text + ")", r, x.costless && y.costless};
      }
      case 1: {
        Expr x = make(depth - 1), y = make(depth - 1);
        return {"(" + x.text + ")(" + y.text + ")", catenation(x.meaning, y.meaning),
                x.costless && y.costless};
      }
      case 2: {
        Expr x = make(depth - 1);
        return {"(" + x.text + ")*", star(x.meaning), x.costless};
      }
      case 3: {
        Expr x = make(depth - 1);
        return {"(" + x.text + ")+", catenation(x.meaning, star(x.meaning)), x.costless};
      }
      case 4: {
        Expr x = make(depth - 1);
        Language r = x.meaning;
        r[""] = 0.0f;
        return {"(" + x.text + ")?", r, x.costless};
      }
      case 5: {
        Expr x = make(depth - 1);
        const int n = pick(5);
        Language r = {{"", 0.0f}};
        for (int i = 0; i < n; ++i) r = catenation(r, x.meaning);
        return {"(" + x.text + ")^" + std::to_string(n), n == 1 ? x.meaning : r,
                n == 0 || x.costless};
      }
      case 6:
      case 7: {
        Expr x = make(depth - 1), y = make(depth - 1);
        Language r;
        for (const auto &[s, c] : x.meaning)
          if (auto it = y.meaning.find(s); it != y.meaning.end()) r[s] = c + it->second;
        return {"(" + x.text + ")&(" + y.text + ")", r, x.costless && y.costless};
      }
      case 8: {
        Expr x = costless(depth - 1), y = costless(depth - 1);
        Language r;
        for (const auto &[s, c] : x.meaning)
          if (!y.meaning.count(s)) r[s] = c;
        return {"(" + x.text + ")-(" + y.text + ")", r, true};
      }
      default: {
        Expr x = costless(depth - 1);
        Language r;
        std::function<void(const std::string &)> all = [&](const std::string &s) {
          if (!x.meaning.count(s)) r[s] = 0.0f;
          if (s.size() == (size_t)kMaxLength) return;
          for (char l : std::string("abcd")) all(s + l);
        };
        all("");
        return {"!(" + x.text + ")", r, true};
      }
    }
  }

 private:
  std::mt19937 rng_;
  int pick(int n) { return (int)(rng_() % (uint32_t)n); }

  Expr costless(int depth) {
    for (;;) {
      Expr x = make(depth);
      if (x.costless) return x;
    }
  }

  Expr leaf() {
    const int kind = pick(4);
    if (kind == 0) {
      const char l = (char)('a' + pick(4));
      return {std::string(1, l), {{std::string(1, l), 0.0f}}, true};
    }
    if (kind == 1) return {"[V]", {{"a", 0.0f}, {"b", 0.0f}}, true};
    Expr e{"", {}, true};
    const int words = kind == 2 ? 1 + pick(4) : 20 + pick(40);
    for (int i = 0; i < words; ++i) {
      std::string w;
      for (int k = 0, n = 1 + pick(3); k < n; ++k) w += (char)('a' + pick(4));
      float cost = 0.0f;
      if (kind == 2 && pick(3) == 0) {
        cost = 0.25f * (float)(1 + pick(4));
        e.costless = false;
      }
      e.text += (i ? "|" : "") + w;
      if (cost != 0.0f) e.text += "<" + std::to_string(cost) + ">";
      auto [it, fresh] = e.meaning.insert({w, cost});
      if (!fresh && cost < it->second) it->second = cost;
    }
    return e;
  }
};

TEST_F(Shortcuts, RandomExpressionsMeanWhatTheyDenote) {
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    Generator g(seed);
    const Expr e = g.make(1 + (int)(seed % 4));
    SCOPED_TRACE(std::to_string(seed) + ": " + e.text);
    Aut *a = TAMCompileRegex(e.text.c_str(), set);
    std::map<Labels, float> expected;
    for (const auto &[s, c] : e.meaning) expected[labels_of(set, s)] = c;
    std::map<Labels, float> actual = aut_language(a, kMaxLength);
    // The machine's language is read over the labels it has; strings of
    // the meaning over other labels are missing from it alike.
    EXPECT_EQ(actual, expected);
    aut_release(a);
  }
}

}  // namespace
