// Composition, intersection, difference and the complement class: exact
// small cases (tuple numbering and filter states of the lazy machine), the
// entry points' modes and errors, and random machines checked against a
// naive composition for every matching strategy.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <tuple>
#include <map>
#include <set>
#include <vector>

#include "automaton/automaton.h"
#include "automaton/compose_rep.h"
#include "tests/automaton/relation_ref.h"
#include "tests/support/aut_text.h"

namespace {

Aut *as_class(Aut *a, AutClass *cls) { return cls->copy(a, cls); }

std::vector<std::vector<int>> tuples_of(Aut *c, int n) {
  std::vector<std::vector<int>> v;
  for (int id = 0; id < n; ++id) {
    int t[3];
    compose_state_tuple(c, id, t);
    v.push_back({t[0], t[1], t[2]});
  }
  return v;
}

// A moves on a:0 while B moves on 0:c; both end final.
const char *kEpsA = "transducer\n0 -> 1 1:0\nfinal 1\n";
const char *kEpsB = "transducer\n0 -> 1 0:3\nfinal 1\n";

TEST(Compose, EpsilonFilterStored) {
  AutRef a(aut_from_text(kEpsA)), b(aut_from_text(kEpsB));
  AutRef c(AUTPipeMode(a.get(), b.get(), AUTNorm));
  EXPECT_EQ(c->cls, &aut_basic_class);
  EXPECT_EQ(aut_to_text(c.get()), "transducer\nstates 2\nstart 0\n0 -> 1 1:3\nfinal 1\n");
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(b->refcount, 1);
}

// Lazy and untrimmed: the lone moves of either side lead to tuples in filter
// states 2 and 1, from which no further move is allowed; the joint move
// returns to filter state 0.
TEST(Compose, EpsilonFilterLazy) {
  AutRef a(aut_from_text(kEpsA)), b(aut_from_text(kEpsB));
  AutRef c(AUTPipeMode(a.get(), b.get(), AUTDelay));
  EXPECT_EQ(c->cls, &aut_compose_class);
  EXPECT_EQ(c->type, 1);
  EXPECT_EQ(aut_to_text(c.get()),
            "transducer\nstates 4\nstart 0\n0 -> 1 0:3\n0 -> 2 1:0\n0 -> 3 1:3\nfinal 3\n");
  EXPECT_EQ(tuples_of(c.get(), 4),
            (std::vector<std::vector<int>>{{0, 0, 0}, {0, 1, 2}, {1, 0, 1}, {1, 1, 0}}));
  EXPECT_EQ(a->refcount, 2);
}

// With epsilon counts (the "epsilon" wrapper classes) the filter knows the
// kinds of states: A's state 0 has no output epsilon (kind 5), so B's lone
// epsilon move keeps filter state 0; with plain "basic" operands (kind 6) it
// leads to filter state 2.
TEST(Compose, FilterKindsFromEpsilonCounts) {
  const char *ta = "0 -> 1 1\nfinal 1\n";
  const char *tb = "transducer\n0 -> 1 0:3\n1 -> 2 1:1\nfinal 2\n";
  AutRef a(aut_from_text(ta)), b(aut_from_text(tb));
  AutRef ae(as_class(a.get(), &aut_output_epsilon_class));
  AutRef be(as_class(b.get(), &aut_input_epsilon_class));
  const char *expected =
      "transducer\nstates 3\nstart 0\n0 -> 1 0:3\n1 -> 2 1:1\nfinal 2\n";
  {
    AutRef c(AUTPipeMode(ae.get(), be.get(), AUTDelay));
    EXPECT_EQ(aut_to_text(c.get()), expected);
    EXPECT_EQ(tuples_of(c.get(), 3),
              (std::vector<std::vector<int>>{{0, 0, 0}, {0, 1, 0}, {1, 2, 0}}));
  }
  {
    AutRef c(AUTPipeMode(a.get(), b.get(), AUTDelay));
    EXPECT_EQ(aut_to_text(c.get()), expected);
    EXPECT_EQ(tuples_of(c.get(), 3),
              (std::vector<std::vector<int>>{{0, 0, 0}, {0, 1, 2}, {1, 2, 0}}));
  }
}

// A's state 0 has only output epsilons and is not final (kind 4), B's only
// input epsilons and is not final (kind 1): neither may move alone, so the
// only arc is the joint epsilon move.
TEST(Compose, FilterKindsForbidLoneMoves) {
  const char *ta = "transducer\n0 -> 1 5:0\n1 -> 2 1:1\nfinal 2\n";
  const char *tb = "transducer\n0 -> 1 0:3\n1 -> 2 1:1\nfinal 2\n";
  AutRef a(aut_from_text(ta)), b(aut_from_text(tb));
  AutRef ae(as_class(a.get(), &aut_output_epsilon_class));
  AutRef be(as_class(b.get(), &aut_input_epsilon_class));
  AutRef c(AUTPipeMode(ae.get(), be.get(), AUTDelay));
  EXPECT_EQ(aut_to_text(c.get()),
            "transducer\nstates 3\nstart 0\n0 -> 1 5:3\n1 -> 2 1:1\nfinal 2\n");
  EXPECT_EQ(tuples_of(c.get(), 3),
            (std::vector<std::vector<int>>{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}));
  // Plain operands: both lone moves and the joint one.
  AutRef d(AUTPipeMode(a.get(), b.get(), AUTDelay));
  AutArc *arcs;
  EXPECT_EQ(d->cls->arcs(d.get(), d->cls->start(d.get()), &arcs), 3);
}

TEST(Compose, NoStart) {
  AutRef empty(AUTNewEmpty(0, &aut_basic_class));
  AutRef t(aut_from_text(kEpsA));
  for (int mode : {AUTNorm, AUTDelay}) {
    AutRef c(AUTPipeMode(empty.get(), t.get(), mode));
    EXPECT_EQ(c->cls, &aut_basic_class);
    EXPECT_EQ(c->type, 1);
    EXPECT_EQ(c->cls->start(c.get()), -1);
    AutRef d(AUTPipeMode(t.get(), empty.get(), mode));
    EXPECT_EQ(d->type, 1);
    EXPECT_EQ(d->cls->start(d.get()), -1);
  }
  EXPECT_EQ(t->refcount, 1);
}

TEST(Compose, ConsumeReleasesFirstOperandOnly) {
  Aut *a = aut_from_text(kEpsA);
  Aut *b = aut_from_text(kEpsB);
  aut_retain(a);
  Aut *c = AUTPipeMode(a, b, AUTConsume);
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(b->refcount, 1);
  aut_release(c);
  aut_release(a);
  aut_release(b);
}

TEST(Compose, Intersect) {
  AutRef a(aut_from_text("0 -> 1 1/1\n0 -> 2 2\n1 -> 3 2/0.5\n2 -> 3 2\nfinal 3\n"));
  AutRef b(aut_from_text("0 -> 1 1/0.25\n1 -> 1 2\nfinal 1 1\n"));
  AutRef c(AUTIntersectMode(a.get(), b.get(), AUTNorm));
  EXPECT_EQ(aut_to_text(c.get()),
            "acceptor\nstates 3\nstart 0\n0 -> 1 1/1.25\n1 -> 2 2/0.5\nfinal 2 1\n");
}

TEST(ComposeDeathTest, Errors) {
  AutRef acc(aut_from_text("0 -> 1 1\nfinal 1\n"));
  AutRef t(aut_from_text(kEpsA));
  EXPECT_EXIT(AUTIntersectMode(acc.get(), t.get(), AUTNorm), testing::ExitedWithCode(1),
              "input AUT's must be acceptors -- AUTIntersect");
  EXPECT_EXIT(AUTIntersectMode(t.get(), acc.get(), AUTNorm), testing::ExitedWithCode(1),
              "input AUT's must be acceptors -- AUTIntersect");
  const char *msg = "AUT2 must be a costless, deterministic \\(epsilon-free\\) acceptor -- "
                    "AUTDifference";
  const char *bad[] = {
      "0 -> 1 1\n0 -> 2 1\nfinal 1\nfinal 2\n",  // not deterministic
      "0 -> 1 1/1\nfinal 1\n",                   // a cost
      "0 -> 1 0\nfinal 1\n",                     // an epsilon
      "transducer\n0 -> 1 1:1\nfinal 1\n",       // a transducer
  };
  for (const char *text : bad) {
    AutRef b(aut_from_text(text));
    EXPECT_EXIT(AUTDifferenceMode(acc.get(), b.get(), AUTNorm), testing::ExitedWithCode(1), msg);
  }
}

TEST(Difference, Example) {
  AutRef a(aut_from_text("0 -> 1 1\n0 -> 1 2\nfinal 1\n"));
  AutRef b(aut_from_text("0 -> 1 1\nfinal 1\n"));
  AutRef c(AUTDifferenceMode(a.get(), b.get(), AUTNorm));
  EXPECT_EQ(aut_to_text(c.get()), "acceptor\nstates 2\nstart 0\n0 -> 1 2\nfinal 1\n");
  EXPECT_EQ(b->refcount, 1);
}

TEST(Difference, NoStart) {
  AutRef a(AUTNewEmpty(1, &aut_basic_class));
  AutRef b(aut_from_text("0 -> 1 1\nfinal 1\n"));
  AutRef c(AUTDifferenceMode(a.get(), b.get(), AUTNorm));
  EXPECT_EQ(c->type, 0);
  EXPECT_EQ(c->cls->start(c.get()), -1);
  // Nothing to subtract: everything stays.
  AutRef none(AUTNewEmpty(0, &aut_basic_class));
  AutRef x(aut_from_text("0 -> 1 1/2\nfinal 1\n"));
  AutRef d(AUTDifferenceMode(x.get(), none.get(), AUTNorm));
  EXPECT_EQ(aut_to_text(d.get()), "acceptor\nstates 2\nstart 0\n0 -> 1 1/2\nfinal 1\n");
}

// ---------------------------------------------------------------------------
// The complement class

std::vector<AutArc> seek_arcs(Aut *c, int s, int label, int *found) {
  std::vector<AutArc> v;
  AutArcIter it = aut_arcs_open(c, s);
  *found = it.cls->seeklabel(&it, label);
  for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) v.push_back(*arc);
  aut_arcs_close(&it);
  return v;
}

