// Label and cost encoding.
//
// Minimization works on costless deterministic acceptors. To minimize a
// weighted acceptor or a transducer, every distinct arc label (input, output
// and, when asked, cost) is replaced by one integer code, and final costs
// become arcs into one new final state; the machine is then a costless
// acceptor over codes. After determinizing and minimizing it, the codes are
// turned back into labels and costs with the same code table. The final
// costs' arcs carry the label one above every output label, counted as an
// unsigned 32-bit number: above the largest label, 2147483647, it is 2^31,
// whose bit pattern the table stores (-2147483648).
#pragma once

#include "automaton/automaton.h"

// Encoding flags (a bit set).
enum : int {
  // The cost is part of each arc's key; arc costs become 0 and final costs
  // become arcs into one new final state.
  AUTCodeCosts = 1,
  // The code replaces both labels and the result is an acceptor; without it
  // only the output label is replaced. Always in force for acceptors.
  AUTCodeBothLabels = 2,
};

// The key of one code: the labels and cost of an arc (cost 0 without
// AUTCodeCosts), and the code's 0-based number in order of first appearance.
struct AutCodeKey {
  int32_t in;
  int32_t out;
  float cost;
  int32_t dest;   // always 0
  int32_t index;
};

// Encodes aut. Codes run from 1 in order of first appearance over the states
// in ascending order and their arcs in array order. The code table, a new
// one-state "basic" machine of aut's type whose arc k holds the labels and
// cost of code k+1 (state 0 final with cost 0 when a final cost was
// encoded), is stored through *table; the caller releases it. An output
// label of -1, the largest of all as an unsigned number, leaves no room for
// the final label: fatal (other negative labels rank above 2147483647 and
// are encoded like any other). AUTConsume works in place when the class has
// every mutator, else on a "basic" conversion (the caller's reference passes
// to the result); other modes work on a "basic" copy.
Aut *AUTToCodes(Aut *aut, Aut **table, int flags, int mode);

// Turns the codes (output labels) of aut back into labels and, under
// AUTCodeCosts, costs and final costs, by the table of AUTToCodes; the state
// the final-cost arcs lead into is deleted. The table is read, not released.
// A code outside the table is fatal. Modes as for AUTToCodes.
Aut *AUTFromCodes(Aut *aut, Aut *table, int flags, int mode);

// The minimal deterministic machine equivalent to aut, acceptor or
// transducer, weighted or not: encoded with costs and both labels,
// determinized and minimized over codes, decoded, arcs merged. AUTConsume
// consumes aut; other modes leave it alone.
Aut *AUTMinimizeEncoded(Aut *aut, int mode);

// AUTMinimizeEncoded with the codes determinized by determinize(coded,
// context), which consumes the coded machine and gives what
// AUTDeterminizeMode(coded, AUTConsume) gives, or nullptr to give up: then
// nullptr (aut consumed under AUTConsume). A caller can so bound or count
// the determinization's work.
Aut *aut_minimize_encoded_by(Aut *aut, int mode, Aut *(*determinize)(Aut *, void *),
                             void *context);

// Internals: the key table's comparison (0 when in, out and cost are equal,
// costs compared exactly) and hash.
int codes_key_cmp(const void *probe, const void *stored);
size_t codes_key_hash(const void *record, size_t buckets);
