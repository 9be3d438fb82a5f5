// Topological renumbering and renumbering by a state map, checked against a
// plain acyclicity test (removal of entered-free states) and a plain
// renumbering on random machines from fixed seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "tests/automaton/storage_support.h"
#include "tests/support/aut_text.h"

namespace {

uint32_t known_of(Aut *a, uint32_t *values) {
  uint32_t known;
  *values = a->cls->props(a, &known);
  return known;
}

// The machine renumbered by map, written out plainly into "basic".
std::string naive_renumbered_text(Aut *src, const std::vector<int> &map) {
  const int n = (int)map.size();
  AutRef b(AUTNewEmpty(src->type, &aut_basic_class));
  b->cls->addstates(b.get(), n);
  for (int i = 0; i < n; ++i) {
    std::vector<AutArc> arcs = arcs_of(src, i);
    for (AutArc &a : arcs) a.dest = map[(size_t)a.dest];
    b->cls->setarcs(b.get(), map[(size_t)i], arcs.data(), (int)arcs.size());
    b->cls->setfinal(b.get(), map[(size_t)i], src->cls->final(src, i));
    b->cls->setpotential(b.get(), map[(size_t)i], src->cls->potential(src, i));
  }
  int start = src->cls->start(src);
  b->cls->setstart(b.get(), start == -1 ? -1 : map[(size_t)start]);
  return aut_to_text(b.get());
}

// Whether the arcs the filter counts form a cycle: states that no counted
// arc enters are removed until none is left.
bool naive_acyclic(Aut *a, AutArcFilter filter) {
  const int n = a->cls->numstates(a);
  std::vector<int> entered((size_t)n, 0);
  for (int s = 0; s < n; ++s)
    for (const AutArc &arc : arcs_of(a, s))
      if (filter(a, s, &arc)) entered[(size_t)arc.dest]++;
  std::vector<int> ready;
  for (int s = 0; s < n; ++s)
    if (entered[(size_t)s] == 0) ready.push_back(s);
  int removed = 0;
  while (!ready.empty()) {
    int s = ready.back();
    ready.pop_back();
    ++removed;
    for (const AutArc &arc : arcs_of(a, s))
      if (filter(a, s, &arc) && --entered[(size_t)arc.dest] == 0) ready.push_back(arc.dest);
  }
  return removed == n;
}

uint32_t bits_of(AutArcFilter filter) {
  if (filter == arc_filter_all) return 0x90;
  if (filter == arc_filter_input_epsilon) return 0x120;
  return 0x240;
}

// A random machine whose states are told apart by their potentials (state s
// has s + 1). When `ordered`, every arc the filter counts follows a hidden
// random order of the states, so those arcs form no cycle.
Aut *random_machine_for(uint32_t seed, int n, AutArcFilter filter, bool ordered) {
  std::mt19937 rng(seed);
  auto pick = [&](int k) { return (int)(rng() % (uint32_t)k); };
  std::vector<int> rank((size_t)n);
  for (int i = 0; i < n; ++i) rank[(size_t)i] = i;
  std::shuffle(rank.begin(), rank.end(), rng);
  Aut *a = AUTNewEmpty(1, &aut_basic_class);
  a->cls->addstates(a, n);
  a->cls->setstart(a, pick(n));
  for (int s = 0; s < n; ++s) {
    a->cls->setpotential(a, s, (float)(s + 1));
    if (pick(3) == 0) a->cls->setfinal(a, s, (float)pick(3));
    std::vector<AutArc> arcs;
    for (int k = pick(4); k > 0; --k) {
      AutArc arc = {pick(3), pick(3), (float)pick(4) * 0.5f, pick(n)};
      if (ordered && filter(a, s, &arc) && rank[(size_t)arc.dest] <= rank[(size_t)s]) {
        // Turn it around into a counted arc that follows the order, or
        // leave it out when s is last.
        int later = -1;
        for (int d = 0; d < n; ++d)
          if (rank[(size_t)d] > rank[(size_t)s] && (later == -1 || pick(2))) later = d;
        if (later == -1) continue;
        arc.dest = later;
      }
      arcs.push_back(arc);
    }
    a->cls->setarcs(a, s, arcs.data(), (int)arcs.size());
  }
  return a;
}

// ---------------------------------------------------------------------------

TEST(TopoRenumber, ChainBecomesForward) {
  AutRef a(aut_from_text("0 -> 2 1\n2 -> 1 2\nfinal 1\n"));
  AutRef r(AUTTopoRenumber(a.get(), arc_filter_all, AUTNorm));
  EXPECT_EQ(aut_to_text(r.get()), "acceptor\nstates 3\nstart 0\n0 -> 1 1\n1 -> 2 2\nfinal 2\n");
  uint32_t values;
  EXPECT_EQ(known_of(r.get(), &values) & 0x90u, 0x90u);
  EXPECT_EQ(values & 0x90u, 0x90u);
  // The input is left alone.
  EXPECT_EQ(aut_to_text(a.get()), "acceptor\nstates 3\nstart 0\n0 -> 2 1\nfinal 1\n2 -> 1 2\n");
  EXPECT_EQ(a->refcount, 1);
}

TEST(TopoRenumber, OneStateLoop) {
  AutRef a(aut_from_text("0 -> 0 1\nfinal 0\n"));
  AutRef r(AUTTopoRenumber(a.get(), arc_filter_all, AUTNorm));
  EXPECT_NE(r.get(), a.get());
  EXPECT_EQ(aut_to_text(r.get()), aut_to_text(a.get()));
  uint32_t values;
  EXPECT_EQ(known_of(r.get(), &values) & 0x90u, 0x90u);
  EXPECT_EQ(values & 0x90u, 0u);
  // Its epsilon arcs (none) form no cycle.
  AutRef e(AUTTopoRenumber(a.get(), arc_filter_epsilon, AUTNorm));
  EXPECT_EQ(aut_to_text(e.get()), aut_to_text(a.get()));
  EXPECT_EQ(known_of(e.get(), &values) & 0x240u, 0x240u);
  EXPECT_EQ(values & 0x240u, 0x240u);
  // Another filter records nothing.
  AutRef o(AUTTopoRenumber(a.get(), props_tight_forward, AUTNorm));
  EXPECT_EQ(known_of(o.get(), &values) & 0x3f0u, 0u);
}

TEST(TopoRenumber, MachinesWithoutAStart) {
  // States but no start: left as they are, nothing recorded.
  AutRef a(aut_from_text("start -1\n0 -> 1 1\n1 -> 0 2\n"));
  AutRef r(AUTTopoRenumber(a.get(), arc_filter_all, AUTNorm));
  EXPECT_EQ(aut_to_text(r.get()), aut_to_text(a.get()));
  uint32_t values;
  EXPECT_EQ(known_of(r.get(), &values) & 0x90u, 0u);
  Aut *in = aut_retain(a.get());
  EXPECT_EQ(AUTTopoRenumber(in, arc_filter_all, AUTConsume), a.get());
  aut_release(in);
  // No states: an empty machine, acyclic and forward.
  AutRef e(AUTNewEmpty(1, &aut_basic_class));
  AutRef f(AUTTopoRenumber(e.get(), arc_filter_input_epsilon, AUTNorm));
  EXPECT_NE(f.get(), e.get());
  EXPECT_EQ(f->type, 1);
  EXPECT_EQ(f->cls->numstates(f.get()), 0);
  EXPECT_EQ(known_of(f.get(), &values) & 0x120u, 0x120u);
  EXPECT_EQ(values & 0x120u, 0x120u);
}

// Random machines, every filter and mode: acyclicity as the plain test
// finds it; when acyclic, the counted arcs lead forward and the machine is
// the input renumbered; else the input unchanged. In place where the class
// allows it.
TEST(TopoRenumber, RandomMachinesAgainstPlainChecks) {
  const AutArcFilter filters[] = {arc_filter_all, arc_filter_input_epsilon, arc_filter_epsilon};
  int acyclic_seen = 0, cyclic_seen = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    AutArcFilter filter = filters[seed % 3];
    const int n = 1 + (int)(seed % 9);
    AutRef src(random_machine_for(seed, n, filter, seed % 4 != 0));
    const std::string src_text = aut_to_text(src.get());
    const bool acyclic = naive_acyclic(src.get(), filter);
    (acyclic ? acyclic_seen : cyclic_seen)++;
    const uint32_t bits = bits_of(filter);
    // The classes: basic and prune rewrite in place, const cannot.
    AutClass *classes[] = {&aut_basic_class, &aut_prune_class, &aut_const_class};
    for (int mode : {AUTNorm, AUTConsume, AUTDelay}) {
      for (AutClass *cls : classes) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << mode << " " << cls->name);
        Aut *in = cls->copy(src.get(), cls);
        aut_retain(in);  // kept to see what happened to it
        Aut *r = AUTTopoRenumber(in, filter, mode);
        uint32_t values;
        ASSERT_EQ(known_of(r, &values) & bits, bits);
        EXPECT_EQ(values & bits, acyclic ? bits : 0u);
        // Mode 1 keeps the machine when it is not renumbered, and
        // renumbers it in place when its class allows.
        const bool same = mode == AUTConsume && (cls != &aut_const_class || !acyclic);
        EXPECT_EQ(r == in, same);
        if (!same) {
          EXPECT_EQ(r->cls, &aut_basic_class);
          EXPECT_EQ(aut_to_text(in), src_text);
        }
        EXPECT_EQ(in->refcount, mode == AUTConsume && !same ? 1 : 2);
        if (acyclic) {
          // Counted arcs forward; state i of the result is old state
          // potential(i) - 1.
          std::vector<int> map((size_t)n);
          for (int i = 0; i < n; ++i) {
            map[(size_t)((int)r->cls->potential(r, i) - 1)] = i;
            for (const AutArc &arc : arcs_of(r, i))
              if (filter(r, i, &arc)) {
                EXPECT_GT(arc.dest, i);
              }
          }
          EXPECT_EQ(aut_to_text(r), naive_renumbered_text(src.get(), map));
        } else {
          EXPECT_EQ(aut_to_text(r), src_text);
        }
        // The result, the reference kept, and in the other modes the
        // reference the call left to the caller.
        aut_release(r);
        aut_release(in);
        if (mode != AUTConsume) aut_release(in);
      }
    }
  }
  EXPECT_GT(acyclic_seen, 20);
  EXPECT_GT(cyclic_seen, 5);
}

