// The best-fit method: its edge cases, one operation at a time, with the
// invariant checker after each step.
#include <cstring>

#include "allocator/best.h"
#include "support.h"

namespace {

class Best : public RegionTest {
 protected:
  void SetUp() override {
    RegionTest::SetUp();
    r = open(Rgnbest);
    ASSERT_NE(r, nullptr);
  }
  void* alloc(size_t n) {
    void* p = rgn_best_allocate(r, n);
    EXPECT_NE(p, nullptr);
    EXPECT_REGION_OK(r);
    return p;
  }
  void release(void* p) {
    EXPECT_EQ(rgn_best_release(r, p), 0);
    EXPECT_REGION_OK(r);
  }
  intptr_t size_of(void* p) { return rgn_best_block_size(r, p); }
  RgnRegion* r = nullptr;
};

TEST_F(Best, RequestsBecomeWholeGranules) {
  struct Case {
    size_t n, block;
  } cases[] = {{0, 16}, {1, 16}, {8, 16}, {16, 16}, {17, 32}, {33, 48}, {112, 112}, {113, 128}, {1000, 1008}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    void* p = alloc(c.n);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(size_of(p), static_cast<intptr_t>(c.block));
  }
  EXPECT_EQ(rgn_best_allocate(r, SIZE_MAX), nullptr);
  EXPECT_EQ(rgn_best_allocate(r, SIZE_MAX - 100), nullptr);
  EXPECT_REGION_OK(r);
}

TEST_F(Best, AReleasedSmallBlockIsReusedAtOnceForItsSize) {
  for (size_t n = 65; n <= 80; ++n) {
    SCOPED_TRACE(n);
    void* p = alloc(80);
    alloc(16);  // keeps p from being the last block
    release(p);
    EXPECT_EQ(alloc(n), p);
  }
}

TEST_F(Best, ALargeReleasedBlockIsHeldAndCarvedFromItsStart) {
  char* p = static_cast<char*>(alloc(400));
  alloc(16);
  rgn_best_flush_pending(r->state, nullptr, 0);  // no block is held now
  ASSERT_EQ(r->state->held, nullptr);
  release(p);
  ASSERT_EQ(r->state->held, blk_of(p));
  EXPECT_EQ(alloc(100), p);  // 112 of 400: the rest stays held
  ASSERT_EQ(r->state->held, blk_of(p + 112 + 16));
  EXPECT_EQ(blk_size(r->state->held), 400u - 112 - 16);
  EXPECT_EQ(alloc(250), p + 128);  // 256 of 272: 16 left over stay with the block
  EXPECT_EQ(size_of(p + 128), 272);
  EXPECT_EQ(r->state->held, nullptr);
}

TEST_F(Best, AFoundBlockIsSplitOnlyWhenThirtyTwoBytesAreLeft) {
  // Two free blocks of 48 and 64 bytes in the small lists.
  void* a = alloc(48);
  alloc(16);
  void* b = alloc(64);
  alloc(16);
  release(a);
  release(b);
  // A request of 48 ends in list 2 (size 48): exact; 32 takes the 48-byte
  // block whole (16 left over), 16 splits the 64-byte one.
  rgn_best_flush_pending(r->state, nullptr, 0);
  ASSERT_REGION_OK(r);
  EXPECT_EQ(alloc(32), a);
  EXPECT_EQ(size_of(a), 48);
  EXPECT_EQ(alloc(16), b);
  EXPECT_EQ(size_of(b), 16);
}

TEST_F(Best, ABlockExactlyTheSplitSizeLargerIsSplit) {
  // A free block of 48 bytes asked for 16: the 32 left over hold a header
  // and the smallest block, so it is split, and the rest is held.
  char* a = static_cast<char*>(alloc(48));
  alloc(16);
  release(a);
  rgn_best_flush_pending(r->state, nullptr, 0);
  ASSERT_REGION_OK(r);
  EXPECT_EQ(alloc(16), a);
  EXPECT_EQ(size_of(a), 16);
  EXPECT_EQ(r->state->held, blk_of(a + 32));
  EXPECT_EQ(alloc(16), a + 32);
}

TEST_F(Best, TheTreeGivesTheBestFitAndChainsEqualSizes) {
  std::vector<void*> blocks;
  for (size_t n : {300, 200, 500, 200, 800, 250}) {
    blocks.push_back(alloc(n));
    alloc(16);
  }
  for (void* p : blocks) release(p);
  rgn_best_flush_pending(r->state, nullptr, 0);
  ASSERT_REGION_OK(r);
  EXPECT_EQ(alloc(240), blocks[5]);  // 256 is the best fit for 240
  void* two = alloc(200);
  EXPECT_TRUE(two == blocks[1] || two == blocks[3]);
  void* other = alloc(200);
  EXPECT_TRUE(other == blocks[1] || other == blocks[3]);
  EXPECT_NE(two, other);
  char* c = static_cast<char*>(alloc(400));  // from the 512 block, 96 left over
  EXPECT_EQ(c, blocks[2]);
  EXPECT_EQ(size_of(c), 400);
}

TEST_F(Best, FlushMergesNeighboursAndSkipsAbsorbedCacheEntries) {
  char* x = static_cast<char*>(alloc(200));
  char* b = static_cast<char*>(alloc(48));
  alloc(16);
  rgn_best_flush_pending(r->state, nullptr, 0);
  release(b);  // cache 2
  release(x);  // held
  // Flushing cache 7 alone (the held block goes there) absorbs b and must
  // then reach down to cache 2, or b's entry would be reused as a block.
  EXPECT_EQ(rgn_best_flush_pending(r->state, nullptr, 7), 2u);
  ASSERT_REGION_OK(r);
  EXPECT_EQ(r->state->pending[2], nullptr);
  EXPECT_EQ(blk_size(blk_of(x)), 208u + 16 + 48);
  char* d = static_cast<char*>(alloc(48));
  EXPECT_NE(d, b);
  EXPECT_EQ(d, x);
}

TEST_F(Best, ResizeKeepsTheBlockWithinItsSlackAndCutsBeyondIt) {
  char* p = static_cast<char*>(alloc(2048));
  alloc(16);
  EXPECT_EQ(rgn_best_resize(r, p, 1600, RGNResizeKeepContents), p);
  EXPECT_EQ(size_of(p), 2048);
  EXPECT_EQ(rgn_best_resize(r, p, 1000, RGNResizeKeepContents), p);
  EXPECT_EQ(size_of(p), 1008);  // 2048 reaches 1008 + 504 + 32
  EXPECT_REGION_OK(r);
}

TEST_F(Best, ResizeThatMustMoveTakesSlackAndKeepsContents) {
  char* p = static_cast<char*>(alloc(64));
  alloc(16);
  for (int i = 0; i < 64; ++i) p[i] = static_cast<char>(i);
  EXPECT_EQ(rgn_best_resize(r, p, 80, 0), nullptr);  // may not move
  EXPECT_EQ(size_of(p), 64);
  char* q = static_cast<char*>(rgn_best_resize(r, p, 72, RGNResizeKeepContents));
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);
  EXPECT_GE(size_of(q), 112);  // the larger of 80 and 64 plus a slack of 40
  for (int i = 0; i < 64; ++i) ASSERT_EQ(q[i], static_cast<char>(i));
  EXPECT_EQ(size_of(p), -1);
  EXPECT_REGION_OK(r);
}

