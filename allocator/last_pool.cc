// Region memory allocator: the last-block and pool methods.
//
// Rgnlast allocates by cutting the free tail of a segment; a block is just
// the bytes from its address to the next block or to the free tail, and the
// state's `held` names the most recent one, the only block that can be
// released or resized.  Rgnpool hands out elements of one size (fixed by the
// first request) with a stride of that size in whole granules; a free
// element holds the next free one in its first word and the pool marker in
// its second, and the state's `held` heads the free list.
#include "allocator/last_pool.h"

#include <string.h>

#include "allocator/block.h"

namespace {

// Writes a block header at `at` whose size counts the bytes after the header; the segment's
// free_tail must be set to it by the caller.
RgnBlock* write_free_tail(char* at, RgnSegment* seg, size_t size) {
  auto* f = reinterpret_cast<RgnBlock*>(at);
  f->segment = seg;
  f->size = size;
  return f;
}

// --- Rgnlast ----------------------------------------------------------------

// The most recent block's size: up to its segment's free tail, or to the
// sentinel when there is none.  It always lies in the first segment.
size_t last_held_size(RgnRegionState* st) {
  RgnSegment* seg = st->segments;
  char* held = reinterpret_cast<char*>(st->held);
  // Without a free tail the block runs up to the sentinel.
  char* stop = seg->free_tail ? reinterpret_cast<char*>(seg->free_tail)
                              : reinterpret_cast<char*>(seg_sentinel(seg));
  return static_cast<size_t>(stop - held);
}

// Searches for a segment whose free tail fits s, else asks for new memory, retrying once when
// RGNStateRetryOnce is set, then cuts s bytes from the chosen tail and makes them the held block.
void* last_allocate(RgnRegion* r, size_t n, bool nested) {
  RgnRegionState* st = r->state;
  if (!rgn_enter(st, nested)) return nullptr;
  size_t s;
  // A request whose block size overflows gives null.
  if (!rgn_block_size_for(n, &s)) {
    rgn_leave(st, nested);
    return nullptr;
  }
  RgnSegment* seg = nullptr;
  char* result = nullptr;
  size_t c = 0;
  for (;;) {
    // A segment whose free tail holds s bytes in all moves to the head.
    RgnSegment** link = &st->segments;
    for (; *link; link = &(*link)->next) {
      RgnBlock* ft = (*link)->free_tail;
      // The tail's header bytes are usable because the block starts where that header is: a tail
      // of size 48 with a 16-byte header fits any s up to 64.
      if (ft && blk_size(ft) + kRgnHeader >= s) break;
    }
    // Moving the segment to the head keeps the held block in the first segment, which release,
    // resize and last_held_size rely on.
    if (*link) {
      seg = *link;
      *link = seg->next;
      seg->next = st->segments;
      st->segments = seg;
      result = reinterpret_cast<char*>(seg->free_tail);
      c = blk_size(seg->free_tail);
      break;
    }
    if (RgnBlock* b = rgn_common.add_memory(r, s, nullptr)) {
      seg = b->segment;
      result = reinterpret_cast<char*>(b);
      c = blk_size(b);
      break;
    }
    // The flag is cleared before retrying, so a second failure returns null.
    if (st->mode & RGNStateRetryOnce) {
      st->mode &= ~RGNStateRetryOnce;
      continue;
    }
    rgn_leave(st, nested);
    return nullptr;
  }
  // With c 48 and s 32 the bytes left are 16 plus a header, giving a new tail of size 16; when s
  // exceeds c there is no room for a header and the leftover bytes stay in the block.
  seg->free_tail = s <= c ? write_free_tail(result + s, seg, c - s) : nullptr;
  st->held = reinterpret_cast<RgnBlock*>(result);
  // The trace carries the requested n, not the block size s.
  if (rgn_tracing(r, nested)) rgn_common.trace(r, nullptr, result, n);
  rgn_leave(st, nested);
  return result;
}

// Trim of both lean methods: every free tail goes back to the source.
int lean_trim(RgnRegion* r) {
  // Each free tail is handed back: the whole segment when the tail spans its block area, else the
  // tail's bytes with its header; a refusal puts the tail back.
  RgnRegionState* st = r->state;
  if (!rgn_enter(st, false)) return -1;
  for (RgnSegment* seg = st->segments, *next; seg; seg = next) {
    next = seg->next;
    RgnBlock* ft = seg->free_tail;
    if (!ft) continue;
    seg->free_tail = nullptr;
    size_t offer = blk_size(ft) == seg->block_area ? seg->extent : blk_size(ft) + kRgnHeader;
    if (rgn_common.return_memory(r, seg, offer) != 0) seg->free_tail = ft;
  }
  rgn_leave(st, false);
  return 0;
}

// --- Rgnpool ----------------------------------------------------------------

size_t pool_stride(const RgnRegionState* st) { return round_up(st->element_size, kRgnGranule); }

// Word 0 links to the previous head and word 1 holds the pool marker; a stride of at least one
// granule leaves room for both.
void pool_push(RgnRegionState* st, char* element) {
  auto* words = reinterpret_cast<uintptr_t*>(element);
  words[0] = reinterpret_cast<uintptr_t>(st->held);
  words[1] = kRgnPoolMarker;
  st->held = reinterpret_cast<RgnBlock*>(element);
}

// Cuts [from, to) into elements as long as a whole stride fits.
void pool_cut(RgnRegionState* st, char* from, char* to) {
  size_t stride = pool_stride(st);
  // Testing to >= from first keeps the subtraction from going negative; stride 32 over 100 bytes
  // makes 3 elements and leaves 4 bytes.
  while (to >= from && static_cast<size_t>(to - from) >= stride) {
    pool_push(st, from);
    from += stride;
  }
}

// A linear walk of the free list through each element's word 0.
bool pool_on_free_list(RgnRegionState* st, const void* element) {
  for (void* e = st->held; e; e = *static_cast<void**>(e))
    if (e == element) return true;
  return false;
}

// Finds the segment holding the address, rounds down to a stride boundary counted from the first
// header and gives the offset inside that element, unless the element does not fit before the
// sentinel or is free.
intptr_t pool_locate(RgnRegion* r, void* address, bool nested) {
  RgnRegionState* st = r->state;
  if (!rgn_enter(st, nested)) return -1;
  intptr_t answer = -1;
  if (st->element_size) {
    size_t stride = pool_stride(st);
    char* a = static_cast<char*>(address);
    for (RgnSegment* seg = st->segments; seg; seg = seg->next) {
      char* first = reinterpret_cast<char*>(seg_first(seg));
      char* sentinel = reinterpret_cast<char*>(seg_sentinel(seg));
      if (a < first || a >= sentinel) continue;
      // With stride 32 and the address 70 bytes past the first header, e is first + 64 and the
      // offset 6.
      char* e = first + static_cast<size_t>(a - first) / stride * stride;
      if (static_cast<size_t>(sentinel - e) >= stride &&
          !(reinterpret_cast<uintptr_t*>(e)[1] == kRgnPoolMarker && pool_on_free_list(st, e)))
        answer = a - e;
      // Segments do not overlap, so the first holding segment decides.
      break;
    }
  }
  rgn_leave(st, nested);
  return answer;
}

}  // namespace

