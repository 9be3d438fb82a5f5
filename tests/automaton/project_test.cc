// Projection and inversion in every mode, with reference counts.
#include <gtest/gtest.h>

#include "automaton/automaton.h"
#include "tests/automaton/class_twins.h"

namespace {

// There is no start line, yet every expected text starts at 0 with 3 states, and the potential and
// final cost carry through every operation.
const char *kTransducer =
    "transducer\n"
    "0 -> 1 1:2/0.5\n"
    "0 -> 2 3:0\n"
    "1 -> 2 0:4/-1\n"
    "2 -> 0 5:6\n"
    "final 2 1.5\n"
    "potential 1 2\n";

// The input side of each arc, with costs kept.
const char *kInput =
    "acceptor\nstates 3\nstart 0\n"
    "0 -> 1 1/0.5\n0 -> 2 3\n1 -> 2 0/-1\npotential 1 2\n"
    "2 -> 0 5\nfinal 2 1.5\n";
// The output side of each arc, with costs kept.
const char *kOutput =
    "acceptor\nstates 3\nstart 0\n"
    "0 -> 1 2/0.5\n0 -> 2 0\n1 -> 2 4/-1\npotential 1 2\n"
    "2 -> 0 6\nfinal 2 1.5\n";
// A side other than 1 or 2 in place: labels kept, yet marked an acceptor.
const char *kOtherSide =
    "acceptor\nstates 3\nstart 0\n"
    "0 -> 1 1:2/0.5\n0 -> 2 3:0\n1 -> 2 0:4/-1\npotential 1 2\n"
    "2 -> 0 5:6\nfinal 2 1.5\n";
// Both sides of each label swapped; the result is still a transducer.
const char *kInverted =
    "transducer\nstates 3\nstart 0\n"
    "0 -> 1 2:1/0.5\n0 -> 2 0:3\n1 -> 2 4:0/-1\npotential 1 2\n"
    "2 -> 0 6:5\nfinal 2 1.5\n";

// These are basic twins named for a missing settype or setarcs slot; the consume cases show which
// operations still work in place on each.
AutClass no_settype_class = make_basic_twin("no settype", AUTClassHasSettype, 0);
AutClass no_setarcs_class = make_basic_twin("no setarcs", AUTClassHasSetarcs, 0);

// -1 for a swap of sides, else the side of the projection.
Aut *apply(int op, Aut *a, int mode) {
  return op == -1 ? AUTSwapSides(a, mode) : AUTToAcceptor(a, op, mode);
}

TEST(Project, EveryModeGivesTheExpectedMachine) {
  struct Case {
    int op;
    int mode;
    const char *want;
  };
  // Sides 3 and 0 keep both labels when copying or consuming, but give the output side when lazy.
  // Mode 7, and -3 for the swap, act like AUTNorm and copy into a basic machine.
  const Case cases[] = {
      {1, AUTNorm, kInput},       {2, AUTNorm, kOutput},       {3, AUTNorm, kOtherSide},
      {1, AUTConsume, kInput},    {2, AUTConsume, kOutput},    {0, AUTConsume, kOtherSide},
      {1, AUTDelay, kInput},      {2, AUTDelay, kOutput},      {3, AUTDelay, kOutput},
      {0, AUTDelay, kOutput},     {-1, AUTNorm, kInverted},    {-1, AUTConsume, kInverted},
      {-1, AUTDelay, kInverted},  {1, 7, kInput},              {-1, -3, kInverted},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " mode " << c.mode);
    Aut *a = aut_from_text(kTransducer);
    aut_retain(a);  // a second reference shows what the operation did with the first
    Aut *r = apply(c.op, a, c.mode);
    EXPECT_EQ(basic_text(r), c.want);
    EXPECT_EQ(aut_to_text(r), c.want);  // through the iterators directly
    if (c.mode == AUTConsume) {
      EXPECT_EQ(r, a);  // "basic" is changed in place
      // Two references: the one consumed and handed back, and the test's own.
      EXPECT_EQ(a->refcount, 2);
    } else if (c.mode == AUTDelay) {
      EXPECT_NE(r, a);
      EXPECT_EQ(r->refcount, 1);
      EXPECT_EQ(a->refcount, 3);  // the lazy view holds one
      // The lazy view leaves the source's text unchanged.
      EXPECT_EQ(aut_to_text(a), aut_to_text(AutRef(aut_from_text(kTransducer)).get()));
    } else {
      EXPECT_NE(r, a);
      EXPECT_EQ(r->cls, &aut_basic_class);
      EXPECT_EQ(r->refcount, 1);
      EXPECT_EQ(a->refcount, 2);
    }
    aut_release(r);
    if (c.mode == AUTDelay) {
      // Releasing the view gives back the reference it held.
      EXPECT_EQ(a->refcount, 2);
    }
    // Under consuming, r was a itself, so one of its references has already been released.
    if (c.mode != AUTConsume) aut_release(a);
    aut_release(a);
  }
}

