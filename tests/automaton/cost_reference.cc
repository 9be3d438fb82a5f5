// Naive references for the cost algorithms.
#include "tests/automaton/cost_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numeric>
#include <sstream>

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// One arc flattened with its source state, its cost widened to double so that relaxations add in
// double.
struct Arc {
  int src, in, out;
  double cost;
  int dest;
};

// Collects the arcs of states 0 to n-1 in state order, so each Bellman-Ford round relaxes them in
// a fixed order.
std::vector<Arc> all_arcs(Aut *a, int n) {
  std::vector<Arc> arcs;
  for (int s = 0; s < n; ++s) {
    AutArc *p;
    int k = a->cls->arcs(a, s, &p);
    for (int i = 0; i < k; ++i) arcs.push_back({s, p[i].in, p[i].out, (double)p[i].cost, p[i].dest});
  }
  return arcs;
}

// Any +Infinity operand gives +Infinity, so +Infinity plus -Infinity yields +Infinity instead of
// NaN.
double add(double x, double y) { return (x == kInf || y == kInf) ? kInf : x + y; }

}  // namespace

Aut *random_machine(std::mt19937 &rng, const RandomShape &shape) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int n = 1 + (int)(rng() % (unsigned)shape.max_states);
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  // order lists the states in arc direction: unchanged for forward machines, shuffled for acyclic
  // ones; rank is its inverse, so arcs only go to a higher rank.
  if (shape.acyclic && !shape.forward) std::shuffle(order.begin(), order.end(), rng);
  std::vector<int> rank(n);
  for (int i = 0; i < n; ++i) rank[order[i]] = i;

  auto cost = [&](bool eps) -> float {
    if (u(rng) < shape.inf_rate) return kAutInfinity;
    if (shape.costless) return 0.0f;
    int lo = (shape.negative && !eps) ? -4 : 0;
    // Costs are quarters from lo to 8 quarters: lo 0 gives 0 to 2, and lo -4 gives -1 to 2, where
    // the lowest of 13 draws is -1.0; epsilon arcs never get the negative range.
    return (float)(lo + (int)(rng() % (unsigned)(9 - lo))) / 4.0f;
  };

  Aut *a = AUTNewEmpty(shape.transducer ? 1 : 0, &aut_basic_class);
  a->cls->addstates(a, n);
  // Ordered machines start at one of their first two states, so that a state
  // before the start is sometimes unreachable.
  int start = (shape.forward || shape.acyclic) ? order[rng() % (unsigned)std::min(n, 2)]
                                               : (int)(rng() % (unsigned)n);
  a->cls->setstart(a, start);
  for (int s = 0; s < n; ++s) {
    if (u(rng) < shape.final_rate && (shape.start_final || s != start))
      a->cls->setfinal(a, s, shape.costless ? 0.0f : (float)(rng() % 9) / 4.0f);
    // k is uniform in 0 to 2*arc_rate, so its mean is arc_rate: 1.5 gives a modulus of 4 and k
    // from 0 to 3.
    int k = (int)(rng() % (unsigned)(2 * shape.arc_rate + 1));
    for (int i = 0; i < k; ++i) {
      int d = (int)(rng() % (unsigned)n);
      if (shape.forward || shape.acyclic) {
        // The last state in order has no later destination, so it gets no arcs.
        if (rank[s] == n - 1) break;
        d = order[rank[s] + 1 + (int)(rng() % (unsigned)(n - 1 - rank[s]))];
      }
      AutArc arc;
      arc.dest = d;
      bool eps = u(rng) < shape.eps_rate;
      int in = eps ? 0 : 1 + (int)(rng() % (unsigned)shape.labels);
      int out = in;
      // In transducers a non-epsilon arc draws its own output label, and with one_side_eps one
      // side is cleared at random.
      if (shape.transducer && !eps) {
        out = 1 + (int)(rng() % (unsigned)shape.labels);
        if (u(rng) < shape.one_side_eps) {
          if (rng() % 2)
            in = 0;
          else
            out = 0;
        }
      }
      arc.in = in;
      arc.out = out;
      arc.cost = cost(eps);
      a->cls->addarcs(a, s, &arc, 1);
    }
  }
  // The final costs set above make state 0 the start on the first growth;
  // keep the chosen start whatever the mutators did.
  a->cls->setstart(a, start);
  return a;
}

// Each round relaxes every arc leaving a reached state. Reached flags change at most n times, and
// without a negative cycle distances settle within n-1 rounds, so still changing after n+1 rounds
// returns false.
bool reference_from_start(Aut *a, std::vector<double> *dist, std::vector<bool> *reached) {
  int n = a->cls->numstates(a);
  int start = a->cls->start(a);
  dist->assign(n, kInf);
  reached->assign(n, false);
  if (start < 0) return true;
  std::vector<Arc> arcs = all_arcs(a, n);
  (*dist)[start] = 0;
  (*reached)[start] = true;
  for (int round = 0; round <= n; ++round) {
    bool changed = false;
    for (const Arc &e : arcs) {
      if (!(*reached)[e.src]) continue;
      if (!(*reached)[e.dest]) {
        (*reached)[e.dest] = true;
        changed = true;
      }
      double g = add((*dist)[e.src], e.cost);
      if (g < (*dist)[e.dest]) {
        (*dist)[e.dest] = g;
        changed = true;
      }
    }
    if (!changed) return true;
  }
  return false;
}

