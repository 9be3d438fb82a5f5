// Class "packed": a read-only machine in a compact byte code (type code 3).
//
// The packer (the copy slot) renumbers the states so that the most entered
// ones get the smallest numbers, replaces labels by their ordinal in tables
// sorted by frequency, and writes every number and cost of a state in the
// fewest bytes its value allows. Arcs are decoded on demand by the class's
// iterator; a file body is brought in as one block (mapped when the file is
// a regular file) and decoded in place. State numbers and arc order are the
// class's own: a copy into "packed" keeps neither.
//
// Value codes (2 bits). Integers (ordinals, states, counts): 0 for the value
// 0 (no bytes), 1 below 256 (1 byte), 2 up to 65535 (2 bytes, unsigned), 3
// otherwise (4 bytes, int32). Costs: 0 for 0 (no bytes), 1 for +Infinity (no
// bytes), 2 for a cost above 0 that is the base cost or less than 64 above
// it (2 bytes: 0 for the base, else (cost - base) x 1024 truncated; it reads
// back as base + value / 1024), 3 otherwise (the float, 4 bytes). Multi-byte
// values are in the machine's byte order.
//
// A state's bytes: a header byte final_code | potential_code << 2, the final
// cost and the potential at their codes' widths; then groups of arcs, each a
// code byte in_code | out_code << 2 | cost_code << 4 | dest_code << 6, a
// count byte (1 to 255) and that many arcs (input ordinal, output ordinal,
// cost, destination at the group's widths). An acceptor stores no output
// (its out_code is 0; the output label is the input label).
//
// Body (native byte order only): nine 4-byte fields (type, numstates, start,
// length, base, n_in, n_out, property values, known mask), then, when there
// are states, numstates + 1 offsets, the n_in input labels, the n_out output
// labels and the length code bytes.
//
// A body read from a file is trusted only as far as it has been checked: the
// fields and the block's length when the file is read, each state (its
// offsets, header and every group: counts, ordinals, costs, destinations,
// all inside the state's bytes) the first time anything asks for it, so that
// opening a large file stays a mapping. A state that fails stops the program
// with a message naming the file.
#pragma once

#include "automaton/automaton.h"

struct PackedRep {
  AutArcBuffer arcbuf;  // the arcs slot's one-state cache
  int start;            // -1 for none (in the class's numbering)
  int numstates;
  int length;           // number of code bytes
  const unsigned char *bytes;
  const int32_t *offsets;    // numstates + 1; offsets[numstates] = length
  const int32_t *in_labels;  // input label of each input ordinal
  int n_in;
  const int32_t *out_labels;  // output label of each output ordinal (transducers)
  int n_out;                  // 0 for an acceptor
  int mapped;                 // 1: offsets, tables and bytes lie in block
  MemBlock *block;
  float base;  // the base cost of cost code 2
  uint32_t props;
  uint32_t known;
  DSTPool *iter_pool;  // iterator records; null without states
  // Checking of a body read from a file (null for packed copies, which are
  // trusted): one bit per state, set once the state has been checked.
  uint64_t *checked;
  char *source;  // the file's name, for the messages of late checks
};

// One open iterator over the arcs of a state.
struct PackedIterRep {
  const unsigned char *begin;  // the first group byte of the state
  const unsigned char *cur;    // the next byte to decode
  const unsigned char *end;    // the end of the state's bytes
  unsigned char codes[4];      // input, output, cost, destination codes of the group
  int left;                    // arcs of the group not yet decoded
  AutArc out;
  Aut *aut;
};

extern AutClass aut_packed_class;
extern const AutArcIterClass packed_arcs_class;

// The cost code of c against the base cost.
int packed_cost_code(float c, float base);
// The copy slot: the packer.
Aut *packed_copy(Aut *source, AutClass *cls);
// The read slot; null when the body is short or its fields are inconsistent.
Aut *packed_read(FILE *file, AutClass *cls, AutReadCtx *ctx);
// The write slot: AUTVerify first, then the body.
void packed_write(FILE *file, Aut *a, AutClass *cls, AutWriteCtx *ctx);
