// Topological renumbering and renumbering by a state map.
#include "automaton/topsort.h"

#include <utility>

namespace {

// Slot bits settype .. setprops: every mutator.
constexpr uint32_t kAllMutators = AUTClassMutable & ~AUTClassHasNumstates;

// One state's data on its way to its new number.
struct Held {
  float potential;
  float final;
  AutArc *arcs;  // DSTVec of arcs
  int count;
};

// Reads state s, every destination already replaced by its new number.
void load(Aut *aut, int s, const int *map, int n, Held *h) {
  h->potential = aut->cls->potential(aut, s);
  h->final = aut->cls->final(aut, s);
  AutArc *arcs;
  const int m = aut->cls->arcs(aut, s, &arcs);
  if (m > 0) dst_vec_grow(&h->arcs, (size_t)m);
  for (int k = 0; k < m; ++k) {
    const int d = arcs[k].dest;
    if (d < 0 || d >= n)
      aut_fatalf("bad destination state %d from state %d -- aut_renumber", d, s);
    h->arcs[k] = arcs[k];
    h->arcs[k].dest = map[d];
  }
  h->count = m > 0 ? m : 0;
}

void store(Aut *aut, int t, const Held *h) {
  aut->cls->setpotential(aut, t, h->potential);
  aut->cls->setfinal(aut, t, h->final);
  aut->cls->setarcs(aut, t, h->arcs, h->count);
}

[[noreturn]] void bad_map() { aut_fatalf("bad state map -- aut_renumber"); }

// The map must be a permutation of 0 .. n-1 covering the whole machine.
void check_map(Aut *aut, const int *map, int n) {
  if (aut_class_flags(aut->cls, AUTClassHasNumstates) && aut->cls->numstates(aut) != n) bad_map();
  unsigned char *seen = (unsigned char *)mem_hooks.calloc((size_t)n, 1);
  for (int i = 0; i < n; ++i) {
    const int t = map[i];
    if (t < 0 || t >= n || seen[t]) {
      mem_hooks.free(seen);
      bad_map();
    }
    seen[t] = 1;
  }
  mem_hooks.free(seen);
  const int start = aut->cls->start(aut);
  if (start != -1 && (start < 0 || start >= n)) bad_map();
}

// The filter's acyclic and forward bits, or 0 for a filter without them.
uint32_t filter_bits(AutArcFilter filter) {
  if (filter == arc_filter_all) return AUTPropAcyclic | AUTPropForward;
  if (filter == arc_filter_input_epsilon) return AUTPropInputEpsAcyclic | AUTPropInputEpsForward;
  if (filter == arc_filter_epsilon) return AUTPropEpsAcyclic | AUTPropEpsForward;
  return 0;
}

}  // namespace

Aut *aut_renumber(Aut *aut, const int *map, int n, int mode) {
  if (n <= 0) return mode == AUTConsume ? aut : AUTNewEmpty(aut->type, &aut_basic_class);
  check_map(aut, map, n);
  const int start = aut->cls->start(aut);
  const bool in_place = mode == AUTConsume &&
                        aut_class_flags(aut->cls, kAllMutators) == kAllMutators &&
                        !(aut->cls->flags & AUTClassRenumbersStates);
  Held held = {0.0f, 0.0f, dst_vec_create<AutArc>(8), 0};
  Aut *result;
  if (in_place) {
    // Each cycle of the permutation is followed from its lowest state: the
    // data of the next state is saved before the held data overwrites it,
    // so every state is written exactly once and nothing is lost.
    Held saved = {0.0f, 0.0f, dst_vec_create<AutArc>(8), 0};
    unsigned char *done = (unsigned char *)mem_hooks.calloc((size_t)n, 1);
    for (int i = 0; i < n; ++i) {
      int t = map[i];
      if (done[t]) continue;
      load(aut, i, map, n, &held);
      while (!done[t]) {
        load(aut, t, map, n, &saved);
        store(aut, t, &held);
        done[t] = 1;
        std::swap(held, saved);
        t = map[t];
      }
    }
    mem_hooks.free(done);
    DSTVecFree(saved.arcs);
    result = aut;
  } else {
    result = AUTNewEmpty(aut->type, &aut_basic_class);
    result->cls->addstates(result, n);
    for (int i = 0; i < n; ++i) {
      load(aut, i, map, n, &held);
      store(result, map[i], &held);
    }
  }
  result->cls->setstart(result, start == -1 ? -1 : map[start]);
  DSTVecFree(held.arcs);
  if (mode == AUTConsume && result != aut) aut_release(aut);
  return result;
}

Aut *AUTTopoRenumber(Aut *aut, AutArcFilter filter, int mode) {
  // Without a start the search sees no state at all: a machine that has
  // states is left as it is, and nothing is known about its arcs.
  if (aut->cls->start(aut) == -1 && AUTStateCount(aut) > 0)
    return mode == AUTConsume ? aut : aut_basic_class.copy(aut, &aut_basic_class);

  AutDfsAnalyzeOpts opts = aut_dfs_analyze_defaults;
  opts.filter = filter;
  int *numbering = nullptr;
  opts.scc = &numbering;
  AutDfsAnalysis analysis;
  const int n = AUTDfsAnalyze(aut, &opts, &analysis);
  Aut *result;
  if (analysis.acyclic) {
    // Every component is one state: the numbering is a permutation.
    result = aut_renumber(aut, numbering, n, mode);
  } else {
    result = mode == AUTConsume ? aut : aut_basic_class.copy(aut, &aut_basic_class);
  }
  if (numbering) mem_hooks.free(numbering);
  const uint32_t bits = filter_bits(filter);
  if (bits && aut_class_flags(result->cls, AUTClassHasSetprops))
    result->cls->setprops(result, analysis.acyclic ? bits : 0, bits);
  return result;
}
