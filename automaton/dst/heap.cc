// The binary heap and the heap sort.
//
// heap_down and heap_up are written with a hole instead of pairwise swaps:
// the element that sinks (or rises) is held aside while the elements it
// passes move by one level, and written once at its final place. Every
// comparison sees the same two elements as with swaps, so the resulting
// order, ties included, is exactly that of the swapping formulation.
//
// Element copies go through `Mover<N>`: a fixed size for the sizes that the
// library's users have (1, 2, 4, 8 and 12 .. 36 in steps of 4), so that the
// copy is a few moves, and N = 0 for any other size.
#include "automaton/dst/heap.h"

#include <climits>
#include <cstring>

namespace {

template <int N>
struct Mover {
  static void copy(unsigned char *dst, const unsigned char *src, size_t) { memcpy(dst, src, N); }
};
template <>
struct Mover<0> {
  static void copy(unsigned char *dst, const unsigned char *src, size_t n) { memcpy(dst, src, n); }
};

void heap_init(DSTHeap *heap, void *array, int capacity, int count, int size,
               DSTHeapCompareFn compare, int32_t *position, int32_t *key);

template <int N>
struct HeapOps {
  static unsigned char *at(DSTHeap *h, int i) { return h->array + (size_t)i * (size_t)h->size; }

  // Sinks the element at i below every child that compares > 0 against it;
  // the left child wins a tie between children.
  static void down(DSTHeap *h, int i) {
    const int count = h->count;
    int l = 2 * i + 1;
    if (l >= count || l < 0) return;
    const size_t size = (size_t)h->size;
    DSTHeapCompareFn compare = h->compare;
    unsigned char hold[N == 0 ? kDSTHeapMaxSize : N];
    Mover<N>::copy(hold, at(h, i), size);
    int32_t *key = h->key;
    int32_t k = key ? key[i] : 0;
    for (;;) {
      l = 2 * i + 1;
      if (l >= count || l < 0) break;
      int c = i;
      const unsigned char *top = hold;
      if (compare(at(h, l), top) > 0) {
        c = l;
        top = at(h, l);
      }
      int r = l + 1;
      if (r < count && compare(at(h, r), top) > 0) c = r;
      if (c == i) break;
      Mover<N>::copy(at(h, i), at(h, c), size);
      if (key) {
        key[i] = key[c];
        h->position[key[i]] = i;
      }
      i = c;
    }
    Mover<N>::copy(at(h, i), hold, size);
    if (key) {
      key[i] = k;
      h->position[k] = i;
    }
  }

  // Places the element (not inside the storage) at or above position i,
  // moving every parent that it compares > 0 against one level down; returns
  // the key that sat at i in an updatable heap, else 0.
  static int up(DSTHeap *h, const unsigned char *element, int i) {
    const size_t size = (size_t)h->size;
    int32_t *key = h->key;
    int32_t k = key ? key[i] : 0;
    while (i > 0) {
      int p = (i - 1) / 2;
      if (h->compare(element, at(h, p)) <= 0) break;
      Mover<N>::copy(at(h, i), at(h, p), size);
      if (key) {
        key[i] = key[p];
        h->position[key[i]] = i;
      }
      i = p;
    }
    Mover<N>::copy(at(h, i), element, size);
    if (key) {
      key[i] = k;
      h->position[k] = i;
      return k;
    }
    return 0;
  }

  static void build(DSTHeap *h) {
    for (int i = h->count / 2 - 1; i >= 0; --i) down(h, i);
  }

  // Moves the top to the end, one element at a time, over the whole capacity.
  static void sort(DSTHeap *h) {
    const size_t size = (size_t)h->size;
    unsigned char hold[N == 0 ? kDSTHeapMaxSize : N];
    for (int i = h->capacity - 1; i >= 1; --i) {
      Mover<N>::copy(hold, at(h, 0), size);
      Mover<N>::copy(at(h, 0), at(h, i), size);
      Mover<N>::copy(at(h, i), hold, size);
      h->count--;
      down(h, 0);
    }
  }
};

// Calls F<HeapOps<N>> for the heap's element size.
template <class F>
auto dispatch(int size, F &&f) {
  switch (size) {
    case 1: return f(HeapOps<1>());
    case 2: return f(HeapOps<2>());
    case 4: return f(HeapOps<4>());
    case 8: return f(HeapOps<8>());
    case 12: return f(HeapOps<12>());
    case 16: return f(HeapOps<16>());
    case 20: return f(HeapOps<20>());
    case 24: return f(HeapOps<24>());
    case 28: return f(HeapOps<28>());
    case 32: return f(HeapOps<32>());
    case 36: return f(HeapOps<36>());
    default: return f(HeapOps<0>());
  }
}

void heap_init(DSTHeap *heap, void *array, int capacity, int count, int size,
               DSTHeapCompareFn compare, int32_t *position, int32_t *key) {
  if (size > kDSTHeapMaxSize) aut_fatalf("entry size too large -- heap_build");
  heap->array = (unsigned char *)array;
  heap->capacity = capacity;
  heap->size = size;
  heap->count = count;
  heap->compare = compare;
  heap->position = position;
  heap->key = key;
  dispatch(size, [heap](auto ops) { ops.build(heap); });
}

// The element's bytes, copied aside when they lie inside the heap's storage
// (which growth or the moves of heap_up may overwrite).
const unsigned char *detach(const DSTHeap *heap, const void *element, unsigned char *buffer) {
  const unsigned char *e = (const unsigned char *)element;
  const unsigned char *lo = heap->array;
  const unsigned char *hi = lo + (size_t)heap->capacity * (size_t)heap->size;
  if (lo != nullptr && e >= lo && e < hi) {
    memcpy(buffer, e, (size_t)heap->size);
    return buffer;
  }
  return e;
}

}  // namespace

