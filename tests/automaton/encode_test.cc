// Label and cost encoding: codes, the code table, decoding, and round trips.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <random>

#include "automaton/automaton.h"
#include "tests/automaton/class_twins.h"
#include "tests/automaton/determinize_reference.h"
#include "tests/automaton/relation_ref.h"

namespace {

std::string canon(const std::string &text) {
  AutRef a(aut_from_text(text));
  return aut_to_text(a.get());
}

struct Encoded {
  AutRef aut, table;
};

Encoded encode(const char *text, int flags) {
  Aut *table = nullptr;
  Aut *a = AUTToCodes(aut_from_text(text), &table, flags, AUTConsume);
  return Encoded{AutRef(a), AutRef(table)};
}

TEST(ToCodes, EqualCostsShareACode) {
  Encoded e = encode("0 -> 1 1/0.5\n0 -> 1 1/0.5\n0 -> 1 1/1\n", AUTCodeCosts);
  // The new final state F (2) is added even when no final cost is encoded.
  EXPECT_EQ(aut_to_text(e.aut.get()), canon("0 -> 1 1\n0 -> 1 1\n0 -> 1 2\nfinal 2\n"));
  EXPECT_EQ(aut_to_text(e.table.get()), canon("states 1\n0 -> 0 1/0.5\n0 -> 0 1/1\n"));
}

TEST(ToCodes, FinalCostsBecomeArcsAboveEveryOutputLabel) {
  // Input label 9 lies above every output label and does not count.
  const char *text =
      "transducer\n0 -> 1 9:7/1\n1 -> 2 3:3\nfinal 1 2\nfinal 2\n";
  Encoded e = encode(text, AUTCodeCosts);
  EXPECT_EQ(aut_to_text(e.aut.get()), canon(
      "transducer\nstates 4\n"
      "0 -> 1 9:1\n"
      "1 -> 2 3:2\n1 -> 3 8:3\n"
      "2 -> 3 8:4\n"
      "final 3\n"));
  EXPECT_EQ(aut_to_text(e.table.get()), canon(
      "transducer\nstates 1\n0 -> 0 9:7/1\n0 -> 0 3:3\n0 -> 0 8:8/2\n0 -> 0 8:8\nfinal 0\n"));
  uint32_t known, values = e.aut->cls->props(e.aut.get(), &known);
  EXPECT_EQ(known & (AUTPropCostless | AUTPropNonNegative), AUTPropCostless | AUTPropNonNegative);
  EXPECT_EQ(values & (AUTPropCostless | AUTPropNonNegative), AUTPropCostless | AUTPropNonNegative);

  Aut *back = AUTFromCodes(e.aut.release(), e.table.get(), AUTCodeCosts, AUTConsume);
  EXPECT_EQ(aut_to_text(back), canon(text));
  aut_release(back);
}

TEST(ToCodes, BothLabelsMakeATransducerAnAcceptor) {
  const char *text = "transducer\n0 -> 1 1:2/3\n0 -> 1 2:1\n1 -> 0 1:2/3\nfinal 1\n";
  Encoded e = encode(text, AUTCodeBothLabels);
  EXPECT_EQ(e.aut->type, 0);
  EXPECT_EQ(e.table->type, 1);
  EXPECT_EQ(aut_to_text(e.aut.get()), canon("0 -> 1 1/3\n0 -> 1 2\n1 -> 0 1/3\nfinal 1\n"));
  Aut *back = AUTFromCodes(e.aut.release(), e.table.get(), AUTCodeBothLabels, AUTConsume);
  EXPECT_EQ(aut_to_text(back), canon(text));
  aut_release(back);
}

TEST(ToCodes, OutputOnlyKeepsInputLabelsAndType) {
  Encoded e = encode("transducer\n0 -> 1 5:2\n0 -> 1 6:2\n1 -> 1 5:2\n", 0);
  EXPECT_EQ(e.aut->type, 1);
  // The key holds both labels, so 5:2 and 6:2 get different codes.
  EXPECT_EQ(aut_to_text(e.aut.get()),
            canon("transducer\n0 -> 1 5:1\n0 -> 1 6:2\n1 -> 1 5:1\n"));
}

TEST(ToCodes, EmptyMachineGivesAnEmptyTable) {
  Aut *table = nullptr;
  Aut *a = AUTToCodes(AUTNewEmpty(1, &aut_basic_class), &table, AUTCodeCosts | AUTCodeBothLabels,
                      AUTConsume);
  EXPECT_EQ(a->type, 0);
  EXPECT_EQ(aut_to_text(table), canon("transducer\nstates 1\n"));
  a = AUTFromCodes(a, table, AUTCodeCosts, AUTConsume);
  EXPECT_EQ(a->type, 1);
  EXPECT_EQ(AUTStateCount(a), 0);
  aut_release(a);
  aut_release(table);
}

// Costs that compare equal share a code whatever their bits; +Infinity and
// labels near 2^31 hash without overflow.
TEST(ToCodes, CodesFollowExactCostEquality) {
  AutRef a(AUTNewEmpty(0, &aut_basic_class));
  a->cls->addstates(a.get(), 2);
  const int big = INT_MAX - 1;
  AutArc arcs[] = {{1, 1, 0.0f, 1},         {1, 1, -0.0f, 1},         {1, 1, kAutInfinity, 1},
                   {1, 1, kAutInfinity, 1}, {big, big, 1e30f, 1},     {big, big, 1e30f, 0},
                   {1, 1, 0.0009765625f, 1}, {1, 1, 0.0009765626f, 1}};
  a->cls->setarcs(a.get(), 0, arcs, 8);
  Aut *table;
  Aut *e = AUTToCodes(a.get(), &table, AUTCodeCosts, AUTNorm);
  AutArc *out;
  ASSERT_EQ(e->cls->arcs(e, 0, &out), 8);
  const int want[] = {1, 1, 2, 2, 3, 3, 4, 5};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i].out, want[i]) << i;
  aut_release(e);
  aut_release(table);
  // The input was left alone.
  AutArc *in;
  ASSERT_EQ(a->cls->arcs(a.get(), 0, &in), 8);
  EXPECT_EQ(in[2].cost, kAutInfinity);
}

