// The one-time configuration from the environment, in-process on test
// sources (the shim tests run the real thing in processes of their own).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "allocator/debug.h"
#include "allocator/interface.h"
#include "support.h"

namespace {

// Each test gets a fresh TestSource(0), kept in the base fixture's sources list, and a temporary
// directory of its own that TearDown removes with everything the configuration wrote into it.
class Configure : public RegionTest {
 protected:
  void SetUp() override {
    RegionTest::SetUp();
    source = new TestSource(0);
    sources.push_back(source);
    // mkdtemp rewrites the six trailing X's in place, so the template must sit in the writable dir
    // buffer, not in a literal.
    snprintf(dir, sizeof dir, "/tmp/rgnconfXXXXXX");
    ASSERT_NE(mkdtemp(dir), nullptr);
  }
  void TearDown() override {
    // Closes the descriptors the configuration may have opened; the profile descriptor is closed
    // only above 2, because a profile without a file reports on standard error (descriptor 2).
    if (rgn_common.trace_fd >= 0) close(rgn_common.trace_fd);
    if (rgn_profile_fd > 2) close(rgn_profile_fd);
    rgn_debug_watch_address(0);
    std::string cmd = std::string("rm -rf ") + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
    RegionTest::TearDown();
  }
  void configure(const char* method, const char* debug = nullptr, const char* profile = nullptr,
                 const char* trace = nullptr) {
    // The four values go in the order method, debug, profile, trace; a null stands for a value
    // that is not set.
    rgn_configure({method, debug, profile, trace}, source->src());
  }
  // The kind bits of whichever region the configuration chose for malloc.
  uintptr_t kind() { return rgn_malloc_region->state->mode & RGNKindMask; }
  std::string path(const char* name) { return std::string(dir) + "/" + name; }
  TestSource* source = nullptr;
  char dir[64];
};

TEST_F(Configure, NoEnvironmentKeepsTheUncheckedHeapRegion) {
  configure(nullptr);
  EXPECT_EQ(rgn_configured, 1);
  EXPECT_EQ(rgn_malloc_region, &rgn_heap_region);
  EXPECT_EQ(rgn_heap_region.state->mode, RGNKindBest | RGNModeUnchecked);
  EXPECT_EQ(rgn_check_period, 0u);
  EXPECT_EQ(rgn_common.trace_fd, -1);
  EXPECT_EQ(rgn_profile_fd, -1);
  EXPECT_EQ(rgn_heap_region.next, nullptr);
}

// Only the all-lowercase and capitalised spellings match, and only whole: all capitals, a trailing
// blank, a truncated name and the empty string all fall back to RGNKindBest, which keeps the heap
// region.
TEST_F(Configure, MethodNamesMatchWholeInEitherSpelling) {
  struct Case {
    const char* value;
    uintptr_t kind;
  } cases[] = {
      {"rgnpool", RGNKindPool},   {"Rgnpool", RGNKindPool},       {"RGNPOOL", RGNKindBest},
      {"rgnpool ", RGNKindBest},  {"rgnpoo", RGNKindBest},        {"Rgnlast", RGNKindLast},
      {"rgndebug", RGNKindDebug}, {"Rgnprofile", RGNKindProfile}, {"rgnbest", RGNKindBest},
      {"", RGNKindBest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Configuration runs once (rgn_configured), so each case starts from a reset.
    rgn_reset_for_tests(heap_source->src());
    configure(c.value);
    EXPECT_EQ(kind(), c.kind);
    // The best kind is the only one that keeps the heap region; every other kind gets a region of
    // its own.
    EXPECT_EQ(rgn_malloc_region == &rgn_heap_region, c.kind == RGNKindBest);
    // Every region chosen from the environment is checked.
    EXPECT_EQ(rgn_malloc_region->state->mode & RGNModeUnchecked, c.kind == RGNKindBest ? 1u : 0u);
  }
}

// An 'a' sets abort mode; the last number read is the period: "100a" gives 100, "7,9" gives 9, "0"
// gives 0, and "-" and "0x0" give 1.
TEST_F(Configure, DebugValuesSetAbortModePeriodAndWatches) {
  struct Case {
    const char* value;
    bool abort;
    uintptr_t period;
  } cases[] = {
      {"a", true, 1},    {"100a", true, 100}, {"x100", false, 100}, {"0x0", false, 1},
      {"0", false, 0},   {"7,9", false, 9},   {"-", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    rgn_reset_for_tests(heap_source->src());
    configure(nullptr, c.value);
    EXPECT_EQ(kind(), RGNKindDebug);
    EXPECT_EQ((rgn_malloc_region->state->mode & RGNModeAbortOnError) != 0, c.abort);
    EXPECT_EQ(rgn_check_period, c.period);
  }
}

// The numbers before the last one are watched addresses. After the thirty probes return 0, the
// next two calls return 0x1000 and then 0x2000, the configured addresses in the order given.
TEST_F(Configure, HexadecimalDebugNumbersAreWatchedInOrder) {
  configure(nullptr, "0x1000 0X2000,5");
  EXPECT_EQ(rgn_check_period, 5u);
  for (uintptr_t a = 1; a <= 30; ++a) EXPECT_EQ(rgn_debug_watch_address(0x10000 + a * 16), 0u);
  EXPECT_EQ(rgn_debug_watch_address(0x90000), 0x1000u);
  EXPECT_EQ(rgn_debug_watch_address(0x90010), 0x2000u);
}

// With Rgnbest the debug value "5" is ignored and the heap region stays; Rgndebug without a value
// leaves the period at 0.
TEST_F(Configure, DebugIsReadOnlyWithoutAMethodOrForTheDebugMethod) {
  configure("Rgnbest", "5");
  EXPECT_EQ(rgn_malloc_region, &rgn_heap_region);
  EXPECT_EQ(rgn_check_period, 0u);
  rgn_reset_for_tests(heap_source->src());
  configure("Rgndebug");
  EXPECT_EQ(kind(), RGNKindDebug);
  EXPECT_EQ(rgn_check_period, 0u);
  rgn_reset_for_tests(heap_source->src());
  configure("Rgndebug", "a3");
  EXPECT_EQ(rgn_check_period, 3u);
  EXPECT_NE(rgn_malloc_region->state->mode & RGNModeAbortOnError, 0u);
}

// "%p" becomes the process id, and the file is created with mode 0600. An empty debug value still
// lets the profile kind be chosen.
TEST_F(Configure, ProfileNamesAFileWithTheProcessId) {
  std::string name = path("prof.%p");
  configure(nullptr, "", name.c_str());
  EXPECT_EQ(kind(), RGNKindProfile);
  ASSERT_GT(rgn_profile_fd, 2);
  std::string expanded = path("prof.") + std::to_string(getpid());
  struct stat st;
  EXPECT_EQ(stat(expanded.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Configure, ProfileWithoutAFileReportsOnStandardError) {
  configure("Rgnprofile");
  EXPECT_EQ(kind(), RGNKindProfile);
  EXPECT_EQ(rgn_profile_fd, 2);
}

// A non-empty debug value makes the debug kind win, and the profile file is never created; Rgnlast
// ignores the profile too.
TEST_F(Configure, ProfileIsIgnoredForAnotherMethod) {
  std::string name = path("p");
  configure(nullptr, "1", name.c_str());
  EXPECT_EQ(kind(), RGNKindDebug);
  EXPECT_EQ(rgn_profile_fd, -1);
  EXPECT_NE(access(name.c_str(), F_OK), 0);
  rgn_reset_for_tests(heap_source->src());
  configure("Rgnlast", nullptr, name.c_str());
  EXPECT_EQ(kind(), RGNKindLast);
  EXPECT_EQ(rgn_profile_fd, -1);
}

// Tracing replaces the unchecked mode of the heap region.
TEST_F(Configure, TraceMakesTheChosenRegionCheckedAndTraced) {
  std::string name = path("t.%p");
  configure(nullptr, nullptr, nullptr, name.c_str());
  EXPECT_EQ(rgn_heap_region.state->mode, RGNKindBest | RGNModeTracing);
  EXPECT_GT(rgn_common.trace_fd, 2);
  EXPECT_NE(rgn_common.trace, nullptr);
}

// The parent directory does not exist, so the open fails and the region stays unchecked and
// untraced.
TEST_F(Configure, AnUncreatableTraceFileMeansNoTrace) {
  std::string name = path("missing/t");
  configure(nullptr, nullptr, nullptr, name.c_str());
  EXPECT_EQ(rgn_heap_region.state->mode, RGNKindBest | RGNModeUnchecked);
  EXPECT_EQ(rgn_common.trace_fd, -1);
}

// When the source refuses a new region, the default region is kept and the debug period is not
// applied either.
TEST_F(Configure, AFailedOpenLeavesTheDefault) {
  source->fail_new = true;
  configure("Rgndebug", "1");
  EXPECT_EQ(rgn_malloc_region, &rgn_heap_region);
  EXPECT_EQ(rgn_check_period, 0u);
}

TEST_F(Configure, TheOriginIsKeptAcrossTheSetUp) {
  rgn_heap_region.origin_file = "x.c";
  rgn_heap_region.origin_line = 4;
  configure("Rgnbest");
  EXPECT_STREQ(rgn_heap_region.origin_file, "x.c");
  EXPECT_EQ(rgn_heap_region.origin_line, 4);
}

// The pointer advances past exactly the characters used: "12a" stops at 'a', and "0x" with no
// digits yields 0 after consuming two characters.
TEST(ConfigureText, ParseNumber) {
  struct Case {
    const char* text;
    uintptr_t value;
    size_t consumed;
  } cases[] = {
      {"123", 123, 3},        {"12a", 12, 2},         {"0x1fZ", 0x1f, 4}, {"0XAbC", 0xabc, 5},
      {"0x", 0, 2},           {"007", 7, 3},          {"", 0, 0},         {"x", 0, 0},
      {"0x7fffffffffff", 0x7fffffffffffull, 14},
  };
  for (const Case& c : cases) {
    const char* p = c.text;
    EXPECT_EQ(rgn_parse_number(&p), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(p - c.text), c.consumed) << c.text;
  }
}

// The pid is written without a terminator; the end pointer is returned, or null when the digits
// don't fit. A buffer exactly as long as the pid fits.
TEST(ConfigureText, PutPidFitsOrFails) {
  std::string pid = std::to_string(getpid());
  char buf[32];
  char* end = rgn_put_pid(buf, buf + sizeof buf);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(std::string(buf, end), pid);
  EXPECT_EQ(rgn_put_pid(buf, buf + pid.size() - 1), nullptr);
  EXPECT_NE(rgn_put_pid(buf, buf + pid.size()), nullptr);
}

class NamedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(dir, sizeof dir, "/tmp/rgnfileXXXXXX");
    ASSERT_NE(mkdtemp(dir), nullptr);
  }
  void TearDown() override {
    std::string cmd = std::string("rm -rf ") + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  char dir[64];
};

TEST_F(NamedFile, ExpandsEveryPidAndKeepsToTheBuffer) {
  std::string pid = std::to_string(getpid());
  std::string base = std::string(dir) + "/";
  int fd = rgn_create_named_file((base + "a%pb%p").c_str());
  ASSERT_GE(fd, 3);
  close(fd);
  EXPECT_EQ(access((base + "a" + pid + "b" + pid).c_str(), F_OK), 0);
  // A '%' that is not followed by 'p' is kept literally.
  fd = rgn_create_named_file((base + "%q%").c_str());
  ASSERT_GE(fd, 3);
  close(fd);
  EXPECT_EQ(access((base + "%q%").c_str(), F_OK), 0);
  // 1023 characters fit; 1024 do not.
  std::string longest = base + std::string(1023 - base.size(), 'n');
  // The 1023-character name passes the length check, but its last path part exceeds what the
  // system allows, so the open fails with ENAMETOOLONG.
  fd = rgn_create_named_file(longest.c_str());
  EXPECT_EQ(fd, -1);  // tried: the system refuses a last part this long
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(rgn_create_named_file((longest + "n").c_str()), -1);
  // The raw name is 1025 characters long, but expanding "%p" makes it 1024 characters (1023 - base
  // - pid + 1 + pid). That is refused before any system call, so errno stays 0.
  std::string pid_edge = base + std::string(1023 - base.size() - pid.size() + 1, 'n') + "%p";
  errno = 0;
  EXPECT_EQ(rgn_create_named_file(pid_edge.c_str()), -1);
  EXPECT_EQ(errno, 0);  // refused before any system call
}

TEST_F(NamedFile, RefusesALinkAtTheNameAndStaysOffTheStandardStreams) {
  std::string target = std::string(dir) + "/target";
  std::string link = std::string(dir) + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // The link is not followed: its target is never created.
  EXPECT_EQ(rgn_create_named_file(link.c_str()), -1);
  EXPECT_NE(access(target.c_str(), F_OK), 0);

  int saved = dup(0);
  // With descriptor 0 free, an ordinary open would return 0; the file must still get a descriptor
  // of 3 or more, marked close-on-exec.
  close(0);
  int fd = rgn_create_named_file((std::string(dir) + "/f").c_str());
  dup2(saved, 0);
  close(saved);
  ASSERT_GE(fd, 3);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(0, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
}

}  // namespace
