// Region memory allocator: the region core.  Opening regions, getting memory
// from a region's source and giving it back, mode bits, summaries, and the
// two memory sources of the system (the system break, and blocks of the
// heap region).
#include "allocator/region.h"

#include <string.h>
#include <unistd.h>

#include "allocator/best.h"
#include "allocator/block.h"
#include "allocator/last_pool.h"

// Neither system source has an event function, and increment 0 means the page size.
const RgnMemorySource rgn_sbrk_source = {rgn_sbrk_memory, nullptr, 0};
const RgnMemorySource rgn_heap_source = {rgn_heap_memory, nullptr, 0};

// page_size starts at 0 until rgn_page_size runs. The text and trace functions stay NULL, and
// trace_fd stays -1, until rgn_trace_set_descriptor installs them.
constinit RgnCommon rgn_common = {
    rgn_region_add_memory, rgn_region_return_memory, 0, nullptr, nullptr, nullptr, -1,
};

// The heap region keeps its state in static memory and starts without a
// segment: every segment it gets is made by add-memory.
static constinit RgnRegionState heap_state = {
    RGNKindBest | RGNModeUnchecked, 0, 0, nullptr, nullptr, nullptr, nullptr, {}, {}};

// Uses the best-fit functions on the sbrk source with the static heap_state; its next field heads
// the list that rgn_region_open links new regions into.
constinit RgnRegion rgn_heap_region = {
    {rgn_best_allocate, rgn_best_resize, rgn_best_release, rgn_best_locate, rgn_best_block_size,
     rgn_best_trim, rgn_best_allocate_aligned, RGNKindBest},
    nullptr, 0, &rgn_sbrk_source, &heap_state, nullptr,
};

constinit RgnRegion* rgn_malloc_region = &rgn_heap_region;

// Fetches the page size once and keeps it in rgn_common; later calls only read it.
size_t rgn_page_size() {
  if (!rgn_common.page_size) rgn_common.page_size = static_cast<size_t>(getpagesize());
  return rgn_common.page_size;
}

// A source increment as the region uses it: a whole number of granules.
static bool normal_increment(size_t increment, size_t* out) {
  // With a 16-byte granule: 0 becomes the page size, 8 becomes 16 and 24 becomes 384; a product
  // that would overflow makes the call fail.
  if (!increment) increment = rgn_page_size();
  if (increment % kRgnGranule) {
    if (kRgnGranule % increment == 0) {
      increment = kRgnGranule;
    } else {
      if (increment > SIZE_MAX / kRgnGranule) return false;
      increment *= kRgnGranule;
    }
  }
  *out = increment;
  return true;
}

static bool is_best_fit(const RgnRegionState* st) { return st->mode & RGNKindBestFit; }

static void fix_unchecked(RgnRegionState* st) {
  // Tracing or the debug kind always clears RGNModeUnchecked, whatever the caller asked for.
  if (st->mode & RGNModeNeedsCheck) st->mode &= ~RGNModeUnchecked;
}

