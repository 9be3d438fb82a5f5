// Epsilon removal: the closures, the merge, negative epsilon cycles at the
// tolerance, the modes, pruning by threshold and state limit, and the
// relation of random machines before and after.
#include <gtest/gtest.h>

#include <climits>

#include "automaton/automaton.h"
#include "tests/automaton/class_twins.h"
#include "tests/automaton/cost_reference.h"
#include "tests/automaton/determinize_reference.h"
#include "tests/support/aut_text.h"

namespace {

const float inf = kAutInfinity;

std::string dropped(const std::string &text, int mode = AUTNorm, float threshold = inf,
                    int max_states = INT_MAX) {
  AutRef a(aut_from_text(text));
  AutDropEpsilonsOpts opts;
  AUTDropEpsilonsOptsInit(&opts);
  opts.mode = mode;
  opts.threshold = threshold;
  opts.max_states = max_states;
  Aut *r = AUTDropEpsilons(mode == AUTConsume ? aut_retain(a.get()) : a.get(), &opts);
  std::string out = aut_to_text(r);
  aut_release(r);
  return out;
}

uint32_t known_props(Aut *a, uint32_t *values) {
  uint32_t known;
  *values = a->cls->props(a, &known);
  return known;
}

TEST(DropEpsilons, OptionsAndSmallExample) {
  AutDropEpsilonsOpts opts;
  EXPECT_EQ(AUTDropEpsilonsOptsInit(&opts), &opts);
  EXPECT_EQ(opts.mode, AUTNorm);
  EXPECT_EQ(opts.threshold, inf);
  EXPECT_EQ(opts.max_states, INT_MAX);

  AutRef a(aut_from_text("0 -> 1 0/1\n1 -> 2 1/2\n0 -> 2 0/0.5\nfinal 2 3\n"));
  AutRef r(AUTDropEpsilonsMode(a.get(), AUTNorm));
  EXPECT_STREQ(r->cls->name, "basic");
  EXPECT_EQ(aut_to_text(r.get()), "acceptor\nstates 2\nstart 0\n0 -> 1 1/3\nfinal 0 3.5\nfinal 1 3\n");
  uint32_t values;
  EXPECT_EQ(known_props(r.get(), &values) & 0x1c00u, 0x1c00u);
  EXPECT_EQ(values & 0x1c00u, 0x1c00u);
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(AUTStateCount(a.get()), 3);  // the input is left alone
}

TEST(DropEpsilons, EmptyMachines) {
  struct Case {
    const char *text;
    int type;
  } cases[] = {{"acceptor\n", 0},
               {"transducer\n", 1},
               // States but no start: no path, so the empty machine.
               {"transducer\nstates 3\nstart -1\n0 -> 1 0:0/1\n1 -> 2 3:4\nfinal 2\n", 1},
               {"states 2\nstart -1\n0 -> 1 0\nfinal 1\n", 0}};
  for (const Case &c : cases) {
    for (int mode : {(int)AUTNorm, (int)AUTConsume, (int)AUTDelay}) {
      Aut *a = aut_from_text(c.text);
      aut_retain(a);
      Aut *r = AUTDropEpsilonsMode(a, mode);
      EXPECT_EQ(a->refcount, mode == AUTConsume ? 1 : 2);
      EXPECT_NE(r, a);
      EXPECT_EQ(r->type, c.type);
      EXPECT_EQ(r->cls->numstates(r), 0);
      EXPECT_EQ(r->cls->start(r), -1);
      uint32_t values;
      uint32_t want = c.type == 1 ? AUTPropNoEps : 0x1c00u;
      EXPECT_EQ(known_props(r, &values) & want, want);
      EXPECT_EQ(values & want, want);
      aut_release(r);
      aut_release(a);
      if (mode != AUTConsume) aut_release(a);
    }
  }
}

TEST(DropEpsilons, WithoutEpsilonsArcsAreSortedAndMerged) {
  EXPECT_EQ(dropped("0 -> 1 2/1\n0 -> 1 1/3\n0 -> 1 2/0.5\n0 -> 2 1/1\n0 -> 1 1/2\nfinal 1\nfinal 2\n"),
            "acceptor\nstates 3\nstart 0\n0 -> 1 1/2\n0 -> 2 1/1\n0 -> 1 2/0.5\nfinal 1\nfinal 2\n");
}

TEST(DropEpsilons, TransducerKeepsOneSidedEpsilons) {
  AutRef a(aut_from_text(
      "transducer\n0 -> 1 0:5/1\n1 -> 2 0:0/1\n2 -> 3 6:0/1\n0 -> 3 0:0/7\nfinal 3\n"));
  AutRef r(AUTDropEpsilonsMode(a.get(), AUTNorm));
  EXPECT_EQ(aut_to_text(r.get()),
            "transducer\nstates 3\nstart 0\n0 -> 1 0:5/1\nfinal 0 7\n1 -> 2 6:0/2\nfinal 2\n");
  uint32_t values;
  uint32_t known = known_props(r.get(), &values);
  EXPECT_EQ(known & 0x1c00u, (uint32_t)AUTPropNoEps);
  EXPECT_EQ(values & 0x1c00u, (uint32_t)AUTPropNoEps);
}

TEST(DropEpsilons, FinalCostsAndEqualArcsTakeTheCheapest) {
  // Two epsilon paths into the final state 3; two epsilon paths to equal
  // arcs 1 -> 4 from states 1 and 2.
  const char *text =
      "0 -> 1 0/1\n0 -> 2 0/0.25\n1 -> 3 0/1\n2 -> 3 0/3\nfinal 3 2\n"
      "1 -> 4 7/1\n2 -> 4 7/0.5\nfinal 4\n";
  EXPECT_EQ(dropped(text), "acceptor\nstates 2\nstart 0\n0 -> 1 7/0.75\nfinal 0 4\nfinal 1\n");
}

TEST(DropEpsilons, NegativeEpsilonCycles) {
  struct Case {
    const char *back;  // the cost of the arc back from 1 to 0; the other costs 0
    float arc;
  } cases[] = {
      {"-0.002", -inf}, {"-0.001", -inf}, {"-0.0009765625", 0}, {"-0.0005", -0.0005f}, {"0.5", 0}};
  for (const Case &c : cases) {
    std::string text = std::string("0 -> 1 0\n1 -> 0 0/") + c.back + "\n1 -> 2 1/1\nfinal 2\n";
    AutRef a(aut_from_text(text));
    AutRef r(AUTDropEpsilonsMode(a.get(), AUTNorm));
    ASSERT_EQ(r->cls->numstates(r.get()), 2) << c.back;
    AutArc *arcs;
    ASSERT_EQ(r->cls->arcs(r.get(), 0, &arcs), 1);
    if (c.arc == -inf) {
      EXPECT_EQ(arcs[0].cost, -inf) << c.back;
    } else {
      EXPECT_NEAR(arcs[0].cost, 1.0f, kAutCostTolerance) << c.back;
    }
  }
}

// A final state whose epsilon closure is itself alone, through a negative
// loop: the closure cost (-Infinity) is added to its final cost as to its
// arcs.
TEST(DropEpsilons, OneStateClosureWithACost) {
  EXPECT_EQ(dropped("0 -> 0 0/-1\nfinal 0 2\n"), "acceptor\nstates 1\nstart 0\nfinal 0 -inf\n");
  EXPECT_EQ(dropped("0 -> 0 0/-1\n0 -> 1 3/1\nfinal 0 2\nfinal 1\n"),
            "acceptor\nstates 2\nstart 0\n0 -> 1 3/-inf\nfinal 0 -inf\nfinal 1\n");
}

TEST(DropEpsilons, AllPairs) {
  // 0 -> 1 (1), 1 -> 2 (2), 2 -> 0 (-0.5), 0 -> 2 (5).
  float m[9] = {inf, 1, 5, inf, inf, 2, -0.5f, inf, inf};
  epsclosure_allpairs(m, 3);
  const float want[9] = {0, 1, 3, 1.5f, 0, 2, -0.5f, 0.5f, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], want[i]) << i;
  float n[4] = {inf, -1, 0.5f, inf};
  epsclosure_allpairs(n, 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(n[i], -inf) << i;
}

TEST(DropEpsilons, ModesAndUnreachableStates) {
  // 1 is reachable only over epsilon arcs, so it is unreachable afterwards.
  const char *text = "0 -> 1 0/1\n1 -> 2 5/1\nfinal 2\n";
  const char *trimmed = "acceptor\nstates 2\nstart 0\n0 -> 1 5/2\nfinal 1\n";
  EXPECT_EQ(dropped(text, AUTNorm), trimmed);
  EXPECT_EQ(dropped(text, AUTConsume), trimmed);
  EXPECT_EQ(dropped(text, 3), trimmed);
  EXPECT_EQ(dropped(text, -1), trimmed);
  EXPECT_EQ(dropped(text, AUTDelay),
            "acceptor\nstates 3\nstart 0\n0 -> 2 5/2\n1 -> 2 5/1\nfinal 2\n");
}

TEST(DropEpsilons, ConsumeTakesTheReference) {
  static AutClass twin = make_basic_twin("twin", 0, 0);
  for (bool basic : {true, false}) {
    Aut *a = basic ? aut_from_text("0 -> 1 2/1\n0 -> 1 1/1\nfinal 1\n")
                   : twin_from_text(&twin, "0 -> 1 2/1\n0 -> 1 1/1\nfinal 1\n");
    aut_retain(a);
    Aut *r = AUTDropEpsilonsMode(a, AUTConsume);
    EXPECT_NE(r, a);
    EXPECT_EQ(a->refcount, 1);
    // A basic input was worked on in place: its arcs are sorted now.
    AutArc *arcs;
    a->cls->arcs(a, 0, &arcs);
    EXPECT_EQ(arcs[0].in, basic ? 1 : 2);
    aut_release(r);
    aut_release(a);
  }
}

// A state that only epsilon arcs inside its own component enter, and that
// is not the start, keeps only its closure arc to itself; a closure that
// nothing upstream needs any more is cut back to its own state, so a long
// chain of epsilon arcs needs closure arcs in proportion to its length.
TEST(DropEpsilons, ClosuresAreCut) {
  const int n = 300;
  std::string text;
  for (int s = 0; s + 1 < n; ++s)
    text += std::to_string(s) + " -> " + std::to_string(s + 1) + " 0/0.25\n" + std::to_string(s) +
            " -> " + std::to_string(n) + " 1/1\n";
  text += "final " + std::to_string(n) + "\n";
  AutRef a(aut_from_text(text));
  AutRef c(epsclosure_build(a.get(), arc_filter_epsilon, nullptr, inf));
  int total = 0;
  for (int s = 0; s <= n; ++s) {
    AutArc *arcs;
    int k = c->cls->arcs(c.get(), s, &arcs);
    total += k;
    if (s > 0) {
      ASSERT_EQ(k, 1) << s;
      EXPECT_EQ(arcs[0].dest, s);
    }
  }
  EXPECT_EQ(total, 2 * n - 1);
  // State 0 folds in every state of the chain at its distance, but the last
  // one, which has nothing to give (no final cost, no labelled arc).
  AutArc *arcs;
  ASSERT_EQ(c->cls->arcs(c.get(), 0, &arcs), n - 1);
  for (int k = 0; k < n - 1; ++k) EXPECT_EQ(arcs[k].cost, 0.25f * arcs[k].dest);

  AutRef r(AUTDropEpsilonsMode(a.get(), AUTNorm));
  EXPECT_EQ(r->cls->numstates(r.get()), 2);
}

// Two epsilon arcs of cost +Infinity lead to the same target: the target is
// recorded once in the closure.
TEST(DropEpsilons, InfinityCandidatesRecordedOnce) {
  const char *text =
      "0 -> 1 0/inf\n0 -> 2 0/inf\n1 -> 3 0\n2 -> 3 0\n3 -> 4 5/1\nfinal 4\n"
      "0 -> 4 6\n";
  AutRef a(aut_from_text(text));
  AutRef c(epsclosure_build(a.get(), arc_filter_epsilon, nullptr, inf));
  AutArc *arcs;
  int k = c->cls->arcs(c.get(), 0, &arcs);
  int to3 = 0;
  for (int i = 0; i < k; ++i) to3 += arcs[i].dest == 3;
  EXPECT_EQ(to3, 1);
  EXPECT_EQ(dropped(text), "acceptor\nstates 2\nstart 0\n0 -> 1 5/inf\n0 -> 1 6\nfinal 1\n");
}

TEST(DropEpsilons, Threshold) {
  // Best path 1 (over a); the path over b costs 2.
  const char *text = "0 -> 1 0\n1 -> 3 1/1\n0 -> 2 0/2\n2 -> 3 2\nfinal 3\n";
  struct Case {
    float threshold;
    bool keeps_b;
  } cases[] = {{0.5f, false}, {0.998f, false}, {1.0f - 0.0009765625f, true}, {1.0f, true}, {inf, true}};
  for (const Case &c : cases) {
    std::string got = dropped(text, AUTNorm, c.threshold);
    EXPECT_NE(got.find(" 1/1\n"), std::string::npos) << c.threshold;
    EXPECT_EQ(got.find(" 2/2\n") != std::string::npos, c.keeps_b) << c.threshold << "\n" << got;
  }
  // The distances to the final costs computed for the threshold stay as the
  // potentials.
  EXPECT_EQ(dropped(text, AUTNorm, 0.5f),
            "acceptor\nstates 2\nstart 0\n0 -> 1 1/1\npotential 0 1\nfinal 1\n");
}

TEST(DropEpsilons, StateLimitAlone) {
  // A chain of three arcs; the limit keeps what the search settles, with
  // the final cost 9 on the way (the super-final pseudo state takes no
  // place under the limit).
  const char *text = "0 -> 1 0\n1 -> 2 1/1\n2 -> 3 2/1\n3 -> 4 3/1\nfinal 4\nfinal 2 9\n";
  EXPECT_EQ(dropped(text, AUTNorm, inf, 3), "acceptor\nstates 2\nstart 0\n0 -> 1 1/1\nfinal 1 9\n");
  EXPECT_EQ(dropped(text, AUTDelay, inf, 3), dropped(text, AUTNorm, inf, 3));
  EXPECT_EQ(dropped(text, AUTNorm, inf, INT_MAX).find("states 4"), 9u);
}

// ---------------------------------------------------------------------------
// Random machines: the relation is kept, no epsilon arc is left, and each
// state's arcs are strictly ascending in (in, out, dest).

void check_shape(Aut *r) {
  int n = r->cls->numstates(r);
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    int k = r->cls->arcs(r, s, &arcs);
    for (int i = 0; i < k; ++i) {
      EXPECT_FALSE(arcs[i].in == 0 && arcs[i].out == 0) << "state " << s;
      if (i > 0) {
        EXPECT_LT(aut_arc_cmp_input(&arcs[i - 1], &arcs[i]), 0) << "state " << s;
      }
    }
  }
}

