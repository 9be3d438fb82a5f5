// The power operator of the expression language, (E)^n: n copies of E in a
// row, and the constructions that give the same machine faster.
//
// Defined: a "basic" copy of E onto which n - 1 further copies are
// catenated one by one, epsilons removed. Laid out in one pass, the copies
// are the same machine (repeat_in_place). The other constructions, each
// taken where the node's route allows it (toolkit/regex_plan.h decides):
// - a costless E of the empty string alone (or of nothing): every power is
//   E freed of epsilons, for any n (TAMPathPowerOfEmpty);
// - a power whose language stops growing before n copies (a power followed
//   by E is itself, as for a closure): that power, found by squaring E's
//   minimal machine (TAMPathStablePower), for any n, for costless
//   acceptors, weighted machines and transducers alike;
// - a costless E that accepts the empty string ties every copy's start to
//   all the later ones through the final starts, so that epsilon removal
//   makes the arcs grow with the square of n and the final determinization
//   reads them again for every subset. Where the defined copies would
//   spread so (their arcs past kRegexPowerSpread times the copies' own
//   size), the power is the empty string or 1 to n strings of E's other
//   strings B in a row: copies of B (a start that is not final, entered by
//   no arc) whose final states stay final and link to the next copy's start,
//   a machine linear in n (TAMPathNonemptyCopies). A subset that their
//   determinization meets, with the states of every later copy beside it, is
//   the subset that the defined copies' determinization meets on the same
//   strings, so they never cost more than the defined copies. A longest
//   string of the power uses every copy and ends in a longest string of
//   the last copy's B, so the final states without arcs that it reaches are
//   the defined copies' own. The copies are condensed where results are
//   condensed (TAMPathCondenseResults), else determinized only (each string
//   then reaches one state, and two strings the same one exactly when they
//   reached the same set of the copies' states: the ends are kept), while
//   their subsets overlap little; where their subsets count copies, as in
//   (a* b?)^n, and the language is infinite, E's minimal machine is
//   catenated onto the power one copy at a time, each product condensed, as
//   long as the products hold no more states in all than the defined copies
//   would hold arcs (TAMPathPowerProducts); past that, the copies are
//   condensed (or determinized) while they make no more states and arcs
//   than the defined copies hold arcs, or, outside an exact attempt's
//   budget, no more than kRegexPowerSubsets subsets a state of theirs.
//   Under a budget (toolkit/regex_tree.h) the work is counted, and the
//   defined copies are not begun when they would hold more than is left.
#include <algorithm>
#include <climits>
#include <vector>

#include "toolkit/regex_bounds.h"
#include "toolkit/regex_condense.h"
#include "toolkit/regex_ops.h"
#include "toolkit/regex_build.h"
#include "toolkit/regex_paths.h"
#include "toolkit/regex_steps.h"

