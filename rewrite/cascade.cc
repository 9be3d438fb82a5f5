// Rule cascades: the plan that picks each rule's route, and the composition
// along it.
#include "rewrite/cascade.h"

#include <vector>

#include "toolkit/regex_steps.h"

namespace {

// Some arc of the rule reads nothing and writes a label.
bool inserts(Aut *rule) {
  bool found = false;
  AutStateIter it;
  state_iter_open(&it, rule);
  for (int s; !found && (s = state_iter_next(&it)) != -1;) {
    AutArcIter ai = aut_arcs_open(rule, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&ai));)
      if (arc->in == 0 && arc->out != 0) {
        found = true;
        break;
      }
    aut_arcs_close(&ai);
  }
  state_iter_close(&it);
  return found;
}

bool costless(Aut *rule) { return (AUTQueryProps(rule, AUTPropCostless) & AUTPropCostless) != 0; }

// Epsilons removed, then minimized through codes.
Aut *condensed(Aut *a) {
  return AUTMinimizeEncoded(AUTDropEpsilonsMode(a, AUTConsume), AUTConsume);
}

}  // namespace

RwtCascadePlan rwt_cascade_defined_plan(int n) { return RwtCascadePlan{n, n}; }

RwtCascadePlan rwt_cascade_plan(Aut *const *rules, int n, int min_rules) {
  if (n < min_rules) return rwt_cascade_defined_plan(n);
  RwtCascadePlan plan{0, n};
  for (int i = 0; i < n; ++i)
    if (!costless(rules[i])) return plan;
  int last_insertion = 0;
  for (int i = n - 1; i >= 1; --i)
    if (inserts(rules[i])) {
      last_insertion = i;
      break;
    }
  plan.condense_from = last_insertion == 0 ? 0 : last_insertion + 1;
  return plan;
}

Aut *RWTComposeCascade(Aut **rules, int n, RwtCascadePlan plan) {
  Aut *cascade = nullptr;
  int minimized_states = 0;  // the cascade's states after its last minimization
  // Minimizations are left out only where no rule has a cost: with costs, a
  // minimization also drops a parallel arc that costs more than its twin,
  // which the compositions after it would otherwise carry.
  bool costs = false;
  for (int i = 0; i < n && !costs; ++i) costs = !costless(rules[i]);
  // Off the defined steps the cascade is minimized once it has doubled
  // since its last minimization, and after the last rule: a composition
  // gives the same strings of label pairs whether its operand was minimized
  // or not, so the machine minimized in the end is the same.
  const auto minimize = [&](int i, bool always) {
    if (always || i < plan.minimize_from || i == n - 1 || costs ||
        AUTStateCount(cascade) > kRwtCascadeGrowth * minimized_states) {
      cascade = AUTMinimizeEncoded(cascade, AUTConsume);
      minimized_states = AUTStateCount(cascade);
    }
  };
  std::vector<Aut *> group;  // the condensed rules of the group being composed
  for (int i = 0; i < n; ++i) {
    Aut *rule = rules[i];
    rules[i] = nullptr;
    group.clear();
    if (i >= plan.condense_from) {
      rule = condensed(rule);
      // The cascade so far loses its epsilon:epsilon arcs once, where the
      // condensed route starts.
      if (i == plan.condense_from && cascade != nullptr) cascade = condensed(cascade);
      // The rules that follow join this one while the group stays small:
      // the group is composed with the cascade once, instead of the cascade
      // passing through every rule of it. Its rules are kept for the way
      // back below.
      while (i + 1 < n && AUTStateCount(rule) <= kRwtCascadeGroupStates) {
        Aut *next = condensed(rules[i + 1]);
        rules[++i] = nullptr;
        if (group.empty()) group.push_back(aut_retain(rule));
        group.push_back(next);
        rule = AUTMinimizeEncoded(AUTPipeMode(rule, next, AUTConsume), AUTConsume);
      }
    } else if (i >= plan.minimize_from) {
      rule = AUTMinimizeEncoded(rule, AUTConsume);
    }
    if (cascade == nullptr) {
      cascade = rule;
    } else if (group.empty()) {
      cascade = AUTPipeMode(cascade, rule, AUTConsume);
      aut_release(rule);
      minimize(i, false);
    } else {
      // A group whose composition with the cascade spreads far past the
      // two gives way to its rules one by one (rewrite/bounds.h); either
      // way the same strings of label pairs are composed.
      const int64_t limit = plan.group_spread * (regex_size_of(cascade) + regex_size_of(rule));
      if (Aut *joined = AUTPipeWithin(cascade, rule, limit)) {
        aut_release(cascade);
        cascade = joined;
        aut_release(rule);
        minimize(i, false);
      } else {
        aut_release(rule);
        for (Aut *r : group) {
          cascade = AUTPipeMode(cascade, r, AUTConsume);
          minimize(i, true);
        }
      }
    }
    for (Aut *r : group) aut_release(r);
  }
  return cascade;
}
