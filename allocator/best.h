// Region memory allocator: the best-fit method Rgnbest, the general-purpose
// method and the engine under Rgndebug and Rgnprofile.
//
// Freed blocks pass through three tiers: pending caches that defer merging
// (one per small size, one for the rest), small lists of free blocks of one
// to seven granules, and a size tree of larger free blocks kept shallow by
// top-down splaying and searched for the best fit.  A held block serves runs
// of allocations from the remainder of the last split, and a free block at
// the end of the first segment (the tail) is used only when nothing else
// fits, before the region grows.
#ifndef TAMSEL_ALLOCATOR_BEST_H
#define TAMSEL_ALLOCATOR_BEST_H

#include "allocator/region.h"

// The method's operations, in slot order.
void* rgn_best_allocate(RgnRegion* region, size_t n);
void* rgn_best_resize(RgnRegion* region, void* address, size_t n, int flags);
int rgn_best_release(RgnRegion* region, void* address);
intptr_t rgn_best_locate(RgnRegion* region, void* address);
intptr_t rgn_best_block_size(RgnRegion* region, void* address);
int rgn_best_trim(RgnRegion* region);
void* rgn_best_allocate_aligned(RgnRegion* region, size_t n, size_t alignment);

// With block NULL: removes and returns the best fit for size from the tree.
// With a block (a tree node or a one-granule block): removes that block from
// its free structure and returns it.
RgnBlock* rgn_best_tree_find(RgnRegionState* state, size_t size, RgnBlock* block);
// Merges pending blocks of caches 7 down to `lowest` with their free and
// pending neighbours; `keep` is left unlinked.  The number of entries handled.
size_t rgn_best_flush_pending(RgnRegionState* state, RgnBlock* keep, int lowest);

// The operations as called from inside the allocator on the same region
// (nested calls: no busy test, no trace).
void* rgn_best_allocate_nested(RgnRegion* region, size_t n);
void* rgn_best_resize_nested(RgnRegion* region, void* address, size_t n, int flags);
intptr_t rgn_best_locate_nested(RgnRegion* region, void* address);
void* rgn_best_allocate_aligned_nested(RgnRegion* region, size_t n, size_t alignment);

// The address is the data address of an in-use block of the region (a
// bounded check on the block header: segment, flags and size).
bool rgn_best_holds(RgnRegionState* state, const void* address);
// Bytes from the address to the end of the block data area that contains
// it; 0 when no block of the region contains it.
size_t rgn_best_bytes_from(RgnRegionState* state, const void* address);

#endif  // TAMSEL_ALLOCATOR_BEST_H
