// The library's binary heap: its one priority queue and, through
// `DSTHeapSort`, its one sort routine.
//
// Elements are fixed-size byte blocks stored by value in one contiguous
// array, ordered by the caller's comparison: compare(a, b) > 0 means that a
// belongs above b, and the element ranked highest sits at position 0. Callers
// read the top at `array` and the number of elements in `count` directly.
//
// An updatable heap also keeps two inverse maps, `key` (position -> key) and
// `position` (key -> position), so that a caller holding a key can move its
// element when its priority changes. Keys are handed out by position: the
// n-th insert into a heap without deletions gets key n, and the key removed by
// `DSTHeapDeleteMax` is the next one handed out.
//
// The tie behaviour is fixed and shows in the output of every algorithm that
// sorts arcs: an element that compares equal to its parent stays below it,
// and of two equal children the left one is taken. The sort is therefore not
// stable; no other sort routine may stand in for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "automaton/dst/hooks.h"

// The comparison of two elements: > 0 when a belongs above b (for the sort:
// when a comes after b).
typedef int (*DSTHeapCompareFn)(const void *a, const void *b);

// The largest element size in bytes.
constexpr int kDSTHeapMaxSize = 8192;

struct DSTHeap {
  unsigned char *array;  // capacity x size bytes; positions 0 .. count-1 hold the heap
  int32_t capacity;      // element slots, and entries of each map
  int32_t size;          // element size in bytes, at most 8192
  int32_t count;         // elements in the heap
  DSTHeapCompareFn compare;
  int32_t *position;     // key -> position, or null (not updatable)
  int32_t *key;          // position -> key, or null
};

// A heap with room for `capacity` elements (at least 1) of `size` bytes; when
// `updatable` is non-zero it keeps the key maps, both the identity at first.
DSTHeap *DSTHeapCreate(int capacity, int size, DSTHeapCompareFn compare, int updatable);
// Frees the storage, the maps and the record.
void DSTHeapFree(DSTHeap *heap);
// Copies the element in (doubling the capacity when full) and returns its key
// in an updatable heap, else 0. The element may lie inside the heap's own
// storage.
int DSTHeapInsert(DSTHeap *heap, const void *element);
// Removes the top element ("empty heap -- DSTHeapDeleteMax" when there is none).
void DSTHeapDeleteMax(DSTHeap *heap);
// Gives the live element of `key` the new bytes and moves it up or down to
// its place ("non-updating heap -- DSTHeapUpdate" without maps).
void DSTHeapUpdate(DSTHeap *heap, int key, const void *element);
// Sorts the n elements of the caller's array in place into ascending order
// (compare(array[i], array[j]) <= 0 for i < j). Not stable.
void DSTHeapSort(void *array, int n, int size, DSTHeapCompareFn compare);

// Internals, exposed for the tests: makes a heap record over the caller's
// array and maps (taken, not copied) and orders its first `count` elements
// into a heap in place. Fatal "entry size too large -- heap_build" when size
// exceeds 8192.
DSTHeap *heap_build(void *array, int capacity, int count, int size, DSTHeapCompareFn compare,
                    int32_t *position, int32_t *key);

// The same heap for hot loops: typed elements and a comparison known at
// compile time (Greater{}(a, b) > 0 when a belongs above b), so nothing is
// called or copied byte-wise per step. It makes exactly the moves of DSTHeap
// (a hole that sinks or rises, the left child winning a tie, an equal parent
// staying above), so both give the same order, ties included. No keys.
template <class T, class Greater>
struct DSTTypedHeap {
  T *items = nullptr;
  int count = 0;
  int capacity = 0;

  const T &top() const { return items[0]; }
  bool empty() const { return count == 0; }

  void insert(const T &element) {
    if (count == capacity) grow();
    int i = count++;
    while (i > 0) {
      int p = (i - 1) / 2;
      if (Greater{}(element, items[p]) <= 0) break;
      items[i] = items[p];
      i = p;
    }
    items[i] = element;
  }

  // Removes the top: the last element takes its place and sinks.
  void delete_max() {
    int last = --count;
    if (last <= 0) return;
    T hold = items[last];
    int i = 0;
    for (;;) {
      int l = 2 * i + 1;
      if (l >= last) break;
      int c = i;
      const T *top = &hold;
      if (Greater{}(items[l], *top) > 0) {
        c = l;
        top = &items[l];
      }
      int r = l + 1;
      if (r < last && Greater{}(items[r], *top) > 0) c = r;
      if (c == i) break;
      items[i] = items[c];
      i = c;
    }
    items[i] = hold;
  }

  void release() {
    if (items) mem_hooks.free(items);
    items = nullptr;
    count = capacity = 0;
  }

 private:
  void grow() {
    if (capacity > INT32_MAX / 2) aut_fatalf("memory allocation failed");
    int grown = capacity == 0 ? 8 : capacity * 2;
    items = (T *)mem_hooks.realloc(items, mem_size_mul((size_t)grown, sizeof(T)));
    capacity = grown;
  }
};

// DSTHeapSort over typed elements with the comparison known at compile time
// (Compare{}(a, b) as the sort's compare(a, b)): exactly its moves, so the
// same order, ties included.
template <class T, class Compare>
void DSTTypedHeapSort(T *array, int n) {
  if (n < 2) return;
  auto down = [array](int count, int i) {
    int l = 2 * i + 1;
    if (l >= count) return;
    T hold = array[i];
    for (;;) {
      l = 2 * i + 1;
      if (l >= count) break;
      int c = i;
      const T *top = &hold;
      if (Compare{}(array[l], *top) > 0) {
        c = l;
        top = &array[l];
      }
      int r = l + 1;
      if (r < count && Compare{}(array[r], *top) > 0) c = r;
      if (c == i) break;
      array[i] = array[c];
      i = c;
    }
    array[i] = hold;
  };
  for (int i = n / 2 - 1; i >= 0; --i) down(n, i);
  for (int i = n - 1; i >= 1; --i) {
    T hold = array[0];
    array[0] = array[i];
    array[i] = hold;
    down(i, 0);
  }
}
