// Objects, class flags, stubs, iterators, the class "basic" and the state
// helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "automaton/arcsort.h"
#include "automaton/automaton.h"
#include "automaton/basic.h"
#include "automaton/complement.h"
#include "automaton/const.h"
#include "automaton/edit.h"
#include "automaton/layout.h"
#include "automaton/packed.h"
#include "automaton/prune_class.h"
#include "automaton/replace.h"
#include "tests/support/aut_text.h"

namespace {

// A lazy class over a stored machine, without numstates: its arcs come from
// the generic arc buffer, which counts how often it recomputes them.
struct LazyRep {
  AutArcBuffer buffer;  // must stand first
  // The lazy object holds its own reference to source, which lazy_free drops.
  Aut *source;
  // Counts how often the source's arcs were opened, so tests can tell a buffer hit from a
  // recomputation.
  int computed;
};

// This runs only while lazy_arcs has swapped in lazy_fill_class. Each call means one refill of the
// buffer from the source iterator.
void lazy_arcsopen(AutArcIter *result, Aut *a, int s) {
  LazyRep *r = (LazyRep *)a->rep;
  r->computed++;
  Aut *src = r->source;
  src->cls->arcsopen(result, src, s);
}
int lazy_start(Aut *a) {
  Aut *src = ((LazyRep *)a->rep)->source;
  return src->cls->start(src);
}
float lazy_final(Aut *a, int s) {
  Aut *src = ((LazyRep *)a->rep)->source;
  return src->cls->final(src, s);
}
// The buffer, the source reference, the rep and the object are freed in that order. The object
// itself is freed last because the rep is reached through it.
void lazy_free(Aut *a) {
  LazyRep *r = (LazyRep *)a->rep;
  aut_arcbuf_free(&r->buffer);
  aut_release(r->source);
  mem_hooks.free(r);
  mem_hooks.free(a);
}
// Acyclic and trim are reported as known, but only acyclic holds. A copy can therefore be checked
// for carrying over a property that is known to be false.
uint32_t lazy_props(Aut *, uint32_t *known) {
  *known = AUTPropAcyclic | AUTPropTrim;
  return AUTPropAcyclic;
}

// Declared ahead because lazy_class names it.
int lazy_arcs(Aut *a, int s, AutArc **array);

// There is no numstates here, so state counts and copies of this class have to find their states
// by scanning.
AutClass lazy_class = {
    .name = "lazy test",
    .type_code = 0,
    .start = lazy_start,
    .final = lazy_final,
    .potential = aut_potential_zero,
    .arcs = lazy_arcs,
    .arcsopen = aut_generic_arcsopen,
    .free = lazy_free,
    .props = lazy_props,
};

// The lazy class computes arcs through its source's iterator, so its own
// arcsopen (generic) must differ from how it fills the buffer. A second class
// record serves the buffer fill.
AutClass lazy_fill_class = {
    .name = "lazy fill",
    .type_code = 0,
    .arcsopen = lazy_arcsopen,
};

// If the buffer already holds s, the generic arcs are returned without touching the source.
// Otherwise the class is swapped for the duration of one generic fill, so that its arcsopen call
// reaches lazy_arcsopen, and is then restored.
int lazy_arcs(Aut *a, int s, AutArc **array) {
  // Fill the buffer through the source's iterator, counting recomputations.
  AutClass *saved = a->cls;
  LazyRep *r = (LazyRep *)a->rep;
  if (r->buffer.state == s) return aut_generic_arcs(a, s, array);
  a->cls = &lazy_fill_class;
  int n = aut_generic_arcs(a, s, array);
  a->cls = saved;
  return n;
}

Aut *make_lazy(Aut *source) {
  // calloc zeroes the rep before aut_arcbuf_init sets up the buffer, so computed starts at 0.
  LazyRep *r = (LazyRep *)mem_hooks.calloc(1, sizeof(LazyRep));
  aut_arcbuf_init(&r->buffer);
  r->source = aut_retain(source);
  return aut_object_new(r, source->type, &lazy_class);
}

// Type 1 is kept. 0, 2 and -1 all come out as 0, and an empty machine has every property both
// known and true.
TEST(Object, NewEmptyTypesAndProperties) {
  AutRef t(AUTNewEmpty(1, &aut_basic_class));
  EXPECT_EQ(t->type, 1);
  EXPECT_EQ(t->cls->numstates(t.get()), 0);
  EXPECT_EQ(t->cls->start(t.get()), -1);
  for (int type : {0, 2, -1}) {
    AutRef a(AUTNewEmpty(type, &aut_basic_class));
    EXPECT_EQ(a->type, 0);
    uint32_t known;
    EXPECT_EQ(a->cls->props(a.get(), &known), AUTPropAll);
    EXPECT_EQ(known, AUTPropAll);
  }
}

TEST(Object, AsClassSameAndOther) {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  EXPECT_EQ(AUTAsClass(a, &aut_basic_class), a);
  EXPECT_EQ(a->refcount, 1);
  // Worked refcount: a starts at 1, the retain makes 2, make_lazy's own retain makes 3, and the
  // release brings it back to 2.
  aut_retain(a);
  Aut *lazy = make_lazy(a);
  aut_release(a);
  EXPECT_EQ(a->refcount, 2);  // held by us and by the lazy object
  // For a different class, AUTAsClass returns a new basic object and releases its argument. The
  // lazy object goes with its last reference and drops its hold on a.
  Aut *b = AUTAsClass(lazy, &aut_basic_class);
  EXPECT_NE(b, lazy);
  EXPECT_EQ(b->refcount, 1);
  EXPECT_EQ(a->refcount, 1);  // the lazy object was freed with its last reference
  aut_release(b);
  aut_release(a);
}

TEST(Object, ClassFlags) {
  // aut_class_flags answers with those of the asked bits that the class has. The null class
  // answers only AUTClassHasNumstates out of all low 16 bits, and the lazy class has none of the
  // mutable ones.
  EXPECT_EQ(aut_class_flags(&aut_basic_class, AUTClassMutable), 0x1ff1u);
  EXPECT_TRUE(aut_basic_class.flags & AUTClassFlagsKnown);
  EXPECT_EQ(aut_class_flags(&aut_basic_class, AUTClassHasNuminputeps | AUTClassHasNumoutputeps), 0u);
  EXPECT_EQ(aut_class_flags(&aut_basic_class, AUTClassHasCopy | AUTClassHasNumarcs),
            (uint32_t)(AUTClassHasCopy | AUTClassHasNumarcs));
  EXPECT_EQ(aut_class_flags(&aut_basic_class, 0x610000), 0x610000u);
  EXPECT_EQ(aut_class_flags(&aut_null_class, 0xffff), AUTClassHasNumstates);
  EXPECT_TRUE(aut_null_class.flags & AUTClassFlagsKnown);
  EXPECT_EQ(aut_class_flags(&lazy_class, AUTClassMutable), 0u);
}

// The static bits of every class record that sets any, as numbers: the
// records name their bits, and a bit lost or added there changes what
// composition, sorting, renumbering and the cache do with the class.
TEST(Object, StaticFlagsOfTheClassRecords) {
  const struct {
    AutClass *cls;
    uint32_t flags;
  } cases[] = {
      {&aut_basic_class, 0x610000},
      {&aut_const_class, 0x210000},
      {&aut_proto_const_indexed_class, 0x610000},
      {&aut_packed_class, 0x1810000},
      {&aut_prune_class, 0x400000},
      {&aut_arcsort_class, 0x1000000},
      {&aut_complement_class, 0x1c0000},
      {&aut_edit_class, 0x4000000},
      {&aut_replace_class, 0x4000000},
      {&aut_epsilon_class, 0x17b0000},
      {&aut_input_epsilon_class, 0x16b0000},
      {&aut_output_epsilon_class, 0x1730000},
      {&aut_grouped_class, 0x17b0000},
      {&aut_input_grouped_class, 0x16b0000},
      {&aut_output_grouped_class, 0x1730000},
      {&aut_indexed_class, 0x17f0000},
      {&aut_input_indexed_class, 0x16f0000},
      {&aut_output_indexed_class, 0x1770000},
      {&aut_const_indexed_class, 0x7f0000},
      {&aut_const_input_indexed_class, 0x6f0000},
      {&aut_const_output_indexed_class, 0x770000},
  };
  // The low 16 bits and the known bit are masked off, so only the bits written in each record are
  // compared.
  for (const auto &c : cases)
    EXPECT_EQ(c.cls->flags & ~(0xffffu | AUTClassFlagsKnown), c.flags) << c.cls->name;
}

TEST(Object, MissingMethodsAreFatal) {
  AutRef a(AUTSingleArc(0, 5, 5, 1.5f));
  // A missing method exits with code 1 and names both the method and the class. Iterators carry
  // their own class name, such as "basic arcs".
  EXPECT_EXIT(a->cls->numinputeps(a.get(), 0), testing::ExitedWithCode(1),
              "^ERROR: no \"numinputeps\" method specified for class \"basic\"\\.\n$");
  AutArcIter it = aut_arcs_open(a.get(), 0);
  EXPECT_EXIT(it.cls->seeklabel(&it, 5), testing::ExitedWithCode(1),
              "^ERROR: no \"seeklabel\" method specified for class \"basic arcs\"\\.\n$");
  aut_arcs_close(&it);
  AutRef lazy(make_lazy(a.get()));
  EXPECT_EXIT(lazy->cls->setarcs(lazy.get(), 0, nullptr, 0), testing::ExitedWithCode(1),
              "no \"setarcs\" method specified for class \"lazy test\"");
  EXPECT_EXIT(aut_null_class.final(&aut_null_acceptor, 0), testing::ExitedWithCode(1),
              "no \"final\" method specified for class \"null\"");
}

TEST(Iterator, EmptyStateAndReset) {
  AutRef a(AUTSingleArc(0, 5, 5, 1.5f));
  // State 1 of the single arc has no arcs: the iterator has no array and is done at once, both
  // before and after a reset.
  AutArcIter it = aut_arcs_open(a.get(), 1);
  EXPECT_EQ(it.begin, nullptr);
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
  aut_arcs_reset(&it);  // calls arcsreset, which does nothing
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
  aut_arcs_close(&it);

  it = aut_arcs_open(a.get(), 0);
  const AutArc *arc = aut_arc_next(&it);
  EXPECT_EQ(arc->in, 5);
  EXPECT_EQ(arc->cost, 1.5f);
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
  aut_arcs_reset(&it);
  EXPECT_EQ(aut_arc_next(&it)->dest, 1);
  aut_arcs_close(&it);

  AutArcIter null_it = aut_null_iter;
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&null_it)));
  // The null iterator yields nothing, and its seeklabel answers 0.
  EXPECT_EQ(null_it.cls->seeklabel(&null_it, 3), 0);
}

