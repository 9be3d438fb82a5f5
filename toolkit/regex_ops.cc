// The operators of the expression language.
//
// Ownership inside the operators: an intermediate machine that an operator
// made itself is always passed on to the next step in mode AUTConsume (or,
// when the operator runs lazily, handed to the next lazy step and then
// released), so that no mode leaves a machine behind.
#include "toolkit/regex_ops.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <tuple>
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

// A "basic" machine that epsilon removal would give back as it is: known
// to be trim, with a start, without epsilon arcs, each state's arcs strictly
// ascending in (input, output, destination), and no cost that adding 0
// changes (-0, NaN). Products of epsilon-free deterministic operands are
// such; skipping the removal spares a copy of the whole machine.
bool epsilon_free_form(Aut *aut) {
  if (aut->cls != &aut_basic_class || aut->cls->start(aut) == -1) return false;
  uint32_t known;
  const uint32_t values = aut->cls->props(aut, &known);
  if (!(known & values & AUTPropTrim)) return false;
  auto plain = [](float c) { return c == c && !(c == 0.0f && std::signbit(c)); };
  const int n = aut->cls->numstates(aut);
  for (int s = 0; s < n; ++s) {
    if (!plain(aut->cls->final(aut, s))) return false;
    AutArc *arcs;
    const int m = aut->cls->arcs(aut, s, &arcs);
    for (int k = 0; k < m; ++k) {
      const AutArc &a = arcs[k];
      if ((a.in == 0 && a.out == 0) || !plain(a.cost)) return false;
      if (k == 0) continue;
      const AutArc &b = arcs[k - 1];
      if (std::tie(b.in, b.out, b.dest) >= std::tie(a.in, a.out, a.dest)) return false;
    }
  }
  return true;
}

// Epsilon removal of a machine that the operator made itself: consumed,
// or under AUTDelay given to its lazy form. A machine in epsilon-free form
// is its own result, with the properties the removal records.
Aut *drop_epsilons(Aut *aut, int mode) {
  if (mode != AUTDelay && epsilon_free_form(aut)) {
    const uint32_t v = aut->type == 0 ? AUTPropNoEps | AUTPropNoInputEps | AUTPropNoOutputEps
                                      : AUTPropNoEps;
    aut->cls->setprops(aut, v, v);
    return aut;
  }
  return then(aut, AUTDropEpsilonsMode, mode);
}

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

// ---------------------------------------------------------------------------
// Condensing between the operators
//
// The parser condenses the whole expression at the end, and a costless
// acceptor then comes out as its minimal deterministic machine whatever
// machine of the same language was built. So where the next steps depend
// only on a machine's language (the operands of intersection, difference and
// complement, the results of closures, powers and unions), a large costless
// acceptor is condensed on the spot: an intersection of deterministic
// operands stays deterministic and small, where one of nondeterministic
// operands grows with the product of their subsets, which the final
// determinization then meets all at once; a long alternation of words is
// held as the minimal machines of its parts instead of one chain per word.
// Machines below the size bound pass untouched, so small expressions pay
// nothing (and come out exactly as before).
constexpr int kCondenseFromStates = 64;

// How far one condensing may go: the fewest states of a machine worth it,
// and the most states its subset construction may reach, growth times its
// own states or floor, whichever is more (growth 0: no bound). A machine
// that would outgrow the bound is left as it is: condensing it would cost
// more than the steps it was to speed up, which may never meet those
// subsets. With smaller set, a condensed machine is kept only when it has
// no more states than the machine itself.
struct CondenseBound {
  int from;
  int growth;
  int floor;
  bool smaller;
};
// A large machine.
constexpr CondenseBound kLargeMachine = {kCondenseFromStates, 4, 4096, false};
// A large machine that the caller determinizes in any case.
constexpr CondenseBound kDeterminizedAnyway = {kCondenseFromStates, 0, 0, false};
// The small operand of a large intersection or difference: condensed when
// that does not make it larger, so that the product is deterministic too.
constexpr CondenseBound kBesideLarge = {2, 0, kCondenseFromStates * 4, true};
// Not condensed.
constexpr CondenseBound kKept = {INT_MAX, 0, 0, false};

