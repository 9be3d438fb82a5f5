// The operators of the expression language.
//
// Each operator's defined steps are those of toolkit/regex_ops.h; where
// toolkit/regex_paths.h allows it, an operator takes a faster construction
// of the same machine's meaning (the one-step union below, condensing,
// toolkit/regex_condense.h; the power, toolkit/regex_powers.cc).
#include "toolkit/regex_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "toolkit/regex_bounds.h"
#include "toolkit/regex_condense.h"
#include "toolkit/regex_paths.h"
#include "toolkit/regex_steps.h"

namespace {

// The marks of an operand: under AUTConsume the operand is consumed, and its
// marks pass to the result alone.
unsigned marks_of(Aut *aut, int mode) {
  return mode == AUTConsume ? tam_path_take_marks(aut) : tam_path_marks(aut);
}

// Whether aut is known to be acyclic, without searching it.
bool known_acyclic(Aut *aut) {
  uint32_t known;
  const uint32_t values = aut->cls->props(aut, &known);
  return (known & values & AUTPropAcyclic) != 0;
}

// A binary library operation under the operator's mode, the second operand
// released in mode AUTConsume, the result free of epsilons.
Aut *combine(Aut *(*op)(Aut *, Aut *, int), Aut *a, Aut *b, int mode) {
  const bool acyclic = known_acyclic(a) && known_acyclic(b);
  const unsigned marks = marks_of(a, mode) | marks_of(b, mode);
  Aut *r = op(a, b, mode);
  if (mode == AUTConsume) aut_release(b);
  r = regex_drop_epsilons(r, mode);
  tam_path_set_marks(r, marks);
  // A union or catenation of acyclic machines is acyclic: said, so that the
  // condensing that follows need not search the result for a cycle.
  if (acyclic && (op == AUTUnite || op == AUTCatenate) &&
      aut_class_flags(r->cls, AUTClassHasSetprops))
    r->cls->setprops(r, AUTPropAcyclic, AUTPropAcyclic);
  return r;
}

// Marks of a machine that a catenation, closure or power enters again at
// many points: a part condensed from overlapping subsets can make the final
// determinization meet other subsets there.
void entered_again(Aut *aut) {
  if (tam_path_marks(aut) & kTamOverlapped) tam_path_renumbers(TAMPathCondenseResults);
}

// The result of a union or closure, condensed where allowed.
Aut *condensed_result(Aut *r) {
  return tam_path_allowed(TAMPathCondenseResults) ? regex_condensed(r, kRegexResult) : r;
}

// The operands of an intersection or a difference, which need only their
// languages: a large one condensed, and beside a large one a small one too
// when that does not make it larger. Under AUTConsume the caller's
// references pass to the results; under the other modes the caller keeps
// its machines and gets references of its own to release (on the machines
// themselves, or on the condensed ones). The second operand of a
// difference is determinized anyway (determinized_b).
void operands(Aut **a, Aut **b, int mode, bool determinized_b) {
  if (mode != AUTConsume) {
    aut_retain(*a);
    aut_retain(*b);
  }
  if (!tam_path_allowed(TAMPathCondenseOperands)) return;
  const bool large = regex_states_of(*a) + regex_states_of(*b) >= kRegexCondenseFromStates;
  auto purpose_of = [&](Aut *x, bool anyway, RegexCondensePurpose *p) {
    if (regex_states_of(x) >= kRegexCondenseFromStates) {
      *p = anyway ? kRegexDeterminizedAnyway : kRegexOperand;
      return true;
    }
    *p = kRegexBesideLarge;
    return large && !anyway;
  };
  RegexCondensePurpose pa, pb;
  if (purpose_of(*a, false, &pa)) *a = regex_condensed(*a, pa);
  if (purpose_of(*b, determinized_b, &pb)) *b = regex_condensed(*b, pb);
}

// A machine of one step: two states, the start not final and all its arcs
// (none of them an epsilon arc, none of infinite cost) into the other
// state, which is final and has no arcs. The one-symbol machines of the
// scanner are such, and so is a union of them built by one_step_union.
bool one_step(Aut *a, int *start, int *end) {
  if (!aut_class_flags(a->cls, AUTClassHasNumstates) || a->cls->numstates(a) != 2) return false;
  const int s = a->cls->start(a);
  if (s != 0 && s != 1) return false;
  const int f = 1 - s;
  AutArc *arcs;
  if (a->cls->final(a, s) != kAutInfinity || a->cls->final(a, f) == kAutInfinity ||
      a->cls->arcs(a, f, &arcs) != 0)
    return false;
  const int n = a->cls->arcs(a, s, &arcs);
  if (n == 0) return false;
  for (int k = 0; k < n; ++k)
    if (arcs[k].dest != f || (arcs[k].in == 0 && arcs[k].out == 0) ||
        arcs[k].cost == kAutInfinity)
      return false;
  *start = s;
  *end = f;
  return true;
}

// The union of two one-step machines with the same final cost, as one
// machine of one step: their arcs side by side, sorted by labels, equal
// labels merged into the cheaper arc (what epsilon removal leaves of such
// parallel arcs). nullptr when a or b is not such a machine.
Aut *one_step_union(Aut *a, Aut *b, int mode) {
  int sa, fa, sb, fb;
  if (!one_step(a, &sa, &fa) || !one_step(b, &sb, &fb)) return nullptr;
  const float ca = a->cls->final(a, fa), cb = b->cls->final(b, fb);
  if (memcmp(&ca, &cb, sizeof ca) != 0) return nullptr;
  AutArc *arcs;
  int n = a->cls->arcs(a, sa, &arcs);
  std::vector<AutArc> all(arcs, arcs + n);
  n = b->cls->arcs(b, sb, &arcs);
  all.insert(all.end(), arcs, arcs + n);
  std::stable_sort(all.begin(), all.end(), [](const AutArc &x, const AutArc &y) {
    return x.in != y.in ? x.in < y.in : x.out < y.out;
  });
  size_t kept = 0;
  for (const AutArc &arc : all) {
    if (kept > 0 && all[kept - 1].in == arc.in && all[kept - 1].out == arc.out) {
      if (arc.cost < all[kept - 1].cost) all[kept - 1].cost = arc.cost;
      continue;
    }
    all[kept] = arc;
    all[kept++].dest = fa;
  }
  const int type = aut_result_type(a, b);
  Aut *r = mode == AUTConsume ? regex_editable(a) : regex_basic_copy(a);
  r->cls->setarcs(r, sa, all.data(), (int)kept);
  r->cls->settype(r, type);
  if (mode == AUTConsume) aut_release(b);
  return r;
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
  entered_again(aut);
  // The final states get arcs back to the start: none stays without arcs.
  const unsigned marks = marks_of(aut, mode) & ~kTamMergedEnds;
  Aut *r = regex_drop_epsilons(AUTKleene(aut, plus, mode), mode);
  tam_path_set_marks(r, marks);
  return mode == AUTDelay ? r : condensed_result(r);
}

Aut *TAMOptional(Aut *aut, int mode) {
  if (mode == AUTDelay) {
    fputs("Mode AUTDelay not supported for TAMOptional, using AUTNorm.\n", stderr);
    mode = AUTNorm;
  }
  const unsigned marks = marks_of(aut, mode);
  Aut *r = mode == AUTConsume ? regex_editable(aut) : regex_basic_copy(aut);
  tam_path_set_marks(r, marks);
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
  r->cls->setfinal(r, regex_fresh_start(r, start), 0.0f);
  return r;
}

Aut *TAMComplement(Aut *aut, TamLabelSet *set, int mode) {
  if (aut->type != 0) aut_fatalf("AUT1 must be an acceptor -- TAMComplement");
  Aut *all = regex_basic_copy(TAMAnyString(set));
  Aut *eps = AUTDropEpsilonsMode(aut, mode);
  // The complement determinizes its operand in any case: condensing it
  // first only spares the difference the states that minimization merges.
  const unsigned marks = marks_of(aut, mode);
  if (mode != AUTDelay && tam_path_allowed(TAMPathCondenseOperands))
    eps = regex_condensed(eps, kRegexDeterminizedAnyway);
  Aut *det = regex_then(eps, AUTDeterminizeMode, mode);
  Aut *r;
  if (mode == AUTDelay) {
    r = AUTDifferenceMode(all, det, AUTDelay);
    aut_release(all);
  } else {
    r = AUTDifferenceMode(all, det, AUTConsume);
  }
  aut_release(det);
  r = regex_drop_epsilons(r, mode);
  tam_path_set_marks(r, marks);
  return r;
}

Aut *TAMUnite(Aut *a, Aut *b, int mode) {
  if (mode == AUTDelay) return combine(AUTUnite, a, b, mode);
  if (tam_path_allowed(TAMPathOneStepUnion)) {
    const unsigned marks = tam_path_marks(a) | tam_path_marks(b);
    if (Aut *r = one_step_union(a, b, mode)) {
      if (mode == AUTConsume && b != r) tam_path_take_marks(b);
      tam_path_set_marks(r, marks | kTamMergedEnds);
      return r;
    }
  }
  return condensed_result(combine(AUTUnite, a, b, mode));
}

Aut *TAMCatenate(Aut *a, Aut *b, int mode) {
  entered_again(b);
  // a's final states get b's first arcs unless b's start has none.
  AutArc *arcs;
  const int sb = b->cls->start(b);
  const bool ends_kept = sb == -1 || b->cls->arcs(b, sb, &arcs) == 0;
  const unsigned marks =
      (tam_path_marks(a) & (ends_kept ? ~0u : ~(unsigned)kTamMergedEnds)) | tam_path_marks(b);
  // (combine forgets the operands' own marks under AUTConsume.)
  Aut *r = combine(AUTCatenate, a, b, mode);
  tam_path_set_marks(r, marks);
  return r;
}

Aut *TAMConjoin(Aut *a, Aut *b, int mode) {
  if (mode == AUTDelay) return combine(AUTIntersectMode, a, b, mode);
  // The intersection computes a new machine and releases its first operand:
  // the operands' references go to it and to the release below.
  const unsigned marks = marks_of(a, mode) | marks_of(b, mode);
  operands(&a, &b, mode, false);
  Aut *r = AUTIntersectMode(a, b, AUTConsume);
  aut_release(b);
  r = regex_drop_epsilons(r, AUTConsume);
  tam_path_set_marks(r, marks);
  return r;
}

Aut *TAMPipe(Aut *a, Aut *b, int mode) { return combine(AUTPipeMode, a, b, mode); }

Aut *TAMSubtract(Aut *a, Aut *b, int mode) {
  if (!regex_costless_acceptor(a)) aut_fatalf("AUT1 must be a costless acceptor -- TAMSubtract");
  if (!regex_costless_acceptor(b)) aut_fatalf("AUT2 must be a costless acceptor -- TAMSubtract");
  if (mode == AUTDelay) {
    Aut *det = AUTDeterminizeMode(b, mode);
    Aut *r = AUTDifferenceMode(a, det, mode);
    aut_release(det);  // the lazy difference holds its own reference
    return regex_drop_epsilons(r, mode);
  }
  // b is determinized in any case; the determinization and the difference
  // release the operands' references, the caller's ones under AUTConsume.
  const unsigned marks = marks_of(a, mode) | marks_of(b, mode);
  operands(&a, &b, mode, true);
  Aut *det = AUTDeterminizeMode(b, AUTConsume);
  Aut *r = AUTDifferenceMode(a, det, AUTConsume);
  aut_release(det);
  r = regex_drop_epsilons(r, AUTConsume);
  tam_path_set_marks(r, marks);
  return r;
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
  const unsigned marks = marks_of(aut, mode);
  Aut *r;
  if (regex_costless_acceptor(aut)) {
    r = mode == AUTConsume ? regex_drop_epsilons(aut, mode) : AUTDropEpsilonsMode(aut, mode);
    r = regex_then(r, AUTDeterminizeMode, mode);
    r = regex_then(r, AUTMinimize, mode);
  } else {
    r = regex_then(AUTDropEpsilonsMode(aut, mode), AUTMinimizeEncoded, mode);
  }
  tam_path_set_marks(r, marks);
  return r;
}

Aut *TAMEraseSide(Aut *aut, int side, int mode) {
  Aut *r = mode == AUTConsume ? regex_editable(aut) : regex_basic_copy(aut);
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
