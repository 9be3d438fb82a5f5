// Composition: the lazy class "compose" and the entry points built on it.
#include "automaton/compose.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "automaton/basic.h"
#include "automaton/bounds.h"

const AutComposeFilter compose_filter_default = {
    {0, -1, 0, 1, -1, 0, 2, 0},
    {0, -1, -1, 1, -1, -1, -1, -1},
    {0, -1, -1, -1, -1, -1, 2, -1},
};

namespace {

// The slot bits and static bits that decide the matching: numarcs, the two
// epsilon counts, label seeks and the side they work on.
constexpr uint32_t kMatchFlags = AUTClassHasNumarcs | AUTClassHasNuminputeps |
                                 AUTClassHasNumoutputeps | AUTClassSeekLabel |
                                 AUTClassInputSide | AUTClassOutputSide;
constexpr uint32_t kSeeksInput = AUTClassSeekLabel | AUTClassInputSide;
constexpr uint32_t kSeeksOutput = AUTClassSeekLabel | AUTClassOutputSide;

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

// Where A numbers its states 0 .. n-1 and B has few states (kChainStates),
// tuples are interned by chains instead: head[a] holds the index + 1 of the
// last tuple with that a (0: none), and next[] links each tuple to the one
// with the same a before it. A chain holds at most 3 * |B| tuples, and in a
// product usually one or two, so a lookup reads one head and a tuple or two
// where the table probes, in less memory (4 bytes a state of A and 4 a
// tuple). A chain ends at kChainLength tuples: the further tuples of that a
// go to the table, so that a product that pairs one state of A with many of
// B probes as it did. Tuples with an a outside the count (none, for a
// machine that stays as it was) go to the table too. A tuple is sought in
// its chain first and in the table only when the chain is full, and each
// tuple always takes the same route, so every tuple has one index.
constexpr int kChainStates = 64;
constexpr int kChainLength = 8;

struct ComposeRep {
  AutArcBuffer buffer;  // the arcs slot's one-state cache (must stand first)
  Aut *A, *B;
  ComposeTable table;
  int32_t *head;   // chain heads by A's state, or null
  int32_t *next;   // DSTVec, by tuple index (with head only)
  int head_n;      // A's states
  ComposeTuple *tuples;  // DSTVec, by state id
  int ntuples;
  DSTPool *iters;
  int strategy;
  bool b_indexed;  // B is read through an input-indexed store (arcs sorted by input)
  uint32_t flags_a, flags_b;  // the operands' own class flags, kMatchFlags only
  const AutComposeFilter *filter;
};

struct ComposeIterRep {
  ComposeRep *rep;
  const AutArc *step_arc;  // the stepping side's current arc, or &stay, or the end arc
  AutArcIter step;         // the stepping side's iterator
  AutArcIter other;        // the sought side's iterator
  AutArc out;              // the arc handed out
  AutArc stay;             // the stay-put arc {0, 0, 0, state of the staying side}
  int sa, sb;
  unsigned char side;      // 0: A steps, 1: B steps
  unsigned char filter;
  unsigned char kind_b;    // 1, 2 or 3
  unsigned char kind_a;    // 4, 5 or 6
};

ComposeRep *rep_of(Aut *c) { return (ComposeRep *)c->rep; }

// ---------------------------------------------------------------------------
// The tuple table

inline uint64_t tuple_mix(uint32_t a, uint32_t b, uint32_t f) {
  uint64_t h = ((uint64_t)a << 32 | b) * 0x9e3779b97f4a7c15ull;
  h ^= (uint64_t)f * 0xc2b2ae3d27d4eb4full;
  h ^= h >> 31;
  h *= 0xff51afd7ed558ccdull;
  return h ^ (h >> 29);
}

// The tuple's home slot in its low 32 bits (its block's, then b's place in
// the block) and its tag in the top byte (never 0), the block's: the
// tuples of one block have homes of their own.
inline uint64_t tuple_hash(int a, int b, int f, int block) {
  const uint64_t mix = tuple_mix((uint32_t)a, (uint32_t)b >> block, (uint32_t)f);
  const uint32_t home = (uint32_t)(mix << block) | ((uint32_t)b & ((1u << block) - 1));
  const uint64_t tag = 1 + (mix >> 32) % 255;
  return tag << 56 | home;
}

uint8_t tag_of(uint64_t h) { return (uint8_t)(h >> 56); }

void table_init(ComposeTable *t, size_t slots) {
  t->tags = (uint8_t *)mem_hooks.calloc(slots, 1);
  t->index = (int32_t *)mem_hooks.alloc(mem_size_mul(slots, sizeof(int32_t)));
  t->mask = slots - 1;
  t->count = 0;
  t->block = slots > kAutComposeBlockSlots ? 4 : 0;
}

void table_free(ComposeTable *t) {
  mem_hooks.free(t->tags);
  mem_hooks.free(t->index);
}

// The slot of the hash, searched from its home: the slot whose tuple is
// (a, b, f), or the empty slot where it would go.
size_t table_find(const ComposeRep *r, uint64_t h, int a, int b, int f) {
  const ComposeTable *t = &r->table;
  const uint8_t tag = tag_of(h);
  for (size_t i = (size_t)h & t->mask;; i = (i + 1) & t->mask) {
    const uint8_t here = t->tags[i];
    if (here == 0) return i;
    if (here != tag) continue;
    const ComposeTuple &tu = r->tuples[t->index[i]];
    if (tu.a == a && tu.b == b && tu.f == f) return i;
  }
}

// Doubles the slots; the tuples keep their indexes.
void table_grow(ComposeRep *r) {
  ComposeTable old = r->table;
  table_init(&r->table, mem_size_mul(old.mask + 1, 2));
  ComposeTable *t = &r->table;
  for (size_t j = 0; j <= old.mask; ++j) {
    if (old.tags[j] == 0) continue;
    const ComposeTuple &tu = r->tuples[old.index[j]];
    const uint64_t h = tuple_hash(tu.a, tu.b, tu.f, t->block);  // the block may have grown
    size_t i = (size_t)h & t->mask;
    while (t->tags[i] != 0) i = (i + 1) & t->mask;
    t->tags[i] = tag_of(h);
    t->index[i] = old.index[j];
    t->count++;
  }
  table_free(&old);
}

int compose_tuple_index(ComposeRep *r, int a, int b, int f) {
  const bool chained = r->head != nullptr && (unsigned)a < (unsigned)r->head_n;
  int length = 0;
  if (chained) {
    for (int32_t k = r->head[a]; k != 0; k = r->next[k - 1], ++length) {
      const ComposeTuple &tu = r->tuples[k - 1];
      if (tu.b == b && tu.f == f) return k - 1;
    }
  }
  if (chained && length < kChainLength) {
    if (r->ntuples == INT_MAX) aut_fatalf("memory allocation failed");
    const int index = r->ntuples++;
    dst_vec_set(&r->tuples, (size_t)index, ComposeTuple{a, b, f});
    dst_vec_set(&r->next, (size_t)index, r->head[a]);
    r->head[a] = index + 1;
    return index;
  }
  ComposeTable *t = &r->table;
  uint64_t h = tuple_hash(a, b, f, t->block);
  size_t i = table_find(r, h, a, b, f);
  if (t->tags[i] != 0) return t->index[i];
  if (r->ntuples == INT_MAX) aut_fatalf("memory allocation failed");
  const int index = r->ntuples++;
  dst_vec_set(&r->tuples, (size_t)index, ComposeTuple{a, b, f});
  if (2 * (t->count + 1) > t->mask + 1) {
    table_grow(r);
    h = tuple_hash(a, b, f, t->block);
    i = table_find(r, h, a, b, f);
  }
  t->tags[i] = tag_of(h);
  t->index[i] = index;
  t->count++;
  return index;
}

const ComposeTuple &tuple_of(ComposeRep *r, int id) {
  if (id < 0 || id >= r->ntuples) aut_fatalf("bad state %d -- AUTPipe", id);
  return r->tuples[id];
}

// ---------------------------------------------------------------------------
// Slots

int compose_start(Aut *c) {
  ComposeRep *r = rep_of(c);
  int a = r->A->cls->start(r->A), b = r->B->cls->start(r->B);
  if (a == -1 || b == -1) return -1;
  return compose_tuple_index(r, a, b, 0);
}

float compose_final(Aut *c, int id) {
  ComposeRep *r = rep_of(c);
  const ComposeTuple t = tuple_of(r, id);
  return cost_add(r->A->cls->final(r->A, t.a), r->B->cls->final(r->B, t.b));
}

float compose_potential(Aut *c, int id) {
  ComposeRep *r = rep_of(c);
  const ComposeTuple t = tuple_of(r, id);
  return cost_add(r->A->cls->potential(r->A, t.a), r->B->cls->potential(r->B, t.b));
}

// The label an arc of the side matches on: A's output, B's input.
inline int match_label(int side, const AutArc *arc) { return side == 0 ? arc->out : arc->in; }

// The steps of the matching loop.
enum : int {
  kTakeOther,  // the other side's next arc, if it matches the stepping arc
  kAdvance,    // the stepping side's next arc and the other side's first partner
  kFilter,     // the filter's verdict on the move
};

// Arcs in this order: the other side's lone epsilon moves (the stepping side
// stays); then for each arc of the stepping side, one arc per matching arc of
// the other side, an epsilon arc first moving alone and then with each
// epsilon arc of the other side.
const AutArc *compose_nextarcs(AutArcIter *it) {
  ComposeIterRep *p = (ComposeIterRep *)it->extra;
  ComposeRep *r = p->rep;
  const int step_side = p->side, other_side = 1 - p->side;
  const int *row = (*r->filter)[p->filter];
  const AutArc *S = p->step_arc;
  if (S == &aut_arc_end) return &aut_arc_end;
  int l = S == &p->stay ? 0 : match_label(step_side, S);
  const AutArc *O = nullptr;
  int next = -1;
  for (int step = kTakeOther;;) {
    if (step == kTakeOther) {
      O = aut_arc_next(&p->other);
      step = !aut_arc_done(O) && match_label(other_side, O) == l ? kFilter : kAdvance;
    } else if (step == kAdvance) {
      S = aut_arc_next(&p->step);
      if (aut_arc_done(S)) {
        p->step_arc = &aut_arc_end;
        return &aut_arc_end;
      }
      p->step_arc = S;
      l = match_label(step_side, S);
      if (l != 0) {
        if (!p->other.cls->seeklabel(&p->other, l)) continue;
        O = aut_arc_next(&p->other);
      } else {
        p->other.cls->seeklabel(&p->other, 0);
        O = &p->stay;
      }
      step = kFilter;
    } else {
      if (S == &p->stay) {
        // The stepping side stays, the other moves alone on an epsilon; a
        // refusal holds for all its epsilon arcs.
        next = row[step_side == 0 ? p->kind_a : p->kind_b];
        if (next == -1) {
          step = kAdvance;
          continue;
        }
        p->stay.dest = step_side == 0 ? p->sa : p->sb;
      } else if (O == &p->stay) {
        // The stepping side moves alone on an epsilon, the other stays.
        next = row[other_side == 0 ? p->kind_a : p->kind_b];
        if (next == -1) {
          step = kTakeOther;
          continue;
        }
        p->stay.dest = other_side == 0 ? p->sa : p->sb;
      } else if (l == 0) {
        next = row[7];  // both sides on epsilons
        if (next == -1) {
          step = kAdvance;
          continue;
        }
      } else {
        next = row[0];  // a real match
      }
      break;
    }
  }
  const AutArc *x = step_side == 0 ? S : O;  // A's arc
  const AutArc *y = step_side == 0 ? O : S;  // B's arc
  p->out.in = x->in;
  p->out.out = y->out;
  p->out.cost = cost_add(x->cost, y->cost);
  p->out.dest = compose_tuple_index(r, x->dest, y->dest, next);
  return &p->out;
}

void compose_arcsclose(AutArcIter *it) {
  ComposeIterRep *p = (ComposeIterRep *)it->extra;
  aut_arcs_close(&p->step);
  aut_arcs_close(&p->other);
  DSTPoolRelease(p->rep->iters, p);
}

void compose_arcsreset(AutArcIter *it) {
  ComposeIterRep *p = (ComposeIterRep *)it->extra;
  aut_arcs_reset(&p->step);
  aut_arcs_reset(&p->other);
  p->other.cls->seeklabel(&p->other, 0);
  p->step_arc = &p->stay;
}

// B's kind: 1 when all its arcs are input epsilons and it is not final, 2
// when it has no input epsilon (so also for a state without arcs), else 3;
// 3 as well when the counts are not available. A's kind likewise (4, 5, 6)
// on output epsilons.
unsigned char kind_of_b(const ComposeRep *r, int sb, int *nb) {
  unsigned char kind = 3;
  *nb = 0;
  if (r->flags_b & AUTClassHasNumarcs) {
    *nb = r->B->cls->numarcs(r->B, sb);
    if (r->flags_b & AUTClassHasNuminputeps) {
      int e = r->B->cls->numinputeps(r->B, sb);
      if (e == *nb && r->B->cls->final(r->B, sb) == kAutInfinity) kind = 1;
      if (e == 0) kind = 2;
    }
  }
  return kind;
}

unsigned char kind_of_a(const ComposeRep *r, int sa, int *na) {
  unsigned char kind = 6;
  *na = 0;
  if (r->flags_a & AUTClassHasNumarcs) {
    *na = r->A->cls->numarcs(r->A, sa);
    if (r->flags_a & AUTClassHasNumoutputeps) {
      int e = r->A->cls->numoutputeps(r->A, sa);
      if (e == *na && r->A->cls->final(r->A, sa) == kAutInfinity) kind = 4;
      if (e == 0) kind = 5;
    }
  }
  return kind;
}

void compose_kinds(ComposeRep *r, ComposeIterRep *p, int *na, int *nb) {
  p->kind_b = kind_of_b(r, p->sb, nb);
  p->kind_a = kind_of_a(r, p->sa, na);
}

void compose_arcsopen(AutArcIter *result, Aut *c, int id) {
  ComposeRep *r = rep_of(c);
  const ComposeTuple t = tuple_of(r, id);
  ComposeIterRep *p = (ComposeIterRep *)DSTPoolAlloc(r->iters);
  p->rep = r;
  p->sa = t.a;
  p->sb = t.b;
  p->filter = (unsigned char)t.f;
  int na, nb;
  compose_kinds(r, p, &na, &nb);
  if (r->strategy == kStepFewer)
    p->side = na >= nb ? 1 : 0;
  else
    p->side = r->strategy == kStepB ? 1 : 0;
  p->step = p->side == 0 ? aut_arcs_open(r->A, t.a) : aut_arcs_open(r->B, t.b);
  p->other = p->side == 0 ? aut_arcs_open(r->B, t.b) : aut_arcs_open(r->A, t.a);
  p->stay = AutArc{0, 0, 0.0f, 0};
  p->step_arc = &p->stay;
  p->other.cls->seeklabel(&p->other, 0);
  *result = AutArcIter{nullptr, nullptr, nullptr, p, &compose_arcs_class};
}

void compose_free(Aut *c) {
  ComposeRep *r = rep_of(c);
  table_free(&r->table);
  if (r->head != nullptr) {
    mem_hooks.free(r->head);
    DSTVecFree(r->next);
  }
  DSTVecFree(r->tuples);
  aut_arcbuf_free(&r->buffer);
  DSTPoolFree(r->iters);
  aut_release(r->A);
  aut_release(r->B);
  mem_hooks.free(r);
  mem_hooks.free(c);
}

// ---------------------------------------------------------------------------
// Composition and trimming in one pass
//
// Where A is stored ("basic") and B is read through an input-indexed store,
// the trimmed composition is built directly: the same depth-first search from
// the start that the trim runs over the lazy machine, with the same arcs in
// the same order (the matching loop's order, spelled out below), tuples
// numbered in the order the search first meets them (which is the lazy
// machine's numbering: a new tuple is always entered at once), and the kept
// states those from which a final state is reached, numbered rising. The
// result is the very machine AUTTrim makes of the lazy one, without a call
// through the classes per arc, the lazy machine's iterators or its trim's
// per-arc visitor.

// B's state as the matching loop reads it: its arcs in the store's order
// (sorted by input label, epsilons first), how many read epsilon, its kind
// and its costs.
struct FusedB {
  int first = -1;  // into FusedRun::b_arcs; -1 until read
  int count = 0;
  int eps = 0;
  unsigned char kind = 3;
  float final = 0, potential = 0;
};

// The tuple an arc goes to, interned when the search reaches the arc.
struct FusedTarget {
  int a, b, f;
};

// A link of a chain of tuples: the id + 1 of a tuple (0: the chain ends)
// and its (b, f) as b * 3 + f, so that a chain is followed without reading
// the tuples themselves.
struct FusedLink {
  int32_t id;
  int32_t key;
};

struct FusedFrame {
  size_t pos, end;  // the state's arcs still to follow
  size_t targets;   // where its arcs' targets start
  size_t base;      // where its arcs start
  int id;
};

struct FusedRun {
  ComposeRep *r;
  const BasicRep *A;
  std::vector<FusedB> b_info;
  std::vector<AutArc> b_arcs;
  // The tuples met: where B has few states (kChainStates), a chain for each
  // state of A, head[a] the link to its last tuple (id 0: none) and
  // next[id] the link to the one before it; else the ids + 1 by (a, f, b)
  // (0: not met), a row of 3 |B| slots for each state of A.
  std::vector<FusedLink> head;
  std::vector<FusedLink> next;
  std::vector<int32_t> ids;
  // By (b, f): no tuple (a, b, f) reaches a final tuple, whatever a is.
  std::vector<unsigned char> hopeless;
  // What each side can read next (fused_reach): by state of A, and by state
  // of B; empty where A's were not found.
  std::vector<uint64_t> a_reach;
  std::vector<uint64_t> b_reach;
  std::vector<ComposeTuple> tuples;  // by id
  std::vector<float> finals;  // by id
  // Every state's arcs, in the order of the states' ids (a state lists all
  // its arcs when the search enters it): first[id] .. first[id + 1].
  std::vector<AutArc> arcs;
  // The targets of the arcs of the states on the search's stack, each
  // state's in a block that goes when the state is finished.
  std::vector<FusedTarget> targets;
  std::vector<size_t> first;
  // By B's state and label: where, among the state's arcs, those with that
  // input label start (labels 0 .. b_labels; empty where they are too many).
  std::vector<int32_t> b_label;
  int b_labels = 0;
  bool a_kinds = false;  // A's class tells output epsilons apart
  bool a_potentials_zero = false;  // every state of A has a potential of +0
};

inline bool positive_zero(float x) { return x == 0.0f && !std::signbit(x); }

// Where B has more than kChainStates states, the one-pass route holds a row
// of ids for every state of A; past this many slots (1 MiB) the lazy
// machine is trimmed instead.
constexpr uint64_t kFusedSlots = (uint64_t)1 << 18;
// B's arcs are indexed by label where the index holds at most this many
// entries, else sought by binary search.
constexpr uint64_t kFusedLabelSlots = (uint64_t)1 << 16;

const FusedB &fused_b(FusedRun &run, int b) {
  FusedB &info = run.b_info[(size_t)b];
  if (info.first != -1) return info;
  ComposeRep *r = run.r;
  Aut *B = r->B;
  info.first = (int)run.b_arcs.size();
  AutArcIter it = aut_arcs_open(B, b);
  for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) {
    run.b_arcs.push_back(*arc);
    if (arc->in == 0) info.eps++;
  }
  aut_arcs_close(&it);
  info.count = (int)run.b_arcs.size() - info.first;
  info.final = B->cls->final(B, b);
  info.potential = B->cls->potential(B, b);
  int n;
  info.kind = kind_of_b(r, b, &n);
  return info;
}