TEST(GenericArcs, BufferHoldsOneState) {
  AutRef src(aut_from_text(
      "3 -> 4 1/1\n3 -> 0 2/2\n4 -> 0 7\nfinal 0\nstart 3\n"));
  AutRef lazy(make_lazy(src.get()));
  LazyRep *r = (LazyRep *)lazy->rep;
  AutArc *first, *again, *other;
  ASSERT_EQ(lazy->cls->arcs(lazy.get(), 3, &first), 2);
  AutArc saved[2] = {first[0], first[1]};
  ASSERT_EQ(lazy->cls->arcs(lazy.get(), 3, &again), 2);
  // The second call is served from the buffer: computed stays 1, and the arcs match those saved
  // from the first call byte for byte.
  EXPECT_EQ(r->computed, 1);  // served from the buffer
  EXPECT_EQ(memcmp(again, saved, sizeof saved), 0);

  // Opening on state 3 finds it in the buffer and does not recompute, which is why computed is
  // only 2 after state 4 is filled below.
  AutArcIter it = aut_arcs_open(lazy.get(), 3);
  ASSERT_EQ(lazy->cls->arcs(lazy.get(), 4, &other), 1);
  EXPECT_EQ(other[0].in, 7);
  EXPECT_EQ(r->computed, 2);
  // The iterator opened on state 3 still yields its own copy.
  const AutArc *a1 = aut_arc_next(&it);
  const AutArc *a2 = aut_arc_next(&it);
  EXPECT_EQ(a1->in, 1);
  EXPECT_EQ(a2->in, 2);
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
  aut_arcs_close(&it);
}

