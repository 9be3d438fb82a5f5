// Union, concatenation and closure: in place, on a copy, and through the
// lazy class "rational".
//
// A "rational" machine numbers its states by first meeting (state,
// component) pairs: the structure machine is component 0, the operands are
// components 1, 2, ... Its arcs are computed one state at a time by two
// iterator classes, one for structure states and one for component states,
// whose payloads come from a pool, so reading arcs allocates nothing per arc.
#include "automaton/rational.h"

#include "automaton/basic.h"

namespace {

struct RationalPair {
  int state;
  int component;
};

struct RationalRep {
  AutArcBuffer buffer;   // the generic arcs slot's cache; must stand first
  Aut **components;      // DSTVec; one reference held on each
  int *returns;          // DSTVec: the structure state that component k's arc leads to
  int ncomponents;
  int **maps;            // DSTVec of DSTVec<int> (default -1): component state -> id
  RationalPair *pairs;   // DSTVec, indexed by id
  int npairs;
  DSTPool *pool;         // iterator payloads
};

struct RationalIterRep {
  RationalRep *rep;
  int component;
  int pending;       // the arc back for the final cost is still to come
  float final;       // the component's final cost of the state
  AutArcIter inner;  // the component's own iterator on the state
  AutArc arc;        // the arc handed out last
};

RationalRep *rep_of(Aut *a) { return (RationalRep *)a->rep; }

int add_component(RationalRep *rep, Aut *aut) {
  int index = rep->ncomponents;
  const int none = -1;
  dst_vec_set(&rep->components, (size_t)index, aut_retain(aut));
  dst_vec_set(&rep->returns, (size_t)index, none);
  dst_vec_set(&rep->maps, (size_t)index, dst_vec_create<int>(8, &none));
  rep->ncomponents = index + 1;
  return index;
}

// The id of (state, component), handed out on first meeting.
int rational_state(RationalRep *rep, int state, int component) {
  if (state < 0) return -1;
  int *&map = rep->maps[component];
  int id = dst_vec_get(map, (size_t)state);
  if (id != -1) return id;
  if (rep->npairs == INT32_MAX) aut_fatalf("memory allocation failed");
  id = rep->npairs++;
  dst_vec_set(&rep->pairs, (size_t)id, RationalPair{state, component});
  dst_vec_set(&map, (size_t)state, id);
  return id;
}

int rational_start(Aut *a) {
  RationalRep *rep = rep_of(a);
  Aut *structure = rep->components[0];
  return rational_state(rep, structure->cls->start(structure), 0);
}

float rational_final(Aut *a, int id) {
  RationalRep *rep = rep_of(a);
  RationalPair p = rep->pairs[id];
  if (p.component != 0) return kAutInfinity;
  Aut *structure = rep->components[0];
  return structure->cls->final(structure, p.state);
}

float rational_potential(Aut *a, int id) {
  RationalRep *rep = rep_of(a);
  RationalPair p = rep->pairs[id];
  Aut *c = rep->components[p.component];
  return c->cls->potential(c, p.state);
}

// Structure arcs: an epsilon arc stays within the structure; an arc
// labelled k enters component k at its start (none when it has no start).
const AutArc *structure_nextarcs(AutArcIter *it) {
  RationalIterRep *p = (RationalIterRep *)it->extra;
  RationalRep *rep = p->rep;
  for (;;) {
    const AutArc *arc = aut_arc_next(&p->inner);
    if (aut_arc_done(arc)) return &aut_arc_end;
    int k = arc->in;
    int dest;
    if (k == 0) {
      dest = rational_state(rep, arc->dest, 0);
    } else {
      Aut *c = rep->components[k];
      int s = c->cls->start(c);
      if (s == -1) continue;
      rep->returns[k] = arc->dest;
      dest = rational_state(rep, s, k);
    }
    p->arc = AutArc{0, 0, arc->cost, dest};
    return &p->arc;
  }
}

// Component arcs: the component's own, then one epsilon arc back into the
// structure carrying the state's final cost.
const AutArc *internal_nextarcs(AutArcIter *it) {
  RationalIterRep *p = (RationalIterRep *)it->extra;
  RationalRep *rep = p->rep;
  const AutArc *arc = aut_arc_next(&p->inner);
  if (!aut_arc_done(arc)) {
    p->arc = AutArc{arc->in, arc->out, arc->cost, rational_state(rep, arc->dest, p->component)};
    return &p->arc;
  }
  if (p->pending && p->final != kAutInfinity) {
    p->pending = 0;
    int back = rep->returns[p->component];
    if (back < 0) return &aut_arc_end;
    p->arc = AutArc{0, 0, p->final, rational_state(rep, back, 0)};
    return &p->arc;
  }
  return &aut_arc_end;
}

void rational_arcsreset(AutArcIter *it) {
  RationalIterRep *p = (RationalIterRep *)it->extra;
  aut_arcs_reset(&p->inner);
  p->pending = 1;
}

void rational_arcsclose(AutArcIter *it) {
  RationalIterRep *p = (RationalIterRep *)it->extra;
  aut_arcs_close(&p->inner);
  DSTPoolRelease(p->rep->pool, p);
}

const AutArcIterClass structure_arcs_class = {
    .name = "rational structure arcs",
    .nextarcs = structure_nextarcs,
    .arcsclose = rational_arcsclose,
    .arcsreset = rational_arcsreset,
};

const AutArcIterClass internal_arcs_class = {
    .name = "rational internal arcs",
    .nextarcs = internal_nextarcs,
    .arcsclose = rational_arcsclose,
    .arcsreset = rational_arcsreset,
};

void rational_arcsopen(AutArcIter *result, Aut *a, int id) {
  RationalRep *rep = rep_of(a);
  RationalPair pair = rep->pairs[id];
  Aut *c = rep->components[pair.component];
  RationalIterRep *p = (RationalIterRep *)DSTPoolAlloc(rep->pool);
  p->rep = rep;
  p->component = pair.component;
  p->pending = 1;
  p->final = c->cls->final(c, pair.state);
  c->cls->arcsopen(&p->inner, c, pair.state);
  result->begin = result->cur = result->end = nullptr;
  result->extra = p;
  result->cls = pair.component == 0 ? &structure_arcs_class : &internal_arcs_class;
}

void rational_free(Aut *a) {
  RationalRep *rep = rep_of(a);
  for (int k = 0; k < rep->ncomponents; ++k) {
    aut_release(rep->components[k]);
    DSTVecFree(rep->maps[k]);
  }
  DSTVecFree(rep->components);
  DSTVecFree(rep->returns);
  DSTVecFree(rep->maps);
  DSTVecFree(rep->pairs);
  DSTPoolFree(rep->pool);
  aut_arcbuf_free(&rep->buffer);
  mem_hooks.free(rep);
  mem_hooks.free(a);
}

// After an edit of the structure, the arcs cached for one state may be stale.
void forget_cached_arcs(Aut *r) { rep_of(r)->buffer.state = -1; }

// A machine to edit under AUTConsume: a itself when its class has every
// mutable slot, else its "basic" conversion (which takes a's reference).
Aut *editable(Aut *a) {
  if (aut_class_flags(a->cls, AUTClassMutable) == AUTClassMutable) return a;
  return AUTAsClass(a, &aut_basic_class);
}

Aut *basic_copy_of(Aut *a) { return aut_basic_class.copy(a, &aut_basic_class); }

// The next final state at or after s and below n, or n. Concatenation and
// closure must visit every final state of the machine; on "basic" (what the
// edits nearly always run on) the final costs are read straight from the
// state array, a tight loop instead of a slot call per state.
int next_final(Aut *a, int s, int n) {
  if (a->cls == &aut_basic_class) {
    const BasicState *states = ((BasicRep *)a->rep)->states;
    while (s < n && states[s].final == kAutInfinity) ++s;
    return s;
  }
  while (s < n && a->cls->final(a, s) == kAutInfinity) ++s;
  return s;
}

}  // namespace

