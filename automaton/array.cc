// Automaton arrays, dense or sparse.
#include "automaton/array.h"

#include <algorithm>
#include <cstring>

namespace {

// Arrays of at most this many slots are always dense (32 KiB of pointers);
// larger ones are dense only while at least a quarter of their slots hold an
// automaton, which keeps a dense array no larger than the table of the
// sparse form would be.
constexpr int kDenseAlways = 4096;
constexpr size_t kInitialTable = 16;

bool dense_fits(int64_t count, int64_t present) { return count <= kDenseAlways || count <= 4 * present; }

inline size_t position_hash(int32_t position) {
  uint64_t h = (uint64_t)(uint32_t)position * 0x9E3779B97F4A7C15ull;
  return (size_t)(h ^ (h >> 29));
}

AutArraySlot *table_new(size_t size) {
  AutArraySlot *table = (AutArraySlot *)mem_hooks.alloc(mem_size_mul(size, sizeof(AutArraySlot)));
  for (size_t k = 0; k < size; ++k) table[k] = {-1, nullptr};
  return table;
}

// The table entry of position, or the empty entry where it would go.
size_t table_find(const AutArray *array, int32_t position) {
  size_t h = position_hash(position) & array->mask;
  while (array->sparse[h].position != -1 && array->sparse[h].position != position) h = (h + 1) & array->mask;
  return h;
}

void table_grow(AutArray *array) {
  const size_t size = mem_size_mul(array->mask + 1, 2);
  AutArraySlot *old = array->sparse;
  const size_t old_size = array->mask + 1;
  array->sparse = table_new(size);
  array->mask = size - 1;
  for (size_t k = 0; k < old_size; ++k)
    if (old[k].position != -1) array->sparse[table_find(array, old[k].position)] = old[k];
  mem_hooks.free(old);
}

// Empties a table entry; the entries behind it in its probe run move up, so
// that every lookup still finds its entry without marks for removed ones.
void table_remove(AutArray *array, size_t hole) {
  const size_t mask = array->mask;
  AutArraySlot *t = array->sparse;
  for (size_t k = (hole + 1) & mask; t[k].position != -1; k = (k + 1) & mask) {
    const size_t home = position_hash(t[k].position) & mask;
    // The entry may fill the hole when its home does not lie in (hole, k].
    const bool stays = hole <= k ? (hole < home && home <= k) : (hole < home || home <= k);
    if (stays) continue;
    t[hole] = t[k];
    hole = k;
  }
  t[hole] = {-1, nullptr};
}

void make_dense(AutArray *array) {
  Aut **dense = (Aut **)mem_hooks.calloc((size_t)array->count, sizeof(Aut *));
  for (size_t k = 0; k <= array->mask; ++k)
    if (array->sparse[k].position != -1) dense[array->sparse[k].position] = array->sparse[k].item;
  mem_hooks.free(array->sparse);
  array->sparse = nullptr;
  array->mask = 0;
  array->dense = dense;
}

}  // namespace

uint64_t aut_array_generation = 1;

AutArray *RWTAutArrayCreate(Aut **items, int count) {
  AutArray *array = (AutArray *)mem_hooks.alloc(sizeof(AutArray));
  array->count = count;
  array->refcount = 1;
  array->held = 0;
  array->present = 0;
  array->dense = items;
  array->sparse = nullptr;
  array->mask = 0;
  for (int i = 0; i < count; ++i)
    if (items[i]) {
      ++array->present;
      ++items[i]->held;
    }
  return array;
}

AutArray *aut_array_new(int count) {
  if (count < 0) aut_fatalf("bad array count %d -- aut_array_new", count);
  if (dense_fits(count, 0)) {
    Aut **items = count > 0 ? (Aut **)mem_hooks.calloc((size_t)count, sizeof(Aut *)) : nullptr;
    return RWTAutArrayCreate(items, count);
  }
  AutArray *array = RWTAutArrayCreate(nullptr, 0);
  array->count = count;
  array->sparse = table_new(kInitialTable);
  array->mask = kInitialTable - 1;
  return array;
}

void RWTAutArrayFree(AutArray *array) {
  aut_array_clear(array);
  mem_hooks.free(array->dense);
  mem_hooks.free(array->sparse);
  mem_hooks.free(array);
}

Aut *aut_array_sparse_get(const AutArray *array, int position) {
  return array->sparse[table_find(array, position)].item;
}

Aut *aut_array_exchange(AutArray *array, int position, Aut *item) {
  if ((unsigned)position >= (unsigned)array->count)
    aut_fatalf("bad array position %d -- aut_array_exchange", position);
  ++aut_array_generation;
  Aut *old;
  if (array->dense) {
    old = array->dense[position];
    array->dense[position] = item;
  } else {
    const size_t k = table_find(array, position);
    old = array->sparse[k].item;
    if (item == nullptr) {
      if (old) table_remove(array, k);
    } else if (old) {
      array->sparse[k].item = item;
    } else {
      array->sparse[k] = {position, item};
      // At most half full, so that probes stay short.
      if ((size_t)(array->present + 1) * 2 > array->mask + 1) table_grow(array);
    }
  }
  array->present += (item != nullptr) - (old != nullptr);
  if (item) ++item->held;
  if (old) --old->held;
  if (array->sparse && dense_fits(array->count, array->present)) make_dense(array);
  return old;
}

void aut_array_set(AutArray *array, int position, Aut *item) {
  if (Aut *old = aut_array_exchange(array, position, item)) aut_release(old);
}

std::vector<int> aut_array_positions(const AutArray *array) {
  std::vector<int> positions;
  positions.reserve((size_t)array->present);
  if (array->dense) {
    for (int i = 0; i < array->count; ++i)
      if (array->dense[i]) positions.push_back(i);
  } else if (array->sparse) {
    for (size_t k = 0; k <= array->mask; ++k)
      if (array->sparse[k].position != -1) positions.push_back(array->sparse[k].position);
    // Distinct positions: any sort gives the one ascending order.
    std::sort(positions.begin(), positions.end());
  }
  return positions;
}

void aut_array_clear(AutArray *array) {
  for (int position : aut_array_positions(array))
    if (Aut *item = aut_array_exchange(array, position, nullptr)) aut_release_held(item);
}

bool aut_array_has_transducer(const AutArray *array) {
  if (array->dense) {
    for (int i = 0; i < array->count; ++i)
      if (array->dense[i] && array->dense[i]->type == 1) return true;
  } else if (array->sparse) {
    for (size_t k = 0; k <= array->mask; ++k)
      if (array->sparse[k].position != -1 && array->sparse[k].item->type == 1) return true;
  }
  return false;
}
