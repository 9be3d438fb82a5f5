// Text output and trace lines.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "allocator/best.h"
#include "allocator/last_pool.h"
#include "allocator/trace.h"
#include "support.h"

namespace {

// Formats an address as trace lines print it: "0x" and lowercase hex with no padding, so a null
// pointer gives "0x0", the old-address field of an allocation line.
std::string hex(const void* p) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

// Format 0 prints hex with "0x", 1 prints the word as unsigned decimal, and -1 reads it as signed.
// All bits set prints 18446744073709551615 under 1, while the same kind of word prints -5 under
// -1.
TEST(TraceText, NumbersInEachFormat) {
  struct Case {
    uintptr_t value;
    int format;
    const char* text;
  } cases[] = {
      {0, 0, "0x0"},
      {255, 0, "0xff"},
      {0xdeadbeef12ull, 0, "0xdeadbeef12"},
      {0, 1, "0"},
      {1234567, 1, "1234567"},
      {static_cast<uintptr_t>(-1), 1, "18446744073709551615"},
      {static_cast<uintptr_t>(-5), -1, "-5"},
      {42, -1, "42"},
      {static_cast<uintptr_t>(INT64_MIN), -1, "-9223372036854775808"},
  };
  for (const Case& c : cases) EXPECT_STREQ(rgn_number_text(c.value, c.format), c.text);
}

TEST(TraceText, AppendWritesTheSeparatorAfterTheText) {
  char buf[32];
  // Each append copies the text and then the separator, and returns the position just past the
  // separator. The chain ends at "region=0x10:", and the caller writes the terminator.
  char* p = rgn_text_append(buf, "region", '=');
  p = rgn_text_append(p, "0x10", ':');
  *p = 0;
  EXPECT_STREQ(buf, "region=0x10:");
  // With '\0' as the separator, the returned pointer is buf + 2, the terminator itself. The next
  // append overwrites it, so the pieces join as "abcd".
  p = rgn_text_append(buf, "ab", '\0');
  EXPECT_EQ(p, buf + 2);
  p = rgn_text_append(p, "cd", '\0');
  EXPECT_STREQ(buf, "abcd");
}

class Trace : public RegionTest {
 protected:
  void SetUp() override {
    RegionTest::SetUp();
    // The file is unlinked while still open, so it is a private scratch file that disappears when
    // fd is closed. Trace lines go to it through rgn_trace_set_descriptor.
    char name[] = "/tmp/rgntraceXXXXXX";
    fd = mkstemp(name);
    unlink(name);
    rgn_trace_set_descriptor(fd);
  }
  void TearDown() override {
    close(fd);
    RegionTest::TearDown();
  }
  // Returns only what was written since the previous call, so a test can check one operation's
  // line at a time.
  std::string lines() {
    std::string out;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    // Both steps are needed. Truncating alone leaves the offset at the old end, so the next write
    // would land after a run of zero bytes.
    ftruncate(fd, 0);
    lseek(fd, 0, SEEK_SET);
    return out;
  }
  int fd = -1;
};

// Each line holds old address, new address, size, region and method name, each ended by ':'. An
// allocation has old 0x0, and a release has new 0x0.
TEST_F(Trace, BestFitOperationsWriteOneLineEach) {
  RgnRegion* r = open(Rgnbest, RGNModeTracing);
  std::string R = hex(r);
  void* p = rgn_best_allocate(r, 20);
  EXPECT_EQ(lines(), "0x0:" + hex(p) + ":20:" + R + ":best:\n");
  void* q = rgn_best_resize(r, p, 500, RGNResizeKeepContents);
  // The move's own allocation is nested: one line.
  EXPECT_EQ(lines(), hex(p) + ":" + hex(q) + ":500:" + R + ":best:\n");
  EXPECT_EQ(rgn_best_release(r, q), 0);
  // The release of a block resized to 500 reports 512, so this field gives the size the region
  // holds for the block, not the last request.
  EXPECT_EQ(lines(), hex(q) + ":0x0:512:" + R + ":best:\n");
  void* a = rgn_best_allocate_aligned(r, 10, 256);
  EXPECT_EQ(lines(), "0x0:" + hex(a) + ":10:" + R + ":best:\n");
  // The line of this allocation is drained, so the check below sees only what the two failing
  // calls wrote.
  rgn_best_allocate(r, 10);
  lines();
  // Failures write nothing.
  EXPECT_EQ(rgn_best_resize(r, a, 2000, 0), nullptr);
  // a + 16 lies inside a block, not at its start, so the release fails with -1 and writes no line.
  EXPECT_EQ(rgn_best_release(r, static_cast<char*>(a) + 16), -1);
  EXPECT_EQ(lines(), "");
}

TEST_F(Trace, AnOriginAddsFileAndLineAndIsCleared) {
  RgnRegion* r = open(Rgnbest, RGNModeTracing);
  // An origin is used once: it adds "f.c,12:" to the next line and is then cleared.
  r->origin_file = "f.c";
  r->origin_line = 12;
  void* p = rgn_best_allocate(r, 20);
  EXPECT_EQ(lines(), "0x0:" + hex(p) + ":20:" + hex(r) + ":best:f.c,12:\n");
  EXPECT_EQ(r->origin_file, nullptr);
  EXPECT_EQ(r->origin_line, 0);
  r->origin_file = "";
  r->origin_line = 3;
  rgn_best_release(r, p);
  std::string line = lines();
  // Five colons are the five fields with no origin, so an empty file name adds nothing.
  EXPECT_EQ(std::count(line.begin(), line.end(), ':'), 5);
  // A name too long for the line is left out.
  std::string long_name(1000, 'n');
  r->origin_file = long_name.c_str();
  r->origin_line = 1;
  rgn_best_allocate(r, 1);
  line = lines();
  EXPECT_EQ(std::count(line.begin(), line.end(), ':'), 5);
}

TEST_F(Trace, OnlyCheckedTracingRegionsWrite) {
  RgnRegion* quiet = open(Rgnbest);
  rgn_best_allocate(quiet, 10);
  // Neither a region opened without tracing nor the heap region at start-up writes a line.
  rgn_best_allocate(&rgn_heap_region, 10);
  EXPECT_EQ(lines(), "");
  // Tracing makes the heap region checked.
  rgn_region_set_mode(&rgn_heap_region, RGNModeTracing, 1);
  void* p = rgn_best_allocate(&rgn_heap_region, 10);
  EXPECT_EQ(lines(), "0x0:" + hex(p) + ":10:" + hex(&rgn_heap_region) + ":best:\n");
  // A descriptor of -1 stops all output, even from a region that still traces.
  rgn_trace_set_descriptor(-1);
  rgn_best_allocate(&rgn_heap_region, 10);
  EXPECT_EQ(lines(), "");
}

TEST_F(Trace, EachMethodNamesItself) {
  RgnRegion* last = open(Rgnlast, RGNModeTracing);
  void* a = rgn_last_allocate(last, 5);
  EXPECT_EQ(lines(), "0x0:" + hex(a) + ":5:" + hex(last) + ":last:\n");
  rgn_last_release(last, a);
  // The release of a 5-byte block from the last-block method reports 16, the size the region holds
  // for it.
  EXPECT_EQ(lines(), hex(a) + ":0x0:16:" + hex(last) + ":last:\n");

  RgnRegion* pool = open(Rgnpool, RGNModeTracing);
  void* e = rgn_pool_allocate(pool, 24);
  EXPECT_EQ(lines(), "0x0:" + hex(e) + ":24:" + hex(pool) + ":pool:\n");
  // Resizing a pool element to its own size returns the same element, and the line shows equal old
  // and new addresses.
  EXPECT_EQ(rgn_pool_resize(pool, e, 24, 0), e);
  EXPECT_EQ(lines(), hex(e) + ":" + hex(e) + ":24:" + hex(pool) + ":pool:\n");
  rgn_pool_release(pool, e);
  EXPECT_EQ(lines(), hex(e) + ":0x0:24:" + hex(pool) + ":pool:\n");
}

}  // namespace
