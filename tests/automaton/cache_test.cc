// The class "cache": memoising a counting source, forcing and lending the
// store, its flags and properties, and the arc budget with its sweep.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <random>

#include "automaton/automaton.h"
#include "tests/automaton/class_twins.h"
#include "tests/automaton/storage_support.h"
#include "tests/support/aut_text.h"

namespace {

AutCacheData *data(Aut *a) { return (AutCacheData *)a->rep; }

// A chain 0 -> 1 -> ... -> n-1, k arcs per link, state n-1 final.
Aut *chain(int n, int k) {
  // An acceptor with n states; the caller needs n >= 2, because state 1 is given a potential.
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, n);
  for (int s = 0; s + 1 < n; ++s)
    for (int j = 0; j < k; ++j) {
      // Arc j of each link has label j + 1 on both sides and cost 0.5 * j, so with k = 3 the costs
      // are 0, 0.5 and 1.
      AutArc arc = {j + 1, j + 1, 0.5f * (float)j, s + 1};
      a->cls->addarcs(a, s, &arc, 1);
    }
  a->cls->setfinal(a, n - 1, 0.0f);
  // The one potential lets tests check that potentials pass through.
  a->cls->setpotential(a, 1, 3.0f);
  return a;
}

TEST(Cache, EachStateComputedOnceWithoutABudget) {
  for (bool numstates : {true, false}) {
    // Run once with a source that reports its state count and once with one that does not.
    AutRef src(counting_source(random_machine({3, 10, 5, 4, 20, true}), numstates));
    CountingRep *cr = counting_rep(src.get());
    // A budget of INT_MAX means no arcs are ever dropped.
    AutRef c(AUTCache(src.get(), &aut_basic_class, INT_MAX));
    // The cache holds its own reference to the source.
    EXPECT_EQ(src->refcount, 2);
    EXPECT_EQ(c->type, 1);
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(c->cls->start(c.get()), 0);
      for (int s = 0; s < 10; ++s) {
        std::vector<AutArc> want = arcs_of(cr->inner, s);
        std::vector<AutArc> got = arcs_of(c.get(), s);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(same_arc(got[k], want[k]));
        EXPECT_EQ(iter_arcs(c.get(), s).size(), want.size());
        EXPECT_EQ(c->cls->numarcs(c.get(), s), (int)want.size());
        EXPECT_EQ(c->cls->final(c.get(), s), cr->inner->cls->final(cr->inner, s));
        EXPECT_EQ(c->cls->potential(c.get(), s), cr->inner->cls->potential(cr->inner, s));
      }
    }
    // Three rounds over every state still call each source method once per state: every answer
    // after the first comes from the store.
    EXPECT_EQ(cr->start_calls, 1);
    for (int s = 0; s < 10; ++s) {
      EXPECT_EQ(cr->arcs_calls[s], 1) << s;
      EXPECT_EQ(cr->final_calls[s], 1) << s;
      EXPECT_EQ(cr->potential_calls[s], 1) << s;
    }
    // Unlimited: the iterators are the store's own.
    AutArcIter it = aut_arcs_open(c.get(), 0);
    EXPECT_EQ(it.cls, &basic_arcs_class);
    aut_arcs_close(&it);
    EXPECT_EQ(data(c.get())->iters, nullptr);
    // The cache has numstates only when its source does.
    EXPECT_EQ(aut_class_flags(c->cls, AUTClassHasNumstates), numstates ? 1u : 0u);
    EXPECT_EQ(AUTStateCount(c.get()), 10);
  }
}

TEST(Cache, ForceGivesTheCompleteStore) {
  Aut *inner = aut_from_text("start 2\n2 -> 0 1/1\n0 -> 3 2\n3 -> 2 0\nfinal 3 0.5\npotential 0 1\n");
  std::string want = aut_to_text(inner);
  AutRef src(counting_source(inner, false));
  Aut *c = AUTCache(src.get(), &aut_basic_class, INT_MAX);
  // AUTForce takes the only reference to the cache and returns the store. The cache's reference to
  // the source is gone, and the store is complete without the source having a state count.
  Aut *store = AUTForce(c);
  EXPECT_EQ(src->refcount, 1);
  EXPECT_EQ(store->cls, &aut_basic_class);
  EXPECT_EQ(store->refcount, 1);
  EXPECT_EQ(aut_to_text(store), want);
  aut_release(store);
}

