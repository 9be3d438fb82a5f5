// The private record of class "basic", for the modules that build or rewrite
// basic machines directly on hot paths. Other code uses the class slots.
#pragma once

#include "automaton/automaton.h"

struct BasicState {
  float potential;
  float final;  // +Infinity when not final
  int narcs;
  // > 0: the state's own arc array, of that many slots; 0: none; < 0: its
  // arcs lie in one of the machine's shared blocks (see BasicRep::blocks),
  // -arccap slots that go with the machine. Only basic.cc frees or grows
  // arc arrays, and basic_own_arcs gives a state an array of its own.
  int arccap;
  AutArc *arcs;
};

struct BasicRep {
  int start;      // -1 for none
  int nstates;
  int capacity;   // state slots allocated (0 until the first addstates)
  BasicState *states;
  uint32_t values;  // property values
  uint32_t known;   // known property mask
  // The arcs of states written whole by basic_push_state, packed into a few
  // large blocks (a chain, newest first) instead of one array per state:
  // a writer that makes a machine of many states then costs a few
  // allocations, and releasing the machine a few frees. Null when none.
  void *blocks;
  // Blocks given back by basic_room_cut, taken again before new ones are
  // made; null when none.
  void *spare;
};

// Appends a state to r (its id r->nstates before the call) with the final
// cost, the potential and a copy of the n arcs; for writers that build a
// machine state by state in id order. Known properties are left to the
// caller.
void basic_push_state(BasicRep *r, float final, float potential, const AutArc *arcs, int n);

// basic_push_state in two steps, for a writer that learns how many arcs the
// state has as it writes them: appends the state, and returns room for at
// most max arcs, which the writer fills from the first; basic_push_close
// then says how many it wrote (the rest of the room is given back).
AutArc *basic_push_open(BasicRep *r, float final, float potential, int max);
void basic_push_close(BasicRep *r, int n);

// Room for max arcs in r's shared blocks that no state holds yet, for a
// writer that learns a state's arcs before the state's place in the order:
// it fills the room from the first, says with basic_room_close how many it
// wrote (before it asks for more room), and later hands the arcs to their
// state with basic_add_placed.
AutArc *basic_room_open(BasicRep *r, int max);
void basic_room_close(BasicRep *r, int max, int n);

// Gives back all the room taken from r's blocks since the room that starts
// at first (every state that holds arcs there must go too). The blocks this
// empties are kept for the room taken next (a writer that takes and gives
// back room over and over does not allocate each time); basic_room_release
// frees them.
void basic_room_cut(BasicRep *r, const AutArc *first);
void basic_room_release(BasicRep *r);

// Appends n states (ids r->nstates ..) and returns the first; the caller sets
// every field of each: its arcs none (narcs 0, arccap 0, arcs null) or held
// in r's blocks by basic_room_open (arccap = -narcs). Known properties are
// left to the caller.
BasicState *basic_add_placed(BasicRep *r, int n);

// Makes room in r for n more pushed states (a writer that knows how many it
// will push asks once, and the machine holds an array of exactly that size).
void basic_reserve_states(BasicRep *r, int n);

// Gives the state an arc array of its own with room for at least cap arcs,
// holding its arcs (an array it owns grows to exactly cap when smaller).
void basic_own_arcs(BasicState *st, int cap);

// The copy slot of "basic": a new basic object holding source's machine
// (state ids as in source, known properties kept).
Aut *basic_copy(Aut *source, AutClass *cls);
