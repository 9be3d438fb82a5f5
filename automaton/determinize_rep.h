// Internal to determinization: the record of the lazy class "determinize"
// and what its files share.
//
//   determinize.cc          the class, its entry points, and the choice of
//                           merge for each state expanded
//   determinize_subsets.cc  residual strings and weighted subsets: how they
//                           are kept, compared, hashed and interned
//   determinize_merge.cc    the defined merge: a heap over every element's
//                           arcs, groups by input label, flush arcs
//   determinize_fast.cc     the fast merge: acceptor arcs of elements
//                           without pending output, by (label, destination)
//   determinize_flat.cc     the flat merge: costless acceptor subsets, by
//                           buckets per label and a bitmap of states
//   determinize_renumber.cc a deterministic costless acceptor renumbered in
//                           place as its determinization
//   determinize_costless.cc a costless acceptor determinized whole, its
//                           subsets as lists of states
//
// Every merge finishes its groups the same way (`det_finish_group`) and
// interns its subsets in one table, so a state's arcs and the numbering of
// new subsets do not depend on the merge that found them.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "automaton/automaton.h"
#include "automaton/determinize.h"

// The pseudo state of elements that only emit pending output.
constexpr int kDetPseudoState = INT_MAX;

// One weighted element of a subset.
struct DetElement {
  int state;   // input state, or kDetPseudoState
  int str;     // residual string id
  float cost;  // residual cost
};

// An interned label string: labels[0] is the length, the labels follow.
struct DetString {
  int id;
  int *labels;
};

// An interned subset: its elements in merge order. A subset whose every
// element has the empty residual and cost +0 (the common case of costless
// acceptors) keeps only its states, coded (`coded` set): each element is
// then {state, the empty string's id, 0}. The code gives each state as its
// distance from the one before (the first: from -1) in one byte when that is
// 1 to 254, else as 255 and the state's four bytes; equal subsets have equal
// codes, and subsets of states in ascending order take about a byte each.
// A subset's id is its place in the record's `subsets`. The header takes 24
// bytes: determinizations of millions of states keep one for each.
struct DetSubset {
  int count;
  int older;  // the subset interned before it with the same hash key, -1 none
  union {
    DetElement *elements;  // not coded
    uint8_t *code;         // coded
  };
  uint32_t code_size;      // coded: the bytes of the code
  bool coded;
};
static_assert(sizeof(void *) != 8 || sizeof(DetSubset) == 24);

// Work areas of the C++ library kind, beside the record.
struct DetBuffers {
  std::vector<DetElement> view;   // the subset being expanded, decoded
  std::vector<DetElement> other;  // a subset whose final cost or potential is asked
  std::vector<DetElement> cmp;    // a stored subset compared with a probe
  std::vector<uint8_t> code;      // the probe's code: its first code_size bytes
  size_t code_size = 0;
};

// An entry of the arc heap: element number elem of the subset, with the
// labels and destination of its current arc and its residual's labels
// copied beside it, so that the heap compares entries without reaching
// into the arcs. The element's arc iterator and current arc are `iters[elem]`
// and `cur[elem]` of the record; its residual and cost, the subset's.
struct DetMergeItem {
  int in;
  int dest;
  int out;
  int elem;
  const int *labels;
};

// An entry of the flush heap: an element's pending string and the cost of
// ending there.
struct DetFlushItem {
  const int *labels;
  int str;
  float cost;
};

// The orders of the two heaps (determinize_merge.cc).
struct DetHeapCmp {
  int operator()(const DetMergeItem &x, const DetMergeItem &y) const;
};
struct DetFlushCmp {
  int operator()(const DetFlushItem &x, const DetFlushItem &y) const;
};

// What is known of an input state's arcs, for an input whose arcs arrays
// are stable but not known to be in merge order: not read yet, in merge
// order in their own array, or else (0 and above) the number of their
// sorted copy.
constexpr int kDetArcsUnread = -1;
constexpr int kDetArcsInOrder = -2;

// The subset table: open addressing over the subsets' hash keys, one slot
// per key holding the subset interned last with it; the others with that
// key follow it through their `older` links. A lookup answers the subset
// interned last among those equal to the probe, as a chained table that
// puts new records at the head of their chain would: two stored subsets can
// both be equal to one probe, since costs compare with a tolerance.
struct DetSubsetTable {
  uint64_t *keys;  // per slot
  int *ids;        // per slot, -1 empty
  size_t mask;     // slots - 1 (a power of two)
  size_t count;    // slots in use
};

// A group of the fast merge: its label, minimum and elements.
struct DetFastGroup {
  int label;
  int first;
  int count;
  float m;
};

