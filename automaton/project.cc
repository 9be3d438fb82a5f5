// Projection and inversion, in place and through the lazy classes "input
// project", "output project" and "invert".
//
// The lazy classes hold one reference on the underlying machine and answer
// every question with its answer for the same state; only the labels of the
// arcs change. Their iterators take their payload from a pool, so reading a
// state's arcs allocates nothing per arc.
#include "automaton/project.h"

namespace {

struct ProjectRep {
  AutArcBuffer buffer;  // the generic arcs slot's cache; must stand first
  Aut *aut;             // the underlying machine (one reference)
  DSTPool *pool;        // iterator payloads
};

struct ProjectIterRep {
  ProjectRep *rep;
  AutArcIter inner;  // the underlying machine's iterator on the same state
  AutArc arc;        // the arc handed out last
};

ProjectRep *rep_of(Aut *a) { return (ProjectRep *)a->rep; }

int project_start(Aut *a) {
  Aut *u = rep_of(a)->aut;
  return u->cls->start(u);
}
float project_final(Aut *a, int s) {
  Aut *u = rep_of(a)->aut;
  return u->cls->final(u, s);
}
float project_potential(Aut *a, int s) {
  Aut *u = rep_of(a)->aut;
  return u->cls->potential(u, s);
}

void project_free(Aut *a) {
  ProjectRep *r = rep_of(a);
  DSTPoolFree(r->pool);
  aut_arcbuf_free(&r->buffer);
  aut_release(r->aut);
  mem_hooks.free(r);
  mem_hooks.free(a);
}

// The rewrite of each class, applied to the payload's copy of the arc.
struct InputSide {
  static void rewrite(AutArc *arc) { arc->out = arc->in; }
};
struct OutputSide {
  static void rewrite(AutArc *arc) { arc->in = arc->out; }
};
struct SwapSides {
  static void rewrite(AutArc *arc) {
    int32_t in = arc->in;
    arc->in = arc->out;
    arc->out = in;
  }
};

template <class Rewrite>
const AutArc *project_nextarcs(AutArcIter *it) {
  ProjectIterRep *p = (ProjectIterRep *)it->extra;
  const AutArc *arc = aut_arc_next(&p->inner);
  if (aut_arc_done(arc)) return &aut_arc_end;
  p->arc = *arc;
  Rewrite::rewrite(&p->arc);
  return &p->arc;
}

void project_arcsreset(AutArcIter *it) {
  ProjectIterRep *p = (ProjectIterRep *)it->extra;
  aut_arcs_reset(&p->inner);
}

void project_arcsclose(AutArcIter *it) {
  ProjectIterRep *p = (ProjectIterRep *)it->extra;
  aut_arcs_close(&p->inner);
  DSTPoolRelease(p->rep->pool, p);
}

const AutArcIterClass input_project_arcs_class = {
    .name = "input project arcs",
    .nextarcs = project_nextarcs<InputSide>,
    .arcsclose = project_arcsclose,
    .arcsreset = project_arcsreset,
};
const AutArcIterClass output_project_arcs_class = {
    .name = "output project arcs",
    .nextarcs = project_nextarcs<OutputSide>,
    .arcsclose = project_arcsclose,
    .arcsreset = project_arcsreset,
};
const AutArcIterClass invert_arcs_class = {
    .name = "invert arcs",
    .nextarcs = project_nextarcs<SwapSides>,
    .arcsclose = project_arcsclose,
    .arcsreset = project_arcsreset,
};

// Every step goes through nextarcs: the window stays empty.
void project_open(AutArcIter *result, Aut *a, int s, const AutArcIterClass *cls) {
  ProjectRep *r = rep_of(a);
  ProjectIterRep *p = (ProjectIterRep *)DSTPoolAlloc(r->pool);
  p->rep = r;
  r->aut->cls->arcsopen(&p->inner, r->aut, s);
  result->begin = result->cur = result->end = nullptr;
  result->extra = p;
  result->cls = cls;
}

void input_project_arcsopen(AutArcIter *result, Aut *a, int s) {
  project_open(result, a, s, &input_project_arcs_class);
}
void output_project_arcsopen(AutArcIter *result, Aut *a, int s) {
  project_open(result, a, s, &output_project_arcs_class);
}
void invert_arcsopen(AutArcIter *result, Aut *a, int s) {
  project_open(result, a, s, &invert_arcs_class);
}

Aut *lazy_create(Aut *aut, int type, AutClass *cls) {
  ProjectRep *r = (ProjectRep *)mem_hooks.calloc(1, sizeof(ProjectRep));
  r->pool = DSTPoolCreate(sizeof(ProjectIterRep), 8);
  aut_arcbuf_init(&r->buffer);
  r->aut = aut_retain(aut);
  return aut_object_new(r, type, cls);
}

// Rewrites every arc of every state in the state's own array.
template <class Rewrite>
void rewrite_in_place(Aut *aut) {
  AutStateIter it;
  state_iter_open(&it, aut);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    AutArc *arcs;
    int n = aut->cls->arcs(aut, s, &arcs);
    if (n <= 0) continue;
    for (int k = 0; k < n; ++k) Rewrite::rewrite(&arcs[k]);
    aut->cls->setarcs(aut, s, arcs, n);
  }
  state_iter_close(&it);
}

