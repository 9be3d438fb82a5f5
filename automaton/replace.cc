// Class "replace": components entered from a top automaton and left again,
// computed state by state as arcs are asked for.
#include "automaton/replace.h"

#include <climits>
#include <cstring>

#include "automaton/nested.h"

struct ReplaceIterRep {
  ReplaceRep *rep;
  int return_state;
  int component;
  int final_pending;  // 1 until the return arc has been considered
  int inner_done;     // the inner iterator has reached its end
  float final;        // the state's final cost in its own automaton
  AutArcIter inner;   // the iterator of the state's own automaton
  AutArc out;         // the arc handed out last
};

namespace {

constexpr size_t kInitialMap = 16;

ReplaceRep *rep_of(Aut *a) { return (ReplaceRep *)a->rep; }

[[noreturn]] void not_replace(const char *op) {
  aut_fatalf("The format of the input Aut is not the Replace Class -- %s", op);
}

inline size_t triple_hash(int q, int r, int i) {
  uint64_t k = (uint64_t)(uint32_t)q * 0x9E3779B97F4A7C15ull;
  k ^= (uint64_t)(uint32_t)r * 0xC2B2AE3D27D4EB4Full;
  k ^= (uint64_t)(uint32_t)i * 0x165667B19E3779F9ull;
  k ^= k >> 31;
  k *= 0xD6E8FEB86659FD93ull;
  k ^= k >> 32;
  return (size_t)k;
}

ReplaceMapSlot *map_new(size_t size) {
  ReplaceMapSlot *map = (ReplaceMapSlot *)mem_hooks.alloc(mem_size_mul(size, sizeof(ReplaceMapSlot)));
  memset(map, 0xff, size * sizeof(ReplaceMapSlot));  // every number -1
  return map;
}

void map_grow(ReplaceRep *rec) {
  const size_t size = mem_size_mul(rec->map_mask + 1, 2);
  const size_t mask = size - 1;
  ReplaceMapSlot *map = map_new(size);
  for (size_t k = 0; k <= rec->map_mask; ++k) {
    const ReplaceMapSlot &slot = rec->map[k];
    if (slot.number < 0) continue;
    size_t h = triple_hash(slot.key.state, slot.key.return_state, slot.key.component) & mask;
    while (map[h].number >= 0) h = (h + 1) & mask;
    map[h] = slot;
  }
  mem_hooks.free(rec->map);
  rec->map = map;
  rec->map_mask = mask;
}

// The automaton that state s's triple names: the top or a component. A
// component emptied since the state was numbered cannot be walked.
inline Aut *own_automaton(ReplaceRep *rec, const ReplaceTriple &t, const char *op) {
  if (t.component < 0) return rec->top;
  Aut *c = t.component < rec->array->count ? rec->array->items[t.component] : nullptr;
  if (!c) aut_fatalf("missing component %d -- %s", t.component, op);
  return c;
}

// The triple of a state that has been numbered (by value: numbering further
// states may move the table).
inline ReplaceTriple triple_of(ReplaceRep *rec, int s, const char *op) {
  if (s < 0 || s >= rec->count) aut_fatalf("bad state %d -- %s", s, op);
  return rec->triples[s];
}

int replace_start(Aut *a) {
  ReplaceRep *rec = rep_of(a);
  int t;
  {
    AutNestGuard nest("replace_start");
    t = rec->top->cls->start(rec->top);
  }
  return t == -1 ? -1 : replace_state(rec, t, 0, -1);
}

float replace_final(Aut *a, int s) {
  ReplaceRep *rec = rep_of(a);
  const ReplaceTriple t = triple_of(rec, s, "replace_final");
  if (t.component >= 0) return kAutInfinity;
  AutNestGuard nest("replace_final");
  return rec->top->cls->final(rec->top, t.state);
}

float replace_potential(Aut *a, int s) {
  ReplaceRep *rec = rep_of(a);
  const ReplaceTriple t = triple_of(rec, s, "replace_potential");
  Aut *u = own_automaton(rec, t, "replace_potential");
  AutNestGuard nest("replace_potential");
  return u->cls->potential(u, t.state);
}

// Top states: arcs whose input label names a component enter it.
const AutArc *replacement_structure_nextarcs(AutArcIter *it) {
  ReplaceIterRep *p = (ReplaceIterRep *)it->extra;
  ReplaceRep *rec = p->rep;
  for (;;) {
    const AutArc *next = aut_arc_next(&p->inner);
    if (aut_arc_done(next)) return &aut_arc_end;
    const AutArc e = *next;
    const AutArray *array = rec->array;
    // The range test comes before the slot is looked at.
    if (e.in >= 0 && e.in < array->count && array->items[e.in]) {
      Aut *c = array->items[e.in];
      int start;
      {
        AutNestGuard nest("replace_nextarcs");
        start = c->cls->start(c);
      }
      // A component without a start turns the arc into none at all.
      if (start == -1) continue;
      p->out = {0, 0, e.cost, replace_state(rec, start, e.dest, e.in)};
      return &p->out;
    }
    p->out = {e.in, e.out, e.cost, replace_state(rec, e.dest, 0, -1)};
    return &p->out;
  }
}

// Component states: the component's own arcs, then once the return to the
// top when the state is final in its component.
const AutArc *replacement_internal_nextarcs(AutArcIter *it) {
  ReplaceIterRep *p = (ReplaceIterRep *)it->extra;
  ReplaceRep *rec = p->rep;
  if (!p->inner_done) {
    const AutArc *e = aut_arc_next(&p->inner);
    if (!aut_arc_done(e)) {
      const AutArc arc = *e;
      p->out = {arc.in, arc.out, arc.cost, replace_state(rec, arc.dest, p->return_state, p->component)};
      return &p->out;
    }
    p->inner_done = 1;
  }
  if (p->final_pending && p->final != kAutInfinity) {
    p->final_pending = 0;
    p->out = {0, 0, p->final, replace_state(rec, p->return_state, 0, -1)};
    return &p->out;
  }
  return &aut_arc_end;
}

void replace_arcsreset(AutArcIter *it) {
  ReplaceIterRep *p = (ReplaceIterRep *)it->extra;
  aut_arcs_reset(&p->inner);
  p->final_pending = 1;
  p->inner_done = 0;
}

void replace_arcsclose(AutArcIter *it) {
  ReplaceIterRep *p = (ReplaceIterRep *)it->extra;
  aut_arcs_close(&p->inner);
  DSTPoolRelease(p->rep->iter_pool, p);
}

const AutArcIterClass replacement_internal_arcs_class = {
    .name = "replacement internal arcs",
    .nextarcs = replacement_internal_nextarcs,
    .arcsclose = replace_arcsclose,
    .arcsreset = replace_arcsreset,
};

const AutArcIterClass replacement_structure_arcs_class = {
    .name = "replacement structure arcs",
    .nextarcs = replacement_structure_nextarcs,
    .arcsclose = replace_arcsclose,
    .arcsreset = replace_arcsreset,
};

void replace_arcsopen(AutArcIter *result, Aut *a, int s) {
  ReplaceRep *rec = rep_of(a);
  const ReplaceTriple t = triple_of(rec, s, "replace_arcsopen");
  Aut *u = own_automaton(rec, t, "replace_arcsopen");
  AutNestGuard nest("replace_arcsopen");
  ReplaceIterRep *p = (ReplaceIterRep *)DSTPoolAlloc(rec->iter_pool);
  p->rep = rec;
  p->return_state = t.return_state;
  p->component = t.component;
  p->final_pending = 1;
  p->inner_done = 0;
  u->cls->arcsopen(&p->inner, u, t.state);
  // Top states hand out no return arc: their final cost is the machine's.
  p->final = t.component >= 0 ? u->cls->final(u, t.state) : kAutInfinity;
  result->begin = result->cur = result->end = nullptr;
  result->extra = p;
  result->cls = t.component >= 0 ? &replacement_internal_arcs_class : &replacement_structure_arcs_class;
}

void replace_free(Aut *a) {
  ReplaceRep *rec = rep_of(a);
  DSTVecFree(rec->triples);
  mem_hooks.free(rec->map);
  aut_release(rec->top);
  aut_array_release(rec->array);
  DSTPoolFree(rec->iter_pool);
  aut_arcbuf_free(&rec->arcbuf);
  mem_hooks.free(rec);
  mem_hooks.free(a);
}

Aut *replace_copy(Aut *a, AutClass *) {
  if (a->cls != &aut_replace_class) not_replace("RWTReplaceGetAut");
  ReplaceRep *rec = rep_of(a);
  rep_copy_begin();
  RepLevelGuard guard;
  Aut *top = rep_copy_aut(rec->top);
  AutArray *array = rep_copy_array(rec->array);
  Aut *copy = RWTMakeReplace(top, array, AUTConsume);
  rep_note_made(copy);
  // The copy numbers its states as the source did.
  ReplaceRep *crec = rep_of(copy);
  for (int n = 0; n < rec->count; ++n) {
    const ReplaceTriple t = rec->triples[n];
    replace_state(crec, t.state, t.return_state, t.component);
  }
  guard.dismiss();
  rep_copy_end();
  return copy;
}

Aut *replace_read(FILE *file, AutClass *, AutReadCtx *ctx) {
  rep_read(file, ctx);
  RepLevelGuard guard;
  Aut *top = rep_read_aut(file, ctx);
  AutArray *array = rep_read_array(file, ctx);
  // The type is the top's for now: the end of the read types every replace
  // automaton it made from its components once, instead of a scan of every
  // slot of a shared array for each automaton that holds it.
  Aut *a = replace_new(top, array, top->type);
  rep_note_made(a);
  ReplaceRep *rec = rep_of(a);
  int32_t count;
  rep_read_words(file, ctx, &count, 1, "replace_read");
  if (count < 0) aut_fatalf("bad state list, file=\"%s\" -- replace_read", ctx->source);
  // The triples are read one at a time, so that what is set aside follows
  // the bytes actually present, and a file and a pipe give the same answer:
  // a bad triple before the end is a bad list, a count beyond the bytes
  // present a file cut short.
  // Each triple must name a state of the top or of a component present, and
  // come once; the states themselves are checked against the automata they
  // belong to when the whole file has been read.
  for (int32_t n = 0; n < count; ++n) {
    ReplaceTriple t;
    rep_read_words(file, ctx, &t, 3, "replace_read");
    if (t.state < 0 || t.return_state < 0 || t.component < -1 || t.component >= array->count ||
        (t.component == -1 && t.return_state != 0) ||
        replace_state(rec, t.state, t.return_state, t.component) != n)
      aut_fatalf("bad state list, file=\"%s\" -- replace_read", ctx->source);
  }
  guard.dismiss();
  rep_read_end();
  return a;
}

void replace_write(FILE *file, Aut *a, AutClass *, AutWriteCtx *ctx) {
  ReplaceRep *rec = rep_of(a);
  rep_write(file, ctx);
  RepLevelGuard guard;
  rep_write_aut(file, rec->top, ctx);
  rep_write_array(file, rec->array, ctx);
  // Writing what it holds may have numbered states: the count is taken now.
  int32_t count = rec->count;
  aut_write_words(file, &count, 1);
  aut_write_words(file, rec->triples, 3 * (size_t)count);
  guard.dismiss();
  rep_write_end();
}

// A transducer among the top and the components makes the whole one.
int replace_type(Aut *top, const AutArray *array) {
  if (top->type == 1) return 1;
  for (int i = 0; i < array->count; ++i)
    if (array->items[i] && array->items[i]->type == 1) return 1;
  return top->type;
}

}  // namespace

