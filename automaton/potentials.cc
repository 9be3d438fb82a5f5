// Potentials of five kinds, the read-only view "potentials" that carries
// them, and their transfer into a machine or onto a "basic" copy.
#include "automaton/potentials.h"

#include "automaton/basic.h"
#include "automaton/dfs.h"
#include "automaton/props.h"
#include "automaton/sssp.h"

namespace {

AutPotentials *rep_of(Aut *a) { return (AutPotentials *)a->rep; }

// ---------------------------------------------------------------------------
// The view

int potentials_numstates(Aut *a) { return rep_of(a)->count; }

int potentials_start(Aut *a) {
  Aut *u = rep_of(a)->aut;
  return u->cls->start(u);
}

float potentials_final(Aut *a, int s) {
  Aut *u = rep_of(a)->aut;
  return u->cls->final(u, s);
}

float potentials_potential(Aut *a, int s) {
  if (s < 0) return kAutInfinity;
  return dst_vec_get(rep_of(a)->potentials, (size_t)s);
}

int potentials_arcs(Aut *a, int s, AutArc **array) {
  Aut *u = rep_of(a)->aut;
  return u->cls->arcs(u, s, array);
}

void potentials_arcsopen(AutArcIter *result, Aut *a, int s) {
  Aut *u = rep_of(a)->aut;
  u->cls->arcsopen(result, u, s);
}

void potentials_free(Aut *a) {
  AutPotentials *r = rep_of(a);
  DSTVecFree(r->potentials);
  aut_release(r->aut);
  mem_hooks.free(r);
  mem_hooks.free(a);
}

// The underlying machine's facts, with the two potential bits replaced by
// what this view's kind makes true.
uint32_t potentials_props(Aut *a, uint32_t *known) {
  AutPotentials *r = rep_of(a);
  constexpr uint32_t kBits = AUTPropPotentialsFromStart | AUTPropPotentialsToFinal;
  uint32_t inner_known;
  uint32_t values = r->aut->cls->props(r->aut, &inner_known);
  *known = inner_known | kBits;
  return ((values & inner_known) & ~kBits) | r->kind_bit;
}

// ---------------------------------------------------------------------------
// The kinds

inline void put(AutPotentials *r, int s, float p) { dst_vec_set(&r->potentials, (size_t)s, p); }
inline float get(const AutPotentials *r, int s) { return dst_vec_get(r->potentials, (size_t)s); }

// Calls f(s) for every state of aut's walk; returns how many there were.
template <class F>
int walk_states(Aut *aut, F &&f) {
  AutStateIter it;
  state_iter_open(&it, aut);
  int count = 0;
  for (int s; (s = state_iter_next(&it)) != -1; ++count) f(s);
  state_iter_close(&it);
  return count;
}

// Distances from the start of `search` read into the view: state s of the
// walk over `walked` takes the distance of state s + shift of `search`.
int distances_from_start(AutPotentials *r, Aut *search, Aut *walked, int shift) {
  DSTPool *pool = DSTPoolCreate(sizeof(SsspEntry), 8);
  SsspTable *table = nullptr;
  sssp(search, &table, 1, kAutInfinity, INT_MAX, pool);
  int count = walk_states(walked, [&](int s) {
    put(r, s, table ? sssp_table_distance(table, s + shift) : kAutInfinity);
  });
  sssp_table_free(table);
  DSTPoolFree(pool);
  return count;
}

// The search of the acyclic case of the distances to the final costs: each
// state reached from the start starts from its own final cost and takes the
// cheapest of its arcs plus the potential of their destinations, which are
// finished first in a search of an acyclic machine.
struct ToFinalSearch {
  Aut *aut;
  AutPotentials *rep;
};

void relax_backward(ToFinalSearch *d, int src, const AutArc *arc) {
  float pd = get(d->rep, arc->dest);
  float candidate = cost_add(arc->cost, pd);
  if (candidate < get(d->rep, src)) put(d->rep, src, candidate);
}

int potentials_visit(int event, int src, const AutArc *arc, void *data) {
  ToFinalSearch *d = (ToFinalSearch *)data;
  switch (event) {
    case AUTDfsDiscover:
      put(d->rep, arc->dest, d->aut->cls->final(d->aut, arc->dest));
      return 1;
    case AUTDfsToOpen:
      aut_fatalf("AUT is cyclic -- AUTPrune");
    case AUTDfsToClosed:
      if (src != -1) relax_backward(d, src, arc);
      return 1;
    case AUTDfsClose:
      if (src == -1) return 0;  // the root is finished: only its tree counts
      relax_backward(d, src, arc);
      return 1;
  }
  return 1;
}

int compute_to_final(AutPotentials *r, Aut *aut) {
  if (AUTQueryProps(aut, AUTPropAcyclic)) {
    ToFinalSearch data = {aut, r};
    return AUTDfs(aut, potentials_visit, &data);
  }
  // Distances to the final costs are distances from the start of the
  // reversed machine, whose state s + 1 is aut's state s.
  Aut *t = AUTTranspose(aut, 0);
  int count = distances_from_start(r, t, aut, 1);
  aut_release(t);
  return count;
}

int compute_min_incoming(AutPotentials *r, Aut *aut) {
  int count = walk_states(aut, [&](int s) {
    put(r, s, s == aut->cls->start(aut) ? 0.0f : kAutInfinity);
  });
  for (int i = 0; i < count; ++i) {
    AutArc *arcs;
    int n = aut->cls->arcs(aut, i, &arcs);
    for (int k = 0; k < n; ++k)
      if (get(r, arcs[k].dest) > arcs[k].cost) put(r, arcs[k].dest, arcs[k].cost);
  }
  return count;
}

int compute_min_outgoing(AutPotentials *r, Aut *aut) {
  return walk_states(aut, [&](int s) {
    float p = aut->cls->final(aut, s);
    AutArc *arcs;
    int n = aut->cls->arcs(aut, s, &arcs);
    for (int k = 0; k < n; ++k)
      if (p > arcs[k].cost) p = arcs[k].cost;
    put(r, s, p);
  });
}

}  // namespace