TEST(Basic, FirstGrowthSetsStartAndClearsProps) {
  AutRef a(AUTNewEmpty(0, &aut_basic_class));
  uint32_t known;
  // Adding no states returns -1 and leaves the properties known. The first real growth returns the
  // first new number, 0, makes it the start, and forgets every property.
  EXPECT_EQ(a->cls->addstates(a.get(), 0), -1);
  a->cls->props(a.get(), &known);
  EXPECT_EQ(known, AUTPropAll);
  EXPECT_EQ(a->cls->addstates(a.get(), 3), 0);
  EXPECT_EQ(a->cls->start(a.get()), 0);
  a->cls->props(a.get(), &known);
  EXPECT_EQ(known, 0u);
  EXPECT_EQ(a->cls->final(a.get(), 2), kAutInfinity);
  EXPECT_EQ(a->cls->potential(a.get(), 2), 0.0f);
  EXPECT_EQ(a->cls->addstates(a.get(), 2), 3);
  EXPECT_EQ(a->cls->numstates(a.get()), 5);
}

TEST(Basic, GrowsWhenCountReachesCapacity) {
  AutRef a(AUTNewEmpty(0, &aut_basic_class));
  BasicRep *r = (BasicRep *)a->rep;
  // Four states leave the capacity at exactly 4. Deleting one drops the count to 3, and the next
  // add makes it reach 4, which triggers the growth.
  a->cls->addstates(a.get(), 4);
  EXPECT_EQ(r->capacity, 4);
  a->cls->deletestates(a.get(), (const int[]){3}, 1);
  EXPECT_EQ(r->nstates, 3);
  a->cls->addstates(a.get(), 1);  // 3 + 1 reaches 4: grows to 8
  EXPECT_EQ(r->capacity, 8);
}

