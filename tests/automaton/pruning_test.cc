// Pruning: threshold and state limit, the tolerance at the bound, first-use
// numbering of the new machine, in place and on copies, and a cross-check
// against distances from Bellman-Ford on random machines.
#include <gtest/gtest.h>

#include <climits>

#include "automaton/automaton.h"
#include "tests/automaton/class_twins.h"
#include "tests/automaton/cost_reference.h"
#include "tests/support/aut_text.h"

namespace {

const float inf = kAutInfinity;

std::string pruned(const std::string &text, float threshold, int limit, int mode) {
  AutRef a(aut_from_text(text));
  Aut *r = AUTPrune(mode == AUTConsume ? aut_retain(a.get()) : a.get(), threshold, limit, mode);
  std::string out = aut_to_text(r);
  aut_release(r);
  return out;
}

// Paths: 0 -1-> 1 -> final (cost 1), 0 -2-> 2 -> final (cost 2.5), 0 -3-> 3
// (no final reachable), 4 unreachable, and an arc of cost +Infinity.
const char *kMachine =
    "0 -> 1 1/1\n0 -> 2 2/2\n0 -> 3 3/0\n0 -> 1 5/inf\n2 -> 1 4/2\n4 -> 1 1\n"
    "final 1 0\nfinal 2 0.5\nstates 5\n";

TEST(Prune, NoThresholdKeepsTheTrimPart) {
  const char *want =
      "acceptor\nstates 3\nstart 0\n0 -> 1 1/1\n0 -> 2 2/2\nfinal 1\n2 -> 1 4/2\nfinal 2 0.5\n";
  EXPECT_EQ(pruned(kMachine, inf, INT_MAX, AUTNorm), want);
  EXPECT_EQ(pruned(kMachine, inf, INT_MAX, AUTConsume), want);
}

TEST(Prune, ThresholdAndItsTolerance) {
  struct Case {
    float threshold;
    bool keeps_2;
  } cases[] = {{0.0f, false}, {1.5f, true}, {1.5f - 0.0009765625f, true}, {1.498f, false}};
  for (const Case &c : cases) {
    std::string got = pruned(kMachine, c.threshold, INT_MAX, AUTConsume);
    EXPECT_EQ(got.find("final 2 0.5") != std::string::npos, c.keeps_2) << c.threshold << "\n" << got;
    EXPECT_NE(got.find("0 -> 1 1/1"), std::string::npos);
  }
  // An arc whose best path passes the bound goes even when both states stay.
  EXPECT_EQ(pruned("0 -> 1 1/1\n0 -> 1 2/1.5\nfinal 1\n", 0.25f, INT_MAX, AUTNorm),
            "acceptor\nstates 2\nstart 0\n0 -> 1 1/1\nfinal 1\n");
}

TEST(Prune, FirstUseNumbering) {
  // Only 0 -> 2 survives: two states, 0 and 1.
  EXPECT_EQ(pruned("0 -> 1 1/5\n0 -> 2 2/1\nfinal 1\nfinal 2\n", 1.0f, INT_MAX, AUTNorm),
            "acceptor\nstates 2\nstart 0\n0 -> 1 2/1\nfinal 1\n");
  // A kept state before the destinations of its arcs, by ascending source.
  EXPECT_EQ(pruned("0 -> 3 1\n0 -> 1 2\n1 -> 2 3\n2 -> 3 4\nfinal 3\nfinal 2\n", inf, INT_MAX,
                   AUTNorm),
            "acceptor\nstates 4\nstart 0\n0 -> 1 1\n0 -> 2 2\nfinal 1\n2 -> 3 3\n3 -> 1 4\n"
            "final 3\n");
  // The start need not come first; in place the survivors keep their order.
  EXPECT_EQ(pruned("start 3\n1 -> 2 1\n3 -> 1 2\nfinal 2\nstates 4\n", inf, INT_MAX, AUTNorm),
            "acceptor\nstates 3\nstart 2\n0 -> 1 1\nfinal 1\n2 -> 0 2\n");
  EXPECT_EQ(pruned("start 3\n0 -> 2 1\n3 -> 0 2\nfinal 2\n", inf, INT_MAX, AUTConsume),
            "acceptor\nstates 3\nstart 2\n0 -> 1 1\nfinal 1\n2 -> 0 2\n");
}

// A final cost is an arc into the super-final state: a kept state's final
// cost goes when the path it ends costs more than the bound.
TEST(Prune, FinalCostsBeyondTheBound) {
  const char *text = "0 -> 1 1/0.5\nfinal 0 1\nfinal 1 0.25\n";
  for (int mode : {(int)AUTNorm, (int)AUTConsume}) {
    // The best path costs 0.75; the empty string's 1 lies beyond it.
    EXPECT_EQ(pruned(text, 0.0f, INT_MAX, mode), "acceptor\nstates 2\nstart 0\n0 -> 1 1/0.5\nfinal 1 0.25\n");
    EXPECT_EQ(pruned(text, 0.25f, INT_MAX, mode),
              "acceptor\nstates 2\nstart 0\n0 -> 1 1/0.5\nfinal 0 1\nfinal 1 0.25\n");
  }
}

// A limit of n keeps the n - 1 states that the search settles first; the
// super-final pseudo state, into which final costs lead, takes no place, so
// the final costs of the states kept stay.
TEST(Prune, StateLimit) {
  // Settled in the order 0, 1, 2, 3 (by distance plus potential): the arc
  // into a state beyond the limit goes, although that state has a final
  // cost close by.
  const char *text = "0 -> 1 1/1\n1 -> 2 2/1\n0 -> 3 3/5\nfinal 1 10\nfinal 2 0\nfinal 3 0\n";
  struct Case {
    int limit;
    const char *want;
    const char *in_place = nullptr;  // when the numbering differs in place
  } cases[] = {
      {1, "acceptor\nstates 0\nstart -1\n"},
      {2, "acceptor\nstates 1\nstart 0\n"},
      {3, "acceptor\nstates 2\nstart 0\n0 -> 1 1/1\nfinal 1 10\n"},
      {4, "acceptor\nstates 3\nstart 0\n0 -> 1 1/1\n1 -> 2 2/1\nfinal 1 10\nfinal 2\n"},
      {5, "acceptor\nstates 4\nstart 0\n0 -> 1 1/1\n0 -> 2 3/5\n1 -> 3 2/1\nfinal 1 10\nfinal 2\n"
          "final 3\n",
       "acceptor\nstates 4\nstart 0\n0 -> 1 1/1\n0 -> 3 3/5\n1 -> 2 2/1\nfinal 1 10\nfinal 2\n"
       "final 3\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(pruned(text, inf, c.limit, AUTNorm), c.want) << c.limit;
    EXPECT_EQ(pruned(text, inf, c.limit, AUTConsume), c.in_place ? c.in_place : c.want) << c.limit;
  }
  EXPECT_EQ(pruned(text, inf, INT_MAX, AUTNorm).find("states 4"), 9u);
  // A start that is final keeps its final cost under a limit of 2 (one
  // state): the best path, the empty string, fits in it.
  for (int mode : {(int)AUTNorm, (int)AUTConsume})
    EXPECT_EQ(pruned("0 -> 1 1/3\nfinal 0\nfinal 1\n", inf, 2, mode),
              "acceptor\nstates 1\nstart 0\nfinal 0\n")
        << mode;
}

TEST(Prune, NegativeThresholdRemovesEverything) {
  EXPECT_EQ(pruned(kMachine, -0.002f, INT_MAX, AUTNorm), "acceptor\nstates 0\nstart -1\n");
  EXPECT_EQ(pruned(kMachine, -0.002f, INT_MAX, AUTConsume), "acceptor\nstates 0\nstart -1\n");
  // Within the tolerance the best path stays.
  EXPECT_NE(pruned(kMachine, -0.0005f, INT_MAX, AUTNorm).find("0 -> 1 1/1"), std::string::npos);
}

TEST(Prune, NoStart) {
  const char *text = "states 2\nstart -1\n0 -> 1 1/3\n";
  Aut *a = aut_from_text(text);
  EXPECT_EQ(AUTPrune(a, 0.0f, INT_MAX, AUTConsume), a);
  Aut *b = AUTPrune(a, 0.0f, INT_MAX, AUTNorm);
  EXPECT_NE(b, a);
  EXPECT_EQ(aut_to_text(b), aut_to_text(a));
  aut_release(b);
  aut_release(a);
}

TEST(Prune, ClassesAndReferences) {
  static AutClass no_delete = make_basic_twin("no deletestates", AUTClassHasDeletestates, 0);
  Aut *a = twin_from_text(&no_delete, kMachine);
  aut_retain(a);
  Aut *r = AUTPrune(a, inf, INT_MAX, AUTConsume);
  EXPECT_STREQ(r->cls->name, "basic");
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(aut_to_text(r), pruned(kMachine, inf, INT_MAX, AUTNorm));
  aut_release(r);
  // Mode 2 is a copy like mode 0, and the input is left alone.
  Aut *c = AUTPrune(a, 0.0f, INT_MAX, AUTDelay);
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(a->cls->numstates(a), 5);
  EXPECT_EQ(c->cls->numstates(c), 2);
  aut_release(c);
  aut_release(a);
}

// Potentials known to be the distances to the final costs are used as they
// are, and the new machine takes the input's own potentials.
TEST(Prune, UsesKnownPotentials) {
  Aut *a = AUTComputePotentials(aut_from_text(kMachine), AUTPotentialToFinal, AUTConsume);
  ASSERT_TRUE(AUTQueryProps(a, AUTPropPotentialsToFinal));
  Aut *r = AUTPrune(a, 0.0f, INT_MAX, AUTNorm);
  EXPECT_EQ(aut_to_text(r), "acceptor\nstates 2\nstart 0\n0 -> 1 1/1\npotential 0 1\nfinal 1\n");
  aut_release(r);
  aut_release(a);
}

// The reference: distances by Bellman-Ford, the state and arc tests, and the
// expected machine built in the numbering of each mode.
std::string reference_prune(Aut *a, float threshold, bool in_place) {
  std::vector<double> d, p;
  std::vector<bool> reached;
  reference_from_start(a, &d, &reached);
  reference_to_final(a, &p);
  int n = a->cls->numstates(a), start = a->cls->start(a);
  double bound = (threshold == inf || p[start] == inf) ? inf : p[start] + threshold;
  auto within = [&](double x) { return x != inf && (bound == inf || x <= bound + kAutCostTolerance); };
  auto state_ok = [&](int x) { return within(d[x] + p[x]); };
  std::vector<int> map(n, -1);
  int next = 0;
  std::vector<std::pair<int, AutArc>> arcs;
  auto use = [&](int x) {
    if (map[x] == -1) map[x] = next++;
    return map[x];
  };
  if (in_place)
    for (int x = 0; x < n; ++x)
      if (state_ok(x)) use(x);
  for (int x = 0; x < n; ++x) {
    if (!state_ok(x)) continue;
    int rx = use(x);
    AutArc *as;
    int k = a->cls->arcs(a, x, &as);
    for (int i = 0; i < k; ++i) {
      double c = as[i].cost;
      if (c == inf || !within(d[x] + c + p[as[i].dest])) continue;
      AutArc arc = as[i];
      arc.dest = use(arc.dest);
      arcs.push_back({rx, arc});
    }
  }
  Aut *r = AUTNewEmpty(a->type, &aut_basic_class);
  if (next > 0) r->cls->addstates(r, next);
  r->cls->setstart(r, next > 0 ? map[start] : -1);
  for (int x = 0; x < n; ++x) {
    const double f = a->cls->final(a, x);
    if (map[x] != -1 && within(d[x] + f)) r->cls->setfinal(r, map[x], (float)f);
  }
  for (auto &[s, arc] : arcs) r->cls->addarcs(r, s, &arc, 1);
  std::string text = aut_to_text(r);
  aut_release(r);
  return text;
}

TEST(PruneReference, MatchesBellmanFord) {
  RandomShape shape;
  shape.max_states = 7;
  shape.inf_rate = 0.1;
  shape.final_rate = 0.35;
  for (bool negative : {false, true}) {
    shape.negative = negative;
    std::mt19937 rng(negative ? 31 : 30);
    for (int round = 0; round < 150; ++round) {
      AutRef a(random_machine(rng, shape));
      std::vector<double> d;
      std::vector<bool> reached;
      if (!reference_from_start(a.get(), &d, &reached) || !reference_to_final(a.get(), &d))
        continue;
      for (float threshold : {inf, 0.0f, 0.5f, 1.25f}) {
        for (bool in_place : {false, true}) {
          Aut *b = aut_basic_class.copy(a.get(), &aut_basic_class);
          Aut *r = AUTPrune(b, threshold, INT_MAX, in_place ? AUTConsume : AUTNorm);
          EXPECT_EQ(aut_to_text(r), reference_prune(a.get(), threshold, in_place))
              << "round " << round << " threshold " << threshold << " in place " << in_place
              << "\n"
              << aut_to_text(a.get());
          aut_release(r);
          if (!in_place) aut_release(b);
        }
      }
    }
  }
}

// Against the weighted relation of the machine: every string whose best
// path lies within the bound keeps its cost, none gains a cheaper one or
// comes from nowhere, and with threshold 0 only the best strings remain.
TEST(PruneReference, RelationWithinTheBound) {
  RandomShape shape;
  shape.final_rate = 0.5;
  const int max_len = 4;
  for (bool negative : {false, true}) {
    shape.negative = negative;
    std::mt19937 rng(negative ? 41 : 40);
    for (int round = 0; round < 150; ++round) {
      AutRef a(random_machine(rng, shape));
      std::vector<double> d, p;
      std::vector<bool> reached;
      if (!reference_from_start(a.get(), &d, &reached) || !reference_to_final(a.get(), &p)) continue;
      const int start = a->cls->start(a.get());
      if (start == -1 || p[start] == inf) continue;
      const Relation all = reference_relation(a.get(), shape.labels, max_len);
      for (float threshold : {0.0f, 0.5f, 1.25f}) {
        const double bound = p[start] + threshold + kAutCostTolerance;
        Relation within;
        for (const auto &[pair, cost] : all)
          if (cost <= bound) within[pair] = cost;
        for (int mode : {(int)AUTNorm, (int)AUTConsume}) {
          SCOPED_TRACE(testing::Message() << "round " << round << " threshold " << threshold << " mode "
                                          << mode << "\n" << aut_to_text(a.get()));
          Aut *b = aut_basic_class.copy(a.get(), &aut_basic_class);
          Aut *r = AUTPrune(b, threshold, INT_MAX, mode);
          const Relation got = reference_relation(r, shape.labels, max_len);
          Relation got_within;
          for (const auto &[pair, cost] : got) {
            auto was = all.find(pair);
            ASSERT_NE(was, all.end());
            EXPECT_GE(cost, was->second - kAutCostTolerance);
            if (cost <= bound) got_within[pair] = cost;
          }
          EXPECT_EQ(relation_diff(within, got_within, kAutCostTolerance), "");
          if (threshold == 0.0f) {
            EXPECT_EQ(relation_diff(within, got, kAutCostTolerance), "");
          }
          aut_release(r);
          if (mode != AUTConsume) aut_release(b);
        }
      }
    }
  }
}

}  // namespace
