// Region memory allocator: the records every method shares and the
// region-level operations.
//
// A region couples a method (the allocation policy), a memory source (where
// raw memory comes from) and the region's own state.  Its memory is a list of
// segments, each one contiguous stretch obtained from the source and cut into
// blocks.  The allocator's word is a pointer (8 bytes here) and its granule
// two words (16 bytes): block sizes and block addresses are multiples of the
// granule, so every data address handed out is 16-byte aligned.
//
// The allocator depends on nothing but the C library and the system: no
// constructors, no exceptions, no C++ runtime, so that it can serve the
// process's very first allocation (which may come before main).
#ifndef TAMSEL_ALLOCATOR_REGION_H
#define TAMSEL_ALLOCATOR_REGION_H

#include <stddef.h>
#include <stdint.h>

struct RgnRegion;
struct RgnRegionState;
struct RgnSegment;
struct RgnBlock;
struct RgnMemorySource;

// ---------------------------------------------------------------------------
// Layout constants.

inline constexpr size_t kRgnWord = sizeof(void*);
inline constexpr size_t kRgnGranule = 2 * kRgnWord;     // block size unit and alignment
inline constexpr size_t kRgnHeader = 2 * kRgnWord;      // block header, sentinel, free tail
inline constexpr size_t kRgnMinBlock = kRgnGranule;     // smallest data area
inline constexpr size_t kRgnSplitMin = kRgnHeader + kRgnMinBlock;  // leftover worth a block
inline constexpr int kRgnSmallLists = 7;                // free lists of 1..7 granules
inline constexpr size_t kRgnSmallMax = kRgnSmallLists * kRgnGranule;  // 112
inline constexpr int kRgnCaches = 8;                    // pending caches; the last takes the rest
inline constexpr size_t kRgnGrowthExtra = 19 * kRgnWord;  // 152: record, header, sentinel, slop
inline constexpr size_t kRgnFirstSegmentExtra = 342;     // first segment: increment + this, rounded down
inline constexpr size_t kRgnReturnKeep = 6 * kRgnWord;   // a shortened segment keeps 0 or >= 48 bytes

// ---------------------------------------------------------------------------
// Method records.

using RgnAllocateFn = void* (*)(RgnRegion* region, size_t n);
using RgnResizeFn = void* (*)(RgnRegion* region, void* address, size_t n, int flags);
using RgnReleaseFn = int (*)(RgnRegion* region, void* address);
using RgnLocateFn = intptr_t (*)(RgnRegion* region, void* address);
using RgnBlockSizeFn = intptr_t (*)(RgnRegion* region, void* address);
using RgnTrimFn = int (*)(RgnRegion* region);
using RgnAlignedFn = void* (*)(RgnRegion* region, size_t n, size_t alignment);

// One record per method; a region keeps its own copy and calls every
// operation through it.
struct RgnMethod {
  RgnAllocateFn allocate;          // (region, n) -> address or NULL
  RgnResizeFn resize;              // (region, address, n, flags) -> address or NULL
  RgnReleaseFn release;            // (region, address) -> 0 or -1
  RgnLocateFn locate;              // (region, address) -> offset or status (per method)
  RgnBlockSizeFn block_size;       // (region, address) -> size of the block there, or -1
  RgnTrimFn trim;                  // (region) -> 0 or -1: free memory back to the source
  RgnAlignedFn allocate_aligned;   // (region, n, alignment) -> address or NULL
  uintptr_t kind;                  // one kind bit; only the low 16 bits are compared
};

// Resize flags.
inline constexpr int RGNResizeKeepContents = 1;  // copy the old contents when the block moves
inline constexpr int RGNResizeMayMove = 2;       // the block may move
inline constexpr int RGNResizeZeroFill = 4;      // zero the bytes beyond the old size