TEST(Complement, SeeksAndFinals) {
  AutRef a(aut_from_text("0 -> 1 1/3\n0 -> 0 2\nfinal 1\n"));
  AutRef c(complement_create(a.get()));
  EXPECT_EQ(a->refcount, 2);  // basic cannot seek: the complement holds a view over it
  EXPECT_EQ(c->type, 0);
  EXPECT_EQ(c->cls->start(c.get()), 1);
  EXPECT_EQ(c->cls->final(c.get(), 0), 0.0f);
  EXPECT_EQ(c->cls->final(c.get(), 1), 0.0f);
  EXPECT_EQ(c->cls->final(c.get(), 2), kAutInfinity);
  EXPECT_EQ(c->cls->numarcs(c.get(), 1), INT_MAX);
  EXPECT_EQ(c->cls->numinputeps(c.get(), 1), 0);
  int found;
  std::vector<AutArc> v = seek_arcs(c.get(), 1, 1, &found);
  EXPECT_EQ(found, 1);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].in, 1);
  EXPECT_EQ(v[0].out, 1);
  EXPECT_EQ(v[0].cost, 0.0f);  // the operand's cost is not carried
  EXPECT_EQ(v[0].dest, 2);
  v = seek_arcs(c.get(), 1, 7, &found);  // no such arc: to the sink
  EXPECT_EQ(found, 1);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].dest, 0);
  v = seek_arcs(c.get(), 0, 2, &found);  // the sink loops
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].dest, 0);
  v = seek_arcs(c.get(), 1, 0, &found);
  EXPECT_EQ(found, 0);
  EXPECT_TRUE(v.empty());
  AutArcIter it = aut_arcs_open(c.get(), 1);  // no seek, no arcs
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
  aut_arcs_close(&it);
}

