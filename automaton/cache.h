// The class "cache": memoises a machine whose states and arcs are expensive
// to compute (typically a lazy operation result). The first request for the
// start, or for a state's final cost, potential or arcs, is answered by the
// source and copied into a store machine of a chosen storage class; later
// requests are served from the store. The store may offer more than the
// source does, such as label search on sorted arcs ("input indexed").
//
// A budget limits the arcs the store holds. Over it, the arcs of states
// that nobody is reading are dropped under a second-chance policy and are
// computed again when asked for. INT_MAX means unlimited: nothing is dropped,
// no reference counting is done and the iterators are the store's own.
//
// Every cache has its own copy of the class record, whose flags word carries
// the slot bits the cache can honour (numstates from the source; arc counts,
// epsilon counts and the static bits from the store class).
#pragma once

#include "automaton/automaton.h"

// Per-state memo information.
struct AutCacheInfo {
  int32_t next;   // next state in the sweep queue, or -1
  uint16_t refs;  // readers of the state's arcs; 65535 pins it for good
  uint8_t flags;  // the kAutCache* bits
};

enum : uint8_t {
  kAutCacheFinal = 0x1,      // final cost copied into the store
  kAutCachePotential = 0x2,  // potential copied into the store
  kAutCacheArcs = 0x4,       // arcs copied into the store (expanded)
  kAutCacheQueued = 0x8,     // in the sweep queue
  kAutCacheSecond = 0x10,    // second chance: the next sweep only clears it
};

struct AutCacheData {
  Aut *src;             // one reference
  Aut *store;           // null after AUTForce
  AutCacheInfo *info;   // DSTVec, default {-1, 0, 0}
  int32_t nstates;      // states created in the store
  int32_t have_start;   // the start has been copied
  int32_t last;         // the state whose arcs the arcs slot returned last
  int32_t narcs;        // arcs held in the store (under a budget)
  int32_t nfree;        // arcs of queued states without readers
  int32_t limit;        // the budget; INT_MAX = unlimited
  int32_t threshold;    // (int)(limit * 0.33 + 1.0)
  int32_t queue;        // first state of the sweep queue, -1 = empty
  int32_t sweeps;       // sweeps performed
  DSTPool *iters;       // iterator records, under a budget only
  int32_t start;        // the source's start, once copied
};

// Wraps src (taking one reference of its own) in a cache whose store is of
// class store_class. A budget below 0 is fatal.
Aut *AUTCache(Aut *src, AutClass *store_class, int budget);
// Computes everything reachable through the state iterator into the store,
// consumes the caller's reference to the cache and returns the store.
Aut *AUTForce(Aut *aut);
// The store in its current state, still owned by the cache, made consistent
// (the start copied, every stored destination a state).
Aut *AUTGetCache(Aut *aut);

// The static record that every cache copies.
extern AutClass aut_cache_class;
extern const AutArcIterClass cache_arcs_class;