DSTHeap *heap_build(void *array, int capacity, int count, int size, DSTHeapCompareFn compare,
                    int32_t *position, int32_t *key) {
  if (size > kDSTHeapMaxSize) aut_fatalf("entry size too large -- heap_build");
  DSTHeap *heap = (DSTHeap *)mem_hooks.alloc(sizeof(DSTHeap));
  heap_init(heap, array, capacity, count, size, compare, position, key);
  return heap;
}

DSTHeap *DSTHeapCreate(int capacity, int size, DSTHeapCompareFn compare, int updatable) {
  if (size > kDSTHeapMaxSize) aut_fatalf("entry size too large -- heap_build");
  if (capacity < 1) capacity = 1;
  size_t esize = size > 0 ? (size_t)size : 0;
  void *array = mem_hooks.alloc(mem_size_mul((size_t)capacity, esize ? esize : 1));
  int32_t *position = nullptr, *key = nullptr;
  if (updatable) {
    position = (int32_t *)mem_hooks.alloc(mem_size_mul((size_t)capacity, sizeof(int32_t)));
    key = (int32_t *)mem_hooks.alloc(mem_size_mul((size_t)capacity, sizeof(int32_t)));
    for (int i = 0; i < capacity; ++i) position[i] = key[i] = i;
  }
  return heap_build(array, capacity, 0, size, compare, position, key);
}

void DSTHeapFree(DSTHeap *heap) {
  if (heap == nullptr) return;
  mem_hooks.free(heap->array);
  if (heap->position) mem_hooks.free(heap->position);
  if (heap->key) mem_hooks.free(heap->key);
  mem_hooks.free(heap);
}

int DSTHeapInsert(DSTHeap *heap, const void *element) {
  unsigned char buffer[kDSTHeapMaxSize];
  const unsigned char *e = detach(heap, element, buffer);
  if (heap->count >= heap->capacity) {
    int old = heap->capacity;
    if (old > INT_MAX / 2) aut_fatalf("memory allocation failed");
    int grown = old < 1 ? 1 : old * 2;
    size_t esize = heap->size > 0 ? (size_t)heap->size : 1;
    heap->array =
        (unsigned char *)mem_hooks.realloc(heap->array, mem_size_mul((size_t)grown, esize));
    if (heap->key) {
      size_t bytes = mem_size_mul((size_t)grown, sizeof(int32_t));
      heap->key = (int32_t *)mem_hooks.realloc(heap->key, bytes);
      heap->position = (int32_t *)mem_hooks.realloc(heap->position, bytes);
      for (int i = old; i < grown; ++i) heap->key[i] = heap->position[i] = i;
    }
    heap->capacity = grown;
  }
  int at = heap->count++;
  return dispatch(heap->size, [heap, e, at](auto ops) { return ops.up(heap, e, at); });
}

void DSTHeapDeleteMax(DSTHeap *heap) {
  if (heap->count < 1) aut_fatalf("empty heap -- DSTHeapDeleteMax");
  int last = --heap->count;
  size_t size = (size_t)heap->size;
  if (last > 0) memcpy(heap->array, heap->array + (size_t)last * size, size);
  if (heap->key) {
    int32_t removed = heap->key[0];
    int32_t moved = heap->key[last];
    heap->key[last] = removed;
    heap->position[removed] = last;
    heap->key[0] = moved;
    heap->position[moved] = 0;
  }
  dispatch(heap->size, [heap](auto ops) { ops.down(heap, 0); });
}

void DSTHeapUpdate(DSTHeap *heap, int key, const void *element) {
  if (heap->key == nullptr) aut_fatalf("non-updating heap -- DSTHeapUpdate");
  unsigned char buffer[kDSTHeapMaxSize];
  const unsigned char *e = detach(heap, element, buffer);
  int p = heap->position[key];
  size_t size = (size_t)heap->size;
  dispatch(heap->size, [heap, e, p, size](auto ops) {
    if (p > 0 && heap->compare(e, ops.at(heap, (p - 1) / 2)) > 0) {
      ops.up(heap, e, p);
    } else {
      memcpy(ops.at(heap, p), e, size);
      ops.down(heap, p);
    }
  });
}

void DSTHeapSort(void *array, int n, int size, DSTHeapCompareFn compare) {
  if (size > kDSTHeapMaxSize) aut_fatalf("entry size too large -- heap_build");
  if (n < 2) return;
  // The sort's heap lives on the stack: it owns nothing and is gone when the
  // sort returns.
  DSTHeap heap;
  heap_init(&heap, array, n, n, size, compare, nullptr, nullptr);
  dispatch(size, [&heap](auto ops) { ops.sort(&heap); });
}
