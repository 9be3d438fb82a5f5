// Regions, segments and memory sources.
#include <unistd.h>

#include "allocator/best.h"
#include "allocator/last_pool.h"
#include "support.h"

namespace {

using RegionCore = RegionTest;

// A source increment is widened to whole 16-byte granules: divisors of 16 become 16, 12 becomes
// 192, 24 becomes 384, and 0 means the page size. The first segment is the smallest multiple of
// the increment not below 352, so 64 gives six increments (384) and 192 gives two.
TEST_F(RegionCore, IncrementsBecomeWholeGranulesAndSizeTheFirstSegment) {
  size_t page = static_cast<size_t>(getpagesize());
  struct Case {
    size_t source_increment, increment, first_segment;
  } cases[] = {
      {1, 16, 352},     {2, 16, 352},   {4, 16, 352},       {8, 16, 352},
      {12, 192, 384},   {16, 16, 352},  {24, 384, 384},     {64, 64, 384},
      {4096, 4096, 4096}, {0, page, page},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_increment);
    auto* s = new TestSource(c.source_increment);
    sources.push_back(s);
    RgnRegion* r = rgn_region_open(s->src(), &Rgnbest, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->state->increment, c.increment);
    ASSERT_EQ(s->new_sizes.size(), 1u);
    EXPECT_EQ(s->new_sizes[0], c.first_segment);
    EXPECT_REGION_OK(r);
  }
}

TEST_F(RegionCore, FirstSegmentHoldsStateSegmentAndOneFreeBlock) {
  RgnRegion* best = open(Rgnbest);
  ASSERT_NE(best, nullptr);
  // The 176-byte best-fit state sits at the segment's base, with the 64-byte segment record right
  // behind it. The rest, less 16 for the sentinel and 16 for the tail's header, is the single free
  // tail block.
  RgnSegment* seg = best->state->segments;
  EXPECT_EQ(seg->extent, 4096u);
  EXPECT_EQ(static_cast<void*>(best->state), seg->base);
  EXPECT_EQ(reinterpret_cast<char*>(seg), reinterpret_cast<char*>(best->state) + 176);
  ASSERT_NE(best->state->tail, nullptr);
  EXPECT_EQ(blk_size(best->state->tail), 4096u - 176 - 64 - 16 - 16);
  // The sentinel is marked in use, and PrevFree because the tail before it is free.
  EXPECT_EQ(seg_sentinel(seg)->size, RGNBlockInUse | RGNBlockPrevFree);
  EXPECT_REGION_OK(best);

  for (const RgnMethod* m : {&Rgnpool, &Rgnlast}) {
    RgnRegion* r = open(*m);
    ASSERT_NE(r, nullptr);
    // Pool and last regions have a 48-byte state and keep their free tail in the segment rather
    // than in the state.
    RgnSegment* s = r->state->segments;
    EXPECT_EQ(reinterpret_cast<char*>(s), reinterpret_cast<char*>(r->state) + 48);
    ASSERT_NE(s->free_tail, nullptr);
    EXPECT_EQ(blk_size(s->free_tail), 4096u - 48 - 64 - 16 - 16);
    EXPECT_EQ(r->state->tail, nullptr);
    EXPECT_REGION_OK(r);
  }
}

TEST_F(RegionCore, MisalignedMemoryIsRoundedToTheGranule) {
  // The memory starts 8 bytes into the reservation, so the state moves to the next granule, 16
  // bytes in.
  auto* s = new TestSource(4096, 64u << 20, 8);
  sources.push_back(s);
  RgnRegion* r = rgn_region_open(s->src(), &Rgnbest, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r->state) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<char*>(r->state), s->reserve + 16);
  void* p = rgn_best_allocate(r, 100);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_REGION_OK(r);
}

