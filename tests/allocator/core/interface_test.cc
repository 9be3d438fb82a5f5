// The work of the standard allocation functions on the chosen region.
#include <cstring>

#include "allocator/best.h"
#include "allocator/debug.h"
#include "allocator/interface.h"
#include "allocator/last_pool.h"
#include "support.h"

namespace {

class Standard : public RegionTest {
 protected:
  // Sets the global region that every rgn_std_* call works on. A null method selects the heap
  // region; otherwise a new region is opened with that method.
  RgnRegion* choose(const RgnMethod* method) {
    rgn_malloc_region = method ? open(*method) : &rgn_heap_region;
    return rgn_malloc_region;
  }
};

TEST_F(Standard, CallocZeroesAndRefusesOverflow) {
  for (const RgnMethod* m : {static_cast<const RgnMethod*>(nullptr), &Rgnbest, &Rgndebug, &Rgnprofile}) {
    RgnRegion* r = choose(m);
    // Filling and freeing a 15-byte block first gives calloc dirty memory to reuse, so the zero
    // check means something.
    char* dirty = static_cast<char*>(rgn_std_malloc(15));
    std::memset(dirty, 0x33, 15);
    rgn_std_free(dirty);
    char* p = static_cast<char*>(rgn_std_calloc(3, 5));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(p[i], 0);
    // Both products overflow size_t. (SIZE_MAX/2+1)*2 wraps to exactly 0, so it must be refused
    // rather than treated as a tiny request.
    EXPECT_EQ(rgn_std_calloc(SIZE_MAX, 2), nullptr);
    EXPECT_EQ(rgn_std_calloc(SIZE_MAX / 2 + 1, 2), nullptr);
    EXPECT_REGION_OK(r);
  }
}

TEST_F(Standard, ReallocOfNullAllocatesAndToZeroReleases) {
  for (const RgnMethod* m : {static_cast<const RgnMethod*>(nullptr), &Rgnbest, &Rgndebug, &Rgnprofile, &Rgnlast}) {
    RgnRegion* r = choose(m);
    // realloc of null behaves as an allocation, and realloc to 0 releases the block and returns
    // null.
    char* p = static_cast<char*>(rgn_std_realloc(nullptr, 40));
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 40);
    EXPECT_EQ(rgn_std_realloc(p, 0), nullptr);
    EXPECT_FALSE(rgn_std_holds(r, p));
    EXPECT_REGION_OK(r);
  }
}

TEST_F(Standard, ReallocKeepsContents) {
  for (const RgnMethod* m : {static_cast<const RgnMethod*>(nullptr), &Rgnbest, &Rgndebug, &Rgnprofile, &Rgnlast}) {
    RgnRegion* r = choose(m);
    char* p = static_cast<char*>(rgn_std_malloc(30));
    std::memcpy(p, "abcdefghijklmnopqrstuvwxyz0123", 30);
    char* q = static_cast<char*>(rgn_std_realloc(p, 5000));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "abcdefghijklmnopqrstuvwxyz0123", 30), 0);
    q = static_cast<char*>(rgn_std_realloc(q, 3));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "abc", 3), 0);
    EXPECT_REGION_OK(r);
  }
}

TEST_F(Standard, ReallocOfForeignMemoryCopiesOnlyWhatLiesInside) {
  for (const RgnMethod* m : {static_cast<const RgnMethod*>(nullptr), &Rgnbest, &Rgndebug, &Rgnprofile}) {
    RgnRegion* r = choose(m);
    char* p = static_cast<char*>(rgn_std_malloc(64));
    std::memset(p, 'p', 64);
    // An address inside the block: what follows it up to the block's end.
    char* inner = p + 48;
    // The number of bytes from inner to the end of its block. With a 64-byte block and an offset
    // of 48, that is at least 16.
    size_t inside = static_cast<size_t>(rgn_best_bytes_from(r->state, inner));
    ASSERT_GE(inside, 16u);
    // realloc of an interior address copies only the bytes that lie inside the block into new
    // memory, and leaves the original block allocated.
    char* q = static_cast<char*>(rgn_std_realloc(inner, 4000));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, p + 48, 16), 0);
    EXPECT_TRUE(rgn_std_holds(r, p));  // the old memory stays
    // A released block: at most its own bytes.
    rgn_std_free(p);
    char* again = static_cast<char*>(rgn_std_realloc(p, 10));
    ASSERT_NE(again, nullptr);
    // Outside every segment: nothing.
    char local[64];
    // A stack address lies in no segment, so nothing can be copied and the call returns null.
    EXPECT_EQ(rgn_std_realloc(local + 16, 10), nullptr);
    EXPECT_REGION_OK(r);
  }
}

