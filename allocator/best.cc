// Region memory allocator: the best-fit method.
//
// Where a block can be, by its header bits:
//   in use   InUse                  handed out;
//   pending  InUse | PendingFree    released, not merged: on a pending cache or
//                                   the held block;
//   free     neither                merged with its neighbours: on a small
//                                   list, in the size tree, in a running
//                                   flush's collection, or the tail.
// Merging happens only in a flush; no two free blocks are ever adjacent.
//
// Free-block links (data words):
//   one granule        list 0: header's segment word = previous, word 0 = next;
//   2..7 granules      list: word 0 = next, word 1 = previous, word 2 = self;
//   larger, tree node  word 0 = chain of equal sizes, 1 = left, 2 = right;
//   chain member       word 0 = next, word 1 = previous, word 2 = self;
//   pending            word 0 = next in its cache.
#include "allocator/best.h"

#include <string.h>

#include "allocator/block.h"

namespace {

// Implements best-fit allocation over a region's segments. A released block is not merged at once:
// it is marked pending and parked in a per-size cache or as the single held block. Only
// rgn_best_flush_pending merges such blocks with their neighbours and files the result on a small
// list, in the size tree, or as the first segment's tail. best_allocate tries, in turn, an exact
// pending block, the held block, the small lists, the tree after a partial and then a full flush,
// the tail, and finally new memory; take_block then splits what it found. Outside calls on a
// checked region are refused while it is busy, and nested variants run inside an operation that
// already holds it.
constexpr uintptr_t kPendingBits = RGNBlockInUse | RGNBlockPendingFree;

// A trace line for this method: its own kind only (debug and profile
// regions trace at their own level).
bool best_tracing(const RgnRegion* r, bool nested) {
  return rgn_tracing(r, nested) && (r->state->mode & RGNKindMask) == RGNKindBest;
}

// Finds the segment whose range strictly contains the header. list0_remove needs it to restore the
// segment word that list 0 borrows as its previous link.
RgnSegment* segment_of(RgnRegionState* st, RgnBlock* b) {
  char* a = reinterpret_cast<char*>(b);
  for (RgnSegment* s = st->segments; s; s = s->next)
    if (static_cast<char*>(s->base) < a && a < s->end) return s;
  return nullptr;
}

// --- small lists ------------------------------------------------------------

void list0_push(RgnRegionState* st, RgnBlock* b) {
  RgnBlock* head = st->small_lists[0];
  // The new head has no predecessor, so its borrowed segment word becomes null, and the old head's
  // segment word is pointed back at it.
  b->segment = nullptr;
  blk_link(b, 0) = head;
  if (head) head->segment = reinterpret_cast<RgnSegment*>(b);
  st->small_lists[0] = b;
}

void list0_remove(RgnRegionState* st, RgnBlock* b) {
  auto* prev = reinterpret_cast<RgnBlock*>(b->segment);
  RgnBlock* next = blk_link(b, 0);
  if (prev)
    blk_link(prev, 0) = next;
  else
    st->small_lists[0] = next;
  if (next) next->segment = reinterpret_cast<RgnSegment*>(prev);
  // Once off list 0 the block gets its real segment word back, because rgn_best_holds and the
  // resize growth path read it.
  b->segment = segment_of(st, b);
}

void list_push(RgnRegionState* st, RgnBlock* b) {
  int i = rgn_cache_index(blk_size(b));
  RgnBlock* head = st->small_lists[i];
  blk_link(b, 0) = head;
  blk_link(b, 1) = nullptr;
  // Word 2 naming the block itself is what blk_is_list_member tests. A null word 1 marks the list
  // head, so rgn_list_unlink updates small_lists instead of a predecessor.
  blk_link(b, 2) = b;
  if (head) blk_link(head, 1) = b;
  st->small_lists[i] = b;
}

// Takes a free block out of whatever structure holds it.
void free_unlink(RgnRegionState* st, RgnBlock* b) {
  // A one-granule block fails blk_is_list_member, which needs two granules, so it reaches
  // rgn_best_tree_find; that function's first test sends it to list0_remove. Any other non-member
  // is a tree node.
  if (b == st->tail)
    st->tail = nullptr;
  else if (blk_is_list_member(b))
    rgn_list_unlink(st, b);
  else
    rgn_best_tree_find(st, blk_size(b), b);
}

// --- size tree --------------------------------------------------------------

RgnBlock*& left(RgnBlock* b) { return blk_link(b, 1); }
RgnBlock*& right(RgnBlock* b) { return blk_link(b, 2); }

// Brings the smallest node of a subtree to its top by right rotations along
// the left spine.
RgnBlock* smallest_to_top(RgnBlock* t) {
  // Each pass rotates the left child above t, so the loop ends on a node whose left link is null,
  // the minimum. Callers rely on that free left link.
  while (RgnBlock* c = left(t)) {
    left(t) = right(c);
    right(c) = t;
    t = c;
  }
  return t;
}

// Inserts a free block without splaying; an equal size joins the node's chain.
void tree_insert(RgnRegionState* st, RgnBlock* b) {
  size_t size = blk_size(b);
  blk_link(b, 0) = nullptr;
  left(b) = nullptr;
  right(b) = nullptr;
  // Links are cleared first, so b enters either as a leaf or as a chain member whose words are all
  // rewritten below.
  RgnBlock* t = st->tree;
  if (!t) {
    st->tree = b;
    return;
  }
  for (;;) {
    size_t ts = blk_size(t);
    if (ts > size) {
      if (!left(t)) { left(t) = b; return; }
      t = left(t);
    } else if (ts < size) {
      if (!right(t)) { right(t) = b; return; }
      t = right(t);
    } else {
      // The node itself is the previous link of the first chain member, so rgn_list_unlink never
      // sees a null previous link for a chain member and never touches small_lists for one.
      RgnBlock* first = blk_link(t, 0);
      blk_link(b, 0) = first;
      if (first) blk_link(first, 1) = b;
      blk_link(b, 1) = t;
      blk_link(b, 2) = b;
      blk_link(t, 0) = b;
      return;
    }
  }
}

// --- the search -------------------------------------------------------------

struct Found {
  RgnBlock* block;
};

void* best_allocate(RgnRegion* r, size_t n, bool nested);

}  // namespace