RgnRegion* rgn_region_open(const RgnMemorySource* source, const RgnMethod* method, uintptr_t mode) {
  if (!source || !method || !source->memory) return nullptr;
  rgn_page_size();
  RgnRegion* heap = &rgn_heap_region;
  // The region record itself comes from the heap region, and the fail path releases it back there.
  auto* r = static_cast<RgnRegion*>(heap->method.allocate(heap, sizeof(RgnRegion)));
  if (!r) return nullptr;
  r->method = *method;
  r->origin_file = nullptr;
  r->origin_line = 0;
  r->source = source;
  r->state = nullptr;
  r->next = nullptr;
  uintptr_t kind = method->kind & 0xffff;

  if (source->event) {
    void* ready = nullptr;
    // A negative answer fails. A positive one must set ready to a state carrying this kind bit,
    // and such a region is not linked into the heap list. Zero goes on to build a first segment.
    int answer = source->event(r, RGNEventOpen, reinterpret_cast<uintptr_t>(&ready), source);
    if (answer < 0) goto fail;
    if (answer > 0) {
      if (!ready) goto fail;
      auto* st = align_up_ptr(static_cast<RgnRegionState*>(ready), kRgnGranule);
      if (!(st->mode & kind)) goto fail;
      r->state = st;
      return r;
    }
  }

  {
    size_t increment, size;
    if (!normal_increment(source->increment, &increment)) goto fail;
    if (increment > SIZE_MAX - kRgnFirstSegmentExtra) goto fail;
    // Rounds increment + 342 down to a multiple of increment: 4096 gives 4096, and 16 gives 352.
    size = (increment + kRgnFirstSegmentExtra) / increment * increment;
    void* memory = source->memory(r, nullptr, 0, size, source);
    if (!memory) goto fail;

    char* p = align_up_ptr(static_cast<char*>(memory), kRgnGranule);
    auto* st = reinterpret_cast<RgnRegionState*>(p);
    // Best-fit kinds clear the full 22-word state; pool and last clear only its first six words.
    size_t state_size = (kind & RGNKindBestFit) ? kRgnBestStateSize : kRgnLeanStateSize;
    memset(st, 0, state_size);
    st->mode = (mode & RGNModeBits) | kind;
    fix_unchecked(st);
    st->increment = increment;

    auto* seg = reinterpret_cast<RgnSegment*>(p + state_size);
    seg->region = r;
    seg->next = nullptr;
    seg->base = memory;
    seg->extent = size;
    seg->end = reinterpret_cast<char*>(
        (reinterpret_cast<uintptr_t>(memory) + size) & ~(kRgnGranule - 1));
    seg->block_area = size;
    seg->free_tail = nullptr;
    seg->unused = 0;

    RgnBlock* b = seg_first(seg);
    b->segment = seg;
    // The first block reaches end, less its own header and the sentinel's header.
    b->size = static_cast<uintptr_t>(seg->end - reinterpret_cast<char*>(b)) - 2 * kRgnHeader;
    blk_mark_last(b);
    RgnBlock* sentinel = seg_sentinel(seg);
    sentinel->segment = seg;
    // The sentinel is in use, and PrevFree is set because the one block before it is free.
    sentinel->size = RGNBlockInUse | RGNBlockPrevFree;
    // Best-fit kinds keep the free end block as st->tail; the other kinds keep it as the segment's
    // free_tail.
    if (kind & RGNKindBestFit)
      st->tail = b;
    else
      seg->free_tail = b;
    st->segments = seg;
    r->state = st;
    r->next = heap->next;
    heap->next = r;
    return r;
  }

fail:
  heap->method.release(heap, r);
  return nullptr;
}

// s is n + 152 rounded up to the increment: n 1000 with increment 4096 gives 4096. The first
// segment is tried for growth in place before a new segment is taken.
RgnBlock* rgn_region_add_memory(RgnRegion* r, size_t n, RgnTreeRemoveFn tree_remove) {
  RgnRegionState* st = r->state;
  const RgnMemorySource* src = r->source;
  if (!st->increment) st->increment = rgn_page_size();
  size_t increment = st->increment;
  size_t s;
  if (n > SIZE_MAX - kRgnGrowthExtra) return nullptr;
  if (!round_up_checked(n + kRgnGrowthExtra, increment, &s)) return nullptr;
  bool best = is_best_fit(st);
  RgnBlock* b = nullptr;

  // Offer the first segment for growth in place.
  if (RgnSegment* seg = st->segments) {
    // d counts the first segment's free tail in whole increments, so only s - d more is asked: a
    // tail of size 8176 gives d 8192. When d equals s, s gains one increment so the segment still
    // grows.
    size_t d = 0;
    if (best && st->tail && st->tail->segment == seg)
      d = (blk_size(st->tail) + kRgnHeader) / increment * increment;
    if (s == d && s <= SIZE_MAX - increment) s += increment;
    if (d < s && seg->extent <= SIZE_MAX - (s - d)) {
      size_t grow = s - d;
      if (src->memory(r, seg->base, seg->extent, seg->extent + grow, src) == seg->base) {
        RgnBlock* sentinel = seg_sentinel(seg);
        // The free block before the sentinel leaves its tail, list or tree slot. It then grows
        // over the new bytes, taking in the old sentinel's header.
        if (best && (sentinel->size & RGNBlockPrevFree)) {
          RgnBlock* f = blk_free_before(sentinel);
          if (f == st->tail)
            st->tail = nullptr;
          else if (blk_is_list_member(f))
            rgn_list_unlink(st, f);
          else
            tree_remove(st, blk_size(f), f);
          f->size = blk_size(f) + grow;
          b = f;
        } else if (!best && seg->free_tail) {
          b = seg->free_tail;
          seg->free_tail = nullptr;
          b->size = blk_size(b) + grow;
        } else {
          b = sentinel;  // its segment word already names the segment
          // The old sentinel header starts the new block, and the new sentinel takes the last
          // header: grow 4096 gives size 4080.
          b->size = grow - kRgnHeader;
        }
        seg->extent += grow;
        seg->end += grow;
        seg->block_area += grow;
      }
    }
  }

  // Otherwise a new segment.
  if (!b) {
    void* memory;
    for (;;) {
      // A positive event answer retries; zero sets RGNStateRetryOnce and fails; a negative answer
      // fails. Busy is cleared during the call so the handler's own calls on the region are not
      // refused.
      memory = src->memory(r, nullptr, 0, s, src);
      if (memory) break;
      if (!src->event) return nullptr;
      uintptr_t busy = st->mode & RGNStateBusy;
      st->mode &= ~RGNStateBusy;
      int answer = src->event(r, RGNEventNoMemory, s, src);
      st->mode |= busy;
      if (answer > 0) continue;
      if (answer == 0) st->mode |= RGNStateRetryOnce;
      return nullptr;
    }
    auto* seg = align_up_ptr(static_cast<RgnSegment*>(memory), kRgnGranule);
    seg->region = r;
    seg->base = memory;
    seg->extent = s;
    seg->end = reinterpret_cast<char*>(
        (reinterpret_cast<uintptr_t>(memory) + s) & ~(kRgnGranule - 1));
    seg->free_tail = nullptr;
    seg->unused = 0;
    b = seg_first(seg);
    b->segment = seg;
    b->size = static_cast<uintptr_t>(seg->end - reinterpret_cast<char*>(b)) - 2 * kRgnHeader;
    // Here block_area is the first block's data size, whereas for the first segment it is the
    // whole extent.
    seg->block_area = b->size;
    if (best) {
      // Sorted by base address, highest first.
      RgnSegment** link = &st->segments;
      while (*link && reinterpret_cast<uintptr_t>((*link)->base) >= reinterpret_cast<uintptr_t>(memory))
        link = &(*link)->next;
      seg->next = *link;
      *link = seg;
    } else {
      seg->next = st->segments;
      st->segments = seg;
    }
  }

  RgnBlock* sentinel = blk_next(b);
  sentinel->segment = b->segment;
  sentinel->size = RGNBlockInUse;

  // A tail outside the first segment is retired.
  if (st->tail && st->tail->segment != st->segments) {
    // A tail outside the first segment stops being the tail. Best-fit kinds mark it in use and
    // pending, push it on the cache for its size and clear PrevFree after it. The other kinds give
    // it back to its segment's free_tail.
    RgnBlock* t = st->tail;
    st->tail = nullptr;
    blk_next(t)->size &= ~RGNBlockPrevFree;
    if (best) {
      t->size = blk_size(t) | RGNBlockInUse | RGNBlockPendingFree;
      rgn_cache_push(st, rgn_cache_index(blk_size(t)), t);
    } else {
      t->segment->free_tail = t;
    }
  }
  return b;
}