// Runs backward: each state starts at its final cost and is lowered to an arc's cost plus its
// destination's distance, with the same round limit as the forward pass.
bool reference_to_final(Aut *a, std::vector<double> *dist) {
  int n = a->cls->numstates(a);
  dist->assign(n, kInf);
  for (int s = 0; s < n; ++s) (*dist)[s] = a->cls->final(a, s);
  std::vector<Arc> arcs = all_arcs(a, n);
  for (int round = 0; round <= n; ++round) {
    bool changed = false;
    for (const Arc &e : arcs) {
      double g = add(e.cost, (*dist)[e.dest]);
      if (g < (*dist)[e.src]) {
        (*dist)[e.src] = g;
        changed = true;
      }
    }
    if (!changed) return true;
  }
  return false;
}

// Strings are numbered breadth first: with 2 labels and max_len 2, ids 0 to 6 are [], [1], [2],
// [1,1], [1,2], [2,1], [2,2].
Relation reference_relation(Aut *a, int labels, int max_len) {
  // Nodes (state, input so far, output so far); strings are numbered in a
  // trie of all strings of at most max_len labels.
  std::vector<std::vector<int>> strings = {{}};
  std::map<std::vector<int>, int> id = {{{}, 0}};
  for (size_t i = 0; i < strings.size(); ++i) {
    if ((int)strings[i].size() == max_len) continue;
    for (int l = 1; l <= labels; ++l) {
      std::vector<int> s = strings[i];
      s.push_back(l);
      id[s] = (int)strings.size();
      strings.push_back(s);
    }
  }
  const int m = (int)strings.size();
  // Label 0 leaves a string unchanged; a label past labels, or a string already max_len long,
  // returns -1, which drops that arc.
  auto extend = [&](int sid, int label) -> int {
    if (label == 0) return sid;
    if (label > labels || (int)strings[sid].size() == max_len) return -1;
    std::vector<int> s = strings[sid];
    s.push_back(label);
    return id[s];
  };
  int n = a->cls->numstates(a);
  int start = a->cls->start(a);
  Relation rel;
  if (start < 0) return rel;
  // One cost per (state, input id, output id), so the table holds n times m squared entries, e.g.
  // 6 * 7 * 7 = 294.
  std::vector<double> w((size_t)n * m * m, kInf);
  auto at = [&](int s, int x, int y) -> double & { return w[((size_t)s * m + x) * m + y]; };
  // A label-correcting search: a node goes back on the queue whenever its cost drops, and queued
  // keeps it there at most once.
  std::deque<std::tuple<int, int, int>> queue;
  std::vector<char> queued((size_t)n * m * m, 0);
  at(start, 0, 0) = 0;
  queue.emplace_back(start, 0, 0);
  queued[((size_t)start * m) * m] = 1;
  size_t steps = 0;
  while (!queue.empty()) {
    auto [s, x, y] = queue.front();
    queue.pop_front();
    queued[((size_t)s * m + x) * m + y] = 0;
    if (++steps > 50'000'000) {
      ADD_FAILURE() << "negative epsilon cycle: outside what this reference computes";
      break;
    }
    AutArc *p;
    int k = a->cls->arcs(a, s, &p);
    for (int i = 0; i < k; ++i) {
      int nx = extend(x, p[i].in);
      // Acceptors keep the output id at 0; their key later repeats the input string as the output.
      int ny = a->type == 1 ? extend(y, p[i].out) : 0;
      if (nx < 0 || ny < 0) continue;
      double g = add(at(s, x, y), p[i].cost);
      if (g == kInf) continue;
      if (g < at(p[i].dest, nx, ny)) {
        at(p[i].dest, nx, ny) = g;
        size_t q = ((size_t)p[i].dest * m + nx) * m + ny;
        if (!queued[q]) {
          queued[q] = 1;
          queue.emplace_back(p[i].dest, nx, ny);
        }
      }
    }
  }
  for (int s = 0; s < n; ++s) {
    double f = a->cls->final(a, s);
    if (f == kInf) continue;
    for (int x = 0; x < m; ++x)
      for (int y = 0; y < m; ++y) {
        double g = add(at(s, x, y), f);
        if (g == kInf) continue;
        auto key = std::make_pair(strings[x], a->type == 1 ? strings[y] : strings[x]);
        auto it = rel.find(key);
        // Several states can end on the same pair; the relation keeps the least total.
        if (it == rel.end() || g < it->second) rel[key] = g;
      }
  }
  return rel;
}

// want is walked first, so a missing or different entry is reported before any extra one.
std::string relation_diff(const Relation &want, const Relation &got, double tolerance) {
  auto show = [](const std::pair<std::vector<int>, std::vector<int>> &k) {
    std::ostringstream o;
    o << "[";
    for (int l : k.first) o << l << " ";
    o << ": ";
    for (int l : k.second) o << l << " ";
    o << "]";
    return o.str();
  };
  for (const auto &[k, v] : want) {
    auto it = got.find(k);
    if (it == got.end()) return "missing " + show(k) + " = " + std::to_string(v);
    if (std::fabs(it->second - v) > tolerance)
      return "weight of " + show(k) + ": want " + std::to_string(v) + ", got " +
             std::to_string(it->second);
  }
  for (const auto &[k, v] : got)
    if (!want.count(k)) return "extra " + show(k) + " = " + std::to_string(v);
  return "";
}
