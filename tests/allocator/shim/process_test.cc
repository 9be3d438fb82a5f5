// This test program itself runs on the replacement malloc: the standard
// allocation functions, the C library's and the C++ runtime's allocations.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "allocator/block.h"
#include "allocator/interface.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The failure cases make impossible requests and foreign releases on purpose.
#pragma GCC diagnostic ignored "-Walloc-size-larger-than="
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#pragma GCC diagnostic ignored "-Wuse-after-free"

namespace {

// Storing each pointer here keeps the compiler from dropping a malloc/free pair.
void* volatile sink;

// True when the region behind malloc holds p. It shows that blocks from the C library and the C++
// runtime came from here.
bool ours(void* p) { return rgn_std_holds(rgn_malloc_region, p); }

// The cases that make mistakes on purpose would be diagnosed (or abort) when
// this program itself runs under the debug method.
bool quiet_method() { return rgn_kind(rgn_malloc_region) != RGNKindDebug; }

TEST(Replacement, TheProcessResolvesEveryFunctionHere) {
  struct Export {
    const char* name;
    void* here;
  } exports[] = {
      {"malloc", reinterpret_cast<void*>(&malloc)},
      {"free", reinterpret_cast<void*>(&free)},
      {"calloc", reinterpret_cast<void*>(&calloc)},
      {"realloc", reinterpret_cast<void*>(&realloc)},
      {"memalign", reinterpret_cast<void*>(&memalign)},
      {"valloc", reinterpret_cast<void*>(&valloc)},
      {"posix_memalign", reinterpret_cast<void*>(&posix_memalign)},
      {"aligned_alloc", reinterpret_cast<void*>(&aligned_alloc)},
      {"pvalloc", reinterpret_cast<void*>(&pvalloc)},
      {"malloc_usable_size", reinterpret_cast<void*>(&malloc_usable_size)},
      {"reallocarray", reinterpret_cast<void*>(&reallocarray)},
  };
  // dlsym with RTLD_DEFAULT gives the address the dynamic linker resolves for the whole process.
  // Equality with the address taken here shows every library calls these functions.
  for (const Export& e : exports) EXPECT_EQ(dlsym(RTLD_DEFAULT, e.name), e.here) << e.name;
  EXPECT_EQ(rgn_configured, 1);
}

TEST(Replacement, TheLibrariesAllocateHere) {
  char* d = strdup("abc");
  EXPECT_TRUE(ours(d));
  free(d);
  auto s = std::make_unique<std::string>(1000, 'x');
  EXPECT_TRUE(ours(s.get()));
  EXPECT_TRUE(ours(s->data()));
  char* line = nullptr;
  size_t cap = 0;
  // getline reads all 9 bytes of "one line\n", newline included, into a buffer the C library
  // allocates.
  FILE* f = fmemopen(const_cast<char*>("one line\n"), 9, "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(getline(&line, &cap, f), 9);
  fclose(f);
  EXPECT_TRUE(ours(line));
  free(line);
  char* buf = nullptr;
  size_t len = 0;
  FILE* m = open_memstream(&buf, &len);
  for (int i = 0; i < 1000; ++i) fprintf(m, "%d,", i);
  fclose(m);
  EXPECT_TRUE(ours(buf));
  free(buf);
}

TEST(Replacement, BlocksAreAlignedAsThePlatformNeeds) {
  for (size_t n = 0; n < 2000; n += 3) {
    void* p = malloc(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    sink = p;
    free(p);
  }
  size_t page = static_cast<size_t>(getpagesize());
  // Each alignment from 16 to 65536 is checked through memalign, posix_memalign and aligned_alloc.
  for (size_t al : {16, 32, 64, 128, 1024, 4096, 65536}) {
    void* m = memalign(al, 100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % al, 0u) << al;
    void* p = nullptr;
    EXPECT_EQ(posix_memalign(&p, al, 100), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % al, 0u) << al;
    void* a = aligned_alloc(al, 100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % al, 0u) << al;
    free(m);
    free(p);
    free(a);
  }
  void* v = valloc(100);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % page, 0u);
  void* pv = pvalloc(100);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pv) % page, 0u);
  // pvalloc rounds 100 bytes up to a whole page, so at least one page is usable.
  EXPECT_GE(malloc_usable_size(pv), page);
  free(v);
  free(pv);
  void* p = nullptr;
  // EINVAL for 24 (not a power of two) and for 4 (smaller than an 8-byte pointer). A zero size
  // still succeeds with a non-null block that must be freed.
  EXPECT_EQ(posix_memalign(&p, 24, 100), EINVAL);
  EXPECT_EQ(posix_memalign(&p, 4, 100), EINVAL);
  EXPECT_EQ(posix_memalign(&p, 64, 0), 0);
  EXPECT_NE(p, nullptr);
  free(p);
}

// An alignment of 512 is above the default new alignment, so make_unique uses the aligned operator
// new and its delete.
struct alignas(512) Wide {
  char bytes[512];
};