void* rgn_last_allocate(RgnRegion* r, size_t n) {
  return last_allocate(r, n, rgn_take_nested(r->state));
}

void* rgn_last_allocate_nested(RgnRegion* r, size_t n) { return last_allocate(r, n, true); }

// Only the held block can be released; its bytes and any tail behind it become one free tail up to
// the sentinel.
int rgn_last_release(RgnRegion* r, void* address) {
  if (!address) return 0;
  RgnRegionState* st = r->state;
  if (!rgn_enter(st, false)) return -1;
  // Any other address is refused; it is reported only when the region is checked.
  if (address != st->held) {
    if (rgn_checked(st)) rgn_bad_address(r, address);
    rgn_leave(st, false);
    return -1;
  }
  // Traced before held is cleared, because the size is read through held.
  if (rgn_tracing(r, false)) rgn_common.trace(r, address, nullptr, last_held_size(st));
  RgnSegment* seg = st->segments;
  char* a = static_cast<char*>(address);
  st->held = nullptr;
  seg->free_tail = write_free_tail(
      a, seg, static_cast<size_t>(reinterpret_cast<char*>(seg_sentinel(seg)) - a) - kRgnHeader);
  rgn_leave(st, false);
  return 0;
}

// Only the held block can be resized: in place when the segment reaches, else by growing the
// segment at its base, else by moving when a flag permits.
void* rgn_last_resize(RgnRegion* r, void* address, size_t n, int flags) {
  RgnRegionState* st = r->state;
  if (!address) {
    void* p = last_allocate(r, n, false);
    if (p && (flags & RGNResizeZeroFill)) memset(p, 0, n);
    return p;
  }
  if (n == 0) {
    rgn_last_release(r, address);
    return nullptr;
  }
  if (!rgn_enter(st, false)) return nullptr;
  if (address != st->held) {
    if (rgn_checked(st)) rgn_bad_address(r, address);
    rgn_leave(st, false);
    return nullptr;
  }
  RgnSegment* seg = st->segments;
  char* a = static_cast<char*>(address);
  // avail counts from the block to the sentinel, so it includes the current free tail.
  size_t avail = static_cast<size_t>(reinterpret_cast<char*>(seg_sentinel(seg)) - a);
  RgnBlock* ft = seg->free_tail;
  // old is the block's current size: up to the tail, or to the sentinel without one.
  size_t old = ft ? static_cast<size_t>(reinterpret_cast<char*>(ft) - a) : avail;
  size_t s;
  if (!rgn_block_size_for(n, &s)) {
    rgn_leave(st, false);
    return nullptr;
  }
  // The tail is dropped while resizing; a failed growth and move restores it.
  seg->free_tail = nullptr;
  char* block = a;
  if (s > avail) {
    size_t grow;
    // The growth is rounded to the increment, and the source must extend the segment at its own
    // base, else the move path is taken.
    if (round_up_checked(s - avail, st->increment, &grow) && seg->extent <= SIZE_MAX - grow &&
        r->source->memory(r, seg->base, seg->extent, seg->extent + grow, r->source) == seg->base) {
      seg->extent += grow;
      seg->end += grow;
      seg->block_area += grow;
      // The sentinel is rewritten at the new end and marked in use so walks still stop there.
      RgnBlock* sentinel = seg_sentinel(seg);
      sentinel->segment = seg;
      sentinel->size = RGNBlockInUse;
      avail += grow;
    } else {
      // A failed growth keeps the free tail that was there.
      char* moved = nullptr;
      // The nested allocation runs inside the lock held here and may bring another segment to the
      // head or add a new one.
      if (flags & (RGNResizeKeepContents | RGNResizeMayMove)) moved = static_cast<char*>(last_allocate(r, s, true));
      if (!moved) {
        seg->free_tail = ft;
        st->held = reinterpret_cast<RgnBlock*>(a);
        rgn_leave(st, false);
        return nullptr;
      }
      // The old bytes are copied only with RGNResizeKeepContents; RGNResizeMayMove alone moves
      // without copying.
      if (flags & RGNResizeKeepContents) memcpy(moved, a, old);
      RgnSegment* first = st->segments;
      // When the new block is in another segment, the old block and everything after it become the
      // old segment's free tail.
      if (first != seg) seg->free_tail = write_free_tail(a, seg, avail - kRgnHeader);
      seg = first;
      // avail is recounted from the moved block in the head segment, and the tail cut by
      // last_allocate is rebuilt below.
      avail = static_cast<size_t>(reinterpret_cast<char*>(seg_sentinel(seg)) - moved);
      seg->free_tail = nullptr;
      block = moved;
    }
  }
  // A new tail needs room for its header; a smaller remainder stays inside the block.
  if (avail >= s + kRgnHeader) seg->free_tail = write_free_tail(block + s, seg, avail - s - kRgnHeader);
  st->held = reinterpret_cast<RgnBlock*>(block);
  if (rgn_tracing(r, false)) rgn_common.trace(r, address, block, n);
  rgn_leave(st, false);
  // Fill covers the rounded size: old 32 and s 64 clears bytes 32 to 63.
  if ((flags & RGNResizeZeroFill) && s > old) memset(block + old, 0, s - old);
  return block;
}

