// Union, concatenation and closure: expected machines in every mode (the
// lazy ones through their copy to "basic", which shows their state
// numbering), reference counts, the edge cases, and random expressions
// whose weighted relation is checked against a naive one.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "automaton/automaton.h"
#include "tests/automaton/class_twins.h"

namespace {

const char *kA = "0 -> 1 1\nfinal 1\n";                                 // acceptor of "1"
const char *kB = "transducer\n0 -> 1 2:3/0.5\nfinal 1 0.25\n";          // 2:3 at 0.75
const char *kLoop = "0 -> 1 1\n1 -> 0 2\nfinal 1\n";                    // start entered

enum Op { kUnite, kCatenate, kStar, kPlus };

Aut *apply(Op op, Aut *a, Aut *b, int mode) {
  switch (op) {
    case kUnite: return AUTUnite(a, b, mode);
    case kCatenate: return AUTCatenate(a, b, mode);
    case kStar: return AUTKleene(a, 0, mode);
    case kPlus: return AUTKleene(a, 1, mode);
  }
  return nullptr;
}

struct Golden {
  Op op;
  const char *a;
  const char *b;
  const char *eager;  // AUTNorm and AUTConsume
  const char *lazy;   // AUTDelay, copied to "basic"
};

const Golden kGolden[] = {
    {kUnite, kA, kB,
     "transducer\nstates 4\nstart 0\n0 -> 1 1:1\n0 -> 2 0:0\nfinal 1\n2 -> 3 2:3/0.5\nfinal 3 0.25\n",
     "transducer\nstates 8\nstart 0\n0 -> 1 0:0\n0 -> 2 0:0\n1 -> 3 1:1\n2 -> 4 0:0\n3 -> 5 0:0\n"
     "4 -> 6 2:3/0.5\nfinal 5\n6 -> 7 0:0/0.25\nfinal 7\n"},
    // A new start when the old one is entered: arcs to the old start first.
    {kUnite, kLoop, "0 -> 1 3\nfinal 1\n",
     "acceptor\nstates 5\nstart 4\n0 -> 1 1\n1 -> 0 2\nfinal 1\n2 -> 3 3\nfinal 3\n4 -> 0 0\n4 -> 2 0\n",
     "acceptor\nstates 8\nstart 0\n0 -> 1 0\n0 -> 2 0\n1 -> 3 1\n2 -> 4 0\n3 -> 1 2\n3 -> 5 0\n"
     "4 -> 6 3\nfinal 5\n6 -> 7 0\nfinal 7\n"},
    {kCatenate, kA, kB,
     "transducer\nstates 4\nstart 0\n0 -> 1 1:1\n1 -> 2 0:0\n2 -> 3 2:3/0.5\nfinal 3 0.25\n",
     "transducer\nstates 8\nstart 0\n0 -> 1 0:0\n1 -> 2 1:1\n2 -> 3 0:0\n3 -> 4 0:0\n4 -> 5 0:0\n"
     "5 -> 6 2:3/0.5\n6 -> 7 0:0/0.25\nfinal 7\n"},
    {kStar, kA, nullptr,
     "acceptor\nstates 3\nstart 2\n0 -> 1 1\n1 -> 0 0\nfinal 1\n2 -> 0 0\nfinal 2\n",
     "acceptor\nstates 5\nstart 0\n0 -> 1 0\nfinal 0\n1 -> 2 0\n2 -> 3 1\n3 -> 4 0\n4 -> 1 0\nfinal 4\n"},
    {kPlus, kA, nullptr,
     "acceptor\nstates 2\nstart 0\n0 -> 1 1\n1 -> 0 0\nfinal 1\n",
     "acceptor\nstates 4\nstart 0\n0 -> 1 0\n1 -> 2 1\n2 -> 3 0\n3 -> 0 0\nfinal 3\n"},
    // A closure keeps the operand's type.
    {kPlus, kB, nullptr,
     "transducer\nstates 2\nstart 0\n0 -> 1 2:3/0.5\n1 -> 0 0:0/0.25\nfinal 1 0.25\n",
     "transducer\nstates 4\nstart 0\n0 -> 1 0:0\n1 -> 2 2:3/0.5\n2 -> 3 0:0/0.25\n3 -> 0 0:0\n"
     "final 3\n"},
};

TEST(Rational, EveryOperationInEveryMode) {
  for (const Golden &g : kGolden) {
    for (int mode : {(int)AUTNorm, (int)AUTConsume, (int)AUTDelay, 9}) {
      SCOPED_TRACE(testing::Message() << "op " << g.op << " mode " << mode << "\n" << g.eager);
      Aut *a = aut_from_text(g.a);
      Aut *b = g.b ? aut_from_text(g.b) : nullptr;
      const std::string a_text = aut_to_text(a);
      aut_retain(a);  // a second reference shows what the operation did with the first
      Aut *r = apply(g.op, a, b, mode);
      const char *want = mode == AUTDelay ? g.lazy : g.eager;
      EXPECT_EQ(basic_text(r), want);
      EXPECT_EQ(aut_to_text(r), want);  // through the lazy iterators directly
      EXPECT_EQ(r->refcount, r == a ? 2 : 1);
      if (b) {
        EXPECT_EQ(b->refcount, mode == AUTDelay ? 2 : 1);
      }
      if (mode == AUTConsume) {
        EXPECT_EQ(r, a);
        EXPECT_EQ(a->refcount, 2);
      } else {
        EXPECT_NE(r, a);
        EXPECT_EQ(r->cls, mode == AUTDelay ? &aut_rational_class : &aut_basic_class);
        EXPECT_EQ(a->refcount, mode == AUTDelay ? 3 : 2);
        EXPECT_EQ(aut_to_text(a), a_text);
      }
      aut_release(r);
      EXPECT_EQ(a->refcount, mode == AUTConsume ? 1 : 2);
      if (mode != AUTConsume) aut_release(a);
      aut_release(a);
      if (b) {
        EXPECT_EQ(b->refcount, 1);
        aut_release(b);
      }
    }
  }
}

TEST(Rational, ConsumeEditsInPlaceOnlyWithEveryMutableSlot) {
  AutClass mutable_twin = make_basic_twin("mutable twin", 0, 0);
  AutClass no_delete = make_basic_twin("no deletestates", AUTClassHasDeletestates, 0);
  for (AutClass *cls : {&mutable_twin, &no_delete}) {
    for (Op op : {kUnite, kCatenate, kStar}) {
      SCOPED_TRACE(testing::Message() << cls->name << " op " << op);
      Aut *a = twin_from_text(cls, kA);
      AutRef b(aut_from_text(kB));
      aut_retain(a);
      Aut *r = apply(op, a, op == kStar ? nullptr : b.get(), AUTConsume);
      const Golden &g = kGolden[op == kUnite ? 0 : op == kCatenate ? 2 : 3];
      EXPECT_EQ(basic_text(r), g.eager);
      if (cls == &mutable_twin) {
        EXPECT_EQ(r, a);
        EXPECT_EQ(a->refcount, 2);
      } else {
        EXPECT_EQ(r->cls, &aut_basic_class);
        EXPECT_EQ(a->refcount, 1);
      }
      EXPECT_EQ(b->refcount, 1);
      aut_release(r);
      aut_release(a);
    }
  }
}

TEST(Rational, OperandsWithoutStartOrStates) {
  struct Case {
    Op op;
    int mode;
    const char *a;
    const char *b;
    const char *want;
  };
  const char *no_start_t = "transducer\nstart -1\n0 -> 1 5:6\nfinal 1\n";
  const char *no_start_a = "start -1\n0 -> 1 5\nfinal 1\n";
  const char *empty_a = "acceptor\n";
  const Case cases[] = {
      // Union with a without start: b's copy, of the result type.
      {kUnite, AUTNorm, no_start_t, kA,
       "transducer\nstates 2\nstart 0\n0 -> 1 1:1\nfinal 1\n"},
      {kUnite, AUTConsume, no_start_t, kA,
       "transducer\nstates 2\nstart 0\n0 -> 1 1:1\nfinal 1\n"},
      // Union with b without start: a unchanged but for the type.
      {kUnite, AUTNorm, kA, no_start_t,
       "transducer\nstates 2\nstart 0\n0 -> 1 1:1\nfinal 1\n"},
      {kUnite, AUTConsume, kA, no_start_t,
       "transducer\nstates 2\nstart 0\n0 -> 1 1:1\nfinal 1\n"},
      // Lazily, a component without start contributes no arc.
      {kUnite, AUTDelay, kA, no_start_t,
       "transducer\nstates 5\nstart 0\n0 -> 1 0:0\n0 -> 2 0:0\n1 -> 3 1:1\n3 -> 4 0:0\n"
       "final 4\n"},
      // Concatenation with a without states or b without start: empty, of the result type.
      {kCatenate, AUTNorm, empty_a, kB, "transducer\nstates 0\nstart -1\n"},
      {kCatenate, AUTConsume, empty_a, kB, "transducer\nstates 0\nstart -1\n"},
      {kCatenate, AUTConsume, kA, no_start_t, "transducer\nstates 0\nstart -1\n"},
      {kCatenate, AUTNorm, no_start_a, kA, "acceptor\nstates 4\nstart -1\n0 -> 1 5\n1 -> 2 0\n2 -> 3 1\nfinal 3\n"},
      {kCatenate, AUTDelay, kA, no_start_t,
       "transducer\nstates 5\nstart 0\n0 -> 1 0:0\n1 -> 2 1:1\n2 -> 3 0:0\n3 -> 4 0:0\n"},
      // Closures of the machine without states: the star accepts the empty
      // string at cost 0, the plus stays empty.
      {kStar, AUTNorm, empty_a, nullptr, "acceptor\nstates 1\nstart 0\nfinal 0\n"},
      {kStar, AUTConsume, empty_a, nullptr, "acceptor\nstates 1\nstart 0\nfinal 0\n"},
      {kPlus, AUTNorm, empty_a, nullptr, "acceptor\nstates 0\nstart -1\n"},
      {kStar, AUTDelay, empty_a, nullptr, "acceptor\nstates 2\nstart 0\n0 -> 1 0\nfinal 0\n"},
      // Closures of a machine with states but no start: the plus leaves it
      // alone; the star adds a final start state without arcs.
      {kPlus, AUTNorm, no_start_a, nullptr, "acceptor\nstates 2\nstart -1\n0 -> 1 5\nfinal 1\n"},
      {kPlus, AUTConsume, no_start_a, nullptr,
       "acceptor\nstates 2\nstart -1\n0 -> 1 5\nfinal 1\n"},
      {kStar, AUTNorm, no_start_a, nullptr,
       "acceptor\nstates 3\nstart 2\n0 -> 1 5\nfinal 1\nfinal 2\n"},
      {kStar, AUTConsume, no_start_a, nullptr,
       "acceptor\nstates 3\nstart 2\n0 -> 1 5\nfinal 1\nfinal 2\n"},
      {kStar, AUTDelay, no_start_a, nullptr, "acceptor\nstates 2\nstart 0\n0 -> 1 0\nfinal 0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << c.op << " mode " << c.mode << "\n" << c.want);
    Aut *a = aut_from_text(c.a);
    Aut *b = c.b ? aut_from_text(c.b) : nullptr;
    aut_retain(a);
    Aut *r = apply(c.op, a, b, c.mode);
    EXPECT_EQ(basic_text(r), c.want);
    EXPECT_EQ(r->refcount, r == a ? 2 : 1);
    if (r != a) {
      EXPECT_EQ(a->refcount, c.mode == AUTDelay ? 3 : c.mode == AUTConsume ? 1 : 2);
    }
    aut_release(r);
    if (c.mode != AUTConsume) aut_release(a);
    if (r != a || c.mode != AUTConsume) {
      EXPECT_EQ(a->refcount, 1);
    }
    aut_release(a);
    if (b) {
      EXPECT_EQ(b->refcount, 1);
      aut_release(b);
    }
  }
}

TEST(Rational, DelayWrapsARationalAnewAndConsumeEditsIt) {
  Aut *a = aut_from_text(kA);
  Aut *b = aut_from_text(kB);
  Aut *r = AUTUnite(a, b, AUTDelay);
  Aut *w = AUTCatenate(r, a, AUTDelay);  // r becomes component 1 of w
  EXPECT_NE(w, r);
  EXPECT_EQ(r->refcount, 2);
  EXPECT_EQ(a->refcount, 3);
  EXPECT_EQ(basic_text(w),
            "transducer\nstates 14\nstart 0\n0 -> 1 0:0\n1 -> 2 0:0\n1 -> 3 0:0\n2 -> 4 1:1\n"
            "3 -> 5 0:0\n4 -> 6 0:0\n5 -> 7 2:3/0.5\n6 -> 8 0:0\n7 -> 9 0:0/0.25\n8 -> 10 0:0\n"
            "9 -> 8 0:0\n10 -> 11 0:0\n11 -> 12 1:1\n12 -> 13 0:0\nfinal 13\n");
  aut_release(w);
  EXPECT_EQ(r->refcount, 1);
  // Consumed, a rational machine is edited and returned: ids already handed
  // out keep their meaning, new ones follow.
  EXPECT_EQ(r->cls->start(r), 0);
  AutArc *arcs;
  ASSERT_EQ(r->cls->arcs(r, 0, &arcs), 2);
  ASSERT_EQ(r->cls->arcs(r, 5, &arcs), 0);  // (structure 1, final), no arcs yet
  Aut *again = AUTKleene(r, 0, AUTConsume);
  EXPECT_EQ(again, r);
  EXPECT_EQ(r->refcount, 1);
  EXPECT_EQ(r->cls->start(r), 8);  // the new structure start, met now
  ASSERT_EQ(r->cls->arcs(r, 8, &arcs), 1);
  EXPECT_EQ(arcs[0].dest, 0);
  // The arcs of a state asked for before the edit are those after it.
  ASSERT_EQ(r->cls->arcs(r, 5, &arcs), 1);  // now loops back to the old start
  EXPECT_EQ(arcs[0].dest, 0);
  EXPECT_EQ(r->cls->final(r, 5), 0.0f);
  aut_release(r);
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(b->refcount, 1);
  aut_release(a);
  aut_release(b);
}

TEST(Rational, RepeatedUnionsKeepTheStartFactAndAddNoStates) {
  Aut *acc = aut_from_text(kLoop);
  const char *words[] = {"0 -> 1 3\nfinal 1\n", "0 -> 1 4\n1 -> 2 5\nfinal 2\n", "0 -> 1 6\nfinal 1\n"};
  int expected = 2;
  for (int i = 0; i < 3; ++i) {
    AutRef w(aut_from_text(words[i]));
    expected += w->cls->numstates(w.get()) + (i == 0);  // the first union adds a start
    acc = AUTUnite(acc, w.get(), AUTConsume);
    uint32_t known;
    uint32_t values = acc->cls->props(acc, &known);
    EXPECT_EQ(known & AUTPropStartUnentered, (uint32_t)AUTPropStartUnentered);
    EXPECT_EQ(values & AUTPropStartUnentered, (uint32_t)AUTPropStartUnentered);
    EXPECT_EQ(acc->cls->numstates(acc), expected);
    EXPECT_EQ(w->refcount, 1);
  }
  EXPECT_EQ(acc->cls->start(acc), 4);
  AutArc *arcs;
  ASSERT_EQ(acc->cls->arcs(acc, 4, &arcs), 4);
  EXPECT_EQ(arcs[0].dest, 0);
  EXPECT_EQ(arcs[1].dest, 2);
  EXPECT_EQ(arcs[2].dest, 5);
  EXPECT_EQ(arcs[3].dest, 8);
  aut_release(acc);
}

TEST(Rational, LazyIteratorResetAndPotentials) {
  AutRef a(aut_from_text("0 -> 1 1\nfinal 1 2\npotential 0 1.5\n"));
  AutRef r(AUTKleene(a.get(), 1, AUTDelay));
  // ids: 0 structure start, 1 = a's start, 2 = a's final state.
  EXPECT_EQ(basic_text(r.get()),
            "acceptor\nstates 4\nstart 0\n0 -> 1 0\n1 -> 2 1\npotential 1 1.5\n2 -> 3 0/2\n"
            "3 -> 0 0\nfinal 3\n");
  AutArcIter it = aut_arcs_open(r.get(), 2);
  EXPECT_EQ(it.begin, nullptr);
  EXPECT_EQ(aut_arc_next(&it)->cost, 2.0f);
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
  aut_arcs_reset(&it);  // the arc back comes again
  EXPECT_EQ(aut_arc_next(&it)->dest, 3);
  aut_arcs_close(&it);
  EXPECT_EQ(r->cls->potential(r.get(), 1), 1.5f);
  EXPECT_EQ(r->cls->final(r.get(), 2), kAutInfinity);  // component finals are arcs
  uint32_t known = 7;
  EXPECT_EQ(r->cls->props(r.get(), &known), 0u);
  EXPECT_EQ(known, 0u);
  EXPECT_EQ(aut_class_flags(r->cls, 0xffff), AUTClassHasSettype | AUTClassHasCopy);
}

// ---------------------------------------------------------------------------
// Random expressions against a naive relation

// (input string, output string) -> cheapest cost, for strings of at most kLen labels.
using Strings = std::vector<int>;
using Relation = std::map<std::pair<Strings, Strings>, double>;
constexpr size_t kLen = 3;

void relax(Relation *r, const Strings &in, const Strings &out, double cost) {
  auto key = std::make_pair(in, out);
  auto it = r->find(key);
  if (it == r->end() || cost < it->second) (*r)[key] = cost;
}

// Every accepted pair within the bound, by a label-correcting search over
// (state, input so far, output so far); costs are non-negative.
Relation relation_of(Aut *a) {
  Relation rel;
  int start = a->cls->start(a);
  if (start == -1) return rel;
  using Config = std::tuple<int, Strings, Strings>;
  std::map<Config, double> best;
  std::deque<Config> work;
  best[{start, {}, {}}] = 0;
  work.push_back({start, {}, {}});
  while (!work.empty()) {
    Config c = work.front();
    work.pop_front();
    double cost = best[c];
    auto &[s, in, out] = c;
    float f = a->cls->final(a, s);
    if (f != kAutInfinity) relax(&rel, in, out, cost + f);
    AutArcIter it = aut_arcs_open(a, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) {
      Strings in2 = in, out2 = out;
      if (arc->in) in2.push_back(arc->in);
      if (arc->out) out2.push_back(arc->out);
      if (in2.size() > kLen || out2.size() > kLen) continue;
      Config d{arc->dest, in2, out2};
      double dc = cost + arc->cost;
      auto found = best.find(d);
      if (found == best.end() || dc < found->second) {
        best[d] = dc;
        work.push_back(d);
      }
    }
    aut_arcs_close(&it);
  }
  return rel;
}

Relation rel_union(const Relation &x, const Relation &y) {
  Relation r = x;
  for (auto &[k, c] : y) relax(&r, k.first, k.second, c);
  return r;
}

Relation rel_concat(const Relation &x, const Relation &y) {
  Relation r;
  for (auto &[kx, cx] : x)
    for (auto &[ky, cy] : y) {
      if (kx.first.size() + ky.first.size() > kLen || kx.second.size() + ky.second.size() > kLen)
        continue;
      Strings in = kx.first, out = kx.second;
      in.insert(in.end(), ky.first.begin(), ky.first.end());
      out.insert(out.end(), ky.second.begin(), ky.second.end());
      relax(&r, in, out, cx + cy);
    }
  return r;
}

Relation rel_star(const Relation &x) {
  Relation r;
  relax(&r, {}, {}, 0);
  for (;;) {
    Relation next = rel_union(r, rel_concat(r, x));
    if (next == r) return r;
    r = next;
  }
}

Aut *random_machine(std::mt19937 &rng, bool transducer) {
  Aut *a = AUTNewEmpty(transducer ? 1 : 0, &aut_basic_class);
  int n = (int)(rng() % 5);  // 0 .. 4 states
  if (n == 0) return a;
  a->cls->addstates(a, n);
  a->cls->setstart(a, rng() % 10 == 0 ? -1 : (int)(rng() % n));
  const float costs[] = {0, 0.25f, 0.5f, 1};
  for (int s = 0; s < n; ++s) {
    if (rng() % 2) a->cls->setfinal(a, s, costs[rng() % 4]);
    int m = (int)(rng() % 3);
    for (int k = 0; k < m; ++k) {
      int in = (int)(rng() % 3);
      int out = transducer ? (int)(rng() % 3) : in;
      AutArc arc = {in, out, costs[rng() % 4], (int)(rng() % n)};
      a->cls->addarcs(a, s, &arc, 1);
    }
  }
  return a;
}

// Builds a random expression of the given depth in random modes; returns the
// machine (one reference) and stores its expected relation.
Aut *random_expression(std::mt19937 &rng, int depth, Relation *want) {
  if (depth == 0 || rng() % 4 == 0) {
    Aut *leaf = random_machine(rng, rng() % 2);
    *want = relation_of(leaf);
    return leaf;
  }
  int mode = (int)(rng() % 3);
  int op = (int)(rng() % 4);
  Relation rx;
  Aut *x = random_expression(rng, depth - 1, &rx);
  Aut *r;
  if (op >= 2) {
    int plus = op == 3;
    r = AUTKleene(x, plus, mode);
    *want = plus ? rel_concat(rx, rel_star(rx)) : rel_star(rx);
  } else {
    Relation ry;
    Aut *y = random_expression(rng, depth - 1, &ry);
    // The second operand is never consumed; only a lazy result holds it.
    int held = y->refcount;
    if (mode == AUTDelay || (mode == AUTConsume && x->cls == &aut_rational_class)) ++held;
    r = op == 0 ? AUTUnite(x, y, mode) : AUTCatenate(x, y, mode);
    EXPECT_EQ(y->refcount, held);
    *want = op == 0 ? rel_union(rx, ry) : rel_concat(rx, ry);
    aut_release(y);
  }
  if (mode != AUTConsume) aut_release(x);
  return r;
}

TEST(Rational, RandomExpressionsMatchTheNaiveRelation) {
  std::mt19937 rng(20240611);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    Relation want;
    Aut *r = random_expression(rng, 3, &want);
    EXPECT_EQ(relation_of(r), want);
    Aut *copy = aut_basic_class.copy(r, &aut_basic_class);
    EXPECT_EQ(relation_of(copy), want);
    EXPECT_EQ(r->refcount, 1);
    aut_release(copy);
    aut_release(r);
  }
}

}  // namespace