int fused_new(FusedRun &run, int a, int b, int f) {
  if (run.tuples.size() >= (size_t)INT_MAX) aut_fatalf("memory allocation failed");
  const int id = (int)run.tuples.size();
  run.tuples.push_back(ComposeTuple{a, b, f});
  run.finals.push_back(cost_add(run.A->states[a].final, fused_b(run, b).final));
  return id;
}

// The id of the tuple; *fresh says whether it is new.
int fused_intern(FusedRun &run, int a, int b, int f, bool *fresh) {
  if (!run.head.empty()) {
    // A chain holds at most 3 |B| tuples, and in a product one or two.
    const int32_t key = b * 3 + f;
    for (FusedLink k = run.head[(size_t)a]; k.id != 0; k = run.next[(size_t)k.id - 1]) {
      if (k.key == key) {
        *fresh = false;
        return k.id - 1;
      }
    }
    const int id = fused_new(run, a, b, f);
    run.next.push_back(run.head[(size_t)a]);
    run.head[(size_t)a] = FusedLink{id + 1, key};
    *fresh = true;
    return id;
  }
  int32_t &slot = run.ids[((size_t)a * 3 + (size_t)f) * run.b_info.size() + (size_t)b];
  *fresh = slot == 0;
  if (*fresh) slot = fused_new(run, a, b, f) + 1;
  return slot - 1;
}

