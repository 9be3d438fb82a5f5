// The expansion of compiled grammars through places and pending futures,
// against the defined expansion (a copy of the replace automaton): after
// minimization through codes, as the grammar compiler writes its machine,
// the two must be the same machine, numbered the same, on random grammars
// with shared non-terminals, right- and left-linear groups, costs, calls in
// the middle of bodies and chains.
#include "rewrite/grammar_expand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "automaton/edit.h"
#include "rewrite/bounds.h"
#include "rewrite/grammar.h"
#include "rewrite/lists.h"
#include "tests/rewrite/grammar_rules.h"
#include "tests/support/aut_lang.h"
#include "tests/support/aut_text.h"
#include "tests/support/fatal_child.h"

namespace {

constexpr int kFirstNonterminal = 100;

typedef GrammarRule Rule;

// The grammar transducer (grammar_rules.h), minimized with its codes as the
// grammar compiler hands it over when asked.
Aut *grammar_machine(const std::vector<Rule> &rules, bool cost_on_start, bool minimized) {
  Aut *g = grammar_transducer(rules, cost_on_start);
  if (!minimized) return g;
  return AUTMinimizeEncoded(AUTDropEpsilonsMode(g, AUTConsume), AUTConsume);
}

// The compiled grammar with the start symbol on top.
Aut *compiled(const std::vector<Rule> &rules, int start, bool cost_on_start, bool minimized) {
  Aut *m = RWTCompile(grammar_machine(rules, cost_on_start, minimized), nullptr, 0, AUTConsume);
  return RWTMutate(m, AUTSingleArc(0, start, start, 0.0f), AUTConsume);
}

// The written machine of each expansion. Each compiles the grammar afresh:
// walking a replace automaton numbers its states.
struct Written {
  std::string defined, shared;
  bool taken = false;  // the shared construction knew the structure
};

Written both_ways(const std::vector<Rule> &rules, int start, bool cost_on_start, bool minimized) {
  Written w;
  Aut *a = compiled(rules, start, cost_on_start, minimized);
  {
    AutRef e(AUTMinimizeEncoded(aut_basic_class.copy(a, &aut_basic_class), AUTConsume));
    w.defined = aut_to_text(e.get());
  }
  RWTFreeReplace(a);
  Aut *b = compiled(rules, start, cost_on_start, minimized);
  if (Aut *s = rwt_expand_grammar_shared(b)) {
    w.taken = true;
    AutRef e(AUTMinimizeEncoded(s, AUTConsume));
    w.shared = aut_to_text(e.get());
  }
  RWTFreeReplace(b);
  return w;
}

// Random grammars from a seed: groups of one to three non-terminals, each
// group right-linear, left-linear or not recursive, whose bodies call the
// members of later groups anywhere (so that later groups are shared by many
// callers), terminals a to d, and costs.
struct Shape {
  int groups;
  int calls_per_body;  // most calls to later groups in a body
  bool chain;          // every group calls the next one, at the end of a body
  bool costs;
};

std::vector<Rule> random_grammar(unsigned seed, const Shape &shape, int *start) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  std::vector<std::vector<int>> members(shape.groups);
  std::vector<int> kinds(shape.groups);
  int next = kFirstNonterminal;
  for (int g = 0; g < shape.groups; ++g) {
    kinds[g] = pick(3);  // 0 not recursive, 1 right-linear, 2 left-linear
    for (int k = shape.chain ? 1 : 1 + pick(3); k > 0; --k) members[g].push_back(next++);
  }
  static const float kCosts[] = {0.5f, 1.0f, 1.5f, 2.0f, -0.5f};
  auto cost = [&] { return shape.costs && pick(3) == 0 ? kCosts[pick(5)] : 0.0f; };
  std::vector<Rule> rules;
  for (int g = 0; g < shape.groups; ++g) {
    const bool last = g + 1 == shape.groups;
    for (int m : members[g]) {
      // One rule that ends the recursion, then a few more.
      rules.push_back({m, {1 + pick(4)}, cost()});
      if (shape.chain && !last) rules.push_back({m, {1 + pick(4), members[g + 1][0]}, cost()});
      for (int r = pick(4); r > 0; --r) {
        Rule rule{m, {}, cost()};
        for (int i = pick(3); i > 0; --i) rule.body.push_back(1 + pick(4));
        for (int c = last ? 0 : pick(shape.calls_per_body + 1); c > 0; --c) {
          const int h = g + 1 + pick(shape.groups - g - 1);
          const int callee = members[h][(size_t)pick((int)members[h].size())];
          rule.body.insert(rule.body.begin() + pick((int)rule.body.size() + 1), callee);
        }
        const int self = members[g][(size_t)pick((int)members[g].size())];
        if (kinds[g] == 1 && pick(2)) rule.body.push_back(self);
        if (kinds[g] == 2 && pick(2)) rule.body.insert(rule.body.begin(), self);
        rules.push_back(rule);
      }
    }
  }
  // Every later group is called from an earlier one, so that the start
  // symbol reaches the whole grammar.
  for (int g = 1; g < shape.groups && !shape.chain; ++g) {
    const int caller = pick(g);
    Rule rule{members[caller][(size_t)pick((int)members[caller].size())], {1 + pick(4)}, cost()};
    rule.body.insert(rule.body.begin() + pick(2), members[g][(size_t)pick((int)members[g].size())]);
    rules.push_back(rule);
  }
  // The start symbol calls every member of the first group.
  *start = kFirstNonterminal - 1;
  for (int m : members[0]) rules.push_back({*start, {1 + pick(4), m}, cost()});
  // The start symbol's rules first, the others shuffled.
  std::shuffle(rules.begin(), rules.end(), rng);
  std::stable_partition(rules.begin(), rules.end(), [&](const Rule &r) { return r.lhs == *start; });
  return rules;
}