// Under a budget of 4 one state is read first, then forcing must still yield every state's arcs;
// unordered_text compares them without regard to arc order.
TEST(Cache, ForceUnderABudgetDropsNothing) {
  AutRef src(counting_source(chain(30, 3), true));
  Aut *c = AUTCache(src.get(), &aut_basic_class, 4);
  AutArc *p;
  c->cls->arcs(c, 5, &p);
  AutRef store(AUTForce(c));
  EXPECT_EQ(unordered_text(store.get()), unordered_text(counting_rep(src.get())->inner));
}

// A second holder keeps a working cache; the caller gets a copy of the store.
TEST(Cache, ForceWithAnotherHolder) {
  AutRef src(counting_source(chain(4, 2), true));
  AutRef c(AUTCache(src.get(), &aut_basic_class, INT_MAX));
  // The retained reference gives the cache a second holder, so AUTForce returns a copy and drops
  // only the reference it was given.
  AutRef store(AUTForce(aut_retain(c.get())));
  EXPECT_EQ(c->refcount, 1);
  EXPECT_EQ(aut_to_text(store.get()), aut_to_text(counting_rep(src.get())->inner));
  EXPECT_EQ(arcs_of(c.get(), 0).size(), 2u);
}

TEST(CacheFatal, Messages) {
  // Fatal cases: a negative budget, forcing or lending from a machine that is not a cache, setting
  // a final on a cache, and making an empty machine of the cache's class.
  expect_fatal_cases({
      {[] {
         AutRef src(chain(3, 1));
         AUTCache(src.get(), &aut_basic_class, -1);
       },
       "ERROR: bad cache size, -1 -- AUTCache.\n"},
      {[] {
         AutRef src(chain(3, 1));
         AUTForce(src.get());
       },
       "ERROR: AUT must be cached class -- AUTForce.\n"},
      {[] {
         AutRef src(chain(3, 1));
         AUTGetCache(src.get());
       },
       "ERROR: AUT must be cached class -- AUTGetCache.\n"},
      {[] {
         AutRef src(chain(3, 1));
         AutRef c(AUTCache(src.get(), &aut_basic_class, INT_MAX));
         c->cls->setfinal(c.get(), 0, 1.0f);
       },
       "no \"setfinal\" method specified for class \"cache\""},
      {[] {
         AutRef src(chain(3, 1));
         AutRef c(AUTCache(src.get(), &aut_basic_class, INT_MAX));
         AUTNewEmpty(0, c->cls);
       },
       "no \"copy\" method specified for class \"cache\""},
  });
}

TEST(Cache, GetCacheLendsAConsistentStore) {
  // Untouched: one state, no arcs.
  AutRef src(counting_source(chain(5, 2), true));
  AutRef c(AUTCache(src.get(), &aut_basic_class, INT_MAX));
  // The store is lent, not retained: its refcount stays 1, owned by the cache. Untouched, it holds
  // only start state 0.
  Aut *store = AUTGetCache(c.get());
  EXPECT_EQ(store->cls->numstates(store), 1);
  EXPECT_EQ(store->cls->numarcs(store, 0), 0);
  EXPECT_EQ(store->cls->start(store), 0);
  EXPECT_EQ(store->refcount, 1);
  // After reading state 2: its destinations are states of the store.
  AutArc *p;
  c->cls->arcs(c.get(), 2, &p);
  store = AUTGetCache(c.get());
  // Reading state 2 of the chain stores its arcs into state 3, so the store grows to states 0..3
  // and verifies.
  EXPECT_EQ(store->cls->numstates(store), 4);
  AUTVerify(store, "cache");

  // A source whose start is not 0 gets it copied and covered.
  Aut *inner = aut_from_text("start 3\n3 -> 1 2\nfinal 1\n");
  AutRef src2(counting_source(inner, true));
  AutRef c2(AUTCache(src2.get(), &aut_basic_class, INT_MAX));
  store = AUTGetCache(c2.get());
  // The store takes the source's start 3 and grows to cover it.
  EXPECT_EQ(store->cls->start(store), 3);
  EXPECT_EQ(store->cls->numstates(store), 4);
}

// A cache over a machine without a start keeps answering -1 while its store
// grows (a store's first growth would otherwise make state 0 the start).
TEST(Cache, NoStartStaysNoStart) {
  Aut *inner = aut_from_text("states 3\nstart -1\n0 -> 2 1\nfinal 2\n");
  AutRef src(counting_source(inner, true));
  for (AutClass *cls : {&aut_basic_class, &aut_input_indexed_class}) {
    AutRef c(AUTCache(src.get(), cls, INT_MAX));
    EXPECT_EQ(c->cls->start(c.get()), -1);
    // Asking for state 2's final grows the store.
    c->cls->final(c.get(), 2);
    AutArc *p;
    c->cls->arcs(c.get(), 0, &p);
    EXPECT_EQ(c->cls->start(c.get()), -1);
    Aut *store = AUTGetCache(c.get());
    EXPECT_EQ(store->cls->start(store), -1);
    AutRef c2(AUTCache(src.get(), cls, INT_MAX));
    c2->cls->final(c2.get(), 1);  // grown before the start is asked for
    EXPECT_EQ(c2->cls->start(c2.get()), -1);
    AutRef forced(AUTForce(aut_retain(c2.get())));
    EXPECT_EQ(forced->cls->start(forced.get()), -1);
  }
}

