// Region memory allocator: the debug method.
#include "allocator/debug.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "allocator/best.h"
#include "allocator/block.h"
#include "allocator/trace.h"

namespace {

// The byte that fills every guard area; rgn_debug_check_region reports the first guard byte that
// differs from it.
constexpr unsigned char kGuard = 0xAD;
// Size of the one diagnostic line built on the stack by rgn_debug_report; file names are appended
// only while more than their length plus 64 bytes remain.
constexpr size_t kBuffer = 1024;

// Interned file names: equal names share one copy, allocated from the heap
// region and kept for the whole process.
struct NameNode {
  // The name's characters, terminator included, sit right behind the node in the same allocation,
  // so one heap block holds both.
  NameNode* next;
  char* name() { return reinterpret_cast<char*>(this + 1); }
};
// Most recently matched or added name first, because intern moves each hit to the head.
NameNode* interned_names;

// Watched user addresses, oldest first, at most kRgnDebugWatchMax of them; watch_count of them are
// valid.
uintptr_t watch_list[kRgnDebugWatchMax];
int watch_count;
bool text_installed;

// The text functions serve the diagnostics; installing them leaves the trace
// descriptor as it was.
void install_text() {
  if (text_installed) return;
  int previous = rgn_trace_set_descriptor(-1);
  // A negative previous value means no descriptor was set, so there is nothing to put back.
  if (previous >= 0) rgn_trace_set_descriptor(previous);
  text_installed = true;
}

// The three header words start kRgnDebugFront bytes below the user address: [0] interned file
// name, [1] requested size n, [2] copy of the best-fit header's segment word.
uintptr_t* fields(void* user) {
  return reinterpret_cast<uintptr_t*>(static_cast<char*>(user) - kRgnDebugFront);
}
// The best-fit block whose data area begins kRgnDebugFront bytes below the user address.
RgnBlock* header(void* user) { return blk_of(static_cast<char*>(user) - kRgnDebugFront); }
// The last word of the block's data area, which holds the line.
intptr_t* line_word(void* user) {
  RgnBlock* h = header(user);
  return reinterpret_cast<intptr_t*>(blk_data(h) + blk_size(h)) - 1;
}
// The largest requested size the block can hold.
size_t capacity(void* user) { return blk_size(header(user)) - kRgnDebugFront - kRgnWord; }

const char* intern(const char* file) {
  if (!file || !*file) return nullptr;
  for (NameNode** link = &interned_names; *link; link = &(*link)->next) {
    NameNode* node = *link;
    // A match is unlinked and pushed to the head, so names in repeated use are found after few
    // comparisons.
    if (strcmp(node->name(), file) == 0) {
      *link = node->next;
      node->next = interned_names;
      interned_names = node;
      return node->name();
    }
  }
  size_t length = strlen(file);
  // Refuses lengths where the node, the name, its terminator and rounding to a granule would
  // overflow size_t.
  if (length > SIZE_MAX - sizeof(NameNode) - kRgnGranule) return nullptr;
  RgnRegion* heap = &rgn_heap_region;
  // Drawn from the heap region's own method, not from the region being debugged; no node is ever
  // released.
  auto* node = static_cast<NameNode*>(heap->method.allocate(heap, sizeof(NameNode) + length + 1));
  if (!node) return nullptr;
  memcpy(node->name(), file, length + 1);
  node->next = interned_names;
  interned_names = node;
  return node->name();
}

// A block's file word, when it still names an interned name.
const char* block_file(void* user) {
  // Word 0 may have been overwritten, so it is returned only when it equals a listed name's
  // address; no other pointer value is dereferenced.
  auto* name = reinterpret_cast<const char*>(fields(user)[0]);
  if (!name) return nullptr;
  for (NameNode* node = interned_names; node; node = node->next)
    if (node->name() == name) return name;
  return nullptr;
}

// The best-fit block size for n plus four granules for the header words, front guard, rear guard
// room and line word; false when either step would overflow.
bool round_debug(size_t n, size_t* out) {
  size_t s;
  if (!rgn_block_size_for(n, &s) || s > SIZE_MAX - kRgnDebugExtra) return false;
  *out = s + kRgnDebugExtra;
  return true;
}

// Reads and clears the call site the caller stored on the region, so a later call without one does
// not inherit it; every entry point does this before any early return.
void take_origin(RgnRegion* r, const char** file, int* line) {
  *file = r->origin_file;
  *line = r->origin_line;
  r->origin_file = nullptr;
  r->origin_line = 0;
}

// Puts the site back on the region only while tracing, where rgn_common.trace reads it.
void trace(RgnRegion* r, const char* file, int line, void* old_address, void* new_address,
           size_t n) {
  if (!rgn_tracing(r, false)) return;
  r->origin_file = file;
  r->origin_line = line;
  rgn_common.trace(r, old_address, new_address, n);
}

// Nested: the cheap test that the address is granule aligned and its word 2 names the holding
// segment, giving 0 for in use and -2 otherwise. Outer: a walk of the segment's blocks giving the
// offset inside the requested bytes of an in-use block.
intptr_t debug_locate(RgnRegion* r, void* address, bool nested) {
  RgnRegionState* st = r->state;
  // When the region cannot be entered the answer is -1.
  if (!rgn_enter(st, nested)) return -1;
  intptr_t answer = -1;
  RgnSegment* seg = address ? seg_holding(st, address) : nullptr;
  // Word 2 matches only where rgn_debug_stamp_block copied the header's segment, so any address
  // that is not a debug user address fails here and stays -1.
  if (seg && nested) {
    if (!(reinterpret_cast<uintptr_t>(address) & (kRgnGranule - 1)) &&
        fields(address)[2] == reinterpret_cast<uintptr_t>(seg))
      answer = blk_in_use(header(address)) ? 0 : -2;
  } else if (seg) {
    char* a = static_cast<char*>(address);
    RgnBlock* sentinel = seg_sentinel(seg);
    for (RgnBlock* b = seg_first(seg); b != sentinel; b = blk_next(b)) {
      char* data = blk_data(b);
      // Blocks run in address order, so passing the address means it lies in a header and the
      // answer stays -1.
      if (a < data) break;
      if (a >= data + blk_size(b)) continue;
      if (blk_in_use(b)) {
        char* user = data + kRgnDebugFront;
        size_t n = fields(user)[1];
        // For user bytes at 0x1000 with n 24, address 0x1010 gives 16; 0x1018 gives -1 since guard
        // bytes are not user bytes.
        if (a >= user && static_cast<size_t>(a - user) < n) answer = a - user;
      }
      break;
    }
  }
  rgn_leave(st, nested);
  return answer;
}

}  // namespace