// The pairs (b, f) from which no tuple reaches a final one, whatever state
// of A stands beside them: b is not final, and every move the filter lets
// B make from there (alone, with A, or staying while A moves alone, A of
// any kind its class can report) leads to such a pair again. Every tuple a
// search would meet from one of them is left out of the trimmed result, so
// the search need not enter them: the kept states, their order and arcs
// stay as they are.
void fused_hopeless(FusedRun &run) {
  ComposeRep *r = run.r;
  const size_t nb = run.b_info.size();
  const bool a_kinds = (r->flags_a & (AUTClassHasNumarcs | AUTClassHasNumoutputeps)) ==
                       (AUTClassHasNumarcs | AUTClassHasNumoutputeps);
  run.hopeless.assign(nb * 3, 0);
  for (size_t b = 0; b < nb; ++b)
    if (fused_b(run, (int)b).final == kAutInfinity)
      run.hopeless[b * 3] = run.hopeless[b * 3 + 1] = run.hopeless[b * 3 + 2] = 1;
  auto alive = [&](int b, int f) { return f != -1 && !run.hopeless[(size_t)b * 3 + (size_t)f]; };
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t b = 0; b < nb; ++b) {
      const FusedB &info = run.b_info[b];
      const AutArc *barcs = run.b_arcs.data() + info.first;
      for (int f = 0; f < 3; ++f) {
        if (!run.hopeless[b * 3 + (size_t)f]) continue;
        const int *row = (*r->filter)[f];
        bool live = alive((int)b, row[info.kind]);
        for (int k = 0; k < info.count && !live; ++k) {
          const int d = barcs[k].dest;
          if (barcs[k].in != 0) {
            live = alive(d, row[0]);
          } else {
            live = alive(d, row[7]) || alive(d, row[6]);
            if (a_kinds) live = live || alive(d, row[4]) || alive(d, row[5]);
          }
        }
        if (live) {
          run.hopeless[b * 3 + (size_t)f] = 0;
          changed = true;
        }
      }
    }
  }
}

