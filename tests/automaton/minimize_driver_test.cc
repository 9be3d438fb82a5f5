// The minimization driver: costless, weighted, acyclic and cyclic acceptors,
// against the naive references on random machines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "automaton/automaton.h"
#include "tests/automaton/moore_reference.h"
#include "tests/automaton/relation_ref.h"
#include "tests/support/aut_text.h"

namespace {

std::string canon(const std::string &text) {
  AutRef a(aut_from_text(text));
  return aut_to_text(a.get());
}

std::string minimized(const char *text) {
  Aut *m = AUTMinimize(aut_from_text(text), AUTConsume);
  EXPECT_EQ(m->cls, &aut_basic_class);
  std::string out = aut_to_text(m);
  aut_release(m);
  return out;
}

TEST(MinimizeDriver, Examples) {
  struct Case {
    const char *name, *in, *out;
  };
  const Case cases[] = {
      {"two words sharing a suffix", "0 -> 1 1\n0 -> 2 3\n1 -> 3 2\n2 -> 3 2\nfinal 3\n",
       "0 -> 1 1\n0 -> 1 3\n1 -> 2 2\nfinal 2\n"},
      {"a two-state loop", "0 -> 1 1\n1 -> 0 1\nfinal 0\nfinal 1\n", "0 -> 0 1\nfinal 0\n"},
      // Futures that differ by a constant become one state; the offset moves
      // onto the arcs that enter it and the start's share onto the final.
      {"weighted futures equal up to an offset",
       "0 -> 1 1/1\n0 -> 2 2/2\n1 -> 3 3\n2 -> 3 3/1\nfinal 3\n",
       "0 -> 1 1\n0 -> 1 2/2\n1 -> 2 3\nfinal 2 1\npotential 0 1\n"},
      // +Infinity arcs of a costless acceptor are dropped before comparing.
      {"costless with an infinite arc",
       "0 -> 1 1\n0 -> 2 2\n1 -> 3 3/inf\nfinal 1\nfinal 2\nfinal 3\n",
       "0 -> 1 1\n0 -> 1 2\nfinal 1\n"},
      // An arc into a dead state must not keep states 1 and 2 apart.
      {"acyclic with a dead end", "0 -> 1 1\n0 -> 2 2\n1 -> 3 3\n2 -> 3 3\n1 -> 4 4\nfinal 3\n",
       "0 -> 1 1\n0 -> 1 2\n1 -> 2 3\nfinal 2\n"},
      {"cyclic with a dead end",
       "0 -> 1 1\n0 -> 2 2\n1 -> 0 3\n2 -> 0 3\n1 -> 4 4\nfinal 0\n",
       "0 -> 1 1\n0 -> 1 2\n1 -> 0 3\nfinal 0\n"},
      {"weighted with a dead end",
       "0 -> 1 1/1\n0 -> 2 2/1\n1 -> 3 3/2\n2 -> 3 3/2\n1 -> 4 4/1\nfinal 3\n",
       "0 -> 1 1\n0 -> 1 2\n1 -> 2 3\nfinal 2 3\npotential 0 3\npotential 1 2\n"},
      {"no final state", "0 -> 1 1\n", "states 0\nstart -1\n"},
      // The start merged into a lower state moves with it.
      {"a loop entered from a later start", "1 -> 0 1\n0 -> 0 1\nfinal 0\nfinal 1\nstart 1\n",
       "0 -> 0 1\nfinal 0\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(minimized(c.in), canon(c.out)) << c.name;

  Aut *e = AUTMinimize(AUTNewEmpty(0, &aut_basic_class), AUTConsume);
  EXPECT_EQ(AUTStateCount(e), 0);
  aut_release(e);
}

TEST(MinimizeDriver, NormLeavesTheInputAlone) {
  const char *text = "0 -> 1 1/1\n0 -> 2 2/2\n1 -> 3 3\n2 -> 3 3/1\nfinal 3\n";
  AutRef a(aut_from_text(text));
  AutRef m(AUTMinimize(a.get(), AUTNorm));
  EXPECT_NE(m.get(), a.get());
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(aut_to_text(a.get()), canon(text));
  EXPECT_EQ(AUTStateCount(m.get()), 3);
}

TEST(MinimizeDriverDeathTest, OnlyDeterministicAcceptors) {
  const char *texts[] = {"transducer\n0 -> 1 1:2\nfinal 1\n",
                         "0 -> 1 1\n0 -> 2 1\nfinal 1\nfinal 2\n",
                         "0 -> 1 0\n0 -> 2 0\nfinal 1\n"};
  for (const char *text : texts)
    for (int mode : {AUTNorm, AUTConsume, AUTDelay})
      EXPECT_EXIT(AUTMinimize(aut_from_text(text), mode), testing::ExitedWithCode(1),
                  "ERROR: AUT must be a deterministic acceptor -- AUTMinimize\\.");
}

// A naive weighted reference: distances to the finals by relaxation, costs
// pushed by them, then Moore's refinement on (final cost, label, cost, class).
int weighted_minimal_states(Aut *a) {
  int n = AUTStateCount(a);
  std::vector<double> fin(n);
  std::vector<std::vector<AutArc>> arcs(n);
  for (int s = 0; s < n; ++s) {
    fin[s] = a->cls->final(a, s);
    AutArcIter it = aut_arcs_open(a, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) arcs[s].push_back(*arc);
    aut_arcs_close(&it);
  }
  const double inf = INFINITY;
  std::vector<double> d(fin);
  for (int round = 0; round < n; ++round)
    for (int s = 0; s < n; ++s)
      for (const AutArc &arc : arcs[s]) d[s] = std::min(d[s], arc.cost + d[arc.dest]);
  // Only trimmed states count.
  RefDfa shape = ref_from_aut(a);
  std::vector<bool> reach(n, false);
  std::vector<int> stack{a->cls->start(a)};
  if (stack[0] < 0) return 0;
  reach[stack[0]] = true;
  while (!stack.empty()) {
    int s = stack.back();
    stack.pop_back();
    for (const AutArc &arc : arcs[s])
      if (!reach[arc.dest] && d[arc.dest] < inf) reach[arc.dest] = true, stack.push_back(arc.dest);
  }
  if (d[a->cls->start(a)] == inf) return 0;
  std::vector<int> cls(n, 0);
  int count = -1;
  for (;;) {
    std::map<std::vector<double>, int> ids;
    std::vector<int> next(n, -1);
    for (int s = 0; s < n; ++s) {
      if (!reach[s]) continue;
      std::vector<double> sig{(double)cls[s], fin[s] == inf ? inf : fin[s] - d[s]};
      for (const AutArc &arc : arcs[s])
        if (reach[arc.dest])
          sig.insert(sig.end(), {(double)arc.in, arc.cost + d[arc.dest] - d[s], (double)cls[arc.dest]});
      next[s] = ids.emplace(sig, (int)ids.size()).first->second;
    }
    cls = next;
    if ((int)ids.size() == count) return count;
    count = (int)ids.size();
  }
}

// Random acceptors with planted equivalent states, costless and weighted,
// acyclic and cyclic. Costless: isomorphic to the Moore minimum. Weighted:
// as many states as the naive weighted minimum, and the same costs for every
// string up to a length.
TEST(MinimizeDriver, MatchesTheReferencesOnRandomMachines) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    bool acyclic = seed % 2, weighted = seed % 3 != 0;
    int base = 1 + (int)(rng() % 7), extra = (int)(rng() % 6);
    std::vector<int> labels{1, 2, 3};
    labels.resize(1 + rng() % 3);
    Aut *in = random_dfa(rng, base, extra, labels, acyclic, 0.7, 0.35, weighted);
    Aut *m = AUTMinimize(in, AUTNorm);
    if (!weighted) {
      RefDfa want = ref_minimize(ref_trim(ref_from_aut(in)));
      EXPECT_EQ(ref_isomorphic(ref_from_aut(m), want), "") << "seed " << seed;
    } else {
      EXPECT_EQ(AUTStateCount(m), weighted_minimal_states(in)) << "seed " << seed << "\n"
                                                                << aut_to_text(in) << aut_to_text(m);
      EXPECT_EQ(relation_diff(bounded_relation(in, 6), bounded_relation(m, 6)), "")
          << "seed " << seed;
    }
    aut_release(m);
    aut_release(in);
  }
}

}  // namespace
