// The debug method: block layout, guard checks, diagnostics, watch list.
#include <csignal>
#include <cstring>

#include "allocator/best.h"
#include "allocator/debug.h"
#include "support.h"

namespace {

// Formats a pointer as "0x" followed by lowercase hex digits, the same form the diagnostics print
// for region and block addresses, so expected texts can be built from live pointers.
std::string hex(const void* p) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

// Each test gets a fresh region opened with the debug method. The watch list is emptied in
// teardown because watching 0 clears it, so addresses watched by one test cannot raise alerts in
// later tests.
class Debug : public RegionTest {
 protected:
  void SetUp() override {
    RegionTest::SetUp();
    r = open(Rgndebug);
    ASSERT_NE(r, nullptr);
  }
  void TearDown() override {
    rgn_debug_watch_address(0);
    RegionTest::TearDown();
  }
  // The region's address as it appears after "region=" in every diagnostic line.
  std::string R() { return hex(r); }
  RgnRegion* r = nullptr;
};

TEST_F(Debug, ABlockCarriesFieldsGuardsAndLine) {
  auto* u = static_cast<unsigned char*>(rgn_debug_allocate(r, 10));
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(u) % 16, 0u);
  // The block starts 32 bytes before the user pointer: three header words (origin file, requested
  // size, owning segment) followed by 8 leading guard bytes at offsets 24..31.
  unsigned char* data = u - 32;
  // 80 = 32 header bytes + 10 user bytes + 30 trailing guard bytes (42..71) + one 8-byte word at
  // offset 72.
  EXPECT_EQ(rgn_best_block_size(r, data), 80);
  auto* words = reinterpret_cast<uintptr_t*>(data);
  // No origin file is set on the region, so the first header word is zero.
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 10u);
  EXPECT_EQ(words[2], reinterpret_cast<uintptr_t>(blk_of(data)->segment));
  for (int i = 24; i < 32; ++i) EXPECT_EQ(data[i], 0xAD) << i;
  for (int i = 42; i < 72; ++i) EXPECT_EQ(data[i], 0xAD) << i;
  // The word at offset 72, past the trailing guard, is expected to hold 1.
  EXPECT_EQ(reinterpret_cast<intptr_t*>(data)[9], 1);
  EXPECT_EQ(rgn_debug_block_size(r, u), 10);
  // The check returns how many blocks have a damaged guard, so 0 means every guard byte is intact.
  EXPECT_EQ(rgn_debug_check_region(r), 0);
  EXPECT_REGION_OK(r);
}

TEST_F(Debug, OverrunAndUnderrunAreReportedOnce) {
  char* a = static_cast<char*>(rgn_debug_allocate(r, 10));
  char* b = static_cast<char*>(rgn_debug_allocate(r, 10));
  // One byte past the 10 user bytes lands in a's trailing guard, and b[-1] is the last byte of b's
  // leading guard.
  a[10] = 'x';
  b[-1] = 'y';
  CaptureFd err(2);
  EXPECT_EQ(rgn_debug_check_region(r), 2);
  EXPECT_EQ(rgn_debug_check_region(r), 2);  // counted again, not reported again
  // Offsets count from the user pointer: 10 is the first byte after the data, and -1 is the byte
  // just before it.
  EXPECT_EQ(err.text(), "corrupted data:region=" + R() + ":block=" + hex(a) + ":bad byte at=10:\n" +
                            "corrupted data:region=" + R() + ":block=" + hex(b) + ":bad byte at=-1:\n");
}