AutClass aut_replace_class = {
    .name = "replace",
    .type_code = 0,
    .start = replace_start,
    .final = replace_final,
    .potential = replace_potential,
    .arcs = aut_generic_arcs,
    .arcsopen = replace_arcsopen,
    .free = replace_free,
    .props = aut_props_none,
    .settype = aut_settype_field,
    .copy = replace_copy,
    .read = replace_read,
    .write = replace_write,
};

int replace_state(ReplaceRep *rec, int q, int r, int i) {
  size_t h = triple_hash(q, r, i) & rec->map_mask;
  for (; rec->map[h].number >= 0; h = (h + 1) & rec->map_mask) {
    const ReplaceMapSlot &slot = rec->map[h];
    if (slot.key.state == q && slot.key.return_state == r && slot.key.component == i) return slot.number;
  }
  if (rec->count == INT_MAX) aut_fatalf("too many states -- replace_state");
  const int n = rec->count++;
  dst_vec_set(&rec->triples, (size_t)n, ReplaceTriple{q, r, i});
  rec->map[h] = {{q, r, i}, n};
  // At most half full, so that probes stay short.
  if ((size_t)rec->count * 2 > rec->map_mask + 1) map_grow(rec);
  return n;
}

Aut *RWTMakeReplace(Aut *top, AutArray *array, int mode) {
  Aut *t;
  AutArray *c;
  if (mode == AUTConsume) {
    t = top;
    c = array;
  } else if (mode == AUTDelay) {
    t = aut_retain(top);
    c = aut_array_retain(array);
  } else {
    rep_copy_begin();
    RepLevelGuard guard;
    t = rep_copy_by_class(top);
    c = rep_copy_array(array);
    guard.dismiss();
    rep_copy_end();
  }
  return replace_new(t, c, replace_type(t, c));
}

