/*
 * Builds label sets in memory, maps test strings to label lists, resets the globals the expression
 * code reads, and makes random machines for the tests. make_label_set registers each basic label
 * both ways, then sorts the label list before adding superclasses; small_label_set is one such
 * set. The three random builders draw only from the caller's generator, so a fixed seed gives the
 * same machine each run.
 */
#include "tests/toolkit/regex_support.h"

#include <cstdlib>

#include "tests/support/aut_text.h"

TamLabelSet *make_label_set(const std::string &name, const LabelLines &lines) {
  TamLabelSet *set = nullptr;
  TAMCreateLabelSet(&set, name.c_str());
  int line = 0;
  for (const auto &[n, k] : lines.basic) {
    ++line;
    TAMAddString2Int(n.c_str(), k, set, line, TAMBasicLabel);
    TAMAddInt2String(k, n.c_str(), set, line);
    // Keeps max at the largest basic label number seen, e.g. 4 for the small set.
    if (k > set->max) set->max = k;
  }
  // Sorted once, after every basic label is in, so superclass lines come after the list is in
  // loaded order.
  qsort(set->labels, (size_t)set->count, sizeof(int), tam_int_compare);
  line = 0;
  for (const auto &[n, k] : lines.superclass)
    TAMAddString2Int(n.c_str(), k, set, ++line, TAMSuperClassLabel);
  return set;
}

TamLabelSet *small_label_set() {
  return make_label_set("L", {{{"<epsilon>", 0}, {"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}},
                              {{"V", 1}, {"V", 2}}});
}

Labels labels_of(TamLabelSet *set, const std::string &text) {
  Labels out;
  for (char c : text) {
    TamLabelEntry *e = TAMFindName(std::string(1, c).c_str(), set);
    // A character with no label becomes -1, so a string over letters the set lacks still yields a
    // list of the same length.
    out.push_back(e ? e->labels[0] : -1);
  }
  return out;
}

void reset_regex_globals() {
  tam_regex_labels = nullptr;
  tam_two_byte = 0;
  tam_mapping_rule = 0;
  tam_input_line = 0;
  // The scanner tests swap this hook for a recorder; putting it back keeps later tests compiling
  // real strings.
  tam_symbol_hook = TAMCompileString;
}

Aut *random_machine(std::mt19937 &rng, int n, bool weighted, bool deterministic, bool acyclic) {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, n);
  a->cls->setstart(a, 0);
  auto cost = [&]() { return weighted && rng() % 3 == 0 ? (float)(1 + rng() % 4) * 0.5f : 0.0f; };
  std::vector<std::vector<AutArc>> arcs((size_t)n);
  auto add = [&](int s, int d) {
    const int label = 1 + (int)(rng() % 4);
    if (deterministic)
      for (const AutArc &x : arcs[(size_t)s])
        if (x.in == label) return;
    arcs[(size_t)s].push_back(AutArc{label, label, cost(), d});
  };
  // Gives each state s from 1 up an arc from some earlier state, forming the spanning path from
  // the start.
  for (int s = 1; s < n; ++s) add((int)(rng() % (uint32_t)s), s);
  for (int k = 0; k < n; ++k) {
    const int s = (int)(rng() % (uint32_t)n);
    // When acyclic, the last state has no higher state to reach; any other s aims at s+1 to n-1,
    // e.g. 3 or 4 for s = 2 and n = 5.
    if (acyclic && s == n - 1) continue;
    add(s, acyclic ? s + 1 + (int)(rng() % (uint32_t)(n - s - 1)) : (int)(rng() % (uint32_t)n));
  }
  for (int s = 0; s < n; ++s) {
    if (!arcs[(size_t)s].empty())
      a->cls->setarcs(a, s, arcs[(size_t)s].data(), (int)arcs[(size_t)s].size());
    // States left without arcs are always final; the rest are final one time in six.
    if (arcs[(size_t)s].empty() || rng() % 6 == 0) a->cls->setfinal(a, s, cost());
  }
  return a;
}

Aut *random_chain(std::mt19937 &rng, int n, bool weighted) {
  std::string text;
  for (int s = 0; s + 1 < n; ++s) {
    text += std::to_string(s) + " -> " + std::to_string(s + 1) + " ";
    text += std::to_string(1 + rng() % 4);
    if (weighted && rng() % 3 == 0) text += "/" + std::to_string(1 + rng() % 3);
    text += "\n";
  }
  text += "final " + std::to_string(n - 1) + (weighted ? " 1\n" : "\n");
  return aut_from_text(text);
}

Aut *random_word_list(std::mt19937 &rng, int n, int longest, int letters) {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  const int start = a->cls->addstates(a, 1);
  std::vector<AutArc> firsts;
  for (int w = 0; w < n; ++w) {
    const int length = 1 + (int)(rng() % (uint32_t)longest);
    int from = -1;
    for (int k = 0; k < length; ++k) {
      const int label = 1 + (int)(rng() % (uint32_t)letters);
      const int to = a->cls->addstates(a, 1);
      const AutArc arc{label, label, 0.0f, to};
      if (from == -1)
        firsts.push_back(arc);
      else
        a->cls->setarcs(a, from, &arc, 1);
      from = to;
    }
    a->cls->setfinal(a, from, 0.0f);
  }
  // The first arc of every word is gathered and set on the start in a single call.
  a->cls->setarcs(a, start, firsts.data(), (int)firsts.size());
  return a;
}