struct Unchanged {
  static void rewrite(AutArc *) {}
};

}  // namespace

AutClass aut_input_project_class = {
    .name = "input project",
    .type_code = 0,
    .start = project_start,
    .final = project_final,
    .potential = project_potential,
    .arcs = aut_generic_arcs,
    .arcsopen = input_project_arcsopen,
    .free = project_free,
    .props = aut_props_none,
};

AutClass aut_output_project_class = {
    .name = "output project",
    .type_code = 0,
    .start = project_start,
    .final = project_final,
    .potential = project_potential,
    .arcs = aut_generic_arcs,
    .arcsopen = output_project_arcsopen,
    .free = project_free,
    .props = aut_props_none,
};

AutClass aut_invert_class = {
    .name = "invert",
    .type_code = 0,
    .start = project_start,
    .final = project_final,
    .potential = project_potential,
    .arcs = aut_generic_arcs,
    .arcsopen = invert_arcsopen,
    .free = project_free,
    .props = aut_props_none,
};

Aut *project_in_place(Aut *aut, int side) {
  if (side == 1)
    rewrite_in_place<InputSide>(aut);
  else if (side == 2)
    rewrite_in_place<OutputSide>(aut);
  else
    rewrite_in_place<Unchanged>(aut);
  aut->cls->settype(aut, 0);
  return aut;
}

Aut *invert_in_place(Aut *aut) {
  rewrite_in_place<SwapSides>(aut);
  return aut;
}

Aut *project_create(Aut *aut, int side) {
  if (aut->cls->start(aut) == -1) return AUTNewEmpty(0, &aut_basic_class);
  return lazy_create(aut, 0, side == 1 ? &aut_input_project_class : &aut_output_project_class);
}

Aut *invert_create(Aut *aut) {
  if (aut->cls->start(aut) == -1) return AUTNewEmpty(aut->type, &aut_basic_class);
  return lazy_create(aut, aut->type, &aut_invert_class);
}

Aut *AUTToAcceptor(Aut *aut, int side, int mode) {
  if (mode == AUTDelay) return project_create(aut, side);
  Aut *a;
  if (mode == AUTConsume) {
    const uint32_t need = AUTClassHasSettype | AUTClassHasSetarcs;
    a = aut_class_flags(aut->cls, need) == need ? aut : AUTAsClass(aut, &aut_basic_class);
  } else {
    a = aut_basic_class.copy(aut, &aut_basic_class);
  }
  return project_in_place(a, side);
}

Aut *AUTSwapSides(Aut *aut, int mode) {
  if (mode == AUTDelay) return invert_create(aut);
  Aut *a;
  if (mode == AUTConsume)
    a = aut_class_flags(aut->cls, AUTClassHasSetarcs) ? aut : AUTAsClass(aut, &aut_basic_class);
  else
    a = aut_basic_class.copy(aut, &aut_basic_class);
  return invert_in_place(a);
}
