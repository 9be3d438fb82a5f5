// Class "replace": a lazy automaton that substitutes automata for labels.
// A top automaton's arc whose input label l names a non-null slot of an
// automaton array enters the automaton in slot l (a component) by an epsilon
// arc with the top arc's cost, runs through it, and comes back to the top
// arc's destination by an epsilon arc carrying the component's final cost.
// Other top arcs are kept; labels inside a component are never replaced.
//
// States are triples (q, r, i): i = -1 for a state q of the top (r = 0);
// i >= 0 for a state q of component i that returns to the top state r.
// State numbers are dense, from 0, in the order in which triples are first
// asked for: by `start`, then as arcs are enumerated. The numbering is part
// of the automaton: writing and copying keep it.
//
// Files: the text header "AUT/replace\n", then (int32 fields in the writer's
// byte order) the format word 1, the top as a nested automaton reference,
// the array as a nested array reference (nested.h), the number of states
// numbered and one record {state, return state, component} per state in
// numbering order.
#pragma once

#include <unordered_map>

#include "automaton/array.h"

struct AutArray;

struct ReplaceTriple {
  int32_t state;         // q
  int32_t return_state;  // r
  int32_t component;     // i, -1 for the top
};
static_assert(sizeof(ReplaceTriple) == 12, "state records are three 4-byte fields");

struct ReplaceMapSlot {
  ReplaceTriple key;
  int32_t number;  // -1 for an empty slot
};

struct ReplaceIterRep;

struct ReplaceRep {
  AutArcBuffer arcbuf;     // the generic arcs slot's cache; must stand first
  Aut *top;                // one reference owned
  AutArray *array;         // the components; one reference owned
  ReplaceTriple *triples;  // DSTVec: the triple of every state number
  int count;               // states numbered so far
  // State numbers by triple: an open-addressing table (number -1 when
  // empty), so that its size follows the states numbered however sparse
  // their ids are.
  ReplaceMapSlot *map;
  size_t map_mask;         // table size - 1 (a power of two)
  DSTPool *iter_pool;      // ReplaceIterRep records
  // The array generation (aut_array_generation) at which the calls from
  // this automaton were last found bounded; 0 for never.
  uint64_t calls_checked;
  // What the check read of the top, which whoever holds the top may change
  // afterwards: a digest of its states, start and arcs (labels and
  // destinations), 0 when the top is no stored machine. A change that makes
  // the calls recurse numbers new states without end, so the digest is
  // taken again when the count reaches recheck_at (as many new states again
  // as were numbered, and at least the top's size), and the calls are
  // checked again when it differs.
  uint64_t top_digest;
  int recheck_at;
};

extern AutClass aut_replace_class;

// A new replace automaton with no state numbered. AUTConsume adopts the
// caller's references to top and array, AUTDelay shares them (one more
// reference each), any other mode stores copies (top by its own class, or
// by "basic" when it cannot copy; the array through the nested copy, in one
// session with the top so that what they share stays shared). Its type is 1
// when the top or any component present is a transducer, else the top's.
Aut *RWTMakeReplace(Aut *top, AutArray *array, int mode);

// The top automaton and the array; no reference added. Fatal for another
// class: "The format of the input Aut is not the Replace Class -- <name>".
Aut *RWTReplaceGetAut(Aut *aut);
AutArray *RWTReplaceGetAutArray(Aut *aut);
// Releases every component of the array (emptying its slots), then releases
// aut. A replace automaton whose components refer back to it (a grammar
// structure) is also freed by the release of the last reference held from
// outside it, to it or to any of its views or arrays (cycles.h).
void RWTFreeReplace(Aut *aut);

// A new replace automaton over top and array (both references adopted) with
// the given type and no state numbered.
Aut *replace_new(Aut *top, AutArray *array, int type);

// The type of a replace automaton over top and array: a transducer when the
// top or any component is one, else the top's type. With a memo, the answer
// for each array is found once (arrays are shared by many automata).
int replace_type(const Aut *top, const AutArray *array,
                 std::unordered_map<const AutArray *, bool> *memo = nullptr);

// Walking a replace automaton walks its top; a top arc whose label names a
// component calls that component, and walking a component that is (a view
// of) a replace automaton walks that one in turn. When such calls can come
// back to an automaton that is being walked, every return state stacks up
// new states and the expansion never ends. False when the calls from aut
// (a replace automaton) can recurse; components are taken as called by
// every label that the top's arcs carry (every slot, when the top is a lazy
// machine). An answer of true is remembered until an array slot changes, or
// until a top that the check read is found changed (see recheck_at).
bool replace_calls_bounded(Aut *aut);

// The state number of the triple (q, r, i), numbering it when new. A state
// numbered here, outside a walk, is a new place where walks may begin: the
// calls from the automaton are checked again before the next walk.
int replace_state(ReplaceRep *rec, int q, int r, int i);

// The step of grammar compilation that fills array with views of the replace
// automaton aut (which shares array): for the members m of the linked list
// heads[list], next[m], ... (-1 ends it), s = the number of the top state
// states[m]; slot positions[m] receives AUTOverrideEnds(aut, s, -1, cost,
// AUTDelay) when cost is +Infinity (aut entered at s), else
// AUTOverrideEnds(aut, -1, s, cost, AUTDelay) (aut ending at s with cost);
// states[m] becomes -1. Each view holds aut, which holds the array: a cycle,
// freed by RWTFreeReplace or when nothing outside holds it any more.
void replace_scc_components(Aut *aut, AutArray *array, const int *positions, const int *heads,
                            const int *next, int *states, int list, float cost);
