// Automaton arrays: reference-counted arrays of automata, the components of a
// replace automaton.
//
// Every non-null slot holds one reference to its automaton, owned by the
// array; one automaton may stand in several slots, each slot holding its own
// reference. Holders of the array itself (replace automata, lists, programs)
// count themselves in `refcount`; whoever drops the last one frees the array.
// Release is exactly "decrement, free at zero": a program may hand a replace
// automaton an array whose count it keeps at 0, so that the replace automaton
// never frees it.
#pragma once

#include "automaton/automaton.h"

// The most slots an array may have, and the most that the arrays of one
// file may have together. Arrays are indexed by labels, and every slot takes
// room whether it holds an automaton or not: a file announces the count in
// four bytes, so without a bound a few bytes would make a reader set aside
// 16 GiB. 2^22 slots (32 MiB) lie beyond any label set.
constexpr int kAutArrayMaxCount = 1 << 22;

struct AutArray {
  Aut **items;   // count slots, null for an empty slot; null when count is 0
  int count;     // number of slots
  int refcount;  // number of holders of the array
};

// A new array (refcount 1) that takes over the items array (allocated through
// the memory hooks) and the references in it.
AutArray *RWTAutArrayCreate(Aut **items, int count);
// Releases every non-null slot (setting it to null) and frees the items array
// and the record. It does not look at refcount.
void RWTAutArrayFree(AutArray *array);

// A new array of count empty slots (refcount 1); a count below 0 or above
// kAutArrayMaxCount is fatal.
AutArray *aut_array_new(int count);

inline AutArray *aut_array_retain(AutArray *array) {
  ++array->refcount;
  return array;
}
inline void aut_array_release(AutArray *array) {
  if (--array->refcount == 0) RWTAutArrayFree(array);
}