// What a side can read next, as a mask: bit (label mod 63) for every label
// other than epsilon on its side (A's output, B's input) of an arc of a state
// reached from the state by epsilon moves on that side (the state itself
// included), and bit 63 when one of those states is final. A tuple whose
// two masks share no label bit and not both bit 63 reaches no final tuple:
// every path from it moves both sides on epsilons until they read the same
// label or both end, whatever the filter lets them do first.
constexpr uint64_t kReachFinal = (uint64_t)1 << 63;

inline uint64_t reach_bit(int label) { return (uint64_t)1 << ((unsigned)label % 63u); }

inline bool unreachable(uint64_t a, uint64_t b) {
  return (a & b & ~kReachFinal) == 0 && !((a & b) & kReachFinal);
}

// The masks of A's states: each state's own labels, then the masks of the
// states its epsilon outputs reach, joined in passes from the last state
// down (a product numbers states as met, so that epsilon moves mostly go to
// higher numbers) until a pass changes nothing. After kReachPasses passes
// the masks are not trusted and none are kept.
constexpr int kReachPasses = 6;

void fused_reach(FusedRun &run) {
  const int na = run.A->nstates;
  run.b_reach.assign(run.b_info.size(), 0);
  for (size_t b = 0; b < run.b_info.size(); ++b) {
    const FusedB &info = run.b_info[b];
    uint64_t m = info.final == kAutInfinity ? 0 : kReachFinal;
    for (int k = info.eps; k < info.count; ++k) m |= reach_bit(run.b_arcs[(size_t)(info.first + k)].in);
    run.b_reach[b] = m;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t b = 0; b < run.b_info.size(); ++b) {
      const FusedB &info = run.b_info[b];
      uint64_t m = run.b_reach[b];
      for (int k = 0; k < info.eps; ++k) m |= run.b_reach[(size_t)run.b_arcs[(size_t)(info.first + k)].dest];
      if (m != run.b_reach[b]) {
        run.b_reach[b] = m;
        changed = true;
      }
    }
  }
  std::vector<uint64_t> &reach = run.a_reach;
  reach.assign((size_t)na, 0);
  // The first pass reads each state's own arcs; an epsilon move to a lower
  // number (its mask not yet complete) asks for further passes. Those read
  // only the states with epsilon moves (listed from the last down), and
  // another is needed only where a mask changed that a higher state's
  // epsilon move reads (a state marked as such a move's target): the lower
  // ones come after it in the same pass.
  bool again = false;
  bool zero = true;
  std::vector<int> moving;                    // states with epsilon moves, descending
  std::vector<unsigned char> back((size_t)na);  // 1: the target of a move from above
  for (int a = na - 1; a >= 0; --a) {
    const BasicState &st = run.A->states[a];
    zero = zero && positive_zero(st.potential);
    uint64_t m = st.final == kAutInfinity ? 0 : kReachFinal;
    bool moves = false;
    for (int j = 0; j < st.narcs; ++j) {
      const AutArc &x = st.arcs[j];
      if (x.out != 0) {
        m |= reach_bit(x.out);
      } else {
        m |= reach[(size_t)x.dest];
        moves = true;
        if (x.dest < a) {
          again = true;
          back[(size_t)x.dest] = 1;
        }
      }
    }
    reach[(size_t)a] = m;
    if (moves) moving.push_back(a);
  }
  run.a_potentials_zero = zero;
  for (int pass = 1; again; ++pass) {
    if (pass == kReachPasses) {
      reach.clear();
      return;
    }
    again = false;
    for (const int a : moving) {
      const BasicState &st = run.A->states[a];
      uint64_t m = reach[(size_t)a];
      for (int j = 0; j < st.narcs; ++j)
        if (st.arcs[j].out == 0) m |= reach[(size_t)st.arcs[j].dest];
      if (m != reach[(size_t)a]) {
        reach[(size_t)a] = m;
        if (back[(size_t)a]) again = true;
      }
    }
  }
}

