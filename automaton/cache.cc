// The class "cache": a memo of a machine in a store of a storage class, with
// an optional arc budget enforced by a second-chance sweep.
#include "automaton/cache.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every budget check in this code compares the limit with INT_MAX, the value that turns off
// reference counting, sweeps and the iterator records.
AutCacheData *data_of(Aut *a) { return (AutCacheData *)a->rep; }
bool budgeted(const AutCacheData *d) { return d->limit != INT_MAX; }

// An iterator record under a budget: the store's own iterator, the cache and
// the state, which stays referenced until the iterator is closed.
struct CacheIterRecord {
  AutArcIter it;
  // Kept so that closing the iterator can release the state's reference and return the record to
  // this cache's pool.
  AutCacheData *cache;
  int32_t state;
};

// A refs count at this value is left as it is by both cache_ref and cache_unref, so such a state
// never enters the sweep queue again.
constexpr uint16_t kPinned = 65535;

// The sweep's consistency checks abort in every build type.
void cache_check(bool ok, const char *text) {
  if (ok) return;
  fprintf(stderr, "cache: cache_sweep: Assertion `%s' failed.\n", text);
  fflush(stderr);
  abort();
}

// Uses the store's numarcs slot when its class has one; otherwise the count the arcs slot returns.
int store_count(AutCacheData *d, int s) {
  Aut *st = d->store;
  if (aut_class_flags(st->cls, AUTClassHasNumarcs)) return st->cls->numarcs(st, s);
  AutArc *arcs;
  return st->cls->arcs(st, s, &arcs);
}

// The store's start as it must read: the source's once copied, none before.
void keep_start(AutCacheData *d) {
  Aut *st = d->store;
  // Until the source's start has been copied the store must read -1, even after cache_grow has
  // given it states.
  int want = d->have_start ? d->start : -1;
  if (st->cls->start(st) != want) st->cls->setstart(st, want);
}

// Creates store states up to s: with nstates 3 and s 5 it adds 3 states and nstates becomes 6; the
// new info entries take the default {-1, 0, 0}.
void cache_grow(AutCacheData *d, int s) {
  if (s < d->nstates) return;
  Aut *st = d->store;
  st->cls->addstates(st, s - d->nstates + 1);
  d->nstates = s + 1;
  dst_vec_grow(&d->info, (size_t)s + 1);
  // A store that gets its first states may take state 0 as its start.
  keep_start(d);
}

// Copies s's arcs from the source into the store; returns their count.
int expand(AutCacheData *d, int s) {
  AutArc *arcs;
  // Takes no reference and leaves the budget alone; callers that hold a budget call account with
  // the returned count.
  int n = d->src->cls->arcs(d->src, s, &arcs);
  d->store->cls->setarcs(d->store, s, arcs, n);
  d->info[s].flags |= kAutCacheArcs;
  return n;
}

void cache_ref(AutCacheData *d, int s) {
  AutCacheInfo &info = d->info[s];
  if (info.refs == kPinned) return;
  // The first reader of a queued state takes its arcs out of the free count; the state stays
  // linked, and the sweep unlinks it while it is referenced.
  if (++info.refs == 1 && (info.flags & kAutCacheQueued)) d->nfree -= store_count(d, s);
}

void cache_unref(AutCacheData *d, int s) {
  AutCacheInfo &info = d->info[s];
  // Releasing a state with no readers does nothing, so nfree is never counted twice.
  if (info.refs == kPinned || info.refs == 0) return;
  if (--info.refs != 0) return;
  // The last reader has gone: its arcs count as free, and it gets a second chance, pushed at the
  // queue's head if not already linked.
  d->nfree += store_count(d, s);
  if (info.flags & kAutCacheQueued) {
    info.flags |= kAutCacheSecond;
  } else {
    info.next = d->queue;
    d->queue = s;
    info.flags |= kAutCacheQueued | kAutCacheSecond;
  }
}

