// General containers of the toolkit: item pools, chunk arenas, chained hash
// tables of fixed-size records, growable vectors with a default element,
// growable stacks and FIFO queues. Their growth, rebuild and iteration orders
// are fixed, because they show in the order of what the algorithms output.
//
// The containers are untyped (elements are byte blocks of a size fixed at
// creation); the small operations (taking a pool item, reading and writing a
// vector slot, pushing on a stack) are inline, with typed helpers on top.
// All memory comes from `mem_hooks`, every error goes to the fatal hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "automaton/dst/hooks.h"

// ---------------------------------------------------------------------------
// Item pools: equal-sized items taken and given back without a general
// allocation each. A free item holds the next free item in its first word.

struct DSTPool {
  void *free;          // head of the free list
  void *blocks;        // head of the block list; a block starts with a link word
  size_t item_size;    // rounded up to a multiple of the pointer size
  size_t block_bytes;  // items per block times item size
  void *last;          // the item most recently taken
};

DSTPool *DSTPoolCreate(size_t item_size, size_t items_per_block);
void *DSTPoolRefill(DSTPool *pool);
void DSTPoolFree(DSTPool *pool);

inline void *DSTPoolAlloc(DSTPool *pool) {
  pool->last = pool->free;
  if (pool->last == nullptr) return DSTPoolRefill(pool);
  pool->free = *(void **)pool->last;
  return pool->last;
}

inline void DSTPoolRelease(DSTPool *pool, void *item) {
  *(void **)item = pool->free;
  pool->free = item;
}

// Rounds an item or record size up to a multiple of the pointer size.
inline size_t dst_round_item(size_t n) {
  const size_t w = sizeof(void *);
  if (n == 0) n = 1;
  return (n + w - 1) / w * w;
}

// ---------------------------------------------------------------------------
// Arenas: runs of equal-sized items that are freed all at once.

struct DSTArenaChunk {
  DSTArenaChunk *next;
  char *memory;
  char *limit;  // one past the chunk's last byte
};

struct DSTArena {
  DSTArenaChunk *chunks;   // newest chunk first
  char *cursor;            // first free byte of the newest chunk
  char *last;              // start of the most recent allocation
  size_t item_size;        // rounded up to a multiple of the pointer size
  size_t items_per_chunk;  // capacity of a standard chunk, in items
};

DSTArena *DSTArenaCreate(size_t item_size, size_t items_per_chunk);
void *DSTArenaGrow(DSTArena *arena, size_t k);
void DSTArenaFree(DSTArena *arena);

inline void *DSTArenaAlloc(DSTArena *arena, size_t k) {
  size_t bytes = k * arena->item_size;
  if ((size_t)(arena->chunks->limit - arena->cursor) < bytes || k > (SIZE_MAX / arena->item_size))
    return DSTArenaGrow(arena, k);
  arena->last = arena->cursor;
  arena->cursor += bytes;
  return arena->last;
}

// ---------------------------------------------------------------------------
// Hash tables of fixed-size records whose leading bytes are the key.

typedef int (*DSTCompareFn)(const void *probe, const void *stored);
typedef size_t (*DSTHashFn)(const void *record, size_t buckets);

struct DSTHashNode {
  DSTHashNode *next;
  // the record's bytes follow, aligned like a pointer
};

struct DSTHash {
  DSTHashNode **buckets;  // zeroed at creation
  size_t bucket_count;    // a prime of dst_primes
  size_t record_size;
  size_t count;
  DSTCompareFn compare;
  DSTHashFn hash;
  DSTPool *pool;          // nodes: link word plus the record
};

struct DSTHashIter {
  DSTHash *table;
  size_t bucket;
  DSTHashNode *next;
};

// The 29 rows {prime bucket count, node pool items per block}.
struct DSTPrimeRow {
  size_t prime;
  size_t items_per_block;
};
extern const DSTPrimeRow dst_primes[29];
// The row of the first prime at least `hint` (the last row above it).
const DSTPrimeRow *dst_prime_row(size_t hint);

inline void *dst_hash_record(DSTHashNode *node) { return (char *)node + sizeof(DSTHashNode); }

DSTHash *DSTHashCreate(size_t hint, size_t record_size, DSTCompareFn compare, DSTHashFn hash);
void *DSTHashInsert(DSTHash *table, const void *record);  // returns the stored copy
void *DSTHashLookup(const DSTHash *table, const void *probe);
void DSTHashFree(DSTHash *table);
DSTHashIter DSTHashIterInit(DSTHash *table);
void *DSTHashIterNext(DSTHashIter *it);
inline void DSTHashIterDone(DSTHashIter *) {}

