// The private record of the lazy class "compose", and the matching order of
// a tuple's arcs, for the two modules that build compositions: the lazy
// class (compose.cc) and the one-pass trimmed composition (compose_fused.cc).
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "automaton/automaton.h"
#include "automaton/bounds.h"
#include "automaton/compose.h"

// Matching strategies: which side's arcs are stepped and which is sought.
enum : int {
  kStepA = 0,     // A steps, B is sought
  kStepB = 1,     // B steps, A is sought
  kStepFewer = 2, // per tuple, the side with fewer arcs steps (B on a tie)
};

struct ComposeTuple {
  int a, b, f;
};

// What a composition keeps of the states of one operand that it meets (chain
// heads, what a state can read next, a state's arcs), by state number, in
// room that follows the states met rather than the operand's size. The
// values stand in an array in the order the states were met; the states
// find them through an open-addressed table while few are met, and through
// an array indexed by state once they are a fair share of the operand's
// states (kAutComposeDenseShare), where that array costs about what the
// table would. States outside the operand's count (bound; -1 where it has
// none, which keeps the table) stay in the table. All zero is an empty map;
// compose_map_free frees it. Values are plain records, uninitialised when
// inserted; a pointer to one stays valid until the next insertion.
template <class V>
struct ComposeStateMap {
  V *values;        // in the order met
  size_t count;     // states met
  size_t capacity;  // of values
  int32_t *keys;    // the table: states, -1 in free slots
  int32_t *slots;   // the table: their values' places
  size_t mask;      // the table's slots - 1
  size_t used;      // the table's states
  int32_t *dense;   // by state: the value's place, -1 none (or null)
  int64_t bound;    // the operand's states, or -1
};

template <class V>
void compose_map_init(ComposeStateMap<V> *m, int64_t bound) {
  *m = ComposeStateMap<V>{};
  m->bound = bound;
}

template <class V>
void compose_map_free(ComposeStateMap<V> *m) {
  mem_hooks.free(m->values);
  mem_hooks.free(m->keys);
  mem_hooks.free(m->slots);
  mem_hooks.free(m->dense);
  *m = ComposeStateMap<V>{};
}

inline size_t compose_map_home(int32_t s, size_t mask) {
  return (size_t)(((uint64_t)(uint32_t)s * 0x9e3779b97f4a7c15ull) >> 32) & mask;
}

// The place of state s's value, or -1.
template <class V>
int32_t compose_map_place(const ComposeStateMap<V> *m, int s) {
  if (m->dense != nullptr && s >= 0 && s < m->bound) return m->dense[s];
  if (m->keys == nullptr) return -1;
  for (size_t i = compose_map_home(s, m->mask);; i = (i + 1) & m->mask) {
    if (m->keys[i] == s) return m->slots[i];
    if (m->keys[i] == -1) return -1;
  }
}

template <class V>
V *compose_map_find(const ComposeStateMap<V> *m, int s) {
  const int32_t at = compose_map_place(m, s);
  return at < 0 ? nullptr : &m->values[at];
}

// Puts state s with place `at` into the table (room assured).
template <class V>
void compose_map_put(ComposeStateMap<V> *m, int32_t s, int32_t at) {
  size_t i = compose_map_home(s, m->mask);
  while (m->keys[i] != -1) i = (i + 1) & m->mask;
  m->keys[i] = s;
  m->slots[i] = at;
  m->used++;
}

// The table rebuilt with `size` slots (its states within the bound moved
// to the array where there is one).
template <class V>
void compose_map_rebuild(ComposeStateMap<V> *m, size_t size) {
  int32_t *keys = m->keys, *slots = m->slots;
  const size_t old = keys == nullptr ? 0 : m->mask + 1;
  m->keys = (int32_t *)mem_hooks.alloc(mem_size_mul(size, sizeof(int32_t)));
  m->slots = (int32_t *)mem_hooks.alloc(mem_size_mul(size, sizeof(int32_t)));
  memset(m->keys, 0xff, size * sizeof(int32_t));
  m->mask = size - 1;
  m->used = 0;
  for (size_t j = 0; j < old; ++j) {
    if (keys[j] == -1) continue;
    if (m->dense != nullptr && keys[j] >= 0 && keys[j] < m->bound)
      m->dense[keys[j]] = slots[j];
    else
      compose_map_put(m, keys[j], slots[j]);
  }
  mem_hooks.free(keys);
  mem_hooks.free(slots);
}