// A partial return cuts d, which is n rounded down to the source unit and then to the granule. If
// fewer than 48 bytes of n would stay, one region increment more is kept: unit 4096 and n 8200
// give d 8192, then 4096. A d of 0, or one not above the increment in that case, returns -1.
int rgn_region_return_memory(RgnRegion* r, RgnSegment* seg, size_t n) {
  RgnRegionState* st = r->state;
  const RgnMemorySource* src = r->source;
  if (n < seg->block_area) {
    size_t unit = src->increment ? src->increment : rgn_page_size();
    size_t d = n / unit * unit;
    d &= ~(kRgnGranule - 1);
    if (!d) return -1;
    if (d < n && n - d < kRgnReturnKeep) {
      if (d <= st->increment) return -1;
      d -= st->increment;
    }
    if (src->memory(r, seg->base, seg->extent, seg->extent - d, src) != seg->base) return -1;
    seg->extent -= d;
    seg->block_area -= d;
    seg->end -= d;
    RgnBlock* sentinel = seg_sentinel(seg);
    sentinel->segment = seg;
    sentinel->size = RGNBlockInUse;
    return 0;
  }
  // A whole segment is unlinked before the source call and linked back at the same place if the
  // source refuses.
  RgnSegment** link = &st->segments;
  while (*link && *link != seg) link = &(*link)->next;
  if (!*link) return -1;
  *link = seg->next;
  if (src->memory(r, seg->base, seg->extent, 0, src) == seg->base) return 0;
  *link = seg;
  return -1;
}

// Bits 0 with on 0 only reads the mode, and a checked region that is already busy gives 0. Only
// RGNModeBits change, fix_unchecked runs again, and the earlier mode comes back without the busy
// bit.
uintptr_t rgn_region_set_mode(RgnRegion* r, uintptr_t bits, int on) {
  RgnRegionState* st = r->state;
  if (!bits && !on) return st->mode;
  if (rgn_checked(st)) {
    if (st->mode & RGNStateBusy) return 0;
    st->mode |= RGNStateBusy;
  }
  uintptr_t before = st->mode & ~RGNStateBusy;
  if (on)
    st->mode |= bits & RGNModeBits;
  else
    st->mode &= ~(bits & RGNModeBits);
  fix_unchecked(st);
  st->mode &= ~RGNStateBusy;
  return before;
}