TEST(ToCodes, ConsumeWorksInPlaceOnlyOnFullyMutableClasses) {
  static AutClass no_addstates = make_basic_twin("no addstates", AUTClassHasAddstates, 0);
  Aut *a = aut_from_text("0 -> 1 4\nfinal 1\n");
  Aut *table;
  EXPECT_EQ(AUTToCodes(a, &table, 0, AUTConsume), a);
  aut_release(a);
  aut_release(table);

  Aut *t = twin_from_text(&no_addstates, "0 -> 1 4\nfinal 1\n");
  Aut *b = AUTToCodes(aut_retain(t), &table, AUTCodeCosts, AUTConsume);
  EXPECT_NE(b, t);
  EXPECT_EQ(b->cls, &aut_basic_class);
  EXPECT_EQ(t->refcount, 1);
  Aut *u = twin_from_text(&no_addstates, aut_to_text(b));
  Aut *c = AUTFromCodes(aut_retain(u), table, AUTCodeCosts, AUTConsume);
  EXPECT_NE(c, u);
  EXPECT_EQ(u->refcount, 1);
  EXPECT_EQ(aut_to_text(c), canon("0 -> 1 4\nfinal 1\n"));
  for (Aut *x : {c, u, b, t, table}) aut_release(x);
}

TEST(FromCodesDeathTest, CodeOutsideTheTableIsFatal) {
  for (int code : {0, -1, 3}) {
    Aut *table = aut_from_text("0 -> 0 1\n0 -> 0 2\n");
    Aut *a = aut_from_text("0 -> 1 1\n");
    AutArc arc = {code, code, 0.0f, 1};
    a->cls->setarcs(a, 0, &arc, 1);
    EXPECT_EXIT(AUTFromCodes(a, table, 0, AUTConsume), testing::ExitedWithCode(1),
                "ERROR: Code " + std::to_string(code) + " is not in the code table -- AUTFromCodes\\.");
    aut_release(a);
    aut_release(table);
  }
}