// The deterministic machine of aut as AUTDeterminizeMode would materialise
// it (the lazy machine's states copied in the order they are numbered), or
// nullptr once it has more than limit states. aut is left alone.
Aut *determinize_within(Aut *aut, int64_t limit) {
  Aut *d = AUTDeterminizeMode(aut, AUTDelay);
  Aut *r = AUTNewEmpty(aut->type, &aut_basic_class);
  const int start = d->cls->start(d);
  int64_t known = start + 1;
  for (int64_t s = 0; s < known; ++s) {
    AutArc *arcs;
    const int n = d->cls->arcs(d, (int)s, &arcs);
    for (int k = 0; k < n; ++k)
      if ((int64_t)arcs[k].dest >= known) known = (int64_t)arcs[k].dest + 1;
    if (known > limit) {
      aut_release(r);
      aut_release(d);
      return nullptr;
    }
    const int have = r->cls->numstates(r);
    if (known > have) r->cls->addstates(r, (int)(known - have));
    r->cls->setfinal(r, (int)s, d->cls->final(d, (int)s));
    r->cls->setpotential(r, (int)s, d->cls->potential(d, (int)s));
    r->cls->setarcs(r, (int)s, arcs, n);
  }
  r->cls->setstart(r, start);
  uint32_t known_props;
  const uint32_t values = d->cls->props(d, &known_props);
  r->cls->setprops(r, values & known_props, known_props);
  aut_release(d);
  return r;
}

// The minimal deterministic machine of aut when it is a costless acceptor
// without epsilon arcs within the bound (aut's reference consumed), else
// nullptr with aut left as it is.
Aut *condensed_or_null(Aut *aut, const CondenseBound &bound) {
  if (aut->type != 0 || !aut_class_flags(aut->cls, AUTClassHasNumstates)) return nullptr;
  const int n = aut->cls->numstates(aut);
  if (n < bound.from || aut->cls->start(aut) == -1) return nullptr;
  const uint32_t wanted = AUTPropCostless | AUTPropNoEps | AUTPropInputDeterministic;
  const uint32_t props = AUTQueryProps(aut, wanted);
  if ((props & (AUTPropCostless | AUTPropNoEps)) != (AUTPropCostless | AUTPropNoEps))
    return nullptr;
  if (props & AUTPropInputDeterministic) {
    if (!bound.smaller) return AUTMinimize(aut, AUTConsume);
    aut_retain(aut);
  }
  const int64_t limit = bound.growth == 0 && bound.floor == 0
                            ? INT_MAX
                            : std::max<int64_t>((int64_t)n * bound.growth, bound.floor);
  Aut *det = props & AUTPropInputDeterministic ? aut : determinize_within(aut, limit);
  if (det == nullptr) return nullptr;
  Aut *min = AUTMinimize(det, AUTConsume);
  if (bound.smaller && min->cls->numstates(min) > n) {
    aut_release(min);
    return nullptr;
  }
  aut_release(aut);
  return min;
}

// aut, or in its place (its reference consumed) its minimal deterministic
// machine when it is a costless acceptor without epsilon arcs within the
// bound.
Aut *condensed(Aut *aut, const CondenseBound &bound) {
  Aut *min = condensed_or_null(aut, bound);
  return min != nullptr ? min : aut;
}

// The states of a machine, 0 for a class that does not count them.
int64_t states_of(Aut *aut) {
  return aut_class_flags(aut->cls, AUTClassHasNumstates) ? aut->cls->numstates(aut) : 0;
}

// The operands of an intersection or a difference, which need only their
// languages: a large one within kLargeMachine, and beside a large one a
// small one too. Under AUTConsume the caller's references pass to the
// results; under the other modes the caller keeps its machines and gets
// references of its own to release (on the machines themselves, or on the
// condensed ones). The second operand of a difference is determinized
// anyway (determinized_b).
void operands(Aut **a, Aut **b, int mode, bool determinized_b) {
  const bool large = states_of(*a) + states_of(*b) >= kCondenseFromStates;
  auto bound_of = [&](Aut *x, bool anyway) {
    if (states_of(x) >= kCondenseFromStates) return anyway ? kDeterminizedAnyway : kLargeMachine;
    return large && !anyway ? kBesideLarge : kKept;
  };
  const CondenseBound ba = bound_of(*a, false), bb = bound_of(*b, determinized_b);
  if (mode != AUTConsume) {
    aut_retain(*a);
    aut_retain(*b);
  }
  *a = condensed(*a, ba);
  *b = condensed(*b, bb);
}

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

// The minimal deterministic machine of the costless acceptor aut, free of
// epsilon arcs, with its states numbered as the subset construction meets
// them (also when aut is deterministic already), or nullptr, aut released,
// once the construction passes kLargeMachine's bound on aut's states.
Aut *condensed_in_walk_order(Aut *aut) {
  const int64_t limit =
      std::max<int64_t>((int64_t)aut->cls->numstates(aut) * kLargeMachine.growth,
                        kLargeMachine.floor);
  Aut *det = determinize_within(aut, limit);
  aut_release(aut);
  return det == nullptr ? nullptr : AUTMinimize(det, AUTConsume);
}

