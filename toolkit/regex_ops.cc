// The operators of the expression language.
//
// Ownership inside the operators: an intermediate machine that an operator
// made itself is always passed on to the next step in mode AUTConsume (or,
// when the operator runs lazily, handed to the next lazy step and then
// released), so that no mode leaves a machine behind.
#include "toolkit/regex_ops.h"

#include <cstdio>
#include <vector>

namespace {

Aut *basic_copy_of(Aut *aut) { return aut_basic_class.copy(aut, &aut_basic_class); }

// aut itself when its class can be changed in place, else a "basic" machine
// in its place (the caller's reference passes to it).
Aut *editable(Aut *aut) {
  if (aut_class_flags(aut->cls, AUTClassMutable) == AUTClassMutable) return aut;
  return AUTAsClass(aut, &aut_basic_class);
}

// The next step of an operator on a machine it made itself: consumed, or
// under AUTDelay given to the step's lazy form and released.
Aut *then(Aut *aut, Aut *(*step)(Aut *, int), int mode) {
  if (mode != AUTDelay) return step(aut, AUTConsume);
  Aut *next = step(aut, AUTDelay);
  aut_release(aut);
  return next;
}

Aut *drop_epsilons(Aut *aut, int mode) { return then(aut, AUTDropEpsilonsMode, mode); }

bool costless_acceptor(Aut *aut) {
  return aut->type == 0 && AUTQueryProps(aut, AUTPropCostless) != 0;
}

// A binary library operation under the operator's mode, the second operand
// released in mode AUTConsume, the result free of epsilons.
Aut *combine(Aut *(*op)(Aut *, Aut *, int), Aut *a, Aut *b, int mode) {
  Aut *r = op(a, b, mode);
  if (mode == AUTConsume) aut_release(b);
  return drop_epsilons(r, mode);
}

}  // namespace

Aut *TAMEpsilonMachine() {
  Aut *e = AUTNewEmpty(0, &aut_basic_class);
  int s = e->cls->addstates(e, 1);  // the first state becomes the start
  e->cls->setfinal(e, s, 0.0f);
  return e;
}

Aut *TAMAnyString(TamLabelSet *set) {
  if (set->any_string == nullptr) {
    Aut *any = TAMEpsilonMachine();
    std::vector<AutArc> arcs;
    arcs.reserve((size_t)set->count);
    for (int i = 0; i < set->count; ++i) {
      const int l = set->labels[i];
      arcs.push_back(AutArc{l, l, 0.0f, 0});
    }
    any->cls->addarcs(any, 0, arcs.data(), (int)arcs.size());
    set->any_string = any;
  }
  return set->any_string;
}

Aut *TAMKleene(Aut *aut, int plus, int mode) {
  return drop_epsilons(AUTKleene(aut, plus, mode), mode);
}

Aut *TAMRepeat(Aut *aut, int n, int mode) {
  if (n <= 0) {
    if (mode == AUTConsume) aut_release(aut);
    return TAMEpsilonMachine();
  }
  if (n == 1) return mode == AUTConsume ? aut : aut_retain(aut);
  // Copies of aut catenated one by one onto a first copy. The catenation
  // reads its second operand without changing or keeping it, so aut itself
  // serves as every further copy.
  Aut *r = basic_copy_of(aut);
  // Each catenation leaves final states only in the copy it appended, so
  // the next one looks for them there alone: searching the whole growing
  // machine each time would take time quadratic in n. Once the result is the
  // empty machine (aut has no start), it stays that.
  int last_copy = 0;
  for (int i = 1; i < n; ++i) {
    if (mode == AUTDelay) {
      Aut *next = AUTCatenate(r, aut, AUTDelay);
      aut_release(r);
      r = next;
    } else {
      const int size = r->cls->numstates(r);
      r = catenate_in_place_from(r, aut, last_copy);
      last_copy = size;
      if (r->cls->numstates(r) == 0) break;
    }
  }
  if (mode == AUTConsume) aut_release(aut);
  return drop_epsilons(r, mode);
}

