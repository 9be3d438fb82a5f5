// Class "prune": a mutable machine that keeps each state's arcs as a singly
// linked list of nodes from one item pool, so that arcs are appended,
// rewritten and removed without moving arrays; nodes that rewriting or
// deleting frees go back to the pool for the next change. Files of this
// class use the generic body with its property words (type code 18).
//
// Its arc iterator walks the list: begin and cur hold node addresses and end
// is null, so the window is always empty and every arc comes from nextarcs.
// Resetting restarts the list; positioning by arc arithmetic (seekpos) is
// not supported.
#pragma once

#include "automaton/automaton.h"

struct PruneNode {
  AutArc arc;  // first, so that a node's address is its arc's
  PruneNode *next;
};

struct PruneState {
  float potential;
  float final;  // +Infinity when not final
  int narcs;
  PruneNode *head;  // null exactly when the state has no arcs
  PruneNode *tail;
};

struct PruneRep {
  AutArcBuffer arcbuf;  // the arcs slot's one-state cache; state -1 after any change of arcs
  int start;            // -1 for none
  int numstates;
  int capacity;         // state records allocated (0 until the first addstates)
  PruneState *states;
  uint32_t props;       // property values
  uint32_t known;       // known property mask
  DSTPool *node_pool;   // every arc node, 8 per block
};

extern AutClass aut_prune_class;
extern const AutArcIterClass prune_arcs_class;

// The copy slot: a prune machine holding source's machine (state ids as in
// source, known properties kept).
Aut *prune_copy(Aut *source, AutClass *cls);
