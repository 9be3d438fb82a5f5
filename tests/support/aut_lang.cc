// The language of a machine, by exhaustive relaxation and enumeration.
#include "tests/support/aut_lang.h"

#include <functional>
#include <set>

namespace {

// Copies the arcs of s, so the iterator is closed before the caller works on them.
std::vector<AutArc> arcs_of(Aut *aut, int s) {
  std::vector<AutArc> out;
  AutArcIter it = aut_arcs_open(aut, s);
  for (const AutArc *a; !aut_arc_done(a = aut_arc_next(&it));) out.push_back(*a);
  aut_arcs_close(&it);
  return out;
}

}  // namespace

float aut_best_cost(Aut *aut, const Labels &input) {
  const int start = aut->cls->start(aut);
  // A negative start means there is no start state, so nothing is accepted.
  if (start < 0) return kAutInfinity;
  // best[(state, position)], relaxed until nothing changes.
  std::map<std::pair<int, size_t>, double> best;
  std::vector<std::pair<int, size_t>> work = {{start, 0}};
  best[{start, 0}] = 0.0;
  std::map<int, std::vector<AutArc>> cache;
  // Each state's arcs are read once; the returned reference stays valid because std::map nodes
  // don't move when others are inserted.
  auto arcs = [&](int s) -> const std::vector<AutArc> & {
    auto found = cache.find(s);
    if (found != cache.end()) return found->second;
    return cache[s] = arcs_of(aut, s);
  };
  size_t rounds = 0;
  while (!work.empty()) {
    if (++rounds > 10000000) break;  // a negative cycle: give up
    auto node = work.back();
    work.pop_back();
    // A node goes back on the work list each time its cost drops, so it can be expanded more than
    // once.
    const double here = best[node];
    for (const AutArc &a : arcs(node.first)) {
      // Arcs with infinite cost can never be on a finite path, so they are skipped.
      if (a.cost == kAutInfinity) continue;
      size_t pos = node.second;
      if (a.in != 0) {
        if (pos >= input.size() || input[pos] != a.in) continue;
        ++pos;
      }
      std::pair<int, size_t> next = {a.dest, pos};
      const double c = here + a.cost;
      auto it = best.find(next);
      // A gain of less than 1e-9 is ignored, so rounding noise can't requeue nodes forever.
      if (it == best.end() || c < it->second - 1e-9) {
        best[next] = c;
        work.push_back(next);
      }
    }
  }
  double result = kAutInfinity;
  // Only nodes at the end of the input count, each with its state's finite final cost added.
  for (const auto &[node, c] : best) {
    if (node.second != input.size()) continue;
    const float f = aut->cls->final(aut, node.first);
    if (f == kAutInfinity) continue;
    if (c + f < result) result = c + f;
  }
  return (float)result;
}

// Enumerates paths depth-first without memoizing; the epsilon budget counts along the whole path,
// so a path takes at most input.size() plus max_epsilons arcs.
std::map<Labels, float> aut_outputs(Aut *aut, const Labels &input, int max_epsilons) {
  std::map<Labels, float> out;
  const int start = aut->cls->start(aut);
  if (start < 0) return out;
  Labels output;
  std::function<void(int, size_t, int, double)> walk = [&](int s, size_t pos, int eps,
                                                           double cost) {
    // The output is recorded at the end of the input, but the walk goes on so later epsilon arcs
    // can still add output.
    if (pos == input.size()) {
      const float f = aut->cls->final(aut, s);
      if (f != kAutInfinity) {
        const float total = (float)(cost + f);
        auto it = out.find(output);
        if (it == out.end() || total < it->second) out[output] = total;
      }
    }
    for (const AutArc &a : arcs_of(aut, s)) {
      if (a.cost == kAutInfinity) continue;
      size_t next = pos;
      int e = eps;
      if (a.in == 0) {
        if (++e > max_epsilons) continue;
      } else {
        if (pos >= input.size() || input[pos] != a.in) continue;
        ++next;
      }
      if (a.out != 0) output.push_back(a.out);
      walk(a.dest, next, e, cost + a.cost);
      if (a.out != 0) output.pop_back();
    }
  };
  walk(start, 0, 0, 0.0);
  return out;
}

// The alphabet is the nonzero input labels on all states' arcs.
std::map<Labels, float> aut_language(Aut *aut, int max_length) {
  std::set<int> alphabet;
  AutStateIter it;
  state_iter_open(&it, aut);
  for (int s; (s = state_iter_next(&it)) != -1;)
    for (const AutArc &a : arcs_of(aut, s))
      if (a.in != 0) alphabet.insert(a.in);
  state_iter_close(&it);
  std::map<Labels, float> language;
  Labels word;
  // Tries every word up to max_length over the alphabet; for example, 2 labels and max_length 3
  // give 1 + 2 + 4 + 8 = 15 calls to aut_best_cost.
  std::function<void()> grow = [&]() {
    const float c = aut_best_cost(aut, word);
    if (c != kAutInfinity) language[word] = c;
    if ((int)word.size() == max_length) return;
    for (int l : alphabet) {
      word.push_back(l);
      grow();
      word.pop_back();
    }
  };
  grow();
  return language;
}
