// The facts of a leaf: read off its machine, or off a word's labels.
#include "toolkit/regex_facts.h"

#include <vector>

#include "toolkit/regex_steps.h"

namespace regex_fact {

namespace {

// Whether the useful arcs of a machine (arcs[s] for the useful states s)
// read every label of one set, and only those, between any two states they
// join, and none is empty: then its language is every string over that set
// of the lengths of its paths. The set into *letters.
bool uniform_arcs(const std::vector<std::vector<AutArc>> &arcs, const std::vector<char> &useful,
                  std::vector<int> *letters) {
  letters->clear();
  bool first = true;
  std::vector<std::pair<int, int>> bundle;  // (destination, label)
  std::vector<int> labels;
  for (size_t s = 0; s < arcs.size(); ++s) {
    if (!useful[s]) continue;
    bundle.clear();
    for (const AutArc &a : arcs[s]) {
      if (!useful[(size_t)a.dest]) continue;
      if (a.in != a.out || a.in == 0) return false;
      bundle.emplace_back(a.dest, a.in);
    }
    std::sort(bundle.begin(), bundle.end());
    bundle.erase(std::unique(bundle.begin(), bundle.end()), bundle.end());
    for (size_t i = 0; i < bundle.size();) {
      labels.clear();
      const int dest = bundle[i].first;
      for (; i < bundle.size() && bundle[i].first == dest; ++i) labels.push_back(bundle[i].second);
      if (first) *letters = labels;
      else if (labels != *letters) return false;
      first = false;
    }
  }
  return true;
}

}  // namespace

// The facts of a leaf, read off its machine: which states are on a path
// from the start to a final state (the useful ones), and over those the
// empty string, nonempty strings, cycles, sizes, and for an acyclic machine
// the strings and prefixes counted as paths.
RegexFacts leaf_facts(Aut *m) {
  RegexFacts f;
  f.acceptor = m->type == 0;
  f.costless = AUTQueryProps(m, AUTPropCostless) != 0;
  if (!aut_class_flags(m->cls, AUTClassHasNumstates)) {
    f.states = f.arcs = f.strings = f.prefixes = kRegexHuge;
    return f;
  }
  const int n = m->cls->numstates(m), start = m->cls->start(m);
  if (n == 0 || start < 0) {
    f.infinite = f.empty_string = f.word = f.nonempty = Tri::kNo;
    return f;
  }
  // The arcs of finite cost, and the useful states.
  std::vector<std::vector<AutArc>> arcs((size_t)n);
  for (int s = 0; s < n; ++s) {
    AutArc *a;
    const int k = m->cls->arcs(m, s, &a);
    for (int i = 0; i < k; ++i)
      if (a[i].cost != kAutInfinity && a[i].dest >= 0 && a[i].dest < n)
        arcs[(size_t)s].push_back(a[i]);
  }
  const std::vector<char> useful = regex_useful_states(m).useful;
  std::vector<int> todo;
  if (!useful[(size_t)start]) {
    f.infinite = f.empty_string = f.word = f.nonempty = Tri::kNo;
    return f;
  }
  f.nonempty = Tri::kYes;
  // The empty string: a final state among those the start reaches through
  // empty arcs.
  std::vector<char> closure((size_t)n, 0);
  todo.push_back(start);
  closure[(size_t)start] = 1;
  f.empty_string = Tri::kNo;
  while (!todo.empty()) {
    const int s = todo.back();
    todo.pop_back();
    if (m->cls->final(m, s) != kAutInfinity) f.empty_string = Tri::kYes;
    for (const AutArc &a : arcs[(size_t)s])
      if (a.in == 0 && a.out == 0 && useful[(size_t)a.dest] && !closure[(size_t)a.dest]) {
        closure[(size_t)a.dest] = 1;
        todo.push_back(a.dest);
      }
  }
  // Sizes over the useful states, and their order by Kahn's algorithm: all of
  // them ordered when no cycle joins them.
  f.word = Tri::kNo;
  std::vector<int> indegree((size_t)n, 0);
  for (int s = 0; s < n; ++s) {
    if (!useful[(size_t)s]) continue;
    f.states += 1;
    if (m->cls->final(m, s) != kAutInfinity) f.finals += 1;
    for (const AutArc &a : arcs[(size_t)s]) {
      if (!useful[(size_t)a.dest]) continue;
      f.arcs += 1;
      if (s == start) f.start_arcs += 1;
      if (a.in != 0 || a.out != 0) f.word = Tri::kYes;
      ++indegree[(size_t)a.dest];
    }
  }
  std::vector<int> order;
  for (int s = 0; s < n; ++s)
    if (useful[(size_t)s] && indegree[(size_t)s] == 0) order.push_back(s);
  for (size_t i = 0; i < order.size(); ++i)
    for (const AutArc &a : arcs[(size_t)order[i]])
      if (useful[(size_t)a.dest] && --indegree[(size_t)a.dest] == 0) order.push_back(a.dest);
  const bool deterministic = AUTQueryProps(m, AUTPropInputDeterministic) != 0;
  const double subsets = f.states >= 60 ? kRegexHuge : std::ldexp(1.0, (int)f.states);
  f.uniform = f.acceptor && uniform_arcs(arcs, useful, &f.letters);
  if (!f.uniform) f.letters.clear();
  // No string starts another where no final state has a way on, in a
  // machine whose strings each have one path (deterministic, no empty
  // input): else a string may end on one path while another goes on along
  // a second one.
  const bool one_path = deterministic && AUTQueryProps(m, AUTPropNoInputEps) != 0;
  f.prefix_free = one_path ? Tri::kYes : Tri::kMaybe;
  for (int s = 0; s < n && f.prefix_free == Tri::kYes; ++s) {
    if (!useful[(size_t)s] || m->cls->final(m, s) == kAutInfinity) continue;
    for (const AutArc &a : arcs[(size_t)s])
      if (useful[(size_t)a.dest]) f.prefix_free = Tri::kMaybe;
  }
  if ((double)order.size() < f.states) {
    // A cycle: it holds a nonempty string unless all its arcs are empty.
    f.infinite = Tri::kMaybe;
    f.strings = f.prefixes = kRegexHuge;
    f.deterministic = deterministic ? f.states : subsets;
    return f;
  }
  f.infinite = Tri::kNo;
  // Strings counted as paths, and the lengths of the shortest and longest
  // path into each state and of its shortest path that reads a label.
  std::vector<double> paths((size_t)n, 0);
  paths[(size_t)start] = 1;
  std::vector<double> lo((size_t)n, kRegexHuge), hi((size_t)n, -1), word((size_t)n, kRegexHuge);
  lo[(size_t)start] = hi[(size_t)start] = 0;
  double shortest = kRegexHuge, longest = -1, shortest_word = kRegexHuge;
  for (int s : order) {
    f.prefixes = add(f.prefixes, paths[(size_t)s]);
    if (m->cls->final(m, s) != kAutInfinity) {
      f.strings = add(f.strings, paths[(size_t)s]);
      shortest = std::min(shortest, lo[(size_t)s]);
      longest = std::max(longest, hi[(size_t)s]);
      shortest_word = std::min(shortest_word, word[(size_t)s]);
    }
    for (const AutArc &a : arcs[(size_t)s]) {
      const size_t d = (size_t)a.dest;
      if (!useful[d]) continue;
      paths[d] = add(paths[d], paths[(size_t)s]);
      const double step = a.in != 0 || a.out != 0 ? 1 : 0;
      lo[d] = std::min(lo[d], lo[(size_t)s] + step);
      hi[d] = std::max(hi[d], hi[(size_t)s] + step);
      word[d] = std::min(word[d], step != 0 ? lo[(size_t)s] + 1 : word[(size_t)s]);
    }
  }
  f.shortest = shortest;
  f.longest = longest;
  f.shortest_word = shortest_word < kRegexHuge ? shortest_word : -1;
  f.deterministic = deterministic ? f.states : std::min(subsets, f.prefixes);
  return f;
}

// The facts of a plain word of n labels: what leaf_facts reads off its
// machine (a chain of n steps of one label each), without the machine.
RegexFacts word_facts(const int *labels, int n) {
  RegexFacts f;
  f.infinite = Tri::kNo;
  f.empty_string = n == 0 ? Tri::kYes : Tri::kNo;
  f.word = n == 0 ? Tri::kNo : Tri::kYes;
  f.nonempty = Tri::kYes;
  f.states = f.deterministic = f.prefixes = n + 1;
  f.arcs = n;
  f.finals = f.strings = 1;
  f.start_arcs = n > 0 ? 1 : 0;
  f.shortest = f.longest = n;
  f.shortest_word = n > 0 ? n : -1;
  f.prefix_free = Tri::kYes;
  // Every string over one letter: the same label at every step.
  f.uniform = std::all_of(labels, labels + n, [&](int l) { return l == labels[0]; });
  if (f.uniform && n > 0) f.letters.assign(1, labels[0]);
  return f;
}

}  // namespace regex_fact