// The value of state s, a new one (uninitialised, *fresh set) where s is not
// in the map yet.
template <class V>
V *compose_map_insert(ComposeStateMap<V> *m, int s, bool *fresh) {
  const int32_t known = compose_map_place(m, s);
  if (known >= 0) {
    *fresh = false;
    return &m->values[known];
  }
  *fresh = true;
  if (m->count == (size_t)INT32_MAX) aut_fatalf("memory allocation failed");
  if (m->count == m->capacity) {
    m->capacity = m->capacity == 0 ? 16 : mem_size_mul(m->capacity, 2);
    m->values = (V *)mem_hooks.realloc(m->values, mem_size_mul(m->capacity, sizeof(V)));
  }
  const int32_t at = (int32_t)m->count++;
  const bool in_bound = s >= 0 && s < m->bound;
  // The array once the states met are a fair share of the operand's (at
  // once for an operand of a few states).
  if (m->dense == nullptr && in_bound &&
      (uint64_t)m->count * kAutComposeDenseShare >= (uint64_t)m->bound) {
    m->dense = (int32_t *)mem_hooks.alloc(mem_size_mul((size_t)m->bound, sizeof(int32_t)));
    memset(m->dense, 0xff, (size_t)m->bound * sizeof(int32_t));
    if (m->keys != nullptr) compose_map_rebuild(m, m->mask + 1);
  }
  if (m->dense != nullptr && in_bound) {
    m->dense[s] = at;
  } else {
    if (m->keys == nullptr || 2 * (m->used + 1) > m->mask + 1)
      compose_map_rebuild(m, m->keys == nullptr ? 16 : mem_size_mul(m->mask + 1, 2));
    compose_map_put(m, s, at);
  }
  return &m->values[at];
}

// Tuples interned by open addressing. A slot holds a one-byte tag of the
// tuple's hash (0: empty) and, beside it, the tuple's index: a probe reads
// the index and the tuple itself only when the tags agree, and an empty slot
// ends a probe within the tag array alone. In a table too large for the
// caches (kAutComposeBlockSlots), the home slot of a tuple is that of its
// block of 16 tuples with the same a and f and neighbouring b, so that
// tuples reached one after the other (a product explores its neighbours)
// probe neighbouring slots; in a smaller one every tuple has a home of its
// own, which keeps probes short.
// At most half of the slots are in use.
struct ComposeTable {
  uint8_t *tags;
  int32_t *index;
  size_t mask;    // slots - 1 (a power of two)
  size_t count;   // slots in use
  int block;      // log2 of the tuples a block: 4 or 0
};

struct ComposeRep {
  AutArcBuffer buffer;  // the arcs slot's one-state cache (must stand first)
  Aut *A, *B;
  ComposeTable table;
  // Where A numbers its states and B has at most kAutComposeChainStates,
  // tuples are chained by A's state: head holds, for the states of A met,
  // the index + 1 of the last tuple with that a, next[] the one before it.
  bool chained;
  ComposeStateMap<int32_t> head;
  int32_t *next;   // DSTVec, by tuple index (chained only)
  int head_n;      // A's states (chained only)
  ComposeTuple *tuples;  // DSTVec, by state id
  int ntuples;
  DSTPool *iters;
  int strategy;
  // B is read sorted by input: through a view that sorts its states' arcs as
  // they are met (compose_sorted_view), or as its own class keeps them.
  bool b_indexed;
  uint32_t flags_a, flags_b;  // the operands' own class flags, the matching ones only
  const AutComposeFilter *filter;
};

// The index of tuple (a, b, f), appended when it is new (*fresh says so).
int compose_tuple_intern(ComposeRep *r, int a, int b, int f, bool *fresh);

// A view of b whose states' arcs are sorted by input label (epsilons first),
// in the order and with the counts that the class "input indexed" gives
// them, so that a composition can seek B's labels; b's start, final costs,
// potentials and arcs are read once each, as they are first asked for, in
// the order a cache over b would read them, and kept in room that grows by
// the states read (compose_sorted.cc). The view has b's state count where b
// has one, the arc and input-epsilon counts and label seeks of "input
// indexed", and no other slot. It holds a reference to b.
Aut *compose_sorted_view(Aut *b);
bool compose_is_sorted_view(const Aut *a);