RgnBlock* rgn_best_tree_find(RgnRegionState* st, size_t size, RgnBlock* block) {
  // One-granule blocks never enter the tree: they live on list 0, and this shortcut lets
  // free_unlink remove them through the same call.
  if (block && blk_size(block) == kRgnMinBlock) {
    list0_remove(st, block);
    return block;
  }
  // When given a tree node, the search uses its own size as the key. The tree holds one node per
  // size, with equal sizes chained, so the splay stops on that very node.
  size_t key = block ? blk_size(block) : size;
  RgnBlock* t = st->tree;
  if (!t) return nullptr;

  // Top-down splay: the left tree gathers sizes below the key (each joiner
  // the right child of the last), the right tree sizes above (each joiner the
  // left child of the last).
  uintptr_t frame[2 + 3] = {};
  // frame stands in for a header plus three data words, so the roots of both side trees can be
  // collected through ordinary left and right links; l and rr are the last joiners of each side.
  RgnBlock* holder = reinterpret_cast<RgnBlock*>(frame);
  RgnBlock* l = holder;  // left(holder) = right tree, right(holder) = left tree
  RgnBlock* rr = holder;
  RgnBlock* found = nullptr;
  while (t) {
    size_t ts = blk_size(t);
    if (key == ts) {
      found = t;
      break;
    }
    if (key < ts) {
      RgnBlock* c = left(t);
      if (!c) {
        left(rr) = t;
        rr = t;
        t = nullptr;
        break;
      }
      // t and c straddle the key, so t joins the right tree and c the left tree, and the search
      // goes on in right(c) without a rotation.
      if (blk_size(c) < key) {
        left(rr) = t;
        rr = t;
        right(l) = c;
        l = c;
        t = right(c);
        continue;
      }
      // Both t and c are above the key, so c is rotated above t before joining the right tree;
      // this rotation is what keeps the tree shallow.
      left(t) = right(c);
      right(c) = t;
      t = c;
      if (key == blk_size(c)) {
        found = c;
        break;
      }
      left(rr) = c;
      rr = c;
      t = left(c);
    } else {
      RgnBlock* c = right(t);
      if (!c) {
        right(l) = t;
        l = t;
        t = nullptr;
        break;
      }
      // Mirror of the case above: t and c are both below the key, so t joins the left tree and c
      // the right tree.
      if (blk_size(c) > key) {
        right(l) = t;
        l = t;
        left(rr) = c;
        rr = c;
        t = left(c);
        continue;
      }
      right(t) = left(c);
      left(c) = t;
      t = c;
      if (key == blk_size(c)) {
        found = c;
        break;
      }
      right(l) = c;
      l = c;
      t = right(c);
    }
  }
  if (found) {
    // The subtrees of found are split between the side trees: smaller sizes hang under the left
    // tree's largest joiner, larger ones under the right tree's smallest.
    right(l) = left(found);
    left(rr) = right(found);
  } else {
    right(l) = nullptr;
    left(rr) = nullptr;
  }
  RgnBlock* lt = right(holder);
  RgnBlock* rt = left(holder);
  // With no exact size, the right tree holds only sizes above the key, so its smallest node is the
  // best fit. Example: key 96 among 64, 128 and 256 yields 128. An empty right tree means nothing
  // fits, and the left tree alone becomes the root.
  if (!found) {
    if (!rt) {
      st->tree = lt;
      return nullptr;
    }
    found = smallest_to_top(rt);
    rt = right(found);
  }

  // The result leaves the tree: a chain member takes its place, else the
  // smallest node of the right tree becomes the root.
  if (RgnBlock* member = blk_link(found, 0)) {
    // The promoted member's word 0 still leads the rest of the chain, and the next member's
    // previous link already names it. Overwriting words 1 and 2 therefore makes it the node, and
    // since word 2 no longer names itself it stops testing as a list member.
    left(member) = lt;
    right(member) = rt;
    st->tree = member;
  } else if (rt) {
    // Every size in rt exceeds every size in lt, so the smallest node of rt can take lt as its
    // left subtree; smallest_to_top leaves that left link null.
    rt = smallest_to_top(rt);
    left(rt) = lt;
    st->tree = rt;
  } else {
    st->tree = lt;
  }
  return found;
}

