// The classes "const" and "proto const indexed" in memory: copies, the flat
// layout, same-length setarcs and properties computed once.
#include <gtest/gtest.h>

#include "automaton/automaton.h"
#include "tests/automaton/storage_support.h"
#include "tests/support/aut_text.h"

namespace {

// Reads a const-class machine's representation as a ConstRep so the tests can inspect its flat
// arrays and property fields; every caller here passes such a machine.
ConstRep *rep(Aut *a) { return (ConstRep *)a->rep; }

TEST(ConstCopy, SameMachineInFlatArrays) {
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    // Five seeds give five random machines, and the last field alternates with the seed's parity,
    // so both of its settings are covered.
    AutRef src(random_machine({seed, 15, 6, 5, 20, seed % 2 == 0}));
    AutRef c(aut_const_class.copy(src.get(), &aut_const_class));
    EXPECT_EQ(aut_to_text(c.get()), aut_to_text(src.get()));
    EXPECT_EQ(c->type, src->type);
    ConstRep *r = rep(c.get());
    EXPECT_EQ(r->mapped, 0);
    EXPECT_EQ(r->checked, nullptr);
    // Every state's arcs follow the previous state's in one array.
    int first = 0;
    for (int s = 0; s < r->numstates; ++s) {
      EXPECT_EQ(r->states[s].first, first);
      // first is a running sum of arc counts: states with 2, 0 and 3 arcs must start at 0, 2 and
      // 2.
      first += r->states[s].narcs;
      AutArc *p;
      int n = c->cls->arcs(c.get(), s, &p);
      EXPECT_EQ(n, c->cls->numarcs(c.get(), s));
      // An arcless state's pointer is not compared, since an empty range has no position in the
      // array to check.
      if (n) { EXPECT_EQ(p, r->arcs + r->states[s].first); }
    }
    // After the loop, first is the total, so equality with numarcs shows the ranges fill the array
    // with no unused tail.
    EXPECT_EQ(first, r->numarcs);
    uint32_t known;
    uint32_t values = c->cls->props(c.get(), &known);
    // The copy already holds every property, with the values the source gives when asked for all
    // of them.
    EXPECT_EQ(known, AUTPropAll);
    EXPECT_EQ(values, AUTQueryProps(src.get(), AUTPropAll));
  }
}

TEST(ConstCopy, EmptyMachineAndStatesWithoutArcs) {
  AutRef e(AUTNewEmpty(1, &aut_const_class));
  EXPECT_EQ(e->type, 1);
  EXPECT_EQ(e->cls->numstates(e.get()), 0);
  EXPECT_EQ(e->cls->start(e.get()), -1);
  EXPECT_EQ(rep(e.get())->states, nullptr);
  EXPECT_EQ(rep(e.get())->arcs, nullptr);

  AutRef src(aut_from_text("states 3\n0 -> 2 4\nfinal 2 0.5\npotential 1 2\n"));
  AutRef c(aut_const_class.copy(src.get(), &aut_const_class));
  // State 1 has no arcs, so its iterator is an empty range with both ends null and its first step
  // already done; it is still closed.
  AutArcIter it = aut_arcs_open(c.get(), 1);
  EXPECT_EQ(it.begin, nullptr);
  EXPECT_EQ(it.end, nullptr);
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
  aut_arcs_close(&it);
  AutArc *p;
  EXPECT_EQ(c->cls->arcs(c.get(), 1, &p), 0);
  EXPECT_EQ(c->cls->final(c.get(), 2), 0.5f);
  EXPECT_EQ(c->cls->potential(c.get(), 1), 2.0f);
}

// A source without numstates or numarcs: its states are found by scanning.
TEST(ConstCopy, FromALazySource) {
  Aut *inner = aut_from_text("start 1\n1 -> 3 2\n3 -> 0 1\n0 -> 1 5\nfinal 3\n");
  AutRef lazy(counting_source(inner, false));
  AutRef c(aut_const_class.copy(lazy.get(), &aut_const_class));
  // Equal text from the copy and the wrapped machine shows the scan finds every state, even though
  // the source reports no counts.
  EXPECT_EQ(aut_to_text(c.get()), aut_to_text(inner));
}