TEST(Basic, DeleteStates) {
  const char *chain = "0 -> 1 1\n1 -> 2 2\nfinal 2\n";
  {
    AutRef a(aut_from_text(chain));
    int del[] = {1};
    // Deleting 1 drops both arcs through it and renumbers old 2 as 1.
    a->cls->deletestates(a.get(), del, 1);
    EXPECT_EQ(aut_to_text(a.get()), "acceptor\nstates 2\nstart 0\nfinal 1\n");
  }
  {
    AutRef a(aut_from_text(chain));
    // The duplicate entry deletes state 0 once. The start is lost, giving -1, and old 1 -> 2
    // becomes 0 -> 1.
    int del[] = {0, 0};
    a->cls->deletestates(a.get(), del, 2);
    EXPECT_EQ(a->cls->start(a.get()), -1);
    EXPECT_EQ(aut_to_text(a.get()), "acceptor\nstates 2\nstart -1\n0 -> 1 2\nfinal 1\n");
  }
  {
    AutRef a(aut_from_text(std::string(chain) + "start -1\n"));
    a->cls->setprops(a.get(), AUTPropAcyclic, AUTPropAcyclic);
    a->cls->deletestates(a.get(), nullptr, 0);  // nothing changes, properties stay
    uint32_t known;
    a->cls->props(a.get(), &known);
    EXPECT_EQ(known, AUTPropAcyclic);
    // With the start already -1, deleting another state leaves it at -1.
    int del[] = {2};
    a->cls->deletestates(a.get(), del, 1);
    EXPECT_EQ(a->cls->start(a.get()), -1);
  }
}