TEST_F(Debug, ABlockWithAnOriginNamesItsFile) {
  // The region's origin file and line are stamped into each block when it is allocated, so the
  // first header word points at the "f.c" string.
  r->origin_file = "f.c";
  r->origin_line = 12;
  char* a = static_cast<char*>(rgn_debug_allocate(r, 10));
  EXPECT_STREQ(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t*>(a - 32)[0]), "f.c");
  a[12] = 0;
  CaptureFd err(2);
  EXPECT_EQ(rgn_debug_check_region(r), 1);
  // At release the origin fields act as the place of detection. The first release succeeds
  // silently, and only the double release reports "detected at=g.c,8".
  r->origin_file = "g.c";
  r->origin_line = 7;
  EXPECT_EQ(rgn_debug_release(r, a), 0);
  r->origin_file = "g.c";
  r->origin_line = 8;
  EXPECT_EQ(rgn_debug_release(r, a), -1);
  EXPECT_EQ(err.text(), "corrupted data:region=" + R() + ":block=" + hex(a) +
                            ":bad byte at=12:allocated at=f.c,12:\n" + "free error:region=" + R() +
                            ":block=" + hex(a) + ":already freed:detected at=g.c,8:\n");
}

TEST_F(Debug, BadReleasesAndResizesAreDiagnosed) {
  char* a = static_cast<char*>(rgn_debug_allocate(r, 24));
  char* b = static_cast<char*>(rgn_debug_allocate(r, 24));
  CaptureFd err(2);
  // The first release succeeds. The second finds a already freed, b+8 is not the start of any
  // block, and resizing the freed a fails. Each failure writes one line and returns -1 or null.
  EXPECT_EQ(rgn_debug_release(r, a), 0);
  EXPECT_EQ(rgn_debug_release(r, a), -1);
  EXPECT_EQ(rgn_debug_release(r, b + 8), -1);
  EXPECT_EQ(rgn_debug_resize(r, a, 10, RGNResizeMayMove), nullptr);
  std::string R = this->R();
  EXPECT_EQ(err.text(), "free error:region=" + R + ":block=" + hex(a) + ":already freed:\n" +
                            "free error:region=" + R + ":block=" + hex(b + 8) + ":unallocated block:\n" +
                            "resize error:region=" + R + ":block=" + hex(a) + ":already freed:\n");
  // None of the refused calls damaged a guard or the region's structure.
  EXPECT_EQ(rgn_debug_check_region(r), 0);
  EXPECT_REGION_OK(r);
}

TEST_F(Debug, ReleaseZeroesTheUserBytes) {
  // After release, the region overwrites the user bytes with zeros, so none of the 0x77 pattern
  // remains.
  char* a = static_cast<char*>(rgn_debug_allocate(r, 24));
  rgn_debug_allocate(r, 8);
  std::memset(a, 0x77, 24);
  EXPECT_EQ(rgn_debug_release(r, a), 0);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(a[i], 0);
}

TEST_F(Debug, LocateNestedAndFromOutside) {
  char* a = static_cast<char*>(rgn_debug_allocate(r, 24));
  char* b = static_cast<char*>(rgn_debug_allocate(r, 24));
  rgn_debug_allocate(r, 8);
  rgn_debug_release(r, b);
  // locate_nested returns 0 for the start of a live block, -2 for a released block, and -1 for an
  // interior address or null.
  EXPECT_EQ(rgn_debug_locate_nested(r, a), 0);
  EXPECT_EQ(rgn_debug_locate_nested(r, b), -2);
  EXPECT_EQ(rgn_debug_locate_nested(r, a + 16), -1);
  EXPECT_EQ(rgn_debug_locate_nested(r, nullptr), -1);
  // locate returns the offset within the user bytes only. 23 is the last of 24 bytes, while guard
  // bytes and released blocks give -1.
  EXPECT_EQ(rgn_debug_locate(r, a + 23), 23);
  EXPECT_EQ(rgn_debug_locate(r, a + 24), -1);  // the trailing guard
  EXPECT_EQ(rgn_debug_locate(r, a - 1), -1);
  EXPECT_EQ(rgn_debug_locate(r, b), -1);
  EXPECT_REGION_OK(r);
}