TEST(Complement, OperandWithoutStart) {
  AutRef a(AUTNewEmpty(0, &aut_basic_class));
  AutRef c(complement_create(a.get()));
  EXPECT_EQ(c->cls->start(c.get()), 0);
  int found;
  std::vector<AutArc> v = seek_arcs(c.get(), 0, 5, &found);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].dest, 0);
}

TEST(Complement, SeekingOperandHeldItself) {
  AutRef a(aut_from_text("0 -> 1 1\nfinal 1\n"));
  AutRef x(as_class(a.get(), &aut_indexed_class));
  AutRef c(complement_create(x.get()));
  EXPECT_EQ(x->refcount, 2);
  int found;
  std::vector<AutArc> v = seek_arcs(c.get(), 1, 1, &found);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].dest, 2);
}

// ---------------------------------------------------------------------------
// Random machines

struct ClassPair {
  const char *name;
  AutClass *a;  // null: basic
  AutClass *b;
};

// Plain operands (B cached and sought), B sought itself, A sought (B
// steps), both sought (the side with fewer arcs steps), and epsilon counts
// known on both sides.
const ClassPair kPairs[] = {
    {"basic, basic", nullptr, nullptr},
    {"basic, input indexed", nullptr, &aut_input_indexed_class},
    {"output indexed, basic", &aut_output_indexed_class, nullptr},
    {"output indexed, input indexed", &aut_output_indexed_class, &aut_input_indexed_class},
    {"output epsilon, input epsilon", &aut_output_epsilon_class, &aut_input_epsilon_class},
};

Aut *in_class(Aut *a, AutClass *cls) { return cls ? as_class(a, cls) : aut_retain(a); }

TEST(ComposeRandom, RelationMatchesReference) {
  const int kLen = 3;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec sa, sb;
    sa.transducer = sb.transducer = true;
    sa.states = 2 + seed % 4;
    sb.states = 2 + (seed / 4) % 4;
    sa.eps_percent = sb.eps_percent = 30;
    sa.arcs = sb.arcs = 3;
    sa.labels = sb.labels = 2;
    sa.final_percent = sb.final_percent = 50;
    AutRef a(random_machine(seed, sa)), b(random_machine(seed + 1000, sb));
    Relation expected = compose_reference(a.get(), b.get(), kLen);
    // Two of the five class pairs per seed, every pair over eight seeds.
    for (const ClassPair &p : {kPairs[seed % 5], kPairs[(seed + 2) % 5]}) {
      SCOPED_TRACE(p.name);
      AutRef x(in_class(a.get(), p.a)), y(in_class(b.get(), p.b));
      AutRef lazy(AUTPipeMode(x.get(), y.get(), AUTDelay));
      EXPECT_EQ(relation_diff(expected, bounded_relation(lazy.get(), kLen)), "");
      AutRef stored(AUTPipeMode(x.get(), y.get(), AUTNorm));
      EXPECT_EQ(relation_diff(expected, bounded_relation(stored.get(), kLen)), "");
      EXPECT_EQ(AUTQueryProps(stored.get(), AUTPropTrim), AUTPropTrim);
    }
  }
}

// On acyclic operands every pair of matching paths gives exactly one path of
// the result: the filter neither loses nor repeats epsilon interleavings.
TEST(ComposeRandom, OnePathPerPairOfPaths) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec sa, sb;
    sa.transducer = sb.transducer = true;
    sa.acyclic = sb.acyclic = true;
    sa.costs = sb.costs = false;
    sa.states = 2 + seed % 5;
    sb.states = 2 + (seed / 5) % 5;
    sa.eps_percent = sb.eps_percent = 35;
    sa.arcs = sb.arcs = 3;
    sa.labels = sb.labels = 2;
    sa.final_percent = sb.final_percent = 50;
    AutRef a(random_machine(seed, sa)), b(random_machine(seed + 2000, sb));
    auto expected = pair_counts(a.get(), b.get());
    for (const ClassPair &p : kPairs) {
      SCOPED_TRACE(p.name);
      AutRef x(in_class(a.get(), p.a)), y(in_class(b.get(), p.b));
      AutRef c(AUTPipeMode(x.get(), y.get(), AUTNorm));
      EXPECT_EQ(path_counts(c.get()), expected);
    }
  }
}