TEST(ConstSetarcs, SameLengthOnly) {
  AutRef src(aut_from_text("0 -> 1 3\n0 -> 1 2\n1 -> 0 4\nfinal 1\n"));
  AutRef p(aut_proto_const_indexed_class.copy(src.get(), &aut_proto_const_indexed_class));
  AutArc arcs[2] = {{2, 2, 0.5f, 0}, {3, 3, 0.0f, 1}};
  p->cls->setarcs(p.get(), 0, arcs, 2);
  // An equal length leaves every offset as it was, so state 1 still begins right after state 0's
  // two arcs.
  EXPECT_EQ(rep(p.get())->states[0].first, 0);
  EXPECT_EQ(rep(p.get())->states[1].first, 2);
  std::vector<AutArc> got = arcs_of(p.get(), 0);
  EXPECT_TRUE(same_arc(got[0], arcs[0]));
  EXPECT_TRUE(same_arc(got[1], arcs[1]));
  // Properties become unknown, and are computed again when asked for.
  EXPECT_EQ(rep(p.get())->known, 0u);
  uint32_t known;
  uint32_t values = p->cls->props(p.get(), &known);
  EXPECT_EQ(known, AUTPropAll);
  // The new arcs have inputs 2 then 3, so the recomputed values must include input sorted.
  EXPECT_TRUE(values & AUTPropInputSorted);
}

TEST(ConstFatal, Messages) {
  auto proto = [] {
    AutRef src(aut_from_text("0 -> 1 3\n0 -> 1 2\n1 -> 0 4\nfinal 1\n"));
    return aut_proto_const_indexed_class.copy(src.get(), &aut_proto_const_indexed_class);
  };
  expect_fatal_cases({
      {[proto] {
         AutRef p(proto());
         AutArc arcs[2] = {{2, 2, 0.5f, 0}, {3, 3, 0.0f, 1}};
         // State 1 has one arc, so passing two arcs is a different length.
         p->cls->setarcs(p.get(), 1, arcs, 2);
       },
       "ERROR: can't set arcs to different length -- const_setarcs.\n"},
      {[] {
         AutRef c(AUTNewEmpty(0, &aut_const_class));
         // The const class has no setarcs method, so even a call with no arcs fails.
         c->cls->setarcs(c.get(), 0, nullptr, 0);
       },
       "no \"setarcs\" method specified for class \"const\""},
      {[] {
         AutRef c(AUTNewEmpty(0, &aut_const_class));
         c->cls->addstates(c.get(), 1);
       },
       "no \"addstates\" method specified for class \"const\""},
  });
}

TEST(ConstClass, Flags) {
  // Restricted to the mutability flags, const reports only a state count, while proto const
  // indexed adds setarcs.
  EXPECT_EQ(aut_class_flags(&aut_const_class, AUTClassMutable), (uint32_t)AUTClassHasNumstates);
  EXPECT_EQ(aut_class_flags(&aut_const_class, 0xffff0000), 0x210000u | AUTClassFlagsKnown);
  EXPECT_EQ(aut_class_flags(&aut_proto_const_indexed_class, AUTClassMutable),
            (uint32_t)(AUTClassHasNumstates | AUTClassHasSetarcs));
}

// While properties are being computed, queries see nothing known.
TEST(ConstProps, ComputedOnceWithoutRecursion) {
  AutRef src(aut_from_text("0 -> 1 3\n1 -> 0 2\nfinal 1\n"));
  AutRef c(aut_const_class.copy(src.get(), &aut_const_class));
  ConstRep *r = rep(c.get());
  // Props of all ones with nothing known is the state a query treats as a computation under way,
  // so it reports 0 instead of recomputing.
  r->props = ~0u;
  r->known = 0;
  uint32_t known = 1;
  EXPECT_EQ(c->cls->props(c.get(), &known), 0u);
  EXPECT_EQ(known, 0u);
  // Clearing props lets the next query compute; the cycle between states 0 and 1 rules out
  // acyclic, and the result is stored back in props.
  r->props = 0;
  uint32_t values = c->cls->props(c.get(), &known);
  EXPECT_EQ(known, AUTPropAll);
  EXPECT_FALSE(values & AUTPropAcyclic);
  EXPECT_EQ(r->props, values);
}

}  // namespace
