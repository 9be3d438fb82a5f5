// Region memory allocator: the work of the standard allocation functions on
// rgn_malloc_region.
#include "allocator/interface.h"

#include <limits.h>
#include <string.h>

#include "allocator/best.h"
#include "allocator/block.h"
#include "allocator/debug.h"
#include "allocator/last_pool.h"

namespace {

// Bytes from the address to the end of the block (best-fit kinds) or of the
// segment's block area (lean kinds) that contains it; 0 outside every segment.
size_t bytes_from(RgnRegion* r, void* address) {
  RgnRegionState* st = r->state;
  if (st->mode & RGNKindBestFit) return rgn_best_bytes_from(st, address);
  char* a = static_cast<char*>(address);
  for (RgnSegment* seg = st->segments; seg; seg = seg->next) {
    char* first = reinterpret_cast<char*>(seg_first(seg));
    char* sentinel = reinterpret_cast<char*>(seg_sentinel(seg));
    if (a >= first && a < sentinel) return static_cast<size_t>(sentinel - a);
  }
  return 0;
}

int clamp(size_t v) { return v > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

}  // namespace

bool rgn_std_holds(RgnRegion* r, void* address) {
  RgnRegionState* st = r->state;
  switch (st->mode & RGNKindMask) {
    case RGNKindDebug:
      return rgn_debug_locate_nested(r, address) == 0;
    case RGNKindPool:
      return rgn_pool_locate_nested(r, address) == 0;
    case RGNKindLast:
      return address == st->held;
    default:
      return rgn_best_holds(st, address);
  }
}

void rgn_std_count_call() {
  if (!rgn_check_period) return;
  ++rgn_call_count;
  RgnRegion* r = rgn_malloc_region;
  if (rgn_call_count % rgn_check_period == 0 && rgn_kind(r) == RGNKindDebug) rgn_debug_check_region(r);
}

void* rgn_std_malloc(size_t n) {
  RgnRegion* r = rgn_malloc_region;
  return r->method.allocate(r, n);
}

int rgn_std_free(void* address) {
  RgnRegion* r = rgn_malloc_region;
  return r->method.release(r, address);
}

void* rgn_std_calloc(size_t count, size_t size) {
  size_t n;
  if (__builtin_mul_overflow(count, size, &n)) return nullptr;
  RgnRegion* r = rgn_malloc_region;
  return r->method.resize(r, nullptr, n, RGNResizeZeroFill);
}

void* rgn_std_realloc(void* address, size_t n) {
  RgnRegion* r = rgn_malloc_region;
  if (address && !rgn_std_holds(r, address)) {
    // Memory the region does not hold: a new block with as much of the old
    // contents as lies inside the block or segment that contains it; the old
    // memory stays as it is.
    size_t available = bytes_from(r, address);
    if (!available) return nullptr;
    void* p = r->method.allocate(r, n);
    if (p) memcpy(p, address, n < available ? n : available);
    return p;
  }
  return r->method.resize(r, address, n, RGNResizeKeepContents | RGNResizeMayMove);
}

void* rgn_std_memalign(size_t alignment, size_t n) {
  RgnRegion* r = rgn_malloc_region;
  return r->method.allocate_aligned(r, n, alignment);
}

void* rgn_std_valloc(size_t n) {
  RgnRegion* r = rgn_malloc_region;
  return r->method.allocate_aligned(r, n, rgn_page_size());
}

void rgn_std_mallinfo(int info[10]) {
  for (int i = 0; i < 10; ++i) info[i] = 0;
  RgnRegionSummary sum;
  if (rgn_region_summarize(rgn_malloc_region, &sum) != 0) return;
  info[0] = clamp(sum.extent);
  info[1] = clamp(sum.busy_count + sum.free_count);
  info[7] = clamp(sum.busy_bytes);
  info[8] = clamp(sum.free_bytes);
}

size_t rgn_std_usable_size(void* address) {
  RgnRegion* r = rgn_malloc_region;
  if (!address || !rgn_std_holds(r, address)) return 0;
  if (rgn_kind(r) == RGNKindBest) return blk_size(blk_of(address));
  intptr_t size = r->method.block_size(r, address);
  return size < 0 ? 0 : static_cast<size_t>(size);
}