// The final-cost arcs take the label one above every output label: there is
// one above the largest label, 2147483647, too, and one below it keeps the
// final label it always had. Each machine comes back whole under every flag
// combination, and its final-cost arcs never share a code with its arcs.
TEST(Codes, TheLargestLabelsRoundTrip) {
  const char *texts[] = {
      "0 -> 1 2147483647\nfinal 1\n",
      "0 -> 2 3/1\n0 -> 1 2147483647/1\n1 -> 2 2147483647\nfinal 0 1\nfinal 1 1\nfinal 2\n",
      "transducer\n0 -> 1 5:2147483647/2\n1 -> 1 2147483647:0/1\nfinal 1 2\nfinal 0\n",
      "transducer\n0 -> 1 2147483647:2147483646/1\nfinal 0 1\nfinal 1 1\n",
      "0 -> 1 2147483646/1\nfinal 0 1\nfinal 1 1\n",
  };
  for (const char *text : texts) {
    for (int flags = 0; flags < 4; ++flags) {
      AutRef a(aut_from_text(text));
      Aut *table;
      AutRef e(AUTToCodes(a.get(), &table, flags, AUTNorm));
      AutRef t(table);
      AutRef back(AUTFromCodes(e.get(), t.get(), flags, AUTNorm));
      EXPECT_EQ(aut_to_text(back.get()), aut_to_text(a.get())) << text << " flags " << flags;
    }
  }
  for (const char *text : texts) {
    AutRef a(aut_from_text(text));
    AutRef m(AUTMinimizeEncoded(a.get(), AUTNorm));
    const Relation want = bounded_relation(a.get(), 3);
    EXPECT_EQ(relation_diff(want, bounded_relation(m.get(), 3)), "") << text;
    // The acceptors are deterministic: weighted minimization encodes too.
    if (a->type == 0) {
      AutRef w(AUTMinimize(a.get(), AUTNorm));
      EXPECT_EQ(relation_diff(want, bounded_relation(w.get(), 3)), "") << text;
    }
  }
}

TEST(ToCodesDeathTest, ANegativeLabelLeavesNoFinalLabel) {
  Aut *a = aut_from_text("0 -> 1 1\nfinal 1\n");
  AutArc arc = {-1, -1, 0.0f, 1};
  a->cls->setarcs(a, 0, &arc, 1);
  Aut *table;
  EXPECT_EXIT(AUTToCodes(a, &table, AUTCodeCosts, AUTConsume), testing::ExitedWithCode(1),
              "ERROR: Output label -1 leaves no final label -- AUTToCodes\\.");
  aut_release(a);
}

// Decoding restores every machine exactly: random transducers with costs,
// finals and epsilon labels, under every flag combination.
TEST(Codes, RoundTripOnRandomMachines) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    int n = 1 + (int)(rng() % 6);
    int type = (int)(rng() % 2);
    Aut *a = AUTNewEmpty(type, &aut_basic_class);
    a->cls->addstates(a, n);
    for (int s = 0; s < n; ++s) {
      // At least one final cost, so that decoding removes the final state
      // that encoding with costs adds.
      if (s == 0 || rng() % 3 == 0) a->cls->setfinal(a, s, (float)(rng() % 4) * 0.25f);
      int arcs = (int)(rng() % 4);
      for (int k = 0; k < arcs; ++k) {
        int in = (int)(rng() % 3), out = type ? (int)(rng() % 3) : in;
        AutArc arc = {in, out, (float)(rng() % 3) * 0.5f, (int)(rng() % n)};
        a->cls->addarcs(a, s, &arc, 1);
      }
    }
    a->cls->setstart(a, (int)(rng() % n));
    const std::string before = aut_to_text(a);
    int flags = (int)(rng() % 4);
    Aut *table;
    Aut *e = AUTToCodes(a, &table, flags, AUTNorm);
    Aut *back = AUTFromCodes(e, table, flags, AUTNorm);
    EXPECT_EQ(aut_to_text(back), before) << "round " << round << " flags " << flags;
    aut_release(back);
    aut_release(e);
    aut_release(table);
    aut_release(a);
  }
}