// Drops the list head only; the interned nodes stay allocated in the heap region.
void rgn_debug_reset() {
  interned_names = nullptr;
  watch_count = 0;
  text_installed = false;
}

void rgn_debug_write(RgnRegion* r, const char* text, size_t length) {
  // Descriptor 2 is standard error; a short or failed write is ignored.
  ssize_t written = write(2, text, length);
  (void)written;
  // In abort-on-error mode every diagnostic ends the process right after it is written.
  if (r->state->mode & RGNModeAbortOnError) abort();
}

// Type depends on kind: for free and resize errors 0 means unallocated and anything else already
// freed; for alerts 1, 2, 3 and 5 name the operation; for corruption it is the bad byte's offset
// from the user address; without an address 1 means no memory, anything else a locked region.
void rgn_debug_report(RgnRegion* r, void* address, intptr_t type, const char* file, int line,
                      int kind) {
  install_text();
  // Indexed by the RGNDebug kind constants 0 to 4.
  static const char* const kinds[] = {"corrupted data", "alloc error", "free error", "resize error",
                                      "alert"};
  char buffer[kBuffer];
  char* p = buffer;
  p = rgn_text_append(p, kinds[kind], ':');
  p = rgn_text_append(p, "region", '=');
  p = rgn_text_append(p, rgn_number_text(reinterpret_cast<uintptr_t>(r), 0), ':');
  if (address) {
    p = rgn_text_append(p, "block", '=');
    p = rgn_text_append(p, rgn_number_text(reinterpret_cast<uintptr_t>(address), 0), ':');
    if (kind == RGNDebugFreeError || kind == RGNDebugResizeError) {
      p = rgn_text_append(p, type == 0 ? "unallocated block" : "already freed", ':');
    } else if (kind == RGNDebugAlert) {
      p = rgn_text_append(p, "size", '=');
      // The size shown is the requested n from header word 1.
      p = rgn_text_append(p, rgn_number_text(fields(address)[1], -1), ':');
      const char* what = type == 1   ? "just allocated"
                         : type == 2 ? "being freed"
                         : type == 3 ? "being resized"
                         : type == 5 ? "just resized"
                                     : nullptr;
      if (what) p = rgn_text_append(p, what, ':');
    } else if (kind == RGNDebugCorrupted) {
      p = rgn_text_append(p, "bad byte at", '=');
      p = rgn_text_append(p, rgn_number_text(static_cast<uintptr_t>(type), -1), ':');
      const char* block_name = block_file(address);
      // The block's own site is added only when word 0 still names an interned name and the room
      // check passes.
      if (block_name && static_cast<size_t>(buffer + kBuffer - p) > strlen(block_name) + 64) {
        intptr_t block_line = *line_word(address);
        // A block already reported carries a negated line; the positive value is printed.
        if (block_line < 0) block_line = -block_line;
        p = rgn_text_append(p, "allocated at", '=');
        p = rgn_text_append(p, block_name, ',');
        p = rgn_text_append(p, rgn_number_text(static_cast<uintptr_t>(block_line), 1), ':');
      }
    }
  } else {
    p = rgn_text_append(p, type == 1 ? "can't get memory" : "region is locked", ':');
  }
  // The site of detection needs a non-empty file and a positive line, and the same room check.
  if (file && *file && line > 0 && static_cast<size_t>(buffer + kBuffer - p) > strlen(file) + 64) {
    p = rgn_text_append(p, "detected at", '=');
    p = rgn_text_append(p, file, ',');
    p = rgn_text_append(p, rgn_number_text(static_cast<uintptr_t>(line), 1), ':');
  }
  *p++ = '\n';
  rgn_debug_write(r, buffer, static_cast<size_t>(p - buffer));
}

