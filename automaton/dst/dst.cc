// Item pools, arenas, hash tables, vectors, stacks and queues.
#include "automaton/dst/dst.h"

#include <cstdlib>

// ---------------------------------------------------------------------------
// Pools

DSTPool *DSTPoolCreate(size_t item_size, size_t items_per_block) {
  DSTPool *pool = (DSTPool *)mem_hooks.alloc(sizeof(DSTPool));
  // The pool starts without a block: free is null, so the first DSTPoolAlloc goes to
  // DSTPoolRefill.
  pool->free = nullptr;
  pool->blocks = nullptr;
  // With 8-byte pointers an item size of 12 becomes 16, so every item can hold the link word that
  // a free item keeps.
  pool->item_size = dst_round_item(item_size);
  if (items_per_block == 0) items_per_block = 1;
  // The item bytes of a block, without its leading link word, which DSTPoolRefill adds to each
  // allocation.
  pool->block_bytes = mem_size_mul(items_per_block, pool->item_size);
  pool->last = nullptr;
  return pool;
}

void *DSTPoolRefill(DSTPool *pool) {
  // A block is one allocation: a link word chaining it to the older blocks, which DSTPoolFree
  // walks, then the items.
  char *block = (char *)mem_hooks.alloc(mem_size_add(pool->block_bytes, sizeof(void *)));
  *(void **)block = pool->blocks;
  pool->blocks = block;
  char *first = block + sizeof(void *);
  // n equals the items per block; recomputing it here lets hash_rebuild's change of block_bytes
  // take effect at the next refill.
  size_t n = pool->block_bytes / pool->item_size;
  // Thread the items into the free list in address order.
  char *item = first;
  // Links items 0 .. n-2 each to the next and leaves item at the last one, which ends the list;
  // with n == 1 the loop does not run.
  for (size_t i = 0; i + 1 < n; ++i, item += pool->item_size)
    *(void **)item = item + pool->item_size;
  *(void **)item = nullptr;
  // The first item is handed out at once, so the free list starts at its successor, or is null
  // when the block holds one item.
  pool->last = first;
  pool->free = *(void **)first;
  return first;
}

void DSTPoolFree(DSTPool *pool) {
  void *block = pool->blocks;
  // Items are freed with their blocks, whether taken or free, and the pool header goes last.
  while (block) {
    void *next = *(void **)block;
    mem_hooks.free(block);
    block = next;
  }
  mem_hooks.free(pool);
}

// ---------------------------------------------------------------------------
// Arenas

namespace {
DSTArenaChunk *arena_chunk(DSTArena *arena, size_t items) {
  DSTArenaChunk *node = (DSTArenaChunk *)mem_hooks.alloc(sizeof(DSTArenaChunk));
  // A request of 0 items still gets a chunk of one item.
  size_t bytes = mem_size_mul(items ? items : 1, arena->item_size);
  node->memory = (char *)mem_hooks.alloc(bytes);
  node->limit = node->memory + bytes;
  // The new chunk goes to the front; the caller sets cursor and last itself.
  node->next = arena->chunks;
  arena->chunks = node;
  return node;
}
}  // namespace

DSTArena *DSTArenaCreate(size_t item_size, size_t items_per_chunk) {
  DSTArena *arena = (DSTArena *)mem_hooks.alloc(sizeof(DSTArena));
  arena->chunks = nullptr;
  arena->item_size = dst_round_item(item_size);
  arena->items_per_chunk = items_per_chunk ? items_per_chunk : 1;
  // The first chunk is made at creation, so DSTArenaAlloc can always read chunks->limit.
  DSTArenaChunk *node = arena_chunk(arena, arena->items_per_chunk);
  arena->cursor = arena->last = node->memory;
  return arena;
}

// A new chunk holds at least the standard capacity, and more when the request
// is larger, so that later small requests keep sharing chunks.
void *DSTArenaGrow(DSTArena *arena, size_t k) {
  // With 100 items per chunk, a request for 250 gets a chunk of exactly 250, full at once, and a
  // request for 10 gets 100 with 90 left; space left in the previous chunk is not used again,
  // since only the newest chunk has a cursor.
  size_t items = k > arena->items_per_chunk ? k : arena->items_per_chunk;
  DSTArenaChunk *node = arena_chunk(arena, items);
  arena->last = node->memory;
  arena->cursor = node->memory + mem_size_mul(k, arena->item_size);
  return arena->last;
}