// Any address from the held block up to the first segment's sentinel gives its offset from held,
// free tail bytes included.
intptr_t rgn_last_locate(RgnRegion* r, void* address) {
  RgnRegionState* st = r->state;
  if (!rgn_enter(st, false)) return -1;
  intptr_t answer = -1;
  char* a = static_cast<char*>(address);
  char* held = reinterpret_cast<char*>(st->held);
  if (held && st->segments && a >= held && a < reinterpret_cast<char*>(seg_sentinel(st->segments)))
    answer = a - held;
  rgn_leave(st, false);
  return answer;
}

intptr_t rgn_last_block_size(RgnRegion* r, void* address) {
  RgnRegionState* st = r->state;
  if (!rgn_enter(st, false)) return -1;
  intptr_t answer = -1;
  if (address && address == st->held) answer = static_cast<intptr_t>(last_held_size(st));
  rgn_leave(st, false);
  return answer;
}

int rgn_last_trim(RgnRegion* r) { return lean_trim(r); }

// The last-block method serves no aligned requests and always gives null.
void* rgn_last_allocate_aligned(RgnRegion*, size_t, size_t) { return nullptr; }

// The first request fixes the element size and turns every existing free tail into elements; later
// requests must ask for that size exactly.
void* rgn_pool_allocate(RgnRegion* r, size_t n) {
  RgnRegionState* st = r->state;
  if (!n) return nullptr;
  // Every element has the first request's size; another size cannot be served.
  if (st->element_size && st->element_size != n) return nullptr;
  if (!rgn_enter(st, false)) return nullptr;
  if (!st->element_size) {
    // Keeps the round-up of the size to a granule from overflowing.
    if (n > SIZE_MAX - kRgnGranule) {
      rgn_leave(st, false);
      return nullptr;
    }
    st->element_size = n;
    for (RgnSegment* seg = st->segments; seg; seg = seg->next) {
      if (RgnBlock* ft = seg->free_tail) {
        seg->free_tail = nullptr;
        char* from = reinterpret_cast<char*>(ft);
        // The cut covers the tail together with its header.
        pool_cut(st, from, from + blk_size(ft) + kRgnHeader);
      }
    }
  }
  size_t stride = pool_stride(st);
  char* result = nullptr;
  for (;;) {
    if (st->held) {
      result = reinterpret_cast<char*>(st->held);
      auto* words = reinterpret_cast<uintptr_t*>(result);
      st->held = reinterpret_cast<RgnBlock*>(words[0]);
      // Clearing the marker lets locate treat the element as in use without walking the list.
      words[1] = 0;
      break;
    }
    // New elements keep to the segment's stride (counted from its first
    // header), so that locate and release work on them after a growth in
    // place; the request covers the slop of that alignment.
    size_t want;
    RgnBlock* b = nullptr;
    // One element plus one stride, rounded up to the increment or a page, covers aligning the
    // start to the stride and at least one element.
    if (st->element_size <= SIZE_MAX - stride &&
        round_up_checked(st->element_size + stride, st->increment ? st->increment : rgn_page_size(), &want))
      b = rgn_common.add_memory(r, want, nullptr);
    if (b) {
      char* first = reinterpret_cast<char*>(seg_first(b->segment));
      // The first stride boundary at or after the new block: stride 48 and offset 100 from the
      // first header give first + 144.
      char* e = first + round_up(static_cast<size_t>(reinterpret_cast<char*>(b) - first), stride);
      char* sentinel = reinterpret_cast<char*>(seg_sentinel(b->segment));
      // Everything from the next boundary to the sentinel becomes free elements; e itself is
      // returned.
      pool_cut(st, e + stride, sentinel);
      result = e;
      break;
    }
    if (st->mode & RGNStateRetryOnce) {
      st->mode &= ~RGNStateRetryOnce;
      continue;
    }
    rgn_leave(st, false);
    return nullptr;
  }
  if (rgn_tracing(r, false)) rgn_common.trace(r, nullptr, result, st->element_size);
  rgn_leave(st, false);
  return result;
}