TEST(Replacement, AlignedNewAndDelete) {
  std::vector<std::unique_ptr<Wide>> all;
  for (int i = 0; i < 50; ++i) {
    all.push_back(std::make_unique<Wide>());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(all.back().get()) % 512, 0u);
    EXPECT_TRUE(ours(all.back().get()));
  }
}

TEST(Replacement, FailuresGiveNullAndNoMemory) {
  // Under the debug method these failures produce reports, so the test is skipped.
  if (!quiet_method()) GTEST_SKIP() << "the debug method reports failures";
  errno = 0;
  EXPECT_EQ(malloc(SIZE_MAX), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  errno = 0;
  EXPECT_EQ(calloc(SIZE_MAX, 2), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  void* p = malloc(10);
  errno = 0;
  // SIZE_MAX - 8 cannot be served, and SIZE_MAX / 2 * 3 overflows size_t inside reallocarray. Both
  // fail with ENOMEM and leave p allocated.
  EXPECT_EQ(realloc(p, SIZE_MAX - 8), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  errno = 0;
  EXPECT_EQ(reallocarray(p, SIZE_MAX / 2, 3), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_TRUE(ours(p));  // a failed realloc leaves the block
  errno = 0;
  EXPECT_EQ(memalign(64, SIZE_MAX - 100), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  // The sentinel shows that free leaves errno untouched.
  errno = 1234;
  free(p);
  EXPECT_EQ(errno, 1234);
}

TEST(Replacement, CallocReallocAndUsableSize) {
  // The 0x55 bytes are freed first so that calloc may get dirty memory back. The zeros then show
  // that calloc clears it.
  char* dirty = static_cast<char*>(malloc(64));
  memset(dirty, 0x55, 64);
  free(dirty);
  char* z = static_cast<char*>(calloc(3, 5));
  for (int i = 0; i < 15; ++i) EXPECT_EQ(z[i], 0);
  EXPECT_GE(malloc_usable_size(z), 15u);
  char* r = static_cast<char*>(realloc(nullptr, 20));
  ASSERT_NE(r, nullptr);
  memcpy(r, "0123456789", 10);
  r = static_cast<char*>(realloc(r, 100000));
  EXPECT_EQ(memcmp(r, "0123456789", 10), 0);
  // realloc to zero releases the block and returns null, so the region no longer holds r.
  EXPECT_EQ(realloc(r, 0), nullptr);
  EXPECT_FALSE(ours(r));
  int* arr = static_cast<int*>(reallocarray(nullptr, 100, sizeof(int)));
  ASSERT_NE(arr, nullptr);
  arr[99] = 7;
  free(arr);
  free(z);
  // A null pointer has no usable size, and freeing it does nothing.
  EXPECT_EQ(malloc_usable_size(nullptr), 0u);
  free(nullptr);
}

TEST(Replacement, ForeignAndDoubleReleasesAreHarmless) {
  if (!quiet_method()) GTEST_SKIP() << "the debug method reports these releases";
  char local[64] = {};
  // A stack address is not a block of the region and is ignored without a report.
  free(local + 16);  // not ours: ignored
  char* p = static_cast<char*>(malloc(48));
  free(p);
  free(p);
  char* a = static_cast<char*>(malloc(48));
  char* b = static_cast<char*>(malloc(48));
  // The two new blocks differ, so the repeated release did not put p up for reuse twice.
  EXPECT_NE(a, b);
  free(a);
  free(b);
}

TEST(Replacement, MallinfoDescribesTheRegion) {
  std::vector<void*> kept;
  for (int i = 0; i < 100; ++i) kept.push_back(malloc(1000));
  struct mallinfo mi = mallinfo();
  // arena counts all held bytes, more than the 100 kept blocks of 1000. No small blocks are
  // reported.
  EXPECT_GT(mi.arena, 100 * 1000);
  EXPECT_GT(mi.ordblks, 100);
  EXPECT_GE(mi.uordblks, 100 * 1000);
  EXPECT_EQ(mi.smblks, 0);
  // mallopt answers 0 for M_TRIM_THRESHOLD, which in mallopt's convention means the setting was
  // not applied.
  EXPECT_EQ(mallopt(M_TRIM_THRESHOLD, 0), 0);
  for (void* p : kept) free(p);
}

TEST(Replacement, ChurnKeepsTheHeapSound) {
  std::map<int, std::string> m;
  for (int round = 0; round < 20; ++round) {
    // 3001 is prime and 7919 is not a multiple of it, so the 2000 inserts hit 2000 distinct keys
    // each round. Strings of 0 to 299 bytes mix many block sizes.
    for (int i = 0; i < 2000; ++i) m[(i * 7919 + round) % 3001] = std::string(static_cast<size_t>(i % 300), 'a');
    for (int i = 0; i < 1000; ++i) m.erase((i * 31 + round) % 3001);
  }
  size_t total = 0;
  for (auto& [k, v] : m) total += v.size();
  EXPECT_GT(total, 0u);
}

}  // namespace