TEST(GrammarExpand, SameWrittenMachineAsTheDefinedExpansion) {
  const Shape shapes[] = {
      {4, 1, false, false}, {6, 2, false, true}, {8, 2, false, false},
      {8, 3, false, true},  {12, 1, true, true}, {30, 0, true, false},
  };
  for (const Shape &shape : shapes)
    for (unsigned seed = 1; seed <= 12; ++seed) {
      int start;
      const std::vector<Rule> rules = random_grammar(seed, shape, &start);
      for (bool minimized : {true, false}) {
        SCOPED_TRACE("groups " + std::to_string(shape.groups) + ", seed " + std::to_string(seed) +
                     (minimized ? ", minimized grammar" : ", one path a rule"));
        const Written w = both_ways(rules, start, seed % 2 == 0, minimized);
        ASSERT_TRUE(w.taken);
        ASSERT_EQ(w.shared, w.defined);
      }
    }
}

// The expansion the grammar compiler takes, on either side of the rule:
// the written machine is the defined one whichever path is taken.
TEST(GrammarExpand, EitherPathWritesTheDefinedMachine) {
  struct Case {
    const char *name;
    Shape shape;
    unsigned seed;
    bool shared;  // the rule takes the machine of places
    bool cost_on_start = true;  // else the rules' costs stand at the ends of bodies
  } cases[] = {
      {"small and shallow: the copy", {4, 1, false, true}, 3, false},
      {"a chain one level too deep", {kRwtExpansionDepth, 0, true, true}, 1, true},
      {"a chain just deep enough for the copy", {kRwtExpansionDepth - 1, 0, true, false}, 1, false},
      {"callees shared by many callers", {14, 3, false, true}, 1, true},
      {"a costless chain one level too deep", {kRwtExpansionDepth, 0, true, false}, 1, true},
      {"costless callees shared by many callers", {14, 3, false, false}, 3, true},
      {"costs at the ends: a chain one level too deep", {kRwtExpansionDepth, 0, true, true}, 1,
       true, false},
      {"costs at the ends: callees shared by many callers", {14, 3, false, true}, 1, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int start;
    const std::vector<Rule> rules = random_grammar(c.seed, c.shape, &start);
    const Written w = both_ways(rules, start, c.cost_on_start, true);
    Aut *m = compiled(rules, start, c.cost_on_start, true);
    Aut *held = aut_retain(m);
    AutRef e(AUTMinimizeEncoded(RWTExpandGrammar(m), AUTConsume));
    RWTFreeReplace(held);
    EXPECT_EQ(aut_to_text(e.get()), w.defined);
    EXPECT_EQ(w.shared, w.defined);
    // Which path the rule took, from the figures it took it on.
    Aut *again = compiled(rules, start, c.cost_on_start, true);
    uint64_t bound = 0;
    int depth = 0;
    ASSERT_TRUE(rwt_grammar_expansion_figures(again, &bound, &depth));
    EXPECT_EQ(rwt_grammar_expansion_shared(bound, depth), c.shared) << bound << " " << depth;
    RWTFreeReplace(again);
  }
}

TEST(GrammarExpand, TheRule) {
  struct Case {
    uint64_t bound;
    int depth;
    bool shared;
  } cases[] = {
      {1, 0, false},
      {kRwtExpansionStates, kRwtExpansionDepth, false},
      {kRwtExpansionStates + 1, 0, true},
      {1, kRwtExpansionDepth + 1, true},
      {UINT64_MAX, 1, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(rwt_grammar_expansion_shared(c.bound, c.depth), c.shared)
        << c.bound << " " << c.depth;
}

// Components that are stored machines, plain or seen through views that
// enter them elsewhere or end them elsewhere, a replace automaton without
// a view, and calls into components without a start: the same machine as
// the copy, calls or no calls.
TEST(GrammarExpand, ComponentsOfEveryKind) {
  auto structure = [] {
    AutArray *array = aut_array_new(20);
    // 10: a stored machine; 11: a view of it entered at state 1 whose state
    // 2 ends with cost 1.5; 12: a replace automaton calling 10 twice; 13: a
    // machine without a start; 14: a view of 12 entered at its state 1.
    Aut *plain = aut_from_text("0 -> 1 1/0.5\n1 -> 2 2\n0 -> 2 3/1\nfinal 2 0.25\nfinal 1 2\n");
    aut_array_set(array, 10, plain);
    aut_array_set(array, 11, AUTOverrideEnds(plain, 1, 0, 1.5f, AUTDelay));
    Aut *inner_top = aut_from_text("0 -> 1 10/0.5\n1 -> 2 10\n1 -> 2 4\n2 -> 3 13\nfinal 2 0.5\n");
    Aut *inner = replace_new(inner_top, aut_array_retain(array), 0);
    aut_array_set(array, 12, inner);
    aut_array_set(array, 13, aut_from_text("start -1\n"));
    const int entered = replace_state((ReplaceRep *)inner->rep, 1, 0, -1);
    aut_array_set(array, 14, AUTOverrideEnds(inner, entered, -1, kAutInfinity, AUTDelay));
    Aut *top = aut_from_text(
        "0 -> 1 11\n0 -> 1 12/1\n1 -> 2 14\n1 -> 2 10/2\n2 -> 3 13\n0 -> 3 5\n"
        "final 2\nfinal 3 1\n");
    return RWTMakeReplace(top, array, AUTConsume);
  };
  Aut *a = structure();
  AutRef want(AUTMinimizeEncoded(aut_basic_class.copy(a, &aut_basic_class), AUTConsume));
  RWTFreeReplace(a);
  Aut *b = structure();
  Aut *s = rwt_expand_grammar_shared(b);
  ASSERT_NE(s, nullptr);
  AutRef got(AUTMinimizeEncoded(s, AUTConsume));
  RWTFreeReplace(b);
  EXPECT_EQ(aut_to_text(got.get()), aut_to_text(want.get()));
}

// Two views of one body that end at the same state with different final
// costs are two callees, not one: each call returns with its own view's
// cost. The top is long enough for RWTExpandGrammar to take the machine of
// places rather than the copy.
TEST(GrammarExpand, ViewsEndingAtOneStateWithDifferentCostsStayApart) {
  const int chain = (int)kRwtExpansionStates;
  auto structure = [chain] {
    AutArray *array = aut_array_new(20);
    Aut *body = aut_from_text("0 -> 1 2\nfinal 1 0.25\n");
    aut_array_set(array, 11, AUTOverrideEnds(body, -1, 1, 1.0f, AUTDelay));
    aut_array_set(array, 12, AUTOverrideEnds(body, -1, 1, 2.0f, AUTDelay));
    aut_release(body);
    // A chain of label 1, then a call of each view, each followed by its
    // own label (3 after view 11, 4 after view 12).
    std::string top;
    for (int i = 0; i < chain; ++i) top += std::to_string(i) + " -> " + std::to_string(i + 1) + " 1\n";
    const std::string end = std::to_string(chain), after11 = std::to_string(chain + 1),
                      after12 = std::to_string(chain + 2), last = std::to_string(chain + 3);
    top += end + " -> " + after11 + " 11\n" + end + " -> " + after12 + " 12\n" + after11 +
           " -> " + last + " 3\n" + after12 + " -> " + last + " 4\nfinal " + last + "\n";
    return RWTMakeReplace(aut_from_text(top), array, AUTConsume);
  };
  Aut *a = structure();
  AutRef want(AUTMinimizeEncoded(aut_basic_class.copy(a, &aut_basic_class), AUTConsume));
  RWTFreeReplace(a);

  Aut *m = structure();
  uint64_t bound = 0;
  int depth = 0;
  ASSERT_TRUE(rwt_grammar_expansion_figures(m, &bound, &depth));
  ASSERT_TRUE(rwt_grammar_expansion_shared(bound, depth));
  Aut *held = aut_retain(m);
  AutRef got(AUTMinimizeEncoded(RWTExpandGrammar(m), AUTConsume));
  RWTFreeReplace(held);
  // Thousands of states: said without printing both.
  EXPECT_TRUE(aut_to_text(got.get()) == aut_to_text(want.get())) << "not the defined copy";
  Labels path(chain, 1);
  path.push_back(2);
  for (const auto &[last, cost] : {std::pair{3, 1.0f}, std::pair{4, 2.0f}}) {
    path.push_back(last);
    EXPECT_EQ(aut_best_cost(want.get(), path), cost) << last;
    EXPECT_EQ(aut_best_cost(got.get(), path), cost) << last;
    path.pop_back();
  }
}

// A chain of non-terminals is expanded however long it is: the copy walked
// one nested automaton per pending call and stopped past a few thousand.
TEST(GrammarExpand, LongChains) {
  const int n = 5000;
  std::vector<Rule> rules;
  for (int i = 0; i < n; ++i)
    rules.push_back({kFirstNonterminal + i, {1, kFirstNonterminal + i + 1}, 0.0f});
  rules.push_back({kFirstNonterminal + n, {2}, 0.5f});
  Aut *m = compiled(rules, kFirstNonterminal, false, false);
  Aut *held = aut_retain(m);
  AutRef e(AUTMinimizeEncoded(RWTExpandGrammar(m), AUTConsume));
  RWTFreeReplace(held);
  // One path: n times a, then b, at cost 0.5 (epsilons skipped).
  Aut *a = e.get();
  std::vector<int> labels;
  float cost = 0.0f;
  int s = a->cls->start(a);
  for (;;) {
    AutArc *arcs;
    const int count = a->cls->arcs(a, s, &arcs);
    if (count == 0) break;
    ASSERT_EQ(count, 1);
    if (arcs[0].in != 0) labels.push_back(arcs[0].in);
    cost += arcs[0].cost;
    s = arcs[0].dest;
  }
  EXPECT_EQ(cost + a->cls->final(a, s), 0.5f);
  std::vector<int> want(n, 1);
  want.push_back(2);
  EXPECT_EQ(labels, want);
}

// Structures the machine of places does not know are left to the copy:
// states already numbered, a lazy top, a view of a view, calls that can
// recurse (which the copy refuses, as before).
TEST(GrammarExpand, UnknownStructuresTakeTheCopy) {
  auto grammar = [] {
    return compiled({{100, {1, 101}, 0.0f}, {101, {2}, 0.0f}}, 100, false, false);
  };
  {
    Aut *m = grammar();
    m->cls->start(m);  // numbers the start
    EXPECT_EQ(rwt_expand_grammar_shared(m), nullptr);
    RWTFreeReplace(m);
  }
  {
    Aut *m = grammar();
    AutArray *array = RWTReplaceGetAutArray(m);
    Aut *view = aut_retain(aut_array_get(array, 101));
    aut_array_set(array, 101, AUTOverrideEnds(view, -1, -1, 0.0f, AUTConsume));
    EXPECT_EQ(rwt_expand_grammar_shared(m), nullptr);
    RWTFreeReplace(m);
  }
  {
    Aut *one = AUTSingleArc(0, 100, 100, 0.0f), *other = AUTSingleArc(0, 1, 1, 0.0f);
    Aut *lazy = AUTUnite(one, other, AUTDelay);
    aut_release(one);
    aut_release(other);
    Aut *m = RWTMutate(grammar(), lazy, AUTConsume);
    EXPECT_EQ(rwt_expand_grammar_shared(m), nullptr);
    RWTFreeReplace(m);
  }
  std::string crash;
  std::vector<FatalOutcome> outcomes = run_cases_in_child(
      {[] {
        // A component that calls itself.
        AutArray *array = aut_array_new(20);
        Aut *inner = replace_new(aut_from_text("0 -> 1 10\nfinal 1\n"), aut_array_retain(array), 0);
        aut_array_set(array, 10, inner);
        Aut *m = RWTMakeReplace(AUTSingleArc(0, 10, 10, 0.0f), array, AUTConsume);
        EXPECT_EQ(rwt_expand_grammar_shared(m), nullptr);
        RWTExpandGrammar(m);
      }},
      &crash);
  EXPECT_EQ(crash, "");
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].fatal);
  EXPECT_EQ(outcomes[0].message,
            "ERROR: replace automaton recurses without bound -- replace_start.\n");
}

}  // namespace
