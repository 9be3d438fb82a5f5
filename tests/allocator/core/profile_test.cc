// The profile method: charging, records and the usage report.
#include <unistd.h>

#include <cstring>

#include "allocator/best.h"
#include "allocator/profile.h"
#include "support.h"

namespace {

// Formats a pointer as 0x followed by lowercase hex digits, the form the expected report lines use
// for region addresses.
std::string hex(const void* p) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

// Each test starts from the heap that RegionTest resets and gets r, a region opened with the
// profile method on a source of its own.
class Profile : public RegionTest {
 protected:
  void SetUp() override {
    RegionTest::SetUp();
    r = open(Rgnprofile);
    ASSERT_NE(r, nullptr);
  }
  // Writes the report into a temporary file whose name is unlinked at once, so nothing stays on
  // disk, then rewinds to offset 0 and reads the whole text back.
  std::string report(RgnRegion* which) {
    char name[] = "/tmp/rgnprofXXXXXX";
    int fd = mkstemp(name);
    unlink(name);
    EXPECT_EQ(rgn_profile_write_report(which, fd), 0);
    std::string out;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
  }
  // Builds the four-counter fragment, each field closed by a colon: counters(2, 1, 40, 10) gives
  // n_alloc=2:n_free=1:s_alloc=40:s_free=10:.
  std::string counters(int na, int nf, int sa, int sf) {
    return "n_alloc=" + std::to_string(na) + ":n_free=" + std::to_string(nf) + ":s_alloc=" + std::to_string(sa) +
           ":s_free=" + std::to_string(sf) + ":";
  }
  size_t extent(RgnRegion* which) {
    size_t e = 0;
    for (RgnSegment* s = which->state->segments; s; s = s->next) e += s->extent;
    return e;
  }
  RgnRegion* r = nullptr;
};

TEST_F(Profile, CountersOfAllocationsAndReleases) {
  void* a = rgn_profile_allocate(r, 10);
  void* b = rgn_profile_allocate(r, 30);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(rgn_profile_release(r, a), 0);
  // Allocations of 10 and 30 and the release of the 10 give n_alloc 2, s_alloc 40, n_free 1 and
  // s_free 10. max_busy is 40 because both blocks were live at once. With no origin set, the
  // record prints as file=<> and line=0.
  EXPECT_EQ(report(r), "ALLOCATION USAGE SUMMARY:" + counters(2, 1, 40, 10) + "\n" + "region=" + hex(r) + ":" +
                           counters(2, 1, 40, 10) + "max_busy=40:extent=" + std::to_string(extent(r)) + ":\n" +
                           "file=<>:" + counters(2, 1, 40, 10) + "\n" + "\tline=0:region=" + hex(r) + ":" +
                           counters(2, 1, 40, 10) + "\n");
  // The report leaves the tables as they were.
  EXPECT_EQ(report(r), report(r));
  EXPECT_EQ(rgn_profile_block_size(r, b), 30);
  // block_size gives the requested 30 for a live block and -1 once the block is released.
  EXPECT_EQ(rgn_profile_block_size(r, a), -1);
  EXPECT_REGION_OK(r);
}

TEST_F(Profile, ABlockKeepsItsRecordAndSizeInItsLastWords) {
  char* p = static_cast<char*>(rgn_profile_allocate(r, 40));
  intptr_t size = rgn_best_block_size(r, p);
  EXPECT_EQ(size, 64);  // 48 + two words
  RgnProfileRecord* rec = rgn_profile_find_record(r, "", 0);
  // The second-to-last word of the block points at the charged record, and the last word holds the
  // 40 bytes asked for.
  EXPECT_EQ(*reinterpret_cast<RgnProfileRecord**>(p + size - 16), rec);
  EXPECT_EQ(*reinterpret_cast<size_t*>(p + size - 8), 40u);
  EXPECT_EQ(rec->summary->region, r);
  EXPECT_EQ(rec->summary->max_busy, 40u);
  // For a profile region the summary counts the 40 requested bytes, not the 64-byte block.
  RgnRegionSummary sum;
  ASSERT_EQ(rgn_region_summarize(r, &sum), 0);
  EXPECT_EQ(sum.busy_bytes, 40u);
}

TEST_F(Profile, ARegionWithoutBusyPeakHasNoExtent) {
  // A zero-byte allocation is counted but never raises busy bytes above 0, so the region line
  // carries no max_busy or extent fields.
  rgn_profile_allocate(r, 0);
  std::string text = report(r);
  EXPECT_NE(text.find("region=" + hex(r) + ":" + counters(1, 0, 0, 0) + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("max_busy"), std::string::npos);
}

TEST_F(Profile, ResizeMovesTheChargeAndAFailureKeepsIt) {
  // open pushed r's source last during SetUp, so this is the source behind r.
  TestSource* s = sources.back();
  char* p = static_cast<char*>(rgn_profile_allocate(r, 16));
  std::memset(p, 5, 16);
  char* q = static_cast<char*>(rgn_profile_resize(r, p, 100, RGNResizeKeepContents | RGNResizeZeroFill));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(q[i], 5);
  for (int i = 16; i < 100; ++i) ASSERT_EQ(q[i], 0);
  RgnProfileRecord* rec = rgn_profile_find_record(r, "", 0);
  // Growing 16 bytes to 100 is charged as a fresh allocation of 100 and a release of 16, so
  // s_alloc is 16 + 100 = 116.
  EXPECT_EQ(rec->n_alloc, 2u);
  EXPECT_EQ(rec->s_alloc, 116u);
  EXPECT_EQ(rec->n_free, 1u);
  EXPECT_EQ(rec->s_free, 16u);
  s->fail_new = true;
  s->refuse_resize = true;
  // With both new memory and in-place growth refused, the failed resize changes neither the
  // counters nor q's recorded size; the later release then adds q's 100 bytes to the earlier 16.
  EXPECT_EQ(rgn_profile_resize(r, q, 1 << 20, RGNResizeKeepContents), nullptr);
  EXPECT_EQ(rec->n_alloc, 2u);
  EXPECT_EQ(rgn_profile_block_size(r, q), 100);
  EXPECT_EQ(rgn_profile_release(r, q), 0);
  EXPECT_EQ(rec->s_free, 116u);
  EXPECT_EQ(rgn_profile_release(r, q), -1);
  EXPECT_REGION_OK(r);
}

TEST_F(Profile, RecordsAreGroupedByFileAndSorted) {
  struct Origin {
    const char* file;
    int line;
    size_t n;
  } origins[] = {// an empty name with a line keeps its line
                 {"b.c", 7, 10}, {"a.c", 3, 20}, {"b.c", 2, 30}, {nullptr, 0, 1}, {"a.c", 3, 5}, {"", 9, 2}};
  // The totals are 10 + 20 + 30 + 1 + 5 + 2 = 68. A null file and an empty one both print as
  // file=<>, and the two a.c:3 allocations share one record of 20 + 5 = 25. Files come in the
  // order <>, a.c, b.c, with lines ascending within each.
  for (const Origin& o : origins) {
    // The region's origin fields choose the record that the next profile allocation is charged to.
    r->origin_file = o.file;
    r->origin_line = o.line;
    ASSERT_NE(rgn_profile_allocate(r, o.n), nullptr);
  }
  std::string R = hex(r);
  std::string text = report(r);
  EXPECT_EQ(text, "ALLOCATION USAGE SUMMARY:" + counters(6, 0, 68, 0) + "\n" + "region=" + R + ":" +
                      counters(6, 0, 68, 0) + "max_busy=68:extent=" + std::to_string(extent(r)) + ":\n" +
                      "file=<>:" + counters(2, 0, 3, 0) + "\n" + "\tline=0:region=" + R + ":" +
                      counters(1, 0, 1, 0) + "\n" + "\tline=9:region=" + R + ":" + counters(1, 0, 2, 0) + "\n" +
                      "file=a.c:" + counters(2, 0, 25, 0) + "\n" +
                      "\tline=3:region=" + R + ":" + counters(2, 0, 25, 0) + "\n" + "file=b.c:" +
                      counters(2, 0, 40, 0) + "\n" + "\tline=2:region=" + R + ":" + counters(1, 0, 30, 0) + "\n" +
                      "\tline=7:region=" + R + ":" + counters(1, 0, 10, 0) + "\n");
}

TEST_F(Profile, AReportOfOneRegionOrOfAll) {
  RgnRegion* other = open(Rgnprofile);
  rgn_profile_allocate(r, 10);
  rgn_profile_allocate(other, 20);
  std::string mine = report(r);
  EXPECT_EQ(mine.find(hex(other)), std::string::npos);
  // A one-region report totals only that region: 10 bytes here, against 10 + 20 = 30 for all
  // regions.
  EXPECT_EQ(mine.find("ALLOCATION USAGE SUMMARY:" + counters(1, 0, 10, 0)), 0u);
  std::string all = report(nullptr);
  EXPECT_EQ(all.find("ALLOCATION USAGE SUMMARY:" + counters(2, 0, 30, 0)), 0u);
  // Summaries come highest region address first; records by region.
  RgnRegion* high = r > other ? r : other;
  RgnRegion* low = r > other ? other : r;
  EXPECT_LT(all.find("region=" + hex(high)), all.find("region=" + hex(low)));
  EXPECT_LT(all.find("\tline=0:region=" + hex(low)), all.find("\tline=0:region=" + hex(high)));
  // Writing to an invalid descriptor makes the report call fail with -1.
  EXPECT_EQ(rgn_profile_write_report(r, -1), -1);
}

TEST_F(Profile, ALongReportIsWrittenWhole) {
  std::string long_name(3000, 'x');
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    r->origin_file = "file.c";
    r->origin_line = i + 1;
    rgn_profile_allocate(r, 8);
  }
  r->origin_file = long_name.c_str();
  r->origin_line = 1;
  rgn_profile_allocate(r, 8);
  std::string text = report(r);
  // The 305 lines are the grand total, the region summary, the long-named file with its one line,
  // and file.c with its 300 lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 1 + 300 + 2);
  EXPECT_NE(text.find("file=" + long_name + ":" + counters(1, 0, 8, 0) + "\n"), std::string::npos);
  EXPECT_NE(text.find("\tline=300:region=" + hex(r) + ":" + counters(1, 0, 8, 0) + "\n"), std::string::npos);
  EXPECT_NE(text.find("file=file.c:" + counters(300, 0, 2400, 0) + "\n"), std::string::npos);
}

TEST_F(Profile, AlignedAllocationsAreChargedToo) {
  char* p = static_cast<char*>(rgn_profile_allocate_aligned(r, 8, 256));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 256, 0u);
  EXPECT_EQ(rgn_profile_block_size(r, p), 8);
  // An alignment of 0 is refused, and the refused call is not charged: the record counts only the
  // two successful allocations.
  EXPECT_EQ(rgn_profile_allocate_aligned(r, 8, 0), nullptr);
  EXPECT_NE(rgn_profile_allocate(r, 8), nullptr);  // no stale state after the refusal
  RgnProfileRecord* rec = rgn_profile_find_record(r, "", 0);
  EXPECT_EQ(rec->n_alloc, 2u);
  EXPECT_REGION_OK(r);
}

TEST_F(Profile, SortIsStableAndOrdered) {
  RgnProfileRecord recs[5] = {};
  const char* files[] = {"b", "a", "", "a", "a"};
  int lines[] = {1, 2, 0, 1, 2};
  for (int i = 0; i < 5; ++i) {
    recs[i].file = files[i];
    recs[i].line = lines[i];
    // Fake region addresses 80, 64, 48, 32 and 16 serve as the sort's third key.
    recs[i].region = reinterpret_cast<RgnRegion*>(static_cast<uintptr_t>(16 * (5 - i)));
    recs[i].next = i < 4 ? &recs[i + 1] : nullptr;
  }
  RgnProfileRecord* sorted = rgn_profile_sort(&recs[0]);
  std::vector<int> order;
  for (RgnProfileRecord* p = sorted; p; p = p->next) order.push_back(static_cast<int>(p - recs));
  // The empty file comes first, then a:1, then the two a:2 records by ascending region: recs[4] at
  // 16 comes before recs[1] at 64, although recs[1] came first in the input. b comes last.
  EXPECT_EQ(order, (std::vector<int>{2, 3, 4, 1, 0}));
}

}  // namespace