// Precondition: the best-fit data starts kRgnDebugFront below user and n is at most the capacity.
// Used after allocation and resize, and to rebuild a block's guards after a failed move.
void rgn_debug_stamp_block(void* user, size_t n, const char* file, int line) {
  install_text();
  const char* name = intern(file);
  uintptr_t* f = fields(user);
  f[0] = reinterpret_cast<uintptr_t>(name);
  f[1] = n;
  // Copied so the nested test in debug_locate can recognise this block's user address.
  f[2] = reinterpret_cast<uintptr_t>(header(user)->segment);
  char* u = static_cast<char*>(user);
  // The front guard is the word just below the user bytes, data word 3.
  memset(u - kRgnDebugGuard, kGuard, kRgnDebugGuard);
  intptr_t* last = line_word(user);
  // The rear guard runs from the end of the user bytes to the line word; with data size 96 and n
  // 20 the line word is at user+56, so 36 guard bytes.
  memset(u + n, kGuard, static_cast<size_t>(reinterpret_cast<char*>(last) - (u + n)));
  *last = name ? line : 1;
}

// Walks every in-use block of every segment; the count covers blocks reported on an earlier call
// as well as new ones.
intptr_t rgn_debug_check_region(RgnRegion* r) {
  RgnRegionState* st = r->state;
  if ((st->mode & RGNKindMask) != RGNKindDebug) return -1;
  intptr_t count = 0;
  for (RgnSegment* seg = st->segments; seg; seg = seg->next) {
    RgnBlock* sentinel = seg_sentinel(seg);
    for (RgnBlock* b = seg_first(seg); b != sentinel; b = blk_next(b)) {
      if (!blk_in_use(b)) continue;
      char* user = blk_data(b) + kRgnDebugFront;
      intptr_t* line = line_word(user);
      // A non-positive line marks a block already reported; it is counted without a second
      // diagnostic.
      if (*line <= 0) {
        ++count;
        continue;
      }
      auto* u = reinterpret_cast<unsigned char*>(user);
      intptr_t bad = 0;
      bool found = false;
      // The front guard is scanned lowest byte first, so the offset is negative, from minus one
      // word up to -1.
      for (intptr_t i = -static_cast<intptr_t>(kRgnDebugGuard); i < 0 && !found; ++i)
        if (u[i] != kGuard) bad = i, found = true;
      if (!found) {
        size_t n = fields(user)[1];
        size_t limit = capacity(user);
        // A size above the capacity means header word 1 itself is bad; with 16-byte granules and
        // 8-byte words the offset is -24, exactly that word.
        if (n > limit) {
          // The size word itself was overwritten.
          bad = -static_cast<intptr_t>(kRgnDebugFront - kRgnWord);
          found = true;
        }
        // The rear guard is scanned from n up to the capacity; the first differing byte gives a
        // non-negative offset.
        for (size_t i = n; i < limit && !found; ++i)
          if (u[i] != kGuard) bad = static_cast<intptr_t>(i), found = true;
      }
      if (found) {
        rgn_debug_report(r, user, bad, nullptr, 0, RGNDebugCorrupted);
        *line = -*line;
        // Negating the line stops the same block from being reported again by later checks.
        ++count;
      }
    }
  }
  return count;
}

