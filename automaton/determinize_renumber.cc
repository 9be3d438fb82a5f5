// Determinization of a deterministic costless acceptor, in place.
//
// A deterministic costless acceptor of class "basic", which only its caller
// holds, is its own determinization but for the numbering: the lazy class
// would hold one singleton subset per state reached, number them in the
// order a walk over the states in that order and their arcs by ascending
// label meets them, leave out the arcs of cost +Infinity (and the states
// only they reach), and write every cost as the sum of 0 and itself. The
// same is done here in place, on the machine's own arrays: no subsets and no
// second machine. nullptr, with nothing changed, for any other input.
#include <algorithm>
#include <vector>

#include "automaton/basic.h"
#include "automaton/determinize_rep.h"

Aut *det_renumbered(Aut *aut) {
  if (aut->type != 0 || aut->refcount != 1 || aut->cls != &aut_basic_class) return nullptr;
  const uint32_t wanted = AUTPropCostless | AUTPropInputDeterministic;
  // Whether its arcs are sorted by input label is asked in the same walk
  // over the arcs: the lazy class asks it next when this way does not apply,
  // and the machine keeps the answer, so that no machine is walked twice.
  if ((AUTQueryProps(aut, wanted | AUTPropInputSorted) & wanted) != wanted) return nullptr;
  BasicRep *rep = (BasicRep *)aut->rep;
  const int n = rep->nstates;
  for (int q = 0; q < n; ++q) {
    const BasicState &st = rep->states[q];
    for (int k = 0; k < st.narcs; ++k)
      if (st.arcs[k].in != st.arcs[k].out) return nullptr;
  }
  // A subset's final cost and potential: the least over its one element.
  auto least = [](float x) {
    const float v = cost_add(x, 0.0f);
    return v < kAutInfinity ? v : kAutInfinity;
  };
  for (int q = 0; q < n; ++q) {
    BasicState &st = rep->states[q];
    st.final = least(st.final);
    st.potential = least(st.potential);
    // One arc per label: the label alone orders them.
    std::sort(st.arcs, st.arcs + st.narcs,
              [](const AutArc &x, const AutArc &y) { return x.in < y.in; });
    int kept = 0;
    for (int k = 0; k < st.narcs; ++k)
      if (st.arcs[k].cost != kAutInfinity) {
        st.arcs[kept] = st.arcs[k];
        st.arcs[kept++].cost = cost_add(0.0f, st.arcs[k].cost);
      }
    st.narcs = kept;
  }
  // The walk: map[q] is q's new number, -1 while unmet.
  std::vector<int> map((size_t)n, -1), order;
  map[(size_t)rep->start] = 0;
  order.push_back(rep->start);
  for (size_t i = 0; i < order.size(); ++i) {
    const BasicState &st = rep->states[order[i]];
    for (int k = 0; k < st.narcs; ++k)
      if (map[(size_t)st.arcs[k].dest] == -1) {
        map[(size_t)st.arcs[k].dest] = (int)order.size();
        order.push_back(st.arcs[k].dest);
      }
  }
  const int reached = (int)order.size();
  BasicState *states =
      (BasicState *)mem_hooks.alloc(mem_size_mul((size_t)reached, sizeof(BasicState)));
  for (int i = 0; i < reached; ++i) {
    BasicState &st = states[i] = rep->states[order[(size_t)i]];
    for (int k = 0; k < st.narcs; ++k) st.arcs[k].dest = map[(size_t)st.arcs[k].dest];
  }
  for (int q = 0; q < n; ++q)
    if (map[(size_t)q] == -1 && rep->states[q].arccap > 0) mem_hooks.free(rep->states[q].arcs);
  mem_hooks.free(rep->states);
  rep->states = states;
  rep->nstates = rep->capacity = reached;
  rep->start = 0;
  // What the lazy class reports, and its stored copy keeps.
  uint32_t mask = AUTPropInputDeterministic;
  if (rep->values & rep->known & AUTPropPotentialsToFinal) mask |= AUTPropPotentialsToFinal;
  rep->values = rep->known = mask;
  return aut;
}