void DSTArenaFree(DSTArena *arena) {
  DSTArenaChunk *node = arena->chunks;
  while (node) {
    DSTArenaChunk *next = node->next;
    mem_hooks.free(node->memory);
    mem_hooks.free(node);
    node = next;
  }
  mem_hooks.free(arena);
}

// ---------------------------------------------------------------------------
// Hash tables

const DSTPrimeRow dst_primes[29] = {
    {3, 2},           {7, 4},           {13, 8},          {29, 16},         {53, 32},
    {97, 64},         {193, 128},       {389, 256},       {769, 512},       {1543, 1024},
    {3079, 2048},     {6151, 4096},     {12289, 8192},    {24593, 8192},    {49157, 8192},
    {98317, 8192},    {196613, 8192},   {393241, 8192},   {786433, 8192},   {1572869, 8192},
    {3145739, 8192},  {6291469, 8192},  {12582917, 8192}, {25165843, 8192}, {50331653, 8192},
    {100663319, 8192}, {201326611, 8192}, {402653189, 8192}, {805306457, 8192},
};

const DSTPrimeRow *dst_prime_row(size_t hint) {
  // Rows rise by prime, so the first match is the smallest listed prime at least hint; a larger
  // hint falls through to the last row.
  for (const DSTPrimeRow &row : dst_primes)
    if (row.prime >= hint) return &row;
  return &dst_primes[28];
}

namespace {
size_t hash_node_size(size_t record_size) {
  // A node is its link word plus the record rounded up to the pointer size, which keeps the record
  // pointer-aligned.
  return mem_size_add(sizeof(DSTHashNode), dst_round_item(record_size));
}
}  // namespace

DSTHash *DSTHashCreate(size_t hint, size_t record_size, DSTCompareFn compare, DSTHashFn hash) {
  // Hint 100 gives 193 buckets and node blocks of 128 items.
  const DSTPrimeRow *row = dst_prime_row(hint);
  DSTHash *table = (DSTHash *)mem_hooks.alloc(sizeof(DSTHash));
  table->bucket_count = row->prime;
  table->buckets = (DSTHashNode **)mem_hooks.calloc(row->prime, sizeof(DSTHashNode *));
  table->record_size = record_size;
  table->count = 0;
  table->compare = compare;
  table->hash = hash;
  // All nodes come from this pool; DSTHashFree releases them together with it.
  table->pool = DSTPoolCreate(hash_node_size(record_size), row->items_per_block);
  return table;
}

namespace {
// Moves every node into a table of the first prime at least twice as many
// buckets. Each old chain is walked from its tail, so records of one key keep
// their order: a lookup still finds the most recently inserted one.
void hash_rebuild(DSTHash *table) {
  // Doubling 193 buckets asks for 386 and gets 389.
  const DSTPrimeRow *row = dst_prime_row(mem_size_mul(2, table->bucket_count));
  // At the last row nothing changes and the chains just grow longer.
  if (row->prime <= table->bucket_count) return;  // already at the largest size
  DSTHashNode **buckets = (DSTHashNode **)mem_hooks.calloc(row->prime, sizeof(DSTHashNode *));
  for (size_t b = 0; b < table->bucket_count; ++b) {
    // Reverse the chain in place, then push each node at its new bucket head.
    DSTHashNode *rev = nullptr, *node = table->buckets[b];
    while (node) {
      DSTHashNode *next = node->next;
      node->next = rev;
      rev = node;
      node = next;
    }
    // Reversing twice keeps order: chain A then B becomes B then A, and pushing B, then A, at the
    // head of one new bucket leaves A before B again.
    while (rev) {
      DSTHashNode *next = rev->next;
      // Buckets are recomputed with the new prime, so the hash must depend only on the record and
      // the count passed.
      size_t h = table->hash(dst_hash_record(rev), row->prime);
      rev->next = buckets[h];
      buckets[h] = rev;
      rev = next;
    }
  }
  mem_hooks.free(table->buckets);
  table->buckets = buckets;
  table->bucket_count = row->prime;
  // Only later refills use the new row's block size; blocks already made stay as they are.
  table->pool->block_bytes = mem_size_mul(row->items_per_block, table->pool->item_size);
}
}  // namespace

