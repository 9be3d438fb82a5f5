// Acyclic and cyclic minimization: the exact numbering of small cases, and
// random machines against the naive Moore refinement.
#include <gtest/gtest.h>

#include <random>

#include "automaton/automaton.h"
#include "tests/automaton/moore_reference.h"
#include "tests/support/aut_text.h"

namespace {

std::string canon(const std::string &text) {
  AutRef a(aut_from_text(text));
  return aut_to_text(a.get());
}


TEST(AcyclicMinimize, TwoWordsShareTheirSuffix) {
  // {ab, cb}: state 2 merges into state 1 and stays, unreachable, until the
  // trim.
  Aut *m = autacycmin(aut_from_text("0 -> 1 1\n0 -> 2 3\n1 -> 3 2\n2 -> 3 2\nfinal 3\n"));
  EXPECT_EQ(aut_to_text(m), canon("states 4\n0 -> 1 1\n0 -> 1 3\n1 -> 3 2\n2 -> 3 2\nfinal 3\n"));
  m = AUTTrim(m, AUTConsume);
  EXPECT_EQ(aut_to_text(m), canon("0 -> 1 1\n0 -> 1 3\n1 -> 2 2\nfinal 2\n"));
  aut_release(m);
}

TEST(AcyclicMinimize, RepresentativesFollowTheBucketPasses) {
  struct Case {
    const char *name, *in, *out;
  };
  const Case cases[] = {
      // Height 0 is one class headed by its highest state.
      {"final states without arcs", "0 -> 1 1\n0 -> 2 2\nfinal 1\nfinal 2\n",
       "states 3\n0 -> 2 1\n0 -> 2 2\nfinal 1\nfinal 2\n"},
      // Above height 0 the passes leave the lowest state at the head.
      {"three alike at height 1",
       "0 -> 3 1\n0 -> 1 2\n0 -> 2 3\n1 -> 4 4\n2 -> 4 4\n3 -> 4 4\nfinal 4\n",
       "states 5\n0 -> 1 1\n0 -> 1 2\n0 -> 1 3\n1 -> 4 4\n2 -> 4 4\n3 -> 4 4\nfinal 4\n"},
      // Finality, arc count, labels and destination classes all separate.
      {"one of each kind",
       "0 -> 1 1\n0 -> 2 2\n0 -> 3 3\n0 -> 4 4\n0 -> 5 5\n"
       "1 -> 6 1\n2 -> 6 1\nfinal 2\n3 -> 6 1\n3 -> 6 2\n4 -> 6 2\n5 -> 7 2\n6 -> 7 1\n"
       "final 7\n",
       "states 8\n0 -> 1 1\n0 -> 2 2\n0 -> 3 3\n0 -> 4 4\n0 -> 5 5\n"
       "1 -> 6 1\n2 -> 6 1\nfinal 2\n3 -> 6 1\n3 -> 6 2\n4 -> 6 2\n5 -> 7 2\n6 -> 7 1\n"
       "final 7\n"},
      // Arcs into dead states compare by the dead state's identity and
      // count; the dead states and the arcs into them go.
      {"different dead ends keep states apart",
       "0 -> 1 1\n0 -> 2 2\n1 -> 5 3\n1 -> 3 4\n2 -> 5 3\n2 -> 4 4\nfinal 5\n",
       "states 4\n0 -> 1 1\n0 -> 2 2\n1 -> 3 3\n2 -> 3 3\nfinal 3\n"},
      {"unreachable and dead states are deleted",
       "0 -> 2 1\n0 -> 3 2\n1 -> 2 1\n2 -> 4 1\nfinal 2\n",
       "states 2\n0 -> 1 1\nfinal 1\n"},
      {"a single final state stays", "final 0 2\n", "final 0 2\n"},
      {"a cycle among unreachable states is never visited",
       "0 -> 1 1\nfinal 1\n2 -> 3 1\n3 -> 2 1\n", "states 2\n0 -> 1 1\nfinal 1\n"},
  };
  for (const Case &k : cases) {
    Aut *m = autacycmin(aut_from_text(k.in));
    EXPECT_EQ(aut_to_text(m), canon(k.out)) << k.name;
    aut_release(m);
  }
}

TEST(AcyclicMinimize, RepresentativeTakesTheLeastPotential) {
  Aut *m = autacycmin(aut_from_text(
      "0 -> 1 1\n0 -> 2 2\n1 -> 3 1\n2 -> 3 1\nfinal 3\npotential 1 5\npotential 2 -1\n"));
  EXPECT_EQ(m->cls->potential(m, 1), -1.0f);
  aut_release(m);
}

TEST(AcyclicMinimize, NoFinalStateReachableGivesAnEmptyAcceptor) {
  const char *cases[] = {"0 -> 1 1\n1 -> 2 1\nfinal 3\n", "states 1\n", "start -1\n"};
  for (const char *text : cases) {
    Aut *in = aut_from_text(text);
    Aut *m = autacycmin(in);
    EXPECT_EQ(m->cls, &aut_basic_class);
    EXPECT_EQ(m->type, 0);
    EXPECT_EQ(AUTStateCount(m), 0) << text;
    aut_release(m);
  }
}

TEST(AcyclicMinimize, EmptyMachineIsReturnedAsItIs) {
  Aut *e = AUTNewEmpty(0, &aut_basic_class);
  EXPECT_EQ(autacycmin(e), e);
  aut_release(e);
}

TEST(AcyclicMinimizeDeathTest, CycleFromTheStartIsFatal) {
  EXPECT_EXIT(autacycmin(aut_from_text("0 -> 1 1\n1 -> 0 1\nfinal 1\n")),
              testing::ExitedWithCode(1), "ERROR: AUT has cycles -- autacycmin\\.");
}

TEST(CyclicMinimize, SmallCases) {
  struct Case {
    const char *name, *in, *out;
  };
  const Case cases[] = {
      {"a two-state loop becomes one state", "0 -> 1 1\n1 -> 0 1\nfinal 0\nfinal 1\n",
       "0 -> 0 1\n1 -> 0 1\nfinal 0\nfinal 1\n"},
      // States 1 and 2 agree on finality and labels; the refinement parts
      // them because their arcs lead to different blocks.
      {"refinement separates what the labels do not",
       "0 -> 1 1\n0 -> 2 2\n1 -> 3 1\n2 -> 4 1\n3 -> 3 2\nfinal 3\n4 -> 4 3\nfinal 4\n",
       "0 -> 1 1\n0 -> 2 2\n1 -> 3 1\n2 -> 4 1\n3 -> 3 2\nfinal 3\n4 -> 4 3\nfinal 4\n"},
      {"a final and a non-final state without arcs differ",
       "0 -> 1 1\n0 -> 2 2\nfinal 1\n", "0 -> 1 1\n0 -> 2 2\nfinal 1\n"},
      // The lowest state of each class represents it, wherever the start is.
      {"lowest representatives",
       "start 3\n3 -> 2 1\n3 -> 0 2\n2 -> 1 1\n0 -> 1 1\n1 -> 2 3\n1 -> 0 4\nfinal 1\n",
       "start 3\n3 -> 0 1\n3 -> 0 2\n2 -> 1 1\n0 -> 1 1\n1 -> 0 3\n1 -> 0 4\nfinal 1\n"},
  };
  for (const Case &k : cases) {
    Aut *m = AUTMinimizeCyclic(aut_from_text(k.in));
    EXPECT_EQ(aut_to_text(m), canon(k.out)) << k.name;
    aut_release(m);
  }
}

TEST(CyclicMinimize, DistinguishableStatesLeaveTheMachineUntouched) {
  Aut *in = aut_from_text("0 -> 1 1\n1 -> 0 2\nfinal 1\n");
  in->cls->setprops(in, AUTPropTrim, AUTPropTrim);
  Aut *m = AUTMinimizeCyclic(in);
  ASSERT_EQ(m, in);
  uint32_t known;
  m->cls->props(m, &known);
  EXPECT_EQ(known, AUTPropTrim);  // nothing was written
  aut_release(m);

  Aut *e = AUTNewEmpty(0, &aut_basic_class);
  EXPECT_EQ(AUTMinimizeCyclic(e), e);
  aut_release(e);
}

TEST(CyclicMinimize, RepresentativeTakesTheLeastPotential) {
  Aut *m = AUTMinimizeCyclic(aut_from_text(
      "0 -> 1 1\n1 -> 2 1\n2 -> 1 1\nfinal 1\nfinal 2\npotential 1 3\npotential 2 0.5\n"));
  EXPECT_EQ(m->cls->potential(m, 1), 0.5f);
  EXPECT_EQ(m->cls->potential(m, 2), 0.5f);
  aut_release(m);
}

// Labels near 2^31 neither overflow a table size nor allocate by value.
TEST(Minimize, HugeLabelsAreRanked) {
  const char *text =
      "0 -> 1 2147483646\n0 -> 2 2147483000\n1 -> 3 7\n2 -> 3 7\nfinal 3\n";
  Aut *m = AUTTrim(autacycmin(aut_from_text(text)), AUTConsume);
  EXPECT_EQ(aut_to_text(m), canon("0 -> 1 2147483646\n0 -> 1 2147483000\n1 -> 2 7\nfinal 2\n"));
  aut_release(m);
  m = AUTTrim(AUTMinimizeCyclic(AUTMergeArcs(aut_from_text(text), AUTConsume)), AUTConsume);
  EXPECT_EQ(aut_to_text(m), canon("0 -> 1 2147483000\n0 -> 1 2147483646\n1 -> 2 7\nfinal 2\n"));
  aut_release(m);
}

// The most states the cyclic minimizer may serve as splitters for n states:
// each state once at first, and once more each time it lands in a part at
// most half as large as its block.
size_t splitter_bound(int n) {
  size_t halvings = 0;
  while (((size_t)2 << halvings) <= (size_t)n) ++halvings;
  return (size_t)n * (1 + halvings);
}

// The minimizers against Moore's refinement on random machines with planted
// equivalent states. Before the final trim, the surviving states must be
// the classes' lowest states (cyclic) and the result must be isomorphic to
// the reference minimum.
void check_random(bool acyclic, unsigned seed, int max_base = 8, int max_alphabet = 3) {
  std::mt19937 rng(seed);
  int base = 1 + (int)(rng() % max_base), extra = (int)(rng() % (max_base - 2));
  std::vector<int> labels;
  int alphabet = 1 + (int)(rng() % max_alphabet);
  for (int l = 1; l <= alphabet; ++l) labels.push_back(l * (1 + (int)(rng() % 3)));
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  Aut *in = random_dfa(rng, base, extra, labels, acyclic, 0.7, 0.35);
  RefDfa ref = ref_trim(ref_from_aut(in));
  RefDfa want = ref_minimize(ref);

  Aut *t = AUTTrim(AUTMergeArcs(in, AUTConsume), AUTConsume);
  RefDfa trimmed = ref_from_aut(t);
  const int n = AUTStateCount(t);
  size_t served = 0;
  Aut *m = acyclic ? autacycmin(t) : aut_minimize_cyclic_counted(t, &served);
  EXPECT_LE(served, splitter_bound(n)) << "seed " << seed;
  if (!acyclic && AUTStateCount(m) > 0) {
    std::vector<int> cls = ref_classes(trimmed);
    std::vector<int> lowest(trimmed.size(), -1);
    for (int s = 0; s < trimmed.size(); ++s)
      if (lowest[cls[s]] == -1) lowest[cls[s]] = s;
    RefDfa got = ref_from_aut(m);
    for (int s = 0; s < got.size(); ++s)
      for (auto [l, dst] : got.next[s])
        EXPECT_EQ(dst, lowest[cls[dst]]) << "seed " << seed << " arc " << s << " -" << l << "->";
  }
  m = AUTTrim(m, AUTConsume);
  RefDfa got = ref_from_aut(m);
  EXPECT_EQ(got.size(), want.size()) << "seed " << seed;
  EXPECT_EQ(ref_isomorphic(got, want), "") << "seed " << seed << "\n" << aut_to_text(m);
  aut_release(m);
}

TEST(AcyclicMinimize, MatchesMooreOnRandomMachines) {
  for (unsigned seed = 1; seed <= 400; ++seed) check_random(true, seed);
  for (unsigned seed = 1; seed <= 60; ++seed) check_random(true, seed, 40, 5);
}

// A chain 0 -a-> 1 -a-> ... -a-> n-1, the last state final: every state is
// its own class, split off one at a time, the block of the states not yet
// split serving first and splitting itself. Within the bound the chain costs
// n log n; serving the same large block again and again would cost n^2.
TEST(CyclicMinimize, SplittersOfAChainStayWithinTheBound) {
  const int n = 4000;
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, n);
  a->cls->setstart(a, 0);
  for (int s = 0; s + 1 < n; ++s) {
    const AutArc arc = {1, 1, 0.0f, s + 1};
    a->cls->setarcs(a, s, &arc, 1);
  }
  a->cls->setfinal(a, n - 1, 0.0f);
  size_t served = 0;
  a = aut_minimize_cyclic_counted(a, &served);
  EXPECT_EQ(AUTStateCount(a), n);
  EXPECT_LE(served, splitter_bound(n));
  aut_release(a);
}

TEST(CyclicMinimize, MatchesMooreOnRandomMachines) {
  for (unsigned seed = 1; seed <= 400; ++seed) check_random(false, seed);
  for (unsigned seed = 1; seed <= 60; ++seed) check_random(false, seed, 40, 5);
}

}  // namespace
