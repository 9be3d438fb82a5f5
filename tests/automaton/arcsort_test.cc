// Arc sorting: the comparators, every mode, the unstable tie order, and the
// property bits a sorted machine reports.
#include <gtest/gtest.h>

#include <cmath>

#include "automaton/automaton.h"
#include "tests/automaton/class_twins.h"

namespace {

// State 0 holds two pairs of arcs equal under the label comparators (same
// labels and destination, different costs); the heap sort reverses the
// input order of one pair and keeps the other.
const char *kMachine =
    "transducer\n"
    "0 -> 1 2:2/1\n"
    "0 -> 2 1:1\n"
    "0 -> 1 2:2/3\n"
    "0 -> 2 1:1/5\n"
    "1 -> 0 3:1\n"
    "1 -> 0 1:2\n"
    "1 -> 0 2:1/-2\n"
    "final 2\n";

// With input labels compared first, the 1:1 pair keeps its input order (cost 0, then 5) while the
// 2:2 pair comes out reversed (cost 3, then 1); this is the unstable tie order the tests expect.
const char *kByInput =
    "transducer\nstates 3\nstart 0\n"
    "0 -> 2 1:1\n0 -> 2 1:1/5\n0 -> 1 2:2/3\n0 -> 1 2:2/1\n"
    "1 -> 0 1:2\n1 -> 0 2:1/-2\n1 -> 0 3:1\n"
    "final 2\n";
// Under the output comparator state 1 orders 2:1 before 3:1, because equal outputs fall back to
// the input label; state 0 ends the same as under kByInput.
const char *kByOutput =
    "transducer\nstates 3\nstart 0\n"
    "0 -> 2 1:1\n0 -> 2 1:1/5\n0 -> 1 2:2/3\n0 -> 1 2:2/1\n"
    "1 -> 0 2:1/-2\n1 -> 0 3:1\n1 -> 0 1:2\n"
    "final 2\n";
// Only costs are compared, so in state 1 the two cost-0 arcs 3:1 and 1:2 are a tie, and they come
// out in the reverse of their input order.
const char *kByCost =
    "transducer\nstates 3\nstart 0\n"
    "0 -> 2 1:1\n0 -> 1 2:2/1\n0 -> 1 2:2/3\n0 -> 2 1:1/5\n"
    "1 -> 0 2:1/-2\n1 -> 0 1:2\n1 -> 0 3:1\n"
    "final 2\n";

// Descending input labels: a comparator of the caller's own.
int cmp_input_descending(const void *a, const void *b) { return -aut_arc_cmp_input(a, b); }
// Each state's arcs here are the exact reverse of kByInput, pair order included.
const char *kByInputDescending =
    "transducer\nstates 3\nstart 0\n"
    "0 -> 1 2:2/1\n0 -> 1 2:2/3\n0 -> 2 1:1/5\n0 -> 2 1:1\n"
    "1 -> 0 3:1\n1 -> 0 2:1/-2\n1 -> 0 1:2\n"
    "final 2\n";

// Twins of the basic class that differ only in the class flags passed here. ConsumeSortsInPlace
// below checks how each one changes AUTOrderArcs under AUTConsume.
AutClass reorders_class = make_basic_twin("reorders", 0, AUTClassReordersArcs);
AutClass no_setarcs_class = make_basic_twin("no setarcs", AUTClassHasSetarcs, 0);
AutClass twin_class = make_basic_twin("twin", 0, 0);
AutClass no_setprops_class = make_basic_twin("no setprops", AUTClassHasSetprops, 0);

// Returns the property values and writes into *known the mask of bits whose values are known.
uint32_t props_of(Aut *a, uint32_t *known) { return a->cls->props(a, known); }

TEST(ArcCompare, StandardComparators) {
  // Expected sign of each comparator for x against y; only the input result is also checked with
  // the arguments swapped.
  struct Case {
    AutArc x, y;
    int input, output, cost;
  };
  const float inf = kAutInfinity, nan = std::nanf("");
  // Fields are in, out, cost, dest. In the first case 1 < 2 on input gives -1, and 5 > 0 on output
  // gives 1. The second case shows that equal labels fall back to dest (3 < 4). The last case
  // compares dest as signed (5 > -5), and -0.0 equals 0.0 as a cost.
  const Case cases[] = {
      {{1, 5, 0, 3}, {2, 0, 0, 0}, -1, 1, 0},
      {{2, 1, 0, 3}, {2, 1, 0, 4}, -1, -1, 0},
      {{2, 1, 7, 3}, {2, 1, -1, 3}, 0, 0, 1},   // the cost is never a label key
      {{2, 3, 0, 0}, {2, 1, 0, 9}, 1, 1, 0},
      {{4, 1, 0, 0}, {3, 1, 0, 0}, 1, 1, 0},
      {{0, 0, inf, 0}, {0, 0, 1e30f, 0}, 0, 0, 1},
      {{0, 0, nan, 0}, {0, 0, 1, 0}, 0, 0, 0},  // unordered costs compare equal
      {{0, 0, -0.0f, 5}, {0, 0, 0.0f, -5}, 1, 1, 0},  // signed destination
  };
  for (const Case &c : cases) {
    EXPECT_EQ(aut_arc_cmp_input(&c.x, &c.y), c.input);
    EXPECT_EQ(aut_arc_cmp_input(&c.y, &c.x), -c.input);
    EXPECT_EQ(aut_arc_cmp_output(&c.x, &c.y), c.output);
    EXPECT_EQ(aut_arc_cmp_cost(&c.x, &c.y), c.cost);
  }
  // Each standard comparator maps to its own sort property. Any other function, even one built
  // from a standard comparator, maps to no bit.
  EXPECT_EQ(aut_arc_cmp_prop(aut_arc_cmp_input), AUTPropInputSorted);
  EXPECT_EQ(aut_arc_cmp_prop(aut_arc_cmp_output), AUTPropOutputSorted);
  EXPECT_EQ(aut_arc_cmp_prop(aut_arc_cmp_cost), AUTPropCostSorted);
  EXPECT_EQ(aut_arc_cmp_prop(cmp_input_descending), 0u);
}

TEST(OrderArcs, EveryModeAndComparator) {
  struct Case {
    AutArcCompareFn compare;
    const char *want;
  };
  const Case cases[] = {{aut_arc_cmp_input, kByInput},
                        {aut_arc_cmp_output, kByOutput},
                        {aut_arc_cmp_cost, kByCost},
                        {cmp_input_descending, kByInputDescending}};
  for (const Case &c : cases) {
    uint32_t bit = aut_arc_cmp_prop(c.compare);
    // Besides the named modes, the number 5 is also tried; the checks below expect it in the
    // branch that leaves the machine unchanged and builds a basic copy.
    for (int mode : {(int)AUTNorm, (int)AUTConsume, (int)AUTDelay, 5}) {
      SCOPED_TRACE(testing::Message() << c.want << " mode " << mode);
      Aut *a = aut_from_text(kMachine);
      const std::string original = aut_to_text(a);
      // The extra reference keeps a alive for the checks whether or not the call takes one.
      aut_retain(a);
      // Under AUTConsume the caller's reference becomes the result. Under the other modes the
      // caller keeps its reference, and the lazy view adds one of its own, which is why a reaches
      // 3 under AUTDelay.
      Aut *r = AUTOrderArcs(a, c.compare, mode);
      EXPECT_EQ(basic_text(r), c.want);
      // The ordered arcs must look the same whether read through basic_text or aut_to_text,
      // including for the lazy view.
      EXPECT_EQ(aut_to_text(r), c.want);
      uint32_t known;
      // Only the comparator's own bit is recorded, as known and true; for cmp_input_descending
      // both masks are 0.
      uint32_t values = props_of(r, &known);
      EXPECT_EQ(known, bit);
      EXPECT_EQ(values, bit);
      if (mode == AUTConsume) {
        EXPECT_EQ(r, a);
        EXPECT_EQ(a->refcount, 2);
      } else {
        EXPECT_NE(r, a);
        EXPECT_EQ(r->refcount, 1);
        EXPECT_EQ(a->refcount, mode == AUTDelay ? 3 : 2);
        EXPECT_EQ(r->cls, mode == AUTDelay ? &aut_arcsort_class : &aut_basic_class);
        // Modes that do not consume leave the source's arc order untouched.
        EXPECT_EQ(aut_to_text(a), original);
      }
      // Releasing the result drops the view's reference, so a is back to the two the test holds
      // before both are released.
      aut_release(r);
      if (mode != AUTConsume) {
        EXPECT_EQ(a->refcount, 2);
        aut_release(a);
      }
      aut_release(a);
    }
  }
}

TEST(OrderArcs, ConsumeSortsInPlaceOnlyWithSetarcsAndNoOrderOfItsOwn) {
  struct Case {
    AutClass *cls;
    bool in_place;
  };
  const Case cases[] = {{&twin_class, true},
                        {&no_setprops_class, true},
                        {&reorders_class, false},
                        {&no_setarcs_class, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cls->name);
    Aut *a = twin_from_text(c.cls, kMachine);
    aut_retain(a);
    Aut *r = AUTOrderArcs(a, aut_arc_cmp_input, AUTConsume);
    EXPECT_EQ(basic_text(r), kByInput);
    uint32_t known;
    props_of(r, &known);
    // Recorded only where the class can store it.
    EXPECT_EQ(known, c.cls == &no_setprops_class ? 0u : (uint32_t)AUTPropInputSorted);
    // A twin that can set arcs and keeps no arc order of its own is sorted where it lies and
    // returned as the same object.
    if (c.in_place) {
      EXPECT_EQ(r, a);
      EXPECT_EQ(a->refcount, 2);
    } else {
      // Otherwise a sorted basic copy is returned, and the consumed reference to a is released,
      // leaving only the test's extra one.
      EXPECT_EQ(r->cls, &aut_basic_class);
      EXPECT_EQ(a->refcount, 1);
    }
    aut_release(r);
    aut_release(a);
  }
}

TEST(OrderArcs, LazyViewPassesOnWhatReorderingCannotChange) {
  AutRef a(aut_from_text(kMachine));
  // Values come first and then the known mask. The source is known to be input sorted, not output
  // sorted, trim, not acyclic, and to have potentials to final.
  a->cls->setprops(a.get(),
                   AUTPropInputSorted | AUTPropTrim | AUTPropPotentialsToFinal,
                   AUTPropInputSorted | AUTPropOutputSorted | AUTPropTrim | AUTPropAcyclic |
                       AUTPropPotentialsToFinal);
  struct Case {
    AutArcCompareFn compare;
    uint32_t bit;
  };
  for (Case c : {Case{aut_arc_cmp_output, AUTPropOutputSorted},
                 Case{aut_arc_cmp_cost, AUTPropCostSorted}, Case{cmp_input_descending, 0}}) {
    AutRef v(AUTOrderArcs(a.get(), c.compare, AUTDelay));
    uint32_t known;
    uint32_t values = props_of(v.get(), &known);
    // The view drops the source's input- and output-sort facts and reports only the new
    // comparator's bit. It passes on trim, acyclic (still known false) and potentials to final,
    // which reordering cannot change.
    EXPECT_EQ(known, AUTPropTrim | AUTPropAcyclic | AUTPropPotentialsToFinal | c.bit);
    EXPECT_EQ(values, AUTPropTrim | AUTPropPotentialsToFinal | c.bit);
  }
}

TEST(OrderArcs, LazyArcsShareOneArrayAndKeepTheUnderlyingEmptyOne) {
  AutRef a(aut_from_text(kMachine));
  AutRef v(AUTOrderArcs(a.get(), aut_arc_cmp_input, AUTDelay));
  // Of the bits tested, the view's class carries AUTClassReordersArcs and nothing else.
  EXPECT_EQ(aut_class_flags(v->cls, AUTClassReordersArcs | 0xffff), AUTClassReordersArcs);
  AutArc *x, *y, *z, *under;
  // Sorted by input, state 0 begins with 1:1 at cost 0 and ends with the reversed 2:2 pair, whose
  // last arc has cost 1.
  ASSERT_EQ(v->cls->arcs(v.get(), 0, &x), 4);
  EXPECT_EQ(x[0].in, 1);
  EXPECT_EQ(x[3].cost, 1.0f);
  ASSERT_EQ(v->cls->arcs(v.get(), 1, &y), 3);
  // The view fills one buffer for every state, so x now shows state 1's arcs and is invalid as
  // state 0's.
  EXPECT_EQ(x, y);  // one shared vector
  EXPECT_EQ(y[0].out, 2);
  EXPECT_EQ(v->cls->arcs(v.get(), 2, &z), 0);
  a->cls->arcs(a.get(), 2, &under);
  // For a state without arcs the view hands back the underlying machine's pointer rather than its
  // own buffer.
  EXPECT_EQ(z, under);
  // The underlying machine's own arcs keep their order.
  a->cls->arcs(a.get(), 0, &under);
  EXPECT_EQ(under[0].in, 2);
  EXPECT_EQ(under[0].cost, 1.0f);
  EXPECT_EQ(v->cls->final(v.get(), 2), 0.0f);
  EXPECT_EQ(v->cls->start(v.get()), 0);
}

TEST(OrderArcs, LazyOfAMachineWithoutStartIsEmptyBasic) {
  AutRef a(aut_from_text("transducer\nstart -1\n0 -> 1 2:1\n"));
  // With no start state, AUTDelay builds an empty basic machine of the same type instead of a
  // view, and takes no reference to a.
  AutRef r(AUTOrderArcs(a.get(), aut_arc_cmp_cost, AUTDelay));
  EXPECT_EQ(r->cls, &aut_basic_class);
  EXPECT_EQ(r->type, 1);
  EXPECT_EQ(r->cls->numstates(r.get()), 0);
  EXPECT_EQ(a->refcount, 1);
}

TEST(OrderArcs, ManyArcsAndStates) {
  // Wide states read through a lazy chain of views: each state ends sorted
  // with all of its arcs.
  Aut *a = AUTNewEmpty(1, &aut_basic_class);
  a->cls->addstates(a, 50);
  // This arc gives state 0 its one arc, so state s ends with 3s arcs plus 1 for s = 0.
  AutArc to_last = {1, 1, 0.0f, 49};  // the scan of the lazy chain reaches every state
  a->cls->addarcs(a, 0, &to_last, 1);
  unsigned seed = 1;
  for (int s = 0; s < 50; ++s) {
    for (int k = 0; k < 3 * s; ++k) {
      // A linear congruential step. Different bit ranges of the result give input 0..6, output
      // 0..4, cost 0..2 and destination 0..49; all are non-negative because the shifted values fit
      // in an int.
      seed = seed * 1103515245u + 12345u;
      AutArc arc = {(int)(seed >> 20) % 7, (int)(seed >> 8) % 5, (float)(seed % 3),
                    (int)(seed >> 4) % 50};
      a->cls->addarcs(a, s, &arc, 1);
    }
  }
  AutRef inv(AUTSwapSides(a, AUTDelay));
  // Sorting the swapped view by input orders the original arcs by output; the AUTNorm sort by
  // output on top then materializes the whole chain.
  AutRef v(AUTOrderArcs(inv.get(), aut_arc_cmp_input, AUTDelay));
  AutRef sorted(AUTOrderArcs(v.get(), aut_arc_cmp_output, AUTNorm));
  ASSERT_EQ(sorted->cls->numstates(sorted.get()), 50);
  for (int s = 0; s < 50; ++s) {
    AutArc *arcs;
    int n = sorted->cls->arcs(sorted.get(), s, &arcs);
    ASSERT_EQ(n, 3 * s + (s == 0));
    for (int k = 1; k < n; ++k) EXPECT_LE(aut_arc_cmp_output(&arcs[k - 1], &arcs[k]), 0);
  }
  // Drops the test's own reference to a; the views are released when their AutRef holders leave
  // scope.
  aut_release(a);
}

}  // namespace