// A state of a view, for the one-pass search, which reads its arcs as the
// view's own iterators do: arcs sorted by input label, but where they are
// not settled, a run of one label sought must be settled first
// (compose_sorted_run) and the arcs read from the array it gives.
struct ComposeSortedState {
  const AutArc *arcs;  // b's own array (read in place) or a sorted copy
  const AutArc *own;   // b's own array where it is read in place, else null
  int narcs;
  int neps;            // arcs with input 0
  bool expanded;       // arcs read
  bool settled;        // arcs in the sort's order throughout
  uint8_t read;        // final cost and potential read
  float final, potential;
  Aut *view;
};
// The state's record with its arcs read.
ComposeSortedState *compose_sorted_state(Aut *view, int s);
// The state's arcs such that [lo, hi), one run of one input label or the
// whole array, is in the sort's order: st->arcs, which moves to a sorted
// copy where the run holds arcs that the sort may order otherwise (equal
// but for their costs). Positions stay the same.
const AutArc *compose_sorted_run(Aut *view, ComposeSortedState *st, int lo, int hi);
// A new record of state s with everything read (arcs, final cost,
// potential), which the view does not keep for its slots: for a caller that
// keeps the states it reads itself, and reads each once. It lives as long as
// the view.
ComposeSortedState *compose_sorted_read(Aut *view, int s);
// Where the view reads b's arcs in place (b keeps them sorted): b, whose
// arcs a reader may take as they stand but for a run that
// compose_run_unsettled finds, which it takes through the view's record of
// the state (compose_sorted_state, compose_sorted_run); else null.
Aut *compose_sorted_in_place(Aut *view);
// Whether [lo, hi) of sorted arcs holds two arcs equal but for their costs,
// which the sort of "input indexed" may order otherwise.
bool compose_run_unsettled(const AutArc *arcs, int lo, int hi);
extern const AutArcIterClass compose_sorted_arcs_class;

// The kind of a side's state, by its arcs on the matching side (A's output,
// B's input): epsilons only and not final, no epsilon (so also a state
// without arcs), or other; other as well where the side's class cannot
// count them (flags: the side's class flags, has_eps its epsilon count's
// bit). *n: its arcs (0 when not counted).
enum ComposeKind : unsigned char { kEpsOnly = 0, kNoEps = 1, kOtherKind = 2 };

// The kind from a state's arcs (n), its epsilons on the side (e) and its
// final cost, where the class counts both.
inline ComposeKind kind_of_counts(int n, int e, float final) {
  if (e == 0) return kNoEps;
  return e == n && final == kAutInfinity ? kEpsOnly : kOtherKind;
}

inline ComposeKind side_kind(Aut *m, uint32_t flags, uint32_t has_eps, int (*numeps)(Aut *, int),
                             int s, int *n) {
  ComposeKind kind = kOtherKind;
  *n = 0;
  if (flags & AUTClassHasNumarcs) {
    *n = m->cls->numarcs(m, s);
    if (flags & has_eps) {
      const int e = numeps(m, s);
      if (e == *n && m->cls->final(m, s) == kAutInfinity) kind = kEpsOnly;
      if (e == 0) kind = kNoEps;
    }
  }
  return kind;
}

// The filter column of the other side's lone move beside a state of each
// kind: A's lone moves by B's kind, B's by A's.
constexpr unsigned char kAAloneColumn[3] = {AUTFilterAAloneBEpsOnly, AUTFilterAAloneBNoEps,
                                            AUTFilterAAloneBOther};
constexpr unsigned char kBAloneColumn[3] = {AUTFilterBAloneAEpsOnly, AUTFilterBAloneANoEps,
                                            AUTFilterBAloneAOther};

// B's kind as the column of A's lone moves beside it, and A's as the column
// of B's.
inline unsigned char kind_of_b(const ComposeRep *r, int sb, int *nb) {
  return kAAloneColumn[side_kind(r->B, r->flags_b, AUTClassHasNuminputeps, r->B->cls->numinputeps,
                                 sb, nb)];
}
inline unsigned char kind_of_a(const ComposeRep *r, int sa, int *na) {
  return kBAloneColumn[side_kind(r->A, r->flags_a, AUTClassHasNumoutputeps,
                                 r->A->cls->numoutputeps, sa, na)];
}