TEST_F(Best, ResizeGrowsInPlaceIntoPendingAndFreeNeighbours) {
  char* p = static_cast<char*>(alloc(64));
  char* n1 = static_cast<char*>(alloc(48));
  char* n2 = static_cast<char*>(alloc(200));
  alloc(16);
  std::memset(p, 7, 64);
  release(n1);
  release(n2);
  EXPECT_EQ(rgn_best_resize(r, p, 300, RGNResizeKeepContents), p);
  EXPECT_GE(size_of(p), 304);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 7);
  EXPECT_REGION_OK(r);
}

TEST_F(Best, ResizeOfNullAllocatesAndToZeroReleases) {
  char* p = static_cast<char*>(rgn_best_resize(r, nullptr, 5, RGNResizeZeroFill));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(rgn_best_resize(r, p, 0, RGNResizeKeepContents), nullptr);
  EXPECT_EQ(size_of(p), -1);
  EXPECT_REGION_OK(r);
}

TEST_F(Best, ZeroFillCoversTheBytesBeyondTheOldBlock) {
  char* p = static_cast<char*>(alloc(64));
  alloc(16);
  std::memset(p, 0x5a, 64);
  char* q = static_cast<char*>(rgn_best_resize(r, p, 200, RGNResizeKeepContents | RGNResizeZeroFill));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(q[i], 0x5a);
  for (int i = 64; i < 200; ++i) ASSERT_EQ(q[i], 0) << i;
}

