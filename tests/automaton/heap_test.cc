// The binary heap: insert, delete, update with keys, growth, the fatal
// messages, and the heap sort, whose exact tie order is checked against a
// plain swapping heap sort written here.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "automaton/automaton.h"

namespace {

// Elements of every size rank by the high nibble of their first byte; the
// low nibble and the bytes behind it tell equal elements apart.
int cmp_nibble(const void *a, const void *b) {
  int x = *(const unsigned char *)a >> 4, y = *(const unsigned char *)b >> 4;
  return x < y ? -1 : x > y ? 1 : 0;
}

int cmp_int(const void *a, const void *b) {
  int x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The reference: the heap sort as a textbook swapping heap, with the same
// rules (an equal child stays below its parent; the left child wins a tie).
void reference_down(std::vector<unsigned char> &v, size_t size, int count, int i,
                    DSTHeapCompareFn compare) {
  auto at = [&](int k) { return &v[(size_t)k * size]; };
  std::vector<unsigned char> tmp(size);
  for (;;) {
    int l = 2 * i + 1;
    if (l >= count) return;
    int c = i;
    if (compare(at(l), at(i)) > 0) c = l;
    int r = 2 * i + 2;
    if (r < count && compare(at(r), at(c)) > 0) c = r;
    if (c == i) return;
    memcpy(tmp.data(), at(i), size);
    memcpy(at(i), at(c), size);
    memcpy(at(c), tmp.data(), size);
    i = c;
  }
}

void reference_sort(std::vector<unsigned char> &v, size_t size, int n, DSTHeapCompareFn compare) {
  for (int i = n / 2 - 1; i >= 0; --i) reference_down(v, size, n, i, compare);
  std::vector<unsigned char> tmp(size);
  int count = n;
  for (int i = n - 1; i >= 1; --i) {
    memcpy(tmp.data(), &v[0], size);
    memcpy(&v[0], &v[(size_t)i * size], size);
    memcpy(&v[(size_t)i * size], tmp.data(), size);
    --count;
    reference_down(v, size, count, 0, compare);
  }
}

enum Shape { kRandom, kSorted, kReversed, kEqual };

// n elements of the given size: the first byte per the shape, the rest the
// element's index so that every element is distinct.
std::vector<unsigned char> make_elements(int n, int size, Shape shape, std::mt19937 &rng) {
  std::vector<unsigned char> v((size_t)n * (size_t)size);
  for (int i = 0; i < n; ++i) {
    unsigned char *e = &v[(size_t)i * (size_t)size];
    unsigned first = 0;
    switch (shape) {
      case kRandom: first = rng() & 0x3f; break;  // few distinct ranks: many ties
      case kSorted: first = (unsigned)(i * 256 / (n + 1)); break;
      case kReversed: first = (unsigned)(255 - i * 256 / (n + 1)); break;
      case kEqual: first = 0x50 | (i & 0xf); break;
    }
    e[0] = (unsigned char)first;
    for (int k = 1; k < size; ++k) e[k] = (unsigned char)((i >> (8 * ((k - 1) % 4))) + k);
  }
  return v;
}

TEST(HeapSort, TableOfSizesAndShapesMatchesTheSwappingHeap) {
  struct Case {
    int size;
    int n;
  };
  const Case cases[] = {{1, 50},  {2, 33},  {3, 40},  {4, 64},  {8, 100}, {12, 17},
                        {16, 129}, {36, 31}, {40, 25}, {100, 9}, {8192, 12}};
  std::mt19937 rng(7);
  for (const Case &c : cases) {
    for (Shape shape : {kRandom, kSorted, kReversed, kEqual}) {
      for (int n : {0, 1, 2, 3, c.n}) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " shape " << shape << " n " << n);
        std::vector<unsigned char> v = make_elements(n, c.size, shape, rng);
        std::vector<unsigned char> want = v;
        std::vector<unsigned char> before = v;
        reference_sort(want, (size_t)c.size, n, cmp_nibble);
        DSTHeapSort(v.data(), n, c.size, cmp_nibble);
        EXPECT_EQ(v, want);
        for (int i = 1; i < n; ++i)
          EXPECT_LE(cmp_nibble(&v[(size_t)(i - 1) * c.size], &v[(size_t)i * c.size]), 0);
        if (n < 2) {
          EXPECT_EQ(v, before);
        }
      }
    }
  }
}

