// Region memory allocator: the profile method Rgnprofile, which measures
// memory use.  It serves allocations from best-fit blocks of its own region
// (two words larger than asked: the last two data words carry the block's
// usage record and its requested size) and charges each one to a usage
// record of (region, source file, source line) and to a summary record of its
// region.  The usage report "ALLOCATION USAGE SUMMARY" lists them.
#ifndef TAMSEL_ALLOCATOR_PROFILE_H
#define TAMSEL_ALLOCATOR_PROFILE_H

#include "allocator/region.h"

// One per (region, file, line); a summary record has the same shape with
// line 0, no summary of its own and the peak of bytes in use in place of the
// file.  Elements of a pool region on the heap source.
struct RgnProfileRecord {
  RgnProfileRecord* next;        // bucket list
  intptr_t line;                 // -1 marks an interned file name node instead
  uintptr_t key;
  union {
    const char* file;            // interned name
    uint64_t max_busy;           // summary records: peak of s_alloc - s_free
  };
  RgnRegion* region;
  RgnProfileRecord* summary;
  uint64_t n_alloc;
  uint64_t s_alloc;
  uint64_t n_free;
  uint64_t s_free;
};
static_assert(sizeof(RgnProfileRecord) == 10 * 8);

inline constexpr int kRgnProfileBuckets = 1019;  // hash buckets; one more list holds the summaries

void* rgn_profile_allocate(RgnRegion* region, size_t n);
void* rgn_profile_resize(RgnRegion* region, void* address, size_t n, int flags);
int rgn_profile_release(RgnRegion* region, void* address);
intptr_t rgn_profile_locate(RgnRegion* region, void* address);
intptr_t rgn_profile_block_size(RgnRegion* region, void* address);
int rgn_profile_trim(RgnRegion* region);
void* rgn_profile_allocate_aligned(RgnRegion* region, size_t n, size_t alignment);

// The usage record of (region, file, line), made on first use; NULL when
// memory for the tables runs out.
RgnProfileRecord* rgn_profile_find_record(RgnRegion* region, const char* file, int line);
void rgn_profile_charge(RgnRegion* region, void* user_address, size_t n, const char* file, int line);
// Stable merge sort: line 0 first (by region), then by file, line, region.
RgnProfileRecord* rgn_profile_sort(RgnProfileRecord* list);
// Writes the report of one region, or of every region for NULL; -1 for a
// negative descriptor.
int rgn_profile_write_report(RgnRegion* region, int descriptor);

// Back to start-up state (tests).
void rgn_profile_reset();

#endif  // TAMSEL_ALLOCATOR_PROFILE_H