// The mode word of a region state.
inline constexpr uintptr_t RGNModeUnchecked = 0x1;      // no busy test, no validation, no trace
inline constexpr uintptr_t RGNModeTracing = 0x2;        // one trace line per operation
inline constexpr uintptr_t RGNModeCheckEachCall = 0x4;  // debug: check the region on every operation
inline constexpr uintptr_t RGNModeAbortOnError = 0x8;   // debug: abort after a diagnostic
inline constexpr uintptr_t RGNKindBest = 0x40;
inline constexpr uintptr_t RGNKindPool = 0x80;
inline constexpr uintptr_t RGNKindLast = 0x100;
inline constexpr uintptr_t RGNKindDebug = 0x200;
inline constexpr uintptr_t RGNKindProfile = 0x400;
inline constexpr uintptr_t RGNStateRetryOnce = 0x1000;  // the no-memory event asked for one retry
inline constexpr uintptr_t RGNStateBusy = 0x2000;       // an operation is under way
inline constexpr uintptr_t RGNStateNestedCall = 0x4000; // the next operation comes from inside

inline constexpr uintptr_t RGNModeBits = 0xf;
inline constexpr uintptr_t RGNKindMask = 0x7c0;
inline constexpr uintptr_t RGNKindBestFit = RGNKindBest | RGNKindDebug | RGNKindProfile;
inline constexpr uintptr_t RGNModeNeedsCheck = RGNModeTracing | RGNKindDebug;  // never unchecked

// Block header flag bits (the low bits of the size word).
inline constexpr uintptr_t RGNBlockInUse = 1;
inline constexpr uintptr_t RGNBlockPrevFree = 2;     // the block before this one is free
inline constexpr uintptr_t RGNBlockPendingFree = 4;  // released, not merged yet (keeps InUse)
inline constexpr uintptr_t RGNBlockFlags = kRgnGranule - 1;

// Events of a memory source's event function.
inline constexpr int RGNEventOpen = 0;
inline constexpr int RGNEventNoMemory = 2;
inline constexpr int RGNEventBadAddress = 3;

// ---------------------------------------------------------------------------
// Memory sources.

// memory(region, address, old, new, source):
//   address NULL, old 0: new memory of `new` bytes;
//   new 0: give the memory at address (of `old` bytes) back; address on success;
//   otherwise: change the size in place; the same address on success.
using RgnMemoryFn = void* (*)(RgnRegion* region, void* address, size_t old_size,
                              size_t new_size, const RgnMemorySource* source);
// event(region, event, argument, source) -> int; see the Rgn events above.
using RgnEventFn = int (*)(RgnRegion* region, int event, uintptr_t argument,
                           const RgnMemorySource* source);

struct RgnMemorySource {
  RgnMemoryFn memory;
  RgnEventFn event;  // may be NULL
  size_t increment;  // 0 = the page size
};

// ---------------------------------------------------------------------------
// Region, state, segment, block.

struct RgnRegion {
  RgnMethod method;                  // copied in when the region is opened
  const char* origin_file;           // source position of the next operation
  int origin_line;
  const RgnMemorySource* source;
  RgnRegionState* state;
  RgnRegion* next;                   // list of regions from rgn_heap_region
};

// Lives at the start of the region's first segment (rgn_heap_region: static).
// Pool and last regions use only the first six words.
struct RgnRegionState {
  uintptr_t mode;
  size_t increment;                  // granularity of requests to the source
  size_t element_size;               // pool: size of the first request
  RgnSegment* segments;
  RgnBlock* held;                    // best: pending block kept aside; pool: free list; last: newest block
  RgnBlock* tail;                    // best: free block ending the first segment, outside every structure
  RgnBlock* tree;                    // best: size tree of free blocks above kRgnSmallMax
  RgnBlock* small_lists[kRgnSmallLists];
  RgnBlock* pending[kRgnCaches];
};

inline constexpr size_t kRgnBestStateSize = sizeof(RgnRegionState);
inline constexpr size_t kRgnLeanStateSize = 6 * kRgnWord;

struct RgnSegment {
  RgnRegion* region;
  RgnSegment* next;
  void* base;                        // exactly as the source returned it
  size_t extent;                     // bytes obtained from the source
  char* end;                         // end of the block area; the sentinel ends just before
  size_t block_area;                 // size a free end block must reach for the whole segment to go
  RgnBlock* free_tail;               // pool and last: the free bytes at the end, or NULL
  uintptr_t unused;
};

