// Automaton arrays: reference-counted arrays of automata, the components of a
// replace automaton.
//
// Every non-null slot holds one reference to its automaton, owned by the
// array; one automaton may stand in several slots, each slot holding its own
// reference. Holders of the array itself (replace automata, lists, programs)
// count themselves in `refcount`; whoever drops the last one frees the array.
// A program may hand a replace automaton an array whose count it keeps at 0,
// so that the replace automaton never frees it.
//
// Arrays are indexed by labels, which go up to 2147483647, while the labels
// that name components are usually few. An array therefore keeps its slots in
// one of two forms, chosen by how full it is: dense (one pointer per slot)
// while the slots are few or mostly used, else sparse (a hash table of the
// slots that hold an automaton). The memory of an array follows the
// automata it holds, never its largest position, and every access goes
// through the functions below.
#pragma once

#include <vector>

#include "automaton/automaton.h"

// A slot of the sparse form; position -1 marks an empty table entry.
struct AutArraySlot {
  int32_t position;
  Aut *item;
};

struct AutArray {
  int count;             // number of slots: positions 0 .. count-1
  int refcount;          // number of holders of the array
  int held;              // how many of them are replace automata (the rest
                         // hold it from outside: programs, lists, callers)
  int present;           // slots that hold an automaton
  Aut **dense;           // dense form: count slots (null when count is 0); else null
  AutArraySlot *sparse;  // sparse form: open addressing by position; else null
  size_t mask;           // sparse form: table size - 1 (a power of two)
};

// A new array (refcount 1) that takes over the items array of count slots
// (allocated through the memory hooks, null when count is 0) and the
// references in it.
AutArray *RWTAutArrayCreate(Aut **items, int count);
// Releases every automaton the array holds (emptying each slot before its
// release) and frees the array. It does not look at refcount.
void RWTAutArrayFree(AutArray *array);

// A new array of count empty slots (refcount 1); a negative count is fatal.
// Whatever the count, nothing is set aside for the empty slots.
AutArray *aut_array_new(int count);

// The automaton in the slot at position; null for an empty slot and for a
// position outside 0 .. count-1.
Aut *aut_array_sparse_get(const AutArray *array, int position);
inline Aut *aut_array_get(const AutArray *array, int position) {
  if ((unsigned)position >= (unsigned)array->count) return nullptr;
  if (array->dense) return array->dense[position];
  return array->sparse ? aut_array_sparse_get(array, position) : nullptr;
}
// Puts item (its reference passes to the array; null empties the slot) at
// position and returns what the slot held before, whose reference passes to
// the caller. A position outside 0 .. count-1 is fatal.
Aut *aut_array_exchange(AutArray *array, int position, Aut *item);
// Puts item at position and releases what the slot held before.
void aut_array_set(AutArray *array, int position, Aut *item);
// The positions of the slots that hold an automaton, ascending. Taken once,
// so that the slots may change while the list is walked.
std::vector<int> aut_array_positions(const AutArray *array);
// Empties every slot, releasing what it held; each slot is emptied before its
// automaton is released, since releasing it may free automata that look at
// the array while it goes.
void aut_array_clear(AutArray *array);
// Raised by every change of a slot of any array, so that what was found
// about the arrays (replace_calls_bounded) is found again after one.
extern uint64_t aut_array_generation;
// True when an automaton in the array is a transducer.
bool aut_array_has_transducer(const AutArray *array);

inline AutArray *aut_array_retain(AutArray *array) {
  ++array->refcount;
  return array;
}
// Drops one reference to the array and frees it when none is left. An array
// that stays may be left held only from inside a cycle of references through
// its own slots (grammar components are views of the replace automaton that
// holds their array): such a cycle is freed here (cycles.h).
void aut_array_release(AutArray *array);
