// The private record of the lazy class "compose", the matching order of a
// tuple's arcs, the interning of tuples, the view that sorts B's states as
// they are met (compose_sorted.cc) and the map of an operand's states met,
// for the modules that build compositions: the lazy class (compose.cc) and
// the one-pass trimmed composition (compose_fused.cc).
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

// A link of a chain of tuples: the index + 1 of a tuple (0: the chain
// ends) and its (b, f) as b * 3 + f, so that a chain is followed without
// reading the tuples.
struct ComposeLink {
  int32_t id;
  int32_t key;
};
inline bool compose_vacant(const ComposeLink &v) { return v.id == INT32_MIN; }
inline void compose_vacate(ComposeLink *v) { v->id = INT32_MIN; }

// What a composition keeps of the states of one operand that it meets (chain
// heads, what a state can read next, a state's arcs), by state number, in
// room that follows the states met rather than the operand's size: an
// open-addressed table of the states met (their values in an array in the
// order met) while they are few, and an array of values indexed by state
// once the table would take about as much room
// (kAutComposeDenseShare): filling that array then costs no more than the
// states met did. States outside the operand's count (bound; -1 where it
// has none, which keeps the table) stay in the table. All zero is an empty
// map; compose_map_free frees it. Values are plain records, uninitialised
// when inserted; a pointer to one stays valid until the next insertion.
// States are not negative. A value type says which value stands for no
// state in the array: compose_vacant and compose_vacate (for the types of
// compose.cc and the tests here; a module's own types beside them).
inline bool compose_vacant(const int32_t &v) { return v == INT32_MIN; }
inline void compose_vacate(int32_t *v) { *v = INT32_MIN; }
inline bool compose_vacant(const int64_t &v) { return v == INT64_MIN; }
inline void compose_vacate(int64_t *v) { *v = INT64_MIN; }
template <class T>
bool compose_vacant(T *const &v) { return v == nullptr; }
template <class T>
void compose_vacate(T **v) { *v = nullptr; }

template <class V>
struct ComposeStateMap {
  V *values;        // the table's values, in the order met
  size_t held;      // values used
  size_t capacity;  // of values
  int32_t *keys;    // the table: states, -1 in free slots
  int32_t *slots;   // the table: their places in values
  size_t mask;      // the table's slots - 1
  size_t used;      // the table's states
  V *dense;         // by state within the bound, vacant where none (or null)
  size_t count;     // states met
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

template <class V>
[[gnu::always_inline]] inline V *compose_map_find(const ComposeStateMap<V> *m, int s) {
  if (m->dense != nullptr && (uint64_t)(uint32_t)s < (uint64_t)m->bound)
    return compose_vacant(m->dense[s]) ? nullptr : &m->dense[s];
  if (m->keys == nullptr) return nullptr;
  for (size_t i = compose_map_home(s, m->mask);; i = (i + 1) & m->mask) {
    if (m->keys[i] == s) return &m->values[m->slots[i]];
    if (m->keys[i] == -1) return nullptr;
  }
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

// The table rebuilt with `size` slots, its states within the bound moved to
// the array where there is one.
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
    const int32_t s = keys[j];
    if (s == -1) continue;
    if (m->dense != nullptr && s < m->bound)
      m->dense[s] = m->values[slots[j]];
    else
      compose_map_put(m, s, slots[j]);
  }
  mem_hooks.free(keys);
  mem_hooks.free(slots);
}

// A new value for state s, which is not in the map.
template <class V>
[[gnu::noinline]] V *compose_map_add(ComposeStateMap<V> *m, int s) {
  m->count++;
  const bool in_bound = (uint64_t)(uint32_t)s < (uint64_t)m->bound;
  // The array once the table's room (two slots of 8 bytes and a value a
  // state) reaches a share of the array's.
  if (m->dense == nullptr && in_bound &&
      (uint64_t)m->count * (16 + sizeof(V)) * kAutComposeDenseShare >=
          (uint64_t)m->bound * sizeof(V)) {
    m->dense = (V *)mem_hooks.alloc(mem_size_mul((size_t)m->bound, sizeof(V)));
    for (int64_t k = 0; k < m->bound; ++k) compose_vacate(&m->dense[k]);
    if (m->keys != nullptr) compose_map_rebuild(m, m->mask + 1);
  }
  if (m->dense != nullptr && in_bound) return &m->dense[s];
  if (m->held == (size_t)INT32_MAX) aut_fatalf("memory allocation failed");
  if (m->held == m->capacity) {
    m->capacity = m->capacity == 0 ? 16 : mem_size_mul(m->capacity, 2);
    m->values = (V *)mem_hooks.realloc(m->values, mem_size_mul(m->capacity, sizeof(V)));
  }
  if (m->keys == nullptr || 2 * (m->used + 1) > m->mask + 1)
    compose_map_rebuild(m, m->keys == nullptr ? 16 : mem_size_mul(m->mask + 1, 2));
  const int32_t at = (int32_t)m->held++;
  compose_map_put(m, s, at);
  return &m->values[at];
}

// The value of state s, a new one (uninitialised, *fresh set: the caller
// gives it a value that is not vacant) where s is not in the map yet.
template <class V>
[[gnu::always_inline]] inline V *compose_map_insert(ComposeStateMap<V> *m, int s, bool *fresh) {
  V *known = compose_map_find(m, s);
  *fresh = known == nullptr;
  return known != nullptr ? known : compose_map_add(m, s);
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
  // the link to the last tuple with that a, link[] for each tuple the link
  // to the one before it.
  bool chained;
  ComposeStateMap<ComposeLink> head;
  ComposeLink *link;  // DSTVec, by tuple index (chained only)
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
// Where tuples are chained by A's state (ComposeRep), a tuple is sought in
// its chain, and a new one joins it while it is shorter than
// kAutComposeChainLength (compose_tuple_chain, head its head or null); the
// others are interned by the table (compose_tuple_add). Each tuple always
// takes the same route, so every tuple has one index (compose.cc).
int compose_tuple_add(ComposeRep *r, int a, int b, int f, bool *fresh);
int compose_tuple_chain(ComposeRep *r, int a, int b, int f, ComposeLink *head);
[[gnu::always_inline]] inline int compose_tuple_intern(ComposeRep *r, int a, int b, int f,
                                                       bool *fresh) {
  if (r->chained && (unsigned)a < (unsigned)r->head_n) {
    ComposeLink *head = compose_map_find(&r->head, a);
    int length = 0;
    if (head != nullptr) {
      const int32_t key = b * 3 + f;  // B has few states: the key fits
      for (ComposeLink k = *head; k.id != 0; k = r->link[k.id - 1], ++length) {
        if (k.key == key) {
          *fresh = false;
          return k.id - 1;
        }
      }
    }
    if (length < kAutComposeChainLength) {
      *fresh = true;
      return compose_tuple_chain(r, a, b, f, head);
    }
  }
  return compose_tuple_add(r, a, b, f, fresh);
}

// The first of arcs [lo, hi), sorted by input label, whose input label is
// at least `label` (hi where there is none).
inline int compose_first_input(const AutArc *arcs, int lo, int hi, int label) {
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (arcs[mid].in < label)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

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
      // The final cost matters only where every arc is an epsilon.
      const int e = numeps(m, s);
      kind = kind_of_counts(*n, e, e == *n ? m->cls->final(m, s) : kAutInfinity);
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
