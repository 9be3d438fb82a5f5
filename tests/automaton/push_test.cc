// Weight pushing: both directions with the potentials that make cheapest
// paths free, the +Infinity rules, the precision test at its boundary, the
// modes, and path weights kept on random machines.
#include <gtest/gtest.h>

#include "automaton/automaton.h"
#include "tests/automaton/class_twins.h"
#include "tests/automaton/cost_reference.h"
#include "tests/support/aut_text.h"

namespace {

const char *kMachine =
    "0 -> 1 1/1\n0 -> 2 2/2\n1 -> 3 3/0\n2 -> 3 3/1\n1 -> 2 4/0.5\n"
    "final 3 0\nfinal 2 4\n";

std::string pushed(const char *text, int kind, int direction) {
  Aut *a = AUTComputePotentials(aut_from_text(text), kind, AUTConsume);
  Aut *r = AUTPush(a, direction, AUTConsume);
  std::string out = aut_to_text(r);
  aut_release(r);
  return out;
}

TEST(Push, TowardTheStartWithDistancesToTheFinals) {
  // p = 1, 0, 1, 0; arcs on cheapest paths cost 0, the start's share of the
  // best path lands in the final costs.
  EXPECT_EQ(pushed(kMachine, AUTPotentialToFinal, AUTPushToStart),
            "acceptor\nstates 4\nstart 0\n"
            "0 -> 1 1\n0 -> 2 2/2\n"
            "potential 0 1\n"
            "1 -> 3 3\n1 -> 2 4/1.5\n"
            "2 -> 3 3\n"
            "final 2 4\npotential 2 1\n"
            "final 3 1\n");
}

TEST(Push, TowardTheFinalsWithDistancesFromTheStart) {
  // p = 0, 1, 1.5, 1.
  EXPECT_EQ(pushed(kMachine, AUTPotentialFromStart, AUTPushToFinal),
            "acceptor\nstates 4\nstart 0\n"
            "0 -> 1 1\n0 -> 2 2/0.5\n"
            "1 -> 3 3\n1 -> 2 4\n"
            "potential 1 1\n"
            "2 -> 3 3/1.5\n"
            "final 2 5.5\npotential 2 1.5\n"
            "final 3 1\npotential 3 1\n");
}

TEST(Push, InfinityRules) {
  // State 1 has potential +Infinity; 2 is final.
  const char *text =
      "0 -> 1 1/3\n1 -> 2 2/inf\n1 -> 2 3/1\n0 -> 2 4/2\nfinal 2 1\nfinal 1 6\n"
      "potential 0 2\npotential 1 inf\npotential 2 0.5\n";
  struct Case {
    int direction;
    const char *want;
  } cases[] = {
      {AUTPushToStart,
       // out of 1: the destination's potential, even for a cost of +Infinity;
       // into 1: +Infinity; 1's final: p(start).
       "acceptor\nstates 3\nstart 0\n0 -> 1 1/inf\n0 -> 2 4/0.5\npotential 0 2\n"
       "1 -> 2 2/0.5\n1 -> 2 3/0.5\nfinal 1 2\npotential 1 inf\nfinal 2 2.5\npotential 2 0.5\n"},
      {AUTPushToFinal,
       // into 1: unchanged; out of 1: +Infinity; 1's final: +Infinity.
       "acceptor\nstates 3\nstart 0\n0 -> 1 1/3\n0 -> 2 4/3.5\npotential 0 2\n"
       "1 -> 2 2/inf\n1 -> 2 3/inf\nfinal 1 inf\npotential 1 inf\nfinal 2 -0.5\npotential 2 0.5\n"},
  };
  for (const Case &c : cases) {
    AutRef a(aut_from_text(text));
    AutRef r(AUTPush(a.get(), c.direction, AUTNorm));
    std::string got = aut_to_text(r.get());
    // aut_to_text leaves out a final cost of +Infinity; show it for the case
    // above by comparing the rest and the cost.
    std::string want = c.want;
    size_t cut = want.find("final 1 inf\n");
    if (cut != std::string::npos) {
      want.erase(cut, strlen("final 1 inf\n"));
      EXPECT_EQ(r->cls->final(r.get(), 1), kAutInfinity);
    }
    EXPECT_EQ(got, want) << c.direction;
  }
}

TEST(Push, StartPotentialInfinity) {
  const char *text = "0 -> 1 1/1\nfinal 1 2\nfinal 0 3\npotential 0 inf\npotential 1 1\n";
  AutRef a(aut_from_text(text));
  AutRef to_final(AUTPush(a.get(), AUTPushToFinal, AUTNorm));
  // p(start) +Infinity: finite final costs stay as they are.
  EXPECT_EQ(to_final->cls->final(to_final.get(), 1), 2.0f);
  EXPECT_EQ(to_final->cls->final(to_final.get(), 0), 3.0f);
  AutRef to_start(AUTPush(a.get(), AUTPushToStart, AUTNorm));
  EXPECT_EQ(to_start->cls->final(to_start.get(), 1), kAutInfinity);
  EXPECT_EQ(to_start->cls->final(to_start.get(), 0), kAutInfinity);  // p(0) inf: p(start)
  AutArc *arcs;
  ASSERT_EQ(to_start->cls->arcs(to_start.get(), 0, &arcs), 1);
  EXPECT_EQ(arcs[0].cost, 1.0f);  // out of a state of potential +Infinity: p(dest)
}

TEST(Push, DirectionsAndModes) {
  const char *text = "0 -> 1 1/1\nfinal 1 2\npotential 1 0.5\n";
  AutRef a(aut_from_text(text));
  const std::string before = aut_to_text(a.get());
  AutRef three(AUTPush(a.get(), 3, AUTNorm));
  AutRef one(AUTPush(a.get(), AUTPushToStart, 9));
  EXPECT_EQ(aut_to_text(three.get()), aut_to_text(one.get()));
  EXPECT_NE(aut_to_text(one.get()), before);
  AutRef none(AUTPush(a.get(), AUTPushNone, AUTNorm));
  EXPECT_NE(none.get(), a.get());
  EXPECT_EQ(aut_to_text(none.get()), before);
  EXPECT_EQ(aut_to_text(a.get()), before);
  EXPECT_EQ(a->refcount, 1);

  // In place on basic, and on a class that cannot set final costs.
  Aut *b = aut_from_text(text);
  EXPECT_EQ(AUTPush(b, AUTPushToStart, AUTConsume), b);
  EXPECT_EQ(aut_to_text(b), aut_to_text(one.get()));
  aut_release(b);
  static AutClass no_setfinal = make_basic_twin("no setfinal", AUTClassHasSetfinal, 0);
  Aut *c = twin_from_text(&no_setfinal, text);
  aut_retain(c);
  Aut *r = AUTPush(c, AUTPushToStart, AUTConsume);
  EXPECT_STREQ(r->cls->name, "basic");
  EXPECT_EQ(c->refcount, 1);
  EXPECT_EQ(aut_to_text(r), aut_to_text(one.get()));
  aut_release(r);
  aut_release(c);

  // Without a start: as it was (copied in mode 0).
  AutRef d(aut_from_text("states 2\nstart -1\n0 -> 1 1/1\npotential 1 4\n"));
  AutRef e(AUTPush(d.get(), AUTPushToStart, AUTNorm));
  EXPECT_NE(e.get(), d.get());
  EXPECT_EQ(aut_to_text(e.get()), aut_to_text(d.get()));
}

// The stored float must give back the exact sum within 2^-10: near 2^14
// floats lie 2^-9 apart, so 16384 + 2^-10 rounds off by exactly 2^-10 and
// passes; near 2^15 the same kind of sum is off by more and is fatal.
TEST(Push, PrecisionTest) {
  {
    AutRef a(aut_from_text("0 -> 1 1/16384\nfinal 1\npotential 1 0.0009765625\n"));
    AutRef r(AUTPush(a.get(), AUTPushToStart, AUTNorm));
    AutArc *arcs;
    r->cls->arcs(r.get(), 0, &arcs);
    EXPECT_EQ(arcs[0].cost, 16384.0f);
  }
  struct Case {
    const char *text;
    int direction;
  } cases[] = {
      {"0 -> 1 1/100000000\nfinal 1\npotential 1 0.5\n", AUTPushToStart},
      {"0 -> 1 1/32768\nfinal 1\npotential 1 0.0015\n", AUTPushToStart},
      {"0 -> 1 1/1\nfinal 1 32768\npotential 1 0.0015\n", AUTPushToFinal},
      {"0 -> 1 1/1\nfinal 1 100000000\npotential 0 -0.5\n", AUTPushToStart},
  };
  for (const Case &c : cases) {
    AutRef a(aut_from_text(c.text));
    EXPECT_EXIT(AUTPush(a.get(), c.direction, AUTNorm), testing::ExitedWithCode(1),
                "Bad cost -- AUTPush")
        << c.text;
  }
}

// Every accepted path keeps its total cost, with the potentials that the
// minimization uses and with arbitrary finite ones.
TEST(PushReference, PathWeightsKept) {
  RandomShape shape;
  shape.transducer = true;
  shape.negative = true;
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    AutRef a(random_machine(rng, shape));
    std::vector<double> dist;
    if (!reference_to_final(a.get(), &dist)) continue;
    std::vector<bool> reached;
    if (!reference_from_start(a.get(), &dist, &reached)) continue;
    const Relation want = reference_relation(a.get(), 2, 3);
    struct Setup {
      int kind;  // -1: random finite potentials
      int direction;
    } setups[] = {{AUTPotentialToFinal, AUTPushToStart},
                  {AUTPotentialFromStart, AUTPushToFinal},
                  {-1, AUTPushToStart},
                  {-1, AUTPushToFinal}};
    for (const Setup &s : setups) {
      Aut *b = aut_basic_class.copy(a.get(), &aut_basic_class);
      if (s.kind >= 0) {
        b = AUTComputePotentials(b, s.kind, AUTConsume);
      } else {
        for (int q = 0; q < b->cls->numstates(b); ++q)
          b->cls->setpotential(b, q, (float)((int)(rng() % 13) - 4) / 4.0f);
      }
      AutRef r(AUTPush(b, s.direction, AUTConsume));
      std::string diff = relation_diff(want, reference_relation(r.get(), 2, 3), 1e-3);
      EXPECT_EQ(diff, "") << "round " << round << " kind " << s.kind << "\n"
                          << aut_to_text(a.get()) << "pushed:\n"
                          << aut_to_text(r.get());
    }
  }
}

}  // namespace
