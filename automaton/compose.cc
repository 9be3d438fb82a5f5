// Composition: the lazy class "compose" and the entry points built on it.
// A materialised composition is built by the one-pass search of
// compose_fused.cc where it applies, else by trimming the lazy machine.
#include "automaton/compose.h"

#include <climits>

#include "automaton/bounds.h"
#include "automaton/compose_rep.h"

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

// A side of the matching loop read through its arc iterator.
struct IterSide {
  AutArcIter it;
  const AutArc *next() {
    const AutArc *arc = aut_arc_next(&it);
    return aut_arc_done(arc) ? nullptr : arc;
  }
  bool seek(int label) { return it.cls->seeklabel(&it, label) != 0; }
};

struct ComposeIterRep {
  ComposeRep *rep;
  ComposeMatch<IterSide, IterSide> match;
  AutArc out;  // the arc handed out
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

}  // namespace

// Tuples are interned by chains on A's state where A numbers its states
// 0 .. n-1 and B has few states (kAutComposeChainStates), instead of the
// table: head holds, for each state of A met, the link to the last tuple
// with that a, and link[] links each tuple to the one with the same a
// before it. A chain holds at most 3 |B| tuples, and in a product usually
// one or two, so a lookup reads one head and a link or two where the table
// probes. A chain ends at kAutComposeChainLength tuples: the further tuples
// of that a go to the table, so that a product that pairs one state of A
// with many of B probes as it did. Tuples with an a outside the count
// (none, for a machine that stays as it was) go to the table too.
int compose_tuple_chain(ComposeRep *r, int a, int b, int f, ComposeLink *head) {
  if (head == nullptr) {
    head = compose_map_add(&r->head, a);  // a's first tuple
    *head = ComposeLink{0, 0};
  }
  if (r->ntuples == INT_MAX) aut_fatalf("memory allocation failed");
  const int index = r->ntuples++;
  dst_vec_set(&r->tuples, (size_t)index, ComposeTuple{a, b, f});
  dst_vec_set(&r->link, (size_t)index, *head);
  *head = ComposeLink{index + 1, b * 3 + f};
  return index;
}

int compose_tuple_add(ComposeRep *r, int a, int b, int f, bool *fresh) {
  ComposeTable *t = &r->table;
  uint64_t h = tuple_hash(a, b, f, t->block);
  size_t i = table_find(r, h, a, b, f);
  *fresh = t->tags[i] == 0;
  if (!*fresh) return t->index[i];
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

namespace {

int compose_tuple_index(ComposeRep *r, int a, int b, int f) {
  bool fresh;
  return compose_tuple_intern(r, a, b, f, &fresh);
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

// The arcs of a tuple in the matching order (ComposeMatch), each move's
// destination interned as it is handed out.
const AutArc *compose_nextarcs(AutArcIter *it) {
  ComposeIterRep *p = (ComposeIterRep *)it->extra;
  const AutArc *x, *y;
  int f;
  if (!p->match.next(&x, &y, &f)) return &aut_arc_end;
  p->out.in = x->in;
  p->out.out = y->out;
  p->out.cost = cost_add(x->cost, y->cost);
  p->out.dest = compose_tuple_index(p->rep, x->dest, y->dest, f);
  return &p->out;
}

void compose_arcsclose(AutArcIter *it) {
  ComposeIterRep *p = (ComposeIterRep *)it->extra;
  aut_arcs_close(&p->match.step.it);
  aut_arcs_close(&p->match.sought.it);
  DSTPoolRelease(p->rep->iters, p);
}

void compose_arcsreset(AutArcIter *it) {
  ComposeIterRep *p = (ComposeIterRep *)it->extra;
  aut_arcs_reset(&p->match.step.it);
  aut_arcs_reset(&p->match.sought.it);
  p->match.restart();
}

void compose_arcsopen(AutArcIter *result, Aut *c, int id) {
  ComposeRep *r = rep_of(c);
  const ComposeTuple t = tuple_of(r, id);
  ComposeIterRep *p = (ComposeIterRep *)DSTPoolAlloc(r->iters);
  p->rep = r;
  int na, nb;
  const unsigned char kind_b = kind_of_b(r, t.b, &nb);
  const unsigned char kind_a = kind_of_a(r, t.a, &na);
  int side;
  if (r->strategy == kStepFewer)
    side = na >= nb ? 1 : 0;
  else
    side = r->strategy == kStepB ? 1 : 0;
  ComposeMatch<IterSide, IterSide> &m = p->match;
  m.step.it = side == 0 ? aut_arcs_open(r->A, t.a) : aut_arcs_open(r->B, t.b);
  m.sought.it = side == 0 ? aut_arcs_open(r->B, t.b) : aut_arcs_open(r->A, t.a);
  m.start(side, t.a, t.b, kind_a, kind_b, (*r->filter)[t.f]);
  *result = AutArcIter{nullptr, nullptr, nullptr, p, &compose_arcs_class};
}

void compose_free(Aut *c) {
  ComposeRep *r = rep_of(c);
  table_free(&r->table);
  if (r->chained) {
    compose_map_free(&r->head);
    DSTVecFree(r->link);
  }
  DSTVecFree(r->tuples);
  aut_arcbuf_free(&r->buffer);
  DSTPoolFree(r->iters);
  aut_release(r->A);
  aut_release(r->B);
  mem_hooks.free(r);
  mem_hooks.free(c);
}

// The composition c (taken over) materialised and trimmed: by the one search
// where it applies, else by the trim of the lazy machine; null (c released)
// once the route has met more than max_arcs arcs.
Aut *materialised(Aut *c, int64_t max_arcs) {
  if (c->cls == &aut_compose_class) {
    bool over = false;
    Aut *trimmed = compose_fused_trimmed(c, max_arcs < 0 ? 0 : (size_t)max_arcs, &over);
    if (trimmed != nullptr || over) {
      aut_release(c);
      return trimmed;
    }
  }
  return AUTTrimWithin(c, max_arcs);
}

Aut *pipe_finish(Aut *result, Aut *a, int mode) {
  if (mode != AUTDelay) result = materialised(result, INT64_MAX);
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
    if (na > 0 && nb > 0 && nb <= kAutComposeChainStates) {
      r->chained = true;
      compose_map_init(&r->head, na);
      r->link = dst_vec_create<ComposeLink>(8);
      r->head_n = na;
    }
  }
  r->A = aut_retain(a);
  if (r->strategy == kStepA && (fb & kSeeksInput) != kSeeksInput) {
    // B is sought but cannot seek: its states' arcs are sorted as they are
    // met.
    r->B = compose_sorted_view(b);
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

Aut *AUTPipeWithin(Aut *a, Aut *b, int64_t max_arcs) {
  return materialised(AUTPipeMode(a, b, AUTDelay), max_arcs);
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