// "basic" machines are encoded on their own arrays; any other class that
// has every mutator, through its slots. Both give the same machine and code
// table to the bit, and the same known properties, under every flag
// combination: weighted, epsilon-bearing, nondeterministic and
// deterministic acceptors and transducers, costs -0, +Infinity and NaN (a
// NaN matches no code, not even its own), final costs or none, states
// without arcs.
TEST(ToCodes, BasicArraysAndSlotsAgree) {
  static AutClass twin = make_basic_twin("basic twin", 0, 0);
  auto props_of = [](Aut *a) {
    uint32_t known;
    const uint32_t values = a->cls->props(a, &known);
    return std::make_pair(values & known, known);
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Aut *> machines;
  for (const char *text : {
           "0 -> 1 1/0.5\n0 -> 1 1/0.5\n0 -> 2 2\n1 -> 0 0\nfinal 1 0.25\nfinal 2\n",
           "transducer\n0 -> 1 1:0/1\n0 -> 1 1:2\n1 -> 2 0:3\n2 -> 0 0:0\nfinal 2\n",
           "transducer\n0 -> 1 4:5\n1 -> 2 5:4\n",
           "states 3\n0 -> 2 3\n",
       })
    machines.push_back(aut_from_text(text));
  {
    Aut *a = AUTNewEmpty(1, &aut_basic_class);
    a->cls->addstates(a, 3);
    const AutArc arcs[] = {{1, 2, -0.0f, 1}, {1, 2, 0.0f, 2},   {1, 2, nan, 1},
                           {1, 2, nan, 1},   {0, 0, kAutInfinity, 0}, {INT_MAX, 7, 1.0f, 2}};
    a->cls->setarcs(a, 0, arcs, 6);
    a->cls->setarcs(a, 2, arcs + 1, 2);
    a->cls->setfinal(a, 1, -0.0f);
    a->cls->setfinal(a, 2, nan);
    machines.push_back(a);
  }
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    RandomSpec spec;
    spec.states = 2 + (int)(seed % 7);
    spec.transducer = seed % 2 == 1;
    spec.costs = seed % 3 != 0;
    spec.acyclic = seed % 5 == 0;
    Aut *a = random_machine(seed, spec);
    if (spec.acyclic && !spec.transducer) a = AUTDeterminizeMode(a, AUTConsume);
    machines.push_back(a);
  }
  for (size_t i = 0; i < machines.size(); ++i)
    for (int flags = 0; flags < 4; ++flags) {
      SCOPED_TRACE("machine " + std::to_string(i) + " flags " + std::to_string(flags));
      Aut *own = aut_basic_class.copy(machines[i], &aut_basic_class);
      Aut *slots = aut_basic_class.copy(machines[i], &aut_basic_class);
      slots->cls = &twin;
      Aut *own_table, *slots_table;
      own = AUTToCodes(own, &own_table, flags, AUTConsume);
      slots = AUTToCodes(slots, &slots_table, flags, AUTConsume);
      ASSERT_EQ(slots->cls, &twin);
      EXPECT_EQ(bitwise_diff(slots, own), "");
      EXPECT_EQ(props_of(slots), props_of(own));
      EXPECT_EQ(bitwise_diff(slots_table, own_table), "");
      for (Aut *x : {own, slots, own_table, slots_table}) aut_release(x);
    }
  for (Aut *a : machines) aut_release(a);
}

}  // namespace

