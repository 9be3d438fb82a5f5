// The planner (toolkit/regex_plan.h says what it decides and why).
#include "toolkit/regex_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "toolkit/regex_bounds.h"
#include "toolkit/regex_steps.h"

const RegexPathKeeps kRegexPathKeeps[12] = {
    {TAMPathOnePassPower, "TAMPathOnePassPower", RegexNeed::kSubsets},
    {TAMPathEpsilonFree, "TAMPathEpsilonFree", RegexNeed::kSubsets},
    {TAMPathBalancedRuns, "TAMPathBalancedRuns", RegexNeed::kSubsets},
    {TAMPathPowerOfEmpty, "TAMPathPowerOfEmpty", RegexNeed::kSubsets},
    {TAMPathOneStepUnion, "TAMPathOneStepUnion", RegexNeed::kNone},
    {TAMPathCondenseOperands, "TAMPathCondenseOperands", RegexNeed::kNone},
    {TAMPathCondenseFinalsApart, "TAMPathCondenseFinalsApart", RegexNeed::kFinals},
    {TAMPathCondenseResults, "TAMPathCondenseResults", RegexNeed::kNone},
    {TAMPathCondenseEndsApart, "TAMPathCondenseEndsApart", RegexNeed::kEnds},
    {TAMPathStablePower, "TAMPathStablePower", RegexNeed::kEnds},
    {TAMPathNonemptyCopies, "TAMPathNonemptyCopies", RegexNeed::kEnds},
    {TAMPathPowerProducts, "TAMPathPowerProducts", RegexNeed::kNone},
};

std::string regex_keeps_table() {
  static const char *const kText[] = {"nothing", "the ends", "the final states", "all states"};
  const char *const head = "construction";
  size_t name_width = strlen(head), keeps_width = strlen("keeps");
  for (const RegexPathKeeps &row : kRegexPathKeeps) {
    name_width = std::max(name_width, strlen(row.name));
    keeps_width = std::max(keeps_width, strlen(kText[(int)row.keeps]));
  }
  std::string out;
  auto line = [&](const std::string &a, const std::string &b) {
    out += "// | " + a + std::string(name_width - a.size(), ' ') + " | " + b +
           std::string(keeps_width - b.size(), ' ') + " |\n";
  };
  line(head, "keeps");
  out += "// |" + std::string(name_width + 2, '-') + "|" + std::string(keeps_width + 2, '-') +
         "|\n";
  for (const RegexPathKeeps &row : kRegexPathKeeps) line(row.name, kText[(int)row.keeps]);
  return out;
}