TEST(ComposeRandom, IntersectMatchesReference) {
  const int kLen = 4;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec spec;
    spec.states = 2 + seed % 5;
    spec.eps_percent = 20;
    spec.arcs = 3;
    spec.labels = 2;
    spec.final_percent = 50;
    AutRef a(random_machine(seed, spec)), b(random_machine(seed + 3000, spec));
    AutRef c(AUTIntersectMode(a.get(), b.get(), AUTNorm));
    EXPECT_EQ(c->type, 0);
    EXPECT_EQ(relation_diff(compose_reference(a.get(), b.get(), kLen),
                            bounded_relation(c.get(), kLen)),
              "");
  }
}

TEST(ComposeRandom, DifferenceMatchesReference) {
  const int kLen = 4;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec sa, sb;
    sa.states = 2 + seed % 5;
    sa.transducer = seed % 2 == 0;
    sa.eps_percent = 20;
    sa.arcs = sb.arcs = 3;
    sa.labels = sb.labels = 2;
    sa.final_percent = 50;
    sb.states = 2 + (seed / 3) % 5;
    sb.eps_percent = 0;
    sb.costs = false;
    AutRef a(random_machine(seed, sa));
    AutRef nfa(random_machine(seed + 4000, sb));
    AutRef b(AUTDeterminizeMode(nfa.get(), AUTNorm));
    Relation expected;
    for (auto &[key, cost] : bounded_relation(a.get(), kLen))
      if (!accepts(b.get(), key.second)) expected[key] = cost;
    for (int mode : {AUTNorm, AUTDelay}) {
      AutRef c(AUTDifferenceMode(a.get(), b.get(), mode));
      EXPECT_EQ(relation_diff(expected, bounded_relation(c.get(), kLen)), "");
    }
  }
}

}  // namespace

namespace {

// Tuples are numbered in the order the lazy machine's arcs first reach them,
// each (a, b, filter) once, however large the table grows: expanding the
// states in order, every destination is either a tuple met before or the
// next number, and the numbers of distinct tuples are distinct.
TEST(ComposeRandom, TuplesNumberedInOrderOfFirstReach) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec sa, sb;
    sa.transducer = sb.transducer = true;
    sa.states = 300 + 50 * (int)seed;
    sb.states = 40;
    sa.eps_percent = sb.eps_percent = 25;
    sa.arcs = sb.arcs = 3;
    sa.labels = sb.labels = 3;
    AutRef a(random_machine(seed, sa)), b(random_machine(seed + 500, sb));
    AutRef lazy(AUTPipeMode(a.get(), b.get(), AUTDelay));
    std::map<std::vector<int>, int> seen;
    int next = lazy->cls->start(lazy.get()) + 1;
    ASSERT_EQ(next, 1);
    for (int id = 0; id < next; ++id) {
      int t[3];
      compose_state_tuple(lazy.get(), id, t);
      EXPECT_TRUE(seen.emplace(std::vector<int>{t[0], t[1], t[2]}, id).second) << id;
      AutArcIter it = aut_arcs_open(lazy.get(), id);
      for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) {
        ASSERT_LE(arc->dest, next);
        if (arc->dest == next) ++next;
      }
      aut_arcs_close(&it);
    }
    EXPECT_GT(next, 1000);
  }
}

// A product large enough for the tuple table to pass the caches (where a
// tuple's home becomes its block's) meets every tuple once, each reached
// again and again: two cycles of 300 and 301 states, a steps 1 and b steps
// 7 (respectively 5) ahead, intersected.
TEST(Compose, TuplesOnceInALargeTable) {
  auto cycle = [](int n, int b_step) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      text += std::to_string(i) + " -> " + std::to_string((i + 1) % n) + " 1\n";
      text += std::to_string(i) + " -> " + std::to_string((i + b_step) % n) + " 2\n";
      text += "final " + std::to_string(i) + "\n";
    }
    return text;
  };
  AutRef a(aut_from_text(cycle(300, 7))), b(aut_from_text(cycle(301, 5)));
  AutRef lazy(AUTIntersectMode(a.get(), b.get(), AUTDelay));
  std::vector<char> seen((size_t)300 * 301 * 3, 0);
  int next = lazy->cls->start(lazy.get()) + 1;
  for (int id = 0; id < next; ++id) {
    int t[3];
    compose_state_tuple(lazy.get(), id, t);
    char &once = seen[((size_t)t[0] * 301 + (size_t)t[1]) * 3 + (size_t)t[2]];
    ASSERT_EQ(once, 0) << t[0] << " " << t[1] << " " << t[2];
    once = 1;
    AutArcIter it = aut_arcs_open(lazy.get(), id);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));)
      if (arc->dest == next) ++next;
    aut_arcs_close(&it);
  }
  EXPECT_EQ(next, 300 * 301);
}

}  // namespace