struct DetFlat;  // the flat merge's tables (determinize_flat.cc)

// The work of a determinization under a state limit L. The subsets of one
// state can grow without bound even where the states are few (a transducer
// whose paths for one input carry ever more distinct pending outputs: their
// count may double with every state), so the limit alone does not bound
// the work. The subsets expanded may cost, all together, at most
// kDetLimitFloor plus L - 1 times the input's states and arcs, one unit for
// each element and one for each arc of its input state. L - 1 subsets of an
// acceptor cost at most the second term, so no acceptor, and no transducer
// whose subsets hold each input state once, ever meets the budget; the
// floor keeps the defined result wherever the subsets stay small enough to
// be cheap whatever L is. The first subset that would go beyond the budget
// is not expanded, nor is any after it: the states expanded before it are
// the first `within` states of the pruning's search, and the result is the
// one that limit `within` + 1 gives.
//
// The floor, 2^16 units: the doubling transducer of 6 states and 7 arcs of
// DeterminizePruned.StateLimitBoundsTheWork keeps its defined result up to
// a limit of 60 (38,910 units, 18,430 elements) and gives way from 70 on,
// where the elements of the subsets it would expand grow past 73,000.
constexpr int64_t kDetLimitFloor = int64_t{1} << 16;

struct DetLimitWork {
  int64_t budget = -1;  // the units allowed; -1 none (no state limit)
  int64_t spent = 0;    // the units of the subsets expanded
  long within = -1;     // the states expanded before the budget ran out; -1
                        // while it lasts
  long refused = 0;     // the expansions refused since
};

struct DetRep {
  Aut *input;             // arcs grouped by input label, then destination
                          // (unless `windows` is set without `as_is`)
  // The input's arcs arrays stay valid while it is unchanged: each state's
  // arcs are read as one window of its own array, or of a sorted copy of it
  // when they are out of merge order. With as_is the input is known to be
  // in that order and nothing is kept per state; otherwise a state's arcs
  // are looked at once, and what was found is kept in 4 bytes a state (the
  // copies apart), so that inputs of millions of states pay little for it.
  bool windows;
  bool as_is;
  int *arcs_kind;         // DSTVec, by input state: kDetArcs*, or a copy's number
  AutArc **copies;        // DSTVec: the sorted copies, by number (owned)
  int ncopies;
  DetSubsetTable subset_table;
  DetSubset **subsets;    // DSTVec, by id
  DSTPool *subset_pool;
  DSTHash *string_table;  // DetString pointers
  DetString **strings;    // DSTVec, by id
  DSTPool *string_pool;
  DSTTypedHeap<DetMergeItem, DetHeapCmp> arc_heap;
  DSTTypedHeap<DetFlushItem, DetFlushCmp> flush_heap;
  AutArcIter *iters;      // DSTVec: per element of the state being expanded
  DSTArena *element_arena;
  DSTArena *label_arena;
  AutArc *out;            // DSTVec: the arcs of the cached state
  DetElement *group;      // DSTVec: elements of the group being collected
  int *scratch;           // DSTVec: a string being built ([0] = length)
  int *pending;           // DSTVec: per group element, its arc's output label
  // The fast merge: cursors' heap (keys and element numbers), the elements
  // and groups of the state being expanded.
  uint64_t *fast_keys;    // DSTVec
  int *fast_elems;        // DSTVec
  const AutArc **cur;     // DSTVec: per element, its current arc
  DetElement *fast_out;   // DSTVec
  DetFastGroup *fast_groups;  // DSTVec
  DSTArena *code_arena;   // the codes of subsets kept as states only, or null
  DetBuffers *buffers;
  int empty_str;          // the empty string's id once a subset is kept so, else -1
  DetFlat *flat;          // the flat merge's tables, null until first used
  bool flat_off;          // the flat merge cannot apply to this input
  int cached;             // state whose arcs are in out, -1 none
  int nstrings, nsubsets, nout;
  int flush_label;
  bool defined_only;      // every state by the defined merge (for tests)
  DetMergeCounts counts;  // the states each merge expanded
  DetLimitWork work;      // under a state limit: the work allowed and done
  int *degrees;           // DSTVec, by input state: its arcs, -1 not yet
                          // counted (only under a state limit)
};

inline DetRep *det_rep_of(Aut *a) { return (DetRep *)a->rep; }

inline bool det_zero_bits(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof bits);
  return bits == 0;
}

// ---------------------------------------------------------------------------
// Strings and subsets (determinize_subsets.cc)

