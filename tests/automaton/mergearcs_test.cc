// Arc merging and state collapsing.
#include <gtest/gtest.h>

#include <cmath>

#include "automaton/automaton.h"
#include "tests/automaton/class_twins.h"

namespace {

// Round-trips text through the parser and printer, so expected strings are compared in the
// printer's own form, such as the added "states N" line.
std::string canon(const std::string &text) {
  AutRef a(aut_from_text(text));
  return aut_to_text(a.get());
}

// Built by make_basic_twin from AUTClassHasSetarcs and 0; the consume test expects AUTMergeArcs to
// answer such a machine with a new basic-class one.
AutClass no_setarcs_class = make_basic_twin("no setarcs", AUTClassHasSetarcs, 0);

TEST(MergeArcs, MergesParallelArcsAndDropsInfinity) {
  struct Case {
    const char *name, *in, *out;
  };
  // Arcs merge only when input, output and destination all match; a kept +Infinity arc is dropped,
  // but a finite arc in the same run survives whatever the order.
  const Case cases[] = {
      {"parallel arcs keep the least cost",
       "transducer\n0 -> 5 1:1/2\n0 -> 5 1:1/1\n",
       "transducer\nstates 6\n0 -> 5 1:1/1\n"},
      {"a lone +Infinity arc disappears",
       "transducer\n0 -> 1 1:1/inf\n0 -> 1 2:2/3\n",
       "transducer\nstates 2\n0 -> 1 2:2/3\n"},
      {"arcs differing in output or destination all stay",
       "transducer\n0 -> 1 1:2\n0 -> 1 1:1\n0 -> 2 1:1\n",
       "transducer\nstates 3\n0 -> 1 1:1\n0 -> 2 1:1\n0 -> 1 1:2\n"},
      {"a +Infinity arc merged into a finite one keeps the finite cost",
       "transducer\n0 -> 1 1:1/4\n0 -> 1 1:1/inf\n",
       "transducer\nstates 2\n0 -> 1 1:1/4\n"},
      {"a run starting with +Infinity keeps the later finite arc",
       "transducer\n0 -> 1 1:1/inf\n0 -> 1 1:1/4\n",
       "transducer\nstates 2\n0 -> 1 1:1/4\n"},
      {"unsorted arcs are sorted first",
       "acceptor\n0 -> 1 3\n0 -> 1 1\n1 -> 0 2/1\n1 -> 0 2/0.5\n0 -> 1 3/-1\n",
       "acceptor\nstates 2\n0 -> 1 1\n0 -> 1 3/-1\n1 -> 0 2/0.5\n"},
  };
  for (const Case &c : cases) {
    AutRef a(aut_from_text(c.in));
    // With AUTNorm the result must be a new machine, and the input's text must not change.
    AutRef m(AUTMergeArcs(a.get(), AUTNorm));
    EXPECT_EQ(aut_to_text(m.get()), canon(c.out)) << c.name;
    EXPECT_NE(m.get(), a.get());
    EXPECT_EQ(aut_to_text(a.get()), canon(c.in)) << c.name << ": the input must stay";
  }
}

// Equal costs and not-a-number: the later arc's cost is taken unless the
// kept one is strictly smaller (the input is sorted, so the order shows).
TEST(MergeArcs, LaterCostWinsUnlessStrictlySmaller) {
  struct Case {
    float first, second, merged;
  };
  const float nan = std::nanf("");
  // Merging keeps the later cost unless the earlier is strictly smaller: 0 < -0 is false, so -0
  // wins; 1 < NaN is false, so NaN wins; NaN < 1 is false, so 1 wins.
  const Case cases[] = {
      {1, 2, 1}, {2, 1, 1}, {0.0f, -0.0f, -0.0f}, {-0.0f, 0.0f, 0.0f}, {1, nan, nan}, {nan, 1, 1},
  };
  for (const Case &c : cases) {
    AutRef a(AUTNewEmpty(0, &aut_basic_class));
    a->cls->addstates(a.get(), 2);
    // The two arcs differ only in cost, so they always merge into one.
    AutArc arcs[] = {{1, 1, c.first, 1}, {1, 1, c.second, 1}};
    a->cls->setarcs(a.get(), 0, arcs, 2);
    // The extra reference keeps a alive after consuming; a basic machine is merged in place, so
    // the same pointer comes back and the extra reference is dropped.
    Aut *m = AUTMergeArcs(aut_retain(a.get()), AUTConsume);
    ASSERT_EQ(m, a.get());
    aut_release(m);
    AutArc *out;
    ASSERT_EQ(a->cls->arcs(a.get(), 0, &out), 1);
    if (std::isnan(c.merged)) {
      EXPECT_TRUE(std::isnan(out[0].cost));
    } else {
      EXPECT_EQ(out[0].cost, c.merged);
      // EXPECT_EQ treats 0 and -0 as equal, so the sign bit shows which one was kept.
      EXPECT_EQ(std::signbit(out[0].cost), std::signbit(c.merged));
    }
  }
}

TEST(MergeArcs, ConsumeWorksInPlaceOrOnABasicConversion) {
  const char *text = "acceptor\n0 -> 1 2\n0 -> 1 2/1\n0 -> 1 1/inf\n";
  const std::string want = canon("acceptor\nstates 2\n0 -> 1 2\n");

  Aut *a = aut_from_text(text);
  Aut *m = AUTMergeArcs(a, AUTConsume);
  EXPECT_EQ(m, a);
  EXPECT_EQ(aut_to_text(m), want);
  aut_release(m);

  Aut *t = twin_from_text(&no_setarcs_class, text);
  // Raising the count to 2 lets the test still read t after AUTMergeArcs consumes a reference.
  aut_retain(t);
  Aut *b = AUTMergeArcs(t, AUTConsume);
  EXPECT_NE(b, t);
  EXPECT_EQ(b->cls, &aut_basic_class);
  EXPECT_EQ(t->refcount, 1);  // the conversion took over the caller's reference
  EXPECT_EQ(aut_to_text(b), want);
  aut_release(b);
  aut_release(t);
}

TEST(CollapseStates, RedirectsDropsAndDeletes) {
  AutRef a(aut_from_text(
      "acceptor\n"
      "0 -> 1 1\n0 -> 2 2\n0 -> 0 3\n"
      "1 -> 2 1\n1 -> 1 2\n"
      "2 -> 0 1\n"
      "final 1\n"));
  // State 1 maps to 0, so arcs into 1 go to 0, while state 1 keeps its own arcs; state 2 maps to
  // -1, so arcs into it are dropped and it is deleted, leaving 2 states.
  const int map[] = {0, 0, -1};
  aut_collapse_states(a.get(), map);
  EXPECT_EQ(aut_to_text(a.get()), canon(
      "acceptor\nstates 2\nstart 0\n"
      "0 -> 0 1\n0 -> 0 3\n"
      "1 -> 0 2\n"
      "final 1\n"));
}

TEST(CollapseStates, StartFollowsTheMap) {
  {
    AutRef a(aut_from_text("acceptor\nstart 2\n0 -> 1 1\n2 -> 1 1\nfinal 1\n"));
    // No entry is -1, so all 3 states remain and only the start moves from 2 to 0.
    const int map[] = {0, 1, 0};
    aut_collapse_states(a.get(), map);
    EXPECT_EQ(a->cls->start(a.get()), 0);
    EXPECT_EQ(a->cls->numstates(a.get()), 3);
  }
  {
    AutRef a(aut_from_text("acceptor\nstart 1\n0 -> 1 1\nfinal 1\n"));
    // Deleting the start leaves start -1; the arc into state 1 and its finality go with it.
    const int map[] = {0, -1};
    aut_collapse_states(a.get(), map);
    EXPECT_EQ(aut_to_text(a.get()), canon("acceptor\nstates 1\nstart -1\n"));
  }
  {
    AutRef a(aut_from_text("acceptor\nstart -1\n0 -> 1 1\nfinal 1\n"));
    // A start of -1 stays -1, and mapping 1 to itself leaves the arc unchanged.
    const int map[] = {1, 1};
    aut_collapse_states(a.get(), map);
    EXPECT_EQ(aut_to_text(a.get()), canon("acceptor\nstates 2\nstart -1\n0 -> 1 1\nfinal 1\n"));
  }
}

}  // namespace