size_t rgn_best_flush_pending(RgnRegionState* st, RgnBlock* keep, int lowest) {
  // The held block is pushed into the last cache first so that this flush merges it too.
  if (st->held) {
    rgn_cache_push(st, kRgnCaches - 1, st->held);
    st->held = nullptr;
  }
  size_t handled = 0;
  // Large merged blocks gather behind a dummy head with list-member links,
  // so that a later merge in the same flush unlinks them like list members.
  uintptr_t frame[2 + 3] = {};
  RgnBlock* collection = reinterpret_cast<RgnBlock*>(frame);
  RgnBlock* first_sentinel = st->segments ? seg_sentinel(st->segments) : nullptr;

  // Caches are drained from the last one down to lowest. Absorbing a pending neighbour lowers
  // lowest to that neighbour's cache, so its zeroed entry is popped and discarded in this same
  // flush rather than left behind.
  for (int i = kRgnCaches - 1; i >= lowest; --i) {
    while (RgnBlock* b = st->pending[i]) {
      st->pending[i] = blk_link(b, 0);
      ++handled;
      if (!(b->size & RGNBlockPendingFree)) continue;  // absorbed earlier in this flush
      RgnBlock* start = b;
      size_t size = blk_size(b);
      // PrevFree means the block before is free, and its last data word names its header. Free
      // blocks are never adjacent, so one step back is all that is needed.
      if (b->size & RGNBlockPrevFree) {
        RgnBlock* p = blk_free_before(b);
        free_unlink(st, p);
        size += blk_size(p) + kRgnHeader;
        start = p;
      }
      // The sentinel carries InUse without PendingFree, so this forward walk stops at the
      // segment's end at the latest.
      for (;;) {
        auto* next = reinterpret_cast<RgnBlock*>(blk_data(start) + size);
        uintptr_t word = next->size;
        if (!(word & RGNBlockInUse)) {
          free_unlink(st, next);
          size += blk_size(next) + kRgnHeader;
        } else if (word & RGNBlockPendingFree) {
          size_t ns = word & ~RGNBlockFlags;
          int index = rgn_cache_index(ns);
          // Zeroing the size word clears the neighbour's PendingFree bit, so its cache entry is
          // skipped when it is popped.
          next->size = 0;
          if (index < lowest) lowest = index;
          size += ns + kRgnHeader;
        } else {
          break;
        }
      }
      // Writing the bare size clears InUse and PrevFree. The block is now free, and whatever
      // precedes it is in use or pending, because a free predecessor was merged above.
      start->size = size;
      // The kept block gets no footer, no PrevFree mark on its successor and no list; the caller
      // absorbs it at once.
      if (start == keep) continue;
      RgnBlock* after = blk_next(start);
      after->size |= RGNBlockPrevFree;
      blk_mark_last(start);
      // Only the end of the first segment produces the tail; a block ending a later segment is
      // filed by size.
      if (after == first_sentinel) {
        st->tail = start;
      } else if (size == kRgnMinBlock) {
        list0_push(st, start);
      } else if (size <= kRgnSmallMax) {
        list_push(st, start);
      } else {
        // The previous link of each collection member is the dummy head or another member, never
        // null, so rgn_list_unlink never touches small_lists for them.
        RgnBlock* head = blk_link(collection, 0);
        blk_link(start, 0) = head;
        blk_link(start, 1) = collection;
        blk_link(start, 2) = start;
        if (head) blk_link(head, 1) = start;
        blk_link(collection, 0) = start;
      }
    }
  }
  for (RgnBlock* b = blk_link(collection, 0); b;) {
    // next is read before the call because tree_insert rewrites word 0.
    RgnBlock* next = blk_link(b, 0);
    tree_insert(st, b);
    b = next;
  }
  // The count includes stale entries, so a nonzero result only says the caches were not empty;
  // best_allocate restarts its search after any.
  return handled;
}

