// Small steps shared by the expression operators, the condensing between
// them and the constructions of powers.
//
// Ownership: a machine that an operator made itself is always passed on to
// the next step in mode AUTConsume (or, when the operator runs lazily,
// handed to the next lazy step and then released), so that no mode leaves
// a machine behind.
#pragma once

#include <cstdint>
#include <vector>

#include "automaton/automaton.h"
#include "toolkit/regex_paths.h"

// A new "basic" copy of aut; aut and its references are left alone.
Aut *regex_basic_copy(Aut *aut);

// aut itself when its class can be changed in place, else a "basic" machine
// in its place (the caller's reference passes to it).
Aut *regex_editable(Aut *aut);

// The next step of an operator on a machine it made itself: consumed, or
// under AUTDelay given to the step's lazy form and released.
Aut *regex_then(Aut *aut, Aut *(*step)(Aut *, int), int mode);

// Epsilon removal of a machine that the operator made itself: consumed, or
// under AUTDelay given to its lazy form. A "basic" machine that the removal
// would give back as it is (trim, with a start, no epsilon arc, each
// state's arcs strictly ascending in (input, output, destination), no cost
// that adding 0 changes) is its own result, with the properties the removal
// records: products of epsilon-free deterministic operands are such, and
// skipping the removal spares a copy of the whole machine. The skip is
// taken where the route (toolkit/regex_paths.h) allows TAMPathEpsilonFree.
Aut *regex_drop_epsilons(Aut *aut, int mode, unsigned route);

// The machine that the symbol-string compiler makes of a plain word of n
// labels (toolkit/symstring.h), made by the same steps: a "basic" acceptor,
// states 0 to n in a chain from the start, one arc l:l a step, the last
// state final at cost 0.
Aut *regex_word_machine(const int *labels, int n);

// Whether a cost is 0 as adding 0 leaves it (not -0, not NaN).
bool regex_plain_zero(float cost);

// An acceptor whose every cost is 0 or +Infinity.
bool regex_costless_acceptor(Aut *aut);

// The states of a machine, 0 for a class that does not count them.
int64_t regex_states_of(Aut *aut);

// Its states and arcs, 0 for a class that does not count its states.
int64_t regex_size_of(Aut *aut);

// The states of aut (a class with numstates) on a path from its start to a
// final state by arcs of finite cost, and for each state the states reached
// from the start whose arcs enter it (back). infinite_arc: whether an arc of
// cost +Infinity leaves a state reached from the start.
struct RegexUseful {
  std::vector<char> useful;
  std::vector<std::vector<int>> back;
  bool infinite_arc = false;
};
RegexUseful regex_useful_states(Aut *aut);

// A new start for the mutable machine r, which no arc enters, with the arcs
// of its old start; its number.
int regex_fresh_start(Aut *r, int start);

// An operand of a construction: a machine, and whether the construction
// takes the reference (owned) or must leave the machine as it is (the
// caller's, under AUTNorm).
struct RegexArg {
  Aut *aut;
  bool owned;
};

// The mode of a library operation on the operand: AUTConsume when it is
// owned, else AUTNorm.
inline int regex_mode(const RegexArg &x) { return x.owned ? AUTConsume : AUTNorm; }

// A reference of the construction's own to the operand's machine (the owned
// one itself, or one more on the caller's).
inline Aut *regex_hold(const RegexArg &x) { return x.owned ? x.aut : aut_retain(x.aut); }

// The operand's machine, one that only the construction holds and may
// change: an owned machine no one else holds, else a "basic" copy (an owned
// one's reference released).
Aut *regex_own(const RegexArg &x);

// Releases an owned operand; leaves the caller's alone.
inline void regex_done(const RegexArg &x) {
  if (x.owned) aut_release(x.aut);
}