namespace {

using Tri = RegexTri;

// Saturating arithmetic of the estimates.
double cap(double x) { return std::isnan(x) ? kRegexHuge : std::min(x, kRegexHuge); }
double add(double x, double y) { return cap(x + y); }
double mul(double x, double y) { return (x == 0 || y == 0) ? 0 : cap(x * y); }

Tri any_of(Tri x, Tri y) {
  if (x == Tri::kYes || y == Tri::kYes) return Tri::kYes;
  return x == Tri::kNo && y == Tri::kNo ? Tri::kNo : Tri::kMaybe;
}
Tri all_of(Tri x, Tri y) {
  if (x == Tri::kNo || y == Tri::kNo) return Tri::kNo;
  return x == Tri::kYes && y == Tri::kYes ? Tri::kYes : Tri::kMaybe;
}

// Whether a length is known (toolkit/regex_tree.h).
bool known(double length) { return length >= 0; }

// Every string of the language has one length (and there is one).
bool flat(const RegexFacts &f) {
  return f.nonempty == Tri::kYes && known(f.shortest) && f.shortest == f.longest;
}

// Every nonempty string of the language has one length (and there is one).
bool words_flat(const RegexFacts &f) {
  return f.word == Tri::kYes && known(f.shortest_word) && f.shortest_word == f.longest;
}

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

// The facts of an operator's node, from its operands' facts: one step for
// each kind of operator. Each says what the construction the operator's
// definition gives holds and how large it is.

// The operand k of a node's facts.
const RegexFacts &operand_facts(const RegexTree &tree, const RegexNode &node, int k) {
  return tree.node(tree.operand(node, k)).facts;
}

// The steps of a machine that is one chain (a symbol string's): states 0 to
// k from its start, each but the last with arcs into the next one alone,
// none of them empty, the last final and without arcs; the labels of each
// step, ascending, into *steps.
bool chain_steps(Aut *m, std::vector<std::vector<int>> *steps) {
  steps->clear();
  if (m == nullptr || !aut_class_flags(m->cls, AUTClassHasNumstates) || m->cls->start(m) != 0)
    return false;
  const int k = m->cls->numstates(m);
  for (int s = 0; s < k; ++s) {
    AutArc *arcs;
    const int count = m->cls->arcs(m, s, &arcs);
    const bool last = s == k - 1;
    if ((m->cls->final(m, s) != kAutInfinity) != last || (count == 0) != last) return false;
    std::vector<int> labels;
    for (int j = 0; j < count; ++j) {
      if (arcs[j].dest != s + 1 || (arcs[j].in == 0 && arcs[j].out == 0) ||
          arcs[j].cost == kAutInfinity)
        return false;
      labels.push_back(arcs[j].in);
    }
    std::sort(labels.begin(), labels.end());
    if (!last) steps->push_back(labels);
  }
  return k > 0;
}

// Whether no string of a run of unions starts another: where its operands'
// strings are all of one length, or where every operand is one chain (a
// symbol string), whose steps are compared, one label a step through a trie,
// else pair by pair (at most kPairs pairs of steps).
Tri union_prefix_free(const RegexTree &tree, const RegexNode &node) {
  bool same_length = true;
  for (int k = 0; k < node.count; ++k) {
    const RegexFacts &x = operand_facts(tree, node, k);
    same_length = same_length && x.prefix_free == Tri::kYes && flat(x) &&
                  x.longest == operand_facts(tree, node, 0).longest;
  }
  if (same_length) return Tri::kYes;
  // One label a step (words, and chains of one label a step): their labels
  // in a row, sorted as strings; one starts another exactly when it starts
  // the next one in that order.
  std::vector<int> labels;
  std::vector<std::pair<size_t, size_t>> spans;  // [first, last) in labels
  std::vector<std::vector<std::vector<int>>> words;  // any steps, else
  std::vector<std::vector<int>> chain;
  for (int k = 0; k < node.count; ++k) {
    const RegexNode &x = tree.node(tree.operand(node, k));
    int n;
    const size_t first = labels.size();
    if (const int *word = tree.word(x, &n)) {
      labels.insert(labels.end(), word, word + n);
    } else {
      if (x.op != RegexOp::kLeaf || !chain_steps(x.leaf, &chain)) return Tri::kMaybe;
      for (const std::vector<int> &step : chain) {
        if (step.size() != 1 && words.empty()) words.resize((size_t)node.count);
        labels.push_back(step[0]);
      }
      if (!words.empty()) words[(size_t)k] = chain;
    }
    spans.emplace_back(first, labels.size());
  }
  if (words.empty()) {
    auto begin = [&](const std::pair<size_t, size_t> &w) { return labels.begin() + (ptrdiff_t)w.first; };
    auto end = [&](const std::pair<size_t, size_t> &w) { return labels.begin() + (ptrdiff_t)w.second; };
    std::sort(spans.begin(), spans.end(), [&](const auto &x, const auto &y) {
      return std::lexicographical_compare(begin(x), end(x), begin(y), end(y));
    });
    for (size_t i = 0; i + 1 < spans.size(); ++i) {
      const auto &x = spans[i], &y = spans[i + 1];
      if (x.second - x.first < y.second - y.first && std::equal(begin(x), end(x), begin(y)))
        return Tri::kNo;
    }
    return Tri::kYes;
  }
  // Some step of several labels: pair by pair. The words' steps are their
  // labels alone.
  for (int k = 0; k < node.count; ++k) {
    if (!words[(size_t)k].empty() || spans[(size_t)k].first == spans[(size_t)k].second) continue;
    for (size_t i = spans[(size_t)k].first; i < spans[(size_t)k].second; ++i)
      words[(size_t)k].push_back({labels[i]});
  }
  constexpr double kPairs = 1 << 20;
  double steps = 0;
  for (const auto &word : words) steps += (double)word.size();
  if (steps * (double)node.count > kPairs) return Tri::kMaybe;
  auto meet = [](const std::vector<int> &x, const std::vector<int> &y) {
    for (size_t i = 0, j = 0; i < x.size() && j < y.size();) {
      if (x[i] == y[j]) return true;
      if (x[i] < y[j]) ++i;
      else ++j;
    }
    return false;
  };
  for (const auto &shorter : words)
    for (const auto &longer : words) {
      if (shorter.size() >= longer.size()) continue;
      bool starts = true;
      for (size_t i = 0; i < shorter.size() && starts; ++i) starts = meet(shorter[i], longer[i]);
      if (starts) return Tri::kNo;
    }
  return Tri::kYes;
}

// The lengths, levels and letters of a run of unions: every operand known
// to hold a string and its lengths known.
void union_shape(const RegexTree &tree, const RegexNode &node, RegexFacts *f) {
  f->shortest = f->longest = f->shortest_word = -1;
  f->level = Tri::kMaybe;
  f->uniform = false;
  f->letters.clear();
  double shortest = kRegexHuge, longest = -1, shortest_word = kRegexHuge;
  bool level = true, uniform = true, letters_agree = true, short_words = true;
  const std::vector<int> *letters = nullptr;  // of the first operand with a nonempty string
  std::vector<int> all;
  for (int k = 0; k < node.count; ++k) {
    const RegexFacts &x = operand_facts(tree, node, k);
    if (x.nonempty != Tri::kYes || !known(x.shortest) || x.word == Tri::kMaybe) return;
    shortest = std::min(shortest, x.shortest);
    longest = std::max(longest, x.longest);
    if (x.word == Tri::kYes) {
      if (!known(x.shortest_word)) return;
      shortest_word = std::min(shortest_word, x.shortest_word);
    }
    level = level && x.level == Tri::kYes;
    uniform = uniform && x.uniform;
    if (x.word == Tri::kYes && letters == nullptr) letters = &x.letters;
    if (x.word == Tri::kYes) letters_agree = letters_agree && x.letters == *letters;
    short_words = short_words && x.longest <= 1;
    all.insert(all.end(), x.letters.begin(), x.letters.end());
  }
  f->shortest = shortest;
  f->longest = longest;
  f->shortest_word = shortest_word < kRegexHuge ? shortest_word : -1;
  // Each operand's strings are the starts of its longest strings, as long
  // as the union's.
  if (level) {
    bool equal = true;
    for (int k = 0; k < node.count; ++k)
      equal = equal && operand_facts(tree, node, k).longest == longest;
    if (equal) f->level = Tri::kYes;
  }
  // Strings of any lengths over one set of letters, or of at most one letter
  // over several.
  if (uniform && (letters_agree || short_words)) {
    f->uniform = true;
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (letters_agree && letters != nullptr) f->letters = *letters;
    else f->letters = all;
  }
}

// A run of unions: one new start (its arcs the operands' starts' arcs once
// epsilons are removed) beside every operand's states.
RegexFacts union_facts(const RegexTree &tree, const RegexNode &node) {
  RegexFacts f = operand_facts(tree, node, 0);
  f.states = add(f.states, 1);
  f.arcs = add(f.arcs, f.start_arcs);
  f.deterministic = add(f.deterministic, 1);
  for (int k = 1; k < node.count; ++k) {
    const RegexFacts &x = operand_facts(tree, node, k);
    f.acceptor = f.acceptor && x.acceptor;
    f.costless = f.costless && x.costless;
    f.infinite = any_of(f.infinite, x.infinite);
    f.empty_string = any_of(f.empty_string, x.empty_string);
    f.word = any_of(f.word, x.word);
    f.nonempty = any_of(f.nonempty, x.nonempty);
    f.states = add(f.states, x.states);
    f.arcs = add(add(f.arcs, x.arcs), x.start_arcs);
    f.finals = add(f.finals, x.finals);
    f.start_arcs = add(f.start_arcs, x.start_arcs);
    f.strings = add(f.strings, x.strings);
    f.prefixes = add(f.prefixes, x.prefixes);
    f.deterministic = add(f.deterministic, x.deterministic);
  }
  union_shape(tree, node, &f);
  f.prefix_free = union_prefix_free(tree, node);
  return f;
}

// The lengths, level and letters of a catenation of two operands' strings
// (before, then x). Its strings are the starts of its longest strings where
// all of before's strings have one length and so are x's, or where x is the
// empty string alone.
void sequence_shape(const RegexFacts &before, const RegexFacts &x, RegexFacts *f) {
  f->shortest = f->longest = f->shortest_word = -1;
  f->level = Tri::kMaybe;
  f->uniform = before.uniform && x.uniform &&
               (before.letters == x.letters || before.word == Tri::kNo || x.word == Tri::kNo);
  f->letters = before.word == Tri::kNo ? x.letters : before.letters;
  if (!f->uniform) f->letters.clear();
  if (before.nonempty != Tri::kYes || x.nonempty != Tri::kYes || !known(before.shortest) ||
      !known(x.shortest))
    return;
  f->shortest = before.shortest + x.shortest;
  f->longest = before.longest + x.longest;
  if (before.word != Tri::kMaybe && x.word != Tri::kMaybe) {
    double word = kRegexHuge;
    if (before.word == Tri::kYes && known(before.shortest_word))
      word = std::min(word, before.shortest_word + x.shortest);
    if (x.word == Tri::kYes && known(x.shortest_word))
      word = std::min(word, before.shortest + x.shortest_word);
    const bool all_known = (before.word == Tri::kNo || known(before.shortest_word)) &&
                           (x.word == Tri::kNo || known(x.shortest_word));
    if (all_known && word < kRegexHuge) f->shortest_word = word;
  }
  if ((flat(before) && x.level == Tri::kYes) ||
      (before.level == Tri::kYes && flat(x) && x.longest == 0))
    f->level = Tri::kYes;
}

// A run of catenations, left to right: each operand's final states tied to
// the next one's start.
RegexFacts sequence_facts(const RegexTree &tree, const RegexNode &node) {
  RegexFacts f = operand_facts(tree, node, 0);
  for (int k = 1; k < node.count; ++k) {
    const RegexFacts &x = operand_facts(tree, node, k);
    const RegexFacts before = f;
    f.acceptor = before.acceptor && x.acceptor;
    f.costless = before.costless && x.costless;
    f.nonempty = all_of(before.nonempty, x.nonempty);
    if (f.nonempty == Tri::kYes && (before.infinite == Tri::kYes || x.infinite == Tri::kYes))
      f.infinite = Tri::kYes;
    else if (before.infinite == Tri::kNo && x.infinite == Tri::kNo)
      f.infinite = Tri::kNo;
    else
      f.infinite = Tri::kMaybe;
    f.empty_string = all_of(before.empty_string, x.empty_string);
    if (before.word == Tri::kNo && x.word == Tri::kNo)
      f.word = Tri::kNo;
    else if (f.nonempty == Tri::kYes && any_of(before.word, x.word) == Tri::kYes)
      f.word = Tri::kYes;
    else
      f.word = Tri::kMaybe;
    f.states = add(before.states, x.states);
    f.arcs = add(add(before.arcs, x.arcs), mul(before.finals, x.start_arcs));
    f.finals = x.empty_string == Tri::kNo ? x.finals : add(x.finals, before.finals);
    f.start_arcs = before.empty_string == Tri::kNo ? before.start_arcs
                                                    : add(before.start_arcs, x.start_arcs);
    f.strings = mul(before.strings, x.strings);
    f.prefixes = add(before.prefixes, mul(before.strings, x.prefixes));
    f.deterministic = add(before.deterministic, x.deterministic);
    sequence_shape(before, x, &f);
    f.prefix_free = all_of(before.prefix_free, x.prefix_free) == Tri::kYes ? Tri::kYes
                                                                          : Tri::kMaybe;
  }
  return f;
}

// A star, a plus or an optional: a new final start (but for a plus), and
// for a closure the final states tied back to the start.
RegexFacts closure_facts(const RegexTree &tree, const RegexNode &node) {
  RegexFacts f = operand_facts(tree, node, 0);
  if (node.op != RegexOp::kPlus) {
    f.empty_string = Tri::kYes;
    f.nonempty = Tri::kYes;
  }
  if (node.op != RegexOp::kOptional) {
    f.infinite = f.word == Tri::kYes ? Tri::kYes : f.word == Tri::kNo ? Tri::kNo : Tri::kMaybe;
    f.arcs = add(f.arcs, mul(f.finals, f.start_arcs));
    if (f.infinite != Tri::kNo) f.strings = f.prefixes = kRegexHuge;
  } else {
    f.arcs = add(f.arcs, f.start_arcs);
    f.strings = add(f.strings, 1);
  }
  f.states = add(f.states, 1);
  f.finals = add(f.finals, 1);
  f.deterministic = add(f.deterministic, 1);
  // The optional adds the empty string, which starts every string; the
  // closures' lengths are not followed.
  const RegexFacts &x = operand_facts(tree, node, 0);
  f.shortest = f.longest = f.shortest_word = -1;
  f.level = Tri::kMaybe;
  f.prefix_free = Tri::kMaybe;
  if (node.op == RegexOp::kOptional && x.nonempty == Tri::kNo) {
    f.shortest = f.longest = 0;
    f.level = Tri::kYes;
  } else if (node.op == RegexOp::kOptional && x.nonempty == Tri::kYes && known(x.shortest)) {
    f.shortest = 0;
    f.longest = x.longest;
    f.shortest_word = x.shortest_word;
    f.level = x.level;
  }
  return f;
}

// A power: n copies in a row (the empty string for n of 0, the operand
// itself for 1).
RegexFacts power_facts(const RegexTree &tree, const RegexNode &node) {
  const RegexFacts &x = operand_facts(tree, node, 0);
  RegexFacts f;
  if (node.power <= 0) {
    f.infinite = Tri::kNo;
    f.empty_string = f.nonempty = Tri::kYes;
    f.word = Tri::kNo;
    f.acceptor = true;
    f.states = f.finals = f.strings = f.prefixes = f.deterministic = 1;
    f.shortest = f.longest = 0;
    f.uniform = true;
    return f;
  }
  f = x;
  if (node.power == 1) return f;
  const double n = node.power;
  if (x.word == Tri::kYes && x.nonempty == Tri::kYes) f.infinite = x.infinite;
  f.states = mul(n, x.states);
  f.arcs = add(mul(n, x.arcs), mul(n - 1, mul(x.finals, x.start_arcs)));
  f.strings = x.strings <= 1 ? x.strings : cap(std::pow(x.strings, n));
  f.prefixes = x.strings <= 1 ? mul(n, x.prefixes) : mul(x.prefixes, f.strings);
  f.deterministic = mul(n, x.deterministic);
  // Where the operand's nonempty strings have one length, a string of 1 to
  // n of them in a row starts one of n.
  f.shortest = f.longest = f.shortest_word = -1;
  f.level = words_flat(x) ? Tri::kYes : Tri::kMaybe;
  if (x.nonempty == Tri::kYes && known(x.shortest)) {
    f.shortest = n * x.shortest;
    f.longest = n * x.longest;
    if (x.word == Tri::kYes && known(x.shortest_word))
      f.shortest_word = x.shortest_word + (n - 1) * x.shortest;
  }
  return f;
}

// A complement: every string over the label list but the operand's, from
// the operand's determinized machine.
RegexFacts complement_facts(const RegexTree &tree, const RegexNode &node) {
  const RegexFacts &x = operand_facts(tree, node, 0);
  const double d = x.deterministic;
  const double labels = tree.set() != nullptr ? (double)tree.set()->count : 0;
  RegexFacts f;
  f.acceptor = x.acceptor;
  f.costless = true;
  f.infinite = x.infinite == Tri::kNo && labels > 0 ? Tri::kYes : Tri::kMaybe;
  f.empty_string = x.empty_string == Tri::kYes ? Tri::kNo
                   : x.empty_string == Tri::kNo ? Tri::kYes
                                                 : Tri::kMaybe;
  f.word = f.infinite == Tri::kYes ? Tri::kYes : Tri::kMaybe;
  f.nonempty = f.infinite == Tri::kYes ? Tri::kYes : Tri::kMaybe;
  f.states = add(d, 1);
  f.arcs = mul(f.states, labels);
  f.finals = f.states;
  f.start_arcs = labels;
  f.strings = f.prefixes = kRegexHuge;
  f.deterministic = f.states;
  return f;
}

// A difference: the first operand's strings that the second, determinized,
// does not hold; a product of the first with the second's determinized
// machine.
RegexFacts difference_facts(const RegexTree &tree, const RegexNode &node) {
  const RegexFacts &x = operand_facts(tree, node, 0), &y = operand_facts(tree, node, 1);
  const double d = y.deterministic;
  RegexFacts f;
  f.acceptor = x.acceptor && y.acceptor;
  f.costless = x.costless && y.costless;
  f.infinite = x.infinite == Tri::kNo                              ? Tri::kNo
               : x.infinite == Tri::kYes && y.infinite == Tri::kNo ? Tri::kYes
                                                                   : Tri::kMaybe;
  f.empty_string = x.empty_string == Tri::kNo || y.empty_string == Tri::kYes ? Tri::kNo
                   : x.empty_string == Tri::kYes && y.empty_string == Tri::kNo
                       ? Tri::kYes
                       : Tri::kMaybe;
  f.word = x.word == Tri::kNo ? Tri::kNo : f.infinite == Tri::kYes ? Tri::kYes : Tri::kMaybe;
  f.nonempty = f.infinite == Tri::kYes ? Tri::kYes : Tri::kMaybe;
  f.states = mul(x.states, d);
  f.arcs = mul(x.arcs, d);
  f.finals = mul(x.finals, d);
  f.start_arcs = x.start_arcs;
  f.strings = x.strings;
  f.prefixes = x.prefixes;
  f.deterministic = x.infinite == Tri::kNo ? x.deterministic : mul(x.deterministic, d);
  // Part of the first operand's strings.
  f.prefix_free = x.prefix_free == Tri::kYes ? Tri::kYes : Tri::kMaybe;
  return f;
}

// An intersection, a composition or a cross product: a product of the two
// operands' states (a cross product's pairs every string of one with every
// string of the other).
RegexFacts product_facts(const RegexTree &tree, const RegexNode &node) {
  const RegexFacts &x = operand_facts(tree, node, 0), &y = operand_facts(tree, node, 1);
  const bool cross = node.op == RegexOp::kCross;
  RegexFacts f;
  f.acceptor = !cross && x.acceptor && y.acceptor;
  f.costless = x.costless && y.costless;
  if (cross) {
    f.infinite = x.infinite == Tri::kNo && y.infinite == Tri::kNo ? Tri::kNo : Tri::kMaybe;
    f.empty_string = all_of(x.empty_string, y.empty_string);
    f.word = Tri::kMaybe;
    f.nonempty = all_of(x.nonempty, y.nonempty);
  } else {
    f.infinite = x.infinite == Tri::kNo || y.infinite == Tri::kNo ? Tri::kNo : Tri::kMaybe;
    f.empty_string = all_of(x.empty_string, y.empty_string);
    f.word = x.word == Tri::kNo || y.word == Tri::kNo ? Tri::kNo : Tri::kMaybe;
    f.nonempty = Tri::kMaybe;
  }
  f.states = mul(x.states, y.states);
  f.arcs = std::min(mul(x.arcs, y.states), mul(y.arcs, x.states));
  f.finals = mul(x.finals, y.finals);
  f.start_arcs = mul(x.start_arcs, y.start_arcs);
  f.strings = cross ? mul(x.strings, y.strings) : std::min(x.strings, y.strings);
  f.prefixes =
      cross ? add(x.prefixes, mul(x.strings, y.prefixes)) : std::min(x.prefixes, y.prefixes);
  f.deterministic = x.infinite == Tri::kNo && y.infinite == Tri::kNo
                        ? std::min(x.deterministic, y.deterministic)
                        : mul(x.deterministic, y.deterministic);
  // The strings both operands hold (a composition's pairs are not strings of
  // either: a:p with p:r and p:rs gives a:r and a:rs).
  if (node.op == RegexOp::kIntersect && any_of(x.prefix_free, y.prefix_free) == Tri::kYes)
    f.prefix_free = Tri::kYes;
  return f;
}

RegexFacts node_facts(const RegexTree &tree, const RegexNode &node) {
  switch (node.op) {
    case RegexOp::kLeaf: return RegexFacts{};  // set by the caller
    case RegexOp::kUnion: return union_facts(tree, node);
    case RegexOp::kSequence: return sequence_facts(tree, node);
    case RegexOp::kStar:
    case RegexOp::kPlus:
    case RegexOp::kOptional: return closure_facts(tree, node);
    case RegexOp::kPower: return power_facts(tree, node);
    case RegexOp::kComplement: return complement_facts(tree, node);
    case RegexOp::kDifference: return difference_facts(tree, node);
    case RegexOp::kIntersect:
    case RegexOp::kCompose:
    case RegexOp::kCross: return product_facts(tree, node);
  }
  return RegexFacts{};
}

// What an operand of the node needs, by the rules of toolkit/regex_plan.h.
RegexNeed operand_need(const RegexTree &tree, const RegexNode &node, int k) {
  const RegexNeed need = node.need;
  if (need == RegexNeed::kNone || need == RegexNeed::kSubsets) return need;
  auto kid = [&](int j) -> const RegexFacts & { return tree.node(tree.operand(node, j)).facts; };
  switch (node.op) {
    case RegexOp::kLeaf:
    case RegexOp::kUnion:
    case RegexOp::kOptional:
      return need;
    case RegexOp::kSequence: {
      if (k == node.count - 1) return need;
      for (int j = k + 1; j < node.count; ++j) {
        if (need == RegexNeed::kEnds && kid(j).word == Tri::kYes) return RegexNeed::kNone;
        if (need == RegexNeed::kFinals && kid(j).empty_string == Tri::kNo) return RegexNeed::kNone;
      }
      return need;
    }
    case RegexOp::kStar:
    case RegexOp::kPlus:
      return need == RegexNeed::kEnds && kid(0).word == Tri::kYes ? RegexNeed::kNone : need;
    case RegexOp::kPower:
      return node.power <= 0 ? RegexNeed::kNone : need;
    case RegexOp::kComplement:
      return RegexNeed::kSubsets;
    case RegexOp::kIntersect:
    case RegexOp::kCompose:
      return RegexNeed::kFinals;
    case RegexOp::kDifference:
      return k == 0 ? RegexNeed::kFinals : RegexNeed::kSubsets;
    case RegexOp::kCross:
      return RegexNeed::kNone;
  }
  return need;
}

// The constructions that keep what a node needs: those whose row of the
// table keeps at least that.
unsigned allowed_for(RegexNeed need) {
  unsigned allowed = 0;
  for (const RegexPathKeeps &row : kRegexPathKeeps)
    if (row.keeps >= need) allowed |= row.path;
  return allowed;
}

// What the steps that a node takes the defined way because of its need
// build, estimated, where that can be far more than its other
// constructions would: the products, and the copies of a power of a machine
// that accepts the empty string.
double defined_work(const RegexTree &tree, const RegexNode &node) {
  auto kid = [&](int j) -> const RegexFacts & { return tree.node(tree.operand(node, j)).facts; };
  switch (node.op) {
    case RegexOp::kPower: {
      const RegexFacts &x = kid(0);
      if (node.power < 2 || x.empty_string == Tri::kNo || x.word == Tri::kNo ||
          (node.route & TAMPathNonemptyCopies))
        return 0;
      const double n = node.power;
      return add(mul(n, add(x.states, x.arcs)),
                 mul(mul(x.finals, x.start_arcs), mul(n, n - 1) / 2));
    }
    case RegexOp::kIntersect:
    case RegexOp::kCompose: {
      // Operands of finite languages hold no cycle that a product could
      // repeat: their product is bounded by their common prefixes (and the
      // same with their final states kept apart, where the subsets allow it);
      // others may stay as built and multiply.
      const RegexFacts &x = kid(0), &y = kid(1);
      if (x.infinite == Tri::kNo && y.infinite == Tri::kNo) return 0;
      return add(node.facts.states, node.facts.arcs);
    }
    case RegexOp::kDifference: {
      // The second operand is determinized on every route.
      const RegexFacts &x = kid(0);
      if (x.infinite == Tri::kNo) return 0;
      return add(node.facts.states, node.facts.arcs);
    }
    default:
      return 0;
  }
}

// The constructions beyond the exact ones that the node's operator could take
// at all, by its facts: the condensing of a result that may be a costless
// acceptor, of an operand that may be one, the forms of a power. The fast
// route takes no other: where they are all the exact route's, there is
// nothing to attempt.
unsigned could_engage(const RegexTree &tree, const RegexNode &node) {
  auto costless_acceptor = [](const RegexFacts &f) { return f.costless && f.acceptor; };
  const unsigned results = TAMPathCondenseResults | TAMPathCondenseEndsApart;
  const unsigned operands = TAMPathCondenseOperands | TAMPathCondenseFinalsApart;
  unsigned engage = 0;
  switch (node.op) {
    case RegexOp::kUnion:
      engage = TAMPathOneStepUnion | (costless_acceptor(node.facts) ? results : 0);
      break;
    case RegexOp::kStar:
    case RegexOp::kPlus:
      engage = costless_acceptor(node.facts) ? results : 0;
      break;
    case RegexOp::kPower: {
      const RegexFacts &x = operand_facts(tree, node, 0);
      if (costless_acceptor(node.facts)) engage |= results;
      if (x.infinite != Tri::kNo) engage |= TAMPathStablePower;
      if (costless_acceptor(x) && x.empty_string != Tri::kNo)
        engage |= TAMPathNonemptyCopies | TAMPathPowerProducts;
      break;
    }
    case RegexOp::kIntersect:
    case RegexOp::kDifference:
    case RegexOp::kComplement:
      for (int k = 0; k < node.count; ++k)
        if (costless_acceptor(operand_facts(tree, node, k))) engage |= operands;
      break;
    default:
      break;
  }
  return engage;
}

// Whether the node is the operand of a power that nothing enters again: its
// copies are re-entered only by that power's copies, which the power's own
// constructions take care of (its condensed machine makes the power's copies
// a chain where the defined ones hold every set of later copies' states).
bool power_of_power(const RegexTree &tree, const RegexNode &node) {
  if (node.parent == -1) return false;
  const RegexNode &parent = tree.node(node.parent);
  return parent.op == RegexOp::kPower && !parent.reentered;
}

}  // namespace

