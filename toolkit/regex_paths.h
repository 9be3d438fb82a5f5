// The constructions that an expression's operators may take in place of
// their defined ones, and the options of one compilation that allow them.
//
// Every operator has one defined construction (toolkit/regex_ops.h says what
// each computes), and the parser's rules combine the operands left to right.
// The constructions named here give the same language and costs by another
// route, faster on large inputs. Which one each operator of an expression
// takes is decided once, before anything is built, by the planner
// (toolkit/regex_plan.h), from what the expression's tree tells; the
// options below can only take constructions away (the tests and benchmarks
// compare every expression with the defined construction that way).
//
// What each construction keeps of the defined machine:
// - the exact ones give the defined machine itself, state for state;
// - the others give a machine of the same language and costs whose states
//   differ. Whether the file written for the whole expression is the
//   defined one then depends on where the machine stands in the expression:
//   the planner allows such a construction only where it cannot change the
//   file, but for the cases it lists (toolkit/regex_plan.h).
#pragma once

#include <cstdint>

enum TamRegexPath : unsigned {
  // Exact: a power laid out in one pass (the machine that the catenations
  // make).
  TAMPathOnePassPower = 1u << 0,
  // Exact: epsilon removal skipped on a machine already in the form it
  // would give back.
  TAMPathEpsilonFree = 1u << 1,
  // Exact: runs of unions and of catenations combined as a balanced tree;
  // and a run of unions of plain words that the end condenses made as the
  // machine its determinization gives (its trie), without the union's.
  TAMPathBalancedRuns = 1u << 2,
  // Exact: a power of a costless machine of the empty string alone (or of
  // nothing) is that machine freed of epsilons, for any n.
  TAMPathPowerOfEmpty = 1u << 3,
  // A union of two machines of one step each (a start whose arcs all enter
  // one final state) built as one step: their arcs side by side, equal
  // labels merged into the cheaper arc.
  TAMPathOneStepUnion = 1u << 4,
  // Large costless operands of intersection, difference and complement
  // condensed (determinized and minimized).
  TAMPathCondenseOperands = 1u << 5,
  // The operands of an intersection and the first of a difference condensed
  // with every final state kept apart, where no final state of an operand
  // is in two of the subsets (toolkit/regex_condense.h).
  TAMPathCondenseFinalsApart = 1u << 6,
  // Large costless results of closures, powers and runs of unions condensed
  // while their subsets overlap little.
  TAMPathCondenseResults = 1u << 7,
  // Results of runs of unions and of powers condensed with their final
  // states without arcs kept apart, where no two subsets of such states
  // share one (toolkit/regex_condense.h).
  TAMPathCondenseEndsApart = 1u << 8,
  // A power whose language stops growing (a power followed by the operand
  // is itself) built once, for any n.
  TAMPathStablePower = 1u << 9,
  // A power of a costless machine that accepts the empty string built as
  // copies of the machine's other strings, linear in n, where they fit the
  // condensing's bound.
  TAMPathNonemptyCopies = 1u << 10,
  // Such a power built from the operand's minimal machine: at once, where
  // that reads one set of letters at every step, as the chain of the
  // lengths its strings can add up to; else, when its copies' subsets count
  // copies, one copy at a time, each product condensed.
  TAMPathPowerProducts = 1u << 11,
  TAMPathAll = (1u << 12) - 1,
};

// The constructions that give the defined machine itself.
constexpr unsigned kTamExactPaths =
    TAMPathOnePassPower | TAMPathEpsilonFree | TAMPathBalancedRuns | TAMPathPowerOfEmpty;

// The options of one compilation.
struct TamRegexOptions {
  // The constructions that may be taken: TAMPathAll unless a caller (a
  // test, a benchmark) clears bits to force the defined ones.
  unsigned paths = TAMPathAll;
  // When not null, set to whether the expression was built by constructions
  // that can number the file otherwise than the defined steps: the exact
  // attempt gave way to the fastest constructions, or the estimates sent it
  // there at once (toolkit/regex_plan.h). The tests compare the others byte
  // for byte.
  bool *may_renumber = nullptr;
  // The units of work that an attempt at the exact constructions may spend
  // beyond those its symbol strings allow (toolkit/regex_budget.h), or -1
  // for kRegexExactFloor (toolkit/regex_bounds.h): the tests and benchmarks
  // set it to see where shapes give way.
  int64_t exact_floor = -1;
};