void cache_sweep(AutCacheData *d) {
  cache_check(d->nfree <= d->narcs, "cache->nfree <= cache->narcs");
  cache_check(d->nfree >= 0, "cache->nfree >= 0");
  // Drops arcs until narcs is at most limit - threshold: with limit 1000, threshold 331, narcs
  // 1200 and nfree 600 the target is 69, so at least 531 arcs go and narcs falls to 669 or less.
  int64_t target = (int64_t)d->limit - d->threshold - d->narcs + d->nfree;
  if (target < 0) target = 0;
  int head = -1, tail = -1;
  int s = d->queue;
  // Stops when the target is met or the queue runs out, whichever comes first.
  while (s != -1 && d->nfree > target) {
    AutCacheInfo &info = d->info[s];
    int next = info.next;
    info.next = -1;
    bool keep = false;
    // A referenced state leaves the queue with no flags; cache_unref queues it again when its last
    // reader leaves.
    if (info.refs > 0) {
      info.flags &= (uint8_t) ~(kAutCacheQueued | kAutCacheSecond);
    } else if (info.flags & kAutCacheSecond) {
      info.flags &= (uint8_t)~kAutCacheSecond;
      keep = true;
    } else {
      // Dropping empties the store's arcs and clears the expanded bit, so the next request copies
      // them from the source again; final cost and potential stay.
      int n = store_count(d, s);
      d->narcs -= n;
      d->nfree -= n;
      d->store->cls->setarcs(d->store, s, nullptr, 0);
      info.flags &= (uint8_t) ~(kAutCacheArcs | kAutCacheQueued | kAutCacheSecond);
    }
    if (keep) {
      if (tail == -1)
        head = s;
      else
        d->info[tail].next = s;
      tail = s;
    }
    s = next;
  }
  // The kept states, then the part not reached, which loses its second chances.
  if (tail == -1)
    head = s;
  else
    d->info[tail].next = s;
  d->queue = head;
  // States not reached lose their second chance, so the next sweep may drop them at once.
  for (; s != -1; s = d->info[s].next) d->info[s].flags &= (uint8_t)~kAutCacheSecond;
  cache_check(d->nfree >= 0, "cache->nfree >= 0");
  ++d->sweeps;
}

// After a fresh expansion of n arcs under a budget.
void account(AutCacheData *d, int n) {
  // Sweeps only when over the limit and at least threshold arcs are free, so each sweep has room
  // to bring narcs down.
  d->narcs += n;
  if (d->narcs > d->limit && d->nfree >= d->threshold) cache_sweep(d);
}

int cache_numstates(Aut *a) { return data_of(a)->src->cls->numstates(data_of(a)->src); }

int cache_start(Aut *a) {
  AutCacheData *d = data_of(a);
  // The first call copies the source's start and creates the store's states up to it before
  // setting it.
  if (!d->have_start) {
    int s = d->src->cls->start(d->src);
    d->start = s;
    d->have_start = 1;
    if (s >= 0) cache_grow(d, s);
    keep_start(d);
  }
  return d->store->cls->start(d->store);
}

float cache_final(Aut *a, int s) {
  AutCacheData *d = data_of(a);
  cache_grow(d, s);
  // Each state's final cost is asked of the source once; the store answers every later call.
  if (!(d->info[s].flags & kAutCacheFinal)) {
    d->store->cls->setfinal(d->store, s, d->src->cls->final(d->src, s));
    d->info[s].flags |= kAutCacheFinal;
  }
  return d->store->cls->final(d->store, s);
}

float cache_potential(Aut *a, int s) {
  AutCacheData *d = data_of(a);
  cache_grow(d, s);
  if (!(d->info[s].flags & kAutCachePotential)) {
    d->store->cls->setpotential(d->store, s, d->src->cls->potential(d->src, s));
    d->info[s].flags |= kAutCachePotential;
  }
  return d->store->cls->potential(d->store, s);
}

// Expands s for a count query: no reference is taken.
void expand_for_count(AutCacheData *d, int s) {
  cache_grow(d, s);
  if (d->info[s].flags & kAutCacheArcs) return;
  int n = expand(d, s);
  if (budgeted(d)) account(d, n);
}

int cache_numarcs(Aut *a, int s) {
  AutCacheData *d = data_of(a);
  expand_for_count(d, s);
  return d->store->cls->numarcs(d->store, s);
}

int cache_numinputeps(Aut *a, int s) {
  AutCacheData *d = data_of(a);
  expand_for_count(d, s);
  return d->store->cls->numinputeps(d->store, s);
}

int cache_numoutputeps(Aut *a, int s) {
  AutCacheData *d = data_of(a);
  expand_for_count(d, s);
  return d->store->cls->numoutputeps(d->store, s);
}

int cache_arcs(Aut *a, int s, AutArc **array) {
  AutCacheData *d = data_of(a);
  cache_grow(d, s);
  // fresh stays -1 when the arcs are already in the store, so no arcs are counted twice.
  int fresh = -1;
  if (!(d->info[s].flags & kAutCacheArcs)) fresh = expand(d, s);
  if (budgeted(d)) {
    // The array handed out stays valid until the next arcs call: the state
    // is referenced until then.
    cache_ref(d, s);
    // The new reference comes before the old one is released, so when s equals last its count
    // never reaches 0 and it is not queued.
    if (d->last != -1) cache_unref(d, d->last);
    d->last = s;
    // Accounting after the reference means the sweep it may start cannot drop the arcs about to be
    // returned.
    if (fresh >= 0) account(d, fresh);
  }
  return d->store->cls->arcs(d->store, s, array);
}