// Appends the arcs of tuple (a, b, f) in the matching loop's order (A steps,
// B is sought): B's lone epsilon moves, then for each arc of A its matches.
void fused_expand(FusedRun &run, int a, int b, int f) {
  ComposeRep *r = run.r;
  const int *row = (*r->filter)[f];
  int na;
  const unsigned char kind_a = run.a_kinds ? kind_of_a(r, a, &na) : 6;
  const FusedB &info = run.b_info[(size_t)b];
  const AutArc *barcs = run.b_arcs.data() + info.first;
  const unsigned char *hopeless = run.hopeless.data();
  const uint64_t *a_reach = run.a_reach.empty() ? nullptr : run.a_reach.data();
  const uint64_t *b_reach = run.b_reach.data();
  auto push = [&](int in, const AutArc &y, float cost, int da, int nf) {
    if (hopeless[(size_t)y.dest * 3 + (size_t)nf]) return;
    if (a_reach != nullptr && unreachable(a_reach[da], b_reach[y.dest])) return;
    run.arcs.push_back(AutArc{in, y.out, cost, 0});
    run.targets.push_back(FusedTarget{da, y.dest, nf});
  };
  // B moves alone on its epsilons while A stays.
  const int lone_b = row[kind_a];
  if (lone_b != -1)
    for (int k = 0; k < info.eps; ++k) push(0, barcs[k], cost_add(0.0f, barcs[k].cost), a, lone_b);
  const BasicState &st = run.A->states[a];
  const int32_t *by_label =
      run.b_label.empty() ? nullptr : run.b_label.data() + (size_t)b * (size_t)(run.b_labels + 2);
  for (int j = 0; j < st.narcs; ++j) {
    const AutArc &x = st.arcs[j];
    const int l = x.out;
    if (l != 0) {
      // The leftmost arc of B with the label, then every one after it.
      int lo, hi;
      if (by_label != nullptr) {
        if (l < 0 || l > run.b_labels) continue;
        lo = by_label[l];
        hi = by_label[l + 1];
      } else {
        lo = info.eps;
        hi = info.count;
        while (lo < hi) {
          const int mid = lo + (hi - lo) / 2;
          if (barcs[mid].in < l)
            lo = mid + 1;
          else
            hi = mid;
        }
        hi = info.count;
      }
      for (int k = lo; k < hi && barcs[k].in == l; ++k)
        push(x.in, barcs[k], cost_add(x.cost, barcs[k].cost), x.dest, row[0]);
      continue;
    }
    // A moves alone on an output epsilon while B stays, then with each of
    // B's epsilons.
    const int lone_a = row[info.kind];
    if (lone_a != -1 && !hopeless[(size_t)b * 3 + (size_t)lone_a] &&
        (a_reach == nullptr || !unreachable(a_reach[x.dest], b_reach[b]))) {
      run.arcs.push_back(AutArc{x.in, 0, cost_add(x.cost, 0.0f), 0});
      run.targets.push_back(FusedTarget{x.dest, b, lone_a});
    }
    if (row[7] != -1)
      for (int k = 0; k < info.eps; ++k)
        push(x.in, barcs[k], cost_add(x.cost, barcs[k].cost), x.dest, row[7]);
  }
}