TEST_F(RegionCore, OpenFailsWithoutSourceMethodOrMemory) {
  EXPECT_EQ(rgn_region_open(nullptr, &Rgnbest, 0), nullptr);
  auto* s = new TestSource(4096);
  sources.push_back(s);
  EXPECT_EQ(rgn_region_open(s->src(), nullptr, 0), nullptr);
  // Once the source refuses memory, open returns null and leaves no region linked after the heap
  // region.
  s->fail_new = true;
  RgnRegionSummary before, after;
  rgn_region_summarize(&rgn_heap_region, &before);
  EXPECT_EQ(rgn_region_open(s->src(), &Rgnbest, 0), nullptr);
  rgn_region_summarize(&rgn_heap_region, &after);
  EXPECT_EQ(after.busy_count, before.busy_count);  // the record went back
  EXPECT_EQ(rgn_heap_region.next, nullptr);
}

TEST_F(RegionCore, OpenedRegionsFollowTheHeapRegion) {
  RgnRegion* a = open(Rgnbest);
  RgnRegion* b = open(Rgnlast);
  // Each opened region is linked right after the heap region, so the latest one comes first.
  EXPECT_EQ(rgn_heap_region.next, b);
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(a->next, nullptr);
  EXPECT_REGION_OK(&rgn_heap_region);
}

TEST_F(RegionCore, TracingAndDebugNeverLeaveARegionUnchecked) {
  struct Case {
    const RgnMethod* method;
    uintptr_t mode, expected;
  } cases[] = {
      {&Rgnbest, RGNModeUnchecked, RGNKindBest | RGNModeUnchecked},
      {&Rgnbest, RGNModeUnchecked | RGNModeTracing, RGNKindBest | RGNModeTracing},
      {&Rgndebug, RGNModeUnchecked, RGNKindDebug},
      {&Rgndebug, RGNModeUnchecked | RGNModeAbortOnError, RGNKindDebug | RGNModeAbortOnError},
      {&Rgnpool, 0xfff, RGNKindPool | 0xe},
  };
  // Tracing drops Unchecked, the debug method drops it in both of its cases, and of 0xfff a pool
  // region keeps only 0xe besides its kind.
  for (const Case& c : cases) {
    RgnRegion* r = open(*c.method, c.mode);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->state->mode, c.expected);
  }
}

TEST_F(RegionCore, SetModeReturnsThePreviousWord) {
  // set_mode sets the given bits when its flag is 1 and clears them when it is 0, returning the
  // word as it was. Turning Tracing on moves 0x41 to 0x42, and an empty bit set changes nothing.
  EXPECT_EQ(rgn_region_set_mode(&rgn_heap_region, RGNModeTracing, 1), 0x41u);
  EXPECT_EQ(rgn_heap_region.state->mode, 0x42u);
  EXPECT_EQ(rgn_region_set_mode(&rgn_heap_region, 0, 0), 0x42u);
  EXPECT_EQ(rgn_region_set_mode(&rgn_heap_region, RGNModeTracing, 0), 0x42u);
  EXPECT_EQ(rgn_heap_region.state->mode, 0x40u);  // checked now: nothing sets Unchecked back
  EXPECT_EQ(rgn_region_set_mode(&rgn_heap_region, RGNKindLast | RGNModeUnchecked, 1), 0x40u);
  EXPECT_EQ(rgn_heap_region.state->mode, 0x41u);  // only the mode bits move

  RgnRegion* r = open(Rgnbest);
  // While the Busy state bit is set, the region refuses both calls: set_mode returns 0 and changes
  // nothing, and summarize returns -1, as it also does for a null result pointer.
  r->state->mode |= RGNStateBusy;
  EXPECT_EQ(rgn_region_set_mode(r, RGNModeTracing, 1), 0u);
  EXPECT_EQ(r->state->mode, RGNKindBest | RGNStateBusy);
  RgnRegionSummary sum;
  EXPECT_EQ(rgn_region_summarize(r, &sum), -1);
  EXPECT_EQ(rgn_region_summarize(&rgn_heap_region, nullptr), -1);
}

TEST_F(RegionCore, GrowthAsksForTheRequestLessWhatTheTailSupplies) {
  RgnRegion* r = open(Rgnbest, 0, 16);
  ASSERT_NE(r, nullptr);
  RgnSegment* seg = r->state->segments;
  ASSERT_EQ(blk_size(r->state->tail), 80u);  // 352 - 176 - 64 - 32
  // A block of 208 asks for 208 + 152 = 360, rounded to 368; the tail's 80
  // bytes and header supply 96.
  void* p = rgn_best_allocate(r, 200);
  ASSERT_NE(p, nullptr);
  // 368 less the 96 supplied is 272, which the segment gains in place because nothing else moved
  // the source's break.
  EXPECT_EQ(seg->extent, 352u + 272u);
  EXPECT_EQ(r->state->segments, seg);
  EXPECT_REGION_OK(r);
}

