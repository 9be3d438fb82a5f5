// The naive minimization reference and the random machines of the tests.
#include "tests/automaton/moore_reference.h"

#include <algorithm>
#include <deque>
#include <set>

RefDfa ref_from_aut(Aut *a) {
  RefDfa d;
  int n = AUTStateCount(a);
  d.start = a->cls->start(a);
  d.final.assign(n, false);
  d.next.assign(n, {});
  for (int s = 0; s < n; ++s) {
    d.final[s] = a->cls->final(a, s) != kAutInfinity;
    AutArcIter it = aut_arcs_open(a, s);
    // Only arcs of finite cost are kept, and each keeps just its input label and destination, so
    // costs never reach the reference machine.
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));)
      if (arc->cost != kAutInfinity) d.next[s][arc->in] = arc->dest;
    aut_arcs_close(&it);
  }
  return d;
}

// Reachability is a depth-first search from the start; a start of -1 leaves every state
// unreachable and the result empty.
RefDfa ref_trim(const RefDfa &d) {
  int n = d.size();
  std::vector<bool> reach(n, false), coreach(n, false);
  std::vector<int> stack;
  if (d.start >= 0) {
    reach[d.start] = true;
    stack.push_back(d.start);
  }
  while (!stack.empty()) {
    int s = stack.back();
    stack.pop_back();
    for (auto [l, t] : d.next[s])
      if (!reach[t]) {
        reach[t] = true;
        stack.push_back(t);
      }
  }
  // Co-reachability is a fixpoint over all states: each sweep marks states that are final or have
  // an arc into a marked state, and stops after a sweep marks none, so a chain of k states may
  // need k sweeps.
  for (bool changed = true; changed;) {
    changed = false;
    for (int s = 0; s < n; ++s) {
      if (coreach[s]) continue;
      bool c = d.final[s];
      for (auto [l, t] : d.next[s]) c = c || coreach[t];
      if (c) coreach[s] = changed = true;
    }
  }
  std::vector<int> id(n, -1);
  RefDfa r;
  // Kept states are renumbered in their old order, e.g. keeping old states 0, 2 and 5 makes them
  // 0, 1 and 2.
  for (int s = 0; s < n; ++s)
    if (reach[s] && coreach[s]) {
      id[s] = r.size();
      r.final.push_back(d.final[s]);
      r.next.emplace_back();
    }
  for (int s = 0; s < n; ++s) {
    if (id[s] < 0) continue;
    for (auto [l, t] : d.next[s])
      if (id[t] >= 0) r.next[id[s]][l] = id[t];
  }
  // A start that is not kept maps to -1, so the trimmed machine then has no start.
  r.start = d.start >= 0 ? id[d.start] : -1;
  return r;
}

std::vector<int> ref_classes(const RefDfa &d) {
  int n = d.size();
  std::vector<int> cls(n);
  // The first partition splits only by finality.
  for (int s = 0; s < n; ++s) cls[s] = d.final[s] ? 1 : 0;
  int count = -1;
  for (;;) {
    // A state's key is its current class plus its (label, destination class) pairs in label order,
    // so states sharing a key stay together and a class can only split, never merge.
    std::map<std::pair<int, std::vector<std::pair<int, int>>>, int> ids;
    std::vector<int> next(n);
    for (int s = 0; s < n; ++s) {
      std::vector<std::pair<int, int>> sig;
      for (auto [l, t] : d.next[s]) sig.push_back({l, cls[t]});
      auto key = std::make_pair(cls[s], sig);
      auto it = ids.find(key);
      // New numbers are given in order of first appearance, so classes always run densely from 0.
      if (it == ids.end()) it = ids.emplace(key, (int)ids.size()).first;
      next[s] = it->second;
    }
    cls = next;
    // Since rounds only refine, an unchanged class count means no class split; count starts at -1,
    // so at least two rounds run.
    if ((int)ids.size() == count) break;
    count = (int)ids.size();
  }
  return cls;
}

RefDfa ref_minimize(const RefDfa &d) {
  std::vector<int> cls = ref_classes(d);
  // Dense numbering makes the largest class plus one the class count; an empty machine gives 0.
  int k = cls.empty() ? 0 : *std::max_element(cls.begin(), cls.end()) + 1;
  RefDfa r;
  r.final.assign(k, false);
  r.next.assign(k, {});
  // Once refinement is stable, members of one class agree on finality and on each label's
  // destination class, so later members overwrite with the same values.
  for (int s = 0; s < d.size(); ++s) {
    r.final[cls[s]] = d.final[s];
    for (auto [l, t] : d.next[s]) r.next[cls[s]][l] = cls[t];
  }
  r.start = d.start >= 0 ? cls[d.start] : -1;
  return r;
}