namespace {

// n copies of the "basic" machine r in a row, in place: the machine that
// catenating n - 1 copies of it onto it one by one would make (copy i holds
// the states i * k to i * k + k - 1; each final state of a copy but the last
// gets an epsilon arc with its final cost to the next copy's start and is no
// longer final, or stays final with keep_final), built in one pass: the
// states are added at once and each state's arcs are set once.
Aut *repeat_in_place(Aut *r, int n, bool keep_final = false) {
  const int k = r->cls->numstates(r), start = r->cls->start(r);
  if (k == 0 || start == -1) {
    Aut *e = AUTNewEmpty(r->type, &aut_basic_class);
    aut_release(r);
    return e;
  }
  // The first copy as read before any arc is added to it.
  std::vector<float> finals((size_t)k), potentials((size_t)k);
  std::vector<size_t> first((size_t)k + 1);
  std::vector<AutArc> arcs;
  for (int s = 0; s < k; ++s) {
    finals[s] = r->cls->final(r, s);
    potentials[s] = r->cls->potential(r, s);
    AutArc *a;
    const int m = r->cls->arcs(r, s, &a);
    first[s] = arcs.size();
    arcs.insert(arcs.end(), a, a + m);
  }
  first[k] = arcs.size();
  r->cls->addstates(r, (n - 1) * k);
  std::vector<AutArc> work;
  for (int i = 0; i < n; ++i) {
    const int base = i * k;
    const bool last = i == n - 1;
    for (int s = 0; s < k; ++s) {
      const bool linked = !last && finals[s] != kAutInfinity;
      if (i == 0) {
        // The first copy is r's own states: only the links are added.
        if (linked) {
          const AutArc link = {0, 0, finals[s], base + k + start};
          r->cls->addarcs(r, s, &link, 1);
          if (!keep_final) r->cls->setfinal(r, s, kAutInfinity);
        }
        continue;
      }
      work.assign(arcs.begin() + (ptrdiff_t)first[s], arcs.begin() + (ptrdiff_t)first[s + 1]);
      for (AutArc &a : work) a.dest += base;
      if (linked) work.push_back(AutArc{0, 0, finals[s], base + k + start});
      r->cls->setfinal(r, base + s, linked && !keep_final ? kAutInfinity : finals[s]);
      r->cls->setpotential(r, base + s, potentials[s]);
      if (!work.empty()) r->cls->setarcs(r, base + s, work.data(), (int)work.size());
    }
  }
  return r;
}

// The defined copies as the operator's definition builds them: a copy of aut
// and n - 1 more catenated onto it one by one.
Aut *catenated_copies(Aut *aut, int n) {
  Aut *r = regex_basic_copy(aut);
  for (int i = 1; i < n; ++i) {
    Aut *copy = regex_basic_copy(aut);
    r = AUTCatenate(r, copy, AUTConsume);
    aut_release(copy);
  }
  return r;
}

// What the defined copies of a costless acceptor without epsilon arcs whose
// start is final hold once epsilon removal has run. Every copy's start is
// reached through the final starts before it and the last copy's start is
// final: the removal keeps the first start and, in every copy, the states
// of aut on a path from its start to a final state that an arc from such a
// state enters; each final state of such a copy takes the start's arcs of
// every later copy.
struct Copies {
  int64_t states = 0;  // states kept
  double arcs = 0;     // arcs kept
  double own = 0;      // states and arcs of the copies themselves
};

// The copies of aut to the n, or false when aut has an arc of cost
// +Infinity (which the removal drops).
bool copies_of(Aut *aut, int n, Copies *c) {
  const int k = aut->cls->numstates(aut), start = aut->cls->start(aut);
  const RegexUseful u = regex_useful_states(aut);
  if (u.infinite_arc) return false;
  const std::vector<char> &useful = u.useful;
  const std::vector<std::vector<int>> &back = u.back;
  int64_t entered = 0, finals = 0, arcs = 0, start_arcs = 0;
  bool start_entered = false;
  for (int s = 0; s < k; ++s) {
    if (!useful[(size_t)s]) continue;
    bool in = false;
    for (int p : back[(size_t)s]) {
      if (!useful[(size_t)p]) continue;
      in = true;
      ++arcs;
      if (p == start) ++start_arcs;
    }
    if (in) {
      ++entered;
      start_entered = start_entered || s == start;
    }
    if (aut->cls->final(aut, s) != kAutInfinity) ++finals;
  }
  c->states = (int64_t)n * entered + (start_entered ? 0 : 1);
  c->arcs = (double)n * (double)arcs +
            (double)start_arcs * (double)finals * (double)n * ((double)n - 1) / 2;
  c->own = (double)n * (double)(entered + arcs);
  return true;
}

// x followed by y, condensed in walk order within the budget (x consumed,
// y kept), or nullptr.
Aut *condensed_product(Aut *x, Aut *y, int64_t budget) {
  Aut *product = regex_drop_epsilons(AUTCatenate(x, y, AUTConsume), AUTConsume, TAMPathAll);
  Aut *r = regex_condensed_in_walk_order(product, budget);
  aut_release(product);
  return r;
}

// The budget of a product of a machine of n states: its subsets may hold
// kRegexResultOverlap times its states.
int64_t product_budget(Aut *x, Aut *y) {
  return kRegexResultOverlap * (regex_states_of(x) + regex_states_of(y));
}

// The canonical machine of a weighted machine or a transducer: its codes
// (labels and costs) determinized within the budget and minimized, then
// decoded; nullptr past the budget. aut is left alone.
Aut *encoded_within(Aut *aut, int64_t budget) {
  Aut *table;
  Aut *codes = AUTToCodes(aut, &table, AUTCodeCosts | AUTCodeBothLabels, AUTNorm);
  Aut *det = regex_subsets_within(codes, budget);
  aut_release(codes);
  if (det == nullptr) {
    aut_release(table);
    return nullptr;
  }
  Aut *r = AUTFromCodes(AUTMinimize(det, AUTConsume), table, AUTCodeCosts | AUTCodeBothLabels,
                        AUTConsume);
  aut_release(table);
  return AUTMergeArcs(r, AUTConsume);
}

// The canonical machine of aut within the budget: for a costless acceptor its
// minimal machine in walk order, for anything else its encoded one.
Aut *canonical_within(Aut *aut, bool costless, int64_t budget) {
  return costless ? regex_condensed_in_walk_order(aut, budget) : encoded_within(aut, budget);
}

// The power n of once, a canonical machine (canonical_within) with a cycle,
// when the powers stop growing before n copies: once squared as long as the
// square has at most kRegexStableStates states, until a square is its own
// square (then that power is closed under catenation and is every higher
// power; a closure is its own square at once). nullptr when no square up to
// n is, or past the bound.
Aut *stable_power(Aut *once, bool costless, int n) {
  Aut *power = aut_retain(once);
  for (int64_t m = 1; m < n && power->cls->numstates(power) <= kRegexStableStates; m *= 2) {
    Aut *twice = regex_drop_epsilons(AUTCatenate(regex_basic_copy(power), power, AUTConsume),
                                     AUTConsume, TAMPathAll);
    Aut *square = canonical_within(twice, costless, product_budget(power, power));
    aut_release(twice);
    if (square == nullptr) break;
    if (costless ? regex_same_machine(power, square) : regex_isomorphic(power, square)) {
      aut_release(square);
      return power;
    }
    aut_release(power);
    power = square;
  }
  aut_release(power);
  return nullptr;
}

// The power n > 1 of once, a minimal machine, as n - 1 products with once,
// each condensed; nullptr once the products hold more than limit states in
// all.
Aut *power_by_products(Aut *once, int n, int64_t limit) {
  Aut *power = regex_basic_copy(once);
  int64_t built = 0;
  for (int i = 1; i < n && power != nullptr; ++i) {
    const int64_t budget = std::max(product_budget(power, once), kRegexOperandFloor);
    power = condensed_product(power, once, budget);
    if (power != nullptr && (built += power->cls->numstates(power)) > limit) {
      aut_release(power);
      power = nullptr;
    }
  }
  return power;
}

// The power n > 1 of aut as the empty string or 1 to n of aut's other
// strings B in a row: copies of B whose final states stay final and link to
// the next copy's start, free of epsilons; nullptr when its states cannot be
// numbered.
Aut *copies_of_nonempty(Aut *aut, int n) {
  const int k = aut->cls->numstates(aut), start = aut->cls->start(aut);
  const bool unentered = AUTQueryProps(aut, AUTPropStartUnentered) != 0;
  if ((int64_t)n * (k + (unentered ? 0 : 1)) > INT_MAX) return nullptr;
  Aut *b = regex_basic_copy(aut);
  if (unentered)
    b->cls->setfinal(b, start, kAutInfinity);
  else
    regex_fresh_start(b, start);
  Aut *r = regex_drop_epsilons(repeat_in_place(b, n, true), AUTConsume, TAMPathAll);
  r->cls->setfinal(r, r->cls->start(r), 0.0f);
  return r;
}

// Whether aut accepts the empty string at no cost and has no empty arc: the
// powers that may stop growing.
bool accepts_empty_freely(Aut *aut) {
  if (!aut_class_flags(aut->cls, AUTClassHasNumstates)) return false;
  const int start = aut->cls->start(aut);
  return start != -1 && aut->cls->final(aut, start) == 0.0f &&
         AUTQueryProps(aut, AUTPropNoEps) != 0;
}

// Whether every arc of aut is empty on both sides (its language is at most
// the empty string).
bool only_empty_arcs(Aut *aut) {
  AutStateIter it;
  state_iter_open(&it, aut);
  bool only = true;
  for (int s; only && (s = state_iter_next(&it)) != -1;) {
    AutArc *arcs;
    const int m = aut->cls->arcs(aut, s, &arcs);
    for (int k = 0; k < m && only; ++k) only = arcs[k].in == 0 && arcs[k].out == 0;
  }
  state_iter_close(&it);
  return only;
}

// The power n of aut by the constructions of the file's comment that the
// route allows, in that order, or nullptr (aut untouched) for the defined
// copies.
Aut *faster_power(Aut *aut, int n, unsigned route, RegexBudget *budget) {
  const bool costless = regex_costless_acceptor(aut);
  if (!accepts_empty_freely(aut)) return nullptr;
  const int k = aut->cls->numstates(aut);
  if ((int64_t)n * k < kRegexCondenseFromStates) return nullptr;
  Aut *once = nullptr;
  if (route & (TAMPathStablePower | TAMPathPowerProducts)) {
    once = canonical_within(aut, costless,
                            std::max(kRegexOperandOverlap * (int64_t)k, kRegexOperandFloor));
  }
  const bool cyclic = once != nullptr && AUTQueryProps(once, AUTPropAcyclic) == 0;
  Aut *p = nullptr;
  if (cyclic && (route & TAMPathStablePower)) p = stable_power(once, costless, n);
  if (p == nullptr && costless && (route & TAMPathNonemptyCopies)) {
    Copies copies;
    // Where the defined copies do not spread, they cost about what the
    // copies of B would.
    if (copies_of(aut, n, &copies) && copies.states >= kRegexCondenseFromStates &&
        copies.arcs > kRegexPowerSpread * copies.own) {
      if (Aut *b = copies_of_nonempty(aut, n)) {
        // The defined copies cost at least their arcs: condensing may do as
        // much work before it steps aside. Where results are not condensed,
        // the copies are only determinized, which keeps the sets of their
        // states that each string reaches apart.
        // Under a budget, at most what it has left, and what the subsets
        // held is counted; past it the budget is spent.
        int64_t defined = (int64_t)std::min(copies.arcs, (double)INT64_MAX / 2);
        const bool limited = budget != nullptr && budget->limited();
        if (limited) defined = std::min(defined, budget->left());
        const int64_t overlap = kRegexResultOverlap * regex_states_of(b);
        const bool condense = (route & TAMPathCondenseResults) != 0;
        auto within = [&](int64_t most) {
          bool exceeded = false;
          Aut *det =
              regex_subsets_within(b, most, RegexShared::kUnchecked, &exceeded, limited);
          if (limited) budget->charge(det != nullptr ? regex_states_of(det) : exceeded ? most : 0);
          return det == nullptr || !condense ? det : AUTMinimize(det, AUTConsume);
        };
        p = within(std::min(overlap, defined));
        if (p == nullptr && cyclic && (route & TAMPathPowerProducts))
          p = power_by_products(once, n, defined);
        // Outside an exact attempt's budget, the library's determinization,
        // whose merges take large subsets faster, and bounded by what it
        // makes: the copies' subsets can hold many states but be few (a
        // string's subset known by how far it reached, as in powers of a
        // chain), where the defined copies' own determinization would meet
        // as many subsets, each of more states and arcs.
        auto by_library = [&](int64_t most, bool arcs) {
          Aut *det = regex_determinized_within(b, most, arcs);
          return det == nullptr || !condense ? det : AUTMinimize(det, AUTConsume);
        };
        if (p == nullptr && defined > overlap)
          p = limited ? within(defined) : by_library(defined, true);
        if (p == nullptr && !limited)
          p = by_library(kRegexPowerSubsets * regex_states_of(b), false);
        aut_release(b);
        if (limited && budget->spent()) {
          if (p != nullptr) aut_release(p);
          if (once != nullptr) aut_release(once);
          return nullptr;
        }
      }
    }
  }
  if (once != nullptr) aut_release(once);
  return p;
}

// The states and arcs that the defined copies of aut to the n hold once
// their epsilons are removed, or at least as many: exact for a costless
// acceptor whose start is final and which has no epsilon arc, else each
// final state of a copy taken to receive the start's arcs of every later
// copy when aut may accept the empty string, of the next one when not.
double defined_copies_size(Aut *aut, int n) {
  Copies c;
  if (accepts_empty_freely(aut) && regex_costless_acceptor(aut) && copies_of(aut, n, &c))
    return (double)c.states + c.arcs;
  const int k = aut->cls->numstates(aut), start = aut->cls->start(aut);
  if (start == -1) return 0;
  double arcs = 0, finals = 0, start_arcs = 0;
  bool empty_arcs = aut->cls->final(aut, start) != kAutInfinity;
  for (int s = 0; s < k; ++s) {
    AutArc *a;
    const int m = aut->cls->arcs(aut, s, &a);
    arcs += m;
    if (s == start) start_arcs = m;
    for (int j = 0; j < m && !empty_arcs; ++j) empty_arcs = a[j].in == 0 && a[j].out == 0;
    if (aut->cls->final(aut, s) != kAutInfinity) finals += 1;
  }
  const double links = empty_arcs ? (double)n * ((double)n - 1) / 2 : (double)n;
  return (double)n * ((double)k + arcs) + finals * start_arcs * links;
}

}  // namespace