// Reads every state of B, and indexes its arcs by label where B's labels
// are few. False where an input label is below epsilon: the search takes a
// state's epsilons to stand first, as they do in every other store.
bool fused_read_b(FusedRun &run) {
  const size_t nb = run.b_info.size();
  int top = 0;
  for (size_t b = 0; b < nb; ++b) {
    const FusedB &info = fused_b(run, (int)b);
    if (info.count == 0) continue;
    if (run.b_arcs[(size_t)info.first].in < 0) return false;
    top = std::max(top, run.b_arcs[(size_t)(info.first + info.count - 1)].in);
  }
  if ((uint64_t)nb * ((uint64_t)top + 2) > kFusedLabelSlots) return true;
  run.b_labels = top;
  run.b_label.assign(nb * (size_t)(top + 2), 0);
  for (size_t b = 0; b < nb; ++b) {
    const FusedB &info = run.b_info[b];
    int32_t *row = run.b_label.data() + b * (size_t)(top + 2);
    // row[l]: the first arc with a label of l or more; labels are sorted.
    int k = 0;
    for (int l = 0; l <= top + 1; ++l) {
      while (k < info.count && run.b_arcs[(size_t)(info.first + k)].in < l) ++k;
      row[l] = k;
    }
  }
  return true;
}

// Whether the one-pass route makes exactly what the trim of the lazy machine
// makes: A stored, B sorted by input, A stepping, no tuple met yet beyond
// the start, B within kChainStates states or a row of ids for each state of
// A within kFusedSlots, and a filter whose every value is a filter state (a
// match is never refused).
bool fused_applies(const ComposeRep *r) {
  if (r->A->cls != &aut_basic_class || !r->b_indexed || r->strategy != kStepA) return false;
  if (r->ntuples > 1 || !aut_class_flags(r->B->cls, AUTClassHasNumstates)) return false;
  const int nb = r->B->cls->numstates(r->B);
  if (nb <= 0) return false;
  if (nb > kChainStates &&
      (uint64_t)((const BasicRep *)r->A->rep)->nstates * 3 * (uint64_t)nb > kFusedSlots)
    return false;
  for (int f = 0; f < 3; ++f) {
    if ((*r->filter)[f][0] == -1) return false;
    for (int k = 0; k < 8; ++k)
      if ((*r->filter)[f][k] < -1 || (*r->filter)[f][k] > 2) return false;
  }
  return true;
}

