// The grammar machine united rule by rule, against the fold that defines it
// (the whole grammar minimized through codes after every rule): the same
// machine up to state numbering on random grammars from fixed seeds, costly
// ones with equal labels at different costs among them; the same written
// machine once grammar compilation, the start symbol's expansion and the
// final minimization have run, byte for byte where no state of the grammar
// machine has two arcs with equal labels; and the rules that the union
// hands back as they are.
#include "rewrite/grammar_union.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "automaton/epsilon.h"
#include "rewrite/grammar.h"
#include "rewrite/lists.h"
#include "tests/support/aut_text.h"

namespace {

// A rule A -> B as the rule-line compiler makes it: (A:0)(0:B), B a row of
// slots, each a choice among labels with costs, maybe optional.
struct Choice {
  int label;
  float cost;
};
struct Slot {
  std::vector<Choice> choices;
  bool optional = false;
};
struct RuleShape {
  int lhs;
  std::vector<Slot> body;
  float start_cost = 0.0f;
  float final_cost = 0.0f;
};

Aut *rule_machine(const RuleShape &r) {
  Aut *g = AUTNewEmpty(1, &aut_basic_class);
  AutClass *k = g->cls;
  k->addstates(g, 2);
  k->setstart(g, 0);
  AutArc first{r.lhs, 0, r.start_cost, 1};
  k->addarcs(g, 0, &first, 1);
  int p = 1;
  for (const Slot &slot : r.body) {
    const int q = k->addstates(g, 1);
    for (const Choice &c : slot.choices) {
      AutArc arc{0, c.label, c.cost, q};
      k->addarcs(g, p, &arc, 1);
    }
    if (slot.optional) {
      AutArc skip{0, 0, 0.0f, q};
      k->addarcs(g, p, &skip, 1);
    }
    p = q;
  }
  k->setfinal(g, p, r.final_cost);
  return AUTMinimizeEncoded(AUTDropEpsilonsMode(g, AUTConsume), AUTConsume);
}

// The defining fold.
Aut *fold(const std::vector<Aut *> &rules) {
  Aut *g = nullptr;
  for (Aut *r : rules) {
    if (g == nullptr) {
      g = aut_basic_class.copy(r, &aut_basic_class);  // the union works in place
      continue;
    }
    g = AUTMinimizeEncoded(AUTDropEpsilonsMode(AUTUnite(g, r, AUTConsume), AUTConsume), AUTConsume);
  }
  return g;
}

Aut *united(const std::vector<Aut *> &rules) {
  RwtGrammarUnion *u = RWTGrammarUnionCreate();
  for (Aut *r : rules) RWTGrammarUnionAdd(u, r);
  Aut *g = RWTGrammarUnionResult(u);
  RWTGrammarUnionFree(u);
  return g;
}


// Some state has two arcs with equal input and output labels: then the
// order of its arcs, sorted with their destinations, follows the numbering.
bool has_label_twins(Aut *a) {
  const int n = a->cls->numstates(a);
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    const int na = a->cls->arcs(a, s, &arcs);
    for (int i = 0; i + 1 < na; ++i)
      if (arcs[i].in == arcs[i + 1].in && arcs[i].out == arcs[i + 1].out) return true;
  }
  return false;
}

// What the grammar compiler writes for grammar machine g (consumed).
Aut *written(Aut *g, int start_label) {
  Aut *m = RWTCompile(g, nullptr, 0, AUTConsume);
  if (start_label < RWTReplaceGetAutArray(m)->count)
    m = RWTMutate(m, AUTSingleArc(0, start_label, start_label, 0.0f), AUTConsume);
  Aut *e = aut_basic_class.copy(m, &aut_basic_class);
  RWTFreeReplace(m);
  return AUTMinimizeEncoded(e, AUTConsume);
}