namespace {

// One state of A paired with many states of B: its first tuples are interned
// in A's chain, the rest (past the chain's length) in the table. Every tuple
// is met once, and the product is the same relation as the reference's.
TEST(Compose, TuplesOfOneStatePastItsChain) {
  AutRef a(aut_from_text("0 -> 0 1\n0 -> 0 2\n0 -> 0 3\nfinal 0\n"));
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec sb;
    sb.states = 30 + 10 * (int)seed;  // at most 64: chains are used
    sb.arcs = 4;
    sb.labels = 3;
    sb.eps_percent = 20;
    sb.final_percent = 30;
    AutRef b(random_machine(seed + 700, sb));
    AutRef lazy(AUTPipeMode(a.get(), b.get(), AUTDelay));
    std::set<std::vector<int>> seen;
    int next = lazy->cls->start(lazy.get()) + 1;
    for (int id = 0; id < next; ++id) {
      int t[3];
      compose_state_tuple(lazy.get(), id, t);
      ASSERT_TRUE(seen.insert({t[0], t[1], t[2]}).second) << id;
      AutArcIter it = aut_arcs_open(lazy.get(), id);
      for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));)
        if (arc->dest == next) ++next;
      aut_arcs_close(&it);
    }
    EXPECT_GT(next, 16);  // well past one chain's length
    AutRef stored(AUTPipeMode(a.get(), b.get(), AUTNorm));
    EXPECT_EQ(relation_diff(compose_reference(a.get(), b.get(), 3),
                            bounded_relation(stored.get(), 3)),
              "");
  }
}

}  // namespace

namespace {

// Composition with trimming takes one pass where A is stored and B is read
// through an input-indexed store; it must give, byte for byte, what the trim
// of the lazy machine gives: the same states in the same order, the same
// arcs in the same order, costs and finals. Random operands of every shape
// (epsilons on both sides, costs, cycles, few and many finals), B plain (so
// cached) and B input-indexed, under the default filter and under filters
// that refuse or redirect some moves. The search leaves out the tuples that
// surely reach no final one; where that is misjudged, states go missing.
TEST(ComposeRandom, OnePassGivesTheTrimmedLazyMachine) {
  static const AutComposeFilter kFilters[] = {
      {{0, -1, 0, 1, -1, 0, 2, 0}, {0, -1, -1, 1, -1, -1, -1, -1}, {0, -1, -1, -1, -1, -1, 2, -1}},
      {{0, 1, 1, 1, 2, 2, 2, 0}, {0, 1, 1, 1, -1, -1, -1, -1}, {0, -1, -1, -1, 2, 2, 2, -1}},
      {{0, -1, -1, -1, -1, -1, -1, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 2, 2, 2, 2, 2, 2, 2}},
      // B's lone moves only after A has moved alone.
      {{0, -1, -1, 1, -1, -1, -1, -1}, {0, -1, -1, 1, 2, 2, 2, -1}, {0, -1, -1, -1, 2, 2, 2, 0}},
  };
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec sa, sb;
    sa.transducer = sb.transducer = true;
    sa.states = 3 + (int)(seed * 7 % 60);
    // B past 64 states now and then: tuples are then found by rows, not chains.
    sb.states = seed % 8 == 0 ? 65 + (int)(seed % 30) : 2 + (int)(seed % 9);
    sa.eps_percent = 10 + (int)(seed % 4) * 15;
    sb.eps_percent = 10 + (int)(seed / 4 % 4) * 15;
    sa.arcs = 2 + (int)(seed % 3);
    sb.arcs = 2 + (int)(seed / 3 % 3);
    sa.labels = sb.labels = 2 + (int)(seed % 2);
    sa.acyclic = seed % 5 == 0;
    sa.costs = sb.costs = seed % 3 != 0;
    sa.final_percent = seed % 4 == 0 ? 5 : 40;
    sb.final_percent = seed % 7 == 0 ? 5 : 50;
    AutRef a(random_machine(seed, sa)), b(random_machine(seed + 9000, sb));
    // Potentials now and then, on A or B: each state of the result has the
    // sum of its two states'.
    if (seed % 3 == 1)
      for (int s = 0; s < a->cls->numstates(a.get()); s += 3) a->cls->setpotential(a.get(), s, 0.25f * (float)(s % 4 + 1));
    if (seed % 6 == 5) b->cls->setpotential(b.get(), b->cls->numstates(b.get()) - 1, 1.5f);
    const AutComposeFilter *filter = &kFilters[seed % 4];
    for (AutClass *b_class : {(AutClass *)nullptr, &aut_input_indexed_class}) {
      AutRef y(in_class(b.get(), b_class));
      AutPipeOpts opts;
      AUTPipeOptsInit(&opts);
      opts.filter = filter;
      opts.mode = AUTNorm;
      AutRef one_pass(AUTPipe(a.get(), y.get(), &opts));
      opts.mode = AUTDelay;
      AutRef lazy(AUTPipe(a.get(), y.get(), &opts));
      AutRef trimmed(AUTTrim(lazy.get(), AUTNorm));
      EXPECT_EQ(aut_to_text(one_pass.get()), aut_to_text(trimmed.get()));
      EXPECT_EQ(one_pass->type, trimmed->type);
      EXPECT_EQ(AUTQueryProps(one_pass.get(), AUTPropTrim), AUTPropTrim);
      // What it reports of its shape is what a search finds.
      AutRef fresh(aut_from_text(aut_to_text(one_pass.get())));
      EXPECT_EQ(AUTQueryProps(one_pass.get(), AUTPropAcyclic), AUTQueryProps(fresh.get(), AUTPropAcyclic));
    }
  }
}