void cache_arcsopen(AutArcIter *result, Aut *a, int s) {
  AutCacheData *d = data_of(a);
  cache_grow(d, s);
  int fresh = -1;
  if (!(d->info[s].flags & kAutCacheArcs)) fresh = expand(d, s);
  // Unbudgeted, the caller gets the store's own iterator and no record.
  if (!budgeted(d)) {
    d->store->cls->arcsopen(result, d->store, s);
    return;
  }
  cache_ref(d, s);
  if (fresh >= 0) account(d, fresh);
  // The caller's iterator mirrors the record's window, and its class is the cache's, so closing it
  // releases the reference taken just above.
  CacheIterRecord *r = (CacheIterRecord *)DSTPoolAlloc(d->iters);
  d->store->cls->arcsopen(&r->it, d->store, s);
  r->cache = d;
  r->state = s;
  result->begin = r->it.begin;
  result->cur = r->it.cur;
  result->end = r->it.end;
  result->extra = r;
  result->cls = &cache_arcs_class;
}

void cache_free(Aut *a) {
  AutCacheData *d = data_of(a);
  // Each cache owns its class record, copied in AUTCache, so it is freed with the cache; the store
  // is null after AUTForce handed it out.
  AutClass *copy = a->cls;
  aut_release(d->src);
  if (d->store) aut_release(d->store);
  DSTVecFree(d->info);
  if (d->iters) DSTPoolFree(d->iters);
  mem_hooks.free(d);
  mem_hooks.free(copy);
  mem_hooks.free(a);
}

uint32_t cache_props(Aut *a, uint32_t *known) {
  AutCacheData *d = data_of(a);
  // Starts from the source's properties and clears, in values and in known alike, those the store
  // class can change by renumbering states or reordering arcs.
  uint32_t values = d->src->cls->props(d->src, known);
  uint32_t drop = 0;
  AutClass *sc = d->store->cls;
  if (sc->flags & AUTClassRenumbersStates)
    drop |= AUTPropInputSorted | AUTPropOutputSorted | AUTPropForward | AUTPropInputEpsForward |
            AUTPropEpsForward;
  if (sc->flags & AUTClassReordersArcs)
    drop |= AUTPropInputSorted | AUTPropOutputSorted | AUTPropCostSorted;
  *known &= ~drop;
  return values & ~drop;
}

// ---------------------------------------------------------------------------
// The iterator "cache arcs": mirrors the store iterator's window.

CacheIterRecord *record_of(AutArcIter *it) { return (CacheIterRecord *)it->extra; }

void copy_back(AutArcIter *it, const CacheIterRecord *r) {
  it->begin = r->it.begin;
  it->cur = r->it.cur;
  it->end = r->it.end;
}

const AutArc *cache_nextarcs(AutArcIter *it) {
  CacheIterRecord *r = record_of(it);
  // The caller may have moved cur itself; it is written back before the store's iterator steps.
  r->it.cur = it->cur;
  const AutArc *arc = aut_arc_next(&r->it);
  copy_back(it, r);
  return arc;
}

void cache_arcsclose(AutArcIter *it) {
  CacheIterRecord *r = record_of(it);
  r->it.cls->arcsclose(&r->it);
  cache_unref(r->cache, r->state);
  DSTPoolRelease(r->cache->iters, r);
}

void cache_arcsreset(AutArcIter *it) {
  CacheIterRecord *r = record_of(it);
  aut_arcs_reset(&r->it);
  copy_back(it, r);
}

void cache_seekpos(AutArcIter *it, int k) {
  CacheIterRecord *r = record_of(it);
  aut_arcs_seekpos(&r->it, k);
  copy_back(it, r);
}

int cache_seekeps(AutArcIter *it) {
  CacheIterRecord *r = record_of(it);
  int found = r->it.cls->seekeps(&r->it);
  // The window is copied back only when the seek succeeds.
  if (found) copy_back(it, r);
  return found;
}

int cache_seeknoneps(AutArcIter *it) {
  CacheIterRecord *r = record_of(it);
  int found = r->it.cls->seeknoneps(&r->it);
  if (found) copy_back(it, r);
  return found;
}

int cache_seeklabel(AutArcIter *it, int label) {
  CacheIterRecord *r = record_of(it);
  int found = r->it.cls->seeklabel(&r->it, label);
  if (found) copy_back(it, r);
  return found;
}

Aut *cache_of(Aut *aut, const char *op) {
  // The class is told by its name; any other class is fatal.
  if (strcmp(aut->cls->name, "cache") != 0) aut_fatalf("AUT must be cached class -- %s", op);
  return aut;
}

}  // namespace

