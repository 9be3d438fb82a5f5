// The private record of the lazy class "compose", and the matching order of
// a tuple's arcs, for the two modules that build compositions: the lazy
// class (compose.cc) and the one-pass trimmed composition (compose_fused.cc).
#pragma once

#include <cstdint>

#include "automaton/automaton.h"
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
  // tuples are chained by A's state (compose.cc): head[a] the index + 1 of
  // the last tuple with that a (0: none), next[] the one before it.
  int32_t *head;   // chain heads by A's state, or null
  int32_t *next;   // DSTVec, by tuple index (with head only)
  int head_n;      // A's states
  ComposeTuple *tuples;  // DSTVec, by state id
  int ntuples;
  DSTPool *iters;
  int strategy;
  bool b_indexed;  // B is read through an input-indexed store (arcs sorted by input)
  uint32_t flags_a, flags_b;  // the operands' own class flags, the matching ones only
  const AutComposeFilter *filter;
};

// The kind of a side's state s, from base: base when all its arcs read
// epsilon on the matching side (A's output, B's input) and it is not
// final, base + 1 when none does (so also for a state without arcs), else
// base + 2; base + 2 as well when the counts are not available (flags: the
// side's class flags, has_eps its epsilon count's bit). *n: its arcs (0 when
// not counted).
inline unsigned char side_kind(Aut *m, uint32_t flags, uint32_t has_eps, int (*numeps)(Aut *, int),
                               int s, unsigned char base, int *n) {
  unsigned char kind = base + 2;
  *n = 0;
  if (flags & AUTClassHasNumarcs) {
    *n = m->cls->numarcs(m, s);
    if (flags & has_eps) {
      const int e = numeps(m, s);
      if (e == *n && m->cls->final(m, s) == kAutInfinity) kind = base;
      if (e == 0) kind = base + 1;
    }
  }
  return kind;
}

// B's kind (1, 2 or 3: the filter's columns of A's lone moves) and A's (4,
// 5 or 6: those of B's lone moves).
inline unsigned char kind_of_b(const ComposeRep *r, int sb, int *nb) {
  return side_kind(r->B, r->flags_b, AUTClassHasNuminputeps, r->B->cls->numinputeps, sb, 1, nb);
}
inline unsigned char kind_of_a(const ComposeRep *r, int sa, int *na) {
  return side_kind(r->A, r->flags_a, AUTClassHasNumoutputeps, r->A->cls->numoutputeps, sa, 4, na);
}

// The order of a tuple's arcs, and the filter column of each kind of move,
// for every way of reading the two sides: the lazy class reads them through
// their iterators, the one-pass search through arrays. The order:
//  1. the sought side's lone epsilon moves, the stepping side staying
//     (column: the stepping side's kind; a refusal holds for all of them);
//  2. then for each arc of the stepping side, in its order:
//     - a label other than epsilon: one move with each arc of the sought
//       side that has the label, in its order (column 0);
//     - an epsilon: the stepping side alone, the sought side staying
//       (column: the sought side's kind), then with each epsilon arc of the
//       sought side (column 7).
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
        // The stepping side's next arc and the sought side's first partner.
        s = step.next();
        if (s == nullptr) return false;
        l = step_label(s);
        if (l != 0) {
          if (!sought.seek(l)) continue;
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
          next = row[7];  // both sides on epsilons
          if (next == -1) {
            at = kAdvance;
            continue;
          }
        } else {
          next = row[0];  // a real match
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