TEST(Cache, FlagsAndProperties) {
  AutRef src(aut_from_text("0 -> 1 2\n0 -> 1 1\nfinal 1\n"));
  AUTQueryProps(src.get(), AUTPropAll);
  AutRef c(AUTCache(src.get(), &aut_basic_class, INT_MAX));
  // An unlimited budget adds the 0x200000 bit that the budget-100 cache below lacks. These
  // store-dependent flags are why the cache's class is not aut_cache_class itself.
  EXPECT_EQ(c->cls->flags, 0x1u | 0x2u | 0x610000u | AUTClassFlagsKnown);
  EXPECT_NE(c->cls, &aut_cache_class);
  AutRef b(AUTCache(src.get(), &aut_basic_class, 100));
  EXPECT_EQ(b->cls->flags, 0x1u | 0x2u | 0x410000u | AUTClassFlagsKnown);
  uint32_t known, src_known;
  // Over a basic store, properties and known bits pass through from the source unchanged.
  uint32_t values = c->cls->props(c.get(), &known);
  EXPECT_EQ(values, src->cls->props(src.get(), &src_known));
  EXPECT_EQ(known, src_known);

  // A store that reorders arcs never reports a sort property; one that
  // numbers states its own way drops the forward ones too.
  AutRef ii(AUTCache(src.get(), &aut_input_indexed_class, INT_MAX));
  EXPECT_EQ(ii->cls->flags, 0x1u | 0x2u | 0x4u | 0x6f0000u | AUTClassFlagsKnown);
  values = ii->cls->props(ii.get(), &known);
  // The low three bits (the sort properties) are neither known nor set, and every other known bit
  // is kept.
  EXPECT_EQ(known & 0x7u, 0u);
  EXPECT_EQ(values & 0x7u, 0u);
  EXPECT_EQ(known, src_known & ~0x7u);
  static AutClass renumbers = make_basic_twin("renumbers", 0, AUTClassRenumbersStates);
  AutRef rn(AUTCache(src.get(), &renumbers, INT_MAX));
  rn->cls->props(rn.get(), &known);
  // A store that renumbers states also loses the higher bits in 0x383, beyond the sort ones.
  EXPECT_EQ(known, src_known & ~0x383u);
}

TEST(Cache, IndexedStoreSeeksThroughTheCache) {
  AutRef src(counting_source(random_machine({9, 6, 12, 5, 20, true}), true));
  // The seeks are checked with no budget, with a budget of 0, and with a small one.
  for (int budget : {INT_MAX, 0, 10}) {
    AutRef c(AUTCache(src.get(), &aut_input_indexed_class, budget));
    for (int s = 0; s < 6; ++s) {
      std::vector<AutArc> stored = iter_arcs(c.get(), s);
      int eps = 0;
      for (const AutArc &a : stored) eps += a.in == 0;
      // The input-epsilon count is the number of stored arcs with input 0.
      EXPECT_EQ(c->cls->numinputeps(c.get(), s), eps);
      for (int l = 0; l <= 6; ++l) {
        AutArcIter it = aut_arcs_open(c.get(), s);
        int first = -1;
        for (size_t k = 0; k < stored.size(); ++k)
          if (stored[k].in == l) {
            first = (int)k;
            break;
          }
        // seeklabel returns 1 exactly when some arc has that input label. The next arc read is the
        // first such arc in stored order.
        ASSERT_EQ(it.cls->seeklabel(&it, l), first >= 0 ? 1 : 0);
        if (first >= 0) {
          // Stepping on from the seek yields the label's arcs in order.
          const AutArc *arc = aut_arc_next(&it);
          EXPECT_TRUE(same_arc(*arc, stored[(size_t)first]));
        }
        aut_arcs_close(&it);
      }
      AutArcIter it = aut_arcs_open(c.get(), s);
      // seekeps finds an arc only if there are epsilons; seeknoneps finds one only if some arc is
      // not an epsilon.
      EXPECT_EQ(it.cls->seekeps(&it), eps > 0 ? 1 : 0);
      EXPECT_EQ(it.cls->seeknoneps(&it), (size_t)eps < stored.size() ? 1 : 0);
      aut_arcs_reset(&it);
      if (!stored.empty()) {
        // After a reset, seeking to the last position yields the last stored arc, and the step
        // after it reports the end.
        aut_arcs_seekpos(&it, (int)stored.size() - 1);
        EXPECT_TRUE(same_arc(*aut_arc_next(&it), stored.back()));
      }
      EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
      aut_arcs_close(&it);
    }
  }
}

