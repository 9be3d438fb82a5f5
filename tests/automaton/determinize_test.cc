// Determinization: exact results of small cases (state numbering, costs,
// residual outputs, flush arcs), the entry points' modes, and random machines
// checked against a naive subset construction and against path enumeration.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "automaton/automaton.h"
#include "automaton/determinize_rep.h"
#include "tests/automaton/determinize_reference.h"
#include "tests/automaton/relation_ref.h"
#include "tests/support/aut_text.h"

namespace {

std::string text_of(Aut *a) { return aut_to_text(a); }

// Determinizes a copy of the machine given as text, with the flush label.
std::string determinized(const char *text, int flush_label = 0) {
  Aut *a = aut_from_text(text);
  AutDeterminizeOpts opts;
  AUTDeterminizeOptsInit(&opts);
  opts.flush_label = flush_label;
  Aut *d = AUTDeterminize(a, &opts);
  std::string s = text_of(d);
  aut_release(d);
  aut_release(a);
  return s;
}

TEST(Determinize, OptsInit) {
  AutDeterminizeOpts opts = {7, 7, 1.0f, 7};
  EXPECT_EQ(AUTDeterminizeOptsInit(&opts), &opts);
  EXPECT_EQ(opts.mode, AUTNorm);
  EXPECT_EQ(opts.flush_label, 0);
  EXPECT_EQ(opts.threshold, kAutInfinity);
  EXPECT_EQ(opts.limit, INT_MAX);
}

struct ExactCase {
  const char *name;
  const char *input;
  int flush_label;
  const char *expected;
};

const ExactCase kExact[] = {
    // Two a-paths merge into one state holding the residual cost 1 of the
    // dearer one; the residual reappears on the c arc.
    {"weighted acceptor",
     "0 -> 1 1/1\n0 -> 2 1/2\n1 -> 3 2/1\n2 -> 3 3\nfinal 3\n", 0,
     "acceptor\nstates 3\nstart 0\n0 -> 1 1/1\n1 -> 2 2/1\n1 -> 2 3/1\nfinal 2\n"},
    // Label 0 is an ordinary label: no epsilon closure.
    {"epsilon group",
     "0 -> 1 0/0.5\n0 -> 2 0/0.25\n0 -> 1 1\n1 -> 2 1\nfinal 2\n", 0,
     "acceptor\nstates 4\nstart 0\n0 -> 1 0/0.25\n0 -> 2 1\n1 -> 3 1/0.25\n"
     "final 1\n2 -> 3 1\nfinal 3\n"},
    // The outputs of the first a arcs differ: nothing is emitted, the
    // residuals carry them; the b arcs agree on 7 and emit it.
    {"delayed output",
     "transducer\n0 -> 1 1:0/1\n0 -> 2 1:7/2\n1 -> 3 2:7\n2 -> 3 2:0/1\nfinal 3\n", 0,
     "transducer\nstates 3\nstart 0\n0 -> 1 1:0/1\n1 -> 2 2:7\nfinal 2\n"},
    // Equal outputs are emitted at once.
    {"shared output",
     "transducer\n0 -> 1 1:7/1\n0 -> 2 1:7\n1 -> 3 2:8\n2 -> 3 3:9\nfinal 3\n", 0,
     "transducer\nstates 3\nstart 0\n0 -> 1 1:7\n1 -> 2 2:8/1\n1 -> 2 3:9\nfinal 2\n"},
    // Flush arcs: pending outputs of a subset that can end are emitted one
    // label per arc, in string order, into subsets of the pseudo state.
    {"flush label 0",
     "transducer\n0 -> 1 1:7\n0 -> 2 1:8\nfinal 1\nfinal 2 1\n", 0,
     "transducer\nstates 3\nstart 0\n0 -> 1 1:0\n1 -> 2 0:7\n1 -> 2 0:8/1\nfinal 2\n"},
    {"flush label 20",
     "transducer\n0 -> 1 1:7\n0 -> 2 1:8\nfinal 1\nfinal 2 1\n", 20,
     "transducer\nstates 3\nstart 0\n0 -> 1 1:0\n1 -> 2 20:7\n1 -> 2 21:8/1\nfinal 2\n"},
    // Two pending labels: two rounds of flush arcs; the second round is
    // shared by both strings.
    {"long residuals",
     "transducer\n0 -> 1 1:7\n0 -> 1 1:8\n1 -> 2 2:9\nfinal 2\n", 0,
     "transducer\nstates 5\nstart 0\n0 -> 1 1:0\n1 -> 2 2:0\n2 -> 3 0:7\n2 -> 3 0:8\n"
     "3 -> 4 0:9\nfinal 4\n"},
    // A subset with an ending element without pending output is final, and
    // also flushes the element that has some.
    {"final and flush",
     "transducer\n0 -> 1 1:0\n0 -> 2 1:7/1\nfinal 1 0.5\nfinal 2\n", 3,
     "transducer\nstates 3\nstart 0\n0 -> 1 1:0\n1 -> 2 3:7/1\nfinal 1 0.5\nfinal 2\n"},
    // A transducer's arcs sorted by (input, output, destination) are merged
    // in (input, destination, output) order all the same, so that {1, 2} and
    // {1} lead to one subset on b.
    {"transducer merge order",
     "transducer\n0 -> 1 1:0\n0 -> 2 1:0/1\n0 -> 1 3:0\n1 -> 4 2:7\n1 -> 3 2:8\n"
     "2 -> 4 2:7\n2 -> 3 2:8\nfinal 3\nfinal 4\n", 0,
     "transducer\nstates 5\nstart 0\n0 -> 1 1:0\n0 -> 2 3:0\n1 -> 3 2:0\n2 -> 3 2:0\n"
     "3 -> 4 0:7\n3 -> 4 0:8\nfinal 4\n"},
    // Costs +Infinity: a group whose cheapest element is +Infinity is dropped.
    {"infinite group",
     "0 -> 1 1/inf\n0 -> 2 2\nfinal 1\nfinal 2\n", 0,
     "acceptor\nstates 2\nstart 0\n0 -> 1 2\nfinal 1\n"},
    // The flush heap is fed by final states only; a residual at a state that
    // is not final and has no arcs leads nowhere.
    {"dead residual",
     "transducer\n0 -> 1 1:7\n0 -> 2 1:8\nfinal 1\n", 0,
     "transducer\nstates 3\nstart 0\n0 -> 1 1:0\n1 -> 2 0:7\nfinal 2\n"},
};

TEST(Determinize, ExactResults) {
  for (const ExactCase &c : kExact) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(determinized(c.input, c.flush_label), c.expected);
  }
}