// An address already watched changes nothing and returns 0; a full list drops its oldest entry to
// make room.
uintptr_t rgn_debug_watch_address(uintptr_t address) {
  if (!address) {
    watch_count = 0;
    return 0;
  }
  for (int i = 0; i < watch_count; ++i)
    if (watch_list[i] == address) return 0;
  uintptr_t dropped = 0;
  if (watch_count == kRgnDebugWatchMax) {
    dropped = watch_list[0];
    // Shifting keeps the list oldest first, so the next drop again takes the oldest.
    memmove(watch_list, watch_list + 1, (kRgnDebugWatchMax - 1) * sizeof watch_list[0]);
    --watch_count;
  }
  watch_list[watch_count++] = address;
  return dropped;
}

// Only an exact match with the user address raises the alert, once per call.
void rgn_debug_check_watch(RgnRegion* r, void* address, const char* file, int line, int type) {
  for (int i = 0; i < watch_count; ++i) {
    if (watch_list[i] == reinterpret_cast<uintptr_t>(address)) {
      rgn_debug_report(r, address, type, file, line, RGNDebugAlert);
      return;
    }
  }
}

// The order is fixed: take the origin, refuse a busy checked region, enter, optionally check the
// region, allocate the padded best-fit block, stamp it, trace, test the watch list, leave.
void* rgn_debug_allocate(RgnRegion* r, size_t n) {
  RgnRegionState* st = r->state;
  const char* file;
  int line;
  take_origin(r, &file, &line);
  // A checked region that is already busy gets an allocation error with type 0, reported as a
  // locked region.
  if (rgn_checked(st) && (st->mode & RGNStateBusy)) {
    rgn_debug_report(r, nullptr, 0, file, line, RGNDebugAllocError);
    return nullptr;
  }
  rgn_enter(st, false);
  // With RGNModeCheckEachCall every block is checked before this allocation.
  if (st->mode & RGNModeCheckEachCall) rgn_debug_check_region(r);
  size_t size;
  // The nested best-fit call runs inside the lock already held; a size that overflows when padded
  // gives null.
  void* p = round_debug(n, &size) ? rgn_best_allocate_nested(r, size) : nullptr;
  if (!p) {
    // Type 1 reports that no memory could be had.
    rgn_debug_report(r, nullptr, 1, file, line, RGNDebugAllocError);
    rgn_leave(st, false);
    return nullptr;
  }
  void* user = static_cast<char*>(p) + kRgnDebugFront;
  rgn_debug_stamp_block(user, n, file, line);
  // The trace carries the user address and the requested n, not the padded size.
  trace(r, file, line, nullptr, user, n);
  if (watch_count) rgn_debug_check_watch(r, user, file, line, 1);
  rgn_leave(st, false);
  return user;
}

int rgn_debug_release(RgnRegion* r, void* address) {
  RgnRegionState* st = r->state;
  const char* file;
  int line;
  take_origin(r, &file, &line);
  // A null address is a no-op, after the origin has been cleared.
  if (!address) return 0;
  if (rgn_checked(st) && (st->mode & RGNStateBusy)) {
    rgn_debug_report(r, nullptr, 0, file, line, RGNDebugFreeError);
    return -1;
  }
  rgn_enter(st, false);
  if (st->mode & RGNModeCheckEachCall) rgn_debug_check_region(r);
  // Only the exact user address of an in-use block gives 0; -2 marks a block not in use, -1
  // anything else.
  intptr_t where = debug_locate(r, address, true);
  if (where != 0) {
    rgn_bad_address(r, address);
    rgn_leave(st, false);
    // -2 becomes type 1, already freed; -1 becomes type 0, unallocated block.
    rgn_debug_report(r, address, where == -2 ? 1 : 0, file, line, RGNDebugFreeError);
    return -1;
  }
  if (watch_count) rgn_debug_check_watch(r, address, file, line, 2);
  size_t n = fields(address)[1];
  trace(r, file, line, address, nullptr, n);
  // The requested bytes are cleared before the block goes back, so stale reads through the freed
  // address see zeros.
  memset(address, 0, n);
  rgn_leave(st, false);
  // The best-fit release runs after leaving, on the data address kRgnDebugFront below the user
  // bytes.
  return rgn_best_release(r, static_cast<char*>(address) - kRgnDebugFront);
}