bool regex_numbered_alike(Aut *m) {
  if (m->type != 0 || !aut_class_flags(m->cls, AUTClassHasNumstates)) return false;
  const int n = m->cls->numstates(m), start = m->cls->start(m);
  if (n == 0 || start == -1) return true;
  // An infinite language: its machines' determinizations are cyclic, and
  // the cyclic minimization numbers every class where it is first met.
  if (AUTQueryProps(m, AUTPropAcyclic) == 0) return true;
  // A finite one: the class of the final states without arcs must be the
  // last that a breadth-first walk meets (arcs by label, as they stand).
  std::vector<char> met((size_t)n, 0);
  std::vector<int> order{start};
  met[(size_t)start] = 1;
  for (size_t i = 0; i < order.size(); ++i) {
    AutArc *arcs;
    const int k = m->cls->arcs(m, order[i], &arcs);
    for (int j = 0; j < k; ++j) {
      if (j > 0 && arcs[j].in < arcs[j - 1].in) return false;
      const int d = arcs[j].dest;
      if (d < 0 || d >= n) return false;
      if (!met[(size_t)d]) {
        met[(size_t)d] = 1;
        order.push_back(d);
      }
    }
  }
  AutArc *arcs;
  const int last = order.back();
  return m->cls->final(m, last) != kAutInfinity && m->cls->arcs(m, last, &arcs) == 0;
}

