// Test support: grammar transducers made from rules, as the grammar-rule
// compiler makes them.
#pragma once

#include <vector>

#include "automaton/automaton.h"

struct GrammarRule {
  int lhs;
  std::vector<int> body;
  float cost = 0.0f;
};

// The grammar transducer: one path per rule, (lhs:0) then (0:symbol) for
// each symbol of the body. The rule's cost stands on its start arc or on
// its final state.
inline Aut *grammar_transducer(const std::vector<GrammarRule> &rules, bool cost_on_start) {
  Aut *g = AUTNewEmpty(1, &aut_basic_class);
  AutClass *k = g->cls;
  k->addstates(g, 1);
  k->setstart(g, 0);
  for (const GrammarRule &r : rules) {
    int p = k->addstates(g, 1);
    const AutArc first{r.lhs, 0, cost_on_start ? r.cost : 0.0f, p};
    k->addarcs(g, 0, &first, 1);
    for (int sym : r.body) {
      const int q = k->addstates(g, 1);
      const AutArc arc{0, sym, 0.0f, q};
      k->addarcs(g, p, &arc, 1);
      p = q;
    }
    k->setfinal(g, p, cost_on_start ? 0.0f : r.cost);
  }
  return g;
}
