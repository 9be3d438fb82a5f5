// Hooks, mapped blocks, byte order and the containers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "automaton/automaton.h"

namespace {

// Builds a temporary file holding exactly the given bytes and returns its path; mkstemp rewrites
// the XXXXXX suffix in place, so the array holds the real name afterwards. The checks are EXPECT
// rather than ASSERT because gtest's ASSERT macros need a void function. The caller must unlink
// the file.
std::string temp_file_with(const std::string &bytes) {
  char path[] = "/tmp/tamsel-dst-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  close(fd);
  return path;
}

TEST(Hooks, FatalPrintsPrefixMessageAndExitsOne) {
  // The pattern pins the whole output: an "ERROR: " prefix, the formatted text, then a period and
  // one newline, with exit status 1.
  EXPECT_EXIT(aut_fatalf("read failed, file=\"%s\" -- AUTLoad", "x.aut"), testing::ExitedWithCode(1),
              "^ERROR: read failed, file=\"x.aut\" -- AUTLoad\\.\n$");
}

// Under AddressSanitizer its own allocator answers requests beyond reach.
#ifndef __SANITIZE_ADDRESS__
void throw_bad_alloc() { throw std::bad_alloc(); }

// Memory that operator new cannot have ends the program as the memory hooks
// end it, and so does a std::bad_alloc that no caller catches.
TEST(Hooks, OutOfMemoryThroughOperatorNew) {
  // Asking for 2^62 bytes cannot be met, so the failure comes from operator new itself rather than
  // from a memory hook.
  EXPECT_EXIT(std::vector<char>().reserve((size_t)1 << 62), testing::ExitedWithCode(1),
              "^ERROR: memory allocation failed\\.\n$");
  // Because the lambda is noexcept, the thrown std::bad_alloc cannot propagate and goes to
  // std::terminate, which must print the same message as the allocation failure above.
  EXPECT_EXIT([]() noexcept { throw_bad_alloc(); }(), testing::ExitedWithCode(1),
              "^ERROR: memory allocation failed\\.\n$");
}
#endif

TEST(Hooks, LongFatalMessagesAreCutNotOverrun) {
  std::string name(5000, 'n');
  EXPECT_EXIT(aut_fatalf("unknown AUT class: \"%s\" -- AUTImportClass", name.c_str()),
              testing::ExitedWithCode(1), "^ERROR: unknown AUT class: \"nnnn");
}

TEST(Hooks, SwapHelpers) {
  unsigned char b[4] = {1, 2, 3, 4};
  // Passing the same pointer as source and destination reverses the bytes in place; the second
  // call uses separate buffers.
  swap_bytes(b, b, 4);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[1], 3);
  EXPECT_EQ(b[2], 2);
  EXPECT_EQ(b[3], 1);
  unsigned char c[3] = {1, 2, 3}, d[3];
  swap_bytes(d, c, 3);
  EXPECT_EQ(d[0], 3);
  EXPECT_EQ(d[2], 1);
  // Reversing the bytes of 1 moves its low byte to the top, giving 1 << 24.
  EXPECT_EQ(swap_uint(1u), 1u << 24);
  for (uint32_t v : {0u, 1u, 0x12345678u, 0xffffffffu}) EXPECT_EQ(swap_uint(swap_uint(v)), v);
  EXPECT_EQ(swap_int(swap_int(-5)), -5);
}

TEST(Hooks, MemfillEveryPath) {
  // Each element size fills seven copies; bytes are set to i*7+1 so they differ within an element,
  // and any copy placed at the wrong offset shows up as a mismatch.
  for (size_t size : {1, 2, 3, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40}) {
    std::vector<unsigned char> element(size), dst(size * 7);
    for (size_t i = 0; i < size; ++i) element[i] = (unsigned char)(i * 7 + 1);
    memfill(dst.data(), 7, element.data(), size);
    for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], element[i % size]) << "size " << size;
  }
}

TEST(MapAlloc, RegularFileMapsFromPageBoundary) {
  std::string bytes(10000, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 13);
  std::string path = temp_file_with(bytes);
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Offset 5000 is not a multiple of a usual page size, so the block's data must point inside a
  // mapping that starts at an earlier boundary.
  ASSERT_EQ(fseek(f, 5000, SEEK_SET), 0);
  MemBlock *block = mem_hooks.mapalloc(f, 3000);
  EXPECT_NE(block->priv, (void *)~(uintptr_t)0);  // mapped, not read
  // Mapping must still advance the stream by the length taken, here 5000 + 3000.
  EXPECT_EQ(ftell(f), 8000);
  EXPECT_EQ(memcmp(block->data, bytes.data() + 5000, 3000), 0);
  // The mapping rests on its own descriptor: closing the stream first is fine.
  fclose(f);
  EXPECT_EQ(memcmp(block->data, bytes.data() + 5000, 3000), 0);
  block->release(block);
  unlink(path.c_str());
}

