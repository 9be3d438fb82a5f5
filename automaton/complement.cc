// The lazy class "complement".
#include "automaton/complement.h"

#include <climits>

#include "automaton/compose_rep.h"

namespace {

struct ComplementRep {
  Aut *a;         // the operand, able to seek input labels (one reference)
  DSTPool *iters; // iterator payloads
};

// Seek states of an iterator.
enum : int {
  kSeekAbsent = 0,   // the sought label has no arc: one arc to the sink pending
  kSeekPresent = 1,  // the operand's matching arcs pending
  kSeekDone = 2,     // nothing pending
};

struct ComplementIterRep {
  AutArcIter inner;  // the operand's iterator (the empty one for the sink)
  AutArc arc;        // the arc handed out (cost always 0)
  ComplementRep *rep;
  int seek;
};

ComplementRep *rep_of(Aut *c) { return (ComplementRep *)c->rep; }

int complement_start(Aut *c) {
  Aut *a = rep_of(c)->a;
  int s = a->cls->start(a);
  return s == -1 ? 0 : s + 1;
}

// The operand is costless: its final states (cost exactly 0) become
// non-final, all others final.
float complement_final(Aut *c, int s) {
  if (s == 0) return 0.0f;
  Aut *a = rep_of(c)->a;
  return a->cls->final(a, s - 1) == 0.0f ? kAutInfinity : 0.0f;
}

float complement_potential(Aut *c, int s) {
  if (s == 0) return 0.0f;
  Aut *a = rep_of(c)->a;
  return a->cls->potential(a, s - 1);
}

// Every label has an arc: a composition never steps over the complement.
int complement_numarcs(Aut *, int) { return INT_MAX; }
int complement_numeps(Aut *, int) { return 0; }

const AutArc *complement_nextarcs(AutArcIter *it) {
  ComplementIterRep *p = (ComplementIterRep *)it->extra;
  switch (p->seek) {
    case kSeekAbsent:
      p->arc.dest = 0;
      p->seek = kSeekDone;
      return &p->arc;
    case kSeekPresent: {
      const AutArc *arc = aut_arc_next(&p->inner);
      if (!aut_arc_done(arc) && arc->in == p->arc.in) {
        p->arc.dest = arc->dest + 1;
        return &p->arc;
      }
      p->seek = kSeekDone;
      return &aut_arc_end;
    }
    default:
      return &aut_arc_end;
  }
}

void complement_arcsclose(AutArcIter *it) {
  ComplementIterRep *p = (ComplementIterRep *)it->extra;
  aut_arcs_close(&p->inner);
  DSTPoolRelease(p->rep->iters, p);
}

void complement_arcsreset(AutArcIter *it) { ((ComplementIterRep *)it->extra)->seek = kSeekDone; }

int complement_seeklabel(AutArcIter *it, int label) {
  ComplementIterRep *p = (ComplementIterRep *)it->extra;
  if (label == 0) {
    p->seek = kSeekDone;
    return 0;
  }
  p->seek = p->inner.cls->seeklabel(&p->inner, label) ? kSeekPresent : kSeekAbsent;
  p->arc.in = p->arc.out = label;
  return 1;
}

void complement_arcsopen(AutArcIter *result, Aut *c, int s) {
  ComplementRep *r = rep_of(c);
  ComplementIterRep *p = (ComplementIterRep *)DSTPoolAlloc(r->iters);
  p->inner = s == 0 ? aut_null_iter : aut_arcs_open(r->a, s - 1);
  p->arc = AutArc{0, 0, 0.0f, 0};
  p->rep = r;
  p->seek = kSeekDone;
  *result = AutArcIter{nullptr, nullptr, nullptr, p, &complement_arcs_class};
}

void complement_free(Aut *c) {
  ComplementRep *r = rep_of(c);
  DSTPoolFree(r->iters);
  aut_release(r->a);
  mem_hooks.free(r);
  mem_hooks.free(c);
}

}  // namespace

const AutArcIterClass complement_arcs_class = {
    .name = "complement arcs",
    .nextarcs = complement_nextarcs,
    .arcsclose = complement_arcsclose,
    .arcsreset = complement_arcsreset,
    .seeklabel = complement_seeklabel,
};

AutClass aut_complement_class = {
    .name = "complement",
    .type_code = 0,
    .start = complement_start,
    .final = complement_final,
    .potential = complement_potential,
    .numarcs = complement_numarcs,
    .numinputeps = complement_numeps,
    .numoutputeps = complement_numeps,
    .arcsopen = complement_arcsopen,
    .free = complement_free,
    .props = aut_props_none,
    .flags = AUTClassSeekLabel | AUTClassInputSide | AUTClassOutputSide,
};

Aut *complement_create(Aut *a) {
  ComplementRep *r = (ComplementRep *)mem_hooks.alloc(sizeof(ComplementRep));
  if (aut_class_flags(a->cls, AUTClassSeekLabel | AUTClassInputSide) ==
      (AUTClassSeekLabel | AUTClassInputSide))
    r->a = aut_retain(a);
  else
    r->a = compose_sorted_view(a);  // its states sorted as they are met
  r->iters = DSTPoolCreate(sizeof(ComplementIterRep), 8);
  return aut_object_new(r, 0, &aut_complement_class);
}