// A source without numstates is renumbered into a new machine.
TEST(TopoRenumber, LazySource) {
  AutRef src(aut_from_text("0 -> 3 1\n3 -> 1 2\n1 -> 2 3\nfinal 2\npotential 3 4\n"));
  AutRef lazy(counting_source(aut_retain(src.get()), false));
  AutRef r(AUTTopoRenumber(lazy.get(), arc_filter_all, AUTNorm));
  EXPECT_EQ(aut_to_text(r.get()),
            "acceptor\nstates 4\nstart 0\n0 -> 1 1\n1 -> 2 2\npotential 1 4\n2 -> 3 3\nfinal 3\n");
}

// ---------------------------------------------------------------------------
// Renumbering by a map

TEST(Renumber, InPlaceIdentityAndOneCycle) {
  const char *text = "0 -> 1 1/0.5\n0 -> 2 2\n1 -> 2 3\n2 -> 0 4\nfinal 2 1.5\npotential 1 3\n";
  AutRef a(aut_from_text(text));
  a->cls->setprops(a.get(), AUTPropTrim, AUTPropTrim);
  const int identity[] = {0, 1, 2};
  EXPECT_EQ(aut_renumber(aut_retain(a.get()), identity, 3, AUTConsume), a.get());
  aut_release(a.get());
  EXPECT_EQ(aut_to_text(a.get()), aut_to_text(AutRef(aut_from_text(text)).get()));
  // Every state was written back: the mutators cleared the properties.
  uint32_t values;
  EXPECT_EQ(known_of(a.get(), &values), 0u);

  const std::vector<int> cycle = {1, 2, 0};
  for (AutClass *cls : {&aut_basic_class, &aut_prune_class}) {
    AutRef src(aut_from_text(text));
    Aut *b = cls->copy(src.get(), cls);
    Aut *r = aut_renumber(b, cycle.data(), 3, AUTConsume);
    EXPECT_EQ(r, b);
    EXPECT_EQ(aut_to_text(r), naive_renumbered_text(src.get(), cycle));
    aut_release(r);
  }
  // Longer permutations with several cycles.
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    AutRef src(random_machine({seed, 12, 4, 5, 20, true}));
    std::vector<int> map(12);
    for (int i = 0; i < 12; ++i) map[(size_t)i] = i;
    std::shuffle(map.begin(), map.end(), std::mt19937(seed));
    const std::string want = naive_renumbered_text(src.get(), map);
    Aut *b = aut_basic_class.copy(src.get(), &aut_basic_class);
    b = aut_renumber(b, map.data(), 12, AUTConsume);
    EXPECT_EQ(aut_to_text(b), want);
    aut_release(b);
    AutRef c(aut_renumber(src.get(), map.data(), 12, AUTNorm));
    EXPECT_EQ(aut_to_text(c.get()), want);
  }
}