bool rgn_best_holds(RgnRegionState* st, const void* address) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  // An unaligned address is refused before any header is read.
  if (a & (kRgnGranule - 1)) return false;
  RgnSegment* seg = seg_holding(st, address);
  if (!seg) return false;
  RgnBlock* b = blk_of(address);
  // Pending and free blocks fail here, as does a header whose segment word names some other
  // segment.
  if (b->segment != seg || !blk_in_use(b)) return false;
  // The size bound keeps a stray header-like word from naming a block that runs past the sentinel.
  return blk_size(b) <= static_cast<size_t>(reinterpret_cast<char*>(seg_sentinel(seg)) -
                                            static_cast<const char*>(address));
}

size_t rgn_best_bytes_from(RgnRegionState* st, const void* address) {
  RgnSegment* seg = seg_holding(st, address);
  if (!seg) return 0;
  const char* a = static_cast<const char*>(address);
  RgnBlock* sentinel = seg_sentinel(seg);
  // Blocks are walked in address order from the first. An address inside a header counts toward
  // the block that header starts, and free or pending blocks count like in-use ones.
  for (RgnBlock* b = seg_first(seg); b != sentinel; b = blk_next(b)) {
    char* end = blk_data(b) + blk_size(b);
    if (a < end) return static_cast<size_t>(end - a);
  }
  return 0;
}