TEST(HeapSort, TiesAreLeftInTheHeapsOrder) {
  // Three equal ranks and one higher: the order of the equal ones comes from
  // the heap's rules, not from their input order.
  unsigned char v[] = {0x10, 0x11, 0x12, 0x20};
  DSTHeapSort(v, 4, 1, cmp_nibble);
  const unsigned char want[] = {0x10, 0x12, 0x11, 0x20};
  EXPECT_EQ(memcmp(v, want, sizeof v), 0) << std::hex << (int)v[0] << " " << (int)v[1] << " "
                                          << (int)v[2] << " " << (int)v[3];
}

struct ArcInputOrder {
  int operator()(const AutArc &a, const AutArc &b) const { return aut_arc_cmp_input(&a, &b); }
};

TEST(HeapSort, TypedSortMakesTheSameMovesAsTheByteSort) {
  // Arcs with few distinct (in, out, dest) triples and costs that tell the
  // equal ones apart: both sorts must leave the ties in the same order.
  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 3, 5, 8, 17, 64, 1000}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<AutArc> arcs((size_t)n);
      for (int i = 0; i < n; ++i)
        arcs[(size_t)i] = AutArc{(int)(rng() % 3), (int)(rng() % 2), (float)i, (int)(rng() % 3)};
      std::vector<AutArc> bytes = arcs, typed = arcs;
      DSTHeapSort(bytes.data(), n, (int)sizeof(AutArc), aut_arc_cmp_input);
      DSTTypedHeapSort<AutArc, ArcInputOrder>(typed.data(), n);
      if (n == 0) continue;  // empty vectors may hold no array at all
      ASSERT_EQ(memcmp(bytes.data(), typed.data(), (size_t)n * sizeof(AutArc)), 0)
          << "n " << n << " round " << round;
    }
  }
}

TEST(HeapSort, SizeLimit) {
  std::vector<unsigned char> big(3 * 8193);
  DSTHeapSort(big.data(), 3, 8192, cmp_nibble);  // 8192 is accepted
  EXPECT_EXIT(DSTHeapSort(big.data(), 2, 8193, cmp_nibble), testing::ExitedWithCode(1),
              "^ERROR: entry size too large -- heap_build\\.\n$");
}

TEST(Heap, FatalMessages) {
  EXPECT_EXIT(DSTHeapCreate(8, 8193, cmp_int, 0), testing::ExitedWithCode(1),
              "^ERROR: entry size too large -- heap_build\\.\n$");
  DSTHeap *h = DSTHeapCreate(8, 4, cmp_int, 0);
  EXPECT_EXIT(DSTHeapDeleteMax(h), testing::ExitedWithCode(1),
              "^ERROR: empty heap -- DSTHeapDeleteMax\\.\n$");
  int x = 3;
  DSTHeapInsert(h, &x);
  EXPECT_EXIT(DSTHeapUpdate(h, 0, &x), testing::ExitedWithCode(1),
              "^ERROR: non-updating heap -- DSTHeapUpdate\\.\n$");
  DSTHeapDeleteMax(h);
  EXPECT_EXIT(DSTHeapDeleteMax(h), testing::ExitedWithCode(1), "empty heap -- DSTHeapDeleteMax");
  DSTHeapFree(h);
}

// Checks the heap's invariants: heap order, and inverse key maps.
void check_heap(const DSTHeap *h) {
  for (int i = 1; i < h->count; ++i) {
    ASSERT_LE(h->compare(h->array + (size_t)i * h->size, h->array + (size_t)((i - 1) / 2) * h->size),
              0)
        << "position " << i;
  }
  if (h->key) {
    for (int k = 0; k < h->capacity; ++k) ASSERT_EQ(h->key[h->position[k]], k);
  }
}