int rgn_region_summarize(RgnRegion* r, RgnRegionSummary* sum) {
  RgnRegionState* st = r->state;
  if (!sum) return -1;
  bool checked = rgn_checked(st);
  if (checked) {
    if (st->mode & RGNStateBusy) return -1;
    st->mode |= RGNStateBusy;
  }
  memset(sum, 0, sizeof *sum);
  uintptr_t kind = st->mode & RGNKindMask;
  // The stride is element_size rounded up to the granule: 20 gives 32, and a stride of 0 skips the
  // pool counts.
  size_t stride = round_up(st->element_size, kRgnGranule);
  for (RgnSegment* seg = st->segments; seg; seg = seg->next) {
    sum->segment_count++;
    sum->extent += seg->extent;
    RgnBlock* first = seg_first(seg);
    RgnBlock* sentinel = seg_sentinel(seg);
    if (kind & RGNKindBestFit) {
      for (RgnBlock* b = first; b != sentinel; b = blk_next(b)) {
        size_t size = blk_size(b);
        if (blk_in_use(b)) {
          size_t busy = size;
          // Debug counts a busy block's second data word, and profile its last data word, instead
          // of the block size.
          if (kind == RGNKindDebug) busy = reinterpret_cast<size_t*>(blk_data(b))[1];
          if (kind == RGNKindProfile) busy = reinterpret_cast<size_t*>(blk_data(b) + size)[-1];
          sum->busy_count++;
          sum->busy_bytes += busy;
          if (busy > sum->largest_busy) sum->largest_busy = busy;
        } else {
          sum->free_count++;
          sum->free_bytes += size;
          if (size > sum->largest_free) sum->largest_free = size;
        }
      }
    } else if (kind == RGNKindLast) {
      char* start = reinterpret_cast<char*>(first);
      char* stop = reinterpret_cast<char*>(sentinel);
      if (RgnBlock* ft = seg->free_tail) {
        size_t free_bytes = blk_size(ft) + kRgnHeader;
        sum->free_count++;
        sum->free_bytes += free_bytes;
        if (free_bytes > sum->largest_free) sum->largest_free = free_bytes;
        stop -= free_bytes;
      }
      if (stop > start) {
        size_t busy = static_cast<size_t>(stop - start);
        sum->busy_count++;
        sum->busy_bytes += busy;
        if (busy > sum->largest_busy) sum->largest_busy = busy;
      }
    } else if (kind == RGNKindPool && stride) {
      // Pool slots between the first block and the sentinel count as busy; the free list length is
      // subtracted after the walk.
      sum->busy_count += static_cast<size_t>(reinterpret_cast<char*>(sentinel) -
                                             reinterpret_cast<char*>(first)) / stride;
    }
  }
  if (kind == RGNKindPool && stride) {
    size_t free_elements = 0;
    for (void* e = st->held; e; e = *static_cast<void**>(e)) ++free_elements;
    sum->free_count = free_elements;
    sum->busy_count = sum->busy_count > free_elements ? sum->busy_count - free_elements : 0;
    if (sum->busy_count) sum->largest_busy = st->element_size;
    if (sum->free_count) sum->largest_free = st->element_size;
    sum->busy_bytes = sum->busy_count * st->element_size;
    sum->free_bytes = sum->free_count * st->element_size;
  }
  if (checked) st->mode &= ~RGNStateBusy;
  return 0;
}

// Only the last stretch can change size, since the break must sit at address + old_size. New
// memory returns the old break and the other calls return address; a move beyond INTPTR_MAX fails.
void* rgn_sbrk_memory(RgnRegion*, void* address, size_t old_size, size_t new_size,
                      const RgnMemorySource*) {
  void* brk_now = sbrk(0);
  if (brk_now == reinterpret_cast<void*>(-1)) return nullptr;
  if (old_size && brk_now != static_cast<char*>(address) + old_size) return nullptr;
  // A move beyond what a signed increment holds would turn around.
  intptr_t delta;
  if (new_size >= old_size) {
    if (new_size - old_size > static_cast<size_t>(INTPTR_MAX)) return nullptr;
    delta = static_cast<intptr_t>(new_size - old_size);
  } else {
    if (old_size - new_size > static_cast<size_t>(INTPTR_MAX)) return nullptr;
    delta = -static_cast<intptr_t>(old_size - new_size);
  }
  void* before = sbrk(delta);
  if (before == reinterpret_cast<void*>(-1)) return nullptr;
  return old_size ? address : before;
}

// New memory allocates, size 0 releases and returns address on success, and anything else resizes
// with flags 0.
void* rgn_heap_memory(RgnRegion*, void* address, size_t old_size, size_t new_size,
                      const RgnMemorySource*) {
  RgnRegion* heap = &rgn_heap_region;
  if (!address && !old_size) return heap->method.allocate(heap, new_size);
  if (!new_size) return heap->method.release(heap, address) == 0 ? address : nullptr;
  return heap->method.resize(heap, address, new_size, 0);
}