TEST(MapAlloc, PipeIsReadIntoMemory) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char text[] = "0123456789abcdef";
  ASSERT_EQ(write(fds[1], text, 16), 16);
  close(fds[1]);
  FILE *f = fdopen(fds[0], "rb");
  MemBlock *block = memmapalloc(f, 10);
  // A pipe cannot be mapped, so priv holds the all-ones marker that distinguishes a block read
  // into memory from the mapped one above.
  EXPECT_EQ(block->priv, (void *)~(uintptr_t)0);
  EXPECT_EQ(memcmp(block->data, text, 10), 0);
  EXPECT_EQ(fgetc(f), 'a');  // the stream moved past the bytes read
  block->release(block);
  fclose(f);
}

TEST(MapAlloc, ShortFilesAreFatal) {
  std::string path = temp_file_with("abcdef");
  // From offset 2 only four of the six bytes remain, so asking for five is fatal; the pipe case
  // below holds three bytes and must fail with the same message.
  EXPECT_EXIT(
      {
        FILE *f = fopen(path.c_str(), "rb");
        fseek(f, 2, SEEK_SET);
        memmapalloc(f, 5);
      },
      testing::ExitedWithCode(1), "unexpected end of file -- memmapalloc");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  close(fds[1]);
  EXPECT_EXIT(
      {
        FILE *f = fdopen(fds[0], "rb");
        memmapalloc(f, 5);
      },
      testing::ExitedWithCode(1), "unexpected end of file -- memmapalloc");
  close(fds[0]);
  unlink(path.c_str());
}

TEST(Pool, SmallItemsRoundUpAndReuse) {
  for (size_t size : {1, 2, 3}) {
    DSTPool *pool = DSTPoolCreate(size, 4);
    // Items of one to three bytes are widened to pointer size.
    EXPECT_EQ(pool->item_size, sizeof(void *));
    char *a = (char *)DSTPoolAlloc(pool);
    char *b = (char *)DSTPoolAlloc(pool);
    char *c = (char *)DSTPoolAlloc(pool);
    EXPECT_EQ(b - a, (ptrdiff_t)sizeof(void *));  // ascending addresses in a new block
    EXPECT_EQ(c - b, (ptrdiff_t)sizeof(void *));
    DSTPoolRelease(pool, b);
    // A released item is handed out again by the very next allocation, ahead of unused space.
    EXPECT_EQ(DSTPoolAlloc(pool), b);  // the item given back is the next taken
    // With four items per block, twenty more allocations need several new blocks, which
    // DSTPoolFree must then free.
    for (int i = 0; i < 20; ++i) DSTPoolAlloc(pool);  // spills into new blocks
    DSTPoolFree(pool);
  }
}

TEST(Arena, RunsAreContiguousAndLargeRequestsFit) {
  DSTArena *arena = DSTArenaCreate(12, 10);
  // Twelve-byte items are rounded up to sixteen.
  EXPECT_EQ(arena->item_size, 16u);
  char *a = (char *)DSTArenaAlloc(arena, 4);
  char *b = (char *)DSTArenaAlloc(arena, 6);
  // Runs of 4 and 6 items fill the ten-item chunk exactly, so b follows a directly and the next
  // request cannot fit.
  EXPECT_EQ(b - a, 4 * 16);
  char *c = (char *)DSTArenaAlloc(arena, 1);  // does not fit: a new chunk
  EXPECT_NE(c, b + 6 * 16);
  char *d = (char *)DSTArenaAlloc(arena, 1);  // the new chunk has room left
  EXPECT_EQ(d, c + 16);
  char *e = (char *)DSTArenaAlloc(arena, 100);  // larger than a chunk
  // Writing all 100 * 16 bytes, and then the two items after it, checks that the oversized run is
  // really that large and that later runs do not overlap it.
  memset(e, 1, 100 * 16);
  char *f = (char *)DSTArenaAlloc(arena, 2);
  memset(f, 2, 32);
  DSTArenaFree(arena);
}

struct IntRecord {
  int key;
  int value;
};