// A class that numbers states its own way is renumbered into a new basic
// machine, also in mode 1, and the caller's reference is released.
TEST(Renumber, ClassThatNumbersStatesItsOwnWay) {
  static AutClass own = [] {
    AutClass c = aut_basic_class;
    c.name = "numbers its own";
    c.flags = aut_basic_class.flags | AUTClassRenumbersStates;
    c.flags &= ~AUTClassFlagsKnown;
    return c;
  }();
  AutRef src(aut_from_text("0 -> 2 1\n2 -> 1 2\nfinal 1\n"));
  Aut *a = aut_basic_class.copy(src.get(), &own);
  aut_retain(a);
  AutRef r(AUTTopoRenumber(a, arc_filter_all, AUTConsume));
  EXPECT_NE(r.get(), a);
  EXPECT_EQ(r->cls, &aut_basic_class);
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(aut_to_text(r.get()), "acceptor\nstates 3\nstart 0\n0 -> 1 1\n1 -> 2 2\nfinal 2\n");
  aut_release(a);
}

TEST(Renumber, EmptyMapAndBadMaps) {
  AutRef a(aut_from_text("transducer\n0 -> 1 1:2\nfinal 1\n"));
  AutRef e(aut_renumber(a.get(), nullptr, 0, AUTNorm));
  EXPECT_EQ(e->type, 1);
  EXPECT_EQ(e->cls->numstates(e.get()), 0);
  Aut *b = aut_from_text("0 -> 1 1\nfinal 1\n");
  const AutArc outside = {2, 2, 0.0f, 5};
  b->cls->addarcs(b, 1, &outside, 1);
  expect_fatal_cases({
      {[&] {
         const int map[] = {0, 0};
         aut_renumber(a.get(), map, 2, AUTNorm);
       },
       "bad state map -- aut_renumber"},
      {[&] {
         const int map[] = {0, 2};
         aut_renumber(a.get(), map, 2, AUTConsume);
       },
       "bad state map -- aut_renumber"},
      {[&] {
         const int map[] = {-1, 0};
         aut_renumber(a.get(), map, 2, AUTNorm);
       },
       "bad state map -- aut_renumber"},
      {[&] {
         const int map[] = {0};
         aut_renumber(a.get(), map, 1, AUTNorm);
       },
       "bad state map -- aut_renumber"},
      // An arc into a state the machine does not have.
      {[&] {
         const int map[] = {1, 0};
         aut_renumber(b, map, 2, AUTNorm);
       },
       "bad destination state 5 from state 1 -- aut_renumber"},
  });
  aut_release(b);
}

}  // namespace