Aut *TAMOptional(Aut *aut, int mode) {
  if (mode == AUTDelay) {
    fputs("Mode AUTDelay not supported for TAMOptional, using AUTNorm.\n", stderr);
    mode = AUTNorm;
  }
  Aut *r = mode == AUTConsume ? editable(aut) : basic_copy_of(aut);
  const int start = r->cls->start(r);
  if (start == -1) {
    aut_release(r);
    return TAMEpsilonMachine();
  }
  if (AUTQueryProps(r, AUTPropStartUnentered)) {
    r->cls->setfinal(r, start, 0.0f);
    return r;
  }
  // Arcs come back into the start: making it final would also accept the
  // strings that return there. A new start takes over its arcs instead.
  const int t = r->cls->addstates(r, 1);
  AutArc *arcs;
  const int n = r->cls->arcs(r, start, &arcs);
  std::vector<AutArc> copy(arcs, arcs + n);
  r->cls->addarcs(r, t, copy.data(), n);
  r->cls->setfinal(r, t, 0.0f);
  r->cls->setstart(r, t);
  return r;
}

Aut *TAMComplement(Aut *aut, TamLabelSet *set, int mode) {
  if (aut->type != 0) aut_fatalf("AUT1 must be an acceptor -- TAMComplement");
  Aut *all = basic_copy_of(TAMAnyString(set));
  Aut *det = then(AUTDropEpsilonsMode(aut, mode), AUTDeterminizeMode, mode);
  Aut *r;
  if (mode == AUTDelay) {
    r = AUTDifferenceMode(all, det, AUTDelay);
    aut_release(all);
  } else {
    r = AUTDifferenceMode(all, det, AUTConsume);
  }
  aut_release(det);
  return drop_epsilons(r, mode);
}

Aut *TAMUnite(Aut *a, Aut *b, int mode) { return combine(AUTUnite, a, b, mode); }

Aut *TAMCatenate(Aut *a, Aut *b, int mode) { return combine(AUTCatenate, a, b, mode); }

Aut *TAMConjoin(Aut *a, Aut *b, int mode) { return combine(AUTIntersectMode, a, b, mode); }

Aut *TAMPipe(Aut *a, Aut *b, int mode) { return combine(AUTPipeMode, a, b, mode); }

Aut *TAMSubtract(Aut *a, Aut *b, int mode) {
  if (!costless_acceptor(a)) aut_fatalf("AUT1 must be a costless acceptor -- TAMSubtract");
  if (!costless_acceptor(b)) aut_fatalf("AUT2 must be a costless acceptor -- TAMSubtract");
  // In mode AUTConsume the determinization consumes b.
  Aut *det = AUTDeterminizeMode(b, mode);
  Aut *r = AUTDifferenceMode(a, det, mode);
  aut_release(det);  // a lazy difference holds its own reference
  return drop_epsilons(r, mode);
}

Aut *TAMCrossProduct(Aut *a, Aut *b, int mode) {
  if (mode == AUTDelay) {
    fputs("Mode AUTDelay not supported for TAMCrossProduct, using AUTNorm.\n", stderr);
    mode = AUTNorm;
  }
  if (a->type != 0) aut_fatalf("AUT1 must be an acceptor -- TAMCrossProduct");
  if (b->type != 0) aut_fatalf("AUT2 must be an acceptor -- TAMCrossProduct");
  // a:epsilon composed with epsilon:b maps every string of a to every
  // string of b.
  Aut *left = TAMEraseSide(a, 1, mode);
  Aut *right = TAMEraseSide(b, 0, mode);
  Aut *r = AUTPipeMode(left, right, AUTConsume);
  aut_release(right);
  return AUTDropEpsilonsMode(r, AUTConsume);
}

Aut *TAMCondense(Aut *aut, int mode) {
  if (costless_acceptor(aut)) {
    Aut *r = AUTDropEpsilonsMode(aut, mode);
    r = then(r, AUTDeterminizeMode, mode);
    return then(r, AUTMinimize, mode);
  }
  return then(AUTDropEpsilonsMode(aut, mode), AUTMinimizeEncoded, mode);
}

Aut *TAMEraseSide(Aut *aut, int side, int mode) {
  Aut *r = mode == AUTConsume ? editable(aut) : basic_copy_of(aut);
  r->cls->settype(r, 1);
  std::vector<AutArc> arcs;
  AutStateIter it;
  state_iter_open(&it, r);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    AutArc *array;
    const int n = r->cls->arcs(r, s, &array);
    arcs.assign(array, array + n);
    for (AutArc &arc : arcs) (side == 0 ? arc.in : arc.out) = 0;
    r->cls->setarcs(r, s, arcs.data(), n);
  }
  state_iter_close(&it);
  return r;
}