// x followed by y, condensed in walk order (x consumed, y kept), or nullptr.
Aut *condensed_product(Aut *x, Aut *y) {
  return condensed_in_walk_order(drop_epsilons(catenate_in_place(x, y), AUTConsume));
}

// Two condensed machines the same, state for state.
bool same_machine(Aut *x, Aut *y) {
  const int n = x->cls->numstates(x);
  if (y->cls->numstates(y) != n || x->cls->start(x) != y->cls->start(y)) return false;
  for (int s = 0; s < n; ++s) {
    const float fx = x->cls->final(x, s), fy = y->cls->final(y, s);
    if (memcmp(&fx, &fy, sizeof fx) != 0) return false;
    AutArc *ax, *ay;
    const int m = x->cls->arcs(x, s, &ax);
    if (y->cls->arcs(y, s, &ay) != m) return false;
    for (int k = 0; k < m; ++k)
      if (ax[k].in != ay[k].in || ax[k].out != ay[k].out || ax[k].dest != ay[k].dest ||
          memcmp(&ax[k].cost, &ay[k].cost, sizeof(float)) != 0)
        return false;
  }
  return true;
}

// The most states of a power that stable_power squares.
constexpr int kStableStates = 1024;

// The power n of once, the minimal machine of a language with a cycle, when
// the powers stop growing before n copies: once squared as long as the
// square has at most kStableStates states, until a square is its own square
// (then that power is closed under catenation and is every higher power; a
// closure is its own square at once). nullptr when no square up to n is,
// or past the bound.
Aut *stable_power(Aut *once, int n) {
  Aut *power = aut_retain(once);
  for (int64_t m = 1; m < n && power->cls->numstates(power) <= kStableStates; m *= 2) {
    Aut *square = condensed_product(basic_copy_of(power), power);
    if (square == nullptr) break;
    if (same_machine(power, square)) {
      aut_release(square);
      return power;
    }
    aut_release(power);
    power = square;
  }
  aut_release(power);
  return nullptr;
}

// The most states that the products of power_by_products may build in all.
constexpr int64_t kProductStates = int64_t{1} << 22;

// The power n > 1 of once, a minimal machine, as n - 1 products with once,
// each condensed; nullptr past the bound of a product or of all of them.
Aut *power_by_products(Aut *once, int n) {
  Aut *power = basic_copy_of(once);
  int64_t built = 0;
  for (int i = 1; i < n && power != nullptr; ++i) {
    power = condensed_product(power, once);
    if (power != nullptr && (built += power->cls->numstates(power)) > kProductStates) {
      aut_release(power);
      power = nullptr;
    }
  }
  return power;
}

// A new start for r, which no arc enters, with the arcs of its old start;
// its number.
int fresh_start(Aut *r, int start) {
  const int t = r->cls->addstates(r, 1);
  AutArc *arcs;
  const int n = r->cls->arcs(r, start, &arcs);
  std::vector<AutArc> copy(arcs, arcs + n);
  r->cls->setarcs(r, t, copy.data(), n);
  r->cls->setstart(r, t);
  return t;
}

// The power n > 1 of aut as the empty string or 1 to n of aut's other
// strings in a row, condensed, or nullptr when that outgrows kLargeMachine.
Aut *power_of_nonempty(Aut *aut, int n) {
  const int k = aut->cls->numstates(aut), start = aut->cls->start(aut);
  Aut *b = basic_copy_of(aut);
  if (AUTQueryProps(b, AUTPropStartUnentered)) {
    b->cls->setfinal(b, start, kAutInfinity);
  } else {
    if ((int64_t)n * (k + 1) > INT_MAX) {
      aut_release(b);
      return nullptr;
    }
    fresh_start(b, start);
  }
  Aut *r = repeat_in_place(b, n, true);
  r->cls->setfinal(r, r->cls->start(r), 0.0f);
  return condensed_in_walk_order(drop_epsilons(r, AUTConsume));
}

