// Class "aut1": the older file layout (type code 1), read only. A state is
// final with cost 0 or not final; there are no potentials and no
// properties, and every state's arcs are kept as the file stores them.
// Copying a machine into this class moves every other final cost onto an
// epsilon arc into one added final state, so path costs are kept.
//
// Body (4-byte fields, native byte order only): flags (bit 0x10 set for a
// transducer, the other bits kept as read), numstates, start, then per state
// three words w0, w1, w2 (bit 31 of w0 set: final with cost 0; the other
// bits kept as read and written back), the arc count and the arcs {in, out,
// cost, dest}. An acceptor's stored output words are not used: its arcs read
// back with output = input.
#pragma once

#include "automaton/automaton.h"

struct Aut1State {
  uint32_t w0;  // bit 31: final with cost 0
  uint32_t w1;
  uint32_t w2;
  int narcs;
  int arccap;    // equal to narcs
  AutArc *arcs;  // as stored (null when there are none)
};

struct Aut1Rep {
  uint32_t flags;  // bit 0x10: transducer; other bits as read (the copy sets bit 31)
  int numstates;
  int capacity;    // state records allocated
  int start;
  Aut1State *states;
  AutArc *arcbuf;  // the arcs slot's shared buffer, room for maxarcs arcs
  int maxarcs;     // the largest arc count of a state (0: no buffer)
};

constexpr uint32_t kAut1Final = 0x80000000u;
constexpr uint32_t kAut1Transducer = 0x10u;

extern AutClass aut_aut1_class;

// The copy slot: converts any machine (see above).
Aut *aut1_copy(Aut *source, AutClass *cls);
// The read slot: null when the body is short or its counts cannot be right;
// the machine read is verified before it is returned.
Aut *aut1_read(FILE *file, AutClass *cls, AutReadCtx *ctx);
// The write slot: sets or clears the transducer bit, then writes the body.
void aut1_write(FILE *file, Aut *a, AutClass *cls, AutWriteCtx *ctx);
