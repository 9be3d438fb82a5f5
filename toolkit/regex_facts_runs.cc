// The facts of runs of unions and of catenations.
#include "toolkit/regex_facts.h"

#include <utility>
#include <vector>

namespace regex_fact {

namespace {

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

}  // namespace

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

}  // namespace regex_fact