// The states that epsilon removal keeps of n copies in a row of aut, a
// costless acceptor without epsilon arcs whose start is final, or -1 when
// aut has an arc of cost +Infinity. Every copy's start is reached through
// the final starts before it, and the last copy's start is final: the
// removal keeps the first start and, in every copy, the states of aut that
// are on a path from its start to a final state and entered by an arc from
// such a state.
int64_t copies_free_of_epsilons(Aut *aut, int n) {
  const int k = aut->cls->numstates(aut), start = aut->cls->start(aut);
  std::vector<std::vector<int>> back((size_t)k);
  std::vector<char> reached((size_t)k, 0), useful((size_t)k, 0);
  std::vector<int> todo{start};
  reached[(size_t)start] = 1;
  while (!todo.empty()) {
    const int s = todo.back();
    todo.pop_back();
    AutArc *arcs;
    const int m = aut->cls->arcs(aut, s, &arcs);
    for (int i = 0; i < m; ++i) {
      if (arcs[i].cost == kAutInfinity) return -1;
      back[(size_t)arcs[i].dest].push_back(s);
      if (!reached[(size_t)arcs[i].dest]) {
        reached[(size_t)arcs[i].dest] = 1;
        todo.push_back(arcs[i].dest);
      }
    }
  }
  for (int s = 0; s < k; ++s)
    if (reached[(size_t)s] && aut->cls->final(aut, s) != kAutInfinity) {
      useful[(size_t)s] = 1;
      todo.push_back(s);
    }
  while (!todo.empty()) {
    const int s = todo.back();
    todo.pop_back();
    for (int p : back[(size_t)s])
      if (!useful[(size_t)p]) {
        useful[(size_t)p] = 1;
        todo.push_back(p);
      }
  }
  int64_t entered = 0;
  bool start_entered = false;
  for (int s = 0; s < k; ++s) {
    if (!useful[(size_t)s]) continue;
    bool in = false;
    for (int p : back[(size_t)s]) in = in || useful[(size_t)p];
    if (in) {
      ++entered;
      start_entered = start_entered || s == start;
    }
  }
  return (int64_t)n * entered + (start_entered ? 0 : 1);
}

// The power n of a costless acceptor without epsilon arcs whose start is
// final, condensed, or nullptr (aut untouched) when that is not such a
// machine, the power is small, or its subsets outgrow the condensing bound.
// Copies linked one after the other would tie every start to all the later
// ones through final starts, so that epsilon removal makes arcs quadratic in
// n and determinization reads them again for every subset. Other forms give
// the same minimal machine:
// - when aut's language is infinite and its powers stop growing before n
//   (a power followed by itself is itself, as for a closure), that power,
//   found by squaring the minimal machine;
// - otherwise, since aut is the empty string or its other strings B, the
//   empty string or 1 to n strings of B in a row: copies of B (a start that
//   is not final, entered by no arc) whose final states stay final and link
//   to the next copy's start, which no epsilon arc leaves, a machine linear
//   in n;
// - when the subsets of those copies outgrow the bound (they can tell apart
//   how many copies a string may have used, as in (a* b?)^n) and the
//   language is infinite: the minimal machine of aut catenated onto the
//   power n - 1 times, each product condensed, whose subsets hold one state
//   of the power and states of aut.
// The copies in a row are condensed only when, free of epsilons, they have
// kCondenseFromStates states or more; the other forms are taken only then.
// Condensed, the copies come out numbered in the order in which a walk of
// the minimal machine meets its states when that machine has a cycle (the
// subsets are numbered as met, and the cyclic minimization keeps each
// class's lowest number, the first met): every form is condensed the same
// way, so they give the same numbers; on acyclic powers, the copies of B
// give the numbers the copies of aut give.
Aut *power_accepting_empty(Aut *aut, int n) {
  if (!costless_acceptor(aut) || !aut_class_flags(aut->cls, AUTClassHasNumstates)) return nullptr;
  const int k = aut->cls->numstates(aut), start = aut->cls->start(aut);
  if (start == -1 || (int64_t)n * k < kCondenseFromStates) return nullptr;
  if (AUTQueryProps(aut, AUTPropNoEps) == 0 || aut->cls->final(aut, start) == kAutInfinity)
    return nullptr;
  const int64_t kept = copies_free_of_epsilons(aut, n);
  if (kept < kCondenseFromStates) return nullptr;
  Aut *once = condensed_in_walk_order(basic_copy_of(aut));
  if (once == nullptr) return nullptr;
  const bool cyclic = AUTQueryProps(once, AUTPropAcyclic) == 0;
  Aut *p = cyclic ? stable_power(once, n) : nullptr;
  if (p == nullptr) p = power_of_nonempty(aut, n);
  if (p == nullptr && cyclic) p = power_by_products(once, n);
  aut_release(once);
  return p;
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
  Aut *r = mode == AUTConsume ? editable(a) : basic_copy_of(a);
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
  Aut *r = drop_epsilons(AUTKleene(aut, plus, mode), mode);
  return mode == AUTDelay ? r : condensed(r, kLargeMachine);
}

