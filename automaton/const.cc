// Classes "const" and "proto const indexed": flat state and arc arrays,
// mapped from files without copying and checked state by state on first use.
#include "automaton/const.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

ConstRep *rep_of(Aut *a) { return (ConstRep *)a->rep; }

bool is_checked(const ConstRep *r, int s) { return (r->checked[s >> 6] >> (s & 63)) & 1; }

[[noreturn]] void bad_state(const ConstRep *r, int s) {
  aut_fatalf("bad const body at state %d, file=\"%s\" -- const_read", s, r->source);
}

// Checks one state of a body read from a file: its arcs lie where the
// running sum of the counts before it puts them, inside the arc array; its
// costs are numbers; its labels are non-negative (equal on an acceptor) and
// its destinations are states.
void check_state(Aut *a, ConstRep *r, int s) {
  const ConstState &st = r->states[s];
  int64_t expected = 0;
  if (s > 0) expected = (int64_t)r->states[s - 1].first + r->states[s - 1].narcs;
  // The first-arc indices are the running sum of the counts, which ends at
  // the arc count.
  const int64_t end = (int64_t)st.first + st.narcs;
  if (st.narcs < 0 || st.first != expected || end > r->numarcs) bad_state(r, s);
  if (s == r->numstates - 1 && end != r->numarcs) bad_state(r, s);
  if (std::isnan(st.final) || std::isnan(st.potential)) bad_state(r, s);
  const AutArc *arc = r->arcs + st.first;
  for (int k = 0; k < st.narcs; ++k, ++arc) {
    if (arc->in < 0 || arc->out < 0 || (a->type == 0 && arc->in != arc->out)) bad_state(r, s);
    if (arc->dest < 0 || arc->dest >= r->numstates || std::isnan(arc->cost)) bad_state(r, s);
  }
  r->checked[s >> 6] |= (uint64_t)1 << (s & 63);
}

// The state record of s, checked first when the body came from a file.
inline const ConstState &state_of(Aut *a, int s) {
  ConstRep *r = rep_of(a);
  if (r->checked && !is_checked(r, s)) check_state(a, r, s);
  return r->states[s];
}

int const_numstates(Aut *a) { return rep_of(a)->numstates; }
int const_start(Aut *a) { return rep_of(a)->start; }
float const_final(Aut *a, int s) { return state_of(a, s).final; }
float const_potential(Aut *a, int s) { return state_of(a, s).potential; }
int const_numarcs(Aut *a, int s) { return state_of(a, s).narcs; }

int const_arcs(Aut *a, int s, AutArc **array) {
  const ConstState &st = state_of(a, s);
  *array = st.narcs > 0 ? rep_of(a)->arcs + st.first : nullptr;
  return st.narcs;
}

void const_arcsopen(AutArcIter *result, Aut *a, int s) {
  const ConstState &st = state_of(a, s);
  result->extra = nullptr;
  result->cls = &const_arcs_class;
  if (st.narcs > 0) {
    result->begin = result->cur = rep_of(a)->arcs + st.first;
    result->end = result->begin + st.narcs;
  } else {
    result->begin = result->cur = result->end = nullptr;
  }
}

void const_free(Aut *a) {
  ConstRep *r = rep_of(a);
  if (r->mapped) {
    if (r->block) r->block->release(r->block);
  } else {
    mem_hooks.free(r->states);
    mem_hooks.free(r->arcs);
  }
  mem_hooks.free(r->checked);
  mem_hooks.free(r->source);
  mem_hooks.free(r);
  mem_hooks.free(a);
}

// Properties are computed once, on the first query that finds none known.
// While the computation runs, props holds all bits set and known 0, so that
// the queries it makes itself see nothing known.
uint32_t const_props(Aut *a, uint32_t *known) {
  ConstRep *r = rep_of(a);
  if (r->known == 0) {
    if (r->props != 0) {
      *known = 0;
      return 0;
    }
    r->props = ~0u;
    r->props = AUTQueryProps(a, AUTPropAll);
    r->known = AUTPropAll;
  }
  *known = r->known;
  return r->props;
}

void const_setarcs(Aut *a, int s, const AutArc *arcs, int n) {
  ConstRep *r = rep_of(a);
  ConstState &st = r->states[s];
  if (n != st.narcs) aut_fatalf("can't set arcs to different length -- const_setarcs");
  // Only copies are rewritten: a mapped block is read-only.
  if (r->mapped) aut_fatalf("can't set arcs of a mapped machine -- const_setarcs");
  AutArc *own = r->arcs + st.first;
  if (n > 0 && arcs != own) memmove(own, arcs, (size_t)n * sizeof(AutArc));
  r->props = 0;
  r->known = 0;
}

ConstRep *new_rep() {
  ConstRep *r = (ConstRep *)mem_hooks.calloc(1, sizeof(ConstRep));
  r->start = -1;
  return r;
}

}  // namespace