// Residual costs equal within 2^-10 make subsets equal; further apart they
// do not.
TEST(Determinize, CostTolerance) {
  // The a and b groups both reach states 1 and 2, with residual costs 0 and
  // 1 after a, 0 and X after b.
  const char *pair =
      "0 -> 1 1\n0 -> 2 1/1\n0 -> 1 2\n0 -> 2 2/%s\n1 -> 3 3\n2 -> 3 4\nfinal 3\n";
  struct Case {
    const char *x;
    int states;
  };
  for (const Case &c : {Case{"1.0009765625", 3}, Case{"0.9990234375", 3}, Case{"1.001", 4},
                        Case{"0.998", 4}}) {
    SCOPED_TRACE(c.x);
    char buf[256];
    snprintf(buf, sizeof buf, pair, c.x);
    Aut *a = aut_from_text(buf);
    Aut *d = AUTDeterminizeMode(a, AUTNorm);
    EXPECT_EQ(AUTStateCount(d), c.states);
    aut_release(d);
    aut_release(a);
  }
}

TEST(Determinize, NoStart) {
  for (int type : {0, 1}) {
    Aut *a = AUTNewEmpty(type, &aut_basic_class);
    Aut *d = AUTDeterminizeMode(a, AUTNorm);
    EXPECT_NE(d, a);
    EXPECT_EQ(d->cls, &aut_basic_class);
    EXPECT_EQ(d->type, type);
    EXPECT_EQ(d->cls->start(d), -1);
    aut_release(d);
    d = AUTDeterminizeMode(a, AUTDelay);
    EXPECT_EQ(d->cls, &aut_basic_class);
    aut_release(d);
    EXPECT_EQ(a->refcount, 1);
    EXPECT_EQ(AUTDeterminizeMode(a, AUTConsume), a);
    aut_release(a);
  }
}

TEST(Determinize, Modes) {
  const char *text = "0 -> 1 1/1\n0 -> 2 1/2\n1 -> 3 2/1\n2 -> 3 3\nfinal 3\n";
  Aut *a = aut_from_text(text);
  Aut *lazy = AUTDeterminizeMode(a, AUTDelay);
  EXPECT_EQ(lazy->cls, &aut_determinize_class);
  EXPECT_STREQ(lazy->cls->name, "determinize");
  EXPECT_EQ(a->refcount, 2);  // the lazy machine holds the sorted input itself
  Aut *norm = AUTDeterminizeMode(a, AUTNorm);
  EXPECT_EQ(norm->cls, &aut_basic_class);
  EXPECT_EQ(text_of(lazy), text_of(norm));
  aut_release(lazy);
  aut_release(norm);
  EXPECT_EQ(a->refcount, 1);
  aut_retain(a);
  Aut *consumed = AUTDeterminizeMode(a, AUTConsume);
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(consumed->cls, &aut_basic_class);
  aut_release(consumed);
  aut_release(a);
}

TEST(Determinize, ArcsTwiceSameArray) {
  Aut *a = aut_from_text("0 -> 1 1/1\n0 -> 2 1/2\n1 -> 3 2/1\n2 -> 3 3\nfinal 3\n");
  Aut *d = AUTDeterminizeMode(a, AUTDelay);
  int s = d->cls->start(d);
  AutArc *first, *second;
  int n = d->cls->arcs(d, s, &first);
  AutArc copy = first[0];
  int m = d->cls->arcs(d, s, &second);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(second[0].dest, copy.dest);
  aut_release(d);
  aut_release(a);
}

TEST(Determinize, Props) {
  Aut *acc = aut_from_text("0 -> 1 1\n0 -> 2 1\nfinal 1\nfinal 2\n");
  Aut *d = AUTDeterminizeMode(acc, AUTDelay);
  uint32_t known;
  uint32_t values = d->cls->props(d, &known);
  EXPECT_EQ(known, AUTPropInputDeterministic);
  EXPECT_EQ(values, AUTPropInputDeterministic);
  aut_release(d);
  aut_release(acc);

  // A transducer's flush arcs share input label 0 with each other: no claim.
  Aut *t = aut_from_text("transducer\n0 -> 1 1:7\n0 -> 2 1:8\nfinal 1\nfinal 2\n");
  d = AUTDeterminizeMode(t, AUTDelay);
  d->cls->props(d, &known);
  EXPECT_EQ(known & AUTPropInputDeterministic, 0u);
  Aut *stored = AUTDeterminizeMode(t, AUTNorm);
  EXPECT_EQ(AUTQueryProps(stored, AUTPropInputDeterministic), 0u);
  aut_release(stored);
  aut_release(d);
  aut_release(t);
}

TEST(DeterminizeDeathTest, BadCost) {
  Aut *a = aut_from_text("0 -> 1 1/-100000000\n0 -> 2 1/0.5\n1 -> 3 2\n2 -> 3 3\nfinal 3\n");
  EXPECT_EXIT(
      {
        Aut *d = AUTDeterminizeMode(a, AUTNorm);
        aut_release(d);
      },
      testing::ExitedWithCode(1), "Bad cost -- AUTDeterminize");
  aut_release(a);
}

// ---------------------------------------------------------------------------
// Random machines

// Subset construction of a costless acceptor with std::set, label 0 an
// ordinary label, subsets numbered in order of discovery, states expanded in
// order and labels ascending: the numbering determinization must reproduce.
std::string reference_subsets(Aut *a) {
  std::map<std::set<int>, int> ids;
  std::vector<std::set<int>> order;
  std::set<int> start = {a->cls->start(a)};
  ids[start] = 0;
  order.push_back(start);
  std::string out = "acceptor\n";
  std::string body;
  for (size_t i = 0; i < order.size(); ++i) {
    std::map<int, std::set<int>> next;
    bool final = false;
    for (int s : order[i]) {
      if (a->cls->final(a, s) != kAutInfinity) final = true;
      AutArc *arcs;
      int n = a->cls->arcs(a, s, &arcs);
      for (int k = 0; k < n; ++k) next[arcs[k].in].insert(arcs[k].dest);
    }
    for (auto &[label, dests] : next) {
      auto [it, fresh] = ids.insert({dests, (int)order.size()});
      if (fresh) order.push_back(dests);
      body += std::to_string(i) + " -> " + std::to_string(it->second) + " " +
              std::to_string(label) + "\n";
    }
    if (final) body += "final " + std::to_string(i) + "\n";
  }
  return out + "states " + std::to_string(order.size()) + "\nstart 0\n" + body;
}