RegexFacts regex_facts(const RegexTree &tree, int i) {
  const RegexNode &node = tree.node(i);
  int n;
  const int *labels = tree.word(node, &n);
  RegexFacts f = labels != nullptr            ? word_facts(labels, n)
                 : node.op == RegexOp::kLeaf ? leaf_facts(node.leaf)
                                             : node_facts(tree, node);
  // A language of strings of one length, or of all the strings over one set
  // of letters of finitely many lengths, is level.
  if (flat(f) || (f.uniform && f.infinite == Tri::kNo && f.nonempty == Tri::kYes))
    f.level = Tri::kYes;
  // Strings of one length start none of the others.
  if (flat(f)) f.prefix_free = Tri::kYes;
  return f;
}

void regex_plan(RegexTree &tree) {
  const int n = tree.size();
  const RegexNode &root = tree.node(tree.root());
  const bool costless_acceptor = root.facts.acceptor && root.facts.costless;
  bool cross = false;
  for (int i = 0; i < n; ++i) cross = cross || tree.node(i).op == RegexOp::kCross;
  const unsigned paths = tree.options().paths;
  bool estimated_over = false;

  tree.weighted = !costless_acceptor || cross;
  if (tree.weighted) {
    // May give a weighted machine or a transducer: the exact constructions,
    // or else those that do not reorder the codes within a state.
    const unsigned fast = paths & ~(TAMPathOneStepUnion | TAMPathCondenseEndsApart |
                                    TAMPathCondenseFinalsApart);
    for (int i = 0; i < n; ++i) {
      tree.node(i).route = paths & kTamExactPaths;
      tree.node(i).fast = fast;
    }
  } else {
    // Needs, parents first; a node whose language is surely infinite and
    // whose ends are needed stands in an expression of an infinite (or
    // empty) language, whose file does not depend on them.
    tree.node(tree.root()).need =
        tree.node(tree.root()).facts.level == Tri::kYes ? RegexNeed::kNone : RegexNeed::kEnds;
    double work = 0;
    for (int i = n - 1; i >= 0; --i) {
      RegexNode &node = tree.node(i);
      if (node.dead) continue;
      if (node.need == RegexNeed::kEnds && node.facts.infinite == Tri::kYes)
        node.need = RegexNeed::kNone;
      node.route = paths & allowed_for(node.need);
      node.fast = paths;
      work = add(work, defined_work(tree, node));
      for (int k = 0; k < node.count; ++k)
        tree.node(tree.operand(node, k)).need = operand_need(tree, node, k);
    }
    estimated_over = work > kRegexExactWork;
  }
  // A power of a machine that accepts the empty string ties each copy to all
  // the later ones, so that the states its copies reach after a string are
  // closed upwards: where it is entered again at many points, a set of them
  // is known by its first copy. Its minimal machine, or the copies of the
  // other strings, have no such order, and the final determinization would
  // meet every set of their states: there it is built as the defined copies.
  // A later operand of a catenation is entered at one point when what comes
  // before it holds at most one string, or more generally when no string of
  // it starts another (strings of one length, say): a string of the whole
  // then splits in one way at most into a string of what comes before and
  // the rest, so that the states of the operand that the final
  // determinization holds together after it are those that the rest reaches
  // from the operand's start, the sets that the operand's own
  // determinization meets. (Which constructions keep the file is its need
  // alone: being entered again only takes constructions away for their
  // cost.)
  for (int i = n - 1; i >= 0; --i) {
    RegexNode &node = tree.node(i);
    if (node.dead) continue;
    if (node.op == RegexOp::kPower && node.reentered && !power_of_power(tree, node) &&
        node.power >= 2 && tree.node(tree.operand(node, 0)).facts.empty_string != Tri::kNo) {
      const unsigned copies = TAMPathNonemptyCopies | TAMPathPowerProducts |
                              TAMPathCondenseResults | TAMPathCondenseEndsApart;
      node.route &= ~copies;
      node.fast &= ~copies;
    }
    double before = 1;
    bool before_prefix_free = true;
    for (int k = 0; k < node.count; ++k) {
      bool again = node.reentered;
      switch (node.op) {
        case RegexOp::kSequence:
          again = again || (k > 0 && before > 1 && !before_prefix_free);
          break;
        case RegexOp::kStar:
        case RegexOp::kPlus: again = true; break;
        case RegexOp::kPower: again = again || node.power >= 2; break;
        case RegexOp::kComplement: again = false; break;
        case RegexOp::kDifference: again = again && k == 0; break;
        default: break;
      }
      const RegexFacts &x = tree.node(tree.operand(node, k)).facts;
      before = x.infinite == Tri::kNo ? mul(before, std::max(x.strings, 1.0)) : kRegexHuge;
      before_prefix_free = before_prefix_free && x.prefix_free == Tri::kYes;
      tree.node(tree.operand(node, k)).reentered = again;
    }
  }
  // The whole expression's machine is condensed at the end: not before.
  if (tree.condense_root) {
    const unsigned results = TAMPathCondenseResults | TAMPathCondenseEndsApart;
    tree.node(tree.root()).route &= ~results;
    tree.node(tree.root()).fast &= ~results;
  }
  // The attempt at the exact routes, under a budget of work that grows with
  // the input; none when the routes are the same, and none when the
  // estimates say at once that the exact routes would build too much.
  tree.exact_differs = false;
  double input = 0;
  for (int i = 0; i < n; ++i) {
    RegexNode &node = tree.node(i);
    if (node.dead) continue;
    node.fast &= node.route | could_engage(tree, node);
    tree.exact_differs = tree.exact_differs || node.route != node.fast;
    if (node.op == RegexOp::kLeaf) input = add(input, add(node.facts.states, node.facts.arcs));
  }
  tree.exact_budget = -1;
  if (tree.exact_differs && estimated_over) {
    for (int i = 0; i < n; ++i) tree.node(i).route = tree.node(i).fast;
  } else if (tree.exact_differs) {
    const int64_t floor = tree.options().exact_floor;
    tree.exact_budget = (int64_t)std::min(
        add(floor >= 0 ? (double)floor : kRegexExactFloor, mul(kRegexExactPerInput, input)), 1e15);
  }
  tree.may_renumber = tree.exact_differs && estimated_over;
  if (tree.options().may_renumber != nullptr) *tree.options().may_renumber = tree.may_renumber;
}
