// Automaton arrays, the edit view and the replace class in memory: modes and
// reference counts, state numbering, arcs, grammar components that refer
// back to their container, copies and the fatal paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "automaton/automaton.h"
#include "tests/automaton/nested_support.h"
#include "tests/automaton/storage_support.h"
#include "tests/support/aut_text.h"

namespace {

using Triples = std::vector<std::tuple<int, int, int>>;

// ---------------------------------------------------------------------------
// Arrays

TEST(AutArrayTest, EmptyAndSharedSlots) {
  AutArray *empty = RWTAutArrayCreate(nullptr, 0);
  EXPECT_EQ(empty->refcount, 1);
  RWTAutArrayFree(empty);

  // One automaton in two slots, one reference per slot: it goes at the
  // second release.
  Aut *a = aut_from_text("0 -> 1 5\nfinal 1\n");
  Aut **items = (Aut **)mem_hooks.calloc(4, sizeof(Aut *));
  items[1] = a;
  items[3] = aut_retain(a);
  aut_retain(a);  // the test's own
  AutArray *array = RWTAutArrayCreate(items, 4);
  EXPECT_EQ(array->count, 4);
  EXPECT_EQ(a->refcount, 3);
  aut_array_retain(array);
  aut_array_release(array);
  EXPECT_EQ(a->refcount, 3);
  aut_array_release(array);
  EXPECT_EQ(a->refcount, 1);
  aut_release(a);

  // An array kept at count 0 by its owner is never freed by a release.
  AutArray *owned = aut_array_new(2);
  owned->refcount = 0;
  aut_array_release(owned);
  EXPECT_EQ(owned->refcount, -1);
  RWTAutArrayFree(owned);
}

// Slots at positions up to 2^31 - 1, put, replaced and emptied in a
// scrambled order, against a map: the array answers as the map does, lists
// its positions ascending, and takes the dense form once it is full enough.
TEST(AutArrayTest, SparseSlotsFollowWhatTheyHold) {
  for (int count : {3000, 100000, INT_MAX}) {
    SCOPED_TRACE(count);
    AutArray *array = aut_array_new(count);
    EXPECT_EQ(array->dense != nullptr, count <= 4096);
    std::map<int, Aut *> model;
    std::vector<Aut *> machines;
    for (int k = 0; k < 5; ++k) machines.push_back(AUTSingleArc(0, k + 1, k + 1, 0.0f));
    uint32_t x = 12345;
    for (int step = 0; step < 3000; ++step) {
      x = x * 1103515245u + 12345u;
      // Few distinct positions, so that puts meet occupied slots and
      // removals meet probe runs.
      const int position = (int)((uint64_t)((x >> 8) % 97) * (uint64_t)(count - 1) / 96);
      Aut *item = (x >> 4) % 3 == 0 ? nullptr : aut_retain(machines[(x >> 20) % 5]);
      Aut *old = aut_array_exchange(array, position, item);
      auto it = model.find(position);
      EXPECT_EQ(old, it == model.end() ? nullptr : it->second) << step;
      if (old) aut_release(old);
      if (item)
        model[position] = item;
      else if (it != model.end())
        model.erase(it);
      EXPECT_EQ(array->present, (int)model.size());
    }
    std::vector<int> want;
    for (auto &[p, a] : model) {
      want.push_back(p);
      EXPECT_EQ(aut_array_get(array, p), a);
    }
    EXPECT_EQ(aut_array_positions(array), want);
    EXPECT_EQ(aut_array_get(array, -1), nullptr);
    EXPECT_EQ(aut_array_get(array, count), nullptr);
    if (count == 100000) {
      // Filled to a quarter, the array turns dense and keeps what it held.
      for (int p = 0; p < count / 4; ++p)
        if (!aut_array_get(array, p)) aut_array_set(array, p, aut_retain(machines[0]));
      EXPECT_NE(array->dense, nullptr);
      for (auto &[p, a] : model) EXPECT_EQ(aut_array_get(array, p), a);
    }
    EXPECT_FALSE(aut_array_has_transducer(array));
    RWTAutArrayFree(array);
    for (Aut *a : machines) {
      EXPECT_EQ(a->refcount, 1);
      aut_release(a);
    }
  }
  EXPECT_EXIT(aut_array_new(-1), testing::ExitedWithCode(1), "bad array count -1 -- aut_array_new");
  EXPECT_EXIT(aut_array_exchange(aut_array_new(INT_MAX), INT_MAX, nullptr), testing::ExitedWithCode(1),
              "bad array position 2147483647 -- aut_array_exchange");
}

// ---------------------------------------------------------------------------
// Edit

const char *const kMachine =
    "transducer\n0 -> 1 1:2/0.5\n1 -> 2 3:4\n0 -> 2 5:5/2\nfinal 1 1.5\nfinal 2\npotential 1 0.25\n";

TEST(EditTest, SharedViewBehavesLikeTheMachine) {
  AutRef a(aut_from_text(kMachine));
  {
    AutRef e(AUTOverrideEnds(a.get(), -1, -1, 7.0f, AUTDelay));
    EXPECT_EQ(a->refcount, 2);
    EXPECT_EQ(e->cls, &aut_edit_class);
    EXPECT_EQ(e->type, 1);
    EXPECT_EQ(aut_to_text(e.get()), aut_to_text(a.get()));
    // Arcs come from a private copy of the wrapped automaton's arcs.
    AutArcIter it = aut_arcs_open(e.get(), 0);
    EXPECT_STREQ(it.cls->name, "generic arcs");
    aut_arcs_close(&it);
  }
  EXPECT_EQ(a->refcount, 1);
}

TEST(EditTest, OverridesStartAndOneFinalCost) {
  AutRef a(aut_from_text(kMachine));
  const std::string before = aut_to_text(a.get());
  struct Case {
    int start, final_state;
    float cost;
    int want_start;
    float final0, final1, final2;
  };
  const Case cases[] = {
      {-1, 1, kAutInfinity, 0, kAutInfinity, kAutInfinity, 0.0f},  // 1 stops being final
      {-1, 0, 0.0f, 0, 0.0f, 1.5f, 0.0f},                           // 0 becomes final
      {1, 2, 3.0f, 1, kAutInfinity, 1.5f, 3.0f},                    // both overrides
      {2, -1, 9.0f, 2, kAutInfinity, 1.5f, 0.0f},                   // no final override
  };
  for (const Case &c : cases) {
    AutRef e(AUTOverrideEnds(a.get(), c.start, c.final_state, c.cost, AUTDelay));
    EXPECT_EQ(e->cls->start(e.get()), c.want_start);
    EXPECT_EQ(e->cls->final(e.get(), 0), c.final0);
    EXPECT_EQ(e->cls->final(e.get(), 1), c.final1);
    EXPECT_EQ(e->cls->final(e.get(), 2), c.final2);
    EXPECT_EQ(e->cls->potential(e.get(), 1), 0.25f);
    EXPECT_EQ(iter_arcs(e.get(), 0).size(), 2u);
  }
  EXPECT_EQ(aut_to_text(a.get()), before);
}

TEST(EditTest, Modes) {
  Aut *a = aut_from_text(kMachine);
  // A copy: the caller's machine is left alone.
  Aut *e0 = AUTOverrideEnds(a, 1, -1, 0.0f, AUTNorm);
  EXPECT_EQ(a->refcount, 1);
  EXPECT_NE(((EditRep *)e0->rep)->wrapped, a);
  EXPECT_EQ(((EditRep *)e0->rep)->wrapped->cls, &aut_basic_class);
  aut_release(e0);
  // Adopted: the edit holds the caller's reference.
  aut_retain(a);
  Aut *e1 = AUTOverrideEnds(a, 1, -1, 0.0f, AUTConsume);
  EXPECT_EQ(((EditRep *)e1->rep)->wrapped, a);
  EXPECT_EQ(a->refcount, 2);
  aut_release(e1);
  EXPECT_EQ(a->refcount, 1);
  // A lazy machine that cannot copy itself is copied into "basic".
  Aut *lazy = AUTToAcceptor(a, 1, AUTDelay);
  ASSERT_FALSE(aut_class_flags(lazy->cls, AUTClassHasCopy));
  Aut *e2 = AUTOverrideEnds(lazy, -1, -1, 0.0f, AUTNorm);
  EXPECT_EQ(((EditRep *)e2->rep)->wrapped->cls, &aut_basic_class);
  EXPECT_EQ(aut_to_text(e2), aut_to_text(lazy));
  aut_release(e2);
  aut_release(lazy);
  aut_release(a);
}

TEST(EditTest, CopiesShareWhatTheViewsShared) {
  AutRef a(aut_from_text(kMachine));
  Aut **items = (Aut **)mem_hooks.calloc(2, sizeof(Aut *));
  items[0] = AUTOverrideEnds(a.get(), 1, -1, 0.0f, AUTDelay);
  items[1] = AUTOverrideEnds(a.get(), -1, 2, 4.0f, AUTDelay);
  AutArray *array = RWTAutArrayCreate(items, 2);
  AutArray *copy = rep_copy_array(array);
  ASSERT_NE(copy, array);
  Aut *w0 = ((EditRep *)aut_array_get(copy, 0)->rep)->wrapped;
  Aut *w1 = ((EditRep *)aut_array_get(copy, 1)->rep)->wrapped;
  EXPECT_EQ(w0, w1);
  EXPECT_NE(w0, a.get());
  EXPECT_EQ(w0->refcount, 2);
  EXPECT_EQ(w0->type, 1);
  EXPECT_EQ(aut_array_get(copy, 1)->type, 1);
  EXPECT_EQ(aut_to_text(aut_array_get(copy, 1)), aut_to_text(items[1]));
  EXPECT_EQ(a->refcount, 3);
  EXPECT_EQ(rep_session.depth, 0);
  aut_array_release(copy);
  aut_array_release(array);
  EXPECT_EQ(a->refcount, 1);
}

// ---------------------------------------------------------------------------
// Replace

// The top 0 -3:3/1.5-> 1 (final 0); slot 3 of 4 holds 0 -5:6/2-> 1 (final 0.5).
struct Example {
  Aut *top;
  AutArray *array;
  Example() {
    top = aut_from_text("transducer\n0 -> 1 3:3/1.5\nfinal 1\n");
    array = aut_array_new(4);
    aut_array_exchange(array, 3, aut_from_text("transducer\n0 -> 1 5:6/2\nfinal 1 0.5\n"));
  }
  ~Example() {
    aut_release(top);
    aut_array_release(array);
  }
};

TEST(ReplaceTest, EntersAndLeavesAComponent) {
  Example x;
  AutRef r(RWTMakeReplace(x.top, x.array, AUTDelay));
  EXPECT_EQ(r->cls, &aut_replace_class);
  EXPECT_EQ(r->type, 1);
  EXPECT_EQ(triples_of(r.get()), Triples{});
  EXPECT_EQ(expanded_text(r.get()),
            "transducer\nstates 4\nstart 0\n"
            "0 -> 1 0:0/1.5\n"
            "1 -> 2 5:6/2\n"
            "2 -> 3 0:0/0.5\n"
            "final 3\n");
  EXPECT_EQ(triples_of(r.get()), (Triples{{0, 0, -1}, {0, 1, 3}, {1, 1, 3}, {1, 0, -1}}));
  EXPECT_EQ(r->cls->final(r.get(), 1), kAutInfinity);
  EXPECT_EQ(r->cls->final(r.get(), 3), 0.0f);
}

TEST(ReplaceTest, NumbersStatesInTheOrderAskedFor) {
  // Destinations are numbered as arcs are enumerated: asking for state 0's
  // arcs first numbers its destinations in arc order.
  Aut *top = aut_from_text("0 -> 2 7\n0 -> 1 8\n1 -> 2 9\nfinal 2\n");
  AutArray *array = aut_array_new(0);
  AutRef r(RWTMakeReplace(top, array, AUTConsume));
  EXPECT_EQ(r->cls->start(r.get()), 0);
  EXPECT_EQ(iter_arcs(r.get(), 0).size(), 2u);
  EXPECT_EQ(triples_of(r.get()), (Triples{{0, 0, -1}, {2, 0, -1}, {1, 0, -1}}));
  EXPECT_EQ(expanded_text(r.get()),
            "acceptor\nstates 3\nstart 0\n0 -> 1 7\n0 -> 2 8\nfinal 1\n2 -> 1 9\n");
}

TEST(ReplaceTest, ArcsThatStayArcs) {
  // Label 4 is beyond the array, slot 2 is empty, slot 1 has no start: only
  // the arc labelled 0 enters a component (slot 0).
  Aut *top = aut_from_text("0 -> 1 4\n0 -> 1 2\n0 -> 1 1\n0 -> 1 0/0.25\nfinal 1\n");
  AutArray *array = aut_array_new(4);
  aut_array_exchange(array, 0, aut_from_text("0 -> 1 6\nfinal 1\n"));
  aut_array_exchange(array, 1, AUTNewEmpty(0, &aut_basic_class));
  aut_array_exchange(array, 3, aut_from_text("0 -> 1 7\nfinal 1\n"));
  AutRef r(RWTMakeReplace(top, array, AUTConsume));
  EXPECT_EQ(expanded_text(r.get()),
            "acceptor\nstates 4\nstart 0\n"
            "0 -> 1 4\n0 -> 1 2\n0 -> 2 0/0.25\n"
            "final 1\n"
            "2 -> 3 6\n3 -> 1 0\n");
}

TEST(ReplaceTest, ReturnArcOnceAndAgainAfterReset) {
  Example x;
  AutRef r(RWTMakeReplace(x.top, x.array, AUTDelay));
  ASSERT_EQ(r->cls->start(r.get()), 0);
  iter_arcs(r.get(), 0);  // numbers (0, 1, 3) as 1
  iter_arcs(r.get(), 1);  // numbers (1, 1, 3) as 2
  // State 1 is not final in its component: no return arc.
  EXPECT_EQ(iter_arcs(r.get(), 1).size(), 1u);
  AutArcIter it = aut_arcs_open(r.get(), 2);
  EXPECT_STREQ(it.cls->name, "replacement internal arcs");
  EXPECT_EQ(it.end, nullptr);
  const AutArc *arc = aut_arc_next(&it);
  ASSERT_FALSE(aut_arc_done(arc));
  EXPECT_EQ(arc->cost, 0.5f);
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
  aut_arcs_reset(&it);
  arc = aut_arc_next(&it);
  ASSERT_FALSE(aut_arc_done(arc));
  EXPECT_EQ(arc->dest, 3);
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
  aut_arcs_close(&it);
  it = aut_arcs_open(r.get(), 0);
  EXPECT_STREQ(it.cls->name, "replacement structure arcs");
  aut_arcs_close(&it);
}

TEST(ReplaceTest, TopWithoutStart) {
  Aut *top = AUTNewEmpty(0, &aut_basic_class);
  AutRef r(RWTMakeReplace(top, aut_array_new(3), AUTConsume));
  EXPECT_EQ(r->cls->start(r.get()), -1);
  EXPECT_EQ(AUTStateCount(r.get()), 0);
}

TEST(ReplaceTest, Modes) {
  Example x;
  {
    AutRef shared(RWTMakeReplace(x.top, x.array, AUTDelay));
    EXPECT_EQ(x.top->refcount, 2);
    EXPECT_EQ(x.array->refcount, 2);
    EXPECT_EQ(RWTReplaceGetAut(shared.get()), x.top);
    EXPECT_EQ(RWTReplaceGetAutArray(shared.get()), x.array);
  }
  EXPECT_EQ(x.top->refcount, 1);
  EXPECT_EQ(x.array->refcount, 1);
  {
    AutRef copied(RWTMakeReplace(x.top, x.array, AUTNorm));
    EXPECT_EQ(x.top->refcount, 1);
    EXPECT_EQ(x.array->refcount, 1);
    EXPECT_EQ(aut_array_get(x.array, 3)->refcount, 1);
    AutArray *c = RWTReplaceGetAutArray(copied.get());
    EXPECT_NE(c, x.array);
    EXPECT_NE(aut_array_get(c, 3), aut_array_get(x.array, 3));
    EXPECT_EQ(c->refcount, 1);
    EXPECT_NE(RWTReplaceGetAut(copied.get()), x.top);
    EXPECT_EQ(expanded_text(copied.get()), expanded_text(AutRef(RWTMakeReplace(x.top, x.array, AUTDelay)).get()));
  }
  aut_retain(x.top);
  aut_array_retain(x.array);
  Aut *adopted = RWTMakeReplace(x.top, x.array, AUTConsume);
  EXPECT_EQ(x.top->refcount, 2);
  EXPECT_EQ(x.array->refcount, 2);
  aut_release(adopted);
  EXPECT_EQ(x.top->refcount, 1);
  EXPECT_EQ(x.array->refcount, 1);
}

TEST(ReplaceTest, TransducerComponentMakesATransducer) {
  // An acceptor top with a transducer component hands out arcs whose labels
  // differ: the replace automaton is a transducer.
  Aut *top = aut_from_text("0 -> 1 3\nfinal 1\n");
  AutArray *array = aut_array_new(4);
  aut_array_exchange(array, 3, aut_from_text("transducer\n0 -> 1 5:6\nfinal 1\n"));
  AutRef r(RWTMakeReplace(top, array, AUTConsume));
  EXPECT_EQ(r->type, 1);
  Aut *top2 = aut_from_text("0 -> 1 3\nfinal 1\n");
  AutArray *array2 = aut_array_new(4);
  aut_array_exchange(array2, 1, aut_from_text("0 -> 1 5\nfinal 1\n"));
  AutRef r2(RWTMakeReplace(top2, array2, AUTConsume));
  EXPECT_EQ(r2->type, 0);
}

TEST(ReplaceTest, GrammarComponentsReferBackAndFreeTogether) {
  GrammarLike g = grammar_like();
  EXPECT_EQ(g.array->refcount, 3);
  // Each SCC replace automaton is held by its one view.
  EXPECT_EQ(g.r_s->refcount, 1);
  EXPECT_EQ(g.r_a->refcount, 1);
  Aut *view = aut_array_get(g.array, 11);
  ASSERT_EQ(view->cls, &aut_edit_class);
  EXPECT_EQ(((EditRep *)view->rep)->wrapped, g.r_a);
  EXPECT_EQ(((EditRep *)view->rep)->start, 0);
  // The member's state was numbered before anyone asked for the start.
  EXPECT_EQ(triples_of(g.r_a), (Triples{{0, 0, -1}}));
  EXPECT_EQ(expanded_text(g.replace), kGrammarLikeText);
  EXPECT_EQ(triples_of(g.replace), (Triples{{0, 0, -1}, {0, 1, 10}, {1, 1, 10}, {2, 1, 10}, {3, 1, 10},
                                           {4, 1, 10}, {5, 1, 10}, {6, 1, 10}, {1, 0, -1}}));
  EXPECT_EQ(triples_of(g.r_s), (Triples{{0, 0, -1}, {1, 0, -1}, {0, 2, 11}, {1, 2, 11}, {2, 2, 11},
                                       {2, 0, -1}, {3, 0, -1}}));
  EXPECT_EQ(triples_of(g.r_a), (Triples{{0, 0, -1}, {1, 0, -1}, {2, 0, -1}}));
  RWTFreeReplace(g.replace);
}

// Nothing but the last outside reference keeps the cycles of components
// that refer back to their container: it takes them along, unless another
// outside holder still reaches them.
TEST(ReplaceTest, CyclesGoWithTheLastOutsideRelease) {
  for (bool array_held : {false, true}) {
    GrammarLike g = grammar_like();
    Aut *rs_top = aut_retain(RWTReplaceGetAut(g.r_s));
    Aut *ra_top = aut_retain(RWTReplaceGetAut(g.r_a));
    EXPECT_EQ(expanded_text(g.replace), kGrammarLikeText);
    const std::string component = expanded_text(aut_array_get(g.array, 10));
    if (array_held) aut_array_retain(g.array);
    aut_release(g.replace);
    if (array_held) {
      // Still whole.
      EXPECT_EQ(rs_top->refcount, 2);
      EXPECT_EQ(expanded_text(aut_array_get(g.array, 10)), component);
      aut_array_release(g.array);
    }
    EXPECT_EQ(rs_top->refcount, 1);
    EXPECT_EQ(ra_top->refcount, 1);
    aut_release(rs_top);
    aut_release(ra_top);
  }
}

// Opens the arcs of the states of a replace automaton in numbering order
// until none is left or limit states are numbered: a walk that stops even
// where the automaton would grow without end.
void walk_states(Aut *r, int limit) {
  const ReplaceRep *rec = (const ReplaceRep *)r->rep;
  if (r->cls->start(r) == -1) return;
  for (int s = 0; s < rec->count && rec->count < limit; ++s) {
    AutArcIter it = aut_arcs_open(r, s);
    while (!aut_arc_done(aut_arc_next(&it))) {
    }
    aut_arcs_close(&it);
  }
}

// A replace automaton over top and the components at their slots (the
// array sized to hold them all).
Aut *replace_over(const char *top, std::vector<std::pair<int, Aut *>> components) {
  int count = 0;
  for (auto &[slot, c] : components) count = std::max(count, slot + 1);
  AutArray *array = aut_array_new(count);
  for (auto &[slot, c] : components) aut_array_set(array, slot, c);
  return RWTMakeReplace(aut_from_text(top), array, AUTConsume);
}

// Loops that do not recurse: a top or a component that comes back to a
// state of its own, on its own labels or through a call that returns, is
// walked to its end; only calls that come back to what is being walked
// recurse (the fatal cases below).
TEST(ReplaceTest, LoopsThatDoNotRecurseAreWalked) {
  struct Case {
    const char *name;
    std::function<Aut *()> make;
    const char *want;
  } cases[] = {
      {"a top that loops on a label of its own",
       [] {
         return replace_over("0 -> 0 1\n0 -> 1 3\nfinal 1\n",
                             {{3, aut_from_text("0 -> 1 5\nfinal 1\n")}});
       },
       "acceptor\nstates 4\nstart 0\n0 -> 0 1\n0 -> 1 0\n1 -> 2 5\n2 -> 3 0\nfinal 3\n"},
      {"a top that loops through a call",
       [] {
         return replace_over("0 -> 0 3\nfinal 0\n", {{3, aut_from_text("0 -> 1 5\nfinal 1\n")}});
       },
       "acceptor\nstates 3\nstart 0\n0 -> 1 0\nfinal 0\n1 -> 2 5\n2 -> 0 0\n"},
      {"a top whose cycle passes two states and a call",
       [] {
         return replace_over("0 -> 1 1\n1 -> 0 3\n1 -> 2 2\nfinal 2\n",
                             {{3, aut_from_text("0 -> 1 5\nfinal 1\n")}});
       },
       "acceptor\nstates 5\nstart 0\n0 -> 1 1\n1 -> 2 0\n1 -> 3 2\n2 -> 4 5\nfinal 3\n4 -> 0 0\n"},
      {"a component that loops",
       [] {
         return replace_over("0 -> 1 3\nfinal 1\n",
                             {{3, aut_from_text("0 -> 0 5\n0 -> 1 6\nfinal 1\n")}});
       },
       "acceptor\nstates 4\nstart 0\n0 -> 1 0\n1 -> 1 5\n1 -> 2 6\n2 -> 3 0\nfinal 3\n"},
      {"a nested replace automaton that loops, called on a loop",
       [] {
         Aut *inner = replace_over("0 -> 0 4\n0 -> 1 7\nfinal 1\n",
                                   {{4, aut_from_text("0 -> 1 8\nfinal 1\n")}});
         return replace_over("0 -> 0 3\n0 -> 1 2\nfinal 1\n", {{3, inner}});
       },
       "acceptor\nstates 6\nstart 0\n0 -> 1 0\n0 -> 2 2\n1 -> 3 0\n1 -> 4 7\nfinal 2\n"
       "3 -> 5 8\n4 -> 0 0\n5 -> 1 0\n"},
      {"a lazy top that loops",
       [] {
         AutArray *array = aut_array_new(4);
         aut_array_set(array, 3, aut_from_text("0 -> 1 5\nfinal 1\n"));
         Aut *top = AUTKleene(AutRef(aut_from_text("0 -> 1 3\nfinal 1\n")).get(), 0, AUTDelay);
         return RWTMakeReplace(top, array, AUTConsume);
       },
       "acceptor\nstates 7\nstart 0\n0 -> 1 0\nfinal 0\n1 -> 2 0\n2 -> 3 0\n3 -> 4 5\n"
       "4 -> 5 0\n5 -> 6 0\n6 -> 1 0\nfinal 6\n"},
  };
  for (const Case &c : cases) {
    AutRef r(c.make());
    EXPECT_EQ(expanded_text(r.get()), c.want) << c.name;
  }
}

// A top changed during a walk is looked at again once the walk has grown
// (here past the top's size): a change that does not recurse is walked.
TEST(ReplaceTest, AChangedTopThatDoesNotRecurseIsWalked) {
  // A chain of n top states whose arcs call a component of four states.
  const int n = 600;
  Aut *top = AUTNewEmpty(0, &aut_basic_class);
  top->cls->addstates(top, n);
  top->cls->setstart(top, 0);
  for (int q = 0; q + 1 < n; ++q) {
    const AutArc arc = {2, 2, 0.0f, q + 1};
    top->cls->setarcs(top, q, &arc, 1);
  }
  top->cls->setfinal(top, n - 1, 0.0f);
  AutArray *array = aut_array_new(3);
  aut_array_set(array, 2, aut_from_text("0 -> 1 5\n1 -> 2 6\n2 -> 3 7\nfinal 3\n"));
  AutRef r(RWTMakeReplace(top, array, AUTConsume));
  // Slot 1 enters the container at the last state of its top (numbered
  // first), which calls nothing.
  const int last = replace_state((ReplaceRep *)r->rep, n - 1, 0, -1);
  aut_array_set(array, 1, AUTOverrideEnds(r.get(), last, -1, kAutInfinity, AUTDelay));
  walk_states(r.get(), n);
  const AutArc call = {1, 1, 0.5f, 1};
  top->cls->addarcs(top, 0, &call, 1);
  AutRef b(aut_basic_class.copy(r.get(), &aut_basic_class));
  EXPECT_EQ(AUTStateCount(b.get()), n + 4 * (n - 1) + 1);
  const auto triples = triples_of(r.get());
  EXPECT_EQ(std::count(triples.begin(), triples.end(), std::make_tuple(last, 1, 1)), 1);
  RWTFreeReplace(r.release());
}

// Whichever objects of a grammar structure are held from outside (the
// structure, an array, a component view, an automaton a view shows), the
// plain release of the last of them frees the structure, and none before.
TEST(ReplaceTest, TheLastOutsideReleaseFreesTheStructure) {
  enum Holder { kArray, kViewS, kViewA, kSccS, kSccA };
  struct Case {
    const char *name;
    std::vector<Holder> held;  // in the order of their release
  } cases[] = {
      {"a view", {kViewS}},
      {"a view that refers to its own container", {kViewA}},
      {"an automaton that views show", {kSccS}},
      {"a view, then the array", {kViewA, kArray}},
      {"the array, then a view", {kArray, kViewA}},
      {"both automata", {kSccA, kSccS}},
      {"a view and the automaton it shows", {kViewS, kSccS}},
  };
  for (const Case &c : cases) {
    GrammarLike g = grammar_like();
    Aut *rs_top = aut_retain(RWTReplaceGetAut(g.r_s));
    Aut *ra_top = aut_retain(RWTReplaceGetAut(g.r_a));
    // The automaton of each holder (none for the array).
    Aut *const held[] = {nullptr, aut_array_get(g.array, 10), aut_array_get(g.array, 11), g.r_s,
                         g.r_a};
    const std::string component = expanded_text(held[kViewS]);
    for (Holder h : c.held)
      h == kArray ? (void)aut_array_retain(g.array) : (void)aut_retain(held[h]);
    aut_release(g.replace);
    for (Holder h : c.held) {
      // Still whole while anything outside holds a part of it.
      EXPECT_EQ(rs_top->refcount, 2) << c.name;
      EXPECT_EQ(ra_top->refcount, 2) << c.name;
      EXPECT_EQ(expanded_text(aut_array_get(g.array, 10)), component) << c.name;
      h == kArray ? aut_array_release(g.array) : aut_release(held[h]);
    }
    EXPECT_EQ(rs_top->refcount, 1) << c.name;
    EXPECT_EQ(ra_top->refcount, 1) << c.name;
    aut_release(rs_top);
    aut_release(ra_top);
  }
}

// A release looks for a garbage cycle only when the object released keeps
// no reference from outside, which the count of the references held from
// inside tells: that count follows a replace automaton's top (taken and let
// go) and a view taken out of its slot and put back, so the last outside
// release still frees the structure.
TEST(ReplaceTest, TheLastOutsideReleaseFollowsEveryHolder) {
  struct Built {
    Aut *outside;  // the last outside reference
    Aut *probe;    // an automaton the structure holds (the test one more)
  };
  struct Case {
    const char *name;
    std::function<Built()> build;
  } cases[] = {
      {"a top that is a view on the cycle",
       [] {
         // x's top views y; y and x hold the array, whose slot views x.
         AutArray *array = aut_array_new(2);
         Aut *probe = aut_from_text("0 -> 1 5\nfinal 1\n");
         Aut *y = replace_new(aut_retain(probe), aut_array_retain(array), 0);
         Aut *top = AUTOverrideEnds(y, -1, -1, 0.0f, AUTConsume);
         Aut *x = replace_new(aut_retain(top), array, 0);
         aut_array_set(array, 1, AUTOverrideEnds(x, -1, -1, 0.0f, AUTConsume));
         return Built{top, probe};
       }},
      {"a top let go by the replace automaton that was over it",
       [] {
         // The array's slot views y, which holds the array.
         AutArray *array = aut_array_new(2);
         Aut *probe = aut_from_text("0 -> 1 5\nfinal 1\n");
         Aut *y = replace_new(aut_retain(probe), aut_array_retain(array), 0);
         Aut *view = AUTOverrideEnds(y, -1, -1, 0.0f, AUTConsume);
         aut_array_set(array, 1, aut_retain(view));
         aut_release(replace_new(aut_retain(view), array, 0));
         return Built{view, probe};
       }},
      {"a view taken out of its slot and put back",
       [] {
         GrammarLike g = grammar_like();
         Aut *probe = aut_retain(RWTReplaceGetAut(g.r_s));
         Aut *view = aut_retain(aut_array_get(g.array, 10));
         aut_array_exchange(g.array, 10, aut_array_exchange(g.array, 10, nullptr));
         aut_release(g.replace);
         return Built{view, probe};
       }},
  };
  for (const Case &c : cases) {
    const Built b = c.build();
    EXPECT_EQ(b.probe->refcount, 2) << c.name;
    aut_release(b.outside);
    EXPECT_EQ(b.probe->refcount, 1) << c.name;
    aut_release(b.probe);
  }
}

TEST(ReplaceTest, ComponentsEndingAtAMemberState) {
  // Left-linear components: the SCC machine from its own start, final at the
  // member's state with the given cost, its other final costs kept.
  AutArray *array = aut_array_new(8);
  Aut *r = RWTMakeReplace(aut_from_text("start 2\n2 -> 0 1\n0 -> 1 2\n1 -> 0 3\nfinal 1 4\n"),
                          aut_array_retain(array), AUTConsume);
  const int positions[2] = {6, 7}, heads[1] = {1}, next[2] = {-1, 0};
  int states[2] = {0, 1};
  replace_scc_components(r, array, positions, heads, next, states, 0, 0.5f);
  EXPECT_EQ(states[0], -1);
  EXPECT_EQ(states[1], -1);
  // Members in list order, 1 first: its top state 1 is numbered 0, member
  // 0's top state 0 is numbered 1; the views speak of these numbers.
  EXPECT_EQ(triples_of(r), (Triples{{1, 0, -1}, {0, 0, -1}}));
  Aut *v6 = aut_array_get(array, 6), *v7 = aut_array_get(array, 7);
  EXPECT_EQ(((EditRep *)v6->rep)->final_state, 1);
  EXPECT_EQ(((EditRep *)v7->rep)->final_state, 0);
  EXPECT_EQ(v6->cls->start(v6), 2);
  EXPECT_EQ(triples_of(r)[2], std::make_tuple(2, 0, -1));
  EXPECT_EQ(v6->cls->final(v6, 1), 0.5f);
  EXPECT_EQ(v6->cls->final(v6, 0), 4.0f);
  EXPECT_EQ(v7->cls->final(v7, 0), 0.5f);
  EXPECT_EQ(v7->cls->final(v7, 1), kAutInfinity);
  EXPECT_EQ(r->refcount, 3);
  Aut *top = aut_from_text("0 -> 1 7\nfinal 1\n");
  Aut *f = RWTMakeReplace(top, array, AUTConsume);
  aut_release(r);
  RWTFreeReplace(f);
}

TEST(ReplaceTest, CopyKeepsNumberingAndSharing) {
  GrammarLike g = grammar_like();
  EXPECT_EQ(expanded_text(g.replace), kGrammarLikeText);
  Aut *c = g.replace->cls->copy(g.replace, &aut_replace_class);
  EXPECT_EQ(rep_session.depth, 0);
  EXPECT_EQ(triples_of(c), triples_of(g.replace));
  AutArray *ca = RWTReplaceGetAutArray(c);
  ASSERT_NE(ca, g.array);
  Aut *rs = ((EditRep *)aut_array_get(ca, 10)->rep)->wrapped;
  Aut *ra = ((EditRep *)aut_array_get(ca, 11)->rep)->wrapped;
  EXPECT_NE(rs, g.r_s);
  EXPECT_EQ(triples_of(rs), triples_of(g.r_s));
  EXPECT_EQ(triples_of(ra), triples_of(g.r_a));
  // The copies hold the one copied array as the originals held theirs.
  EXPECT_EQ(RWTReplaceGetAutArray(rs), ca);
  EXPECT_EQ(RWTReplaceGetAutArray(ra), ca);
  EXPECT_EQ(ca->refcount, 3);
  EXPECT_EQ(expanded_text(c), kGrammarLikeText);
  RWTFreeReplace(c);
  RWTFreeReplace(g.replace);
}

TEST(ReplaceTest, CopyOfAComponentsContainer) {
  // Copying a replace automaton whose components refer back to it: the
  // components share one second copy of it.
  GrammarLike g = grammar_like();
  Aut *c = g.r_a->cls->copy(g.r_a, &aut_replace_class);
  AutArray *ca = RWTReplaceGetAutArray(c);
  Aut *second = ((EditRep *)aut_array_get(ca, 11)->rep)->wrapped;
  EXPECT_NE(second, c);
  EXPECT_NE(second, g.r_a);
  EXPECT_EQ(second->refcount, 1);
  EXPECT_EQ(triples_of(second), triples_of(g.r_a));
  EXPECT_EQ(RWTReplaceGetAutArray(second), ca);
  // Nothing outside holds the second copy, its array and its views once the
  // copy goes: they go with it.
  aut_release(c);
  RWTFreeReplace(g.replace);
}

// ---------------------------------------------------------------------------
// Fatal paths

TEST(ReplaceTest, FatalPaths) {
  const std::string not_replace = "The format of the input Aut is not the Replace Class -- ";
  expect_fatal_cases({
      {[] { RWTReplaceGetAut(aut_from_text("0 -> 1 1\n")); }, not_replace + "RWTReplaceGetAut."},
      {[] { RWTReplaceGetAutArray(aut_from_text("0 -> 1 1\n")); }, not_replace + "RWTReplaceGetAutArray."},
      {[] { RWTFreeReplace(aut_from_text("0 -> 1 1\n")); }, not_replace + "RWTFreeReplace."},
      {[] { AUTNewEmpty(0, &aut_replace_class); }, not_replace + "RWTReplaceGetAut."},
      {[] { AUTNewEmpty(1, &aut_edit_class); },
       "The format of the input Aut is not the Edit Class -- edit_copy."},
      {[] {
         Aut *e = AUTOverrideEnds(aut_from_text("0 -> 1 1\n"), -1, -1, 0, AUTConsume);
         e->cls->setfinal(e, 0, 1.0f);
       },
       "no \"setfinal\" method specified for class \"edit\""},
      {[] {
         Example x;
         Aut *r = RWTMakeReplace(x.top, x.array, AUTDelay);
         AUTStateCount(r);
         r->cls->numarcs(r, 0);
       },
       "no \"numarcs\" method specified for class \"replace\""},
      {[] {
         Example x;
         Aut *r = RWTMakeReplace(x.top, x.array, AUTDelay);
         aut_arcs_open(r, 0);
       },
       "bad state 0 -- replace_arcsopen."},
      {[] {
         Example x;
         Aut *r = RWTMakeReplace(x.top, x.array, AUTDelay);
         AUTStateCount(r);
         Aut *gone = aut_array_get(x.array, 3);
         aut_array_exchange(x.array, 3, nullptr);
         aut_release(gone);
         r->cls->potential(r, 1);
       },
       "missing component 3 -- replace_potential."},
      {[] {
         // A component that is a view of its own container, entered by the
         // container's top: every walk would stack return states.
         AutArray *array = aut_array_new(2);
         Aut *r = RWTMakeReplace(AutRef(aut_from_text("0 -> 1 1\nfinal 1\n")).get(), array, AUTDelay);
         aut_array_set(array, 1, AUTOverrideEnds(r, -1, -1, 0.0f, AUTDelay));
         AUTStateCount(r);
       },
       "replace automaton recurses without bound -- replace_start."},
      {[] {
         // Walked while its slots were empty; a slot filled afterwards makes
         // it enter itself.
         AutArray *array = aut_array_new(3);
         Aut *r = RWTMakeReplace(AutRef(aut_from_text("0 -> 1 1\n1 -> 2 2\nfinal 2\n")).get(), array,
                                 AUTDelay);
         AUTStateCount(r);
         aut_array_set(array, 2, AUTOverrideEnds(r, 1, -1, 0.0f, AUTDelay));
         aut_arcs_open(r, 1);
       },
       "replace automaton recurses without bound -- replace_arcsopen."},
      {[] {
         // A top changed after a walk: two arcs now enter the container
         // itself, and each level of the recursion doubles the states.
         AutArray *array = aut_array_new(2);
         Aut *top = aut_from_text("0 -> 1 0\nfinal 1\n");
         Aut *r = RWTMakeReplace(top, array, AUTDelay);
         aut_array_set(array, 1, AUTOverrideEnds(r, -1, -1, 0.0f, AUTDelay));
         AUTStateCount(r);
         const AutArc calls[] = {{1, 1, 0.0f, 1}, {1, 1, 0.0f, 0}};
         top->cls->addarcs(top, 0, calls, 2);
         walk_states(r, 200000);
       },
       "replace automaton recurses without bound -- replace_arcsopen."},
      {[] {
         // Two labels of the top changed after a walk, one raised by 2^30
         // into the slot of a view of the container, one lowered by 2^30:
         // changes whose high bits the digest of the top must not let
         // cancel.
         const int big = 1 << 30;
         Aut *top = aut_from_text("0 -> 1 7\nfinal 2\n");
         const AutArc high = {big + 5, big + 5, 0.0f, 2};
         top->cls->setarcs(top, 1, &high, 1);
         AutArray *array = aut_array_new(big + 8);
         Aut *r = RWTMakeReplace(top, array, AUTDelay);
         aut_array_set(array, big + 7, AUTOverrideEnds(r, -1, -1, 0.0f, AUTDelay));
         AUTStateCount(r);
         const AutArc call = {big + 7, big + 7, 0.0f, 1}, low = {5, 5, 0.0f, 2};
         top->cls->setarcs(top, 0, &call, 1);
         top->cls->setarcs(top, 1, &low, 1);
         walk_states(r, 200000);
       },
       "replace automaton recurses without bound -- replace_arcsopen."},
      {[] {
         // A component's own top changed after a walk: the container calls
         // the component, whose top now calls the container back.
         AutArray *array = aut_array_new(2);
         AutRef top(aut_from_text("0 -> 1 1\nfinal 1\n"));
         Aut *r = RWTMakeReplace(top.get(), array, AUTDelay);
         AutArray *inner_array = aut_array_new(3);
         Aut *inner_top = aut_from_text("0 -> 1 0\nfinal 1\n");
         Aut *inner = RWTMakeReplace(inner_top, inner_array, AUTDelay);
         aut_array_set(inner_array, 2, AUTOverrideEnds(r, -1, -1, 0.0f, AUTDelay));
         aut_array_set(array, 1, inner);
         AUTStateCount(r);
         const AutArc calls[] = {{2, 2, 0.0f, 1}, {2, 2, 0.0f, 0}};
         inner_top->cls->addarcs(inner_top, 0, calls, 2);
         walk_states(r, 200000);
       },
       "replace automaton recurses without bound -- replace_arcsopen."},
      {[] {
         // A chain of views deeper than the calls through them may go.
         Aut *a = aut_from_text("0 -> 1 1\nfinal 1\n");
         for (int k = 0; k < kAutMaxNest + 1; ++k) a = AUTOverrideEnds(a, -1, -1, 0, AUTConsume);
         a->cls->start(a);
       },
       "automata nested too deep -- edit_start."},
  });
}

TEST(ReplaceTest, DeepChainWithinTheLimit) {
  Aut *a = aut_from_text("0 -> 1 1\nfinal 1\n");
  for (int k = 0; k < kAutMaxNest - 1; ++k) a = AUTOverrideEnds(a, -1, -1, 0, AUTConsume);
  EXPECT_EQ(a->cls->start(a), 0);
  EXPECT_EQ(aut_nest_depth, 0);
  aut_release(a);
}

}  // namespace