TEST_F(Debug, ResizeRestampsTheBlockAndKeepsContents) {
  char* a = static_cast<char*>(rgn_debug_allocate(r, 10));
  std::memcpy(a, "0123456789", 10);
  // Growing 10 to 300 with both flags keeps the first 10 bytes, zeroes bytes 10..299 and restamps
  // the requested size as 300.
  char* b = static_cast<char*>(rgn_debug_resize(r, a, 300, RGNResizeKeepContents | RGNResizeZeroFill));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::memcmp(b, "0123456789", 10), 0);
  for (int i = 10; i < 300; ++i) ASSERT_EQ(b[i], 0);
  EXPECT_EQ(rgn_debug_block_size(r, b), 300);
  // Shrinking to 5 stays at the same address, and the clean check below shows the guards were
  // rewritten for the new size.
  char* c = static_cast<char*>(rgn_debug_resize(r, b, 5, RGNResizeKeepContents));
  EXPECT_EQ(c, b);
  EXPECT_EQ(rgn_debug_block_size(r, c), 5);
  EXPECT_EQ(rgn_debug_check_region(r), 0);
  EXPECT_REGION_OK(r);
}

TEST_F(Debug, AFailedResizeLeavesTheBlockStampedAsBefore) {
  // The last source belongs to the region opened in SetUp. Refusing both new memory and in-place
  // growth makes any 1 MiB request fail.
  TestSource* s = sources.back();
  char* a = static_cast<char*>(rgn_debug_allocate(r, 10));
  s->fail_new = true;
  s->refuse_resize = true;
  CaptureFd err(2);
  EXPECT_EQ(rgn_debug_resize(r, a, 1 << 20, RGNResizeKeepContents), nullptr);
  EXPECT_EQ(rgn_debug_allocate(r, 1 << 20), nullptr);
  EXPECT_EQ(err.text(), "resize error:region=" + R() + ":can't get memory:\n" + "alloc error:region=" + R() +
                            ":can't get memory:\n");
  // The failed resize left a's recorded size and guards exactly as they were.
  EXPECT_EQ(rgn_debug_block_size(r, a), 10);
  EXPECT_EQ(rgn_debug_check_region(r), 0);
  EXPECT_REGION_OK(r);
}

TEST_F(Debug, ABusyRegionIsReportedAsLocked) {
  void* a = rgn_debug_allocate(r, 10);
  // While the busy flag is set, the debug entry points refuse to work. Allocate, release and
  // resize each print "region is locked", but the aligned allocation and block_size only return
  // failure.
  r->state->mode |= RGNStateBusy;
  CaptureFd err(2);
  EXPECT_EQ(rgn_debug_allocate(r, 10), nullptr);
  EXPECT_EQ(rgn_debug_release(r, a), -1);
  EXPECT_EQ(rgn_debug_resize(r, a, 20, RGNResizeMayMove), nullptr);
  EXPECT_EQ(rgn_debug_allocate_aligned(r, 10, 64), nullptr);  // no diagnostic
  EXPECT_EQ(rgn_debug_block_size(r, a), -1);
  r->state->mode &= ~RGNStateBusy;
  EXPECT_EQ(err.text(), "alloc error:region=" + R() + ":region is locked:\n" + "free error:region=" + R() +
                            ":region is locked:\n" + "resize error:region=" + R() + ":region is locked:\n");
}

TEST_F(Debug, WatchedAddressesRaiseAlerts) {
  char* a = static_cast<char*>(rgn_debug_allocate(r, 10));
  rgn_debug_release(r, a);
  // Flushing the pending list makes the released block available at once, so the next 10-byte
  // allocation returns the same address, which the test asserts.
  rgn_best_flush_pending(r->state, nullptr, 0);
  rgn_debug_watch_address(reinterpret_cast<uintptr_t>(a));
  CaptureFd err(2);
  char* b = static_cast<char*>(rgn_debug_allocate(r, 10));
  ASSERT_EQ(b, a);
  char* c = static_cast<char*>(rgn_debug_resize(r, b, 11, RGNResizeKeepContents));
  ASSERT_EQ(c, b);
  rgn_debug_release(r, c);
  // Each watched operation prints the block's size at that moment. The resize prints 10 before it
  // runs and 11 after, and it stays in place.
  std::string B = ":region=" + R() + ":block=" + hex(a) + ":size=";
  EXPECT_EQ(err.text(), "alert" + B + "10:just allocated:\n" + "alert" + B + "10:being resized:\n" + "alert" + B +
                            "11:just resized:\n" + "alert" + B + "11:being freed:\n");
}