TEST(Project, ConsumeTestsExactlyTheSlotsItWrites) {
  // The projection writes the type and the arcs; the inversion only the arcs.
  struct Case {
    AutClass *cls;
    int op;
    bool in_place;
  };
  const Case cases[] = {
      {&no_settype_class, 1, false},
      {&no_settype_class, -1, true},
      {&no_setarcs_class, 2, false},
      {&no_setarcs_class, -1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.cls->name << " op " << c.op);
    Aut *a = twin_from_text(c.cls, kTransducer);
    aut_retain(a);
    Aut *r = apply(c.op, a, AUTConsume);
    EXPECT_EQ(basic_text(r), c.op == -1 ? kInverted : c.op == 1 ? kInput : kOutput);
    // Inversion writes only the arcs, so the twin without settype is still changed in place; every
    // other case is copied into a basic machine.
    if (c.in_place) {
      EXPECT_EQ(r, a);
      EXPECT_EQ(a->refcount, 2);
    } else {
      EXPECT_EQ(r->cls, &aut_basic_class);
      EXPECT_EQ(r->refcount, 1);
      EXPECT_EQ(a->refcount, 1);  // the conversion took the consumed reference
      EXPECT_EQ(aut_to_text(a), aut_to_text(AutRef(aut_from_text(kTransducer)).get()));
    }
    aut_release(r);
    aut_release(a);
  }
}

TEST(Project, InvertingTwiceInPlaceRestoresEveryArc) {
  AutRef a(aut_from_text(kTransducer));
  std::string before = aut_to_text(a.get());
  // release hands the AutRef's reference to the first swap, and the second swap consumes what the
  // first returned.
  Aut *r = AUTSwapSides(AUTSwapSides(a.release(), AUTConsume), AUTConsume);
  EXPECT_EQ(aut_to_text(r), before);
  aut_release(r);
}

TEST(Project, LazyOfAMachineWithoutStartIsEmptyBasic) {
  AutRef a(aut_from_text("transducer\nstart -1\n0 -> 1 1:2\n"));
  for (int op : {1, 2, -1}) {
    // Lazy mode on a machine without a start gives an empty basic machine, not a view, with the
    // transducer type only for the swap.
    Aut *r = apply(op, a.get(), AUTDelay);
    EXPECT_EQ(r->cls, &aut_basic_class);
    EXPECT_EQ(r->cls->numstates(r), 0);
    EXPECT_EQ(r->cls->start(r), -1);
    EXPECT_EQ(r->type, op == -1 ? 1 : 0);
    EXPECT_EQ(a->refcount, 1);  // no reference taken
    aut_release(r);
  }
}

TEST(Project, LazyViewsKnowNothingAndCannotCopyThemselves) {
  AutRef a(aut_from_text(kTransducer));
  AutRef in(AUTToAcceptor(a.get(), 1, AUTDelay));
  AutRef out(AUTToAcceptor(a.get(), 2, AUTDelay));
  AutRef inv(AUTSwapSides(a.get(), AUTDelay));
  EXPECT_STREQ(in->cls->name, "input project");
  EXPECT_STREQ(out->cls->name, "output project");
  EXPECT_STREQ(inv->cls->name, "invert");
  EXPECT_EQ(in->type, 0);
  EXPECT_EQ(out->type, 0);
  EXPECT_EQ(inv->type, 1);
  // One reference for the AutRef and one for each of the three views.
  EXPECT_EQ(a->refcount, 4);
  for (Aut *v : {in.get(), out.get(), inv.get()}) {
    // known starts at 1 so the check shows that the view clears it.
    uint32_t known = 1;
    EXPECT_EQ(v->cls->props(v, &known), 0u);
    EXPECT_EQ(known, 0u);
    // The view classes report none of the flags in 0xffff.
    EXPECT_EQ(aut_class_flags(v->cls, 0xffff), 0u);
    // Final costs and potentials are forwarded unchanged from the source.
    EXPECT_EQ(v->cls->final(v, 2), 1.5f);
    EXPECT_EQ(v->cls->potential(v, 1), 2.0f);
  }
  // Converting to the invert class needs a copy method that the invert class does not specify, so
  // the process exits with code 1.
  EXPECT_EXIT(AUTAsClass(aut_retain(a.get()), &aut_invert_class), testing::ExitedWithCode(1),
              "no \"copy\" method specified for class \"invert\"");
}

TEST(Project, LazyIteratorResetsAndNests) {
  AutRef a(aut_from_text(kTransducer));
  // A lazy view over another lazy view: the inner iterator has no window.
  AutRef inv(AUTSwapSides(a.get(), AUTDelay));
  // Inverting and then taking the input side gives the source's output side, so the text equals
  // kOutput.
  AutRef proj(AUTToAcceptor(inv.get(), 1, AUTDelay));
  EXPECT_EQ(basic_text(proj.get()), kOutput);
  AutArcIter it = aut_arcs_open(proj.get(), 0);
  EXPECT_EQ(it.begin, nullptr);
  // Arcs come one at a time from aut_arc_next: state 0 has 0 -> 1 labelled 2:2 at cost 0.5, then 0
  // -> 2, then the end.
  const AutArc *arc = aut_arc_next(&it);
  EXPECT_EQ(arc->in, 2);
  EXPECT_EQ(arc->out, 2);
  EXPECT_EQ(aut_arc_next(&it)->dest, 2);
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
  // Reset starts again at the first arc of the same state.
  aut_arcs_reset(&it);
  arc = aut_arc_next(&it);
  EXPECT_EQ(arc->in, 2);
  EXPECT_EQ(arc->cost, 0.5f);
  aut_arcs_close(&it);
  // Several iterators open at once on one view.
  AutArcIter i0 = aut_arcs_open(inv.get(), 0), i2 = aut_arcs_open(inv.get(), 2);
  // Each iterator keeps its own place: state 2's only arc reads 6, while state 0's two arcs read 2
  // and then 0.
  EXPECT_EQ(aut_arc_next(&i2)->in, 6);
  EXPECT_EQ(aut_arc_next(&i0)->in, 2);
  EXPECT_EQ(aut_arc_next(&i0)->in, 0);
  aut_arcs_close(&i0);
  aut_arcs_close(&i2);
}

}  // namespace
