// The planner: decides, once and before anything is built, which
// constructions (toolkit/regex_paths.h) each node of an expression's tree
// may take: its exact route, which keeps the defined steps' file, and its
// fast route, every construction the options allow. Its passes, in
// toolkit/regex_plan.cc: the needs (plan_needs; plan_weighted for a weighted
// expression), re-entry (plan_reentry), the budget's decision
// (plan_budget). It reads the facts of toolkit/regex_facts.h.
//
// Words used here and in the planner's code:
// - longest string: one that no string of the language extends.
// - the ends: the final states without arcs that each longest string
//   reaches; what matters of them is which longest strings reach the same
//   set of them.
// - need (RegexNeed): how much of a node's machine, beyond its language,
//   the file of the whole expression can depend on: nothing < the ends <
//   the final states that each string reaches < all the states that each
//   string reaches.
// - level: a finite language each of whose strings starts one of its
//   longest strings.
// - re-entered: the final determinization can hold states of the node's
//   machine together that were entered at different points of one string
//   (a later operand of a catenation, the operand of a closure or power).
//
// Why a node's need is all that its construction must keep. The final
// condensing of a costless acceptor determinizes it (subsets numbered as a
// breadth-first walk meets them, arcs by label) and minimizes it, keeping
// the first state met of each class. Whatever machine of the language was
// built, the walk meets each class first at the same string (the shortest,
// then alphabetically first, that reaches it), but for the class of the
// final states without arcs of a finite language: it is met at the latest
// of the first strings of the ends' blocks. So:
// 1. The file of an infinite language (cyclic once determinized) or of a
//    level one (every other class is met by a string shorter than the
//    longest ones) is the same whatever was built: the root needs nothing.
//    Else the root needs its ends.
// 2. Each operator passes on what it needs of its operands to keep its own
//    (operand_need): a union and the last operand of a catenation keep
//    their need; an earlier operand of a catenation needs nothing when a
//    later one surely holds a nonempty string (its states end no longest
//    string), and the final states when the later ones may be empty and
//    the catenation needs its final states; a closure of a machine with a
//    nonempty string has no longest string; an intersection (a composition)
//    reaches pairs of its operands' final states: they need their final
//    states; a difference needs its first operand's final states and all
//    the states of its determinized second one, as a complement does of
//    its operand. A node whose language is surely infinite needs nothing:
//    only unions, catenations, closures and powers can ask for its ends,
//    and they keep an infinite language infinite.
// 3. A node takes the constructions that keep at least its need, by the
//    table below (kRegexPathKeeps; a test checks that the two agree):
//    the one-step union merges two final states; the condensing minimizes,
//    merging the final states without arcs unless they are kept apart (the
//    ends), or determinizes only, no final state in two subsets (the final
//    states); a power that stops growing has no longest string; the copies
//    of a machine's nonempty strings keep the ends (a longest string of the
//    power uses every copy, and ends in a longest string of the operand),
//    determinized too; the products of a power one copy at a time condense
//    each product.
//
// | construction               | keeps            |
// |----------------------------|------------------|
// | TAMPathOnePassPower        | all states       |
// | TAMPathEpsilonFree         | all states       |
// | TAMPathBalancedRuns        | all states       |
// | TAMPathPowerOfEmpty        | all states       |
// | TAMPathOneStepUnion        | nothing          |
// | TAMPathCondenseOperands    | nothing          |
// | TAMPathCondenseFinalsApart | the final states |
// | TAMPathCondenseResults     | nothing          |
// | TAMPathCondenseEndsApart   | the ends         |
// | TAMPathStablePower         | the ends         |
// | TAMPathNonemptyCopies      | the ends         |
// | TAMPathPowerProducts       | nothing          |
//
// A weighted expression or a transducer (a cost in a symbol string, a
// transducer operand, a cross product) takes the exact constructions on its
// exact route, and on its fast one those that condense its large costless
// parts or build its powers that stop growing; its file on the fast route
// is another machine of the same weighted language.
//
// The budget. Where the routes differ, the expression is first built by the
// exact routes under a budget of work counted as it is done
// (toolkit/regex_budget.h): kRegexExactFloor units, and kRegexExactPerInput
// more for each state and arc of its leaves (toolkit/regex_bounds.h). A
// construction that would pass it stops inside. Once it is spent, what was
// built is dropped and the fast routes build the expression: may_renumber
// says that the file may be numbered otherwise (the same machine), but where
// regex_numbered_alike reads the written file to be the defined one. Where
// the steps that the exact routes leave the defined way (products of
// operands that may be infinite, powers of machines accepting the empty
// string) are estimated to build more than kRegexExactWork, the fast routes
// are taken at once. Where the options allow only the exact constructions
// there is no budget. The units are the same on every machine, so the same
// expression gives the same file everywhere.
#pragma once

#include <string>

#include "toolkit/regex_tree.h"

// One row of the table above: a construction and what it keeps of the
// defined machine (kSubsets: all its states).
struct RegexPathKeeps {
  unsigned path;  // TamRegexPath
  const char *name;
  RegexNeed keeps;
};
extern const RegexPathKeeps kRegexPathKeeps[12];

// The table above as this header prints it, a line each, from
// kRegexPathKeeps (a test reads the header and compares).
std::string regex_keeps_table();

// Whether every machine of the language of m, a costless acceptor as the
// final condensing writes it (its minimal machine, arcs by label), is
// written as m: where its language is infinite, or where the final states
// without arcs are the last class that a breadth-first walk of m meets
// (toolkit/regex_plan.h, above, says why). The builder asks it of the file
// of the fastest constructions once the exact attempt has given way.
bool regex_numbered_alike(Aut *m);

// Fills every node's need, exact route (route) and fast route (fast), and
// the tree's weighted, exact_differs, exact_budget and may_renumber (the
// facts are filled as the nodes are added). The builder
// (toolkit/regex_build.h) makes the attempt and gives way.
void regex_plan(RegexTree &tree);