// A composition within a bound of arcs is the composition where the bound is
// not reached, and nothing where it is, on both routes (A stored, so built in
// one search; A read through another class, so the lazy machine trimmed).
TEST(ComposeRandom, WithinItsBoundOrNothing) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec sa, sb;
    sa.transducer = sb.transducer = true;
    sa.states = 3 + (int)(seed * 7 % 40);
    sb.states = seed % 8 == 0 ? 65 + (int)(seed % 30) : 2 + (int)(seed % 9);
    sa.eps_percent = sb.eps_percent = 10 + (int)(seed % 3) * 15;
    sa.costs = sb.costs = seed % 3 != 0;
    // Every state final now and then: every tuple is then final, nothing
    // is left out or trimmed, and both routes meet exactly the arcs kept.
    const bool all_final = seed % 4 == 0;
    if (all_final) sa.final_percent = sb.final_percent = 100;
    AutRef a(random_machine(seed, sa)), b(random_machine(seed + 9000, sb));
    AutRef y(in_class(b.get(), &aut_input_indexed_class));
    for (AutClass *a_class : {(AutClass *)nullptr, &aut_input_indexed_class}) {
      AutRef x(in_class(a.get(), a_class));
      AutRef whole(AUTPipeMode(x.get(), y.get(), AUTNorm));
      AutRef within(AUTPipeWithin(x.get(), y.get(), INT64_MAX));
      ASSERT_NE(within.get(), nullptr);
      EXPECT_EQ(aut_to_text(within.get()), aut_to_text(whole.get()));
      int64_t arcs = 0;
      for (int s = 0; s < whole->cls->numstates(whole.get()); ++s) {
        AutArc *out;
        arcs += whole->cls->arcs(whole.get(), s, &out);
      }
      // The arcs before the trim are at least those after it.
      if (arcs > 0) {
        EXPECT_EQ(AUTPipeWithin(x.get(), y.get(), arcs - 1), nullptr);
      }
      if (all_final) {
        AutRef exact(AUTPipeWithin(x.get(), y.get(), arcs));
        ASSERT_NE(exact.get(), nullptr);
        EXPECT_EQ(aut_to_text(exact.get()), aut_to_text(whole.get()));
      }
    }
  }
}

}  // namespace

namespace {

std::string spare_block_a() {
  // 0 -> 1 -> (a dead cycle 1 <-> 2 of 300 arcs each way), 0 -> 3 -> 4 on
  // 1,000 labels, 4 final.
  std::string text = "transducer\n0 -> 1 1:1\n0 -> 3 2:2\n";
  for (int l = 3; l <= 302; ++l) {
    text += "1 -> 2 " + std::to_string(l) + ":" + std::to_string(l) + "\n";
    text += "2 -> 1 " + std::to_string(l) + ":" + std::to_string(l) + "\n";
  }
  for (int l = 3; l <= 1002; ++l)
    text += "3 -> 4 " + std::to_string(l) + ":" + std::to_string(l) + "\n";
  return text + "final 4\n";
}

std::string identity_loops(int labels) {
  std::string text = "transducer\n";
  for (int l = 1; l <= labels; ++l)
    text += "0 -> 0 " + std::to_string(l) + ":" + std::to_string(l) + "\n";
  return text + "final 0\n";
}

std::string spare_block_expected() {
  std::string text = "transducer\nstates 3\nstart 0\n0 -> 1 2:2\n";
  for (int l = 3; l <= 1002; ++l)
    text += "1 -> 2 " + std::to_string(l) + ":" + std::to_string(l) + "\n";
  return text + "final 2\n";
}

// Fixed compositions, each made every way: in one search where A is stored
// (AUTNorm), as the lazy machine trimmed, within an unbounded count of arcs,
// and with A read through another class (so the lazy machine trimmed as
// the search reads it), B plain (sought through the view that sorts its
// states) and B input-indexed; all must give the expected machine.
struct FixedCase {
  const char *name;
  std::string a, b, expected;
};

TEST(Compose, FixedCasesEveryRoute) {
  const FixedCase cases[] = {
      // Labels below epsilon sort before a state's epsilons.
      {"labels below epsilon",
       "transducer\n0 -> 1 5:-2\n0 -> 1 6:0\n0 -> 2 7:1\n1 -> 2 8:1\n2 -> 2 9:-2\nfinal 2\n",
       "transducer\n0 -> 0 -2:3\n0 -> 1 0:4\n0 -> 0 1:1\n1 -> 1 1:2\n1 -> 1 -2:5\nfinal 0\n"
       "final 1\n",
       ""},
      // Labels too large for an index by label: found by binary search,
      // the one sought being B's last.
      {"labels past the index", "transducer\n0 -> 1 1:3000000\nfinal 1\n",
       "transducer\n0 -> 1 2000000:7\n0 -> 1 3000000:5\nfinal 1\n",
       "transducer\nstates 2\nstart 0\n0 -> 1 1:5\nfinal 1\n"},
      // A trim that gives back the room of a dead cycle's arcs and then
      // needs a larger block for 1,000 arcs.
      {"room given back, then more", spare_block_a(), identity_loops(1002),
       spare_block_expected()},
  };
  for (const FixedCase &c : cases) {
    SCOPED_TRACE(c.name);
    AutRef a(aut_from_text(c.a)), b(aut_from_text(c.b));
    std::string expected = c.expected;
    if (expected.empty()) {
      AutRef lazy(AUTPipeMode(a.get(), b.get(), AUTDelay));
      AutRef trimmed(AUTTrim(lazy.get(), AUTNorm));
      expected = aut_to_text(trimmed.get());
      EXPECT_GT(AUTStateCount(trimmed.get()), 2);
    }
    AutRef bi(as_class(b.get(), &aut_input_indexed_class));
    AutRef ai(as_class(a.get(), &aut_input_indexed_class));
    for (Aut *y : {b.get(), bi.get()}) {
      for (Aut *x : {a.get(), ai.get()}) {
        AutRef stored(AUTPipeMode(x, y, AUTNorm));
        EXPECT_EQ(aut_to_text(stored.get()), expected);
        AutRef lazy(AUTPipeMode(x, y, AUTDelay));
        AutRef trimmed(AUTTrim(lazy.get(), AUTNorm));
        EXPECT_EQ(aut_to_text(trimmed.get()), expected);
        AutRef within(AUTPipeWithin(x, y, INT64_MAX));
        ASSERT_NE(within.get(), nullptr);
        EXPECT_EQ(aut_to_text(within.get()), expected);
      }
    }
  }
}

}  // namespace