namespace {

// When release and resize call this nested on a checked region, only the exact data start of an
// in-use block gives 0; anything else raises RGNEventBadAddress and gives -1. Otherwise the result
// is the offset into an in-use block's data, and -1 for a header, a free or pending block, or an
// address outside every segment.
intptr_t best_locate(RgnRegion* r, void* address, bool nested) {
  RgnRegionState* st = r->state;
  if (!rgn_enter(st, nested)) return -1;
  intptr_t answer = -1;
  RgnSegment* seg = seg_holding(st, address);
  if (rgn_checked(st) && nested) {
    if (seg && !(reinterpret_cast<uintptr_t>(address) & (kRgnGranule - 1))) {
      RgnBlock* b = blk_of(address);
      if (b->segment == seg && blk_in_use(b)) answer = 0;
    }
    if (answer) rgn_bad_address(r, address);
  } else if (seg) {
    char* a = static_cast<char*>(address);
    RgnBlock* sentinel = seg_sentinel(seg);
    for (RgnBlock* b = seg_first(seg); b != sentinel; b = blk_next(b)) {
      char* data = blk_data(b);
      // Blocks lie in address order, so an address below this data start lies in its header.
      if (a < data) break;
      if (a < data + blk_size(b)) {
        if (blk_in_use(b)) answer = a - data;
        break;
      }
    }
  }
  rgn_leave(st, nested);
  return answer;
}

// Splits b to s bytes when 32 or more are left over.  The rest becomes the
// tail when it ends the first segment (and the tree is not empty), else the
// held block.
void take_block(RgnRegionState* st, RgnBlock* b, size_t s) {
  // b leaves the free structures, so its successor no longer has a free predecessor. The tail
  // branch sets PrevFree on the sentinel again when the rest becomes free.
  blk_next(b)->size &= ~RGNBlockPrevFree;
  size_t size = blk_size(b);
  if (size >= s + kRgnSplitMin) {
    auto* rest = reinterpret_cast<RgnBlock*>(blk_data(b) + s);
    rest->segment = b->segment;
    // The rest starts out pending. Example: a 512-byte block serving s = 64 leaves a rest of 512 -
    // 64 - kRgnHeader bytes.
    rest->size = (size - s - kRgnHeader) | kPendingBits;
    b->size = s | blk_flags(b);
    if (st->tree && blk_next(rest) == seg_sentinel(st->segments)) {
      rest->size = blk_size(rest);
      blk_mark_last(rest);
      blk_next(rest)->size |= RGNBlockPrevFree;
      st->tail = rest;
    } else {
      st->held = rest;
    }
  }
  // Without a split, the whole block, extra bytes included, is handed out.
  b->size |= RGNBlockInUse;
}

void* best_allocate(RgnRegion* r, size_t n, bool nested) {
  RgnRegionState* st = r->state;
  if (!rgn_enter(st, nested)) return nullptr;
  size_t s;
  if (!rgn_block_size_for(n, &s)) {
    rgn_leave(st, nested);
    return nullptr;
  }
  RgnBlock* b = nullptr;

  // Exact reuse from a small cache.
  if (s <= kRgnSmallMax) {
    // Each cache up to kRgnSmallMax holds one size, so the popped block fits exactly. Clearing
    // PendingFree leaves it InUse, with no merge or split.
    int i = rgn_cache_index(s);
    if ((b = st->pending[i])) {
      st->pending[i] = blk_link(b, 0);
      b->size &= ~RGNBlockPendingFree;
      goto done;
    }
  }

  // The held block.
  if (RgnBlock* h = st->held) {
    st->held = nullptr;
    size_t hs = blk_size(h);
    if (hs < s) {
      // Too small for this request, the held block goes to the last cache, where the next flush
      // merges it.
      rgn_cache_push(st, kRgnCaches - 1, h);
    } else if (hs <= s + kRgnHeader) {
      h->size &= ~RGNBlockPendingFree;
      b = h;
      goto done;
    } else {
      // The front serves the request and the back stays held and pending, so a run of allocations
      // walks through one held area.
      auto* rest = reinterpret_cast<RgnBlock*>(blk_data(h) + s);
      rest->segment = h->segment;
      rest->size = (hs - s - kRgnHeader) | kPendingBits;
      h->size = (s | blk_flags(h)) & ~RGNBlockPendingFree;
      st->held = rest;
      b = h;
      goto done;
    }
  }

  // The search.
  for (;;) {
    if (s <= kRgnSmallMax) {
      // Small list i holds only blocks of size class i, so the first non-empty list from the
      // request's class upward gives the smallest fitting small block.
      for (int i = rgn_cache_index(s); i < kRgnSmallLists; ++i) {
        if (RgnBlock* head = st->small_lists[i]) {
          if (i == 0)
            list0_remove(st, head);
          else
            rgn_list_unlink(st, head);
          b = head;
          break;
        }
      }
      if (b) break;
    }
    // Merging only the last cache before the tree search lets released large blocks be found there
    // without draining every small cache.
    if (st->pending[kRgnCaches - 1]) rgn_best_flush_pending(st, nullptr, kRgnCaches - 1);
    if (st->tree && (b = rgn_best_tree_find(st, s, nullptr))) break;
    // A full flush may merge small blocks into one that fits, so any handled entry restarts the
    // search from the small lists.
    if (rgn_best_flush_pending(st, nullptr, 0)) continue;
    // The tail is used only after the lists, the tree and both flushes have found nothing.
    if (st->tail && blk_size(st->tail) >= s) {
      b = st->tail;
      st->tail = nullptr;
      break;
    }
    if ((b = rgn_common.add_memory(r, s, rgn_best_tree_find))) break;
    // RetryOnce allows one more full pass and is then cleared, so a second failure returns null.
    if (st->mode & RGNStateRetryOnce) {
      st->mode &= ~RGNStateRetryOnce;
      continue;
    }
    rgn_leave(st, nested);
    return nullptr;
  }
  take_block(st, b, s);

// The pending-cache and held paths jump here past take_block, because their blocks are already
// sized and marked InUse.
done:
  if (best_tracing(r, nested)) rgn_common.trace(r, nullptr, blk_data(b), n);
  rgn_leave(st, nested);
  return blk_data(b);
}

void* best_resize(RgnRegion* r, void* address, size_t n, int flags, bool nested) {
  RgnRegionState* st = r->state;
  // A null address allocates, with zero fill on request, and n == 0 releases. Both happen before
  // the busy test because those calls take it themselves.
  if (!address) {
    void* p = best_allocate(r, n, nested);
    if (p && (flags & RGNResizeZeroFill)) memset(p, 0, n);
    return p;
  }
  if (n == 0) {
    rgn_best_release(r, address);
    return nullptr;
  }
  if (!rgn_enter(st, nested)) return nullptr;
  // On a checked region a nested call's address is not tested again; an outside call's address
  // must be the exact data start of an in-use block.
  bool valid = rgn_checked(st) ? (nested || best_locate(r, address, true) == 0)
                               : rgn_best_holds(st, address);
  size_t s;
  if (!valid || !rgn_block_size_for(n, &s)) {
    rgn_leave(st, nested);
    return nullptr;
  }
  RgnBlock* b = blk_of(address);
  size_t old = blk_size(b);

  // Growth in place, absorbing what follows one block at a time.
  while (blk_size(b) < s) {
    RgnBlock* next = blk_next(b);
    if (next == st->held) {
      st->held = nullptr;
    } else if (blk_pending(next)) {
      rgn_best_flush_pending(st, next, rgn_cache_index(blk_size(next)));
    } else if (blk_free(next)) {
      free_unlink(st, next);
    } else {
      break;
    }
    b->size += blk_size(next) + kRgnHeader;
    blk_next(b)->size &= ~RGNBlockPrevFree;
  }

  // Growth of the segment, for a large request on its last block.
  if (blk_size(b) < s && s > st->increment && blk_next(b) == seg_sentinel(b->segment)) {
    RgnSegment* seg = b->segment;
    size_t need;
    // need is the shortfall plus a header, rounded up to the increment. Any overflow, or a source
    // that returns a different base, leaves b short and the segment unchanged.
    if (round_up_checked(s - blk_size(b) + kRgnHeader, st->increment, &need) &&
        seg->extent <= SIZE_MAX - need &&
        r->source->memory(r, seg->base, seg->extent, seg->extent + need, r->source) == seg->base) {
      b->size += need;
      seg->extent += need;
      seg->end += need;
      seg->block_area += need;
      // The old sentinel's header now lies inside b. A new sentinel is written at the new end,
      // InUse and without PrevFree because b is in use.
      RgnBlock* sentinel = blk_next(b);
      sentinel->segment = seg;
      sentinel->size = RGNBlockInUse;
    }
  }

  // Example: s = 48 gives slack 24, and s = 4096 gives 1024.
  size_t slack = s < 32 ? s : s < 1024 ? s / 2 : 1024;
  void* result = address;
  size_t zero_to = s;
  if (blk_size(b) >= s) {
    // A block that already fits is split only if it exceeds s by slack plus kRgnSplitMin, so small
    // shrinks keep their room. The split-off rest goes pending to the last cache.
    if (s + slack <= SIZE_MAX - kRgnSplitMin && blk_size(b) >= s + slack + kRgnSplitMin) {
      auto* rest = reinterpret_cast<RgnBlock*>(blk_data(b) + s);
      rest->segment = b->segment;
      rest->size = (blk_size(b) - s - kRgnHeader) | kPendingBits;
      rgn_cache_push(st, kRgnCaches - 1, rest);
      b->size = s | blk_flags(b);
      if (st->held) {
        rgn_cache_push(st, kRgnCaches - 1, st->held);
        st->held = nullptr;
      }
    }
  } else if (!(flags & (RGNResizeKeepContents | RGNResizeMayMove))) {
    // With neither flag set the request fails. The original address stays valid, though the block
    // may have absorbed neighbours above.
    result = nullptr;
  } else {
    // Example: old 64 and s 80 give slack 40 and want 104. The allocation is nested, so it does
    // not meet the busy test this call holds.
    size_t want = old <= SIZE_MAX - slack ? old + slack : SIZE_MAX;
    if (want < s) want = s;
    void* moved = best_allocate(r, want, true);
    if (!moved) {
      result = nullptr;
    } else {
      // Only the old bytes are copied; MayMove without KeepContents moves the block without
      // copying.
      if (flags & RGNResizeKeepContents) memcpy(moved, address, old);
      b->size |= RGNBlockPendingFree;
      rgn_cache_push(st, kRgnCaches - 1, b);
      if (st->held) {
        rgn_cache_push(st, kRgnCaches - 1, st->held);
        st->held = nullptr;
      }
      result = moved;
      // Zero fill then covers the whole new block beyond the old size. It runs after rgn_leave.
      zero_to = want;
    }
  }
  if (result && best_tracing(r, nested)) rgn_common.trace(r, address, result, n);
  rgn_leave(st, nested);
  if (result && (flags & RGNResizeZeroFill) && zero_to > old)
    memset(static_cast<char*>(result) + old, 0, zero_to - old);
  return result;
}

// Over-allocates, cuts off a leading piece so that the user address is aligned, and trims a
// trailing piece. Both pieces go pending to their caches, and a full flush merges them back.
void* best_allocate_aligned(RgnRegion* r, size_t n, size_t alignment, bool nested) {
  RgnRegionState* st = r->state;
  if (!n || !alignment) return nullptr;
  if (!rgn_enter(st, nested)) return nullptr;
  size_t s, want = 0;
  bool ok = rgn_block_size_for(n, &s);
  // Blocks are already granule aligned, so a divisor of the granule needs nothing more; any other
  // alignment is multiplied by the granule. Example: 3 becomes 3 * kRgnGranule.
  if (ok && alignment % kRgnGranule) {
    if (kRgnGranule % alignment == 0)
      alignment = kRgnGranule;
    else if (alignment <= SIZE_MAX / kRgnGranule)
      alignment *= kRgnGranule;
    else
      ok = false;
  }
  // A debug block's user bytes start two granules into its data: that is
  // the address to align.
  size_t offset = 0;
  // Example: an alignment of 2 granules doubles to 4 and then to 8, 3 granules become 6, and 4
  // become 8.
  if (ok && (st->mode & RGNKindMask) == RGNKindDebug) {
    offset = 2 * kRgnGranule;
    if (alignment >= 2 * kRgnGranule && alignment < 5 * kRgnGranule)
      while (alignment < 5 * kRgnGranule) alignment *= 2;
  }
  // s + 2 (alignment + offset + header), checked.
  if (ok) {
    size_t pad = alignment;
    ok = pad <= SIZE_MAX - offset - kRgnHeader;
    if (ok) pad += offset + kRgnHeader;
    ok = ok && pad <= SIZE_MAX / 2 && s <= SIZE_MAX - 2 * pad;
    if (ok) want = s + 2 * pad;
  }
  void* p = ok ? best_allocate(r, want, true) : nullptr;
  if (!p) {
    rgn_leave(st, nested);
    return nullptr;
  }
  uintptr_t d = reinterpret_cast<uintptr_t>(p);
  uintptr_t a = round_up(d + offset, alignment) - offset;
  // A gap too small to hold a block of its own (offset plus three headers) moves a forward by one
  // alignment; the second pad in want leaves room for that.
  if (a != d && a - d < offset + 3 * kRgnHeader) a += alignment;
  RgnBlock* h = blk_of(p);
  if (a != d) {
    size_t lead = a - d;
    RgnBlock* h2 = blk_of(reinterpret_cast<void*>(a));
    h2->segment = h->segment;
    // h2 takes the rest of the block from a onward. h keeps the lead less one header, marked
    // pending, and goes to its cache.
    h2->size = (blk_size(h) - lead) | RGNBlockInUse;
    h->size = (lead - kRgnHeader) | blk_flags(h) | RGNBlockPendingFree;
    rgn_cache_push(st, rgn_cache_index(blk_size(h)), h);
    h = h2;
  }
  // The trailing piece is cut only when at least three headers' worth remains beyond s.
  if (blk_size(h) >= s + 3 * kRgnHeader) {
    auto* rest = reinterpret_cast<RgnBlock*>(blk_data(h) + s);
    rest->segment = h->segment;
    rest->size = (blk_size(h) - s - kRgnHeader) | kPendingBits;
    rgn_cache_push(st, rgn_cache_index(blk_size(rest)), rest);
    h->size = s | blk_flags(h);
  }
  rgn_best_flush_pending(st, nullptr, 0);
  void* result = reinterpret_cast<void*>(a);
  // A nested call returns here without a trace; rgn_leave does nothing for nested calls anyway.
  if (nested) return result;
  if (best_tracing(r, nested)) rgn_common.trace(r, nullptr, result, n);
  rgn_leave(st, nested);
  return result;
}

}  // namespace