AutClass aut_rational_class = {
    .name = "rational",
    .type_code = 0,
    .start = rational_start,
    .final = rational_final,
    .potential = rational_potential,
    .arcs = aut_generic_arcs,
    .arcsopen = rational_arcsopen,
    .free = rational_free,
    .props = aut_props_none,
    .settype = aut_settype_field,
    .copy = rational_copy,
};

int aut_result_type(Aut *a, Aut *b) { return (a->type == 1 || b->type == 1) ? 1 : 0; }

// ---------------------------------------------------------------------------
// In-place edits

Aut *aut_append_states(Aut *a, Aut *b) {
  const int n = a->cls->numstates(a);
  AutArc *work = dst_vec_create<AutArc>(8);
  AutStateIter it;
  state_iter_open(&it, b);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    int t = a->cls->addstates(a, 1);
    a->cls->setfinal(a, t, b->cls->final(b, s));
    a->cls->setpotential(a, t, b->cls->potential(b, s));
    AutArc *arcs;
    int m = b->cls->arcs(b, s, &arcs);
    if (m <= 0) continue;
    dst_vec_grow(&work, (size_t)m);
    for (int k = 0; k < m; ++k) {
      work[k] = arcs[k];
      work[k].dest = arcs[k].dest + n;
    }
    a->cls->setarcs(a, t, work, m);
  }
  state_iter_close(&it);
  DSTVecFree(work);
  return a;
}