TEST(DeterminizeRandom, CostlessAcceptorsMatchSubsetConstruction) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec spec;
    spec.states = 2 + seed % 6;
    spec.costs = false;
    spec.eps_percent = 15;
    Aut *a = random_machine(seed, spec);
    Aut *d = AUTDeterminizeMode(a, AUTNorm);
    EXPECT_EQ(text_of(d), reference_subsets(a));
    aut_release(d);
    aut_release(a);
  }
}

// Every state within `depth` arcs of the start has at most one arc per input
// label below the flush labels; an acceptor's result is an acceptor without
// flush arcs. (Deeper states of a cyclic transducer's
// result can hold exponentially many elements.)
void expect_deterministic(Aut *d, int flush_from, int depth) {
  std::set<int> seen = {d->cls->start(d)};
  std::vector<int> level = {d->cls->start(d)};
  for (int k = 0; k < depth && !level.empty(); ++k) {
    std::vector<int> next;
    for (int s : level) {
      std::set<int> labels;
      AutArcIter it = aut_arcs_open(d, s);
      for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) {
        if (arc->in < flush_from) {
          EXPECT_TRUE(labels.insert(arc->in).second) << "state " << s << " label " << arc->in;
        }
        if (d->type == 0) {
          // An acceptor has no pending output, so no flush arcs.
          EXPECT_LT(arc->in, flush_from);
          EXPECT_EQ(arc->in, arc->out);
        }
        if (seen.insert(arc->dest).second) next.push_back(arc->dest);
      }
      aut_arcs_close(&it);
    }
    level = next;
  }
}

// The relation with costs, by paths of up to five arcs: a state of the
// result reached by n arcs stands for the input paths of n arcs with the same
// labels, so bounded path sets correspond exactly. Cyclic machines may have
// no finite result; only the part the bound reaches is explored.
TEST(DeterminizeRandom, WeightedRelationPreserved) {
  const int kFlush = 100, kArcs = 5;
  for (uint32_t seed = 1; seed <= 160; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec spec;
    spec.states = 2 + seed % 5;
    spec.transducer = seed % 2 == 0;
    spec.acyclic = seed % 3 == 0;
    spec.eps_percent = 20;
    Aut *a = random_machine(seed, spec);
    AutDeterminizeOpts opts;
    AUTDeterminizeOptsInit(&opts);
    opts.mode = AUTDelay;
    opts.flush_label = kFlush;
    Aut *d = AUTDeterminize(a, &opts);
    Relation expected = paths_relation(a, kArcs);
    Relation actual = paths_relation(d, kArcs, kFlush);
    EXPECT_EQ(relation_diff(expected, actual), "");
    expect_deterministic(d, kFlush, kArcs);
    aut_release(d);
    aut_release(a);
  }
}

// Acyclic inputs have finite results: the stored result equals the lazy one.
TEST(DeterminizeRandom, StoredEqualsLazy) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec spec;
    spec.states = 3 + seed % 5;
    spec.transducer = seed % 2 == 1;
    spec.acyclic = true;
    Aut *a = random_machine(seed, spec);
    Aut *lazy = AUTDeterminizeMode(a, AUTDelay);
    Aut *stored = AUTDeterminizeMode(a, AUTNorm);
    EXPECT_EQ(text_of(stored), text_of(lazy));
    EXPECT_EQ(relation_diff(bounded_relation(a, 6), bounded_relation(stored, 6)), "");
    aut_release(lazy);
    aut_release(stored);
    aut_release(a);
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The pruned path

// a^n b costs n and a^n c costs 2n: the weights of the two branches drift
// apart, so the unpruned result is infinite. The arcs of state 1 are not in
// input order, so the lazy result reads a sorted, memoised view of the
// potentials view: the potentials must still be known through both.
const char *kDrifting =
    "0 -> 1 1/1\n0 -> 2 1/2\n1 -> 3 2\n1 -> 1 1/1\n2 -> 2 1/2\n2 -> 3 3\nfinal 3\n";

Relation within(const Relation &r, float bound) {
  Relation kept;
  for (auto &[key, cost] : r)
    if ((double)cost <= (double)bound + kAutCostTolerance) kept[key] = cost;
  return kept;
}

TEST(DeterminizePruned, ThresholdBoundsInfiniteResult) {
  for (int mode : {AUTNorm, AUTDelay, AUTConsume}) {
    SCOPED_TRACE(mode);
    Aut *a = aut_from_text(kDrifting);
    aut_retain(a);
    AutDeterminizeOpts opts;
    AUTDeterminizeOptsInit(&opts);
    opts.mode = mode;
    opts.threshold = 2.5f;
    Aut *d = AUTDeterminize(a, &opts);
    EXPECT_EQ(d->cls, &aut_basic_class);
    EXPECT_EQ(a->refcount, mode == AUTConsume ? 1 : 2);
    // ab 1, aab 2, aaab 3, ac 2; aac (4) lies beyond 1 + 2.5.
    Relation expected = within(bounded_relation(a, 6), 3.5f);
    EXPECT_EQ(expected.size(), 4u);
    EXPECT_EQ(relation_diff(expected, bounded_relation(d, 6)), "");
    EXPECT_EQ(AUTQueryProps(d, AUTPropInputDeterministic), AUTPropInputDeterministic);
    aut_release(d);
    if (mode != AUTConsume) aut_release(a);
    aut_release(a);
  }
}

