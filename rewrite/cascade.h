// Rule cascades: rule transducers composed in order, the output of each the
// input of the next, the cascade minimized through label encoding after every
// composition (C = AUTMinimizeEncoded(AUTPipeMode(C, R, 1), 1), the first
// rule standing as C).
//
// Why there is more than one way to do it. A rule transducer as RWTRewrite
// returns it holds an epsilon:epsilon arc wherever one of its markers was
// inserted and deleted again (at every position of a rule whose context is
// empty), and minimization through codes keeps those arcs, so the cascade
// grows by them with every rule: a cascade of 300 rules of the shape
// `d m -> g / n _` holds 17,000 states before it is condensed and 2,300
// after. Composition pairs, between two matched labels, the first side's
// epsilon-output moves one for one with the second side's epsilon-input
// moves (the default filter admits exactly that interleaving for each pair
// of paths), so the epsilon:epsilon arcs decide which deletion a later
// insertion is paired with: they shape the machine that is written in the
// end, and can only be left out where no later rule inserts.
//
// The routes (the plan says which rules take which):
//   - the defined steps, each rule as compiled;
//   - each rule minimized through codes before it is composed: the same
//     arcs of every path (epsilon:epsilon ones included, so the same pairs
//     in every composition), hence the same cascade, in fewer states; and
//     the cascade, when no rule has a cost, minimized only once a
//     composition has doubled it since its last minimization
//     (kRwtCascadeGrowth), and after the last rule: a composition gives the
//     same strings of label pairs whether its operand was minimized or not;
//   - from a point on, the cascade and each rule condensed (epsilons
//     removed, then minimized through codes): after the last rule that
//     inserts, the epsilon:epsilon arcs pair with nothing any more, and
//     the machine written (which the caller condenses) is the same. There
//     the rules are also composed among themselves in groups (while a group
//     stays within kRwtCascadeGroupStates), and each group with the cascade
//     once: no condensed rule after the first reads epsilon, so every arc
//     of a composition reads one arc of the cascade, whichever way the
//     rules are bracketed, and the cascade minimized through codes is the
//     same machine. The cascade, the large operand, then passes through one
//     composition per group instead of one per rule.
// The two faster routes give the same machine as the defined steps, whose
// states may be numbered otherwise; rwt_cascade_plan decides, in one place.
#pragma once

#include "automaton/automaton.h"
#include "rewrite/bounds.h"

// Which rules of a cascade take which route: rule i (0-based) is minimized
// through codes before it is composed when i >= minimize_from (and the
// cascade after it only as it grows), and the cascade and every rule
// i >= condense_from are condensed (condense_from >= minimize_from; both n
// or more: the defined steps throughout). Condensed rules are composed in
// groups; a group whose composition with the cascade would take more arcs
// than group_spread times the states and arcs of the two gives way to its
// rules one by one
// (kRwtCascadeGroupSpread, rewrite/bounds.h; the tests set 0, so that every
// group does).
struct RwtCascadePlan {
  int minimize_from;
  int condense_from;
  int group_spread = kRwtCascadeGroupSpread;
};

// The plan for the n rules (left alone). Preconditions, all decided here:
//   - fewer than min_rules rules (kRwtCascadeRules, rewrite/bounds.h; the
//     tests pass 0) take the defined steps, so that their files stay byte
//     for byte those of the defined steps;
//   - otherwise every rule is minimized through codes (exact whatever the
//     rules);
//   - and when every rule is costless, the cascade is condensed from the
//     rule after the last one (from the second on) that has an insertion
//     arc (input epsilon, output not), and so is every rule from there on.
//     Costless, because removing an epsilon arc moves its cost onto another
//     arc, and a later composition pairs that arc otherwise; insertion arcs,
//     because they are what the epsilon:epsilon arcs of the cascade pair
//     with. The first rule may insert: it only ever stands first.
RwtCascadePlan rwt_cascade_plan(Aut *const *rules, int n, int min_rules = kRwtCascadeRules);

// The plan that takes the defined steps for every rule.
RwtCascadePlan rwt_cascade_defined_plan(int n);

// Composes the n rules (all taken over and released) into one cascade along
// the plan; null when n is 0. The caller condenses the result (the
// epsilon:epsilon arcs that the defined steps leave in it go there).
Aut *RWTComposeCascade(Aut **rules, int n, RwtCascadePlan plan);