void* rgn_best_allocate(RgnRegion* r, size_t n) {
  // If the region's NestedCall flag is set, rgn_take_nested clears it and this one call runs as
  // nested.
  return best_allocate(r, n, rgn_take_nested(r->state));
}

void* rgn_best_allocate_nested(RgnRegion* r, size_t n) { return best_allocate(r, n, true); }

void* rgn_best_resize(RgnRegion* r, void* address, size_t n, int flags) {
  return best_resize(r, address, n, flags, rgn_take_nested(r->state));
}

void* rgn_best_resize_nested(RgnRegion* r, void* address, size_t n, int flags) {
  return best_resize(r, address, n, flags, true);
}

intptr_t rgn_best_locate(RgnRegion* r, void* address) {
  return best_locate(r, address, rgn_take_nested(r->state));
}

intptr_t rgn_best_locate_nested(RgnRegion* r, void* address) {
  return best_locate(r, address, true);
}

void* rgn_best_allocate_aligned(RgnRegion* r, size_t n, size_t alignment) {
  return best_allocate_aligned(r, n, alignment, rgn_take_nested(r->state));
}

void* rgn_best_allocate_aligned_nested(RgnRegion* r, size_t n, size_t alignment) {
  return best_allocate_aligned(r, n, alignment, true);
}

