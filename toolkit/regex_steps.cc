// Small steps shared by the expression operators.
#include "toolkit/regex_steps.h"

#include <cmath>
#include <tuple>
#include <vector>

#include "toolkit/regex_paths.h"

namespace {

// Tests whether epsilon removal would return this machine unchanged: a "basic" class with a start,
// known to be trim, no NaN or -0 anywhere, no arc empty on both sides, and each state's arcs
// strictly ascending.
bool epsilon_free_form(Aut *aut) {
  if (aut->cls != &aut_basic_class || aut->cls->start(aut) == -1) return false;
  uint32_t known;
  const uint32_t values = aut->cls->props(aut, &known);
  if (!(known & values & AUTPropTrim)) return false;
  // c == c rejects NaN and the signbit test rejects -0. +Infinity passes, for example as the final
  // cost of a state that is not final.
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
      // The tuples compare lexicographically, so two equal arcs fail as well as arcs out of order.
      if (std::tie(b.in, b.out, b.dest) >= std::tie(a.in, a.out, a.dest)) return false;
    }
  }
  return true;
}

}  // namespace

// With n = 0 the result is a single state, final at cost 0, accepting only the empty string.
Aut *regex_word_machine(const int *labels, int n) {
  Aut *m = AUTNewEmpty(0, &aut_basic_class);
  int state = m->cls->addstates(m, 1);
  for (int i = 0; i < n; ++i) {
    const int next = m->cls->addstates(m, 1);
    const AutArc arc = {labels[i], labels[i], 0.0f, next};
    m->cls->addarcs(m, state, &arc, 1);
    state = next;
  }
  m->cls->setfinal(m, state, 0.0f);
  return m;
}

// -0.0f compares equal to 0.0f, so only the sign bit tells them apart.
bool regex_plain_zero(float cost) { return cost == 0.0f && !std::signbit(cost); }

Aut *regex_basic_copy(Aut *aut) { return aut_basic_class.copy(aut, &aut_basic_class); }

Aut *regex_own(const RegexArg &x) {
  // The machine is reused only when the construction owns the sole reference. Otherwise it works
  // on a copy and drops its own reference, if it holds one.
  if (x.owned && x.aut->refcount == 1) return regex_editable(x.aut);
  Aut *copy = regex_basic_copy(x.aut);
  regex_done(x);
  return copy;
}

Aut *regex_editable(Aut *aut) {
  if (aut_class_flags(aut->cls, AUTClassMutable) == AUTClassMutable) return aut;
  return AUTAsClass(aut, &aut_basic_class);
}

Aut *regex_then(Aut *aut, Aut *(*step)(Aut *, int), int mode) {
  if (mode != AUTDelay) return step(aut, AUTConsume);
  Aut *next = step(aut, AUTDelay);
  aut_release(aut);
  return next;
}

Aut *regex_drop_epsilons(Aut *aut, int mode, unsigned route) {
  // For an acceptor (type 0) all three no-epsilon properties are recorded; a transducer gets only
  // AUTPropNoEps.
  if (mode != AUTDelay && (route & TAMPathEpsilonFree) && epsilon_free_form(aut)) {
    const uint32_t v = aut->type == 0 ? AUTPropNoEps | AUTPropNoInputEps | AUTPropNoOutputEps
                                      : AUTPropNoEps;
    aut->cls->setprops(aut, v, v);
    return aut;
  }
  return regex_then(aut, AUTDropEpsilonsMode, mode);
}

bool regex_costless_acceptor(Aut *aut) {
  return aut->type == 0 && AUTQueryProps(aut, AUTPropCostless) != 0;
}

int64_t regex_states_of(Aut *aut) {
  return aut_class_flags(aut->cls, AUTClassHasNumstates) ? aut->cls->numstates(aut) : 0;
}

// Counts states plus arcs, so 3 states with 4 arcs in all give 7.
int64_t regex_size_of(Aut *aut) {
  if (!aut_class_flags(aut->cls, AUTClassHasNumstates)) return 0;
  const int n = aut->cls->numstates(aut);
  int64_t size = n;
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    size += aut->cls->arcs(aut, s, &arcs);
  }
  return size;
}

int regex_fresh_start(Aut *r, int start) {
  const int t = r->cls->addstates(r, 1);
  AutArc *arcs;
  const int n = r->cls->arcs(r, start, &arcs);
  // The arcs are copied out of r before setarcs writes to that same machine.
  std::vector<AutArc> copy(arcs, arcs + n);
  r->cls->setarcs(r, t, copy.data(), n);
  r->cls->setstart(r, t);
  return t;
}

// First a forward search from the start over finite arcs records reached states and back links.
// Then a backward search from the reached finite finals marks the useful states.
RegexUseful regex_useful_states(Aut *aut) {
  const int n = aut->cls->numstates(aut), start = aut->cls->start(aut);
  RegexUseful u;
  u.useful.assign((size_t)n, 0);
  u.back.resize((size_t)n);
  // A missing or out-of-range start leaves every state not useful.
  if (start < 0 || start >= n) return u;
  std::vector<char> reached((size_t)n, 0);
  std::vector<int> todo{start};
  reached[(size_t)start] = 1;
  while (!todo.empty()) {
    const int s = todo.back();
    todo.pop_back();
    AutArc *arcs;
    const int m = aut->cls->arcs(aut, s, &arcs);
    for (int i = 0; i < m; ++i) {
      const int d = arcs[i].dest;
      // Such an arc is noted even when its destination is out of range.
      if (arcs[i].cost == kAutInfinity) u.infinite_arc = true;
      if (arcs[i].cost == kAutInfinity || d < 0 || d >= n) continue;
      u.back[(size_t)d].push_back(s);
      if (!reached[(size_t)d]) {
        reached[(size_t)d] = 1;
        todo.push_back(d);
      }
    }
  }
  for (int s = 0; s < n; ++s)
    if (reached[(size_t)s] && aut->cls->final(aut, s) != kAutInfinity) {
      u.useful[(size_t)s] = 1;
      todo.push_back(s);
    }
  while (!todo.empty()) {
    const int s = todo.back();
    todo.pop_back();
    // back holds only predecessors reached from the start, so every useful state is also a reached
    // one.
    for (int p : u.back[(size_t)s])
      if (!u.useful[(size_t)p]) {
        u.useful[(size_t)p] = 1;
        todo.push_back(p);
      }
  }
  return u;
}