// The order of a tuple's arcs, and the filter column of each kind of move,
// for every way of reading the two sides: the lazy class reads them through
// their iterators, the one-pass search through arrays. The order:
//  1. the sought side's lone epsilon moves, the stepping side staying
//     (column: the stepping side's kind; a refusal holds for all of them);
//  2. then for each arc of the stepping side, in its order:
//     - a label other than epsilon: one move with each arc of the sought
//       side that has the label, in its order (AUTFilterMatch);
//     - an epsilon: the stepping side alone, the sought side staying
//       (column: the sought side's kind), then with each epsilon arc of the
//       sought side (AUTFilterBothEps).
// A side is a class with `const AutArc *next()` (its next arc, null at the
// end) and, for the sought side, `bool seek(int label)` (the next call of
// next gives its first arc with the label; false when it has none; label 0
// puts it before its first arc). kSide is the stepping side when it is known
// where the code is written (0: A, 1: B), -1 when start says it.
template <class Step, class Sought, int kSide = -1>
struct ComposeMatch {
  Step step;
  Sought sought;
  const int *row;            // the tuple's filter row
  AutArc stay;               // the staying side's move {0, 0, 0, its state}
  const AutArc *s;           // the stepping side's arc, &stay before its first, null at the end
  const AutArc *o;           // the sought side's arc
  int l;                     // the label s matches on
  int step_state, sought_state;
  unsigned char step_side;   // 0: A steps, 1: B steps
  unsigned char step_kind, sought_kind;  // the filter columns of the sides' lone moves

  // Ready to list the arcs of the tuple whose states are sa and sb, of the
  // given kinds (kind_of_a, kind_of_b), under the filter row; the sides are
  // set and at their first arcs.
  void start(int side, int sa, int sb, unsigned char kind_a, unsigned char kind_b, const int *r) {
    if (kSide >= 0) side = kSide;
    step_side = (unsigned char)side;
    step_state = side == 0 ? sa : sb;
    sought_state = side == 0 ? sb : sa;
    step_kind = side == 0 ? kind_a : kind_b;
    sought_kind = side == 0 ? kind_b : kind_a;
    row = r;
    restart();
  }

  // Back to the first arc (the sides are back at their first arcs).
  void restart() {
    stay = AutArc{0, 0, 0.0f, 0};
    s = &stay;
    l = 0;
    sought.seek(0);
  }

  bool a_steps() const { return kSide >= 0 ? kSide == 0 : step_side == 0; }
  int step_label(const AutArc *arc) const { return a_steps() ? arc->out : arc->in; }
  int sought_label(const AutArc *arc) const { return a_steps() ? arc->in : arc->out; }

  // The next move: A's arc *x and B's arc *y (&stay for the side that
  // stays) and the filter state *f of the destination; false at the end.
  bool next(const AutArc **x, const AutArc **y, int *f) {
    enum { kTakeSought, kAdvance, kFilter };
    if (s == nullptr) return false;
    int next = -1;
    for (int at = kTakeSought;;) {
      if (at == kTakeSought) {
        // The sought side's next arc, if it matches the stepping arc.
        o = sought.next();
        at = o != nullptr && sought_label(o) == l ? kFilter : kAdvance;
      } else if (at == kAdvance) {
        // The stepping side's next arc that has a partner (an epsilon has
        // one: the sought side staying), and its first partner.
        do {
          s = step.next();
          if (s == nullptr) return false;
          l = step_label(s);
        } while (l != 0 && !sought.seek(l));
        if (l != 0) {
          o = sought.next();
        } else {
          sought.seek(0);
          o = &stay;
        }
        at = kFilter;
      } else {
        // The filter's verdict on the move.
        if (s == &stay) {
          next = row[step_kind];
          if (next == -1) {
            at = kAdvance;
            continue;
          }
          stay.dest = step_state;
        } else if (o == &stay) {
          next = row[sought_kind];
          if (next == -1) {
            at = kTakeSought;
            continue;
          }
          stay.dest = sought_state;
        } else if (l == 0) {
          next = row[AUTFilterBothEps];
          if (next == -1) {
            at = kAdvance;
            continue;
          }
        } else {
          next = row[AUTFilterMatch];
        }
        break;
      }
    }
    *x = a_steps() ? s : o;
    *y = a_steps() ? o : s;
    *f = next;
    return true;
  }
};

// The trimmed composition built in one search, where the lazy machine c
// (fresh: no tuple met beyond its start) suits it; else null, and c is
// untouched (compose_fused.cc). A search that records more than arc_limit
// arcs (before the trim) stops there: null, *over set.
Aut *compose_fused_trimmed(Aut *c, size_t arc_limit = SIZE_MAX, bool *over = nullptr);
