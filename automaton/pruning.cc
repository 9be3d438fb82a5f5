// Pruning by threshold and state limit, in place or onto a new machine.
#include "automaton/pruning.h"

#include <cmath>

#include "automaton/potentials.h"
#include "automaton/props.h"
#include "automaton/sssp.h"

namespace {

// The sum of costs formed in double; +Infinity absorbs.
inline double sum(float a, float b) {
  if (a == kAutInfinity || b == kAutInfinity) return kAutInfinity;
  return (double)a + (double)b;
}
inline double sum(double a, float b) {
  if (a == (double)kAutInfinity || b == kAutInfinity) return kAutInfinity;
  return a + (double)b;
}

struct PruneTests {
  Aut *p;             // the machine whose potentials measure (aut or a view)
  SsspTable *table;
  float bound;        // +Infinity for none

  // A cost passes when it is a path (not +Infinity) within the bound.
  bool within(double cost) const {
    if (cost == (double)kAutInfinity || std::isnan(cost)) return false;
    return bound == kAutInfinity || cost <= (double)bound + kAutCostTolerance;
  }
  float distance(int x) const { return sssp_table_distance(table, x); }
  bool state(int x) const { return within(sum(distance(x), p->cls->potential(p, x))); }
  bool arc(int x, const AutArc &a) const {
    float q = sssp_table_get(table, a.dest) ? p->cls->potential(p, a.dest) : kAutInfinity;
    return within(sum(sum(distance(x), a.cost), q));
  }
  // A final cost is an arc into the super-final pseudo state (potential 0),
  // tested as the arcs are: a kept state whose final cost ends only paths
  // beyond the bound, or that the search never carried to a final cost
  // within its state limit, stops being final.
  bool final(int x, float cost) const {
    float q = sssp_table_get(table, kSsspSuperFinal) ? 0.0f : kAutInfinity;
    return within(sum(sum(distance(x), cost), q));
  }
};

void prune_in_place(Aut *aut, const PruneTests &test) {
  int n = aut->cls->numstates(aut);
  int *dead = dst_vec_create<int>(8);
  int count = 0;
  for (int x = 0; x < n; ++x) {
    if (!test.state(x)) {
      dst_vec_set(&dead, (size_t)count++, x);
      continue;
    }
    const float f = aut->cls->final(aut, x);
    if (f != kAutInfinity && !test.final(x, f)) aut->cls->setfinal(aut, x, kAutInfinity);
    AutArc *arcs;
    int k = aut->cls->arcs(aut, x, &arcs);
    int kept = 0;
    for (int i = 0; i < k; ++i)
      if (test.arc(x, arcs[i])) arcs[kept++] = arcs[i];
    if (kept != k) aut->cls->setarcs(aut, x, arcs, kept);
  }
  if (count > 0) aut->cls->deletestates(aut, dead, count);
  DSTVecFree(dead);
}

// The new state of x in r, made on first use with aut's final cost (when it
// passes its test) and potential of x.
int prune_state(Aut *r, Aut *aut, const PruneTests &test, int *map, int x) {
  if (map[x] == -1) {
    map[x] = r->cls->addstates(r, 1);
    const float f = aut->cls->final(aut, x);
    r->cls->setfinal(r, map[x], test.final(x, f) ? f : kAutInfinity);
    r->cls->setpotential(r, map[x], aut->cls->potential(aut, x));
  }
  return map[x];
}

Aut *prune_copy(Aut *aut, const PruneTests &test) {
  Aut *r = AUTNewEmpty(aut->type, &aut_basic_class);
  int range = test.table->count;
  if (range == 0) return r;
  int *map = (int *)mem_hooks.alloc(mem_size_mul((size_t)range, sizeof(int)));
  for (int x = 0; x < range; ++x) map[x] = -1;
  int start = aut->cls->start(aut);
  AutArc *buffer = dst_vec_create<AutArc>(8);
  for (int x = 0; x < range; ++x) {
    if (!test.state(x)) continue;
    int rx = prune_state(r, aut, test, map, x);
    if (x == start) r->cls->setstart(r, rx);
    AutArc *arcs;
    int k = aut->cls->arcs(aut, x, &arcs);
    dst_vec_grow(&buffer, (size_t)(k > 0 ? k : 1));
    int kept = 0;
    for (int i = 0; i < k; ++i) {
      // The destination must pass its own test too: a rounding difference
      // between the two sums must not bring in a state that the in-place
      // path would delete.
      if (!test.arc(x, arcs[i]) || !test.state(arcs[i].dest)) continue;
      AutArc a = arcs[i];
      a.dest = prune_state(r, aut, test, map, a.dest);
      buffer[kept++] = a;
    }
    r->cls->setarcs(r, rx, buffer, kept);
  }
  DSTVecFree(buffer);
  mem_hooks.free(map);
  return r;
}

}  // namespace

Aut *AUTPrune(Aut *aut, float threshold, int max_states, int mode) {
  int start = aut->cls->start(aut);
  if (start == -1) return mode == AUTConsume ? aut : aut_basic_class.copy(aut, &aut_basic_class);

  DSTPool *pool = DSTPoolCreate(sizeof(SsspEntry), 8);
  // The distances to the final costs: the machine's own potentials when they
  // are known to be those, else a view that computes them.
  const bool view = !AUTQueryProps(aut, AUTPropPotentialsToFinal);
  Aut *p = view ? AUTComputePotentials(aut, AUTPotentialToFinal, AUTDelay) : aut;
  SsspTable *table = nullptr;
  sssp(p, &table, 1, threshold, max_states, pool);

  float p_start = p->cls->potential(p, start);
  PruneTests test = {p, table, cost_bound_add(p_start, threshold)};

  Aut *result;
  const uint32_t need =
      AUTClassHasNumstates | AUTClassHasDeletestates | AUTClassHasSetarcs | AUTClassHasSetfinal;
  if (mode == AUTConsume && aut_class_flags(aut->cls, need) == need) {
    prune_in_place(aut, test);
    result = aut;
  } else {
    result = prune_copy(aut, test);
    if (mode == AUTConsume) aut_release(aut);
  }

  sssp_table_free(table);
  DSTPoolFree(pool);
  if (view) aut_release(p);
  return result;
}