Aut *replace_new(Aut *top, AutArray *array, int type) {
  ReplaceRep *rec = (ReplaceRep *)mem_hooks.calloc(1, sizeof(ReplaceRep));
  aut_arcbuf_init(&rec->arcbuf);
  rec->top = top;
  rec->array = array;
  rec->triples = dst_vec_create<ReplaceTriple>(8);
  rec->count = 0;
  rec->map = map_new(kInitialMap);
  rec->map_mask = kInitialMap - 1;
  rec->iter_pool = DSTPoolCreate(sizeof(ReplaceIterRep), 8);
  return aut_object_new(rec, type, &aut_replace_class);
}

Aut *RWTReplaceGetAut(Aut *aut) {
  if (aut->cls != &aut_replace_class) not_replace("RWTReplaceGetAut");
  return rep_of(aut)->top;
}

AutArray *RWTReplaceGetAutArray(Aut *aut) {
  if (aut->cls != &aut_replace_class) not_replace("RWTReplaceGetAutArray");
  return rep_of(aut)->array;
}

void RWTFreeReplace(Aut *aut) {
  if (aut->cls != &aut_replace_class) not_replace("RWTFreeReplace");
  AutArray *array = rep_of(aut)->array;
  for (int i = 0; i < array->count; ++i) {
    Aut *item = array->items[i];
    if (!item) continue;
    array->items[i] = nullptr;
    aut_release(item);
  }
  aut_release(aut);
}

void replace_scc_components(Aut *aut, AutArray *array, const int *positions, const int *heads,
                            const int *next, int *states, int list, float cost) {
  if (aut->cls != &aut_replace_class) not_replace("replace_scc_components");
  ReplaceRep *rec = rep_of(aut);
  for (int m = heads[list]; m != -1; m = next[m]) {
    const int s = replace_state(rec, states[m], 0, -1);
    Aut *view = cost == kAutInfinity ? AUTOverrideEnds(aut, s, -1, cost, AUTDelay)
                                     : AUTOverrideEnds(aut, -1, s, cost, AUTDelay);
    const int position = positions[m];
    if (position < 0 || position >= array->count)
      aut_fatalf("bad component position %d -- replace_scc_components", position);
    Aut *old = array->items[position];
    array->items[position] = view;
    if (old) aut_release(old);
    states[m] = -1;
  }
}