TEST(Heap, DrainGivesNonIncreasingTopsForSeveralSizes) {
  std::mt19937 rng(11);
  for (int size : {1, 3, 4, 16, 40, 8192}) {
    SCOPED_TRACE(size);
    DSTHeap *h = DSTHeapCreate(8, size, cmp_nibble, size % 2);
    std::vector<unsigned char> e(size);
    int n = size == 8192 ? 20 : 200;
    for (int i = 0; i < n; ++i) {
      for (auto &b : e) b = (unsigned char)rng();
      DSTHeapInsert(h, e.data());
      check_heap(h);
    }
    EXPECT_EQ(h->count, n);
    std::vector<unsigned char> prev(h->array, h->array + size);
    while (h->count > 0) {
      EXPECT_LE(cmp_nibble(h->array, prev.data()), 0);
      prev.assign(h->array, h->array + size);
      DSTHeapDeleteMax(h);
      check_heap(h);
    }
    DSTHeapFree(h);
  }
}

TEST(Heap, KeysGrowthAndReuse) {
  DSTHeap *h = DSTHeapCreate(8, sizeof(int), cmp_int, 1);
  for (int i = 0; i < 8; ++i) {
    int v = (i * 5) % 8;
    EXPECT_EQ(DSTHeapInsert(h, &v), i);
  }
  EXPECT_EQ(h->capacity, 8);
  int v = 100;
  EXPECT_EQ(DSTHeapInsert(h, &v), 8);  // the ninth insert doubles the capacity
  EXPECT_EQ(h->capacity, 16);
  check_heap(h);
  int top_key = h->key[0];
  EXPECT_EQ(top_key, 8);
  DSTHeapDeleteMax(h);
  v = -5;
  EXPECT_EQ(DSTHeapInsert(h, &v), top_key);  // the removed key comes back first
  check_heap(h);
  // Key k names the element inserted with it wherever it moved.
  int at;
  memcpy(&at, h->array + (size_t)h->position[top_key] * sizeof(int), sizeof at);
  EXPECT_EQ(at, -5);
  DSTHeapFree(h);
}

TEST(Heap, UpdateRisesSinksOrStays) {
  DSTHeap *h = DSTHeapCreate(8, sizeof(int), cmp_int, 1);
  int keys[7];
  for (int i = 0; i < 7; ++i) {
    int v = 10 * (i + 1);
    keys[i] = DSTHeapInsert(h, &v);
  }
  auto value_of = [&](int key) {
    int x;
    memcpy(&x, h->array + (size_t)h->position[key] * sizeof(int), sizeof x);
    return x;
  };
  // Rise: the smallest becomes the largest.
  int v = 1000;
  DSTHeapUpdate(h, keys[0], &v);
  EXPECT_EQ(h->position[keys[0]], 0);
  EXPECT_EQ(value_of(keys[0]), 1000);
  check_heap(h);
  // Sink: the top becomes the smallest and ends in a leaf.
  v = -1;
  DSTHeapUpdate(h, keys[0], &v);
  EXPECT_GE(h->position[keys[0]], 3);
  EXPECT_EQ(value_of(keys[0]), -1);
  check_heap(h);
  // Equal: the position does not change.
  int key = h->key[1];
  int pos = h->position[key];
  v = value_of(key);
  DSTHeapUpdate(h, key, &v);
  EXPECT_EQ(h->position[key], pos);
  // Every key still names its element.
  for (int i = 1; i < 7; ++i) EXPECT_EQ(value_of(keys[i]), 10 * (i + 1));
  check_heap(h);
  DSTHeapFree(h);
}

TEST(Heap, InsertOfAnElementInsideTheStorageDuringGrowth) {
  DSTHeap *h = DSTHeapCreate(1, sizeof(int), cmp_int, 0);
  int v = 42;
  DSTHeapInsert(h, &v);
  DSTHeapInsert(h, h->array);  // the top, while the storage is reallocated
  EXPECT_EQ(h->count, 2);
  int a, b;
  memcpy(&a, h->array, sizeof a);
  memcpy(&b, h->array + sizeof(int), sizeof b);
  EXPECT_EQ(a, 42);
  EXPECT_EQ(b, 42);
  DSTHeapFree(h);
}

TEST(Heap, BuildOverAnExistingArrayInPlace) {
  std::vector<int> v = {3, 9, 1, 7, 7, 2, 8, 0, 5};
  int *data = v.data();
  DSTHeap *h = heap_build(data, (int)v.size(), (int)v.size(), sizeof(int), cmp_int, nullptr, nullptr);
  EXPECT_EQ((void *)h->array, (void *)data);
  EXPECT_EQ(v[0], 9);
  check_heap(h);
  mem_hooks.free(h);  // the record only: the array is the caller's
}

}  // namespace