// Random machines with many epsilon arcs (one-sided ones in transducers) and
// a few arcs of cost +Infinity.
RandomShape epsilon_heavy(bool transducer, double eps_rate, int max_states) {
  RandomShape shape;
  shape.transducer = transducer;
  shape.eps_rate = eps_rate;
  shape.one_side_eps = 0.2;
  shape.inf_rate = 0.05;
  shape.arc_rate = 2.0;
  shape.max_states = max_states;
  return shape;
}

TEST(DropEpsilonsReference, RelationKept) {
  for (bool transducer : {false, true}) {
    const RandomShape shape = epsilon_heavy(transducer, 0.45, 7);
    std::mt19937 rng(transducer ? 17 : 16);
    for (int round = 0; round < 150; ++round) {
      AutRef a(random_machine(rng, shape));
      const Relation want = reference_relation(a.get(), 2, 3);
      for (int mode : {(int)AUTNorm, (int)AUTDelay, (int)AUTConsume}) {
        Aut *in = mode == AUTConsume ? aut_basic_class.copy(a.get(), &aut_basic_class) : a.get();
        AutRef r(AUTDropEpsilonsMode(in, mode));
        SCOPED_TRACE("round " + std::to_string(round) + " mode " + std::to_string(mode) + "\n" +
                     aut_to_text(a.get()) + "result:\n" + aut_to_text(r.get()));
        EXPECT_EQ(r->type, a->type);
        check_shape(r.get());
        EXPECT_EQ(relation_diff(want, reference_relation(r.get(), 2, 3), 1e-3), "");
        if (mode != AUTDelay) {
          EXPECT_TRUE(AUTQueryProps(r.get(), AUTPropTrim));
        }
      }
    }
  }
}

