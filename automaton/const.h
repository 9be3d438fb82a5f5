// Class "const": a read-only machine in two flat arrays, one of states and
// one of all arcs in state order, so that a file body is brought into memory
// as one block (mapped when the file is a regular file) and used without any
// per-state allocation.
//
// "proto const indexed" has the same slots plus a setarcs that may only
// rewrite a state's arcs with as many arcs as it had; the const wrapper
// classes (layout.h) sort each state's arcs in place through it.
//
// Body (4-byte fields, native byte order only): type, numstates, start,
// numarcs, property values, known mask, then numstates records {potential,
// final, narcs, first} and numarcs arcs {in, out, cost, dest}.
//
// A body read from a file is trusted only as far as it has been checked. The
// header and the block's length are checked when the file is read; each
// state is checked (its first-arc index against its predecessor's, the last
// one's end against the arc count, its arcs' labels and destinations, its
// costs) the first time anything asks for it, so that opening a large file
// stays a mapping. A state that fails stops the program with a message
// naming the file.
#pragma once

#include "automaton/automaton.h"

// A state record, as the body stores it.
struct ConstState {
  float potential;
  float final;
  int32_t narcs;
  int32_t first;  // index into the arcs of the state's first arc
};
static_assert(sizeof(ConstState) == 16, "state records are four 4-byte fields");

struct ConstRep {
  int start;      // -1 for none
  int numstates;
  int numarcs;
  ConstState *states;
  AutArc *arcs;     // null when there are none
  int mapped;       // 1: states and arcs lie in block; 0: allocated by copy
  MemBlock *block;  // when mapped
  uint32_t props;   // property values; all bits set while being computed
  uint32_t known;
  // Checking of a body read from a file (null for copies, which are trusted):
  // one bit per state, set once the state has been checked.
  uint64_t *checked;
  char *source;  // the file's name, for the messages of late checks
};

extern AutClass aut_const_class;
extern AutClass aut_proto_const_indexed_class;
extern const AutArcIterClass const_arcs_class;

// The copy slot of both classes: a const machine holding source's machine.
Aut *const_copy(Aut *source, AutClass *cls);
// The read slot of both classes; null when the body is short or inconsistent.
Aut *const_read(FILE *file, AutClass *cls, AutReadCtx *ctx);
// The write slot: AUTVerify first, then the body.
void const_write(FILE *file, Aut *a, AutClass *cls, AutWriteCtx *ctx);