const AutArcIterClass cache_arcs_class = {
    .name = "cache arcs",
    .nextarcs = cache_nextarcs,
    .arcsclose = cache_arcsclose,
    .arcsreset = cache_arcsreset,
    .seekpos = cache_seekpos,
    .seekeps = cache_seekeps,
    .seeknoneps = cache_seeknoneps,
    .seeklabel = cache_seeklabel,
};

AutClass aut_cache_class = {
    .name = "cache",
    .type_code = 0,
    .numstates = cache_numstates,
    .start = cache_start,
    .final = cache_final,
    .potential = cache_potential,
    .numarcs = cache_numarcs,
    .numinputeps = cache_numinputeps,
    .numoutputeps = cache_numoutputeps,
    .arcs = cache_arcs,
    .arcsopen = cache_arcsopen,
    .free = cache_free,
    .props = cache_props,
    .flags = 0,
};

Aut *AUTCache(Aut *src, AutClass *store_class, int budget) {
  if (budget < 0) aut_fatalf("bad cache size, %d -- AUTCache", budget);
  AutCacheData *d = (AutCacheData *)mem_hooks.calloc(1, sizeof(AutCacheData));
  d->src = aut_retain(src);
  d->store = AUTNewEmpty(src->type, store_class);
  const AutCacheInfo unknown = {-1, 0, 0};
  d->info = dst_vec_create<AutCacheInfo>(8, &unknown);
  d->last = -1;
  d->limit = budget;
  // With a budget of 1000 the threshold is 331: the least free arcs that let a sweep run.
  d->threshold = (int)((double)budget * 0.33 + 1.0);
  d->queue = -1;
  d->start = -1;
  if (budget != INT_MAX) d->iters = DSTPoolCreate(sizeof(CacheIterRecord), 8);

  AutClass *copy = (AutClass *)mem_hooks.alloc(sizeof(AutClass));
  *copy = aut_cache_class;
  // From the store: its arc counts and the static bits that describe its
  // arcs, but for stable arrays under a budget (a sweep drops them).
  uint32_t store_mask = AUTClassHasNumarcs | AUTClassHasNuminputeps | AUTClassHasNumoutputeps |
                        AUTClassBit16 | AUTClassEpsFirst | AUTClassSeekLabel |
                        AUTClassInputSide | AUTClassOutputSide | AUTClassStableArcs |
                        AUTClassArcsInPlace;
  // A sweep can replace a state's arcs, so an array is not stable under a budget.
  if (budget != INT_MAX) store_mask &= ~AUTClassStableArcs;
  copy->flags = aut_class_flags(src->cls, AUTClassHasNumstates) |
                aut_class_flags(store_class, store_mask) | aut_cache_class.flags |
                AUTClassFlagsKnown;
  return aut_object_new(d, src->type, copy);
}

Aut *AUTForce(Aut *aut) {
  AutCacheData *d = data_of(cache_of(aut, "AUTForce"));
  bool budget = budgeted(d);
  // Pin what is already expanded, then every state as it is walked, so that
  // no sweep drops anything while the walk goes on.
  if (budget)
    for (int s = 0; s < d->nstates; ++s)
      if (d->info[s].flags & kAutCacheArcs) cache_ref(d, s);
  cache_start(aut);
  AutStateIter it;
  state_iter_open(&it, aut);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    cache_final(aut, s);
    cache_potential(aut, s);
    AutArc *arcs;
    cache_arcs(aut, s, &arcs);
    // The extra reference outlives the release that the next cache_arcs call makes, so every
    // walked state stays referenced and no sweep drops it.
    if (budget) cache_ref(d, s);
  }
  state_iter_close(&it);
  Aut *store = d->store;
  // Others still holding the cache keep its store; the caller gets a copy.
  if (aut->refcount > 1) {
    // Others still read through the cache: they keep its store, the caller
    // gets a copy of it.
    store = store->cls->copy(store, store->cls);
  } else {
    // Cleared so that cache_free does not release the store the caller now owns.
    d->store = nullptr;
  }
  aut_release(aut);
  return store;
}

Aut *AUTGetCache(Aut *aut) {
  AutCacheData *d = data_of(cache_of(aut, "AUTGetCache"));
  cache_start(aut);
  int top = 0;
  Aut *st = d->store;
  // Finds the largest destination among expanded states; with none, top stays 0 and state 0 is
  // still created.
  for (int s = 0; s < d->nstates; ++s) {
    if (!(d->info[s].flags & kAutCacheArcs)) continue;
    AutArc *arcs;
    int n = st->cls->arcs(st, s, &arcs);
    for (int k = 0; k < n; ++k)
      if (arcs[k].dest > top) top = arcs[k].dest;
  }
  // Every stored destination must be a state of the store before the store is handed out.
  cache_grow(d, top);
  return d->store;
}