TEST_F(Best, LargeResizeOfTheLastBlockGrowsTheSegment) {
  RgnSegment* seg = r->state->segments;
  alloc(3000);
  // The rest of the first free block is held; taking it whole gives the
  // segment's last block.
  RgnBlock* held = r->state->held;
  ASSERT_NE(held, nullptr);
  char* last = static_cast<char*>(alloc(blk_size(held)));
  ASSERT_EQ(blk_next(blk_of(last)), seg_sentinel(seg));
  size_t before = seg->extent;
  EXPECT_EQ(rgn_best_resize(r, last, 20000, 0), last);
  EXPECT_GE(size_of(last), 20000);
  EXPECT_GT(seg->extent, before);
  EXPECT_REGION_OK(r);
}

TEST_F(Best, AlignedRequestsGiveMultiplesOfTheAlignment) {
  struct Case {
    size_t alignment, multiple;
  } cases[] = {{4, 16}, {8, 16}, {16, 16}, {12, 192}, {32, 32}, {64, 64}, {256, 256}, {4096, 4096}, {24, 384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    for (size_t n : {1, 100, 3000}) {
      char* p = static_cast<char*>(rgn_best_allocate_aligned(r, n, c.alignment));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.multiple, 0u);
      EXPECT_GE(size_of(p), static_cast<intptr_t>(n));
      std::memset(p, 1, n);
      ASSERT_REGION_OK(r);
    }
  }
  EXPECT_EQ(rgn_best_allocate_aligned(r, 0, 16), nullptr);
  EXPECT_EQ(rgn_best_allocate_aligned(r, 16, 0), nullptr);
  EXPECT_EQ(rgn_best_allocate_aligned(r, SIZE_MAX - 64, 16), nullptr);
  EXPECT_EQ(rgn_best_allocate_aligned(r, 16, SIZE_MAX / 2 + 1), nullptr);
  EXPECT_REGION_OK(r);
}

TEST_F(Best, LocateAnswersOffsetsFromOutsideAndValidatesNested) {
  char* p = static_cast<char*>(alloc(100));
  char* q = static_cast<char*>(alloc(100));
  alloc(16);
  release(q);
  EXPECT_EQ(rgn_best_locate(r, p + 10), 10);
  EXPECT_EQ(rgn_best_locate(r, p), 0);
  EXPECT_EQ(rgn_best_locate(r, q + 10), -1);  // pending
  EXPECT_EQ(rgn_best_locate(r, reinterpret_cast<char*>(r->state) - 16), -1);
  EXPECT_EQ(rgn_best_locate_nested(r, p), 0);
  EXPECT_EQ(rgn_best_locate_nested(r, p + 16), -1);
  EXPECT_EQ(rgn_best_locate_nested(r, q), -1);
  r->state->mode |= RGNStateNestedCall;  // the protocol bit works too
  EXPECT_EQ(rgn_best_locate(r, p + 16), -1);
  EXPECT_EQ(r->state->mode & RGNStateNestedCall, 0u);
  EXPECT_REGION_OK(r);
}