TEST_F(RegionCore, AForeignBreakMoveMakesANewSegmentAndRetiresTheTail) {
  RgnRegion* r = open(Rgnbest);
  TestSource* s = sources.back();
  RgnSegment* first = r->state->segments;
  RgnBlock* old_tail = r->state->tail;
  // After the break moves by 96 bytes, the segment no longer ends at it. The source therefore
  // refuses to grow it, and the 5000-byte block needs a new segment.
  s->gap(96);
  void* p = rgn_best_allocate(r, 5000);
  ASSERT_NE(p, nullptr);
  RgnSegment* second = r->state->segments;
  EXPECT_NE(second, first);
  EXPECT_EQ(second->next, first);
  // The new segment goes first in the list. It holds no state, so its block area is the extent
  // less the 64-byte record and 32 bytes more.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 16, 0u);
  EXPECT_EQ(second->block_area, second->extent - 64 - 32);
  // The old tail left every free structure: it is pending now.
  EXPECT_TRUE(blk_pending(old_tail));
  EXPECT_REGION_OK(r);
}

TEST_F(RegionCore, ReturningMemoryKeepsNothingOrAtLeastFortyEightBytes) {
  struct Case {
    size_t n;
    int result;
    size_t extent;
  } cases[] = {
      {128, 0, 384 - 128},  // a whole number of increments
      {120, 0, 384 - 64},   // 56 stay
      {100, -1, 384},       // 36 would stay: one increment less, which is none
      {40, -1, 384},        // less than an increment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // An increment of 64 makes the first segment 384 bytes, which is six increments.
    RgnRegion* r = open(Rgnbest, 0, 64);
    RgnSegment* seg = r->state->segments;
    ASSERT_EQ(seg->extent, 384u);
    EXPECT_EQ(rgn_region_return_memory(r, seg, c.n), c.result);
    EXPECT_EQ(seg->extent, c.extent);
    EXPECT_EQ(seg->block_area, c.extent);
    EXPECT_EQ(static_cast<char*>(seg->base) + c.extent, seg->end);
    EXPECT_EQ(seg_sentinel(seg)->size, c.result == 0 ? RGNBlockInUse : RGNBlockInUse | RGNBlockPrevFree);
  }
}

TEST_F(RegionCore, AWholeLaterSegmentGoesBackAndComesBackOnFailure) {
  RgnRegion* r = open(Rgnbest);
  TestSource* s = sources.back();
  // A 16-byte gap at the break forces the 10000-byte block into a later segment.
  s->gap(16);
  void* p = rgn_best_allocate(r, 10000);
  RgnSegment* later = r->state->segments;
  ASSERT_NE(later->next, nullptr);
  ASSERT_EQ(rgn_best_release(r, p), 0);
  // Make the source refuse first: the segment stays linked where it was.
  s->gap(16);
  // The segment no longer ends at the break, so the source refuses to take it back, yet trim still
  // returns 0.
  EXPECT_EQ(rgn_best_trim(r), 0);
  EXPECT_EQ(r->state->segments, later);
  EXPECT_REGION_OK(r);
  // Undoing the gap lets the source accept the whole later segment in its one release call.
  s->brk -= 16;
  EXPECT_EQ(rgn_best_trim(r), 0);
  EXPECT_NE(r->state->segments, later);
  EXPECT_EQ(r->state->segments->next, nullptr);
  EXPECT_EQ(s->release_calls, 1u);
  EXPECT_REGION_OK(r);
}