TEST_F(Debug, TheWatchListKeepsThirtyTwoAddresses) {
  // Addresses 16..512 fill all 32 slots, and each call returns 0 because nothing is dropped.
  for (uintptr_t i = 1; i <= 32; ++i) EXPECT_EQ(rgn_debug_watch_address(i * 16), 0u);
  EXPECT_EQ(rgn_debug_watch_address(16), 0u);  // already there
  // A 33rd address drops the oldest entry and returns it (16), and the 34th drops 32.
  EXPECT_EQ(rgn_debug_watch_address(33 * 16), 16u);
  EXPECT_EQ(rgn_debug_watch_address(34 * 16), 32u);
  // Watching 0 empties the list, so 16 can be added again without dropping anything.
  EXPECT_EQ(rgn_debug_watch_address(0), 0u);
  EXPECT_EQ(rgn_debug_watch_address(16), 0u);
}

TEST_F(Debug, AlignedBlocksAlignTheUserAddress) {
  for (size_t al : {16, 32, 48, 64, 100, 128, 4096}) {
    SCOPED_TRACE(al);
    char* p = static_cast<char*>(rgn_debug_allocate_aligned(r, 40, al));
    ASSERT_NE(p, nullptr);
    // An alignment that is not a multiple of 16 is expected to be multiplied by 16. For example,
    // 100 requires a multiple of 1600, while 48 requires a multiple of 48.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (al % 16 ? al * 16 : al), 0u);
    EXPECT_EQ(rgn_debug_block_size(r, p), 40);
    // Writing all 40 bytes must not touch a guard, which the later check confirms.
    std::memset(p, 1, 40);
  }
  EXPECT_EQ(rgn_debug_allocate_aligned(r, 0, 64), nullptr);
  EXPECT_EQ(rgn_debug_check_region(r), 0);
  EXPECT_REGION_OK(r);
}

TEST_F(Debug, EachCallCheckModeChecksBeforeEveryOperation) {
  // In this mode the whole region is checked before each operation, so the next allocation reports
  // the overrun at a[10] before doing its own work.
  rgn_region_set_mode(r, RGNModeCheckEachCall, 1);
  char* a = static_cast<char*>(rgn_debug_allocate(r, 10));
  a[10] = 1;
  CaptureFd err(2);
  rgn_debug_allocate(r, 10);
  EXPECT_EQ(err.text(), "corrupted data:region=" + R() + ":block=" + hex(a) + ":bad byte at=10:\n");
}

TEST_F(Debug, AbortModeEndsTheProcessAfterTheLine) {
  rgn_region_set_mode(r, RGNModeAbortOnError, 1);
  char* a = static_cast<char*>(rgn_debug_allocate(r, 10));
  rgn_debug_release(r, a);
  // EXPECT_EXIT runs the call in a child process. The diagnostic line is written first, matched
  // here by "already freed", and then SIGABRT ends the child.
  EXPECT_EXIT(rgn_debug_release(r, a), ::testing::KilledBySignal(SIGABRT), "already freed");
}

TEST_F(Debug, TheFirstStampInstallsTheTextFunctions) {
  // The trace function stays null until the first debug block is stamped. The descriptor stays -1,
  // and the heap region cannot be checked as a debug region, so the check returns -1.
  EXPECT_EQ(rgn_common.trace, nullptr);
  rgn_debug_allocate(r, 1);
  EXPECT_NE(rgn_common.trace, nullptr);
  EXPECT_EQ(rgn_common.trace_fd, -1);
  EXPECT_EQ(rgn_debug_check_region(&rgn_heap_region), -1);
}

}  // namespace