// With a threshold every pair whose weight lies within the threshold of the
// best keeps its weight, and nothing new or cheaper appears. (Pairs beyond the
// threshold may stay, over arcs that each lie on some good path.)
TEST(DropEpsilonsReference, ThresholdKeepsTheBestPaths) {
  RandomShape shape;
  shape.eps_rate = 0.45;
  shape.arc_rate = 2.0;
  shape.max_states = 7;
  shape.transducer = true;
  shape.one_side_eps = 0.2;
  std::mt19937 rng(23);
  for (int round = 0; round < 150; ++round) {
    AutRef a(random_machine(rng, shape));
    const Relation all = reference_relation(a.get(), 2, 3);
    std::vector<double> to;
    reference_to_final(a.get(), &to);
    double best = to[a->cls->start(a.get())];
    for (float threshold : {0.0f, 0.75f, 2.0f}) {
      AutDropEpsilonsOpts opts;
      AUTDropEpsilonsOptsInit(&opts);
      opts.threshold = threshold;
      AutRef r(AUTDropEpsilons(a.get(), &opts));
      SCOPED_TRACE("round " + std::to_string(round) + " threshold " + std::to_string(threshold) +
                   "\n" + aut_to_text(a.get()) + "result:\n" + aut_to_text(r.get()));
      check_shape(r.get());
      const Relation got = reference_relation(r.get(), 2, 3);
      for (const auto &[k, w] : all) {
        auto it = got.find(k);
        if (w <= best + threshold) {
          ASSERT_NE(it, got.end());
          EXPECT_NEAR(it->second, w, 1e-3);
        }
      }
      for (const auto &[k, w] : got) {
        auto it = all.find(k);
        ASSERT_NE(it, all.end());
        EXPECT_GE(w, it->second - 1e-3);
      }
    }
  }
}

}  // namespace

// Without a threshold or a state limit only the states that the result's
// arcs reach are built, since the trim drops the others: the result is the
// full build's, trimmed, to the bit (AUTDelay builds every state and does
// not trim).
TEST(DropEpsilonsReference, ReachedStatesOnlyAsTheFullBuildTrimmed) {
  for (bool transducer : {false, true}) {
    const RandomShape shape = epsilon_heavy(transducer, 0.5, 12);
    std::mt19937 rng(transducer ? 29 : 28);
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE(round);
      AutRef a(random_machine(rng, shape));
      AutRef full(AUTTrim(AUTDropEpsilonsMode(a.get(), AUTDelay), AUTConsume));
      AutRef reached(AUTDropEpsilonsMode(a.get(), AUTNorm));
      EXPECT_EQ(bitwise_diff(full.get(), reached.get()), "");
      AutRef consumed(
          AUTDropEpsilonsMode(aut_basic_class.copy(a.get(), &aut_basic_class), AUTConsume));
      EXPECT_EQ(bitwise_diff(full.get(), consumed.get()), "");
    }
  }
}