// Null address allocates, zero size releases, anything else goes through the padded best-fit
// resize and a new stamp.
void* rgn_debug_resize(RgnRegion* r, void* address, size_t n, int flags) {
  RgnRegionState* st = r->state;
  if (!address) {
    void* p = rgn_debug_allocate(r, n);
    if (p && (flags & RGNResizeZeroFill)) memset(p, 0, n);
    return p;
  }
  if (n == 0) {
    rgn_debug_release(r, address);
    return nullptr;
  }
  const char* file;
  int line;
  take_origin(r, &file, &line);
  if (rgn_checked(st) && (st->mode & RGNStateBusy)) {
    rgn_debug_report(r, nullptr, 0, file, line, RGNDebugResizeError);
    return nullptr;
  }
  rgn_enter(st, false);
  if (st->mode & RGNModeCheckEachCall) rgn_debug_check_region(r);
  intptr_t where = debug_locate(r, address, true);
  if (where != 0) {
    rgn_bad_address(r, address);
    rgn_leave(st, false);
    rgn_debug_report(r, address, where == -2 ? 1 : 0, file, line, RGNDebugResizeError);
    return nullptr;
  }
  if (watch_count) rgn_debug_check_watch(r, address, file, line, 3);
  uintptr_t* f = fields(address);
  size_t old_n = f[1];
  // The old file, size and line are saved before the move, since a failed move needs them to
  // restamp the block.
  const char* old_file = block_file(address);
  intptr_t old_line = *line_word(address);
  if (old_line < 0) old_line = -old_line;
  size_t size;
  // Zero fill is masked out here because the best-fit fill would follow data offsets; the user
  // bytes are filled after stamping instead.
  void* p = round_debug(n, &size)
                ? rgn_best_resize_nested(r, static_cast<char*>(address) - kRgnDebugFront, size,
                                         flags & ~RGNResizeZeroFill)
                : nullptr;
  if (!p) {
    // The block may have grown in place before the move failed: its guards
    // go where its end now is.
    rgn_debug_stamp_block(address, old_n, old_file, static_cast<int>(old_line));
    rgn_leave(st, false);
    rgn_debug_report(r, nullptr, 1, file, line, RGNDebugResizeError);
    return nullptr;
  }
  void* user = static_cast<char*>(p) + kRgnDebugFront;
  // The new stamp writes header words and guards for n at the new user address, over any old guard
  // bytes.
  rgn_debug_stamp_block(user, n, file, line);
  trace(r, file, line, address, user, n);
  if (watch_count) rgn_debug_check_watch(r, user, file, line, 5);
  rgn_leave(st, false);
  // Only bytes past the old size are cleared: old 10 and new 30 zeroes user bytes 10 to 29, where
  // old guard bytes lay.
  if ((flags & RGNResizeZeroFill) && n > old_n) memset(static_cast<char*>(user) + old_n, 0, n - old_n);
  return user;
}

// From outside the nested flag comes from the region state, so the walk that gives an offset
// inside the user bytes is used unless a nested call is pending.
intptr_t rgn_debug_locate(RgnRegion* r, void* address) {
  return debug_locate(r, address, rgn_take_nested(r->state));
}

intptr_t rgn_debug_locate_nested(RgnRegion* r, void* address) {
  return debug_locate(r, address, true);
}

// The requested size n for the exact user address of an in-use block, or -1.
intptr_t rgn_debug_block_size(RgnRegion* r, void* address) {
  RgnRegionState* st = r->state;
  if (!rgn_enter(st, false)) return -1;
  intptr_t answer = debug_locate(r, address, true) == 0 ? static_cast<intptr_t>(fields(address)[1]) : -1;
  rgn_leave(st, false);
  return answer;
}

// Trim works on the best-fit blocks directly; debug headers need no change.
int rgn_debug_trim(RgnRegion* r) { return rgn_best_trim(r); }

void* rgn_debug_allocate_aligned(RgnRegion* r, size_t n, size_t alignment) {
  RgnRegionState* st = r->state;
  const char* file;
  int line;
  take_origin(r, &file, &line);
  // A zero size or alignment gives null, after the origin has been cleared.
  if (!n || !alignment) return nullptr;
  if (!rgn_enter(st, false)) return nullptr;
  size_t size;
  void* p = round_debug(n, &size) ? rgn_best_allocate_aligned_nested(r, size, alignment) : nullptr;
  if (!p) {
    rgn_leave(st, false);
    return nullptr;
  }
  void* user = static_cast<char*>(p) + kRgnDebugFront;
  rgn_debug_stamp_block(user, n, file, line);
  trace(r, file, line, nullptr, user, n);
  rgn_leave(st, false);
  return user;
}

// The table lists allocate, resize, release, locate, block size, trim, aligned allocation and the
// kind, in that order.
const RgnMethod Rgndebug = {
    rgn_debug_allocate,   rgn_debug_resize, rgn_debug_release,          rgn_debug_locate,
    rgn_debug_block_size, rgn_debug_trim,   rgn_debug_allocate_aligned, RGNKindDebug,
};
