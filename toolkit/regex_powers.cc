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
//   reads them again for every subset. Where E's minimal machine reads one
//   set of letters at every step (a chain: its language every string over
//   those letters of the lengths of its final states), the power's minimal
//   machine is the chain of the lengths that at most n of E's strings in a
//   row can have, found at once (TAMPathPowerProducts). Otherwise, where the
//   copies free of epsilons hold 64 states or more, the power is the empty
//   string or 1 to n strings of E's other strings B in a row: copies of B (a
//   start that is not final, entered by no arc) whose final states stay
//   final and link to the next copy's start, a machine linear in n
//   (TAMPathNonemptyCopies). A subset that their determinization meets,
//   with the states of every later copy beside it, is the subset that the
//   defined copies' determinization meets on the same strings; each of their
//   states reads E's arcs and those of one start, where a state of the
//   defined copies reads the starts of all later copies. A longest string
//   of the power uses every copy and ends in a longest string of the last
//   copy's B, so the final states without arcs that it reaches are the
//   defined copies' own. The copies are condensed where results are
//   condensed (TAMPathCondenseResults), else determinized only (each string
//   then reaches one state, and two strings the same one exactly when they
//   reached the same set of the copies' states: the ends are kept), while
//   their subsets overlap little; where their subsets count copies, as in
//   (a* b?)^n, and the language is infinite, E's minimal machine is
//   catenated onto the power one copy at a time, each product condensed, as
//   long as the products hold no more states in all than the defined copies
//   would hold arcs (TAMPathPowerProducts); past that, the copies are
//   determinized by the library while it makes no more states and arcs than
//   the defined copies hold arcs, or no more than kRegexPowerSubsets subsets
//   a state of theirs. (Where their subsets are many, as for a power of a
//   union of words of several lengths, the defined copies, whose states are
//   closed upwards, meet fewer of them: they are the last resort.)
//   Under a budget (toolkit/regex_budget.h) the work of each is counted, and
//   the defined copies are not begun when they would count more than is
//   left.
#include <algorithm>
#include <climits>
#include <cstring>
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

// x followed by y, condensed in walk order within most states held in its
// subsets (x consumed, y kept), or nullptr.
Aut *condensed_product(Aut *x, Aut *y, int64_t most, RegexBudget *work) {
  Aut *product = regex_drop_epsilons(AUTCatenate(x, y, AUTConsume), AUTConsume, TAMPathAll);
  regex_charge_size(work, product);
  Aut *r = regex_condensed_in_walk_order(product, most, work);
  aut_release(product);
  return r;
}

// The bound of a product of a machine of n states: its subsets may hold
// kRegexResultOverlap times its states.
int64_t product_budget(Aut *x, Aut *y) {
  return kRegexResultOverlap * (regex_states_of(x) + regex_states_of(y));
}

// The canonical machine of aut within most states held in its subsets: for
// a costless acceptor its minimal machine in walk order, for anything else
// its encoded one (labels and costs determinized together, minimized and
// decoded). nullptr past the bound. aut is left alone.
Aut *canonical_within(Aut *aut, bool costless, int64_t most, RegexBudget *work) {
  return costless ? regex_condensed_in_walk_order(aut, most, work)
                  : regex_minimized_encoded(aut, AUTNorm, most, work);
}