TEST(DeterminizePruned, TransducerWithThreshold) {
  // The outputs x^n and y^n never agree: residual strings grow with n.
  Aut *a = aut_from_text(
      "transducer\n0 -> 1 1:7/1\n0 -> 2 1:8/2\n1 -> 1 1:7/1\n2 -> 2 1:8/2\n"
      "1 -> 3 2:0\n2 -> 3 2:0\nfinal 3\n");
  AutDeterminizeOpts opts;
  AUTDeterminizeOptsInit(&opts);
  opts.threshold = 1.5f;  // flush label 0: the flush arcs read nothing
  Aut *d = AUTDeterminize(a, &opts);
  EXPECT_EQ(relation_diff(within(bounded_relation(a, 6), 2.5f), bounded_relation(d, 6)), "");
  aut_release(d);
  aut_release(a);
}

// Potentials already known to be distances to the finals are used as they
// are; the result is the same.
TEST(DeterminizePruned, StoredPotentials) {
  Aut *a = aut_from_text(kDrifting);
  Aut *b = aut_from_text(kDrifting);
  b = AUTComputePotentials(b, AUTPotentialToFinal, AUTConsume);
  ASSERT_EQ(AUTQueryProps(b, AUTPropPotentialsToFinal), AUTPropPotentialsToFinal);
  AutDeterminizeOpts opts;
  AUTDeterminizeOptsInit(&opts);
  opts.threshold = 3.0f;
  Aut *x = AUTDeterminize(a, &opts);
  Aut *y = AUTDeterminize(b, &opts);
  EXPECT_EQ(aut_to_text(x), aut_to_text(y));
  aut_release(x);
  aut_release(y);
  aut_release(a);
  aut_release(b);
}

// A state limit alone also materialises and bounds the result; what is kept
// keeps its costs.
TEST(DeterminizePruned, StateLimit) {
  Aut *a = aut_from_text(kDrifting);
  AutDeterminizeOpts opts;
  AUTDeterminizeOptsInit(&opts);
  opts.limit = 6;
  Aut *d = AUTDeterminize(a, &opts);
  EXPECT_EQ(d->cls, &aut_basic_class);
  EXPECT_LE(AUTStateCount(d), 6);
  Relation all = bounded_relation(a, 8), kept = bounded_relation(d, 8);
  EXPECT_FALSE(kept.empty());
  for (auto &[key, cost] : kept) {
    ASSERT_TRUE(all.count(key));
    EXPECT_EQ(all[key], cost);
  }
  aut_release(d);
  aut_release(a);
}

// The pruned path as it would be without the budget of a state limit: the
// lazy machine memoised and searched. Cheap where the budgeted run it is
// compared with was: the same subsets are expanded up to the limit.
Aut *pruned_without_budget(Aut *a, float threshold, int limit) {
  Aut *p = AUTComputePotentials(a, AUTPotentialToFinal, AUTDelay);
  AutDeterminizeOpts opts;
  AUTDeterminizeOptsInit(&opts);
  Aut *d = determinize_create(p, &opts);
  Aut *c = AUTCache(d, &aut_basic_class, INT_MAX);
  aut_release(d);
  Aut *r = AUTPrune(c, threshold, limit, AUTNorm);
  aut_release(c);
  aut_release(p);
  return r;
}

// The states and arcs of a machine: the units of the budget.
int64_t units_of(Aut *a) {
  int64_t units = 0;
  const int n = AUTStateCount(a);
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    units += 1 + a->cls->arcs(a, s, &arcs);
  }
  return units;
}

// Checks one determinization under a state limit: the elements of the
// subsets it expanded fit within the floor plus limit - 1 times the input's
// states and arcs, and its result is the one the pruned search gives with
// the limit, or, where the budget ran out, with the limit that stops before
// the first subset refused. Returns whether the budget ran out.
bool check_state_limit(Aut *a, float threshold, int limit, int64_t floor = kDetLimitFloor) {
  AutDeterminizeOpts opts;
  AUTDeterminizeOptsInit(&opts);
  opts.threshold = threshold;
  opts.limit = limit;
  DetLimitWork work;
  DetMergeCounts counts;
  Aut *d = det_pruned(a, &opts, &work, &counts, floor);
  const int64_t budget = floor + (int64_t)(limit - 1) * units_of(a);
  EXPECT_EQ(work.budget, budget);
  EXPECT_LE(counts.elements, budget);
  EXPECT_LE(work.spent, budget);
  const bool ran_out = work.within >= 0;
  Aut *expected = pruned_without_budget(a, threshold, ran_out ? (int)work.within + 1 : limit);
  EXPECT_EQ(bitwise_diff(expected, d), "");
  aut_release(expected);
  aut_release(d);
  return ran_out;
}

// A transducer whose paths for one input carry ever more distinct pending
// outputs: the subsets double about every fifth state (a state limit of 70
// alone expanded subsets of 16,384 elements, 100 did not end), so the limit
// bounds the work through the budget. Limits up to 60 stay within it (the
// floor), from 70 on it runs out before the limit is reached; without the
// floor it runs out from 30 on.
TEST(DeterminizePruned, StateLimitBoundsTheWork) {
  Aut *a = aut_from_text(
      "transducer\n0 -> 0 1:2/1\n0 -> 2 1:1\n2 -> 4 2:2\n4 -> 5 1:1/2\n4 -> 2 1:1/0.5\n"
      "5 -> 4 2:1/3\n5 -> 3 1:1\nfinal 0 3\nfinal 1\nfinal 3\n");
  const struct {
    int limit;
    float threshold;
    int64_t floor;
    bool ran_out;
  } cases[] = {
      {2, kAutInfinity, kDetLimitFloor, false},  {20, kAutInfinity, kDetLimitFloor, false},
      {60, kAutInfinity, kDetLimitFloor, false}, {70, kAutInfinity, kDetLimitFloor, true},
      {70, 12.0f, kDetLimitFloor, true},         {1000, kAutInfinity, kDetLimitFloor, true},
      {20, kAutInfinity, 0, false},              {30, kAutInfinity, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit);
    SCOPED_TRACE(c.floor);
    // Without a bound the larger limits would not end: a count found wrong
    // at a smaller one ends the test.
    if (HasFailure()) break;
    EXPECT_EQ(check_state_limit(a, c.threshold, c.limit, c.floor), c.ran_out);
    // AUTDeterminize takes the same path.
    AutDeterminizeOpts opts;
    AUTDeterminizeOptsInit(&opts);
    opts.threshold = c.threshold;
    opts.limit = c.limit;
    Aut *x = AUTDeterminize(a, &opts);
    Aut *y = det_pruned(a, &opts);
    EXPECT_EQ(bitwise_diff(x, y), "");
    aut_release(x);
    aut_release(y);
  }
  aut_release(a);
}