Aut *const_copy(Aut *source, AutClass *cls) {
  AutClass *sc = source->cls;
  bool has_numarcs = aut_class_flags(sc, AUTClassHasNumarcs) != 0;
  // Count the states and arcs first, so that both arrays are allocated once.
  int64_t nstates = 0, narcs = 0;
  AutStateIter it;
  state_iter_open(&it, source);
  for (int s; (s = state_iter_next(&it)) != -1; ++nstates) {
    if (has_numarcs) {
      narcs += sc->numarcs(source, s);
    } else {
      AutArc *arcs;
      narcs += sc->arcs(source, s, &arcs);
    }
  }
  state_iter_close(&it);
  if (narcs > INT_MAX) aut_fatalf("memory allocation failed");

  ConstRep *r = new_rep();
  r->start = sc->start(source);
  r->numstates = (int)nstates;
  r->numarcs = (int)narcs;
  if (nstates > 0) {
    r->states = (ConstState *)mem_hooks.alloc(mem_size_mul((size_t)nstates, sizeof(ConstState)));
    if (narcs > 0) r->arcs = (AutArc *)mem_hooks.alloc(mem_size_mul((size_t)narcs, sizeof(AutArc)));
    int64_t first = 0;
    for (int s = 0; s < r->numstates; ++s) {
      ConstState &st = r->states[s];
      st.potential = sc->potential(source, s);
      st.final = sc->final(source, s);
      AutArc *arcs;
      int n = sc->arcs(source, s, &arcs);
      // The counts were taken from another slot: never write past them.
      if (n < 0 || first + n > narcs) aut_fatalf("inconsistent arc counts -- const_copy");
      if (n > 0) memcpy(r->arcs + first, arcs, (size_t)n * sizeof(AutArc));
      st.narcs = n;
      st.first = (int32_t)first;
      first += n;
    }
    r->numarcs = (int)first;
  }
  Aut *a = aut_object_new(r, source->type, cls);
  r->props = AUTQueryProps(a, AUTPropAll);
  r->known = AUTPropAll;
  return a;
}

Aut *const_read(FILE *file, AutClass *cls, AutReadCtx *ctx) {
  if (ctx->order != AUTOrderNative)
    aut_fatalf("wrong byte order, file=\"%s\" -- const_read", ctx->source);
  int32_t head[6];
  if (!aut_read_words(file, ctx, head, 6)) return nullptr;
  const int32_t type = head[0], n = head[1], start = head[2], m = head[3];
  uint32_t props, known;
  memcpy(&props, &head[4], 4);
  memcpy(&known, &head[5], 4);
  if (type != 0 && type != 1) return nullptr;
  if (n < 0 || m < 0 || (n == 0 && m != 0)) return nullptr;
  if (start < -1 || start >= n) return nullptr;

  ConstRep *r = new_rep();
  r->start = start;
  r->numstates = n;
  r->numarcs = m;
  // Values outside the known mask would be taken for facts.
  r->props = props & known;
  r->known = known;
  if (n > 0) {
    const uint64_t length = 16 * ((uint64_t)n + (uint64_t)m);
    MemBlock *block = aut_read_body_block(file, length, alignof(ConstState));
    if (!block) {
      mem_hooks.free(r);
      return nullptr;
    }
    r->mapped = 1;
    r->block = block;
    r->states = (ConstState *)block->data;
    if (m > 0) r->arcs = (AutArc *)((char *)block->data + 16 * (size_t)n);
    // Nothing in the block is touched here: each state is checked when
    // first used, so that opening costs the mapping alone.
    r->checked = (uint64_t *)mem_hooks.calloc(((size_t)n + 63) / 64, sizeof(uint64_t));
    r->source = memstrdup(ctx->source);
  }
  return aut_object_new(r, type, cls);
}

void const_write(FILE *file, Aut *a, AutClass *, AutWriteCtx *ctx) {
  // Verifying also checks every state of a body read from a file.
  AUTVerify(a, ctx->source);
  ConstRep *r = rep_of(a);
  uint32_t known;
  uint32_t values = a->cls->props(a, &known);
  int32_t head[6] = {a->type, r->numstates, r->start, r->numarcs, 0, 0};
  memcpy(&head[4], &values, 4);
  memcpy(&head[5], &known, 4);
  if (!aut_write_words(file, head, 6)) return;
  if (r->numstates > 0 && !aut_write_words(file, r->states, 4 * (size_t)r->numstates)) return;
  if (r->numarcs > 0) aut_write_words(file, r->arcs, 4 * (size_t)r->numarcs);
}

const AutArcIterClass const_arcs_class = {
    .name = "const arcs",
    .nextarcs = aut_nextarcs_end,
    .arcsclose = aut_arcsclose_noop,
    .arcsreset = aut_arcsreset_noop,
    .seekpos = aut_seekpos_noop,
};

AutClass aut_const_class = {
    .name = "const",
    .type_code = 7,
    .numstates = const_numstates,
    .start = const_start,
    .final = const_final,
    .potential = const_potential,
    .numarcs = const_numarcs,
    .arcs = const_arcs,
    .arcsopen = const_arcsopen,
    .free = const_free,
    .props = const_props,
    .copy = const_copy,
    .read = const_read,
    .write = const_write,
    .flags = AUTClassBit16 | AUTClassStableArcs,
};

AutClass aut_proto_const_indexed_class = {
    .name = "proto const indexed",
    .type_code = 0,
    .numstates = const_numstates,
    .start = const_start,
    .final = const_final,
    .potential = const_potential,
    .numarcs = const_numarcs,
    .arcs = const_arcs,
    .arcsopen = const_arcsopen,
    .free = const_free,
    .props = const_props,
    .setarcs = const_setarcs,
    .copy = const_copy,
    .read = const_read,
    .write = const_write,
    .flags = AUTClassBit16 | AUTClassStableArcs | AUTClassArcsInPlace,
};