// Budget 4, two arcs per state: reading states 0, 1, 2 queues 0 and 1; the
// first sweep only takes their second chances; the next one drops both but
// spares 2, released just before and so holding its second chance.
TEST(CacheBudget, SecondChanceSurvivesTheFirstSweep) {
  AutRef src(counting_source(chain(8, 2), true));
  CountingRep *cr = counting_rep(src.get());
  AutRef c(AUTCache(src.get(), &aut_basic_class, 4));
  AutCacheData *d = data(c.get());
  // Budget 4 gives a threshold of 2.
  EXPECT_EQ(d->threshold, 2);
  AutArc *p;
  c->cls->arcs(c.get(), 0, &p);
  c->cls->arcs(c.get(), 1, &p);
  EXPECT_EQ(d->sweeps, 0);
  c->cls->arcs(c.get(), 2, &p);
  // Reading state 2 raises the held arcs to 6, over the budget, so a sweep runs. It only takes the
  // second chances, so all 6 arcs stay.
  EXPECT_EQ(d->sweeps, 1);
  EXPECT_EQ(d->narcs, 6);
  c->cls->arcs(c.get(), 3, &p);
  EXPECT_EQ(d->sweeps, 2);
  // The second sweep drops states 0 and 1. This leaves states 2 and 3 (4 arcs); only 2 is queued
  // without readers, so nfree is 2 and 2 heads the queue.
  EXPECT_EQ(d->narcs, 4);
  EXPECT_EQ(d->nfree, 2);
  EXPECT_EQ(d->queue, 2);
  // Dropped states are computed again, kept ones are not; finals stay.
  c->cls->final(c.get(), 1);
  EXPECT_EQ(arcs_of(c.get(), 2).size(), 2u);
  EXPECT_EQ(cr->arcs_calls[2], 1);
  EXPECT_EQ(arcs_of(c.get(), 0).size(), 2u);
  EXPECT_EQ(cr->arcs_calls[0], 2);
  EXPECT_EQ(cr->final_calls[1], 1);
  c->cls->final(c.get(), 1);
  EXPECT_EQ(cr->final_calls[1], 1);
}

// Budget 0: every expansion is over the budget, but the state last read and
// the states under open iterators are never dropped.
TEST(CacheBudget, ZeroBudgetKeepsWhatIsInUse) {
  AutRef src(counting_source(chain(10, 3), true));
  CountingRep *cr = counting_rep(src.get());
  AutRef c(AUTCache(src.get(), &aut_basic_class, 0));
  // Budget 0 gives a threshold of 1.
  EXPECT_EQ(data(c.get())->threshold, 1);
  AutArcIter held = aut_arcs_open(c.get(), 0);
  // Under a budget the iterator is the cache's own class, which keeps its state from being dropped
  // while it is open.
  EXPECT_EQ(held.cls, &cache_arcs_class);
  AutArc *p;
  for (int s = 1; s < 9; ++s) {
    int n = c->cls->arcs(c.get(), s, &p);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(p[2].dest, s + 1);
  }
  EXPECT_GT(data(c.get())->sweeps, 0);
  std::vector<AutArc> got;
  // The held iterator still yields all 3 arcs of state 0, and state 0 was never computed again.
  for (const AutArc *a; !aut_arc_done(a = aut_arc_next(&held));) got.push_back(*a);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(cr->arcs_calls[0], 1);
  c->cls->arcs(c.get(), 8, &p);
  // State 8, read last, was not dropped.
  EXPECT_EQ(cr->arcs_calls[8], 1);
  aut_arcs_close(&held);
  // Once released and swept, state 0 is computed again.
  for (int s = 1; s < 9; ++s) c->cls->arcs(c.get(), s, &p);
  for (int s = 1; s < 9; ++s) c->cls->arcs(c.get(), s, &p);
  EXPECT_EQ(arcs_of(c.get(), 0).size(), 3u);
  EXPECT_EQ(cr->arcs_calls[0], 2);
}