std::string ref_isomorphic(const RefDfa &a, const RefDfa &b) {
  if ((a.start < 0) != (b.start < 0)) return "one machine has no start";
  if (a.start < 0) return "";
  std::vector<int> ab(a.size(), -1), ba(b.size(), -1);
  std::deque<int> queue{a.start};
  ab[a.start] = b.start;
  ba[b.start] = a.start;
  int seen = 0;
  while (!queue.empty()) {
    int s = queue.front(), t = ab[s];
    queue.pop_front();
    ++seen;
    if (a.final[s] != b.final[t]) return "finality differs at " + std::to_string(s);
    // Equal arc counts plus every label of a found in b make the two label sets equal.
    if (a.next[s].size() != b.next[t].size()) return "arc count differs at " + std::to_string(s);
    for (auto [l, x] : a.next[s]) {
      auto it = b.next[t].find(l);
      if (it == b.next[t].end()) return "label " + std::to_string(l) + " missing at " + std::to_string(s);
      int y = it->second;
      // The pairing stays one to one: both sides unmapped pairs them, otherwise each must already
      // map to the other.
      if (ab[x] == -1 && ba[y] == -1) {
        ab[x] = y;
        ba[y] = x;
        queue.push_back(x);
      } else if (ab[x] != y || ba[y] != x) {
        return "destinations differ at " + std::to_string(s) + " label " + std::to_string(l);
      }
    }
  }
  int reach_b = (int)std::count_if(ba.begin(), ba.end(), [](int v) { return v != -1; });
  if (reach_b != seen) return "state counts differ";
  return "";
}

Aut *random_dfa(std::mt19937 &rng, int base, int extra, const std::vector<int> &labels,
                bool acyclic, double arc_chance, double final_chance, bool weighted) {
  std::uniform_real_distribution<double> coin(0, 1);
  // How many states copy each original; clones follow their original, so
  // arcs keep going upward.
  std::vector<int> copies(base, 1);
  // Each extra clone goes to a random original, e.g. base 3 and extra 2 may give copies {1, 3, 1}.
  for (int e = 0; e < extra; ++e) ++copies[rng() % base];
  std::vector<int> original;  // the original of each state
  std::vector<std::vector<int>> ids(base);
  // With copies {1, 3, 1} the states are 0 for original 0, 1 to 3 for original 1 and 4 for
  // original 2, the original first in each group.
  for (int s = 0; s < base; ++s)
    for (int c = 0; c < copies[s]; ++c) {
      ids[s].push_back((int)original.size());
      original.push_back(s);
    }
  int n = (int)original.size();
  std::vector<bool> fin(base);
  std::vector<float> fin_cost(base, 0.0f);
  std::vector<std::vector<AutArc>> arcs(base);
  for (int s = 0; s < base; ++s) {
    // An acyclic machine's last original is always final, so its paths can end.
    fin[s] = coin(rng) < final_chance || (acyclic && s == base - 1);
    if (weighted) fin_cost[s] = (float)(rng() % 4) * 0.25f;
    for (int l : labels) {
      if (coin(rng) >= arc_chance) continue;
      int lo = acyclic ? s + 1 : 0;
      if (lo >= base) continue;
      // The destination is an original drawn uniformly from lo to base - 1.
      AutArc arc = {l, l, 0.0f, lo + (int)(rng() % (base - lo))};
      if (weighted) arc.cost = (float)(rng() % 8) * 0.25f;
      arcs[s].push_back(arc);
    }
  }
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, n);
  for (int x = 0; x < n; ++x) {
    int s = original[x];
    // A weighted clone's future costs a constant more than its original's.
    float offset = weighted && x != ids[s][0] ? (float)(rng() % 3) * 0.25f : 0.0f;
    if (fin[s]) a->cls->setfinal(a, x, fin_cost[s] + offset);
    for (AutArc arc : arcs[s]) {
      const std::vector<int> &choices = ids[arc.dest];
      // Each arc picks one copy of its destination at random.
      arc.dest = choices[rng() % choices.size()];
      arc.cost += offset;
      a->cls->addarcs(a, x, &arc, 1);
    }
  }
  // State 0 is always the first copy of original 0.
  a->cls->setstart(a, 0);
  return a;
}