// The trimmed machine, or null where B's labels do not suit the search (the
// lazy machine, untouched, is then trimmed as before).
Aut *fused_trimmed(Aut *c) {
  ComposeRep *r = rep_of(c);
  FusedRun run;
  run.r = r;
  run.A = (const BasicRep *)r->A->rep;
  Aut *B = r->B;
  run.b_info.resize((size_t)B->cls->numstates(B));
  if (run.b_info.size() <= (size_t)kChainStates)
    run.head.assign((size_t)run.A->nstates, FusedLink{0, 0});
  else
    run.ids.assign((size_t)run.A->nstates * 3 * run.b_info.size(), 0);
  run.a_kinds = (r->flags_a & (AUTClassHasNumarcs | AUTClassHasNumoutputeps)) ==
                (AUTClassHasNumarcs | AUTClassHasNumoutputeps);
  if (!fused_read_b(run)) return nullptr;
  fused_hopeless(run);
  fused_reach(run);
  // Room for a product about the size of A, as most are, so that the
  // arrays are not copied as they grow.
  size_t a_arcs = 0;
  for (int a = 0; a < run.A->nstates; ++a) a_arcs += (size_t)run.A->states[a].narcs;
  run.arcs.reserve(2 * a_arcs + 16);
  run.tuples.reserve(2 * (size_t)run.A->nstates + 16);
  run.finals.reserve(2 * (size_t)run.A->nstates + 16);
  run.first.reserve(2 * (size_t)run.A->nstates + 16);
  if (!run.head.empty()) run.next.reserve(2 * (size_t)run.A->nstates + 16);
  const int sa = r->A->cls->start(r->A), sb = B->cls->start(B);
  if (sa == -1 || sb == -1) {
    Aut *empty = AUTNewEmpty(c->type, &aut_basic_class);
    empty->cls->setprops(empty, AUTPropTrim, AUTPropTrim);
    return empty;
  }

  // The search: entering a state lists its arcs; following an arc interns
  // its tuple, and a new tuple is entered at once. Its components (Tarjan's
  // algorithm; ids are the order of entry) tell which states reach a final
  // one: a component does when one of its states is final or has an arc to
  // a finished component that does. What a state reaches is passed up to
  // the state it was entered from when it is finished.
  std::vector<FusedFrame> stack;
  std::vector<int> low;             // by id
  std::vector<unsigned char> mark;  // by id: kOpen while on the component stack, kReaches
  std::vector<int> open;            // the component stack
  // kLoop: the state has an arc to itself.
  constexpr unsigned char kOpen = 1, kReaches = 2, kLoop = 4;
  // Whether a component that reaches a final state (so whose states are all
  // kept) holds a cycle: the result is acyclic unless one does.
  bool cyclic = false;
  bool fresh;
  fused_intern(run, sa, sb, 0, &fresh);
  auto enter = [&](int id) {
    const ComposeTuple t = run.tuples[(size_t)id];
    const size_t base = run.arcs.size(), targets = run.targets.size();
    run.first.push_back(base);
    low.push_back(id);
    mark.push_back(run.finals[(size_t)id] != kAutInfinity ? kOpen | kReaches : kOpen);
    open.push_back(id);
    fused_expand(run, t.a, t.b, t.f);
    stack.push_back(FusedFrame{base, run.arcs.size(), targets, base, id});
  };
  enter(0);
  while (!stack.empty()) {
    FusedFrame &top = stack.back();
    const int top_id = top.id;
    if (top.pos < top.end) {
      const size_t k = top.pos++;
      const FusedTarget t = run.targets[top.targets + (k - top.base)];
      const int id = fused_intern(run, t.a, t.b, t.f, &fresh);
      run.arcs[k].dest = id;
      if (fresh) {
        enter(id);
      } else if (mark[(size_t)id] & kOpen) {
        if (id < low[(size_t)top_id]) low[(size_t)top_id] = id;
        if (id == top_id) mark[(size_t)id] |= kLoop;
      } else {
        mark[(size_t)top_id] |= mark[(size_t)id] & kReaches;
      }
      continue;
    }
    // The state is finished: it closes its component if it heads one, and
    // passes what it knows to the state it was entered from.
    const int done = top_id;
    run.targets.resize(top.targets);
    stack.pop_back();
    if (low[(size_t)done] == done) {
      // Its members are the states entered after it in its subtree, whose
      // marks have all come up to it.
      const unsigned char reaches = mark[(size_t)done] & kReaches;
      const bool loop = (mark[(size_t)done] & kLoop) != 0;
      size_t members = 0;
      while (!open.empty() && open.back() >= done) {
        mark[(size_t)open.back()] = reaches;
        open.pop_back();
        ++members;
      }
      if (reaches && (members > 1 || loop)) cyclic = true;
    }
    if (stack.empty()) break;
    const int parent = stack.back().id;
    if (low[(size_t)done] < low[(size_t)parent]) low[(size_t)parent] = low[(size_t)done];
    mark[(size_t)parent] |= mark[(size_t)done] & kReaches;
  }
  const size_t n = run.tuples.size();
  run.first.push_back(run.arcs.size());
  run.targets = std::vector<FusedTarget>();
  const std::vector<AutArc> &record = run.arcs;
  const std::vector<size_t> &first = run.first;
  std::vector<int> map(n, -1);  // 0 once kept, then the new number
  for (size_t s = 0; s < n; ++s)
    if (mark[s] & kReaches) map[s] = 0;
  int kept = 0;
  for (size_t s = 0; s < n; ++s)
    if (map[s] != -1) map[s] = kept++;

  // What AUTExtractStates makes of the kept states, written state by state
  // in their new order (kept states keep their relative order).
  Aut *result = AUTNewEmpty(c->type, &aut_basic_class);
  result->cls->setprops(result, AUTPropTrim, AUTPropTrim);
  if (kept == 0) return result;
  BasicRep *out = (BasicRep *)result->rep;
  // Room for the kept states at once; their arcs go into blocks as they come
  // (each state takes room for its recorded arcs and gives back what its arcs
  // to states not kept leave over).
  basic_reserve_states(out, kept);
  // Where every state of either side has a potential of +0 (fused_reach
  // looked at A's), so has every state of the result, and A's states need
  // not be read again.
  bool no_potentials = run.a_potentials_zero;
  for (size_t b = 0; b < run.b_info.size() && no_potentials; ++b)
    no_potentials = positive_zero(run.b_info[b].potential);
  out->values = out->known = 0;
  for (size_t s = 0; s < n; ++s) {
    if (map[s] == -1) continue;
    const ComposeTuple t = run.tuples[s];
    const float potential =
        no_potentials ? 0.0f
                      : cost_add(run.A->states[t.a].potential, run.b_info[(size_t)t.b].potential);
    AutArc *arcs = basic_push_open(out, run.finals[s], potential, (int)(first[s + 1] - first[s]));
    int m = 0;
    for (size_t k = first[s]; k < first[s + 1]; ++k) {
      const int dest = map[(size_t)record[k].dest];
      if (dest == -1) continue;
      arcs[m] = record[k];
      arcs[m++].dest = dest;
    }
    basic_push_close(out, m);
  }
  out->start = map[0];
  result->cls->setprops(result, AUTPropTrim | (cyclic ? 0u : (uint32_t)AUTPropAcyclic),
                        AUTPropTrim | AUTPropAcyclic);
  return result;
}

Aut *pipe_finish(Aut *result, Aut *a, int mode) {
  Aut *trimmed = nullptr;
  if (mode != AUTDelay && result->cls == &aut_compose_class && fused_applies(rep_of(result)))
    trimmed = fused_trimmed(result);
  if (trimmed != nullptr) {
    aut_release(result);
    result = trimmed;
  } else if (mode != AUTDelay) {
    result = AUTTrim(result, AUTConsume);
  }
  if (mode == AUTConsume) aut_release(a);
  return result;
}

}  // namespace