TEST(Basic, SetArcsInPlaceShrinksAndFrees) {
  AutRef a(AUTNewEmpty(1, &aut_basic_class));
  a->cls->addstates(a.get(), 2);
  AutArc arcs[8];
  // Arc i has input i + 1, output i + 2, cost i and destination 1, so after own[0] = own[5] the
  // first input reads 6.
  for (int i = 0; i < 8; ++i) arcs[i] = AutArc{i + 1, i + 2, (float)i, 1};
  a->cls->setarcs(a.get(), 0, arcs, 8);
  BasicState *st = &((BasicRep *)a->rep)->states[0];
  EXPECT_EQ(st->arccap, 8);
  AutArc *own;
  ASSERT_EQ(a->cls->arcs(a.get(), 0, &own), 8);
  own[0] = own[5];
  a->cls->setarcs(a.get(), 0, own, 3);  // keeps the first 3; 8 > 2 x 3 shrinks
  st = &((BasicRep *)a->rep)->states[0];
  EXPECT_EQ(st->arccap, 3);
  ASSERT_EQ(a->cls->arcs(a.get(), 0, &own), 3);
  EXPECT_EQ(own[0].in, 6);
  EXPECT_EQ(own[2].in, 3);
  a->cls->setarcs(a.get(), 0, own, 2);  // 3 is not more than 4: no shrink
  EXPECT_EQ(((BasicRep *)a->rep)->states[0].arccap, 3);
  // Emptying a state frees its array, so arcs hands back a null pointer.
  a->cls->setarcs(a.get(), 0, nullptr, 0);
  EXPECT_EQ(a->cls->arcs(a.get(), 0, &own), 0);
  EXPECT_EQ(own, nullptr);
}