// Random machines, cyclic, with costs, under state limits: every result is
// one the pruned search gives (with the limit, or the one before the subset
// the budget refused), the work stays within the budget, and an acceptor
// never meets the budget. Without the floor, which none of these small
// machines reaches, so that the refusal is tried on many shapes.
TEST(DeterminizeRandom, StateLimitKeepsTheSearchsResult) {
  int ran_out = 0;
  for (uint32_t seed = 1; seed <= 300 && !HasFailure(); ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec spec;
    spec.states = 3 + (int)(seed % 7);
    spec.labels = 2 + (int)(seed % 2);
    spec.arcs = 2 + (int)(seed % 2);
    spec.eps_percent = 10;
    spec.transducer = seed % 3 != 0;
    Aut *a = random_machine(seed, spec);
    const int limit = (int[]){2, 3, 5, 9, 17, 40}[seed % 6];
    const float threshold = seed % 5 == 0 ? 1.5f : kAutInfinity;
    const bool out = check_state_limit(a, threshold, limit, 0);
    if (!spec.transducer) {
      EXPECT_FALSE(out);
    }
    ran_out += out;
    aut_release(a);
  }
  // Some transducers do meet it.
  EXPECT_GT(ran_out, 0);
}

}  // namespace

namespace {

// Costs that make the merge's ties matter: two arcs of different elements
// with the same label and destination keep the cheaper cost, and whether a
// NaN or a number is kept depends on the order the heap gives them; -0
// costs, and potentials besides.
void sprinkle_costs(Aut *a, uint32_t seed, bool nan) {
  std::mt19937 rng(seed * 7919u);
  const int n = AUTStateCount(a);
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    const int m = a->cls->arcs(a, s, &arcs);
    std::vector<AutArc> v(arcs, arcs + m);
    for (AutArc &arc : v) {
      switch (rng() % 6) {
        case 0: arc.cost = -0.0f; break;
        case 1: arc.cost = 0.0f; break;
        case 2: if (nan) arc.cost = std::numeric_limits<float>::quiet_NaN(); break;
        default: break;
      }
    }
    if (m > 0) a->cls->setarcs(a, s, v.data(), m);
    if (rng() % 5 == 0) a->cls->setpotential(a, s, (float)(rng() % 4) * 0.5f);
  }
}

// The determinization against the plain subset construction of the
// reference, to the bit: numbering, arc order, every cost, final cost and
// potential, on acceptors (costless and cyclic, or weighted and acyclic),
// transducers with pending output and flush arcs, and costs whose order of
// merging shows (+0 and -0, NaN).
TEST(DeterminizeRandom, SameBitsAsTheReference) {
  // First the plainest tie: two a-paths whose b arcs meet at one state, one
  // of them of cost NaN, in both orders.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const auto &[first, second] : {std::pair{nan, 1.0f}, std::pair{1.0f, nan}}) {
    Aut *a = aut_from_text("0 -> 1 1\n0 -> 2 1\nfinal 3\n");
    const AutArc one = {2, 2, first, 3}, two = {2, 2, second, 3};
    a->cls->addarcs(a, 1, &one, 1);
    a->cls->addarcs(a, 2, &two, 1);
    Aut *expected = reference_determinize(a, 0);
    Aut *actual = AUTDeterminizeMode(a, AUTNorm);
    EXPECT_EQ(bitwise_diff(expected, actual), "");
    aut_release(actual);
    aut_release(expected);
    aut_release(a);
  }
  // Seeds past 1,000: machines of 64 states and more, acyclic (a weighted
  // or pending cycle can have no finite determinization).
  for (uint32_t seed = 1; seed <= 1024; ++seed) {
    SCOPED_TRACE(seed);
    RandomSpec spec;
    const int kind = (int)(seed % 4);
    spec.states = seed <= 1000 ? 3 + (int)(seed % 7) : 64 + (int)(seed % 64);
    spec.labels = seed <= 1000 ? 2 + (int)(seed % 3) / 2 : 3;
    spec.arcs = seed <= 1000 ? 2 + (int)(seed % 3) : 2;
    spec.eps_percent = 10;
    spec.costs = kind != 0;
    spec.transducer = kind == 3;
    spec.acyclic = kind != 0 || seed > 1000;
    Aut *a = random_machine(seed, spec);
    if (seed % 3 != 1) sprinkle_costs(a, seed, kind != 0 && seed % 3 == 0);
    const int flush = kind == 3 && seed % 2 ? 50 : 0;
    Aut *expected = reference_determinize(a, flush);
    AutDeterminizeOpts opts;
    AUTDeterminizeOptsInit(&opts);
    opts.flush_label = flush;
    Aut *actual = AUTDeterminize(a, &opts);
    EXPECT_EQ(bitwise_diff(expected, actual), "");
    aut_release(actual);
    // Consuming its input, the same.
    opts.mode = AUTConsume;
    actual = AUTDeterminize(aut_basic_class.copy(a, &aut_basic_class), &opts);
    EXPECT_EQ(bitwise_diff(expected, actual), "");
    aut_release(actual);
    aut_release(expected);
    aut_release(a);
  }
}