Aut *unite_in_place(Aut *a, Aut *b) {
  const int n = a->cls->numstates(a);
  const uint32_t unentered = AUTQueryProps(a, AUTPropStartUnentered);
  const int sa = a->cls->start(a), sb = b->cls->start(b);
  const int type = aut_result_type(a, b);
  Aut *r = a;
  if (sa == -1) {
    r = basic_copy_of(b);  // copied before a goes: b may be a itself
    aut_release(a);
  } else if (sb != -1) {
    aut_append_states(a, b);
    if (unentered) {
      // Nothing enters the start: it becomes the start of the union too.
      a->cls->setstart(a, sa);
      AutArc arc = {0, 0, 0.0f, n + sb};
      a->cls->addarcs(a, sa, &arc, 1);
    } else {
      int t = a->cls->addstates(a, 1);
      a->cls->setstart(a, t);
      AutArc two[2] = {{0, 0, 0.0f, sa}, {0, 0, 0.0f, n + sb}};
      a->cls->addarcs(a, t, two, 2);
    }
    // Recorded, so that the next union into this machine need not search it.
    if (aut_class_flags(a->cls, AUTClassHasSetprops))
      a->cls->setprops(a, AUTPropStartUnentered, AUTPropStartUnentered);
  }
  r->cls->settype(r, type);
  return r;
}

Aut *catenate_in_place(Aut *a, Aut *b) { return catenate_in_place_from(a, b, 0); }

Aut *catenate_in_place_from(Aut *a, Aut *b, int first_final) {
  const int n = a->cls->numstates(a);
  const int sb = b->cls->start(b);
  const int type = aut_result_type(a, b);
  if (n == 0 || sb == -1) {
    Aut *e = AUTNewEmpty(a->type, &aut_basic_class);
    aut_release(a);
    e->cls->settype(e, type);
    return e;
  }
  aut_append_states(a, b);
  for (int s = next_final(a, first_final < 0 ? 0 : first_final, n); s < n;
       s = next_final(a, s + 1, n)) {
    float c = a->cls->final(a, s);
    AutArc arc = {0, 0, c, n + sb};
    a->cls->addarcs(a, s, &arc, 1);
    a->cls->setfinal(a, s, kAutInfinity);
  }
  a->cls->settype(a, type);
  return a;
}