Aut *TAMRepeat(Aut *aut, int n, int mode) {
  if (n <= 0) {
    if (mode == AUTConsume) aut_release(aut);
    return TAMEpsilonMachine();
  }
  if (n == 1) return mode == AUTConsume ? aut : aut_retain(aut);
  // Every state of the result has a number: a power whose copies would
  // number more states than an int holds is refused before anything is
  // copied. (A lazy power of a lazy machine numbers its states only as it is
  // explored.)
  if (mode != AUTDelay || aut_class_flags(aut->cls, AUTClassHasNumstates)) {
    const int k = AUTStateCount(aut);
    if ((int64_t)n * k > INT_MAX)
      aut_fatalf("Power %d of a machine of %d states has too many states to number -- TAMRepeat",
                 n, k);
  }
  if (mode == AUTDelay) {
    Aut *r = basic_copy_of(aut);
    for (int i = 1; i < n; ++i) {
      Aut *next = AUTCatenate(r, aut, AUTDelay);
      aut_release(r);
      r = next;
    }
    return drop_epsilons(r, mode);
  }
  if (Aut *p = power_accepting_empty(aut, n)) {
    if (mode == AUTConsume) aut_release(aut);
    return p;
  }
  Aut *r = repeat_in_place(basic_copy_of(aut), n);
  if (mode == AUTConsume) aut_release(aut);
  return condensed(drop_epsilons(r, mode), kLargeMachine);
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
  r->cls->setfinal(r, fresh_start(r, start), 0.0f);
  return r;
}

Aut *TAMComplement(Aut *aut, TamLabelSet *set, int mode) {
  if (aut->type != 0) aut_fatalf("AUT1 must be an acceptor -- TAMComplement");
  Aut *all = basic_copy_of(TAMAnyString(set));
  Aut *eps = AUTDropEpsilonsMode(aut, mode);
  // The complement determinizes its operand in any case: condensing it
  // first only spares the difference the states that minimization merges.
  Aut *det = mode == AUTDelay ? then(eps, AUTDeterminizeMode, mode)
                              : AUTDeterminizeMode(condensed(eps, kDeterminizedAnyway), AUTConsume);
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

Aut *TAMUnite(Aut *a, Aut *b, int mode) {
  if (mode == AUTDelay) return combine(AUTUnite, a, b, mode);
  if (Aut *r = one_step_union(a, b, mode)) return r;
  return condensed(combine(AUTUnite, a, b, mode), kLargeMachine);
}

Aut *TAMCatenate(Aut *a, Aut *b, int mode) { return combine(AUTCatenate, a, b, mode); }

Aut *TAMConjoin(Aut *a, Aut *b, int mode) {
  if (mode == AUTDelay) return combine(AUTIntersectMode, a, b, mode);
  // The intersection computes a new machine and releases its first operand:
  // the operands' references go to it and to the release below.
  operands(&a, &b, mode, false);
  Aut *r = AUTIntersectMode(a, b, AUTConsume);
  aut_release(b);
  return drop_epsilons(r, AUTConsume);
}

Aut *TAMPipe(Aut *a, Aut *b, int mode) { return combine(AUTPipeMode, a, b, mode); }

Aut *TAMSubtract(Aut *a, Aut *b, int mode) {
  if (!costless_acceptor(a)) aut_fatalf("AUT1 must be a costless acceptor -- TAMSubtract");
  if (!costless_acceptor(b)) aut_fatalf("AUT2 must be a costless acceptor -- TAMSubtract");
  if (mode == AUTDelay) {
    Aut *det = AUTDeterminizeMode(b, mode);
    Aut *r = AUTDifferenceMode(a, det, mode);
    aut_release(det);  // the lazy difference holds its own reference
    return drop_epsilons(r, mode);
  }
  // b is determinized in any case; the determinization and the difference
  // release the operands' references, the caller's ones under AUTConsume.
  operands(&a, &b, mode, true);
  Aut *det = AUTDeterminizeMode(b, AUTConsume);
  Aut *r = AUTDifferenceMode(a, det, AUTConsume);
  aut_release(det);
  return drop_epsilons(r, AUTConsume);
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
    Aut *r = mode == AUTConsume ? drop_epsilons(aut, mode) : AUTDropEpsilonsMode(aut, mode);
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