// A deterministic costless acceptor consumed by the determinization is
// renumbered in place: the same machine to the bit as the subset
// construction gives, with arcs out of label order, arcs of cost +Infinity
// or -0, final costs -0, potentials of every kind, and states that no arc
// or only arcs of cost +Infinity reach; a copy that another holder keeps is
// left alone.
TEST(DeterminizeRandom, DeterministicAcceptorsConsumed) {
  const float odd[] = {-0.0f, kAutInfinity, -kAutInfinity, 1.5f,
                       std::numeric_limits<float>::quiet_NaN()};
  // Seeds past 300: machines of 64 states and more.
  for (uint32_t seed = 1; seed <= 320; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    RandomSpec spec;
    spec.states = seed <= 300 ? 3 + (int)(seed % 6) : 64 + (int)(seed % 64);
    spec.costs = false;
    spec.eps_percent = 5;
    Aut *nfa = random_machine(seed, spec);
    Aut *dfa = AUTDeterminizeMode(nfa, AUTNorm);
    aut_release(nfa);
    const int n = AUTStateCount(dfa);
    dfa->cls->addstates(dfa, 1);  // reached by no arc
    for (int q = 0; q <= n; ++q) {
      AutArc *arcs;
      const int m = dfa->cls->arcs(dfa, q, &arcs);
      std::vector<AutArc> v(arcs, arcs + m);
      for (AutArc &a : v) {
        if (rng() % 6 == 0) a.cost = -0.0f;
        if (rng() % 9 == 0) a.cost = kAutInfinity;
      }
      std::reverse(v.begin(), v.end());
      if (m > 0) dfa->cls->setarcs(dfa, q, v.data(), m);
      if (rng() % 4 == 0 && dfa->cls->final(dfa, q) == 0.0f) dfa->cls->setfinal(dfa, q, -0.0f);
      if (rng() % 3 == 0) dfa->cls->setpotential(dfa, q, odd[rng() % 5]);
    }
    Aut *expected = reference_determinize(dfa, 0);
    Aut *held = aut_retain(dfa);
    const std::string before = aut_to_text(dfa);
    Aut *shared = AUTDeterminizeMode(dfa, AUTConsume);
    EXPECT_EQ(bitwise_diff(expected, shared), "");
    EXPECT_EQ(aut_to_text(held), before);
    aut_release(shared);
    Aut *own = AUTDeterminizeMode(held, AUTConsume);
    EXPECT_EQ(bitwise_diff(expected, own), "");
    aut_release(own);
    aut_release(expected);
  }
}

}  // namespace

namespace {

// A machine made of `copies` copies of one small random machine (states
// 1 .. `small` of each copy), entered from a common start, with its states
// scattered over many more numbers than it uses (a random permutation, the
// rest idle): its subsets are large, their states far apart as well as close
// together, while its determinization stays as small as the small machine's.
// Arcs in random order. Kinds:
//   0 a costless acceptor;
//   1 and 2: the same with a few arcs of the first copy spoilt (cost -0;
//     label 0), and with some arcs given twice (2);
//   3 a weighted acceptor (costs and final costs, the same in every copy);
//   4 a transducer whose outputs differ from its inputs on some arcs, so
//     that output is pending in the subsets;
//   5 a costless acceptor over labels from 70,000 on.
// Kinds 3 and 4 are acyclic (a weighted or pending cycle can have no finite
// determinization).
Aut *scattered_machine(uint32_t seed, int copies, int small, int kind) {
  std::mt19937 rng(seed);
  struct Arc {
    int label, from, to;
    float cost;
    int out;
  };
  const bool acyclic = kind == 3 || kind == 4;
  const float costs[] = {0.0f, 0.5f, 1.0f, 2.25f};
  std::vector<Arc> shape;  // within a copy; state 0 stands for the common start
  for (int s = 0; s <= small; ++s)
    for (int k = 0, count = 1 + (int)(rng() % 3); k < count; ++k) {
      const int label = 1 + (int)(rng() % 3);
      int to = 1 + (int)(rng() % small);
      if (acyclic && to <= s) {
        if (s == small) break;
        to = s + 1 + (int)(rng() % (small - s));
      }
      const float cost = kind == 3 ? costs[rng() % 4] : 0.0f;
      const int out = kind == 4 && rng() % 3 == 0 ? 4 + (int)(rng() % 2) : label;
      shape.push_back(Arc{label, s, to, cost, out});
    }
  std::vector<float> final((size_t)small + 1, kAutInfinity);
  for (int s = 1; s <= small; ++s)
    if (rng() % 3 == 0 || (acyclic && s == small))
      final[(size_t)s] = kind == 3 ? costs[rng() % 4] : 0.0f;
  const int n = 1 + copies * small * 8;
  std::vector<int> number((size_t)n);
  for (int i = 0; i < n; ++i) number[(size_t)i] = i;
  std::shuffle(number.begin() + 1, number.end(), rng);
  auto state = [&](int copy, int s) { return s == 0 ? 0 : number[(size_t)(copy * small + s)]; };
  std::vector<std::vector<AutArc>> arcs((size_t)n);
  for (int c = 0; c < copies; ++c)
    for (const Arc &x : shape) {
      int label = kind == 5 ? 70000 + x.label : x.label;
      float cost = x.cost;
      // Only the first copy is spoilt: copies that differ would make the
      // result as large as their product.
      const bool spoil = c == 0 && (kind == 1 || kind == 2) && rng() % 4 == 0;
      if (kind == 1 && spoil) cost = -0.0f;
      if (kind == 2 && spoil) label = 0;
      std::vector<AutArc> &v = arcs[(size_t)state(c, x.from)];
      v.push_back(AutArc{label, kind == 4 ? x.out : label, cost, state(c, x.to)});
      if (kind == 2 && rng() % 40 == 0) v.push_back(v.back());
    }
  Aut *a = AUTNewEmpty(kind == 4 ? 1 : 0, &aut_basic_class);
  a->cls->addstates(a, n);
  a->cls->setstart(a, 0);
  for (int q = 0; q < n; ++q) {
    std::shuffle(arcs[(size_t)q].begin(), arcs[(size_t)q].end(), rng);
    if (!arcs[(size_t)q].empty())
      a->cls->addarcs(a, q, arcs[(size_t)q].data(), (int)arcs[(size_t)q].size());
  }
  for (int c = 0; c < copies; ++c)
    for (int s = 1; s <= small; ++s)
      if (final[(size_t)s] != kAutInfinity) a->cls->setfinal(a, state(c, s), final[(size_t)s]);
  return a;
}

// The determinization of a with every state expanded by the defined merge.
Aut *by_the_defined_merge(Aut *a) {
  Aut *lazy = AUTDeterminizeMode(a, AUTDelay);
  determinize_defined_merge_only(lazy);
  Aut *d = aut_basic_class.copy(lazy, &aut_basic_class);
  aut_release(lazy);
  return d;
}

// Subsets of many elements, far apart and close together, are merged and
// kept in their compact forms; the result is the reference's to the bit,
// and the defined merge's, whether the states' arcs are read as they stand
// (some states' arcs in merge order, others sorted into a copy), sorted by
// input label only (destinations out of order within a label), all in merge
// order (read in place, nothing kept per state), or through a class that
// cannot tell its states in advance. Every merge takes
// part: the flat one (with buckets of more and of fewer than 64
// destinations), the fast one, alone and given up, and the defined one.
TEST(DeterminizeRandom, LargeSubsetsSameBitsAsTheReference) {
  DetMergeCounts used = {0, 0, 0, 0};
  for (uint32_t seed = 1; seed <= 42; ++seed) {
    SCOPED_TRACE(seed);
    const int kind = seed <= 24 ? (int)(seed % 3) : 3 + (int)(seed % 3);
    const int copies = seed <= 24 ? (seed % 2 ? 300 : 40) : (seed % 2 ? 120 : 40);
    Aut *a = scattered_machine(seed, copies, 6 + (int)(seed % 5), kind);
    Aut *expected = reference_determinize(a, 0);
    Aut *lazy = AUTDeterminizeMode(a, AUTDelay);
    Aut *actual = aut_basic_class.copy(lazy, &aut_basic_class);
    const DetMergeCounts counts = determinize_merge_counts(lazy);
    used.flat += counts.flat;
    used.fast += counts.fast;
    used.given_up += counts.given_up;
    used.defined += counts.defined;
    aut_release(lazy);
    EXPECT_EQ(bitwise_diff(expected, actual), "");
    aut_release(actual);
    actual = by_the_defined_merge(a);
    EXPECT_EQ(bitwise_diff(expected, actual), "");
    aut_release(actual);
    for (auto cmp : {aut_arc_cmp_input, det_arc_cmp}) {
      Aut *sorted = AUTOrderArcs(aut_basic_class.copy(a, &aut_basic_class), cmp, AUTConsume);
      if (cmp == det_arc_cmp && a->type == 0) {  // read in place
        EXPECT_EQ(AUTQueryProps(sorted, AUTPropInputSorted), AUTPropInputSorted);
      }
      actual = AUTDeterminizeMode(sorted, AUTConsume);
      EXPECT_EQ(bitwise_diff(expected, actual), "");
      aut_release(actual);
    }
    Aut *view = AUTOrderArcs(a, aut_arc_cmp_input, AUTDelay);
    actual = AUTDeterminizeMode(view, AUTNorm);
    EXPECT_EQ(bitwise_diff(expected, actual), "");
    aut_release(actual);
    aut_release(view);
    aut_release(expected);
    aut_release(a);
  }
  EXPECT_GT(used.flat, 0);
  EXPECT_GT(used.fast, 0);
  EXPECT_GT(used.given_up, 0);
  EXPECT_GT(used.defined, 0);
}

}  // namespace

