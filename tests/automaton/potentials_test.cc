// Potentials: the five kinds, the three ways of handing them out, the view's
// slots, the failure paths, and distances cross-checked on random machines.
#include <gtest/gtest.h>

#include "automaton/automaton.h"
#include "tests/automaton/class_twins.h"
#include "tests/automaton/cost_reference.h"
#include "tests/support/aut_text.h"

namespace {

// The value expected for a state with no potential, and also what a view returns for an index past
// its last state.
const float inf = kAutInfinity;

// Reads states 0 to n-1 through the class's potential slot, so it works the same on lazy views and
// on basic machines.
std::vector<float> potentials_of(Aut *a, int n) {
  std::vector<float> v;
  for (int s = 0; s < n; ++s) v.push_back(a->cls->potential(a, s));
  return v;
}

// Start 1; state 0 is not reachable; 3 is final at 4 and has a cheaper way
// out over 4; 5 reaches no final cost.
const char *kAcyclic =
    "start 1\n"
    "0 -> 3 1/1\n"
    "1 -> 2 1/2\n1 -> 3 2/-2\n1 -> 5 1/1\n"
    "2 -> 3 1/1\n"
    "3 -> 4 1/1\n"
    "final 3 4\nfinal 4 2\nfinal 2 7\n"
    "states 6\n";

// Each kind is checked on kAcyclic. From start, 3 gets min(-2 direct, 2+1 via 2) = -2. To final, 1
// gets min(2+4, -2+3, 1+inf) = 1. Min incoming takes the cheapest arc in, so 4 gets 1, 0 with none
// gets inf, and the start gets 0. Min outgoing also counts the final cost, so 4 gets 2. Kinds 5
// and -1 act like the zero kind.
TEST(Potentials, Kinds) {
  struct Case {
    int kind;
    std::vector<float> want;
  } cases[] = {
      {AUTPotentialFromStart, {inf, 0, 2, -2, -1, 1}},
      {AUTPotentialToFinal, {inf, 1, 4, 3, 2, inf}},  // acyclic: 0 is not reached
      {AUTPotentialMinIncoming, {inf, 0, 2, -2, 1, 1}},
      {AUTPotentialMinOutgoing, {1, -2, 1, 1, 2, inf}},
      {AUTPotentialZero, {0, 0, 0, 0, 0, 0}},
      {5, {0, 0, 0, 0, 0, 0}},
      {-1, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    AutRef a(aut_from_text(kAcyclic));
    AutRef p(AUTComputePotentials(a.get(), c.kind, AUTDelay));
    ASSERT_STREQ(p->cls->name, "potentials");
    EXPECT_EQ(p->cls->numstates(p.get()), 6);
    EXPECT_EQ(potentials_of(p.get(), 6), c.want) << "kind " << c.kind;
    // An index at or past the state count reads as inf rather than failing.
    EXPECT_EQ(p->cls->potential(p.get(), 6), inf);
    EXPECT_EQ(p->cls->potential(p.get(), 1000), inf);
  }
}

TEST(Potentials, ToFinalOnCyclicMachineCoversUnreachedStates) {
  // The same machine with a cycle 4 -> 3: the reversed search reaches 0.
  AutRef a(aut_from_text(std::string(kAcyclic) + "4 -> 3 1/5\n"));
  AutRef p(AUTComputePotentials(a.get(), AUTPotentialToFinal, AUTDelay));
  // The cycle rules out the acyclic search, so state 0, never reached from the start, still gets 1
  // + 3 = 4.
  EXPECT_EQ(potentials_of(p.get(), 6), (std::vector<float>{4, 1, 4, 3, 2, inf}));
}

TEST(Potentials, ViewForwardsAndReportsItsKind) {
  AutRef a(aut_from_text(kAcyclic));
  // The second mask gives the facts that are known and the first the ones that hold: from-start
  // potentials and acyclic are true, while trim is known to be false.
  a->cls->setprops(a.get(), AUTPropPotentialsFromStart | AUTPropAcyclic,
                   AUTPropPotentialsFromStart | AUTPropAcyclic | AUTPropTrim);
  ASSERT_EQ(a->refcount, 1);
  {
    AutRef p(AUTComputePotentials(a.get(), AUTPotentialToFinal, AUTDelay));
    // The view holds its own reference to the source until it is released at the end of the block.
    EXPECT_EQ(a->refcount, 2);
    EXPECT_EQ(p->cls->start(p.get()), 1);
    EXPECT_EQ(p->cls->final(p.get(), 3), 4.0f);
    EXPECT_EQ(basic_text(p.get()).find("1 -> 3 2/-2") != std::string::npos, true);
    uint32_t known;
    uint32_t values = p->cls->props(p.get(), &known);
    // The view keeps the source's facts but replaces the potential ones: from-start is now known
    // false and to-final known true.
    EXPECT_EQ(known, AUTPropTrim | AUTPropAcyclic | AUTPropPotentialsFromStart |
                         AUTPropPotentialsToFinal);
    EXPECT_EQ(values, AUTPropAcyclic | AUTPropPotentialsToFinal);
    AutRef z(AUTComputePotentials(a.get(), AUTPotentialMinOutgoing, AUTDelay));
    values = z->cls->props(z.get(), &known);
    EXPECT_EQ(values, (uint32_t)AUTPropAcyclic);
    // For a kind that is neither from-start nor to-final, no potential fact holds, yet the bits of
    // 0x60000 are still reported as known.
    EXPECT_EQ(known & 0x60000u, 0x60000u);
  }
  EXPECT_EQ(a->refcount, 1);
}

TEST(Potentials, NoStartGivesAnEmptyMachine) {
  // Without a start, both copying and lazy modes return an empty basic machine of the source's
  // type and take no reference on the source.
  for (int mode : {AUTNorm, AUTDelay}) {
    AutRef a(aut_from_text("transducer\nstates 2\nstart -1\n0 -> 1 1:2\npotential 1 3\n"));
    AutRef p(AUTComputePotentials(a.get(), AUTPotentialToFinal, mode));
    EXPECT_EQ(a->refcount, 1);
    EXPECT_STREQ(p->cls->name, "basic");
    EXPECT_EQ(p->type, 1);
    EXPECT_EQ(p->cls->numstates(p.get()), 0);
  }
  // In place nothing is computed, so nothing is stored, not even the empty
  // result's facts.
  Aut *a = aut_from_text("states 2\nstart -1\n0 -> 1 1/2\npotential 1 3\n");
  EXPECT_EQ(AUTComputePotentials(a, AUTPotentialToFinal, AUTConsume), a);
  // The potential read from the text is left as it was.
  EXPECT_EQ(a->cls->potential(a, 1), 3.0f);
  EXPECT_EQ(AUTQueryProps(a, AUTPropCostless), 0u);
  aut_release(a);
}

TEST(Potentials, InPlaceWritesPotentialsAndFacts) {
  Aut *a = aut_from_text(kAcyclic);
  // Consuming a basic machine writes the to-final potentials into it and returns the same machine,
  // still with one reference.
  EXPECT_EQ(AUTComputePotentials(a, AUTPotentialToFinal, AUTConsume), a);
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(potentials_of(a, 6), (std::vector<float>{inf, 1, 4, 3, 2, inf}));
  uint32_t known;
  uint32_t values = a->cls->props(a, &known);
  EXPECT_EQ(known & 0x60000u, 0x60000u);
  EXPECT_EQ(values & 0x60000u, (uint32_t)AUTPropPotentialsToFinal);
  aut_release(a);
}

TEST(Potentials, CopyModes) {
  // This twin is never written in place: every mode, the consuming one included, returns a new
  // basic machine, and the source keeps zero potentials.
  static AutClass fixed = make_basic_twin("fixed potentials", AUTClassHasSetpotential, 0);
  // Mode 7 is not a named mode and acts like AUTNorm here.
  for (int mode : {(int)AUTNorm, (int)AUTConsume, 7}) {
    Aut *a = twin_from_text(&fixed, kAcyclic);
    aut_retain(a);  // the test's own reference
    Aut *r = AUTComputePotentials(a, AUTPotentialFromStart, mode);
    EXPECT_STREQ(r->cls->name, "basic");
    EXPECT_NE(r, a);
    // Consuming takes the reference passed in and leaves only the test's own; the other modes
    // leave both.
    EXPECT_EQ(a->refcount, mode == AUTConsume ? 1 : 2) << mode;
    EXPECT_EQ(potentials_of(r, 6), (std::vector<float>{inf, 0, 2, -2, -1, 1}));
    EXPECT_EQ(potentials_of(a, 6), (std::vector<float>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(AUTQueryProps(r, AUTPropPotentialsFromStart), (uint32_t)AUTPropPotentialsFromStart);
    EXPECT_EQ(basic_text(r).find("1 -> 3 2/-2") != std::string::npos, true);
    aut_release(r);
    // After consuming, only the test's own reference is left to release.
    if (mode != AUTConsume) aut_release(a);
    aut_release(a);
  }
}

// The start's potential is the lesser of 0 and its cheapest incoming arc: -2 in the first case,
// and 0 when the arc back costs 2 or there is none. State 1 gets 3 in every case.
TEST(Potentials, MinIncomingOfTheStart) {
  struct Case {
    const char *text;
    float start;
  } cases[] = {{"0 -> 1 1/3\n1 -> 0 1/-2\nfinal 1\n", -2}, {"0 -> 1 1/3\n1 -> 0 1/2\n", 0},
               {"0 -> 1 1/3\n", 0}};
  for (const Case &c : cases) {
    AutRef a(aut_from_text(c.text));
    AutRef p(AUTComputePotentials(a.get(), AUTPotentialMinIncoming, AUTDelay));
    EXPECT_EQ(p->cls->potential(p.get(), 0), c.start) << c.text;
    EXPECT_EQ(p->cls->potential(p.get(), 1), 3.0f);
  }
}

TEST(Potentials, Failures) {
  // Known as acyclic, but it is not.
  AutRef a(aut_from_text("0 -> 1 1\n1 -> 0 1\nfinal 1\n"));
  // Marking a two-state loop as acyclic makes the acyclic search fail, and the process exits with
  // code 1.
  a->cls->setprops(a.get(), AUTPropAcyclic, AUTPropAcyclic);
  EXPECT_EXIT(AUTComputePotentials(a.get(), AUTPotentialToFinal, AUTDelay),
              testing::ExitedWithCode(1), "AUT is cyclic -- AUTPrune");
  // The cycle 0 -> 1 -> 0 costs -1 + 0.5 = -0.5, so both searches exit with code 1.
  AutRef b(aut_from_text("0 -> 1 1/-1\n1 -> 0 1/0.5\nfinal 1\n"));
  for (int kind : {AUTPotentialFromStart, AUTPotentialToFinal})
    EXPECT_EXIT(AUTComputePotentials(b.get(), kind, AUTDelay), testing::ExitedWithCode(1),
                "negative cost cycle -- sssp");
}

TEST(PotentialsReference, DistancesMatchBellmanFord) {
  for (bool acyclic : {false, true}) {
    RandomShape shape;
    shape.acyclic = acyclic;
    shape.inf_rate = 0.1;
    shape.negative = true;
    // Fixed seeds make a failing round repeatable, and the trace prints the machine text.
    std::mt19937 rng(acyclic ? 7 : 8);
    for (int round = 0; round < 300; ++round) {
      AutRef a(random_machine(rng, shape));
      std::vector<double> from, to;
      std::vector<bool> reached;
      // A round is skipped whenever either reference returns false.
      if (!reference_from_start(a.get(), &from, &reached) || !reference_to_final(a.get(), &to))
        continue;
      AutRef p1(AUTComputePotentials(a.get(), AUTPotentialFromStart, AUTDelay));
      AutRef p2(AUTComputePotentials(a.get(), AUTPotentialToFinal, AUTDelay));
      // Whether the machine is known to be acyclic decides which to-final result is expected for
      // unreached states.
      const bool dag = AUTQueryProps(a.get(), AUTPropAcyclic) != 0;
      int n = a->cls->numstates(a.get());
      for (int s = 0; s < n; ++s) {
        SCOPED_TRACE("round " + std::to_string(round) + " state " + std::to_string(s) + "\n" +
                     aut_to_text(a.get()));
        EXPECT_EQ(p1->cls->potential(p1.get(), s), reached[s] ? (float)from[s] : inf);
        // The acyclic search leaves the states it does not reach at +Infinity.
        float want = (dag && !reached[s]) ? inf : (float)to[s];
        EXPECT_EQ(p2->cls->potential(p2.get(), s), want);
      }
      // Each to-final view reports its potentials fact as true.
      EXPECT_TRUE(AUTQueryProps(p2.get(), AUTPropPotentialsToFinal));
    }
  }
}

}  // namespace