// Random requests under small budgets: every answer is the source's, and
// the accounting matches the store after every step.
TEST(CacheBudget, AccountingUnderRandomRequests) {
  for (int budget : {0, 3, 7, 20}) {
    // Each budget gets its own random machine of 25 states.
    AutRef src(counting_source(random_machine({(uint32_t)budget + 1, 25, 5, 4, 20, false}), true));
    CountingRep *cr = counting_rep(src.get());
    AutRef c(AUTCache(src.get(), &aut_basic_class, budget));
    AutCacheData *d = data(c.get());
    std::mt19937 rng(42);
    // Up to 4 iterators are held open at once, each with the state it reads.
    std::vector<std::pair<AutArcIter, int>> open;
    for (int step = 0; step < 600; ++step) {
      int s = (int)(rng() % 25);
      // Each step picks one of five requests: a direct arc read, opening an iterator, draining and
      // closing one, an arc count, or a final cost.
      switch (rng() % 5) {
        case 0: {
          AutArc *p;
          int n = c->cls->arcs(c.get(), s, &p);
          std::vector<AutArc> want = arcs_of(cr->inner, s);
          ASSERT_EQ(n, (int)want.size());
          for (int k = 0; k < n; ++k) ASSERT_TRUE(same_arc(p[k], want[(size_t)k]));
          break;
        }
        case 1:
          if (open.size() < 4) open.push_back({aut_arcs_open(c.get(), s), s});
          break;
        case 2:
          if (!open.empty()) {
            size_t i = rng() % open.size();
            std::vector<AutArc> got;
            for (const AutArc *a; !aut_arc_done(a = aut_arc_next(&open[i].first));)
              got.push_back(*a);
            ASSERT_EQ(got.size(), arcs_of(cr->inner, open[i].second).size());
            aut_arcs_close(&open[i].first);
            open.erase(open.begin() + (long)i);
          }
          break;
        case 3:
          ASSERT_EQ(c->cls->numarcs(c.get(), s), (int)arcs_of(cr->inner, s).size());
          break;
        default:
          ASSERT_EQ(c->cls->final(c.get(), s), cr->inner->cls->final(cr->inner, s));
      }
      // narcs: the arcs held; nfree: those of queued states without readers.
      int held = 0, free_arcs = 0;
      Aut *st = d->store;
      // The accounting is recomputed from the store's per-state info after every step.
      for (int q = 0; q < d->nstates; ++q) {
        const AutCacheInfo &info = d->info[q];
        int n = st->cls->numarcs(st, q);
        if (info.flags & kAutCacheArcs) held += n;
        if ((info.flags & kAutCacheQueued) && info.refs == 0) free_arcs += n;
        // A state without the arcs flag must hold no arcs in the store.
        if (!(info.flags & kAutCacheArcs)) { ASSERT_EQ(n, 0); }
      }
      ASSERT_EQ(d->narcs, held) << step;
      ASSERT_EQ(d->nfree, free_arcs) << step;
      int queued = 0;
      // The queue is linked through info.next and ends at -1. Every entry must be flagged as
      // queued, and the bound of 1000 catches a cycle.
      for (int q = d->queue; q != -1; q = d->info[q].next) {
        ASSERT_TRUE(d->info[q].flags & kAutCacheQueued);
        ASSERT_LT(++queued, 1000);
      }
    }
    // Iterators still open are closed before the cache is released.
    for (auto &o : open) aut_arcs_close(&o.first);
    EXPECT_GT(d->sweeps, 0) << budget;
  }
}

TEST(CacheBudgetDeath, SweepChecksAbortInEveryBuild) {
  AutRef src(counting_source(chain(10, 2), true));
  AutRef c(AUTCache(src.get(), &aut_basic_class, 1));
  AutArc *p;
  c->cls->arcs(c.get(), 0, &p);
  // nfree is made larger than narcs, so the sweep on the next read aborts on its check.
  data(c.get())->nfree = 5;
  EXPECT_EXIT(c->cls->arcs(c.get(), 1, &p), testing::KilledBySignal(SIGABRT),
              "Assertion `cache->nfree <= cache->narcs' failed");
  data(c.get())->nfree = -3;
  // A negative nfree, with a threshold of -5 so the next read still reaches the sweep.
  data(c.get())->threshold = -5;
  EXPECT_EXIT(c->cls->arcs(c.get(), 2, &p), testing::KilledBySignal(SIGABRT),
              "Assertion `cache->nfree >= 0' failed");
  // Puts the counters back to sane values before the cache is released by its AutRef.
  data(c.get())->nfree = 0;
  data(c.get())->threshold = 1;
}

}  // namespace
