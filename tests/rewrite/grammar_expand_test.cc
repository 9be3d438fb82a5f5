// The expansion of compiled grammars through places and pending futures,
// against the defined expansion (a copy of the replace automaton): after
// minimization through codes, as the grammar compiler writes its machine,
// the two must be the same machine, numbered the same, on random grammars
// with shared non-terminals, right- and left-linear groups, costs, calls in
// the middle of bodies and chains.
#include "rewrite/grammar_expand.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rewrite/grammar.h"
#include "rewrite/lists.h"
#include "tests/support/aut_text.h"

namespace {

constexpr int kFirstNonterminal = 100;

struct Rule {
  int lhs;
  std::vector<int> body;
  float cost;
};

// The grammar transducer: one path per rule, (lhs:0) then (0:symbol) for
// each symbol; the cost on the start arc or on the final state. Minimized
// with its codes, as the grammar compiler hands it over, when asked.
Aut *grammar_machine(const std::vector<Rule> &rules, bool cost_on_start, bool minimized) {
  Aut *g = AUTNewEmpty(1, &aut_basic_class);
  AutClass *k = g->cls;
  k->addstates(g, 1);
  k->setstart(g, 0);
  for (const Rule &r : rules) {
    int p = k->addstates(g, 1);
    const AutArc first{r.lhs, 0, cost_on_start ? r.cost : 0.0f, p};
    k->addarcs(g, 0, &first, 1);
    for (int sym : r.body) {
      const int q = k->addstates(g, 1);
      const AutArc arc{0, sym, 0.0f, q};
      k->addarcs(g, p, &arc, 1);
      p = q;
    }
    k->setfinal(g, p, cost_on_start ? 0.0f : r.cost);
  }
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
  auto cost = [&] { return shape.costs && pick(3) == 0 ? 0.5f * (float)(1 + pick(4)) : 0.0f; };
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
  *start = members[0][0];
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

}  // namespace