TEST(Hash, BucketCountsFromHints) {
  struct Case {
    size_t hint, buckets;
  } cases[] = {{0, 3}, {3, 3}, {4, 7}, {19, 29}, {1000000, 1572869}, {4000000000u, 805306457}};
  for (const Case &c : cases) {
    if (c.hint > 1000000) {
      // The largest hint is checked only through its prime row, without creating a table.
      EXPECT_EQ(dst_prime_row(c.hint)->prime, c.buckets);
      continue;
    }
    DSTHash *t = DSTHashCreate(c.hint, sizeof(IntRecord), DSTCompareInt, DSTHashInt);
    EXPECT_EQ(t->bucket_count, c.buckets) << "hint " << c.hint;
    DSTHashFree(t);
  }
}

TEST(Hash, RebuildsBeforeTheEleventhInsert) {
  DSTHash *t = DSTHashCreate(1, sizeof(IntRecord), DSTCompareInt, DSTHashInt);
  for (int i = 0; i < 10; ++i) {
    IntRecord r = {i * 5, i};
    DSTHashInsert(t, &r);
  }
  // Ten records still fit in three buckets; the eleventh insert moves the table to the next row,
  // seven.
  EXPECT_EQ(t->bucket_count, 3u);
  IntRecord r = {100, 10};
  DSTHashInsert(t, &r);
  EXPECT_EQ(t->bucket_count, 7u);
  EXPECT_EQ(t->count, 11u);
  for (int i = 0; i < 10; ++i) {
    IntRecord probe = {i * 5, 0};
    IntRecord *found = (IntRecord *)DSTHashLookup(t, &probe);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->value, i);
  }
  std::multiset<int> seen;
  DSTHashIter it = DSTHashIterInit(t);
  for (IntRecord *rec; (rec = (IntRecord *)DSTHashIterNext(&it));) seen.insert(rec->value);
  EXPECT_EQ(DSTHashIterNext(&it), nullptr);
  DSTHashIterDone(&it);
  EXPECT_EQ(seen.size(), 11u);
  // Turning the multiset into a set must keep all eleven values, so the walk after the rebuild
  // returns each record exactly once.
  EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 11u);
  DSTHashFree(t);
}

TEST(Hash, DuplicatesFindTheNewestAlsoAfterRebuilds) {
  DSTHash *t = DSTHashCreate(1, sizeof(IntRecord), DSTCompareInt, DSTHashInt);
  IntRecord first = {7, 1}, second = {7, 2};
  DSTHashInsert(t, &first);
  DSTHashInsert(t, &second);
  IntRecord probe = {7, 0};
  // With two records under key 7, lookup returns the one inserted last.
  EXPECT_EQ(((IntRecord *)DSTHashLookup(t, &probe))->value, 2);
  for (int i = 0; i < 2000; ++i) {
    IntRecord r = {1000 + i, 0};
    DSTHashInsert(t, &r);
  }
  // After 2000 more inserts the table has been rebuilt several times, and the newer duplicate must
  // still come first.
  EXPECT_GT(t->bucket_count, 389u);
  EXPECT_EQ(((IntRecord *)DSTHashLookup(t, &probe))->value, 2);
  IntRecord missing = {-3, 0};  // a negative key stays inside the table
  EXPECT_EQ(DSTHashLookup(t, &missing), nullptr);
  DSTHashFree(t);
}

TEST(Hash, EmptyWalkAndStringKeys) {
  DSTHash *t = DSTHashCreate(19, sizeof(const char *), DSTCompareString, DSTHashString);
  DSTHashIter it = DSTHashIterInit(t);
  EXPECT_EQ(DSTHashIterNext(&it), nullptr);
  EXPECT_EQ(DSTHashIterNext(&it), nullptr);
  const char *ab = "ab", *empty = "";
  EXPECT_EQ(DSTHashString(&ab, 29), 19u);
  // The empty string hashes to bucket 0.
  EXPECT_EQ(DSTHashString(&empty, 29), 0u);
  const char *big = "\xff\xff\xff\xff\xff\xff";
  // Six 0xff bytes hashed against the largest bucket count must still land below it.
  EXPECT_LT(DSTHashString(&big, 805306457), 805306457u);
  DSTHashInsert(t, &ab);
  std::string probe_text = "ab";
  const char *probe = probe_text.c_str();
  // The probe is a different pointer to equal text, so lookup compares string contents, not
  // addresses.
  EXPECT_NE(DSTHashLookup(t, &probe), nullptr);
  DSTHashFree(t);
}

