// The last-block and pool methods.
#include <cstring>

#include "allocator/last_pool.h"
#include "support.h"

namespace {

class Last : public RegionTest {
 protected:
  void SetUp() override {
    RegionTest::SetUp();
    // The fixture uses a last-block region, and s is the test source that feeds it. free_tail
    // reads the free block at the end of the first segment.
    r = open(Rgnlast);
    ASSERT_NE(r, nullptr);
    s = sources.back();
  }
  RgnBlock* free_tail() { return r->state->segments->free_tail; }
  RgnRegion* r = nullptr;
  TestSource* s = nullptr;
};

TEST_F(Last, OnlyTheMostRecentBlockCanBeReleased) {
  void* a = rgn_last_allocate(r, 10);
  void* b = rgn_last_allocate(r, 10);
  EXPECT_EQ(rgn_last_release(r, b), 0);
  // Releasing b does not make a the most recent block again, so a stays unreleasable. The next
  // allocation reuses b's address.
  EXPECT_EQ(rgn_last_release(r, a), -1);
  void* c = rgn_last_allocate(r, 10);
  EXPECT_EQ(c, b);
  EXPECT_EQ(rgn_last_release(r, c), 0);
  // Releasing null succeeds and does nothing.
  EXPECT_EQ(rgn_last_release(r, nullptr), 0);
  EXPECT_REGION_OK(r);
}

TEST_F(Last, BlocksAreWholeGranulesAndGoBackIntoTheFreeTail) {
  char* a = static_cast<char*>(rgn_last_allocate(r, 1));
  char* b = static_cast<char*>(rgn_last_allocate(r, 1));
  // A 1-byte request still takes a whole 16-byte granule.
  EXPECT_EQ(b, a + 16);
  EXPECT_EQ(rgn_last_block_size(r, b), 16);
  // block_size answers only for the most recent block, so a gives -1.
  EXPECT_EQ(rgn_last_block_size(r, a), -1);
  size_t free_before = blk_size(free_tail());
  // The released granule joins the free tail, which then starts at b and is 16 bytes longer.
  ASSERT_EQ(rgn_last_release(r, b), 0);
  EXPECT_EQ(reinterpret_cast<char*>(free_tail()), b);
  EXPECT_EQ(blk_size(free_tail()), free_before + 16);
  EXPECT_REGION_OK(r);
}

TEST_F(Last, ResizeKeepsTheAddressAndMovesTheFreeTail) {
  char* a = static_cast<char*>(rgn_last_allocate(r, 200));
  std::memset(a, 3, 200);
  // The size is rounded to granules in place: 40 becomes 48, so the tail starts at a+48, and 1000
  // becomes 1008, so it starts at a+1008.
  EXPECT_EQ(rgn_last_resize(r, a, 40, 0), a);
  EXPECT_EQ(reinterpret_cast<char*>(free_tail()), a + 48);
  EXPECT_EQ(rgn_last_resize(r, a, 1000, 0), a);
  EXPECT_EQ(reinterpret_cast<char*>(free_tail()), a + 1008);
  // Resizing in place never moves data, so the first 40 bytes keep their value even with flags 0.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(a[i], 3);
  EXPECT_REGION_OK(r);
}

TEST_F(Last, ResizeGrowsTheSegmentOrMovesAndKeepsContents) {
  char* a = static_cast<char*>(rgn_last_allocate(r, 100));
  std::memset(a, 9, 100);
  size_t extent = r->state->segments->extent;
  // With a contiguous source, the resize grows the segment's extent and keeps the address.
  EXPECT_EQ(rgn_last_resize(r, a, 10000, RGNResizeKeepContents), a);
  EXPECT_GT(r->state->segments->extent, extent);
  EXPECT_REGION_OK(r);
  // With the break taken by someone else the block must move.
  s->gap(32);
  // Without any flag, the block may not move, so the call fails and the region keeps its free
  // tail.
  char* b = static_cast<char*>(rgn_last_resize(r, a, 30000, 0));
  EXPECT_EQ(b, nullptr);  // may not move
  ASSERT_NE(free_tail(), nullptr);  // the free tail stays
  EXPECT_REGION_OK(r);
  // With RGNResizeKeepContents, the block moves and its 100 bytes are copied. b becomes the only
  // releasable block, and the old address is refused.
  b = static_cast<char*>(rgn_last_resize(r, a, 30000, RGNResizeKeepContents));
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(b[i], 9);
  EXPECT_EQ(rgn_last_release(r, a), -1);
  EXPECT_EQ(rgn_last_locate(r, b + 50), 50);
  EXPECT_REGION_OK(r);
  EXPECT_EQ(rgn_last_release(r, b), 0);
  EXPECT_REGION_OK(r);
}

TEST_F(Last, ResizeOfAnOlderBlockOrNullOrToZero) {
  char* a = static_cast<char*>(rgn_last_allocate(r, 10));
  char* b = static_cast<char*>(rgn_last_allocate(r, 10));
  // Only the most recent block can be resized, even when RGNResizeMayMove is set.
  EXPECT_EQ(rgn_last_resize(r, a, 20, RGNResizeMayMove), nullptr);
  EXPECT_EQ(rgn_last_resize(r, b, 0, 0), nullptr);  // released
  EXPECT_EQ(rgn_last_release(r, b), -1);
  // Resizing null allocates, and RGNResizeZeroFill zeroes the 5 new bytes.
  char* z = static_cast<char*>(rgn_last_resize(r, nullptr, 5, RGNResizeZeroFill));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(z[i], 0);
  // Aligned allocation is not offered by the last-block method.
  EXPECT_EQ(rgn_last_allocate_aligned(r, 16, 16), nullptr);
  EXPECT_REGION_OK(r);
}

TEST_F(Last, LocateAndTrim) {
  char* a = static_cast<char*>(rgn_last_allocate(r, 10000));
  EXPECT_EQ(rgn_last_locate(r, a + 9999), 9999);
  EXPECT_EQ(rgn_last_locate(r, a - 1), -1);
  ASSERT_EQ(rgn_last_release(r, a), 0);
  size_t extent = r->state->segments->extent;
  // After the release, trim returns free space to the source. The extent shrinks but stays a whole
  // multiple of 4096, and allocation still works afterwards.
  EXPECT_EQ(rgn_last_trim(r), 0);
  EXPECT_LT(r->state->segments->extent, extent);
  EXPECT_EQ(r->state->segments->extent % 4096, 0u);
  EXPECT_REGION_OK(r);
  EXPECT_NE(rgn_last_allocate(r, 100), nullptr);
  EXPECT_REGION_OK(r);
}

class Pool : public RegionTest {
 protected:
  void SetUp() override {
    RegionTest::SetUp();
    r = open(Rgnpool);
    ASSERT_NE(r, nullptr);
  }
  RgnRegion* r = nullptr;
};

TEST_F(Pool, TheFirstRequestFixesTheElementSize) {
  // A size of 0 is refused before any element size is fixed. The first real request fixes the size
  // at 20, and any other size is then refused.
  EXPECT_EQ(rgn_pool_allocate(r, 0), nullptr);
  char* a = static_cast<char*>(rgn_pool_allocate(r, 20));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(r->state->element_size, 20u);
  EXPECT_EQ(rgn_pool_allocate(r, 32), nullptr);
  char* b = static_cast<char*>(rgn_pool_allocate(r, 20));
  EXPECT_EQ(std::labs(a - b), 32);  // stride: 20 in whole granules
  EXPECT_EQ(rgn_pool_release(r, a), 0);
  // A released element is the next one handed out.
  EXPECT_EQ(rgn_pool_allocate(r, 20), a);
  EXPECT_REGION_OK(r);
}

TEST_F(Pool, ReleasingTwiceOrOutsideAnElementFails) {
  EXPECT_EQ(rgn_pool_release(r, reinterpret_cast<void*>(16)), -1);  // no element size yet
  char* a = static_cast<char*>(rgn_pool_allocate(r, 40));
  // Only the exact start of a live element can be released. a+8 fails, a second release of a
  // fails, and null succeeds without doing anything.
  EXPECT_EQ(rgn_pool_release(r, a + 8), -1);
  EXPECT_EQ(rgn_pool_release(r, a), 0);
  EXPECT_EQ(rgn_pool_release(r, a), -1);
  EXPECT_EQ(rgn_pool_release(r, nullptr), 0);
  EXPECT_REGION_OK(r);
}

TEST_F(Pool, ResizeKeepsTheElementOrFails) {
  char* a = static_cast<char*>(rgn_pool_allocate(r, 40));
  // Only the element's own size is accepted. Any larger or smaller size fails, even with
  // RGNResizeMayMove set.
  EXPECT_EQ(rgn_pool_resize(r, a, 40, RGNResizeMayMove), a);
  EXPECT_EQ(rgn_pool_resize(r, a, 41, RGNResizeMayMove), nullptr);
  EXPECT_EQ(rgn_pool_resize(r, a, 8, RGNResizeMayMove), nullptr);
  char* z = static_cast<char*>(rgn_pool_resize(r, nullptr, 40, RGNResizeZeroFill));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(z[i], 0);
  // Resizing to 0 releases the element, so locate no longer finds it.
  EXPECT_EQ(rgn_pool_resize(r, z, 0, 0), nullptr);
  EXPECT_EQ(rgn_pool_locate(r, z), -1);
  EXPECT_EQ(rgn_pool_allocate_aligned(r, 40, 16), nullptr);
  EXPECT_REGION_OK(r);
}

TEST_F(Pool, LocateAndBlockSizeWorkOnTheStride) {
  // Before any element size exists, every address is unknown.
  EXPECT_EQ(rgn_pool_locate(r, reinterpret_cast<void*>(64)), -1);
  char* a = static_cast<char*>(rgn_pool_allocate(r, 24));
  // locate gives the offset within the element, while block_size answers only at the element's
  // start.
  EXPECT_EQ(rgn_pool_locate(r, a + 20), 20);
  EXPECT_EQ(rgn_pool_block_size(r, a), 24);
  EXPECT_EQ(rgn_pool_block_size(r, a + 4), -1);
  // An element in use whose second word happens to hold the marker is
  // still in use.
  reinterpret_cast<uintptr_t*>(a)[1] = kRgnPoolMarker;
  EXPECT_EQ(rgn_pool_locate(r, a), 0);
  EXPECT_REGION_OK(r);
}

TEST_F(Pool, GrowthInPlaceKeepsNewElementsReleasable) {
  std::vector<void*> all;
  // 2000 elements with a stride of 304 need far more than one increment. Because the source stays
  // contiguous, the single segment grows in place.
  for (int i = 0; i < 2000; ++i) {
    void* p = rgn_pool_allocate(r, 300);
    ASSERT_NE(p, nullptr);
    all.push_back(p);
  }
  EXPECT_EQ(r->state->segments->next, nullptr);  // one segment, grown in place
  for (void* p : all) ASSERT_EQ(rgn_pool_release(r, p), 0);
  EXPECT_REGION_OK(r);
}

}  // namespace