Aut *kleene_in_place(Aut *a, int plus) {
  const int n = a->cls->numstates(a);
  const int st = a->cls->start(a);
  // Without a start there is nothing to loop back to: the plus closure is
  // the machine itself, the star closure only the empty string.
  if (st != -1) {
    for (int s = next_final(a, 0, n); s < n; s = next_final(a, s + 1, n)) {
      float c = a->cls->final(a, s);
      AutArc arc = {0, 0, c, st};
      a->cls->addarcs(a, s, &arc, 1);
    }
  }
  if (!plus) {
    int t = a->cls->addstates(a, 1);
    a->cls->setstart(a, t);
    a->cls->setfinal(a, t, 0.0f);
    if (n > 0 && st != -1) {
      AutArc arc = {0, 0, 0.0f, st};
      a->cls->setarcs(a, t, &arc, 1);
    }
  }
  return a;
}

// ---------------------------------------------------------------------------
// The lazy class

Aut *rational_copy(Aut *aut, AutClass *) {
  RationalRep *rep = (RationalRep *)mem_hooks.calloc(1, sizeof(RationalRep));
  aut_arcbuf_init(&rep->buffer);
  rep->components = dst_vec_create<Aut *>(8);
  rep->returns = dst_vec_create<int>(8);
  rep->maps = dst_vec_create<int *>(8);
  rep->pairs = dst_vec_create<RationalPair>(8);
  rep->pool = DSTPoolCreate(sizeof(RationalIterRep), 8);
  Aut *structure = AUTSingleArc(aut->type, 1, 1, 0.0f);
  add_component(rep, structure);
  add_component(rep, aut);
  aut_release(structure);
  return aut_object_new(rep, aut->type, &aut_rational_class);
}

Aut *rational_unite(Aut *r, Aut *b) {
  RationalRep *rep = rep_of(r);
  int k = add_component(rep, b);
  Aut *s = AUTSingleArc(r->type, k, k, 0.0f);
  rep->components[0] = AUTUnite(rep->components[0], s, AUTConsume);
  aut_release(s);
  forget_cached_arcs(r);
  r->cls->settype(r, aut_result_type(r, b));
  return r;
}

Aut *rational_catenate(Aut *r, Aut *b) {
  RationalRep *rep = rep_of(r);
  int k = add_component(rep, b);
  Aut *s = AUTSingleArc(r->type, k, k, 0.0f);
  rep->components[0] = AUTCatenate(rep->components[0], s, AUTConsume);
  aut_release(s);
  forget_cached_arcs(r);
  r->cls->settype(r, aut_result_type(r, b));
  return r;
}

Aut *rational_kleene(Aut *r, int plus) {
  RationalRep *rep = rep_of(r);
  rep->components[0] = AUTKleene(rep->components[0], plus, AUTConsume);
  forget_cached_arcs(r);
  return r;
}

// ---------------------------------------------------------------------------
// Entry points

Aut *AUTUnite(Aut *a, Aut *b, int mode) {
  if (mode == AUTDelay) return rational_unite(rational_copy(a, &aut_rational_class), b);
  if (mode != AUTConsume) return unite_in_place(basic_copy_of(a), b);
  if (a->cls == &aut_rational_class) return rational_unite(a, b);
  return unite_in_place(editable(a), b);
}

Aut *AUTCatenate(Aut *a, Aut *b, int mode) {
  if (mode == AUTDelay) return rational_catenate(rational_copy(a, &aut_rational_class), b);
  if (mode != AUTConsume) return catenate_in_place(basic_copy_of(a), b);
  if (a->cls == &aut_rational_class) return rational_catenate(a, b);
  return catenate_in_place(editable(a), b);
}

Aut *AUTKleene(Aut *aut, int plus, int mode) {
  if (mode == AUTDelay) return rational_kleene(rational_copy(aut, &aut_rational_class), plus);
  if (mode != AUTConsume) return kleene_in_place(basic_copy_of(aut), plus);
  if (aut->cls == &aut_rational_class) return rational_kleene(aut, plus);
  return kleene_in_place(editable(aut), plus);
}