TEST(Compare, IntUIntString) {
  int a = -1, b = 2;
  EXPECT_EQ(DSTCompareInt(&a, &b), -1);
  EXPECT_EQ(DSTCompareInt(&b, &a), 1);
  EXPECT_EQ(DSTCompareInt(&a, &a), 0);
  unsigned ua = 0xffffffffu, ub = 2;
  // As unsigned, 0xffffffff is larger than 2, even though the same bits read as int would be -1.
  EXPECT_EQ(DSTCompareUInt(&ua, &ub), 1);
  int key = 10;
  // 10 modulo 7 is 3.
  EXPECT_EQ(DSTHashInt(&key, 7), 3u);
}

TEST(Vec, DefaultReadsAndGrowth) {
  float inf = kAutInfinity;
  float *v = dst_vec_create<float>(4, &inf);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(dst_vec_get(v, i), inf);
  // Reads past the end return the default without growing the vector.
  EXPECT_EQ(dst_vec_get(v, 100), inf);
  dst_vec_set(&v, 9, 1.5f);
  // Setting index 9 grows capacity from 4 to 16, and every new slot other than 9 is filled with
  // the default.
  EXPECT_EQ(DSTVecCapacity(v), 16u);
  for (size_t i = 4; i < 16; ++i)
    if (i != 9) {
      EXPECT_EQ(dst_vec_get(v, i), inf) << i;
    }
  EXPECT_EQ(dst_vec_get(v, 9), 1.5f);
  EXPECT_EQ(dst_vec_get(v, 17), inf);
  DSTVecFree(v);

  int *w = dst_vec_create<int>(2);
  w[0] = 42;
  w[1] = 7;
  EXPECT_EQ(dst_vec_get(w, 5), 42);  // no default: slot 0
  DSTVecFree(w);
}

TEST(VecAndStack, ZeroSizesAreFatal) {
  EXPECT_EXIT(DSTVecCreate(0, 4, nullptr), testing::ExitedWithCode(1),
              "^ERROR: bad vec size, 0 -- DSTVecCreate\\.\n$");
  EXPECT_EXIT(DSTStackCreate(0, 4), testing::ExitedWithCode(1),
              "^ERROR: bad stack size, 0 -- DSTStackCreate\\.\n$");
}

TEST(Stack, PushPopGrow) {
  // Starting with room for one item forces the stack to grow repeatedly during the hundred pushes,
  // and pops must return them in reverse order.
  int *s = dst_stack_create<int>(1);
  for (int i = 0; i < 100; ++i) dst_stack_push(&s, i);
  EXPECT_EQ(DSTStackCount(s), 100u);
  int x;
  for (int i = 99; i >= 0; --i) {
    ASSERT_TRUE(dst_stack_pop(s, &x));
    EXPECT_EQ(x, i);
  }
  // Popping an empty stack returns false rather than failing.
  EXPECT_FALSE(dst_stack_pop(s, &x));
  DSTStackFree(s);
}

TEST(Queue, FifoAndEmptying) {
  // Two ints per block means the five pushes span three blocks.
  DSTQueue *q = DSTQueueCreate(2, sizeof(int));
  for (int i = 0; i < 5; ++i) DSTQueuePush(q, &i);
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(DSTQueueEmpty(q));
    EXPECT_EQ(*(int *)DSTQueueHead(q), i);
    DSTQueuePop(q);
  }
  // Emptying the queue clears both head and tail, so the next push starts a single block that is
  // both.
  EXPECT_EQ(q->head, nullptr);
  EXPECT_EQ(q->tail, nullptr);
  int seven = 7;
  DSTQueuePush(q, &seven);
  EXPECT_EQ(q->head, q->tail);
  EXPECT_EQ(*(int *)DSTQueueHead(q), 7);
  DSTQueueFree(q);
}

// Input quoted in messages is cut after 40 bytes with "...", never inside a
// UTF-8 character.
TEST(Quote, LongInputIsCut) {
  const std::string forty(40, 'q');
  const struct {
    std::string text, quoted;
  } cases[] = {
      {"", ""},
      {forty, forty},
      {forty + "r", forty + "..."},
      {std::string(1 << 20, 'x'), std::string(40, 'x') + "..."},
      {std::string(39, 'q') + "\xc3\xa9" + "tail", std::string(39, 'q') + "..."},
      {std::string(38, 'q') + "\xc3\xa9" + "tail", std::string(38, 'q') + "\xc3\xa9..."},
      {std::string(38, 'q') + "\xe2\x82\xac" + "tail", std::string(38, 'q') + "..."},
  };
  // The streamed size identifies the failing case without printing a megabyte of text.
  for (const auto &c : cases) EXPECT_EQ(aut_quote(c.text), c.quoted) << c.text.size();
}

}  // namespace
