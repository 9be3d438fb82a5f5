// Region memory allocator: inline helpers on blocks, segments and the lock
// protocol, shared by the region core and the methods.
//
// A block is a two-word header {segment, size word} followed by its data
// area; the next header follows the data area directly, and each segment's
// block area ends with a sentinel header of size word InUse (plus PrevFree).
// Data word k is the k-th word after the header.  A free block's last data
// word holds its own header address, and the block after it carries
// RGNBlockPrevFree, which is how a block finds a free predecessor.
#ifndef TAMSEL_ALLOCATOR_BLOCK_H
#define TAMSEL_ALLOCATOR_BLOCK_H

#include "allocator/region.h"

inline size_t blk_size(const RgnBlock* b) { return b->size & ~RGNBlockFlags; }
inline uintptr_t blk_flags(const RgnBlock* b) { return b->size & RGNBlockFlags; }
inline char* blk_data(RgnBlock* b) { return reinterpret_cast<char*>(b + 1); }
inline RgnBlock* blk_of(const void* data) {
  return reinterpret_cast<RgnBlock*>(const_cast<char*>(static_cast<const char*>(data))) - 1;
}
inline RgnBlock* blk_next(RgnBlock* b) { return reinterpret_cast<RgnBlock*>(blk_data(b) + blk_size(b)); }
// Data word k, as a link to another block header.
inline RgnBlock*& blk_link(RgnBlock* b, int k) { return reinterpret_cast<RgnBlock**>(b + 1)[k]; }
inline bool blk_in_use(const RgnBlock* b) {
  return (b->size & (RGNBlockInUse | RGNBlockPendingFree)) == RGNBlockInUse;
}
inline bool blk_pending(const RgnBlock* b) {
  return (b->size & (RGNBlockInUse | RGNBlockPendingFree)) == (RGNBlockInUse | RGNBlockPendingFree);
}
inline bool blk_free(const RgnBlock* b) { return !(b->size & RGNBlockInUse); }
// A free block's last data word names its header.
inline void blk_mark_last(RgnBlock* b) { reinterpret_cast<RgnBlock**>(blk_next(b))[-1] = b; }
// The free block before b (valid when b carries RGNBlockPrevFree).
inline RgnBlock* blk_free_before(RgnBlock* b) { return reinterpret_cast<RgnBlock**>(b)[-1]; }

inline RgnBlock* seg_first(RgnSegment* s) { return reinterpret_cast<RgnBlock*>(s + 1); }
inline RgnBlock* seg_sentinel(RgnSegment* s) { return reinterpret_cast<RgnBlock*>(s->end) - 1; }

// The first segment of the region whose first header lies below the address
// and whose sentinel lies above it.
inline RgnSegment* seg_holding(RgnRegionState* st, const void* address) {
  const char* a = static_cast<const char*>(address);
  for (RgnSegment* s = st->segments; s; s = s->next)
    if (reinterpret_cast<char*>(seg_first(s)) < a && a < reinterpret_cast<char*>(seg_sentinel(s)))
      return s;
  return nullptr;
}

inline size_t round_up(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }
// n rounded up to a whole number of units; false when that overflows.
inline bool round_up_checked(size_t n, size_t unit, size_t* out) {
  size_t r = n % unit;
  if (r == 0) { *out = n; return true; }
  if (n > SIZE_MAX - (unit - r)) return false;
  *out = n + (unit - r);
  return true;
}
// The block size that serves a request of n bytes: whole granules, at least one.
inline bool rgn_block_size_for(size_t n, size_t* out) {
  if (n > SIZE_MAX - (kRgnGranule - 1)) return false;
  size_t s = (n + kRgnGranule - 1) & ~(kRgnGranule - 1);
  *out = s ? s : kRgnMinBlock;
  return true;
}
template <typename T> inline T* align_up_ptr(T* p, size_t unit) {
  return reinterpret_cast<T*>(round_up(reinterpret_cast<uintptr_t>(p), unit));
}

// The pending cache of a block size: one per small size, the last for the rest.
inline int rgn_cache_index(size_t size) {
  return size <= kRgnSmallMax ? static_cast<int>(size / kRgnGranule) - 1 : kRgnCaches - 1;
}
inline void rgn_cache_push(RgnRegionState* st, int index, RgnBlock* b) {
  blk_link(b, 0) = st->pending[index];
  st->pending[index] = b;
}

// Unlinks a free block of two granules or more whose data word 2 marks it as
// a list member (small list, chain of a tree node, or a flush's collection).
inline bool blk_is_list_member(RgnBlock* b) {
  return blk_size(b) >= 2 * kRgnGranule && blk_link(b, 2) == b;
}
inline void rgn_list_unlink(RgnRegionState* st, RgnBlock* b) {
  RgnBlock* next = blk_link(b, 0);
  RgnBlock* prev = blk_link(b, 1);
  if (next) blk_link(next, 1) = prev;
  if (prev)
    blk_link(prev, 0) = next;
  else if (blk_size(b) <= kRgnSmallMax)  // chain and collection members always have a prev
    st->small_lists[rgn_cache_index(blk_size(b))] = next;
}

// The lock protocol.  A checked region refuses an operation while another one
// is under way; a nested call runs inside the operation that holds it.
inline bool rgn_checked(const RgnRegionState* st) { return !(st->mode & RGNModeUnchecked); }
inline bool rgn_take_nested(RgnRegionState* st) {
  if (!(st->mode & RGNStateNestedCall)) return false;
  st->mode &= ~RGNStateNestedCall;
  return true;
}
inline bool rgn_enter(RgnRegionState* st, bool nested) {
  if ((st->mode & RGNModeUnchecked) || nested) return true;
  if (st->mode & RGNStateBusy) return false;
  st->mode |= RGNStateBusy;
  return true;
}
inline void rgn_leave(RgnRegionState* st, bool nested) {
  if (!(st->mode & RGNModeUnchecked) && !nested) st->mode &= ~RGNStateBusy;
}
// A trace line is due: checked region, outside call, tracing on, trace installed.
inline bool rgn_tracing(const RgnRegion* r, bool nested) {
  uintptr_t m = r->state->mode;
  return !(m & RGNModeUnchecked) && !nested && (m & RGNModeTracing) && rgn_common.trace;
}
inline void rgn_bad_address(RgnRegion* r, const void* address) {
  if (r->source->event)
    r->source->event(r, RGNEventBadAddress, reinterpret_cast<uintptr_t>(address), r->source);
}
inline uintptr_t rgn_kind(const RgnRegion* r) { return r->state->mode & RGNKindMask; }

#endif  // TAMSEL_ALLOCATOR_BLOCK_H
