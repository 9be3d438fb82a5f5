// The work that an attempt at the exact constructions of an expression may
// do (toolkit/regex_plan.h says when there is one), counted as it is done.
//
// The units are the same on every machine, so that the same input gives way
// at the same point, and writes the same file, everywhere. What counts one
// unit each:
// - a state or an arc of a machine that a construction makes (every node's
//   result, each step of a run of unions or catenations, and the machines a
//   construction makes on the way: the copies of a power, a condensed
//   machine);
// - an arc that a subset construction reads (each member's arcs, each time
//   a subset holding it is expanded), and a state of a subset that it looks
//   up or adds (hashed, compared, copied): the determinizations between the
//   operators, the final condensing, and the encoded one of a weighted
//   expression; the library's lazy determinization tells the elements its
//   merges expanded and the arcs they read (determinize_merge_counts);
// - a state or an arc of a machine that is minimized, once for each pass
//   the minimization makes over it (kRegexMinimizePasses,
//   toolkit/regex_bounds.h);
// - an arc that the trim of a product (an intersection, a difference, a
//   composition) reads, and a state or arc it keeps, kRegexProductPasses
//   times: the product is built once, within what is left (AUTPipeWithin),
//   the arcs its trim reads told by the library (aut_trim_arcs_read), and
//   stops inside once it would pass it.
// The work of the steps that the counts leave out (freeing machines,
// finding properties) is within a small factor of what is counted: a unit
// costs about the same on every kind of work (toolkit/regex_bounds.h,
// kRegexExactFloor, says how much).
#pragma once

#include <cstdint>

#include "automaton/automaton.h"

struct RegexBudget {
  int64_t limit = -1;  // -1: no budget (nothing to give way to)
  int64_t used = 0;
  bool limited() const { return limit >= 0; }
  bool spent() const { return limited() && used > limit; }
  // What is left; INT64_MAX without a budget.
  int64_t left() const { return !limited() ? INT64_MAX : used >= limit ? 0 : limit - used; }
  // Counts units of work done: false once the budget is spent.
  bool charge(int64_t units) {
    used += units;
    return !spent();
  }
  // Marks the budget spent: the attempt gives way.
  void give_way() { used = limit + 1; }
};

// The same on a budget that may be absent (a construction outside an
// attempt): nothing is counted, and it is never spent.
inline bool regex_charge(RegexBudget *budget, int64_t units) {
  return budget == nullptr || budget->charge(units);
}
int64_t regex_size_of(Aut *aut);  // toolkit/regex_steps.h
// passes units for each state and arc of aut: the machine is walked only
// where a budget counts.
inline bool regex_charge_size(RegexBudget *budget, Aut *aut, int64_t passes = 1) {
  return budget == nullptr || budget->charge(passes * regex_size_of(aut));
}
inline bool regex_spent(const RegexBudget *budget) {
  return budget != nullptr && budget->spent();
}
inline int64_t regex_left(const RegexBudget *budget) {
  return budget == nullptr ? INT64_MAX : budget->left();
}

// m, or nullptr (m released) once the budget is spent.
inline Aut *regex_within(const RegexBudget *budget, Aut *m) {
  if (m != nullptr && regex_spent(budget)) {
    aut_release(m);
    return nullptr;
  }
  return m;
}