// A subset being looked up: its elements, or (elements null) its states,
// each with the residual str, which is then the empty string, and cost 0.
struct DetProbe {
  int count;
  const DetElement *elements;
  const int *states;
  int str;
};

// The tables of strings and subsets, empty (the subset table with `slots`
// slots, a power of two); and their memory given back.
void det_tables_init(DetRep *r, size_t slots);
void det_tables_free(DetRep *r);

inline const int *det_string_labels(const DetRep *r, int id) { return r->strings[id]->labels; }

// The id of the string in r->scratch, interned on first sight.
int det_string_intern(DetRep *r);

// The id of the subset equal to the probe (the last interned of those
// equal), interned on first sight: kept as its states alone when it can be.
int det_subset_intern(DetRep *r, const DetProbe &p);
inline int det_subset_intern(DetRep *r, int count, const DetElement *elements) {
  return det_subset_intern(r, DetProbe{count, elements, nullptr, -1});
}

// The subset of the id; a bad id is fatal.
DetSubset *det_subset_of(DetRep *r, int id);

// The subset with its elements at hand: x itself, or a copy of its record
// whose elements are decoded into `buf` (valid until `buf` is used again).
DetSubset det_view(const DetRep *r, const DetSubset *x, std::vector<DetElement> *buf);

// ---------------------------------------------------------------------------
// The pruned determinization (determinize.cc)

// The determinization of aut (which has a start) pruned by the threshold
// and state limit of opts, as AUTDeterminize gives it. When given, *work
// receives what the lazy machine's budget allowed and what it spent, and
// *counts the states and elements it expanded.
Aut *det_pruned(Aut *aut, const AutDeterminizeOpts *opts, DetLimitWork *work = nullptr,
                DetMergeCounts *counts = nullptr, int64_t floor = kDetLimitFloor);

// ---------------------------------------------------------------------------
// Reading the input's arcs (determinize.cc)

// The arcs of input state s in merge order, through its window
// (r->windows only): their count, and the array in *arcs.
int det_window_arcs(DetRep *r, int s, const AutArc **arcs);
// An iterator over the same arcs.
void det_window(DetRep *r, int s, AutArcIter *it);
// The arcs of an element's input state, in merge order.
void det_open(DetRep *r, int state, AutArcIter *it);

// ---------------------------------------------------------------------------
// The merges

// Finishes a group of n elements (elems, with their pending labels) with
// the given label, emitted output and minimum m: a group whose minimum is
// +Infinity is dropped; otherwise every element gets its new residual (arc
// groups only) and its cost less m, the elements are interned as a subset
// and the arc {label, out, m, subset} is appended to the state's arcs.
void det_finish_group(DetRep *r, DetElement *elems, const int *pending, int n, int label, int out,
                      float m, bool arc_group);

// The arcs of the subset by the defined merge (determinize_merge.cc).
void det_defined_arcs(DetRep *r, const DetSubset *sub);

// The fast merge (determinize_fast.cc): whether its preconditions hold for
// the subset, and its arcs; false, with nothing changed, when an arc met
// during the merge turns out to need the defined merge.
bool det_fast_fits(const DetRep *r, const DetSubset *sub);
bool det_fast_arcs(DetRep *r, const DetSubset *sub);

// The flat merge (determinize_flat.cc): whether its preconditions hold for
// the subset (its tables are made, and its states' arcs looked at, on first
// need), and its arcs, which it always finds when they hold.
bool det_flat_fits(DetRep *r, const DetSubset *sub);
void det_flat_arcs(DetRep *r, const DetSubset *sub);
void det_flat_free(DetFlat *f);

// The deterministic costless basic acceptor, only its caller holding it,
// renumbered in place as its determinization (determinize_renumber.cc);
// nullptr, with nothing changed, for any other input.
Aut *det_renumbered(Aut *aut);

// The determinization of a "basic" acceptor whose every arc has equal labels
// on both sides, a label of 0 or more and cost +0, built whole as a
// new "basic" machine, the same to the bit as the lazy class stored
// (determinize_costless.cc); nullptr, with nothing changed, for any other
// input. The input is left to the caller; when it is to be released
// (consumed) and only the caller holds it, its arcs may be reordered.
Aut *det_costless_expanded(Aut *aut, bool consumed);

// For tests of the ways the costless construction gathers the arcs of a
// subset of two states and more (determinize_costless.cc lists them and
// when each is taken): how many subsets each way has gathered in this
// process so far.
struct DetCostlessCounts {
  long sorted;  // their pairs sorted
  long merged;  // their states' arc lists merged through a heap
  long rows;    // a bitmap of destinations per label
  long runs;    // a run of destinations per label
};
DetCostlessCounts det_costless_counts();