Aut *regex_repeat(RegexArg a, int n, unsigned route, RegexBudget *budget) {
  if (n <= 0) {
    regex_done(a);
    return TAMEpsilonMachine();
  }
  if (n == 1) return regex_hold(a);
  Aut *aut = a.aut;
  if ((route & TAMPathPowerOfEmpty) && AUTQueryProps(aut, AUTPropCostless) != 0 &&
      only_empty_arcs(aut)) {
    // Every copy is entered by empty arcs alone and adds nothing: epsilon
    // removal leaves the first copy's start, final or not.
    if (a.owned && aut->refcount == 1) return AUTDropEpsilonsMode(aut, AUTConsume);
    Aut *r = AUTDropEpsilonsMode(aut, AUTNorm);
    regex_done(a);
    return r;
  }
  Aut *p = faster_power(aut, n, route, budget);
  if (budget != nullptr && budget->spent()) {
    regex_done(a);
    return nullptr;
  }
  if (p != nullptr) {
    regex_done(a);
    return p;
  }
  // Under a budget, copies that would outgrow what is left are not begun.
  if (budget != nullptr && budget->limited() &&
      aut_class_flags(aut->cls, AUTClassHasNumstates) &&
      defined_copies_size(aut, n) > (double)budget->left()) {
    regex_done(a);
    budget->give_way();
    return nullptr;
  }
  // Every state of the defined copies has a number: a power whose copies
  // would number more states than an int holds is refused before anything
  // is copied.
  const int k = AUTStateCount(aut);
  if ((int64_t)n * k > INT_MAX)
    aut_fatalf("Power %d of a machine of %d states has too many states to number -- TAMRepeat", n,
               k);
  Aut *r = (route & TAMPathOnePassPower) ? repeat_in_place(regex_basic_copy(aut), n)
                                         : catenated_copies(aut, n);
  regex_done(a);
  r = regex_drop_epsilons(r, AUTConsume, route);
  return regex_condensed_result(r, kRegexResult, route);
}

Aut *regex_repeat_lazily(Aut *aut, int n) {
  // A lazy power of a lazy machine numbers its states only as it is
  // explored.
  if (aut_class_flags(aut->cls, AUTClassHasNumstates)) {
    const int k = AUTStateCount(aut);
    if ((int64_t)n * k > INT_MAX)
      aut_fatalf("Power %d of a machine of %d states has too many states to number -- TAMRepeat",
                 n, k);
  }
  Aut *r = regex_basic_copy(aut);
  for (int i = 1; i < n; ++i) {
    Aut *next = AUTCatenate(r, aut, AUTDelay);
    aut_release(r);
    r = next;
  }
  return regex_drop_epsilons(r, AUTDelay, 0);
}
