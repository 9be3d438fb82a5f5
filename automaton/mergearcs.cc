// Arc merging and state collapsing.
#include "automaton/mergearcs.h"

#include <vector>

#include "automaton/arcsort.h"
#include "automaton/props.h"

Aut *AUTMergeArcs(Aut *aut, int mode) {
  Aut *w;
  if (mode == AUTConsume)
    w = aut_class_flags(aut->cls, AUTClassHasSetarcs) ? aut : AUTAsClass(aut, &aut_basic_class);
  else
    w = aut_basic_class.copy(aut, &aut_basic_class);
  // Sorting and merging parallel arcs keep every (source, destination) pair,
  // so what is known of the machine's shape still holds afterwards unless an
  // arc of cost +Infinity goes.
  uint32_t known;
  // The class reports both the values and which properties it actually knows; only the trim and
  // acyclic bits that are known are kept, so that they can be restored after the arcs change.
  const uint32_t values = w->cls->props(w, &known);
  const uint32_t shape = known & (AUTPropTrim | AUTPropAcyclic);
  bool dropped = false;
  // The merge below compares each arc only with the last one kept, so parallel arcs must already
  // be adjacent; the sort is skipped when the machine is known to be input-sorted.
  if (!AUTQueryProps(w, AUTPropInputSorted)) w = AUTOrderArcs(w, aut_arc_cmp_input, AUTConsume);

  AutStateIter it;
  state_iter_open(&it, w);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    AutArc *arcs;
    int n = w->cls->arcs(w, s, &arcs);
    if (n <= 0) continue;
    int k = 0;
    for (int i = 0; i < n; ++i) {
      const AutArc a = arcs[i];
      if (k > 0) {
        AutArc &last = arcs[k - 1];
        // With costs 3 then 2, the test 3 < 2 fails and 2 is kept; with 2 then 3, 2 stays. A NaN
        // on either side makes the test fail, so the later cost wins.
        if (last.in == a.in && last.out == a.out && last.dest == a.dest) {
          // The later cost wins unless the kept one is strictly smaller.
          if (!(last.cost < a.cost)) last.cost = a.cost;
          continue;
        }
      }
      // A dropped +Infinity arc may have been the only path through some state, so the saved trim
      // and acyclic bits are not restored.
      if (a.cost == kAutInfinity) {
        dropped = true;
        continue;
      }
      arcs[k++] = a;
    }
    // When k equals n, nothing was merged or dropped, and the arcs are not written back.
    if (k != n) w->cls->setarcs(w, s, arcs, k);
  }
  state_iter_close(&it);
  if (shape && !dropped && aut_class_flags(w->cls, AUTClassHasSetprops))
    w->cls->setprops(w, values & shape, shape);
  return w;
}

void aut_redirect_arcs(Aut *aut, int s, const int *map) {
  AutArc *arcs;
  int na = aut->cls->arcs(aut, s, &arcs);
  if (na <= 0) return;
  int k = 0;
  bool changed = false;
  for (int i = 0; i < na; ++i) {
    int d = map[arcs[i].dest];
    if (d == -1) {
      changed = true;
      continue;
    }
    // An earlier dropped arc shifts every later arc down. For arcs to 5, 7 and 9 with map[7] = -1,
    // the arc to 9 moves to slot 1, and that counts as a change even when map[9] is 9.
    if (d != arcs[i].dest || k != i) changed = true;
    arcs[k] = arcs[i];
    arcs[k].dest = d;
    ++k;
  }
  if (changed) aut->cls->setarcs(aut, s, arcs, k);
}

void aut_collapse_and_drop(Aut *aut, const int *map, int n) {
  std::vector<int> gone;
  for (int s = 0; s < n; ++s) {
    // States mapped elsewhere are deleted, so their arcs are not redirected.
    if (map[s] != s) {
      gone.push_back(s);
      continue;
    }
    aut_redirect_arcs(aut, s, map);
  }
  const int start = aut->cls->start(aut);
  if (start != -1 && map[start] != start) aut->cls->setstart(aut, map[start]);
  // States are deleted only after every redirect, because map uses the numbering from before the
  // call.
  if (!gone.empty()) aut->cls->deletestates(aut, gone.data(), (int)gone.size());
}

void aut_collapse_states(Aut *aut, const int *map) {
  int n = aut->cls->numstates(aut);
  if (n <= 0) return;
  std::vector<int> deleted;
  for (int s = 0; s < n; ++s) {
    // Only states mapped to -1 are skipped. A state merged into another still has its arcs
    // redirected and stays until a trim.
    if (map[s] == -1) {
      deleted.push_back(s);
      continue;
    }
    aut_redirect_arcs(aut, s, map);
  }
  int start = aut->cls->start(aut);
  if (start != -1 && map[start] != start) aut->cls->setstart(aut, map[start]);
  if (!deleted.empty()) aut->cls->deletestates(aut, deleted.data(), (int)deleted.size());
}