namespace {

std::string minimized_encoded(const char *text) {
  Aut *m = AUTMinimizeEncoded(aut_from_text(text), AUTConsume);
  std::string out = aut_to_text(m);
  aut_release(m);
  return out;
}

TEST(MinimizeEncoded, Examples) {
  struct Case {
    const char *name, *in, *out;
  };
  const Case cases[] = {
      {"equal futures with equal costs merge",
       "0 -> 1 1\n0 -> 2 2\n1 -> 3 3/1\n2 -> 3 3/1\nfinal 3 0.5\n",
       "0 -> 1 1\n0 -> 1 2\n1 -> 2 3/1\nfinal 2 0.5\n"},
      // Codes compare costs exactly: there is no pushing on this road.
      {"futures with different costs stay apart",
       "0 -> 1 1\n0 -> 2 2\n1 -> 3 3/1\n2 -> 3 3/2\nfinal 3\n",
       "0 -> 1 1\n0 -> 2 2\n1 -> 3 3/1\n2 -> 3 3/2\nfinal 3\n"},
      {"a transducer", "transducer\n0 -> 1 1:7\n0 -> 2 2:7\n1 -> 3 3:8\n2 -> 3 3:8\nfinal 3\n",
       "transducer\n0 -> 1 1:7\n0 -> 1 2:7\n1 -> 2 3:8\nfinal 2\n"},
      // Two paths with the same label pairs and costs become one.
      {"a nondeterministic transducer",
       "transducer\n0 -> 1 1:7/1\n0 -> 2 1:7/1\n1 -> 3 0:8\n2 -> 3 0:8\nfinal 3\n",
       "transducer\n0 -> 1 1:7/1\n1 -> 2 0:8\nfinal 2\n"},
      {"final costs tell states apart", "0 -> 1 1\n0 -> 2 2\nfinal 1 1\nfinal 2 2\n",
       "0 -> 1 1\n0 -> 2 2\nfinal 1 1\nfinal 2 2\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(minimized_encoded(c.in), canon(c.out)) << c.name;
}

TEST(MinimizeEncoded, NormLeavesTheInputAlone) {
  const char *text = "transducer\n0 -> 1 1:7\n0 -> 2 2:7\n1 -> 3 3:8\n2 -> 3 3:8\nfinal 3\n";
  AutRef a(aut_from_text(text));
  AutRef m(AUTMinimizeEncoded(a.get(), AUTNorm));
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(aut_to_text(a.get()), canon(text));
  EXPECT_EQ(AUTStateCount(m.get()), 3);
}

// Random weighted transducers and acceptors with epsilon labels keep their
// relation with its costs.
TEST(MinimizeEncoded, KeepsTheRelationOnRandomMachines) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    RandomSpec spec;
    spec.states = 2 + (int)(seed % 6);
    spec.transducer = seed % 2;
    spec.acyclic = seed % 3 == 0;
    spec.arcs = 1 + (int)(seed % 3);
    Aut *in = random_machine(seed, spec);
    Aut *m = AUTMinimizeEncoded(in, AUTNorm);
    EXPECT_EQ(m->type, in->type);
    EXPECT_EQ(relation_diff(bounded_relation(in, 4), bounded_relation(m, 4)), "") << "seed " << seed;
    aut_release(m);
    aut_release(in);
  }
}

// A trim input whose trimness (and acyclicity) is known, as a composition
// reports it, gives what the same machine gives with nothing known: the
// minimizer takes the same route without searching the determinized machine.
TEST(MinimizeEncoded, WhatIsKnownOfATrimInputChangesNothing) {
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec spec;
    spec.states = 3 + (int)(seed % 9);
    spec.transducer = seed % 2;
    spec.acyclic = seed % 3 == 0;
    spec.arcs = 1 + (int)(seed % 3);
    spec.costs = seed % 4 != 0;
    AutRef trimmed(AUTTrim(random_machine(seed, spec), AUTConsume));
    const std::string text = aut_to_text(trimmed.get());
    AutRef known(aut_from_text(text)), unknown(aut_from_text(text));
    const uint32_t acyclic = AUTQueryProps(known.get(), AUTPropAcyclic);
    known->cls->setprops(known.get(), AUTPropTrim | acyclic, AUTPropTrim | AUTPropAcyclic);
    uint32_t none;
    unknown->cls->props(unknown.get(), &none);
    ASSERT_EQ(none & (AUTPropTrim | AUTPropAcyclic), 0u);
    AutRef a(AUTMinimizeEncoded(known.get(), AUTNorm)), b(AUTMinimizeEncoded(unknown.get(), AUTNorm));
    EXPECT_EQ(aut_to_text(a.get()), aut_to_text(b.get()));
  }
}

}  // namespace