namespace {

// What a machine tells of its properties: the values it knows, and which.
std::pair<uint32_t, uint32_t> known_props(Aut *a) {
  uint32_t known;
  const uint32_t values = a->cls->props(a, &known);
  return {values & known, known};
}

// The stored determinization is the lazy one expanded whole into "basic", or
// for a costless acceptor a subset construction of its own: either way the
// same machine to the bit, and the same known properties, as the lazy
// machine copied to "basic" state by state, and the input is left knowing
// the same of itself; consumed, the same machine again. Weighted and costless, epsilon-bearing,
// nondeterministic and deterministic acceptors and transducers (acyclic
// where a cycle could make the result infinite); costless acceptors with
// arcs out of order and given twice, final costs and potentials of every
// kind (-0, NaN, -Infinity), arcs of cost -0 or negative labels (left to
// the lazy class), labels past 2^20, and large subsets.
TEST(DeterminizeRandom, StoredIsTheLazyMachineCopied) {
  const float odd[] = {-0.0f, kAutInfinity, -kAutInfinity, 1.5f,
                       std::numeric_limits<float>::quiet_NaN()};
  std::vector<Aut *> machines;
  for (uint32_t seed = 1; seed <= 160; ++seed) {
    std::mt19937 rng(seed);
    RandomSpec spec;
    spec.states = 2 + (int)(seed % 9);
    spec.transducer = seed % 4 == 1;
    spec.costs = seed % 3 == 1;
    spec.acyclic = spec.transducer || spec.costs;
    spec.eps_percent = seed % 5 == 0 ? 0 : 20;
    Aut *a = random_machine(seed, spec);
    if (seed % 7 == 0) a = AUTDeterminizeMode(a, AUTConsume);  // already deterministic
    if (seed % 11 == 0) a = AUTComputePotentials(a, AUTPotentialToFinal, AUTConsume);
    if (!spec.costs && !spec.transducer && seed % 2 == 0) {
      const int n = AUTStateCount(a);
      for (int q = 0; q < n; ++q) {
        AutArc *arcs;
        const int m = a->cls->arcs(a, q, &arcs);
        std::vector<AutArc> v(arcs, arcs + m);
        if (m > 0 && rng() % 3 == 0) v.push_back(v[rng() % (size_t)m]);
        std::shuffle(v.begin(), v.end(), rng);
        for (AutArc &arc : v) {
          if (seed % 16 == 0 && rng() % 5 == 0) arc.cost = -0.0f;
          if (seed % 24 == 0 && rng() % 5 == 0) arc.in = arc.out = (1 << 20) + arc.in;
          if (seed % 40 == 0 && rng() % 5 == 0) arc.in = arc.out = -1 - arc.in;
        }
        if (!v.empty()) a->cls->setarcs(a, q, v.data(), (int)v.size());
        if (rng() % 4 == 0) a->cls->setfinal(a, q, odd[rng() % 5]);
        if (rng() % 3 == 0) a->cls->setpotential(a, q, odd[rng() % 5]);
      }
    }
    machines.push_back(a);
  }
  for (uint32_t seed = 1; seed <= 8; ++seed)
    machines.push_back(scattered_machine(seed, 60, 6 + (int)(seed % 5), seed % 3 ? 0 : 5));
  for (size_t i = 0; i < machines.size(); ++i) {
    SCOPED_TRACE(i);
    Aut *a = machines[i];
    Aut *b = aut_basic_class.copy(a, &aut_basic_class);
    Aut *lazy = AUTDeterminizeMode(a, AUTDelay);
    Aut *copied = aut_basic_class.copy(lazy, &aut_basic_class);
    aut_release(lazy);
    Aut *stored = AUTDeterminizeMode(b, AUTNorm);
    EXPECT_EQ(stored->cls, &aut_basic_class);
    EXPECT_EQ(bitwise_diff(copied, stored), "");
    EXPECT_EQ(known_props(copied), known_props(stored));
    EXPECT_EQ(known_props(a), known_props(b));
    // Consumed: the arcs of a costless acceptor may be put in order where
    // they stand, a deterministic one renumbered in place.
    Aut *consumed = AUTDeterminizeMode(aut_basic_class.copy(a, &aut_basic_class), AUTConsume);
    EXPECT_EQ(bitwise_diff(copied, consumed), "");
    for (Aut *x : {consumed, stored, copied, b, a}) aut_release(x);
  }
}

}  // namespace

