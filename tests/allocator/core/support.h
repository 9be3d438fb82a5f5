// Test support for the region allocator: a memory source over a private
// mapping that behaves like the system break (with knobs for failures,
// foreign moves of the break and events), the invariant checker that walks
// every segment of a region, and a fixture that puts the allocator's statics
// back to start-up state on such sources.
#ifndef TAMSEL_TESTS_ALLOCATOR_SUPPORT_H
#define TAMSEL_TESTS_ALLOCATOR_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allocator/block.h"
#include "allocator/region.h"

// A simulated break over a reserved mapping.  Only memory that ends at the
// break can change size or go back, as with the real one.
struct TestSource {
  RgnMemorySource source;  // first: the allocator sees only this
  char* reserve = nullptr;
  size_t reserve_size = 0;
  char* brk = nullptr;
  char* limit = nullptr;
  // Knobs.
  bool fail_new = false;        // new memory is refused
  bool refuse_resize = false;   // resizing in place is refused
  size_t new_calls = 0;         // requests for new memory so far
  size_t resize_calls = 0;
  size_t release_calls = 0;
  std::vector<size_t> new_sizes;
  // Events (installed with with_events()).
  int open_answer = 0;
  void* open_state = nullptr;
  std::vector<int> no_memory_answers;  // consumed front to back; then -1
  std::vector<std::pair<int, uintptr_t>> events;

  explicit TestSource(size_t increment, size_t reserve = 64u << 20, size_t misalign = 0);
  ~TestSource();
  TestSource(const TestSource&) = delete;
  TestSource& operator=(const TestSource&) = delete;

  const RgnMemorySource* src() const { return &source; }
  void with_events();
  // Another user of the break moves it.
  void gap(size_t bytes) { brk += bytes; }
  size_t used() const { return static_cast<size_t>(brk - reserve); }
};

// Walks every segment and block of the region and every free structure of
// its method; "" when every invariant holds, else the first violation.
std::string check_region(RgnRegion* region);

// The blocks of a best-fit region in address order: {header, size word}.
std::vector<std::pair<RgnBlock*, uintptr_t>> region_blocks(RgnRegion* region);

// Fixture: the heap region and the regions a test opens draw on test
// sources; every static of the allocator starts afresh.
class RegionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  RgnRegion* open(const RgnMethod& method, uintptr_t mode = 0, size_t increment = 4096);

  TestSource* heap_source = nullptr;
  std::vector<TestSource*> sources;
};

#define EXPECT_REGION_OK(r) EXPECT_EQ(check_region(r), "")
#define ASSERT_REGION_OK(r) ASSERT_EQ(check_region(r), "")

// Captures what the allocator writes to a descriptor (2 for diagnostics).
class CaptureFd {
 public:
  explicit CaptureFd(int fd);
  ~CaptureFd();
  std::string text();  // stops capturing and returns everything written
 private:
  int fd_, saved_, file_;
  bool done_ = false;
  std::string text_;
};

#endif  // TAMSEL_TESTS_ALLOCATOR_SUPPORT_H