int DSTCompareInt(const void *a, const void *b);
int DSTCompareUInt(const void *a, const void *b);
int DSTCompareString(const void *a, const void *b);
size_t DSTHashInt(const void *record, size_t n);
size_t DSTHashUInt(const void *record, size_t n);
size_t DSTHashString(const void *record, size_t n);

// ---------------------------------------------------------------------------
// Vectors: held by the address of slot 0; a header of two words stands before
// it (capacity, then the default index: the capacity when the vector has a
// default element, stored in one extra slot behind the last, else 0). Reading
// beyond the capacity yields the default element (slot 0 without a default).

struct DSTVecHeader {
  size_t capacity;
  size_t default_index;
};

inline DSTVecHeader *dst_vec_header(const void *v) {
  return (DSTVecHeader *)((char *)v - sizeof(DSTVecHeader));
}
inline size_t DSTVecCapacity(const void *v) { return dst_vec_header(v)->capacity; }

void *DSTVecCreate(long n, size_t element_size, const void *default_element);
void DSTVecGrow(void **vec, size_t n, size_t element_size);
void DSTVecFree(void *v);

template <class T>
inline T *dst_vec_create(long n, const T *default_element = nullptr) {
  return (T *)DSTVecCreate(n, sizeof(T), default_element);
}
template <class T>
inline const T &dst_vec_get(const T *v, size_t i) {
  const DSTVecHeader *h = dst_vec_header(v);
  return i < h->capacity ? v[i] : v[h->default_index];
}
template <class T>
inline void dst_vec_grow(T **v, size_t n) {
  if (n > dst_vec_header(*v)->capacity) DSTVecGrow((void **)v, n, sizeof(T));
}
template <class T>
inline T &dst_vec_slot(T **v, size_t i) {
  if (i >= dst_vec_header(*v)->capacity) DSTVecGrow((void **)v, i + 1, sizeof(T));
  return (*v)[i];
}
template <class T>
inline void dst_vec_set(T **v, size_t i, const T &x) {
  dst_vec_slot(v, i) = x;
}

// ---------------------------------------------------------------------------
// Stacks: held by the address of slot 0, with capacity and count before it.

struct DSTStackHeader {
  size_t capacity;
  size_t count;
};

inline DSTStackHeader *dst_stack_header(const void *s) {
  return (DSTStackHeader *)((char *)s - sizeof(DSTStackHeader));
}
inline size_t DSTStackCount(const void *s) { return dst_stack_header(s)->count; }

void *DSTStackCreate(long n, size_t element_size);
void DSTStackGrow(void **stack, size_t element_size);
void DSTStackFree(void *s);

template <class T>
inline T *dst_stack_create(long n) {
  return (T *)DSTStackCreate(n, sizeof(T));
}
template <class T>
inline void dst_stack_push(T **s, const T &x) {
  if (dst_stack_header(*s)->count >= dst_stack_header(*s)->capacity)
    DSTStackGrow((void **)s, sizeof(T));
  DSTStackHeader *h = dst_stack_header(*s);
  (*s)[h->count++] = x;
}
// Pops into *out; false when the stack is empty.
template <class T>
inline bool dst_stack_pop(T *s, T *out) {
  DSTStackHeader *h = dst_stack_header(s);
  if (h->count == 0) return false;
  *out = s[--h->count];
  return true;
}
template <class T>
inline T *dst_stack_top(T *s) {
  DSTStackHeader *h = dst_stack_header(s);
  return h->count ? &s[h->count - 1] : nullptr;
}

// ---------------------------------------------------------------------------
// Queues: a FIFO of fixed-size elements in pooled nodes {next; element}.

struct DSTQueueNode {
  DSTQueueNode *next;
  // the element's bytes follow
};

struct DSTQueue {
  DSTQueueNode *head;
  DSTQueueNode *tail;
  size_t element_size;
  DSTPool *pool;
};

DSTQueue *DSTQueueCreate(size_t nodes_per_block, size_t element_size);
void DSTQueuePush(DSTQueue *queue, const void *element);
void DSTQueuePop(DSTQueue *queue);
void DSTQueueFree(DSTQueue *queue);
inline bool DSTQueueEmpty(const DSTQueue *queue) { return queue->head == nullptr; }
inline void *DSTQueueHead(const DSTQueue *queue) {
  return (char *)queue->head + sizeof(DSTQueueNode);
}

// The binary heap and the library's one sort routine.
#include "automaton/dst/heap.h"