void *DSTHashInsert(DSTHash *table, const void *record) {
  // The check runs before the insert: with 3 buckets, the insert made when count is 10 (more than
  // 9) rebuilds first.
  if (table->count > 3 * table->bucket_count) hash_rebuild(table);
  DSTHashNode *node = (DSTHashNode *)DSTPoolAlloc(table->pool);
  void *stored = dst_hash_record(node);
  // record_size bytes are copied, and the bucket is computed from the stored copy.
  memcpy(stored, record, table->record_size);
  size_t h = table->hash(stored, table->bucket_count);
  // Duplicates are not checked: a new node goes to the chain head, which is why a lookup finds the
  // newest record of a key.
  node->next = table->buckets[h];
  table->buckets[h] = node;
  table->count++;
  return stored;
}

void *DSTHashLookup(const DSTHash *table, const void *probe) {
  // The probe is hashed like a stored record, so its key must sit in the same leading bytes.
  size_t h = table->hash(probe, table->bucket_count);
  // compare returns 0 for a match; the first match in chain order wins.
  for (DSTHashNode *node = table->buckets[h]; node; node = node->next) {
    void *record = dst_hash_record(node);
    if (table->compare(probe, record) == 0) return record;
  }
  return nullptr;
}

void DSTHashFree(DSTHash *table) {
  DSTPoolFree(table->pool);
  mem_hooks.free(table->buckets);
  mem_hooks.free(table);
}

DSTHashIter DSTHashIterInit(DSTHash *table) { return DSTHashIter{table, 0, table->buckets[0]}; }

void *DSTHashIterNext(DSTHashIter *it) {
  // Records come bucket by bucket from 0 upward, each chain from its head, then null at the end.
  while (it->bucket < it->table->bucket_count) {
    if (it->next) {
      DSTHashNode *node = it->next;
      it->next = node->next;
      return dst_hash_record(node);
    }
    // An empty bucket just advances; the bound check keeps buckets from being read past the last
    // one.
    if (++it->bucket < it->table->bucket_count) it->next = it->table->buckets[it->bucket];
  }
  return nullptr;
}

int DSTCompareInt(const void *a, const void *b) {
  int x, y;
  // memcpy reads the key without any alignment demand on the pointers given.
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  // Comparison rather than subtraction, which could overflow for keys of opposite sign.
  return x < y ? -1 : x > y ? 1 : 0;
}

int DSTCompareUInt(const void *a, const void *b) {
  unsigned x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x < y ? -1 : x > y ? 1 : 0;
}

int DSTCompareString(const void *a, const void *b) {
  // The record's leading bytes are a char pointer; the strings it points to are compared.
  return strcmp(*(const char *const *)a, *(const char *const *)b);
}

// The key is taken as unsigned: the same bucket as its value for every
// non-negative key, and never an index outside the table for a negative one.
size_t DSTHashInt(const void *record, size_t n) {
  int key;
  memcpy(&key, record, sizeof key);
  // Key -1 becomes 4294967295, which maps to bucket 0 of 3.
  return (size_t)(uint32_t)key % n;
}

size_t DSTHashUInt(const void *record, size_t n) {
  unsigned key;
  memcpy(&key, record, sizeof key);
  return (size_t)key % n;
}

size_t DSTHashString(const void *record, size_t n) {
  const unsigned char *s = *(const unsigned char *const *)record;
  uint64_t h = 0;
  // Reducing at each step keeps h below 256 n; "ab" with n = 7 gives 97 % 7 = 6, then (6 * 256 +
  // 98) % 7 = 3. An empty string hashes to 0.
  for (; *s; ++s) h = (h * 256 + *s) % n;
  return (size_t)h;
}

// ---------------------------------------------------------------------------
// Vectors

void *DSTVecCreate(long n, size_t element_size, const void *default_element) {
  if (n < 1) aut_fatalf("bad vec size, %ld -- DSTVecCreate", n);
  // A default takes one extra slot behind the last ordinary one.
  size_t slots = default_element ? mem_size_add((size_t)n, 1) : (size_t)n;
  size_t bytes = mem_size_add(sizeof(DSTVecHeader), mem_size_mul(slots, element_size));
  char *block = (char *)mem_hooks.alloc(bytes);
  DSTVecHeader *h = (DSTVecHeader *)block;
  void *v = block + sizeof(DSTVecHeader);
  h->capacity = (size_t)n;
  // Since n is at least 1, a real default index is never 0, so 0 can mean none.
  h->default_index = default_element ? (size_t)n : 0;
  // Every slot, the default slot included, starts as a copy of the default element.
  if (default_element) memfill(v, slots, default_element, element_size);
  return v;
}