AutClass aut_potentials_class = {
    .name = "potentials",
    .type_code = 0,
    .numstates = potentials_numstates,
    .start = potentials_start,
    .final = potentials_final,
    .potential = potentials_potential,
    .arcs = potentials_arcs,
    .arcsopen = potentials_arcsopen,
    .free = potentials_free,
    .props = potentials_props,
};

Aut *potentials_compute(Aut *aut, int kind) {
  if (aut->cls->start(aut) == -1) return AUTNewEmpty(aut->type, &aut_basic_class);
  AutPotentials *r = (AutPotentials *)mem_hooks.alloc(sizeof(AutPotentials));
  r->aut = aut_retain(aut);
  r->potentials = dst_vec_create<float>(8, &kAutInfinity);
  r->count = 0;
  r->kind_bit = 0;
  switch (kind) {
    case AUTPotentialFromStart:
      r->count = distances_from_start(r, aut, aut, 0);
      r->kind_bit = AUTPropPotentialsFromStart;
      break;
    case AUTPotentialToFinal:
      r->count = compute_to_final(r, aut);
      r->kind_bit = AUTPropPotentialsToFinal;
      break;
    case AUTPotentialMinIncoming:
      r->count = compute_min_incoming(r, aut);
      break;
    case AUTPotentialMinOutgoing:
      r->count = compute_min_outgoing(r, aut);
      break;
    default:
      r->count = walk_states(aut, [&](int s) { put(r, s, 0.0f); });
      break;
  }
  return aut_object_new(r, aut->type, &aut_potentials_class);
}

Aut *AUTComputePotentials(Aut *aut, int kind, int mode) {
  Aut *p = potentials_compute(aut, kind);
  if (mode == AUTDelay) return p;
  if (mode == AUTConsume) {
    if (aut_class_flags(aut->cls, AUTClassHasSetpotential)) {
      // Without a start nothing was computed: the machine keeps what it has,
      // and the empty result's facts are not taken for its own.
      if (p->cls == &aut_potentials_class) {
        int n = p->cls->numstates(p);
        for (int i = 0; i < n; ++i) aut->cls->setpotential(aut, i, p->cls->potential(p, i));
        if (aut_class_flags(aut->cls, AUTClassHasSetprops)) {
          uint32_t known;
          uint32_t values = p->cls->props(p, &known);
          aut->cls->setprops(aut, values, known);
        }
      }
      aut_release(p);
      return aut;
    }
    aut_release(aut);
  }
  return AUTAsClass(p, &aut_basic_class);
}
