// Region memory allocator: the lean methods Rgnlast (a stack-like region that
// cuts the free end of a segment and can release or resize only its most
// recent block) and Rgnpool (elements of one size, fixed by the first
// request, from a free list).  Neither has block headers; both keep the free
// bytes at a segment's end as the segment's free tail {segment, size}.
#ifndef TAMSEL_ALLOCATOR_LAST_POOL_H
#define TAMSEL_ALLOCATOR_LAST_POOL_H

#include "allocator/region.h"

void* rgn_last_allocate(RgnRegion* region, size_t n);
void* rgn_last_resize(RgnRegion* region, void* address, size_t n, int flags);
int rgn_last_release(RgnRegion* region, void* address);
intptr_t rgn_last_locate(RgnRegion* region, void* address);
intptr_t rgn_last_block_size(RgnRegion* region, void* address);
int rgn_last_trim(RgnRegion* region);
void* rgn_last_allocate_aligned(RgnRegion* region, size_t n, size_t alignment);
void* rgn_last_allocate_nested(RgnRegion* region, size_t n);

void* rgn_pool_allocate(RgnRegion* region, size_t n);
void* rgn_pool_resize(RgnRegion* region, void* address, size_t n, int flags);
int rgn_pool_release(RgnRegion* region, void* address);
intptr_t rgn_pool_locate(RgnRegion* region, void* address);
intptr_t rgn_pool_block_size(RgnRegion* region, void* address);
int rgn_pool_trim(RgnRegion* region);
void* rgn_pool_allocate_aligned(RgnRegion* region, size_t n, size_t alignment);
intptr_t rgn_pool_locate_nested(RgnRegion* region, void* address);

// The marker word of a free pool element (its second word).
inline constexpr uintptr_t kRgnPoolMarker = static_cast<uintptr_t>(0x5555555555555555ull);

#endif  // TAMSEL_ALLOCATOR_LAST_POOL_H