// Random grammars from a seed. Terminals are 1 to 4, non-terminals 10 up,
// in groups that are right-linear (a member only in a body's last slot),
// left-linear (only in the first) or not recursive; a body names
// non-terminals of later groups anywhere, so that every grammar compiles.
// Costs come from a few values, so that labels meet at different costs;
// `costly` false makes every cost 0.
std::vector<RuleShape> random_grammar(unsigned seed, bool costly, int rule_count) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  auto cost = [&]() { return costly ? (float)pick(3) * 0.5f : 0.0f; };
  const int groups = 2 + pick(4);
  std::vector<std::vector<int>> members(groups);
  std::vector<int> kind(groups);
  int label = 10;
  for (int g = 0; g < groups; ++g) {
    kind[g] = pick(3);  // 0 not recursive, 1 right-linear, 2 left-linear
    for (int i = 1 + pick(2); i > 0; --i) members[g].push_back(label++);
  }
  auto terminal_slot = [&]() {
    Slot s;
    for (int i = 1 + pick(3); i > 0; --i) s.choices.push_back({1 + pick(4), cost()});
    s.optional = pick(5) == 0;
    return s;
  };
  std::vector<RuleShape> rules;
  // The start symbol first, then a plain rule for every non-terminal.
  rules.push_back({members[0][0], {terminal_slot(), terminal_slot()}, cost(), cost()});
  for (int g = 0; g < groups; ++g)
    for (int m : members[g]) rules.push_back({m, {terminal_slot()}, 0.0f, cost()});
  while ((int)rules.size() < rule_count) {
    const int g = pick(groups);
    RuleShape r{members[g][pick((int)members[g].size())], {}, pick(4) == 0 ? cost() : 0.0f, cost()};
    for (int i = pick(3); i >= 0; --i) {
      Slot s = terminal_slot();
      if (g + 1 < groups && pick(4) == 0) {
        const std::vector<int> &later = members[g + 1 + pick(groups - g - 1)];
        s.choices.push_back({later[pick((int)later.size())], cost()});
      }
      r.body.push_back(s);
    }
    if (kind[g] != 0 && pick(2) == 0) {
      Slot self{{{members[g][pick((int)members[g].size())], cost()}}, false};
      if (kind[g] == 1)
        r.body.push_back(self);
      else
        r.body.insert(r.body.begin(), self);
    }
    // Now and then a rule again, at another cost.
    if (!rules.empty() && pick(6) == 0) {
      r = rules[(size_t)pick((int)rules.size())];
      r.final_cost += costly ? 0.5f : 0.0f;
    }
    rules.push_back(r);
  }
  return rules;
}

struct Machines {
  std::vector<Aut *> rules;
  explicit Machines(const std::vector<RuleShape> &shapes) {
    for (const RuleShape &r : shapes) rules.push_back(rule_machine(r));
  }
  ~Machines() {
    for (Aut *r : rules) aut_release(r);
  }
};

TEST(GrammarUnion, SameMachineAsTheFoldOnRandomGrammars) {
  for (bool costly : {false, true})
    for (unsigned seed = 1; seed <= 150; ++seed) {
      SCOPED_TRACE((costly ? "costly, seed " : "costless, seed ") + std::to_string(seed));
      Machines m(random_grammar(seed, costly, 2 + (int)(seed % 70)));
      AutRef want(fold(m.rules)), got(united(m.rules));
      ASSERT_EQ(aut_canonical_text(got.get()), aut_canonical_text(want.get()));
    }
}

TEST(GrammarUnion, SameWrittenMachineAsTheFold) {
  for (bool costly : {false, true})
    for (unsigned seed = 100; seed < 130; ++seed) {
      SCOPED_TRACE((costly ? "costly, seed " : "costless, seed ") + std::to_string(seed));
      const std::vector<RuleShape> shapes = random_grammar(seed, costly, 20 + (int)(seed % 20));
      Machines m(shapes);
      Aut *want_g = fold(m.rules);
      const bool twins = has_label_twins(want_g);
      if (!costly) {
        ASSERT_FALSE(twins);
      }
      AutRef want(written(want_g, shapes[0].lhs)), got(written(united(m.rules), shapes[0].lhs));
      if (twins)
        EXPECT_EQ(aut_canonical_text(got.get()), aut_canonical_text(want.get()));
      else
        EXPECT_EQ(aut_to_text(got.get()), aut_to_text(want.get()));
    }
}