struct RgnBlock {
  RgnSegment* segment;               // list 0 of the small lists keeps its previous link here
  uintptr_t size;                    // data-area size | flag bits
};

static_assert(sizeof(RgnRegionState) == 22 * kRgnWord);
static_assert(sizeof(RgnRegionState) % kRgnGranule == 0);
static_assert(kRgnLeanStateSize % kRgnGranule == 0);
static_assert(sizeof(RgnSegment) == 8 * kRgnWord);
static_assert(sizeof(RgnSegment) % kRgnGranule == 0);
static_assert(sizeof(RgnBlock) == kRgnHeader);

struct RgnRegionSummary {
  size_t busy_count;
  size_t free_count;
  size_t busy_bytes;
  size_t free_bytes;
  size_t largest_busy;
  size_t largest_free;
  size_t segment_count;
  size_t extent;
};

// The size-tree removal of the best-fit method: (state, size, block).
using RgnTreeRemoveFn = RgnBlock* (*)(RgnRegionState* state, size_t size, RgnBlock* block);

// The one allocator-wide record.
struct RgnCommon {
  RgnBlock* (*add_memory)(RgnRegion* region, size_t n, RgnTreeRemoveFn tree_remove);
  int (*return_memory)(RgnRegion* region, RgnSegment* segment, size_t n);
  size_t page_size;                  // 0 until first needed
  char* (*text_append)(char* destination, const char* text, int separator);
  const char* (*number_text)(uintptr_t value, int format);
  void (*trace)(RgnRegion* region, const void* old_address, const void* new_address, size_t size);
  int trace_fd;                      // -1: no trace
};

extern RgnCommon rgn_common;

// The static heap region (Rgnbest on the sbrk source, unchecked) and the
// region behind the standard allocation functions.
extern RgnRegion rgn_heap_region;
extern RgnRegion* rgn_malloc_region;

extern const RgnMemorySource rgn_sbrk_source;
extern const RgnMemorySource rgn_heap_source;

extern const RgnMethod Rgnbest;
extern const RgnMethod Rgnlast;
extern const RgnMethod Rgnpool;
extern const RgnMethod Rgndebug;
extern const RgnMethod Rgnprofile;

// ---------------------------------------------------------------------------
// Region-level operations.

// Opens a region; mode supplies RGNModeBits.  NULL on failure.
RgnRegion* rgn_region_open(const RgnMemorySource* source, const RgnMethod* method, uintptr_t mode);
// Obtains memory for at least n more bytes; the header of a block that is
// neither marked free nor linked anywhere, or NULL.
RgnBlock* rgn_region_add_memory(RgnRegion* region, size_t n, RgnTreeRemoveFn tree_remove);
// Gives up to n free bytes at the segment's end (or the whole segment) back.
int rgn_region_return_memory(RgnRegion* region, RgnSegment* segment, size_t n);
// Sets (on != 0) or clears RGNModeBits; returns the previous mode word.
uintptr_t rgn_region_set_mode(RgnRegion* region, uintptr_t bits, int on);
// 0, or -1 for a NULL summary or a busy region.
int rgn_region_summarize(RgnRegion* region, RgnRegionSummary* summary);

void* rgn_sbrk_memory(RgnRegion* region, void* address, size_t old_size, size_t new_size,
                      const RgnMemorySource* source);
void* rgn_heap_memory(RgnRegion* region, void* address, size_t old_size, size_t new_size,
                      const RgnMemorySource* source);

// The page size, fetched on first need.
size_t rgn_page_size();

// Puts every static of the allocator back to its start-up value and lets the
// heap region draw on `source` (the sbrk source for NULL).  Only for tests,
// which drive the allocator on a memory source of their own.
void rgn_reset_for_tests(const RgnMemorySource* source);

#endif  // TAMSEL_ALLOCATOR_REGION_H