TEST_F(RegionCore, SummaryCountsBusyAndFreeBlocks) {
  RgnRegion* r = open(Rgnbest);
  void* a = rgn_best_allocate(r, 100);
  void* b = rgn_best_allocate(r, 20);
  // The blocks of 100 and 20 are released; only the 300-byte request, rounded to 304, stays busy.
  rgn_best_allocate(r, 300);
  rgn_best_release(r, a);
  rgn_best_release(r, b);
  RgnRegionSummary sum;
  ASSERT_EQ(rgn_region_summarize(r, &sum), 0);
  EXPECT_EQ(sum.busy_count, 1u);
  EXPECT_EQ(sum.busy_bytes, 304u);
  EXPECT_EQ(sum.largest_busy, 304u);
  EXPECT_EQ(sum.segment_count, 1u);
  EXPECT_EQ(sum.extent, 4096u);
  size_t blocks = region_blocks(r).size();
  EXPECT_EQ(sum.busy_count + sum.free_count, blocks);
  // Every block has a 16-byte header. Together with the sentinel's 16 and the 176 + 64 bytes of
  // state and segment record, the blocks fill all 4096 bytes.
  EXPECT_EQ(sum.busy_bytes + sum.free_bytes + blocks * 16, 4096u - 176 - 64 - 16);

  RgnRegion* last = open(Rgnlast);
  rgn_last_allocate(last, 100);
  ASSERT_EQ(rgn_region_summarize(last, &sum), 0);
  EXPECT_EQ(sum.busy_count, 1u);
  // The last method rounds 100 to 112, and the rest of the segment is one free block.
  EXPECT_EQ(sum.busy_bytes, 112u);
  EXPECT_EQ(sum.free_count, 1u);
  EXPECT_EQ(sum.free_bytes, 4096u - 48 - 64 - 16 - 112);

  RgnRegion* pool = open(Rgnpool);
  void* e = rgn_pool_allocate(pool, 20);
  rgn_pool_allocate(pool, 20);
  rgn_pool_release(pool, e);
  ASSERT_EQ(rgn_region_summarize(pool, &sum), 0);
  // Pool elements of 20 bytes take a 32-byte stride, so (4096 - 48 - 64 - 16) / 32 = 124 fit.
  // busy_bytes and largest_free count the 20-byte element size.
  size_t elements = (4096 - 48 - 64 - 16) / 32;
  EXPECT_EQ(sum.busy_count, 1u);
  EXPECT_EQ(sum.free_count, elements - 1);
  EXPECT_EQ(sum.busy_bytes, 20u);
  EXPECT_EQ(sum.largest_free, 20u);
}

TEST_F(RegionCore, TheSbrkSourceChangesOnlyMemoryEndingAtTheBreak) {
  char probe[32];
  // A buffer on the stack does not end at the break, so growing or releasing it is refused, and so
  // is a request of SIZE_MAX.
  EXPECT_EQ(rgn_sbrk_memory(nullptr, probe, 16, 32, &rgn_sbrk_source), nullptr);
  EXPECT_EQ(rgn_sbrk_memory(nullptr, probe, 16, 0, &rgn_sbrk_source), nullptr);
  EXPECT_EQ(rgn_sbrk_memory(nullptr, nullptr, 0, SIZE_MAX, &rgn_sbrk_source), nullptr);
  char* top = static_cast<char*>(sbrk(0));
  // A new request returns the current break and moves it up. The same memory then grows in place
  // to 8192, and size 0 gives it all back, restoring the break.
  void* p = rgn_sbrk_memory(nullptr, nullptr, 0, 4096, &rgn_sbrk_source);
  ASSERT_EQ(p, top);
  EXPECT_EQ(rgn_sbrk_memory(nullptr, p, 4096, 8192, &rgn_sbrk_source), p);
  EXPECT_EQ(sbrk(0), top + 8192);
  static_cast<char*>(p)[8191] = 1;
  EXPECT_EQ(rgn_sbrk_memory(nullptr, p, 8192, 0, &rgn_sbrk_source), p);
  EXPECT_EQ(sbrk(0), top);
}

TEST_F(RegionCore, TheHeapSourceServesSegmentsFromTheHeapRegion) {
  RgnRegion* r = rgn_region_open(&rgn_heap_source, &Rgnbest, 0);
  ASSERT_NE(r, nullptr);
  // The segment's memory is itself a 4096-byte best-fit block of the heap region.
  EXPECT_EQ(rgn_best_block_size(&rgn_heap_region, r->state->segments->base),
            static_cast<intptr_t>(4096));
  void* big = rgn_best_allocate(r, 20000);
  ASSERT_NE(big, nullptr);
  EXPECT_REGION_OK(r);
  EXPECT_REGION_OK(&rgn_heap_region);
  EXPECT_EQ(rgn_best_release(r, big), 0);
  EXPECT_EQ(rgn_best_trim(r), 0);
  EXPECT_REGION_OK(r);
  EXPECT_REGION_OK(&rgn_heap_region);
}

