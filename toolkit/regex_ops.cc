// The operators of the expression language: the constructions the builder
// calls for each node (toolkit/regex_build.h), and the toolkit's operators
// applied alone (toolkit/regex_ops.h), which build the expression of that
// one operator with the exact constructions only: their callers get the
// defined machine itself.
//
// Each construction's defined steps are those of toolkit/regex_ops.h; where
// its route allows it, it takes a faster one of the same machine's meaning
// (the one-step union below, condensing, toolkit/regex_condense.h; the
// power, toolkit/regex_powers.cc).
#include "toolkit/regex_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "toolkit/regex_bounds.h"
#include "toolkit/regex_build.h"
#include "toolkit/regex_condense.h"
#include "toolkit/regex_paths.h"
#include "toolkit/regex_steps.h"

namespace {

// Whether aut is known to be acyclic, without searching it.
bool known_acyclic(Aut *aut) {
  uint32_t known;
  const uint32_t values = aut->cls->props(aut, &known);
  return (known & values & AUTPropAcyclic) != 0;
}

// A library operation whose first operand is x: consumed where the
// construction may change it (owned, and held by no one else), else left
// as it is and an owned reference released after.
template <class Op>
Aut *on_first(const RegexArg &x, Op op) {
  if (x.owned && x.aut->refcount == 1) return op(x.aut, AUTConsume);
  Aut *r = op(x.aut, AUTNorm);
  regex_done(x);
  return r;
}

// A binary library operation on the operands, the second released when
// owned, the result free of epsilons.
Aut *combine(Aut *(*op)(Aut *, Aut *, int), RegexArg a, RegexArg b, unsigned route) {
  const bool acyclic = known_acyclic(a.aut) && known_acyclic(b.aut);
  Aut *r = on_first(a, [&](Aut *x, int mode) { return op(x, b.aut, mode); });
  regex_done(b);
  r = regex_drop_epsilons(r, AUTConsume, route);
  // A union or catenation of acyclic machines is acyclic: said, so that the
  // condensing that follows need not search the result for a cycle.
  if (acyclic && (op == AUTUnite || op == AUTCatenate) &&
      aut_class_flags(r->cls, AUTClassHasSetprops))
    r->cls->setprops(r, AUTPropAcyclic, AUTPropAcyclic);
  return r;
}

// The operands of an intersection or a difference, which need only their
// languages (route TAMPathCondenseOperands: a large one condensed, and beside
// a large one a small one too when that does not make it larger), or the
// final states that each string reaches (TAMPathCondenseFinalsApart, the
// intersection's operands and the difference's first: condensed with their
// final states kept apart). *a and *b are references of the construction's
// own. The subtracted operand is determinized anyway (subtracted): in the
// plain form it is condensed without bound, kept apart it is left as it is.
void condense_operands(Aut **a, Aut **b, unsigned route, bool subtracted, RegexBudget *budget) {
  RegexCondenseForm form;
  if (route & TAMPathCondenseOperands)
    form = RegexCondenseForm::kPlain;
  else if (route & TAMPathCondenseFinalsApart)
    form = RegexCondenseForm::kFinalsApart;
  else
    return;
  // Beside a machine of one or two states the product is at most twice the
  // other operand, less than condensing it may read.
  if (regex_states_of(*a) < 3 || regex_states_of(*b) < 3) return;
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
  if (purpose_of(*a, false, &pa)) *a = regex_condensed(*a, pa, form, budget);
  if (subtracted && form == RegexCondenseForm::kFinalsApart) return;
  if (purpose_of(*b, subtracted, &pb)) *b = regex_condensed(*b, pb, form, budget);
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
Aut *one_step_union(RegexArg a, RegexArg b) {
  int sa, fa, sb, fb;
  if (!one_step(a.aut, &sa, &fa) || !one_step(b.aut, &sb, &fb)) return nullptr;
  const float ca = a.aut->cls->final(a.aut, fa), cb = b.aut->cls->final(b.aut, fb);
  if (memcmp(&ca, &cb, sizeof ca) != 0) return nullptr;
  AutArc *arcs;
  int n = a.aut->cls->arcs(a.aut, sa, &arcs);
  std::vector<AutArc> all(arcs, arcs + n);
  n = b.aut->cls->arcs(b.aut, sb, &arcs);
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
  const int type = aut_result_type(a.aut, b.aut);
  Aut *r = regex_own(a);
  r->cls->setarcs(r, sa, all.data(), (int)kept);
  r->cls->settype(r, type);
  regex_done(b);
  return r;
}

// The product of x and y, materialised and trimmed as AUTPipeMode(x, y,
// AUTNorm) makes it (y the lazy complement of the subtracted machine for a
// difference). Under a budget it is built within what is left: each arc
// that the trim of the lazy product reads counts kRegexProductPasses units,
// and so does each state and arc kept where the one search builds it; the
// build stops inside once it would pass the budget (nullptr, the budget
// spent). x and y stay the caller's.
Aut *product(Aut *x, Aut *y, RegexBudget *budget) {
  if (budget == nullptr || !budget->limited()) return AUTPipeMode(x, y, AUTNorm);
  const uint64_t before = aut_trim_arcs_read();
  Aut *r = AUTPipeWithin(x, y, budget->left() / kRegexProductPasses);
  if (r == nullptr) {
    budget->give_way();
    return nullptr;
  }
  const int64_t read = (int64_t)(aut_trim_arcs_read() - before);
  budget->charge(kRegexProductPasses * (read + regex_size_of(r)));
  return r;
}

// The lazy form (AUTDelay) of a binary operator: the library operation's
// lazy form, epsilons removed lazily; the operands stay the caller's.
Aut *lazily(Aut *(*op)(Aut *, Aut *, int), Aut *a, Aut *b) {
  return regex_then(op(a, b, AUTDelay), AUTDropEpsilonsMode, AUTDelay);
}

}  // namespace

// ---------------------------------------------------------------------------
// The constructions

Aut *regex_condensed_result(Aut *r, RegexCondensePurpose purpose, unsigned route,
                            RegexBudget *budget) {
  if (route & TAMPathCondenseResults)
    return regex_condensed(r, purpose, RegexCondenseForm::kPlain, budget);
  if (route & TAMPathCondenseEndsApart)
    return regex_condensed(r, purpose, RegexCondenseForm::kEndsApart, budget);
  return r;
}

// The machines of a run's steps count a unit a state and arc under a
// budget: each is built whole, and freed of epsilons.
Aut *regex_unite(RegexArg a, RegexArg b, unsigned route, RegexBudget *budget) {
  if (route & TAMPathOneStepUnion)
    if (Aut *r = one_step_union(a, b)) return r;
  Aut *r = combine(AUTUnite, a, b, route);
  regex_charge_size(budget, r);
  return r;
}

Aut *regex_catenate(RegexArg a, RegexArg b, unsigned route, RegexBudget *budget) {
  Aut *r = combine(AUTCatenate, a, b, route);
  regex_charge_size(budget, r);
  return r;
}

Aut *regex_kleene(RegexArg a, int plus, unsigned route, RegexBudget *budget) {
  Aut *r = on_first(a, [&](Aut *x, int mode) { return AUTKleene(x, plus, mode); });
  r = regex_drop_epsilons(r, AUTConsume, route);
  return regex_condensed_result(r, kRegexResult, route, budget);
}

Aut *regex_optional(RegexArg a) {
  Aut *r = regex_own(a);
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

Aut *regex_complement(RegexArg a, TamLabelSet *set, unsigned route, RegexBudget *budget) {
  if (a.aut->type != 0) aut_fatalf("AUT1 must be an acceptor -- TAMComplement");
  Aut *all = regex_basic_copy(TAMAnyString(set));
  Aut *eps = on_first(a, AUTDropEpsilonsMode);
  // The complement determinizes its operand in any case: condensing it
  // first only spares the difference the states that minimization merges.
  if (route & TAMPathCondenseOperands)
    eps = regex_condensed(eps, kRegexDeterminizedAnyway, RegexCondenseForm::kPlain, budget);
  Aut *det = AUTDeterminizeMode(eps, AUTConsume);
  Aut *r = AUTDifferenceMode(all, det, AUTConsume);
  aut_release(det);
  return regex_drop_epsilons(r, AUTConsume, route);
}

Aut *regex_conjoin(RegexArg a, RegexArg b, unsigned route, RegexBudget *budget) {
  // The intersection computes a new machine and releases its first operand:
  // the construction's own references go to it and to the release below.
  Aut *x = regex_hold(a), *y = regex_hold(b);
  condense_operands(&x, &y, route, false, budget);
  Aut *r;
  if (budget != nullptr && budget->limited()) {
    if (x->type != 0 || y->type != 0) aut_fatalf("input AUT's must be acceptors -- AUTIntersect");
    r = product(x, y, budget);
    aut_release(x);
  } else {
    r = AUTIntersectMode(x, y, AUTConsume);
  }
  aut_release(y);
  return r == nullptr ? nullptr : regex_drop_epsilons(r, AUTConsume, route);
}

Aut *regex_subtract(RegexArg a, RegexArg b, unsigned route, RegexBudget *budget) {
  if (!regex_costless_acceptor(a.aut))
    aut_fatalf("AUT1 must be a costless acceptor -- TAMSubtract");
  if (!regex_costless_acceptor(b.aut))
    aut_fatalf("AUT2 must be a costless acceptor -- TAMSubtract");
  // b is determinized in any case; the determinization and the difference
  // release the construction's own references.
  Aut *x = regex_hold(a), *y = regex_hold(b);
  condense_operands(&x, &y, route, true, budget);
  Aut *det = AUTDeterminizeMode(y, AUTConsume);
  Aut *r;
  if (budget != nullptr && budget->limited() && x->cls->start(x) != -1) {
    // AUTDifference's product with the lazy complement, within the budget.
    const uint32_t needed = AUTPropNoEps | AUTPropCostless | AUTPropInputDeterministic;
    if (det->type != 0 || AUTQueryProps(det, needed) != needed)
      aut_fatalf("AUT2 must be a costless, deterministic (epsilon-free) acceptor -- "
                 "AUTDifference");
    Aut *complement = complement_create(det);
    r = product(x, complement, budget);
    aut_release(complement);
    aut_release(x);
  } else {
    r = AUTDifferenceMode(x, det, AUTConsume);
  }
  aut_release(det);
  return r == nullptr ? nullptr : regex_drop_epsilons(r, AUTConsume, route);
}

Aut *regex_pipe(RegexArg a, RegexArg b, unsigned route, RegexBudget *budget) {
  if (budget == nullptr || !budget->limited()) return combine(AUTPipeMode, a, b, route);
  Aut *r = product(a.aut, b.aut, budget);
  regex_done(a);
  regex_done(b);
  return r == nullptr ? nullptr : regex_drop_epsilons(r, AUTConsume, route);
}

Aut *regex_cross(RegexArg a, RegexArg b, unsigned, RegexBudget *) {
  if (a.aut->type != 0) aut_fatalf("AUT1 must be an acceptor -- TAMCrossProduct");
  if (b.aut->type != 0) aut_fatalf("AUT2 must be an acceptor -- TAMCrossProduct");
  // a:epsilon composed with epsilon:b maps every string of a to every
  // string of b.
  const bool take_a = a.owned && a.aut->refcount == 1;
  Aut *left = TAMEraseSide(a.aut, 1, take_a ? AUTConsume : AUTNorm);
  if (!take_a) regex_done(a);
  const bool take_b = b.owned && b.aut->refcount == 1;
  Aut *right = TAMEraseSide(b.aut, 0, take_b ? AUTConsume : AUTNorm);
  if (!take_b) regex_done(b);
  Aut *r = AUTPipeMode(left, right, AUTConsume);
  aut_release(right);
  return AUTDropEpsilonsMode(r, AUTConsume);
}

Aut *regex_condense_final(Aut *aut, unsigned route, RegexBudget *budget) {
  if (!regex_costless_acceptor(aut)) {
    // Weighted or a transducer: minimized over codes (AUTMinimizeEncoded's
    // steps), determinized by the toolkit's subset construction, counted
    // under a budget.
    aut = AUTDropEpsilonsMode(aut, AUTConsume);
    return regex_within(budget, regex_minimized_encoded(aut, AUTConsume, INT64_MAX, budget));
  }
  // The toolkit's subset construction gives the machine the library's
  // determinization gives (and counts its work under a budget).
  Aut *det = regex_determinized(regex_drop_epsilons(aut, AUTConsume, route), budget);
  if (det == nullptr) return nullptr;
  return regex_within(budget, regex_minimized(det, budget));
}

// ---------------------------------------------------------------------------
// The toolkit's operators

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
  if (mode == AUTDelay)
    return regex_then(AUTKleene(aut, plus, AUTDelay), AUTDropEpsilonsMode, AUTDelay);
  return regex_apply(plus ? RegexOp::kPlus : RegexOp::kStar, aut, nullptr, 0, mode, nullptr,
                     TamRegexOptions{});
}

Aut *TAMRepeat(Aut *aut, int n, int mode) {
  if (n <= 0) {
    if (mode == AUTConsume) aut_release(aut);
    return TAMEpsilonMachine();
  }
  if (n == 1) return mode == AUTConsume ? aut : aut_retain(aut);
  if (mode == AUTDelay) return regex_repeat_lazily(aut, n);
  return regex_apply(RegexOp::kPower, aut, nullptr, n, mode, nullptr, TamRegexOptions{});
}

Aut *TAMOptional(Aut *aut, int mode) {
  if (mode == AUTDelay) {
    fputs("Mode AUTDelay not supported for TAMOptional, using AUTNorm.\n", stderr);
    mode = AUTNorm;
  }
  return regex_apply(RegexOp::kOptional, aut, nullptr, 0, mode, nullptr, TamRegexOptions{});
}

Aut *TAMComplement(Aut *aut, TamLabelSet *set, int mode) {
  if (aut->type != 0) aut_fatalf("AUT1 must be an acceptor -- TAMComplement");
  if (mode == AUTDelay) {
    Aut *det = regex_then(AUTDropEpsilonsMode(aut, AUTDelay), AUTDeterminizeMode, AUTDelay);
    Aut *all = regex_basic_copy(TAMAnyString(set));
    Aut *r = AUTDifferenceMode(all, det, AUTDelay);
    aut_release(all);
    aut_release(det);
    return regex_then(r, AUTDropEpsilonsMode, AUTDelay);
  }
  return regex_apply(RegexOp::kComplement, aut, nullptr, 0, mode, set, TamRegexOptions{});
}

Aut *TAMUnite(Aut *a, Aut *b, int mode) {
  if (mode == AUTDelay) return lazily(AUTUnite, a, b);
  return regex_apply(RegexOp::kUnion, a, b, 0, mode, nullptr, TamRegexOptions{});
}

Aut *TAMCatenate(Aut *a, Aut *b, int mode) {
  if (mode == AUTDelay) return lazily(AUTCatenate, a, b);
  return regex_apply(RegexOp::kSequence, a, b, 0, mode, nullptr, TamRegexOptions{});
}

Aut *TAMConjoin(Aut *a, Aut *b, int mode) {
  if (mode == AUTDelay) return lazily(AUTIntersectMode, a, b);
  return regex_apply(RegexOp::kIntersect, a, b, 0, mode, nullptr, TamRegexOptions{});
}

Aut *TAMPipe(Aut *a, Aut *b, int mode) {
  if (mode == AUTDelay) return lazily(AUTPipeMode, a, b);
  return regex_apply(RegexOp::kCompose, a, b, 0, mode, nullptr, TamRegexOptions{});
}

Aut *TAMSubtract(Aut *a, Aut *b, int mode) {
  if (!regex_costless_acceptor(a)) aut_fatalf("AUT1 must be a costless acceptor -- TAMSubtract");
  if (!regex_costless_acceptor(b)) aut_fatalf("AUT2 must be a costless acceptor -- TAMSubtract");
  if (mode == AUTDelay) {
    Aut *det = AUTDeterminizeMode(b, AUTDelay);
    Aut *r = AUTDifferenceMode(a, det, AUTDelay);
    aut_release(det);  // the lazy difference holds its own reference
    return regex_then(r, AUTDropEpsilonsMode, AUTDelay);
  }
  return regex_apply(RegexOp::kDifference, a, b, 0, mode, nullptr, TamRegexOptions{});
}

Aut *TAMCrossProduct(Aut *a, Aut *b, int mode) {
  if (mode == AUTDelay) {
    fputs("Mode AUTDelay not supported for TAMCrossProduct, using AUTNorm.\n", stderr);
    mode = AUTNorm;
  }
  return regex_apply(RegexOp::kCross, a, b, 0, mode, nullptr, TamRegexOptions{});
}

Aut *TAMCondense(Aut *aut, int mode) {
  if (mode == AUTConsume) return regex_condense_final(aut, kTamExactPaths);
  if (regex_costless_acceptor(aut)) {
    Aut *r = AUTDropEpsilonsMode(aut, mode);
    r = regex_then(r, AUTDeterminizeMode, mode);
    return regex_then(r, AUTMinimize, mode);
  }
  return regex_then(AUTDropEpsilonsMode(aut, mode), AUTMinimizeEncoded, mode);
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
