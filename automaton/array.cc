// Automaton arrays.
#include "automaton/array.h"

AutArray *RWTAutArrayCreate(Aut **items, int count) {
  AutArray *array = (AutArray *)mem_hooks.alloc(sizeof(AutArray));
  array->items = items;
  array->count = count;
  array->refcount = 1;
  return array;
}

void RWTAutArrayFree(AutArray *array) {
  for (int i = 0; i < array->count; ++i) {
    Aut *item = array->items[i];
    if (!item) continue;
    // The slot is emptied first: releasing the item may free automata that
    // look at this array while it goes.
    array->items[i] = nullptr;
    aut_release(item);
  }
  mem_hooks.free(array->items);
  mem_hooks.free(array);
}

AutArray *aut_array_new(int count) {
  if (count < 0 || count > kAutArrayMaxCount) aut_fatalf("bad array count %d -- aut_array_new", count);
  Aut **items = nullptr;
  if (count > 0) items = (Aut **)mem_hooks.calloc((size_t)count, sizeof(Aut *));
  return RWTAutArrayCreate(items, count);
}