int rgn_best_release(RgnRegion* r, void* address) {
  if (!address) return 0;
  RgnRegionState* st = r->state;
  bool checked = rgn_checked(st);
  if (checked) {
    // A checked region refuses a release while busy and returns -1 for an address that is not the
    // exact data start of an in-use block. Busy is then held only while the block is parked.
    if (st->mode & RGNStateBusy) return -1;
    if (best_locate(r, address, true) != 0) return -1;
    st->mode |= RGNStateBusy;
  } else if (!rgn_best_holds(st, address)) {
    // Not a block of this region in use (a double release or a foreign
    // pointer): taking it would hand the memory out twice.
    return -1;
  }
  RgnBlock* b = blk_of(address);
  b->size |= RGNBlockPendingFree;
  size_t s = blk_size(b);
  // Small blocks go to their size's cache. A large block becomes the held block if none is held,
  // so the next allocation can carve it; otherwise it joins the last cache.
  if (s <= kRgnSmallMax)
    rgn_cache_push(st, rgn_cache_index(s), b);
  else if (!st->held)
    st->held = b;
  else
    rgn_cache_push(st, kRgnCaches - 1, b);
  if (best_tracing(r, false)) rgn_common.trace(r, address, nullptr, s);
  if (checked) st->mode &= ~RGNStateBusy;
  return 0;
}