TEST(Basic, AddArcsFromTheStatesOwnArray) {
  AutRef a(AUTNewEmpty(0, &aut_basic_class));
  a->cls->addstates(a.get(), 1);
  AutArc arc = {1, 1, 0.0f, 0};
  a->cls->addarcs(a.get(), 0, &arc, 1);
  // Each round appends the state's arcs to themselves while reading from the array that grows: 1 ×
  // 2^6 = 64 arcs.
  for (int round = 0; round < 6; ++round) {
    AutArc *own;
    int n = a->cls->arcs(a.get(), 0, &own);
    a->cls->addarcs(a.get(), 0, own, n);  // doubles, moving the array
  }
  AutArc *own;
  ASSERT_EQ(a->cls->arcs(a.get(), 0, &own), 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(own[i].in, 1);
}

// States pushed whole keep their arcs in blocks shared by the machine; every
// way of changing a state afterwards (appending, even its own arcs; rewriting
// in place; replacing; emptying; deleting states; encoding, which appends a
// final arc) must give what it gives on states with arrays of their own, and
// free nothing it does not own (the sanitizer build checks that).
TEST(Basic, PushedStatesChangeLikeOwnedOnes) {
  constexpr int kStates = 300;  // several blocks
  // State s gets s % 4 arcs, with destinations kept below kStates, so every build is a valid
  // machine.
  auto arcs_of = [](int s) {
    std::vector<AutArc> v;
    for (int k = 0; k < s % 4; ++k) v.push_back(AutArc{k + 1, (s + k) % 5 + 1, 0.5f * (float)k, (s * 7 + k) % kStates});
    return v;
  };
  auto make = [&](bool pushed) {
    Aut *a = AUTNewEmpty(1, &aut_basic_class);
    BasicRep *r = (BasicRep *)a->rep;
    for (int s = 0; s < kStates; ++s) {
      const std::vector<AutArc> v = arcs_of(s);
      const float final = s % 10 == 0 ? 1.5f : kAutInfinity;
      if (pushed) {
        // basic_push_state appends the state whole, into the machine's shared blocks. The other
        // branch builds the same state through the class methods.
        basic_push_state(r, final, 0.0f, v.data(), (int)v.size());
      } else {
        a->cls->addstates(a, 1);
        a->cls->setfinal(a, s, final);
        if (!v.empty()) a->cls->setarcs(a, s, v.data(), (int)v.size());
      }
    }
    // Both builds set the start the same way, so the two machines differ only in how their arcs
    // are stored.
    r->start = 0;
    return a;
  };
  const std::vector<std::function<void(Aut *)>> changes = {
      [](Aut *a) {  // appends a state's own arcs to it, twice
        for (int s = 0; s < kStates; s += 3)
          for (int round = 0; round < 2; ++round) {
            AutArc *own;
            const int n = a->cls->arcs(a, s, &own);
            a->cls->addarcs(a, s, own, n);
          }
      },
      [](Aut *a) {  // rewrites arcs in place, keeping fewer
        for (int s = 1; s < kStates; s += 5) {
          AutArc *own;
          const int n = a->cls->arcs(a, s, &own);
          if (n > 1) {
            own[0] = own[n - 1];
            a->cls->setarcs(a, s, own, n - 1);
          }
        }
      },
      [](Aut *a) {  // replaces from a tail of its own arcs, and empties
        for (int s = 2; s < kStates; s += 7) {
          AutArc *own;
          const int n = a->cls->arcs(a, s, &own);
          if (n > 1) a->cls->setarcs(a, s, own + 1, n - 1);
          if (s % 2 == 0) a->cls->setarcs(a, s, nullptr, 0);
        }
      },
      [](Aut *a) {
        std::vector<int> del;
        for (int s = 5; s < kStates; s += 11) del.push_back(s);
        a->cls->deletestates(a, del.data(), (int)del.size());
      },
      [](Aut *a) {  // most states go: the blocks' live arcs are packed anew
        std::vector<int> del;
        for (int s = 0; s < a->cls->numstates(a); ++s)
          if (s % 5 != 0) del.push_back(s);
        a->cls->deletestates(a, del.data(), (int)del.size());
      },
      [](Aut *a) {  // and the packed states still change as before
        for (int s = 0; s < a->cls->numstates(a); s += 2) {
          AutArc *own;
          const int n = a->cls->arcs(a, s, &own);
          a->cls->addarcs(a, s, own, n);
        }
      },
  };
  AutRef owned(make(false)), pushed(make(true));
  ASSERT_EQ(aut_to_text(pushed.get()), aut_to_text(owned.get()));
  // The changes pile up: each one runs on what the earlier ones left, and the two machines are
  // compared after every step.
  for (size_t i = 0; i < changes.size(); ++i) {
    changes[i](owned.get());
    changes[i](pushed.get());
    ASSERT_EQ(aut_to_text(pushed.get()), aut_to_text(owned.get())) << "change " << i;
  }
  // Encoding with costs appends an arc to every final state.
  Aut *table_owned, *table_pushed;
  // AUTToCodes consumes the machine from make(). The table it returns through the pointer must be
  // released separately.
  AutRef coded_owned(AUTToCodes(make(false), &table_owned, AUTCodeCosts | AUTCodeBothLabels, AUTConsume));
  AutRef coded_pushed(AUTToCodes(make(true), &table_pushed, AUTCodeCosts | AUTCodeBothLabels, AUTConsume));
  EXPECT_EQ(aut_to_text(coded_pushed.get()), aut_to_text(coded_owned.get()));
  aut_release(table_owned);
  aut_release(table_pushed);
}

TEST(Basic, CopyOfLazyMachineNumbersByScanAndKeepsProps) {
  AutRef src(aut_from_text("2 -> 4 1\n4 -> 0 2\n0 -> 1 3\nfinal 1 2.5\nstart 2\n"));
  AutRef lazy(make_lazy(src.get()));
  // Copying from a class without numstates numbers states by scanning, so the text matches the
  // source. The lazy class's properties come along: acyclic is true, and both acyclic and trim are
  // known.
  AutRef b(aut_basic_class.copy(lazy.get(), &aut_basic_class));
  EXPECT_EQ(aut_to_text(b.get()), aut_to_text(src.get()));
  uint32_t known;
  EXPECT_EQ(b->cls->props(b.get(), &known), AUTPropAcyclic);
  EXPECT_EQ(known, (uint32_t)(AUTPropAcyclic | AUTPropTrim));
}

TEST(StateIter, ScanningYieldsBelowStartAndUpToDestinations) {
  AutRef empty(AUTNewEmpty(0, &aut_basic_class));
  AutRef lazy_empty(make_lazy(empty.get()));
  EXPECT_EQ(AUTStateCount(lazy_empty.get()), 0);
  EXPECT_EQ(AUTStateCount(empty.get()), 0);

  // The lazy view has no numstates. Scanning yields every number below the start and up to the
  // highest destination reached, here 0 .. 6, so the declared states 7 and 8 are never seen.
  AutRef src(aut_from_text("states 9\nstart 3\n3 -> 6 1\n6 -> 4 1\n"));
  AutRef lazy(make_lazy(src.get()));
  AutStateIter it;
  state_iter_open(&it, lazy.get());
  std::vector<int> seen;
  for (int s; (s = state_iter_next(&it)) != -1;) seen.push_back(s);
  state_iter_close(&it);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(Helpers, SingleArc) {
  AutRef a(AUTSingleArc(0, 5, 5, 1.5f));
  EXPECT_EQ(a->cls->numstates(a.get()), 2);
  EXPECT_EQ(aut_to_text(a.get()), "acceptor\nstates 2\nstart 0\n0 -> 1 5/1.5\nfinal 1\n");
}

TEST(Helpers, Transpose) {
  AutRef a(aut_from_text("transducer\n0 -> 1 1:2/1\nfinal 1 2\n"));
  // With flag 0, a is not consumed. Old state k becomes k + 1, and a new start 0 reaches each old
  // final state by an epsilon arc carrying its final cost: 2 to old 1, now 2. The old start, now
  // 1, is final.
  AutRef t(AUTTranspose(a.get(), 0));
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(aut_to_text(t.get()),
            "transducer\nstates 3\nstart 0\n0 -> 2 0:0/2\nfinal 1\n2 -> 1 1:2/1\n");
  AutRef none(aut_from_text("0 -> 1 1\nstart -1\n"));
  // With no start, the transpose has no states at all. Flag 1 consumes the argument, which is why
  // it is passed through release.
  AutRef tn(AUTTranspose(none.release(), 1));
  EXPECT_EQ(tn->cls->numstates(tn.get()), 0);
  EXPECT_EQ(tn->cls->start(tn.get()), -1);
}

TEST(Helpers, ExtractStates) {
  AutRef a(aut_from_text("0 -> 1 1\n0 -> 2 2\n2 -> 0 3\n2 -> 1 4\nfinal 2 1\n"));
  // The list order gives the new numbers, old 2 becoming 0 and old 0 becoming 1. Only arcs between
  // listed states survive: 2 -> 0 on 3 becomes 0 -> 1, and 0 -> 2 on 2 becomes 1 -> 0. Old 2's
  // final cost 1 moves to 0.
  int list[] = {2, 0};
  AutRef r(AUTExtractStates(a.get(), &aut_basic_class, list, 2));
  EXPECT_EQ(aut_to_text(r.get()),
            "acceptor\nstates 2\nstart 1\n0 -> 1 3\nfinal 0 1\n1 -> 0 2\n");
  int all[] = {0, 1, 2};
  AutRef whole(AUTExtractStates(a.get(), &aut_basic_class, all, 3));
  EXPECT_EQ(aut_to_text(whole.get()), aut_to_text(a.get()));
  int unlisted_start[] = {1};
  AutRef u(AUTExtractStates(a.get(), &aut_basic_class, unlisted_start, 1));
  EXPECT_EQ(u->cls->start(u.get()), -1);
}

TEST(Helpers, Quantize) {
  struct Case {
    float in, out;
  } cases[] = {
      {0.001f, 0.0009765625f},   {0.3f, 0.2998046875f},    {2047.9990234375f, 2047.9990234375f},
      {2048.0f, 2048.0f},        {-0.001f, -0.001953125f}, {-0.0009765625f, -0.001953125f},
      {-1e-5f, -0.0009765625f},  {1e-5f, 0.0f},            {-3000.0f, -3000.0f},
      {-0.5f, -0.5009765625f},   {-0.4995f, -0.5f},        {kAutInfinity, kAutInfinity},
  };
  for (const Case &c : cases) EXPECT_EQ(aut_cost_quantize(c.in), c.out) << c.in;
  EXPECT_TRUE(std::isnan(aut_cost_quantize(NAN)));
  EXPECT_EQ(aut_cost_quantize(-kAutInfinity), -kAutInfinity);
}

TEST(Helpers, QuantizeCostsModes) {
  const char *text = "0 -> 1 1/0.3\n0 -> 1 2/inf\nfinal 1 0.001\nfinal 0 inf\npotential 1 0.3\n";
  AutRef a(aut_from_text(text));
  // With AUTNorm, a is left as it was. Arc and final costs are quantized, but potentials, such as
  // the 0.3 on state 1, and infinite costs pass unchanged.
  AutRef q(AUTQuantizeCosts(a.get(), AUTNorm));
  EXPECT_EQ(aut_to_text(a.get()), aut_to_text(AutRef(aut_from_text(text)).get()));
  EXPECT_EQ(aut_to_text(q.get()),
            "acceptor\nstates 2\nstart 0\n0 -> 1 1/0.299804688\n0 -> 1 2/inf\nfinal 1 "
            "0.0009765625\npotential 1 0.300000012\n");
  // On a basic machine, AUTConsume quantizes in place and returns the same object. A lazy machine
  // is turned into a basic one first.
  Aut *same = AUTQuantizeCosts(a.get(), AUTConsume);
  EXPECT_EQ(same, a.get());
  EXPECT_EQ(aut_to_text(same), aut_to_text(q.get()));
  AutRef lazy(make_lazy(q.get()));
  Aut *converted = AUTQuantizeCosts(lazy.release(), AUTConsume);
  EXPECT_EQ(converted->cls, &aut_basic_class);
  aut_release(converted);
}

TEST(Costs, AddAndEqual) {
  EXPECT_EQ(cost_add(1.0f, kAutInfinity), kAutInfinity);
  EXPECT_EQ(cost_add(-kAutInfinity, kAutInfinity), kAutInfinity);
  // A finite sum is taken in double and rounded once to float, and the test checks for that
  // result.
  EXPECT_EQ(cost_add(0.1f, 0.2f), (float)((double)0.1f + (double)0.2f));
  // +Infinity absorbs even what is no number; minus infinity and NaN add as
  // they are.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(cost_add(nan, kAutInfinity), kAutInfinity);
  EXPECT_EQ(cost_add(kAutInfinity, -kAutInfinity), kAutInfinity);
  EXPECT_EQ(cost_add(-kAutInfinity, 1.0f), -kAutInfinity);
  EXPECT_TRUE(std::isnan(cost_add(nan, 1.0f)));
  // Only a sum of two finite costs past the largest float is counted.
  const float largest = std::numeric_limits<float>::max();
  // aut_cost_overflows counts only finite sums that go past the largest float upward. 3e38 + 3e38
  // counts as one, while the matching negative sum goes to minus infinity without a count.
  const long before = aut_cost_overflows;
  EXPECT_EQ(cost_add(largest, 1e30f), largest);  // rounds back to the largest
  EXPECT_EQ(cost_add(kAutInfinity, 1.0f), kAutInfinity);
  EXPECT_EQ(aut_cost_overflows, before);
  EXPECT_EQ(cost_add(3e38f, 3e38f), kAutInfinity);
  EXPECT_EQ(cost_add(-3e38f, -3e38f), -kAutInfinity);  // no path is lost below
  EXPECT_EQ(aut_cost_overflows, before + 1);
  // Costs within 1/1024 of each other compare equal, while a gap of 2/1024 does not. Infinity
  // equals only itself.
  EXPECT_TRUE(cost_equal(1.0f, 1.0f + 0.0009765625f));
  EXPECT_FALSE(cost_equal(1.0f, 1.0f + 0.001953125f));
  EXPECT_TRUE(cost_equal(kAutInfinity, kAutInfinity));
  EXPECT_FALSE(cost_equal(kAutInfinity, 1e30f));
}

}  // namespace