TEST_F(Best, DoubleAndForeignReleasesChangeNothing) {
  char* p = static_cast<char*>(alloc(40));
  alloc(16);
  release(p);
  EXPECT_EQ(rgn_best_release(r, p), -1);
  EXPECT_EQ(rgn_best_release(r, p + 16), -1);
  char local[64] = {};
  EXPECT_EQ(rgn_best_release(r, local + 16), -1);
  EXPECT_EQ(rgn_best_release(r, nullptr), 0);
  EXPECT_REGION_OK(r);
  // The same in the unchecked heap region.
  char* h = static_cast<char*>(rgn_best_allocate(&rgn_heap_region, 40));
  EXPECT_EQ(rgn_best_release(&rgn_heap_region, h), 0);
  EXPECT_EQ(rgn_best_release(&rgn_heap_region, h), -1);
  EXPECT_EQ(rgn_best_release(&rgn_heap_region, h + 16), -1);
  EXPECT_EQ(rgn_best_release(&rgn_heap_region, local + 16), -1);
  EXPECT_EQ(rgn_best_resize(&rgn_heap_region, local + 16, 10, RGNResizeMayMove), nullptr);
  EXPECT_REGION_OK(&rgn_heap_region);
}

TEST_F(Best, ABusyRegionRefusesEveryOperation) {
  void* p = alloc(40);
  r->state->mode |= RGNStateBusy;
  EXPECT_EQ(rgn_best_allocate(r, 10), nullptr);
  EXPECT_EQ(rgn_best_resize(r, p, 10, RGNResizeMayMove), nullptr);
  EXPECT_EQ(rgn_best_release(r, p), -1);
  EXPECT_EQ(rgn_best_locate(r, p), -1);
  EXPECT_EQ(rgn_best_block_size(r, p), -1);
  EXPECT_EQ(rgn_best_trim(r), -1);
  EXPECT_EQ(rgn_best_allocate_aligned(r, 10, 64), nullptr);
  r->state->mode &= ~RGNStateBusy;
  EXPECT_EQ(size_of(p), 48);
  EXPECT_REGION_OK(r);
}

TEST_F(Best, TrimGivesBackWholeIncrementsFromTheFreeEnd) {
  for (size_t n : {5000u, 9000u, 12000u, 20000u}) {
    SCOPED_TRACE(n);
    RgnRegion* t = open(Rgnbest);
    void* keep = rgn_best_allocate(t, 100);
    void* big = rgn_best_allocate(t, n);
    ASSERT_NE(big, nullptr);
    size_t grown = t->state->segments->extent;
    rgn_best_release(t, big);
    EXPECT_EQ(rgn_best_trim(t), 0);
    ASSERT_REGION_OK(t);
    RgnSegment* seg = t->state->segments;
    EXPECT_LT(seg->extent, grown);
    EXPECT_EQ(seg->extent % 4096, 0u);
    // What stays behind the kept block: nothing, or a block of 32 or more.
    RgnBlock* after = blk_next(blk_of(keep));
    if (after != seg_sentinel(seg)) {
      EXPECT_GE(blk_size(after), 32u);
    }
    EXPECT_EQ(rgn_best_block_size(t, keep), 112);
  }
}

TEST_F(Best, TailIsUsedOnlyWhenNothingElseFits) {
  void* a = alloc(300);
  alloc(16);
  void* b = alloc(300);
  alloc(16);
  release(a);
  release(b);
  rgn_best_flush_pending(r->state, nullptr, 0);  // the held rest becomes the tail
  ASSERT_REGION_OK(r);
  RgnBlock* tail = r->state->tail;
  ASSERT_NE(tail, nullptr);
  void* d = alloc(290);
  EXPECT_TRUE(d == a || d == b);
  EXPECT_EQ(r->state->tail, tail);
  void* e = alloc(1000);  // fits nowhere but the tail
  EXPECT_EQ(blk_of(e), tail);
}

}  // namespace