TEST_F(Standard, AlignedRequests) {
  for (const RgnMethod* m : {static_cast<const RgnMethod*>(nullptr), &Rgnbest, &Rgndebug, &Rgnprofile}) {
    RgnRegion* r = choose(m);
    for (size_t al : {16, 64, 512, 8192}) {
      void* p = rgn_std_memalign(al, 100);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % al, 0u);
      EXPECT_GE(rgn_std_usable_size(p), 100u);
    }
    void* v = rgn_std_valloc(10);
    // valloc aligns to the page size the library reports.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % rgn_page_size(), 0u);
    EXPECT_REGION_OK(r);
  }
  choose(&Rgnpool);
  // The pool method has no aligned allocation, so memalign fails.
  EXPECT_EQ(rgn_std_memalign(64, 10), nullptr);
}

TEST_F(Standard, UsableSizeByMethod) {
  choose(nullptr);
  void* p = rgn_std_malloc(20);
  // The heap region rounds 20 up to 32 whole 16-byte granules. An interior pointer or null reports
  // 0.
  EXPECT_EQ(rgn_std_usable_size(p), 32u);
  EXPECT_EQ(rgn_std_usable_size(static_cast<char*>(p) + 16), 0u);
  EXPECT_EQ(rgn_std_usable_size(nullptr), 0u);
  choose(&Rgndebug);
  p = rgn_std_malloc(20);
  // The debug, profile and pool methods report the size that was requested, not the size that was
  // rounded.
  EXPECT_EQ(rgn_std_usable_size(p), 20u);
  choose(&Rgnprofile);
  p = rgn_std_malloc(20);
  EXPECT_EQ(rgn_std_usable_size(p), 20u);
  choose(&Rgnpool);
  p = rgn_std_malloc(20);
  EXPECT_EQ(rgn_std_usable_size(p), 20u);
  choose(&Rgnlast);
  void* old = rgn_std_malloc(20);
  p = rgn_std_malloc(40);
  // The last-block method rounds 40 up to 48 for the newest block, and it reports 0 for the older
  // block.
  EXPECT_EQ(rgn_std_usable_size(p), 48u);
  EXPECT_EQ(rgn_std_usable_size(old), 0u);
}

TEST_F(Standard, MallinfoComesFromTheSummary) {
  choose(&Rgnbest);
  rgn_std_malloc(100);
  void* b = rgn_std_malloc(50);
  rgn_std_free(b);
  int info[10];
  rgn_std_mallinfo(info);
  RgnRegionSummary sum;
  ASSERT_EQ(rgn_region_summarize(rgn_malloc_region, &sum), 0);
  // Only entries 0, 1, 7 and 8 are filled from the summary. The expected 112 equals the 100-byte
  // request rounded up to whole 16-byte granules.
  EXPECT_EQ(info[0], static_cast<int>(sum.extent));
  EXPECT_EQ(info[1], static_cast<int>(sum.busy_count + sum.free_count));
  EXPECT_EQ(info[7], 112);
  EXPECT_EQ(info[8], static_cast<int>(sum.free_bytes));
  for (int i : {2, 3, 4, 5, 6, 9}) EXPECT_EQ(info[i], 0);
  // While the region is busy, mallinfo does not fill the summary values, so entry 0 stays 0.
  rgn_malloc_region->state->mode |= RGNStateBusy;
  rgn_std_mallinfo(info);
  EXPECT_EQ(info[0], 0);
  rgn_malloc_region->state->mode &= ~RGNStateBusy;
}

TEST_F(Standard, ThePeriodicCheckRunsEveryPeriodOnDebugRegions) {
  RgnRegion* r = choose(&Rgndebug);
  rgn_check_period = 10;
  char* p = static_cast<char*>(rgn_std_malloc(10));
  p[10] = 1;
  CaptureFd err(2);
  // With a period of 10, the first nine counted calls print nothing.
  for (int i = 0; i < 9; ++i) rgn_std_count_call();
  std::string before = err.text();
  EXPECT_EQ(before, "");
  // A second capture isolates the tenth call, which reaches the period and reports the overrun at
  // p[10].
  CaptureFd err2(2);
  rgn_std_count_call();
  EXPECT_NE(err2.text().find("corrupted data:region="), std::string::npos);
  (void)r;
}

}  // namespace