namespace {

// How the states of a machine are numbered: a subset's states then stand in
// the order of the paths into them, in the reverse order, or scattered.
enum class Numbering { kForward, kBackward, kScattered };

// Copies of one small random costless acceptor entered from a common start
// (a fan of copies x its arcs), whose states hold many arcs (some given
// twice), some of which lead into the first copy instead of their own (the
// same arcs in every copy), so that many states of a subset share
// destinations; the machine's states
// spread over `spread` times the numbers they use (the rest idle). Its
// subsets are large and read many arcs, many of them repeated, while its
// determinization stays about as small as the small machine's.
struct CopiesShape {
  int copies;
  int small;           // states of a copy
  int arcs;            // arcs a state
  int labels;          // labels first_label .. first_label + labels - 1
  int first_label;
  int spread;
  int shared_percent;  // arcs into the first copy
  Numbering numbering;
};

Aut *copies_machine(uint32_t seed, const CopiesShape &c) {
  std::mt19937 rng(seed);
  struct Arc {
    int from, label, to;
    bool shared;  // into the first copy
  };
  std::vector<Arc> shape;  // state 0 stands for the common start
  for (int s = 0; s <= c.small; ++s)
    for (int k = 0; k < c.arcs; ++k)
      shape.push_back(Arc{s, c.first_label + (int)(rng() % (uint32_t)c.labels),
                          1 + (int)(rng() % (uint32_t)c.small),
                          s > 0 && (int)(rng() % 100) < c.shared_percent});
  const int used = c.copies * c.small, n = 1 + used * c.spread;
  // Copy k's state s (1 ..) at place (s - 1) * copies + k among the used ones.
  std::vector<int> number((size_t)n);
  for (int i = 0; i < n; ++i) number[(size_t)i] = i;
  if (c.numbering == Numbering::kScattered) std::shuffle(number.begin() + 1, number.end(), rng);
  if (c.numbering == Numbering::kBackward) std::reverse(number.begin(), number.end());
  auto state = [&](int copy, int s) {
    return number[s == 0 ? 0 : (size_t)(1 + ((s - 1) * c.copies + copy) * c.spread)];
  };
  std::vector<std::vector<AutArc>> arcs((size_t)n);
  for (int k = 0; k < c.copies; ++k)
    for (const Arc &x : shape) {
      const int to = x.shared ? 0 : k;
      std::vector<AutArc> &v = arcs[(size_t)state(k, x.from)];
      v.push_back(AutArc{x.label, x.label, 0.0f, state(to, x.to)});
      if (rng() % 8 == 0) v.push_back(v.back());
    }
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, n);
  a->cls->setstart(a, state(0, 0));
  for (int q = 0; q < n; ++q) {
    std::shuffle(arcs[(size_t)q].begin(), arcs[(size_t)q].end(), rng);
    if (!arcs[(size_t)q].empty())
      a->cls->addarcs(a, q, arcs[(size_t)q].data(), (int)arcs[(size_t)q].size());
  }
  for (int s = 1; s <= c.small; ++s)
    if (rng() % 3 == 0)
      for (int k = 0; k < c.copies; ++k) a->cls->setfinal(a, state(k, s), 0.0f);
  return a;
}

// Subsets of many states holding many arcs, most of them repeated, in both
// numberings and scattered, over few labels, many, and labels too large to
// index: the costless construction gathers them every way it has (pairs
// sorted, lists merged, a bitmap per label, runs per label), and its result,
// stored and consumed, is the reference's to the bit.
TEST(DeterminizeRandom, CostlessLargeSubsetsEveryWay) {
  using N = Numbering;
  const CopiesShape shapes[] = {
      // copies small arcs labels first spread shared numbering
      {3, 5, 3, 3, 1, 1, 0, N::kScattered},          // few pairs: sorted
      {100, 6, 10, 3, 0, 1, 0, N::kForward},         // few labels: a bitmap per label
      {100, 6, 10, 3, 0, 1, 0, N::kBackward},
      {40, 6, 10, 5, 1, 3, 40, N::kScattered},
      {20, 6, 12, 40, 0, 400, 20, N::kForward},      // many labels and states: runs
      {20, 6, 12, 40, 0, 400, 20, N::kBackward},
      {20, 6, 12, 40, 1, 400, 60, N::kScattered},
      {20, 6, 10, 4, 70000, 1, 20, N::kForward},     // large labels: merged
      {20, 6, 10, 4, 70000, 2, 20, N::kBackward},
      // A subset of 3,000 states 256 apart: a code of five bytes a state.
      {3000, 1, 1, 1, 1, 256, 0, N::kForward},
  };
  const DetCostlessCounts before = det_costless_counts();
  for (size_t i = 0; i < sizeof shapes / sizeof shapes[0]; ++i)
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(testing::Message() << "shape " << i << " seed " << seed);
      Aut *a = copies_machine(seed, shapes[i]);
      Aut *expected = reference_determinize(a, 0);
      Aut *stored = AUTDeterminizeMode(a, AUTNorm);
      EXPECT_EQ(bitwise_diff(expected, stored), "");
      Aut *consumed = AUTDeterminizeMode(aut_basic_class.copy(a, &aut_basic_class), AUTConsume);
      EXPECT_EQ(bitwise_diff(expected, consumed), "");
      for (Aut *x : {consumed, stored, expected, a}) aut_release(x);
    }
  const DetCostlessCounts after = det_costless_counts();
  EXPECT_GT(after.sorted, before.sorted);
  EXPECT_GT(after.merged, before.merged);
  EXPECT_GT(after.rows, before.rows);
  EXPECT_GT(after.runs, before.runs);
}

}  // namespace