namespace {

// B's arcs sorted by (input, output, destination), with runs of arcs that
// differ only in their costs in no particular order: the view reads such a
// B in place and must settle those runs as the store of "input indexed"
// sorts them (its heap sort may turn them around). Every way of reading B
// gives the machine that B copied into "input indexed" gives, on both
// routes and lazily; so does B with its arcs shuffled (not sorted: the view
// copies and sorts each state).
// A filter whose verdicts do not depend on the kinds of states (the columns
// of each side's lone moves agree), so that operands of classes that count
// epsilons and of classes that do not give the same machine.
const AutComposeFilter kKindBlindFilter = {
    {0, 1, 1, 1, 2, 2, 2, 0}, {0, 1, 1, 1, -1, -1, -1, -1}, {0, -1, -1, -1, 2, 2, 2, -1}};

TEST(ComposeRandom, SortedOperandWithTiesReadAsItsStore) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec sa;
    sa.transducer = true;
    sa.states = 4 + (int)(seed % 7);
    sa.labels = 3;
    sa.eps_percent = 15;
    AutRef a(random_machine(seed, sa));
    // B: 3 to 7 states, each with arcs on a few labels to few states, so
    // that many arcs agree in labels and destination.
    uint32_t x = seed * 2654435761u + 1;
    auto rnd = [&x](int n) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return (int)(x % (uint32_t)n);
    };
    const int nb = 3 + rnd(5);
    std::vector<std::vector<AutArc>> arcs((size_t)nb);
    for (int s = 0; s < nb; ++s)
      for (int k = 0, n = 4 + rnd(12); k < n; ++k)
        arcs[(size_t)s].push_back(
            AutArc{rnd(4), 1 + rnd(2), 0.25f * (float)rnd(8), rnd(nb)});
    std::string sorted = "transducer\n", shuffled = "transducer\n";
    for (int s = 0; s < nb; ++s) {
      std::vector<AutArc> v = arcs[(size_t)s];
      std::stable_sort(v.begin(), v.end(), [](const AutArc &p, const AutArc &q) {
        return std::tie(p.in, p.out, p.dest) < std::tie(q.in, q.out, q.dest);
      });
      for (const AutArc &arc : v)
        sorted += std::to_string(s) + " -> " + std::to_string(arc.dest) + " " +
                  std::to_string(arc.in) + ":" + std::to_string(arc.out) + "/" +
                  std::to_string(arc.cost) + "\n";
      for (const AutArc &arc : arcs[(size_t)s])
        shuffled += std::to_string(s) + " -> " + std::to_string(arc.dest) + " " +
                    std::to_string(arc.in) + ":" + std::to_string(arc.out) + "/" +
                    std::to_string(arc.cost) + "\n";
    }
    sorted += "final 0\nfinal " + std::to_string(nb - 1) + "\n";
    shuffled += "final 0\nfinal " + std::to_string(nb - 1) + "\n";
    AutRef b(aut_from_text(sorted)), unsorted(aut_from_text(shuffled));
    ASSERT_EQ(AUTQueryProps(b.get(), AUTPropInputSorted), AUTPropInputSorted);
    AutRef ai(as_class(a.get(), &aut_input_indexed_class));
    for (Aut *y : {b.get(), unsorted.get()}) {
      AutRef store(as_class(y, &aut_input_indexed_class));
      // The store counts epsilons, which B's class does not: under a
      // filter blind to the kinds of states both give the same machine.
      // Stored A: one search; A read through another class: the lazy
      // machine trimmed; and the lazy machine itself.
      for (Aut *x : {a.get(), ai.get()}) {
        for (int mode : {AUTNorm, AUTDelay}) {
          AutPipeOpts opts;
          AUTPipeOptsInit(&opts);
          opts.mode = mode;
          opts.filter = &kKindBlindFilter;
          AutRef got(AUTPipe(x, y, &opts));
          AutRef expected(AUTPipe(x, store.get(), &opts));
          EXPECT_EQ(aut_to_text(got.get()), aut_to_text(expected.get()));
        }
      }
    }
  }
}