// Cases chosen by hand, each against the fold.
TEST(GrammarUnion, ChosenGrammarsMatchTheFold) {
  struct Case {
    const char *name;
    std::vector<std::string> rules;  // machines as text
  } cases[] = {
      // The second rule's a<2> and the first's a<1> meet in one state: the
      // fold keeps a<1> only, so after the third rule a<2> leads to a state
      // that is not final.
      {"a dearer twin is dropped one rule later",
       {"transducer\n0 -> 1 10:0\n1 -> 2 0:1/1\nfinal 2\n",
        "transducer\n0 -> 1 10:0\n1 -> 2 0:1/2\nfinal 2\n",
        "transducer\n0 -> 1 10:0\n1 -> 2 0:1/2\n2 -> 3 0:2\nfinal 3\n"}},
      // Two final costs in one state keep the least.
      {"final costs",
       {"transducer\n0 -> 1 10:0\n1 -> 2 0:1\nfinal 2 1\n",
        "transducer\n0 -> 1 10:0\n1 -> 2 0:1\nfinal 2 0.5\n",
        "transducer\n0 -> 1 10:0\n1 -> 2 0:1\n2 -> 3 0:2\nfinal 2 2\nfinal 3\n"}},
      // A rule machine with two arcs of one triple, and one with an
      // epsilon, as no rule-line compiler makes them.
      {"rules not deterministic over triples",
       {"transducer\n0 -> 1 10:0\n0 -> 2 10:0\n1 -> 3 0:1\n2 -> 3 0:2\nfinal 3\n",
        "transducer\n0 -> 1 11:0\n1 -> 2 0:0/1\n1 -> 2 0:1\n2 -> 3 0:2\nfinal 3\n",
        "transducer\n0 -> 1 10:0\n1 -> 2 0:1\nfinal 2\n"}},
      // Rules without paths leave the union alone; so does a dead branch.
      {"empty rules and dead states",
       {"transducer\nstart -1\n", "transducer\n0 -> 1 10:0\n1 -> 2 0:1\n1 -> 3 0:2\nfinal 2\n",
        "transducer\n0 -> 1 10:0\n"}},
      {"only empty rules", {"transducer\nstart -1\n", "transducer\n0 -> 1 10:0\n"}},
      // Infinite costs are no paths.
      {"infinite costs",
       {"transducer\n0 -> 1 10:0\n1 -> 2 0:1/inf\n1 -> 3 0:2\nfinal 3\n",
        "transducer\n0 -> 1 11:0\n1 -> 2 0:1\nfinal 2 inf\nfinal 1\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Aut *> rules;
    for (const std::string &text : c.rules) rules.push_back(aut_from_text(text));
    AutRef want(fold(rules)), got(united(rules));
    EXPECT_EQ(aut_canonical_text(got.get()), aut_canonical_text(want.get()));
    for (Aut *r : rules) aut_release(r);
  }
}

TEST(GrammarUnion, RulesHandedBack) {
  // No rule: nothing.
  RwtGrammarUnion *u = RWTGrammarUnionCreate();
  EXPECT_EQ(RWTGrammarUnionResult(u), nullptr);
  // One rule: the rule itself, as the fold leaves it (dead state and all).
  Aut *one = aut_from_text("transducer\n0 -> 1 10:0\n1 -> 2 0:1\n1 -> 3 0:2/inf\nfinal 2\n");
  RWTGrammarUnionAdd(u, one);
  Aut *got = RWTGrammarUnionResult(u);
  EXPECT_EQ(got, one);
  aut_release(got);
  RWTGrammarUnionFree(u);
  EXPECT_EQ(one->refcount, 1);
  aut_release(one);

  // A rule with a loop: the fold's machine is cyclic, and the union hands
  // back that rule, which grammar compilation refuses just the same.
  Aut *plain = aut_from_text("transducer\n0 -> 1 10:0\n1 -> 2 0:1\nfinal 2\n");
  Aut *loop = aut_from_text("transducer\n0 -> 1 11:0\n1 -> 1 0:1\n1 -> 2 0:2\nfinal 2\n");
  AutRef folded(fold({plain, loop, plain}));
  EXPECT_FALSE(AUTQueryProps(folded.get(), AUTPropAcyclic));
  for (const std::vector<Aut *> &order :
       {std::vector<Aut *>{plain, loop, plain}, std::vector<Aut *>{loop, plain}}) {
    AutRef g(united(order));
    EXPECT_EQ(g.get(), loop);
  }
  // A loop among states without a path to a final cost does not count.
  Aut *dead_loop =
      aut_from_text("transducer\n0 -> 1 11:0\n1 -> 3 0:1\n3 -> 3 0:1\n1 -> 2 0:2\nfinal 2\n");
  AutRef want(fold({plain, dead_loop})), g(united({plain, dead_loop}));
  EXPECT_EQ(aut_canonical_text(g.get()), aut_canonical_text(want.get()));
  for (Aut *r : {plain, loop, dead_loop}) {
    EXPECT_EQ(r->refcount, 1);
    aut_release(r);
  }
}

}  // namespace