// --- the event protocol of sources that have one ---------------------------

TEST_F(RegionCore, OpenEventMayRefuseOrOfferReadyState) {
  auto* s = new TestSource(4096);
  sources.push_back(s);
  s->with_events();
  // An open answer of -1 refuses the region. An answer of 1 offers ready state through the
  // pointer, and a null offer makes open fail as well.
  s->open_answer = -1;
  EXPECT_EQ(rgn_region_open(s->src(), &Rgnbest, 0), nullptr);
  s->open_answer = 1;
  s->open_state = nullptr;
  EXPECT_EQ(rgn_region_open(s->src(), &Rgnbest, 0), nullptr);

  RgnRegion* made = open(Rgnbest);
  // A state pointer 8 bytes below an existing state is rounded up to it. The region adopts that
  // state instead of building one, and it is not linked into the region list.
  s->open_state = reinterpret_cast<char*>(made->state) - 8;  // rounded up again
  RgnRegion* taken = rgn_region_open(s->src(), &Rgnbest, 0);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->state, made->state);
  EXPECT_EQ(rgn_heap_region.next, made);  // not linked
  // The adopted state's kind must match the method, so a pool region cannot take best-fit state.
  EXPECT_EQ(rgn_region_open(s->src(), &Rgnpool, 0), nullptr);  // kind bit missing

  s->open_answer = 0;
  // An answer of 0 lets open build its own state as usual.
  EXPECT_NE(rgn_region_open(s->src(), &Rgnbest, 0), nullptr);
}

TEST_F(RegionCore, NoMemoryEventAsksAgainRetriesOnceOrGivesUp) {
  auto* s = new TestSource(4096);
  sources.push_back(s);
  s->with_events();
  RgnRegion* r = rgn_region_open(s->src(), &Rgnbest, 0);
  ASSERT_NE(r, nullptr);
  s->refuse_resize = true;
  s->fail_new = true;
  // The answers are used in order: each 1 asks for memory again and -1 gives up, so three requests
  // follow the one made at open.
  s->no_memory_answers = {1, 1, -1};
  EXPECT_EQ(rgn_best_allocate(r, 10000), nullptr);
  EXPECT_EQ(s->new_calls, 4u);  // open, then three tries
  s->no_memory_answers = {0};
  size_t before = s->new_calls;
  EXPECT_EQ(rgn_best_allocate(r, 10000), nullptr);
  EXPECT_EQ(s->new_calls - before, 2u);  // one retry of the whole search
  EXPECT_REGION_OK(r);
  s->fail_new = false;
  EXPECT_NE(rgn_best_allocate(r, 10000), nullptr);
  EXPECT_REGION_OK(r);
}

TEST_F(RegionCore, BadAddressesRaiseTheEventInCheckedRegions) {
  auto* s = new TestSource(4096);
  sources.push_back(s);
  s->with_events();
  RgnRegion* r = rgn_region_open(s->src(), &Rgnbest, 0);
  char* p = static_cast<char*>(rgn_best_allocate(r, 40));
  s->events.clear();
  // p + 16 lies inside a block, not at its start. Release fails with -1 and raises one BadAddress
  // event whose argument is that address; resize raises a second one.
  EXPECT_EQ(rgn_best_release(r, p + 16), -1);
  ASSERT_EQ(s->events.size(), 1u);
  EXPECT_EQ(s->events[0].first, RGNEventBadAddress);
  EXPECT_EQ(s->events[0].second, reinterpret_cast<uintptr_t>(p + 16));
  EXPECT_EQ(rgn_best_resize(r, p + 16, 100, RGNResizeMayMove), nullptr);
  EXPECT_EQ(s->events.size(), 2u);
  EXPECT_REGION_OK(r);
}

}  // namespace