// Answers only for the exact data start of an in-use block. Interior addresses, headers, and
// pending or free blocks give -1.
intptr_t rgn_best_block_size(RgnRegion* r, void* address) {
  RgnRegionState* st = r->state;
  if (!rgn_enter(st, false)) return -1;
  intptr_t answer = -1;
  char* a = static_cast<char*>(address);
  for (RgnSegment* seg = st->segments; seg && answer < 0; seg = seg->next) {
    if (a <= reinterpret_cast<char*>(seg_first(seg)) || a >= reinterpret_cast<char*>(seg_sentinel(seg)))
      continue;
    RgnBlock* sentinel = seg_sentinel(seg);
    for (RgnBlock* b = seg_first(seg); b != sentinel; b = blk_next(b)) {
      if (blk_data(b) > a) break;
      if (blk_data(b) == a) {
        if (blk_in_use(b)) answer = static_cast<intptr_t>(blk_size(b));
        break;
      }
    }
  }
  rgn_leave(st, false);
  return answer;
}

int rgn_best_trim(RgnRegion* r) {
  RgnRegionState* st = r->state;
  if (!rgn_enter(st, false)) return -1;
  // A full flush comes first, so each segment's trailing free space is one block, marked by
  // PrevFree on the sentinel.
  rgn_best_flush_pending(st, nullptr, 0);
  for (RgnSegment* seg = st->segments, *next; seg; seg = next) {
    next = seg->next;
    RgnBlock* sentinel = seg_sentinel(seg);
    if (!(sentinel->size & RGNBlockPrevFree)) continue;
    RgnBlock* b = blk_free_before(sentinel);
    free_unlink(st, b);
    sentinel->size &= ~RGNBlockPrevFree;
    size_t size = blk_size(b);
    // whole means the free block spans the segment's entire block area; otherwise the offer
    // includes the block's header.
    bool whole = size >= seg->block_area;
    size_t offer = whole ? size : size + kRgnHeader;
    if (rgn_common.return_memory(r, seg, offer) == 0) {
      if (whole) continue;
      // After a partial return the sentinel is re-read from seg->end. If b lies at or past it,
      // nothing of b remains; otherwise b is resized to reach the new end, less its own header and
      // the sentinel's.
      if (reinterpret_cast<char*>(b) >= reinterpret_cast<char*>(seg_sentinel(seg))) continue;
      b->size = static_cast<uintptr_t>(seg->end - reinterpret_cast<char*>(b)) - 2 * kRgnHeader;
    }
    // What stays is parked pending rather than filed as free, which matches the cleared PrevFree
    // on the sentinel; the next flush files it.
    b->size = blk_size(b) | kPendingBits;
    rgn_cache_push(st, rgn_cache_index(blk_size(b)), b);
  }
  rgn_leave(st, false);
  return 0;
}

const RgnMethod Rgnbest = {
    rgn_best_allocate,   rgn_best_resize, rgn_best_release,          rgn_best_locate,
    rgn_best_block_size, rgn_best_trim,   rgn_best_allocate_aligned, RGNKindBest,
};