intptr_t rgn_pool_locate(RgnRegion* r, void* address) {
  return pool_locate(r, address, rgn_take_nested(r->state));
}

intptr_t rgn_pool_locate_nested(RgnRegion* r, void* address) { return pool_locate(r, address, true); }

int rgn_pool_release(RgnRegion* r, void* address) {
  if (!address) return 0;
  RgnRegionState* st = r->state;
  // Before any element exists nothing can be released.
  if (!st->element_size) return -1;
  // A busy checked region refuses the release without a diagnostic.
  if (rgn_checked(st) && (st->mode & RGNStateBusy)) return -1;
  // Only the exact start of an in-use element passes; a middle address or one already on the free
  // list is refused.
  if (pool_locate(r, address, true) != 0) {
    if (rgn_checked(st)) rgn_bad_address(r, address);
    return -1;
  }
  rgn_enter(st, false);
  pool_push(st, static_cast<char*>(address));
  if (rgn_tracing(r, false)) rgn_common.trace(r, address, nullptr, st->element_size);
  rgn_leave(st, false);
  return 0;
}

void* rgn_pool_resize(RgnRegion* r, void* address, size_t n, int flags) {
  RgnRegionState* st = r->state;
  if (!address) {
    void* p = rgn_pool_allocate(r, n);
    if (p && (flags & RGNResizeZeroFill)) memset(p, 0, n);
    return p;
  }
  if (n == 0) {
    rgn_pool_release(r, address);
    return nullptr;
  }
  // An unchecked region returns the address unchanged, whatever the size.
  if (!rgn_checked(st)) return address;
  if (st->mode & RGNStateBusy) return nullptr;
  // The same size on a valid element keeps it in place and traces the call.
  if (n == st->element_size && pool_locate(r, address, true) == 0) {
    if (rgn_tracing(r, false)) rgn_common.trace(r, address, address, n);
    return address;
  }
  // Any other size or address is reported and gives null.
  rgn_bad_address(r, address);
  return nullptr;
}

// The element size for the exact start of an in-use element, else -1.
intptr_t rgn_pool_block_size(RgnRegion* r, void* address) {
  RgnRegionState* st = r->state;
  return pool_locate(r, address, false) == 0 ? static_cast<intptr_t>(st->element_size) : -1;
}

int rgn_pool_trim(RgnRegion* r) { return lean_trim(r); }

void* rgn_pool_allocate_aligned(RgnRegion*, size_t, size_t) { return nullptr; }

// Table order matches the debug method: allocate, resize, release, locate, block size, trim,
// aligned, kind.
const RgnMethod Rgnlast = {
    rgn_last_allocate,   rgn_last_resize, rgn_last_release,          rgn_last_locate,
    rgn_last_block_size, rgn_last_trim,   rgn_last_allocate_aligned, RGNKindLast,
};

// The pool table follows the same order, with its own kind.
const RgnMethod Rgnpool = {
    rgn_pool_allocate,   rgn_pool_resize, rgn_pool_release,          rgn_pool_locate,
    rgn_pool_block_size, rgn_pool_trim,   rgn_pool_allocate_aligned, RGNKindPool,
};