// A B of more states than the one search reads whole (kAutComposeWholeStates)
// is read state by state as the search meets it: the same machine as the
// lazy one trimmed, under two filters, B plain (through the view) and
// input-indexed; likewise a large A beside a small B.
TEST(ComposeRandom, OnePassOverLargeOperands) {
  long kept = 0;
  static const AutComposeFilter kFilters[] = {
      {{0, -1, 0, 1, -1, 0, 2, 0}, {0, -1, -1, 1, -1, -1, -1, -1}, {0, -1, -1, -1, -1, -1, 2, -1}},
      {{0, 1, 1, 1, 2, 2, 2, 0}, {0, 1, 1, 1, -1, -1, -1, -1}, {0, -1, -1, -1, 2, 2, 2, -1}},
  };
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec small, large;
    small.transducer = large.transducer = true;
    small.states = 3 + (int)(seed % 5);
    large.states = 5000 + (int)seed * 37;
    small.eps_percent = 20;
    large.eps_percent = 10 + (int)(seed % 3) * 10;
    large.labels = small.labels = 2;
    large.arcs = small.arcs = 2;
    large.final_percent = 5;
    AutRef s(random_machine(seed, small)), l(random_machine(seed + 77, large));
    for (int way = 0; way < 2; ++way) {
      Aut *a = way == 0 ? s.get() : l.get();
      Aut *b = way == 0 ? l.get() : s.get();
      AutRef bi(as_class(b, &aut_input_indexed_class));
      for (Aut *y : {b, bi.get()}) {
        AutPipeOpts opts;
        AUTPipeOptsInit(&opts);
        opts.filter = &kFilters[seed % 2];
        opts.mode = AUTNorm;
        AutRef one_pass(AUTPipe(a, y, &opts));
        opts.mode = AUTDelay;
        AutRef lazy(AUTPipe(a, y, &opts));
        AutRef trimmed(AUTTrim(lazy.get(), AUTNorm));
        EXPECT_EQ(aut_to_text(one_pass.get()), aut_to_text(trimmed.get()));
        kept += AUTStateCount(one_pass.get());
      }
    }
  }
  EXPECT_GT(kept, 10000);  // products of some size
}

// A lazy B (a determinization left lazy) numbers its states as they are
// asked for: read through the view, it is asked as a cache over it asks, so
// the composition is the one through such a cache, arc for arc.
TEST(ComposeRandom, LazyOperandReadAsACacheReadsIt) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec sa, sb;
    sa.transducer = true;
    sa.states = 3 + (int)(seed % 6);
    sb.states = 4 + (int)(seed % 5);
    sb.eps_percent = 0;
    sb.arcs = 3;
    sb.costs = false;  // a finite determinization
    AutRef a(random_machine(seed, sa)), nfa(random_machine(seed + 300, sb));
    AutRef lazy_b(AUTDeterminizeMode(nfa.get(), AUTDelay));
    AutRef lazy_b2(AUTDeterminizeMode(nfa.get(), AUTDelay));
    AutRef cached(AUTCache(lazy_b2.get(), &aut_input_indexed_class, INT_MAX));
    for (int mode : {AUTNorm, AUTDelay}) {
      AutPipeOpts opts;
      AUTPipeOptsInit(&opts);
      opts.mode = mode;
      opts.filter = &kKindBlindFilter;  // the cache counts epsilons, B does not
      AutRef got(AUTPipe(a.get(), lazy_b.get(), &opts));
      AutRef expected(AUTPipe(a.get(), cached.get(), &opts));
      EXPECT_EQ(aut_to_text(got.get()), aut_to_text(expected.get()));
    }
  }
}

}  // namespace

namespace {

// What a composition keeps of an operand's states: a table of the states met
// that becomes an array by state once they are a fair share of the
// operand's. Every state inserted is found with its value, across the
// table's growth and the move into the array, states beyond the operand's
// count included; no state that was not inserted is found.
TEST(ComposeStateMap, FindsWhatWasInserted) {
  struct Case {
    int64_t bound;  // -1: not counted
    int inserts;
    int spread;  // states drawn from 0 .. spread-1
  };
  const Case cases[] = {
      {-1, 3000, 1000000}, {100000, 500, 100000}, {100000, 20000, 100000},
      {64, 40, 200},       {5, 5, 5},             {1000, 3000, 4000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bound);
    ComposeStateMap<int64_t> m;
    compose_map_init(&m, c.bound);
    std::map<int, int64_t> ref;
    uint32_t x = 12345;
    for (int i = 0; i < c.inserts; ++i) {
      x = x * 1103515245u + 12345u;
      const int s = (int)((x >> 8) % (uint32_t)c.spread);
      bool fresh;
      int64_t *v = compose_map_insert(&m, s, &fresh);
      EXPECT_EQ(fresh, ref.count(s) == 0);
      if (fresh) {
        *v = (int64_t)s * 7 + i;
        ref[s] = *v;
      } else {
        EXPECT_EQ(*v, ref[s]);
      }
    }
    EXPECT_EQ(m.count, ref.size());
    for (int s = 0; s < c.spread; s += 1 + c.spread / 5000) {
      const int64_t *v = compose_map_find(&m, s);
      auto it = ref.find(s);
      if (it == ref.end()) {
        EXPECT_EQ(v, nullptr) << s;
      } else {
        ASSERT_NE(v, nullptr) << s;
        EXPECT_EQ(*v, it->second);
      }
    }
    for (const auto &[s, value] : ref) {
      const int64_t *v = compose_map_find(&m, s);
      ASSERT_NE(v, nullptr) << s;
      EXPECT_EQ(*v, value);
    }
    compose_map_free(&m);
  }
}

}  // namespace