// The power n of once, a canonical machine (canonical_within) with a cycle,
// when the powers stop growing before n copies: once squared as long as the
// square has at most kRegexStableStates states, until a square is its own
// square (then that power is closed under catenation and is every higher
// power; a closure is its own square at once). nullptr when no square up to
// n is, or past the bound.
Aut *stable_power(Aut *once, bool costless, int n, RegexBudget *work) {
  Aut *power = aut_retain(once);
  for (int64_t m = 1; m < n && power->cls->numstates(power) <= kRegexStableStates; m *= 2) {
    Aut *twice = regex_drop_epsilons(AUTCatenate(regex_basic_copy(power), power, AUTConsume),
                                     AUTConsume, TAMPathAll);
    regex_charge_size(work, twice);
    Aut *square = canonical_within(twice, costless, product_budget(power, power), work);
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
Aut *power_by_products(Aut *once, int n, int64_t limit, RegexBudget *work) {
  Aut *power = regex_basic_copy(once);
  int64_t built = 0;
  for (int i = 1; i < n && power != nullptr; ++i) {
    const int64_t most = std::max(product_budget(power, once), kRegexOperandFloor);
    power = condensed_product(power, once, most, work);
    if (power != nullptr && (built += power->cls->numstates(power)) > limit) {
      aut_release(power);
      power = nullptr;
    }
  }
  return power;
}

// Whether the minimal machine m reads one set of letters at every step: its
// states 0, 1, ..., k in a row, each but the last with the same arcs (but
// for their destination, the next state) and the last with none. Its
// language is then every string over those letters whose length is that of
// one of its final states. The letters' arcs into *letters, and for each
// length whether a string of it ends there into *finals.
bool chain_of(Aut *m, std::vector<AutArc> *letters, std::vector<char> *finals) {
  if (!aut_class_flags(m->cls, AUTClassHasNumstates)) return false;
  const int k = m->cls->numstates(m);
  if (k < 2 || m->cls->start(m) != 0) return false;
  AutArc *arcs;
  int count = m->cls->arcs(m, 0, &arcs);
  letters->assign(arcs, arcs + count);
  finals->assign((size_t)k, 0);
  for (int s = 0; s < k; ++s) {
    const float f = m->cls->final(m, s);
    if (f != kAutInfinity && f != 0.0f) return false;
    (*finals)[(size_t)s] = f != kAutInfinity;
    count = m->cls->arcs(m, s, &arcs);
    if (count != (s == k - 1 ? 0 : (int)letters->size())) return false;
    for (int j = 0; j < count; ++j) {
      const AutArc &a = arcs[j], &l = (*letters)[(size_t)j];
      if (a.dest != s + 1 || a.in != l.in || a.out != l.out ||
          memcmp(&a.cost, &l.cost, sizeof a.cost) != 0)
        return false;
    }
  }
  return !letters->empty() && (*finals)[0] && (*finals)[(size_t)k - 1];
}

// The power n > 1 of once, a minimal machine that reads one set of letters
// at every step and accepts the empty string (chain_of): every string over
// those letters whose length is a sum of at most n lengths of once's
// strings. Its minimal machine is the chain of those lengths, numbered as
// condensing would number it, built at once: the fewest of once's nonempty
// strings whose lengths make each length found by a sliding minimum over
// each run of once's lengths. nullptr when its states could not be
// numbered, or when that work would pass bound.
Aut *chain_power(Aut *once, int n, double bound, RegexBudget *work) {
  std::vector<AutArc> letters;
  std::vector<char> finals;
  if (!chain_of(once, &letters, &finals)) return nullptr;
  const int64_t k = (int64_t)finals.size() - 1, longest = (int64_t)n * k;
  if (longest >= INT_MAX) return nullptr;
  // The runs [first, last] of the lengths of once's nonempty strings.
  std::vector<std::pair<int64_t, int64_t>> runs;
  for (int64_t l = 1; l <= k; ++l) {
    if (!finals[(size_t)l]) continue;
    if (!runs.empty() && runs.back().second == l - 1)
      runs.back().second = l;
    else
      runs.emplace_back(l, l);
  }
  const double steps = (double)(longest + 1) * (double)runs.size();
  if (steps > bound) return nullptr;
  regex_charge(work, (int64_t)steps);
  // pieces[l]: the fewest nonempty strings whose lengths add up to l.
  constexpr int kNone = INT_MAX;
  std::vector<int> pieces((size_t)longest + 1, kNone);
  pieces[0] = 0;
  std::vector<std::vector<int64_t>> window(runs.size());
  std::vector<size_t> front(runs.size(), 0);
  for (int64_t l = 1; l <= longest; ++l) {
    int best = kNone;
    for (size_t r = 0; r < runs.size(); ++r) {
      // The window of earlier lengths l - last .. l - first, its fewest
      // pieces at its front.
      std::vector<int64_t> &w = window[r];
      const int64_t enter = l - runs[r].first;
      if (enter >= 0) {
        while (w.size() > front[r] && pieces[(size_t)w.back()] >= pieces[(size_t)enter])
          w.pop_back();
        w.push_back(enter);
      }
      while (w.size() > front[r] && w[front[r]] < l - runs[r].second) ++front[r];
      if (w.size() > front[r]) best = std::min(best, pieces[(size_t)w[front[r]]]);
    }
    pieces[(size_t)l] = best == kNone ? kNone : best + 1;
  }
  Aut *r = AUTNewEmpty(0, &aut_basic_class);
  r->cls->addstates(r, (int)longest + 1);
  r->cls->setstart(r, 0);
  std::vector<AutArc> arcs = letters;
  for (int64_t l = 0; l <= longest; ++l) {
    r->cls->setfinal(r, (int)l, pieces[(size_t)l] <= n ? 0.0f : kAutInfinity);
    if (l == longest) break;
    for (AutArc &a : arcs) a.dest = (int)l + 1;
    r->cls->setarcs(r, (int)l, arcs.data(), (int)arcs.size());
  }
  const uint32_t props = AUTPropAcyclic | AUTPropInputDeterministic | AUTPropNoEps;
  r->cls->setprops(r, props, props);
  regex_charge(work, (int64_t)(longest + 1) * (int64_t)(letters.size() + 1));
  return r;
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
Aut *faster_power(Aut *aut, int n, unsigned route, RegexBudget *work) {
  const bool costless = regex_costless_acceptor(aut);
  if (!accepts_empty_freely(aut)) return nullptr;
  const int k = aut->cls->numstates(aut);
  if ((int64_t)n * k < kRegexCondenseFromStates) return nullptr;
  Copies copies;
  const bool counted = costless && copies_of(aut, n, &copies);
  Aut *once = nullptr;
  if (route & (TAMPathStablePower | TAMPathPowerProducts)) {
    once = canonical_within(aut, costless,
                            std::max(kRegexOperandOverlap * (int64_t)k, kRegexOperandFloor), work);
  }
  const bool cyclic = once != nullptr && AUTQueryProps(once, AUTPropAcyclic) == 0;
  Aut *p = nullptr;
  if (cyclic && (route & TAMPathStablePower)) p = stable_power(once, costless, n, work);
  // The chain of lengths where the copies would be large enough to condense,
  // and could be numbered.
  if (p == nullptr && once != nullptr && !cyclic && counted &&
      copies.states >= kRegexCondenseFromStates && (int64_t)n * k <= INT_MAX &&
      (route & TAMPathPowerProducts))
    p = chain_power(once, n, std::max(copies.arcs, (double)kRegexOperandFloor), work);
  if (p == nullptr && counted && copies.states >= kRegexCondenseFromStates &&
      (route & TAMPathNonemptyCopies)) {
    if (Aut *b = copies_of_nonempty(aut, n)) {
      regex_charge_size(work, b);
      // The defined copies cost at least their arcs: condensing may do as
      // much work before it steps aside (under a budget, at most what it has
      // left). Where results are not condensed, the copies are only
      // determinized, which keeps the sets of their states that each string
      // reaches apart.
      const int64_t defined =
          std::min((int64_t)std::min(copies.arcs, (double)INT64_MAX / 2), regex_left(work));
      const int64_t overlap = kRegexResultOverlap * regex_states_of(b);
      const bool condense = (route & TAMPathCondenseResults) != 0;
      auto within = [&](int64_t most) {
        Aut *det = regex_subsets_within(b, most, RegexShared::kUnchecked, nullptr,
                                        work != nullptr, work);
        return det == nullptr || !condense ? det : regex_minimized(det, work);
      };
      p = within(std::min(overlap, defined));
      if (p == nullptr && cyclic && (route & TAMPathPowerProducts))
        p = power_by_products(once, n, defined, work);
      // Then the library's determinization, whose merges take large subsets
      // faster, bounded by what it makes: the copies' subsets can hold many
      // states but be few (a string's subset known by how far it reached,
      // as in powers of a chain), where the defined copies' own
      // determinization would meet as many subsets, each of more states and
      // arcs.
      auto by_library = [&](int64_t most, bool arcs) {
        Aut *det = regex_determinized_within(b, most, arcs, nullptr, work);
        return det == nullptr || !condense ? det : regex_minimized(det, work);
      };
      if (p == nullptr && defined > overlap) p = by_library(defined, true);
      if (p == nullptr && !regex_spent(work))
        p = by_library(kRegexPowerSubsets * regex_states_of(b), false);
      aut_release(b);
    }
  }
  if (once != nullptr) aut_release(once);
  return regex_within(work, p);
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
  if (regex_spent(budget)) {
    regex_done(a);
    return nullptr;
  }
  if (p != nullptr) {
    regex_done(a);
    return p;
  }
  // Under a budget, copies that would outgrow what is left are not begun.
  // Where the copies are tied start to start (aut accepts the empty string),
  // epsilon removal finds each of their arcs through a closure over the
  // later copies: kRegexClosurePasses units for each.
  const bool tied = accepts_empty_freely(aut);
  const int64_t passes = tied ? kRegexClosurePasses : 1;
  if (budget != nullptr && budget->limited() &&
      aut_class_flags(aut->cls, AUTClassHasNumstates) &&
      defined_copies_size(aut, n) * (double)passes > (double)budget->left()) {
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
  if (tied) regex_charge_size(budget, r, kRegexClosurePasses - 1);
  return regex_within(budget, regex_condensed_result(r, kRegexResult, route, budget));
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