const AutArcIterClass compose_arcs_class = {
    .name = "compose arcs",
    .nextarcs = compose_nextarcs,
    .arcsclose = compose_arcsclose,
    .arcsreset = compose_arcsreset,
};

AutClass aut_compose_class = {
    .name = "compose",
    .type_code = 0,
    .start = compose_start,
    .final = compose_final,
    .potential = compose_potential,
    .arcs = aut_generic_arcs,
    .arcsopen = compose_arcsopen,
    .free = compose_free,
    .props = aut_props_none,
    .settype = aut_settype_field,
};

Aut *compose_create(Aut *a, Aut *b, const AutPipeOpts *opts) {
  ComposeRep *r = (ComposeRep *)mem_hooks.calloc(1, sizeof(ComposeRep));
  aut_arcbuf_init(&r->buffer);
  table_init(&r->table, 16);
  r->tuples = dst_vec_create<ComposeTuple>(8);
  r->iters = DSTPoolCreate(sizeof(ComposeIterRep), 8);
  r->filter = opts->filter ? opts->filter : &compose_filter_default;
  r->flags_a = aut_class_flags(a->cls, kMatchFlags);
  r->flags_b = aut_class_flags(b->cls, kMatchFlags);
  const uint32_t fa = r->flags_a, fb = r->flags_b;
  if (b->cls->arcs == aut_no_arcs)
    r->strategy = kStepA;  // B can only be sought (the complement)
  else if ((fa & (kSeeksOutput | AUTClassHasNumarcs)) == (kSeeksOutput | AUTClassHasNumarcs) &&
           (fb & (kSeeksInput | AUTClassHasNumarcs)) == (kSeeksInput | AUTClassHasNumarcs))
    r->strategy = kStepFewer;
  else if ((fb & kSeeksInput) == kSeeksInput)
    r->strategy = kStepA;
  else if ((fa & kSeeksOutput) == kSeeksOutput)
    r->strategy = kStepB;
  else
    r->strategy = kStepA;
  if (aut_class_flags(a->cls, AUTClassHasNumstates) &&
      aut_class_flags(b->cls, AUTClassHasNumstates)) {
    const int na = a->cls->numstates(a), nb = b->cls->numstates(b);
    if (na > 0 && nb > 0 && nb <= kChainStates) {
      r->head = (int32_t *)mem_hooks.calloc((size_t)na, sizeof(int32_t));
      r->next = dst_vec_create<int32_t>(8);
      r->head_n = na;
    }
  }
  r->A = aut_retain(a);
  if (r->strategy == kStepA && (fb & kSeeksInput) != kSeeksInput) {
    r->B = AUTCache(b, &aut_input_indexed_class, INT_MAX);
    r->b_indexed = true;
  } else {
    r->B = aut_retain(b);
    r->b_indexed = b->cls == &aut_input_indexed_class;
  }
  return aut_object_new(r, aut_result_type(a, b), &aut_compose_class);
}

void compose_state_tuple(Aut *c, int id, int tuple[3]) {
  if (c->cls != &aut_compose_class) aut_fatalf("AUT must be of class \"compose\" -- compose_state_tuple");
  const ComposeTuple t = tuple_of(rep_of(c), id);
  tuple[0] = t.a;
  tuple[1] = t.b;
  tuple[2] = t.f;
}

AutPipeOpts *AUTPipeOptsInit(AutPipeOpts *opts) {
  opts->mode = AUTNorm;
  opts->filter = &compose_filter_default;
  return opts;
}
AutPipeOpts *AUTIntersectOptsInit(AutPipeOpts *opts) { return AUTPipeOptsInit(opts); }
AutPipeOpts *AUTDifferenceOptsInit(AutPipeOpts *opts) { return AUTPipeOptsInit(opts); }

Aut *AUTPipe(Aut *a, Aut *b, const AutPipeOpts *opts) {
  Aut *result;
  if (a->cls->start(a) == -1 || b->cls->start(b) == -1)
    result = AUTNewEmpty(aut_result_type(a, b), &aut_basic_class);
  else
    result = compose_create(a, b, opts);
  return pipe_finish(result, a, opts->mode);
}

Aut *AUTPipeMode(Aut *a, Aut *b, int mode) {
  AutPipeOpts opts;
  AUTPipeOptsInit(&opts);
  opts.mode = mode;
  return AUTPipe(a, b, &opts);
}

Aut *AUTIntersect(Aut *a, Aut *b, const AutPipeOpts *opts) {
  if (a->type != 0 || b->type != 0) aut_fatalf("input AUT's must be acceptors -- AUTIntersect");
  return AUTPipe(a, b, opts);
}

Aut *AUTIntersectMode(Aut *a, Aut *b, int mode) {
  AutPipeOpts opts;
  AUTIntersectOptsInit(&opts);
  opts.mode = mode;
  return AUTIntersect(a, b, &opts);
}

Aut *AUTDifference(Aut *a, Aut *b, const AutPipeOpts *opts) {
  const uint32_t needed = AUTPropNoEps | AUTPropCostless | AUTPropInputDeterministic;
  if (b->type != 0 || AUTQueryProps(b, needed) != needed)
    aut_fatalf("AUT2 must be a costless, deterministic (epsilon-free) acceptor -- AUTDifference");
  Aut *result;
  if (a->cls->start(a) == -1) {
    result = AUTNewEmpty(0, &aut_basic_class);
  } else {
    Aut *c = complement_create(b);
    result = AUTPipeMode(a, c, AUTDelay);
    aut_release(c);
  }
  return pipe_finish(result, a, opts->mode);
}

Aut *AUTDifferenceMode(Aut *a, Aut *b, int mode) {
  AutPipeOpts opts;
  AUTDifferenceOptsInit(&opts);
  opts.mode = mode;
  return AUTDifference(a, b, &opts);
}
