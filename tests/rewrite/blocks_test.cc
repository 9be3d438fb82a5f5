// The building blocks of rewrite rules: exact machines of the small
// constructions, what the context marker and the replacement step do to
// strings, modes, and empty machines.
#include <gtest/gtest.h>

#include <string>

#include "rewrite/rewrite.h"
#include "tests/rewrite/rule_reference.h"
#include "tests/support/aut_text.h"

namespace {

constexpr int a = 1, b = 2;
constexpr int M = 9;  // a marker
constexpr RwtPair kNone{0, 0};

// The minimal deterministic acceptor of any string over {a, b} ending in a.
const char *kEndsInA = "0 -> 1 1\n0 -> 0 2\n1 -> 1 1\n1 -> 0 2\nfinal 1\n";

std::string marked(int type, RwtPair p1, RwtPair p2 = kNone) {
  AutRef dfa(aut_from_text(kEndsInA));
  AutRef m(rwt_marker_pairs(dfa.get(), p1, p2, type, AUTNorm));
  return aut_to_text(m.get());
}

TEST(Blocks, MarkerInsertMovesTheFinalStatesArcs) {
  EXPECT_EQ(marked(RWTMarkInsert, {0, M}),
            "transducer\nstates 3\nstart 0\n"
            "0 -> 1 1:1\n0 -> 0 2:2\nfinal 0\n"
            "1 -> 2 0:9\n"
            "2 -> 1 1:1\n2 -> 0 2:2\nfinal 2\n");
  // Two pairs: one arc each, in argument order; a zero pair is dropped.
  EXPECT_EQ(marked(RWTMarkInsert, kNone, {0, M}), marked(RWTMarkInsert, {0, M}));
  std::string two = marked(RWTMarkInsert, {0, M}, {0, M + 1});
  EXPECT_NE(two.find("1 -> 2 0:9\n1 -> 2 0:10\n"), std::string::npos) << two;
}

TEST(Blocks, MarkerLoops) {
  EXPECT_EQ(marked(RWTMarkFinalLoops, {M, 0}),
            "transducer\nstates 2\nstart 0\n"
            "0 -> 1 1:1\n0 -> 0 2:2\nfinal 0\n"
            "1 -> 1 1:1\n1 -> 0 2:2\n1 -> 1 9:0\nfinal 1\n");
  EXPECT_EQ(marked(RWTMarkNonfinalLoops, {M, 0}),
            "transducer\nstates 2\nstart 0\n"
            "0 -> 1 1:1\n0 -> 0 2:2\n0 -> 0 9:0\nfinal 0\n"
            "1 -> 1 1:1\n1 -> 0 2:2\nfinal 1\n");
}

// The context marker of a inserts M after every a and nowhere else; reversed
// it inserts M before every a.
TEST(Blocks, ContextMarkerInsertsWherePatternEndsOrBegins) {
  TestAlphabet al({a, b});
  AutRef beta(strings_acceptor({{a}}));
  AutRef after(
      rwt_context_marker(beta.get(), al.get(), 0, {0, M}, kNone, RWTMarkInsert, 0, AUTNorm));
  AutRef before(
      rwt_context_marker(beta.get(), al.get(), 0, {0, M}, kNone, RWTMarkInsert, 1, AUTNorm));
  const Str in{a, b, a, a};
  EXPECT_EQ(outputs_text(outputs_of(after.get(), in)),
            outputs_text({{{a, M, b, a, M, a, M}, 0.0f}}));
  EXPECT_EQ(outputs_text(outputs_of(before.get(), in)),
            outputs_text({{{M, a, b, M, a, M, a}, 0.0f}}));
  EXPECT_EQ(outputs_text(outputs_of(after.get(), {b, b})), outputs_text({{{b, b}, 0.0f}}));
  // The list form does the same through label encoding.
  const int ins[] = {0}, outs[] = {M};
  AutRef list(
      rwt_context_marker_list(beta.get(), al.get(), 0, ins, outs, 1, RWTMarkInsert, 0, AUTNorm));
  EXPECT_EQ(outputs_text(outputs_of(list.get(), in)), outputs_text(outputs_of(after.get(), in)));
  EXPECT_EQ(beta->refcount, 1);
  EXPECT_EQ(aut_to_text(beta.get()), "acceptor\nstates 2\nstart 0\n0 -> 1 1\nfinal 1\n");
}

// Pattern ab over {a, b} with the extra label M allowed before it: markers
// after every ab, M read through anywhere.
TEST(Blocks, ContextMarkerExtraLabel) {
  TestAlphabet al({a, b});
  AutRef beta(strings_acceptor({{a, b}}));
  AutRef t(
      rwt_context_marker(beta.get(), al.get(), M, {0, M + 1}, kNone, RWTMarkInsert, 0, AUTNorm));
  EXPECT_EQ(outputs_text(outputs_of(t.get(), {M, a, b, M})),
            outputs_text({{{M, a, b, M + 1, M}, 0.0f}}));
}

TEST(Blocks, Relabel) {
  const char *text = "transducer\n0 -> 1 1:2\n1 -> 2 0:3\nfinal 2\n";
  struct {
    int kind;
    const char *arcs;
  } cases[] = {
      {0, "0 -> 1 1:1\n1 -> 2 0:0\n"},
      {1, "0 -> 1 1:0\n1 -> 2 0:0\n"},
      {2, "0 -> 1 0:1\n1 -> 2 0:0\n"},
  };
  for (const auto &c : cases) {
    AutRef m(aut_from_text(text));
    Aut *r = rwt_relabel(m.get(), c.kind);
    EXPECT_EQ(r, m.get());
    EXPECT_EQ(aut_to_text(r),
              std::string("transducer\nstates 3\nstart 0\n") + c.arcs + "final 2\n");
  }
  // An acceptor becomes a transducer.
  AutRef acc(aut_from_text("0 -> 1 5\nfinal 1\n"));
  rwt_relabel(acc.get(), 2);
  EXPECT_EQ(aut_to_text(acc.get()), "transducer\nstates 2\nstart 0\n0 -> 1 0:5\nfinal 1\n");
}

TEST(Blocks, PrefixSigmaStarLoopsAtTheStart) {
  TestAlphabet al({3, 1, 2});
  AutRef m(strings_acceptor({{a}}));
  AutRef p(rwt_prefix_sigma_star(m.get(), al.get(), 7, AUTNorm));
  EXPECT_EQ(aut_to_text(p.get()),
            "acceptor\nstates 2\nstart 0\n0 -> 1 1\n0 -> 0 3\n0 -> 0 1\n0 -> 0 2\n0 -> 0 7\n"
            "final 1\n");
  // A start other than 0 gets the loops itself: any string, then the pattern.
  AutRef other(aut_from_text("start 1\n1 -> 0 1\nfinal 0\n"));
  AutRef q(rwt_prefix_sigma_star(other.get(), al.get(), 0, AUTNorm));
  EXPECT_TRUE(accepts(q.get(), {2, 3, 1}));
  EXPECT_FALSE(accepts(q.get(), {1, 2}));
}

TEST(Blocks, LoopsAndPairMachines) {
  AutRef m(aut_from_text("0 -> 1 1\nfinal 1\n"));
  // Marker loops skip the pairs whose input label is 0.
  AutRef l(rwt_add_marker_loops(m.get(), {0, M}, {M, M}, {M + 1, 0}, AUTNorm));
  EXPECT_EQ(aut_to_text(l.get()),
            "acceptor\nstates 2\nstart 0\n0 -> 1 1\n0 -> 0 9\n0 -> 0 10:0\n"
            "1 -> 1 9\n1 -> 1 10:0\nfinal 1\n");
  AutRef s(rwt_add_state_loop_pairs(m.get(), 1, kNone, {0, M}, AUTNorm));
  EXPECT_EQ(aut_to_text(s.get()), "acceptor\nstates 2\nstart 0\n0 -> 1 1\n1 -> 1 0:9\nfinal 1\n");
  const int ins[] = {4, 5}, outs[] = {6, 0};
  AutRef sl(rwt_add_state_loops(m.get(), 0, ins, outs, 2, AUTNorm));
  EXPECT_EQ(aut_to_text(sl.get()),
            "acceptor\nstates 2\nstart 0\n0 -> 1 1\n0 -> 0 4:6\n0 -> 0 5:0\nfinal 1\n");
  EXPECT_EQ(aut_to_text(m.get()), "acceptor\nstates 2\nstart 0\n0 -> 1 1\nfinal 1\n");

  AutRef pm(rwt_pair_machine({0, M}, {M, 0}, 1));
  EXPECT_EQ(aut_to_text(pm.get()),
            "transducer\nstates 2\nstart 0\n0 -> 1 0:9\n0 -> 1 9:0\nfinal 1\n");
  // Both pairs zero: no arc, nothing accepted.
  AutRef none(rwt_pair_machine(kNone, kNone, 0));
  EXPECT_EQ(aut_to_text(none.get()), "acceptor\nstates 2\nstart 0\nfinal 1\n");
  EXPECT_FALSE(accepts(none.get(), {}));
  AutRef all(rwt_pairs_machine(ins, outs, 2, 1));
  EXPECT_EQ(aut_to_text(all.get()),
            "transducer\nstates 2\nstart 0\n0 -> 1 4:6\n0 -> 1 5:0\nfinal 1\n");
}

TEST(Blocks, ModesAndEmptyMachines) {
  AutRef m(aut_from_text("0 -> 1 1\nfinal 1\n"));
  // AUTConsume changes the machine passed in.
  Aut *same = rwt_add_marker_loops(aut_retain(m.get()), {M, M}, kNone, kNone, AUTConsume);
  EXPECT_EQ(same, m.get());
  aut_release(same);
  // A machine without a start: a new empty machine of its type.
  Aut *empty = AUTNewEmpty(1, &aut_basic_class);
  Aut *r = rwt_add_marker_loops(empty, {M, M}, kNone, kNone, AUTConsume);
  EXPECT_EQ(r->cls->start(r), -1);
  EXPECT_EQ(r->type, 1);
  aut_release(r);
  TestAlphabet al({a, b});
  AutRef e(AUTNewEmpty(0, &aut_basic_class));
  AutRef ctx(rwt_context_marker(e.get(), al.get(), 0, {0, M}, kNone, RWTMarkInsert, 1, AUTNorm));
  EXPECT_EQ(ctx->cls->start(ctx.get()), -1);
  EXPECT_EQ(e->refcount, 1);
  // An empty PHI makes the replacement step empty.
  AutRef psi(strings_acceptor({{b}}));
  AutRef step(rwt_replacement_transducer(e.get(), psi.get(), nullptr, al.get(), {M, M + 1, M + 2},
                                         RWTLeftToRight, 0, AUTNorm));
  EXPECT_EQ(step->cls->start(step.get()), -1);
}

// The closure of T = a:b with final cost 1.5 between the open label M and the
// close label M+1: the cost moves onto the closing arc.
TEST(Blocks, ReplacementClosureKeepsFinalCosts) {
  TestAlphabet al({a, b});
  AutRef t(aut_from_text("transducer\n0 -> 1 1:2\nfinal 1 1.5\n"));
  AutRef c(
      rwt_replacement_closure(t.get(), al.get(), {M + 2, 0}, kNone, {M, 0}, {M + 1, 0}, AUTNorm));
  EXPECT_EQ(outputs_text(outputs_of(c.get(), {a, M, a, M + 1, M + 2, b})),
            outputs_text({{{a, b, b}, 1.5f}}));
  EXPECT_EQ(outputs_text(outputs_of(c.get(), {})), outputs_text({{{}, 0.0f}}));
  EXPECT_TRUE(outputs_of(c.get(), {M, a}).empty());
  EXPECT_TRUE(outputs_of(c.get(), {M, b, M + 1}).empty());
}

// The replacement step of a left-to-right obligatory rule a -> b: a
// replacement runs from M2 (kept) to M1 (deleted); M3 passes outside, all
// markers are deleted inside.
TEST(Blocks, ReplacementTransducer) {
  TestAlphabet al({a, b});
  const RwtMarkers m{M, M + 1, M + 2};
  AutRef phi(strings_acceptor({{a}})), psi(strings_acceptor({{b}}));
  AutRef step(rwt_replacement_transducer(phi.get(), psi.get(), nullptr, al.get(), m, RWTLeftToRight,
                                         0, AUTNorm));
  EXPECT_EQ(outputs_text(outputs_of(step.get(), {m.m2, a, m.m3, m.m1, m.m3, a, m.m1})),
            outputs_text({{{m.m2, b, m.m3, a}, 0.0f}}));
  EXPECT_EQ(phi->refcount, 1);
  EXPECT_EQ(psi->refcount, 1);
  // A direction outside the three: T itself, a:b.
  AutRef bare(
      rwt_replacement_transducer(phi.get(), psi.get(), nullptr, al.get(), m, 5, 0, AUTNorm));
  EXPECT_EQ(aut_to_text(bare.get()), "transducer\nstates 2\nstart 0\n0 -> 1 1:2\nfinal 1\n");
}

}  // namespace