void DSTVecGrow(void **vec, size_t n, size_t element_size) {
  DSTVecHeader *h = dst_vec_header(*vec);
  size_t old = h->capacity;
  if (n <= old) return;
  size_t c = old;
  while (c < n) c = mem_size_mul(c, 2);
  bool has_default = h->default_index != 0;
  size_t slots = has_default ? mem_size_add(c, 1) : c;
  size_t bytes = mem_size_add(sizeof(DSTVecHeader), mem_size_mul(slots, element_size));
  // realloc keeps the bytes, so the old default value still sits at index old.
  h = (DSTVecHeader *)mem_hooks.realloc(h, bytes);
  char *v = (char *)h + sizeof(DSTVecHeader);
  h->capacity = c;
  if (has_default) {
    // The old default slot (at the old capacity) becomes an ordinary slot;
    // the new slots behind it, up to the new default slot, take its value.
    memfill(v + (old + 1) * element_size, c - old, v + old * element_size, element_size);
    h->default_index = c;
  }
  *vec = v;
}

void DSTVecFree(void *v) {
  // A null vector is accepted and ignored.
  if (v) mem_hooks.free(dst_vec_header(v));
}

// ---------------------------------------------------------------------------
// Stacks

void *DSTStackCreate(long n, size_t element_size) {
  if (n < 1) aut_fatalf("bad stack size, %ld -- DSTStackCreate", n);
  size_t bytes = mem_size_add(sizeof(DSTStackHeader), mem_size_mul((size_t)n, element_size));
  DSTStackHeader *h = (DSTStackHeader *)mem_hooks.alloc(bytes);
  h->capacity = (size_t)n;
  h->count = 0;
  return (char *)h + sizeof(DSTStackHeader);
}

void DSTStackGrow(void **stack, size_t element_size) {
  DSTStackHeader *h = dst_stack_header(*stack);
  // The capacity always doubles; the count is untouched and realloc keeps the elements.
  size_t c = mem_size_mul(h->capacity, 2);
  size_t bytes = mem_size_add(sizeof(DSTStackHeader), mem_size_mul(c, element_size));
  h = (DSTStackHeader *)mem_hooks.realloc(h, bytes);
  h->capacity = c;
  *stack = (char *)h + sizeof(DSTStackHeader);
}

void DSTStackFree(void *s) {
  if (s) mem_hooks.free(dst_stack_header(s));
}

// ---------------------------------------------------------------------------
// Queues

DSTQueue *DSTQueueCreate(size_t nodes_per_block, size_t element_size) {
  // calloc leaves head and tail null, the empty queue.
  DSTQueue *queue = (DSTQueue *)mem_hooks.calloc(1, sizeof(DSTQueue));
  queue->element_size = element_size;
  queue->pool =
      DSTPoolCreate(mem_size_add(sizeof(DSTQueueNode), dst_round_item(element_size)), nodes_per_block);
  return queue;
}

void DSTQueuePush(DSTQueue *queue, const void *element) {
  DSTQueueNode *node = (DSTQueueNode *)DSTPoolAlloc(queue->pool);
  memcpy((char *)node + sizeof(DSTQueueNode), element, queue->element_size);
  node->next = nullptr;
  // An empty queue has a null tail, and the node becomes the head as well.
  if (queue->tail)
    queue->tail->next = node;
  else
    queue->head = node;
  queue->tail = node;
}

void DSTQueuePop(DSTQueue *queue) {
  DSTQueueNode *node = queue->head;
  // The queue must not be empty: head is read without a check.
  queue->head = node->next;
  // Popping the last node also clears tail, so the next push sees an empty queue.
  if (queue->head == nullptr) queue->tail = nullptr;
  // The node returns to the pool for the next push to reuse.
  DSTPoolRelease(queue->pool, node);
}

void DSTQueueFree(DSTQueue *queue) {
  // Freeing the pool frees every node, queued ones included.
  DSTPoolFree(queue->pool);
  mem_hooks.free(queue);
}
