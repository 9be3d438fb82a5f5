// The planner: decides, once and before anything is built, which
// construction (toolkit/regex_paths.h) each node of an expression's tree
// takes.
//
// Why a construction that changes a machine's states can change the file.
// The final condensing of a costless acceptor determinizes it (subsets
// numbered as a breadth-first walk meets them, arcs by label) and minimizes
// it. Whatever machine of the language was built, the walk meets the classes
// of the minimal machine in the same order, and the minimization keeps the
// first state met of each class but one: when the language is finite (the
// determinized machine is acyclic), the class of its final states without
// arcs is numbered where the walk meets the last of them. The walk meets one
// such state for each distinct set of states of the built machine that a
// longest string (one that no string of the language extends) reaches, so
// the file depends on the built machine only through the partition of the
// longest strings by the sets of states they reach ("the ends"). Each
// operator passes on what it needs of its operands to keep the ends of its
// own machine, which is the node's need (toolkit/regex_tree.h):
// - a union and the last operand of a catenation keep their own need; an
//   earlier operand of a catenation needs nothing when a later one surely
//   holds a nonempty string (its states never end a longest string), and
//   needs its final states when the later ones may accept the empty string
//   and the catenation needs its final states;
// - a closure of a machine that surely holds a nonempty string has no
//   longest string: a need of its ends is no need;
// - a node whose language is surely infinite can only be asked for its ends
//   through unions, catenations, closures and powers, which keep an
//   infinite language infinite: the whole language is then infinite (or
//   empty), the determinized machine cyclic, and its file does not depend
//   on the ends; such a node needs nothing (it may have longest strings of
//   its own: (a)*|(b) has "b");
// - an intersection (or a composition of acceptors) reaches the pairs of the
//   final states that a string reaches in its operands: they need their final
//   states; a difference needs the first operand's final states and all the
//   states of the determinized second one, which a complement needs of its
//   operand too.
// More precisely, the walk meets a class first at the shortest (then
// alphabetically first) string that reaches it, whatever machine was built,
// and the class of the final states without arcs where the last of the
// sets that the longest strings reach is first met: at the latest of the
// first strings of the ends' blocks, never before the first longest string.
// So where every other class is first met before the first longest string,
// the file is the same whatever machine was built. It is so where the
// language is level: finite, and each of its strings the start of one of
// its longest strings, as long as they are (a class with a way on is met
// by a string shorter than those). Then the whole expression needs nothing
// and takes every construction: strings of one length; all the strings over
// one set of letters of finitely many lengths (powers of optional letters
// or superclasses, nested); 0 to n strings of one length in a row; a
// catenation of strings of one length and a level language; a union of
// level languages whose longest strings are as long (toolkit/regex_tree.h
// has the facts). Where the exact attempt gives way (below), the file of
// the fastest constructions is the defined one in the same case, which the
// builder reads off the file itself (regex_numbered_alike): the language
// infinite, or the final states without arcs the last class that the walk
// of the written machine meets.
// What each construction keeps of the defined machine, in one table (the
// planner's code holds it, kRegexPathKeeps, and a test checks that this
// one is the same); each need is kept by a construction that keeps it or
// more (nothing < the ends < the final states < all states):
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
// Why: the one-step union makes one final state of two; the condensing
// minimizes, which merges the final states without arcs, but with those
// kept apart (the ends) or, determinized only, with no final state in two
// subsets (the final states); a power that stops growing has no longest
// string; the copies of a machine's nonempty strings, for a power of a
// machine accepting the empty string, keep the ends (a longest string of
// the power uses every copy, and its last part is a longest string of the
// operand), also when they are determinized (each string then reaches one
// state, and two strings the same one exactly when they reached the same
// set); the products of a power one copy at a time condense each product.
// So a costless acceptor whose language is surely infinite needs nothing at
// all, and takes every construction.
//
// The planner's choice, for the whole expression, is a pair of routes for
// each node: the exact route, the constructions that keep the defined file,
// and the fast route, every construction that the options allow:
// - a costless acceptor (every symbol string costless, no cross product):
//   exact, the constructions that keep what each node needs (the defined
//   file; every construction where the language is surely infinite);
// - an expression that may give a weighted machine or a transducer (a cost
//   in a symbol string, a transducer operand, a cross product): exact, the
//   exact constructions; fast, the constructions that condense its large
//   costless parts or build its powers that stop growing (what they save
//   can be everything; the union of one-step machines is not taken, as it
//   merges final states). Its final condensing encodes labels and costs,
//   and the file of the fast route is another machine of the same weighted
//   language (the same one, numbered otherwise, but where a power stops
//   growing: then its minimal one).
// Where the two routes differ, the expression is first built by the exact
// route under a budget of work counted as it is done (the states and arcs
// built, the arcs that determinizations read and the subsets they look up,
// the minimizations, a product's states and arcs walked, the final
// condensing, weighted or not: toolkit/regex_budget.h; kRegexExactFloor and
// kRegexExactPerInput for each state and arc of its leaves,
// toolkit/regex_bounds.h). A determinization, a product or a power's copies
// that would outgrow what is left stop inside the operator. Once it is
// spent, what was built is dropped and the expression is built again by the
// fast route: the file may then be numbered otherwise (the same machine,
// or for a weighted one the same weighted language), and may_renumber says
// so, but where the file is read to be the defined one (above). Where the
// steps that the exact route leaves the defined way (intersections and
// compositions, and differences, of operands that may be infinite; powers
// of machines accepting the empty string) are estimated from the tree to
// build more than kRegexExactWork arcs and states, the fast route is taken
// at once. (A complement determinizes its operand on
// every route: the budget alone bounds it.) Where the options allow only
// the exact constructions, there is nothing to give way to, and no budget.
// The units are the same on every machine, so the same expression gives the
// same file everywhere.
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

// The facts of node i from its operands' (or its leaf's machine).
RegexFacts regex_facts(const RegexTree &tree, int i);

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
