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
//   longest string, and no machine of a surely infinite language has one: a
//   need of its ends is no need;
// - an intersection (or a composition of acceptors) reaches the pairs of the
//   final states that a string reaches in its operands: they need their final
//   states; a difference needs the first operand's final states and all the
//   states of the determinized second one, which a complement needs of its
//   operand too.
// A construction is allowed where it keeps what the node needs:
// - any, where nothing is needed;
// - where the ends are needed: the exact ones, the copies of a machine's
//   nonempty strings for a power of a machine accepting the empty string (a
//   longest string of the power uses every copy, and its last part is a
//   longest string of the operand), and a power that stops growing (it has
//   no longest string);
// - where the final states are needed: the exact ones, and the operands of an
//   intersection or the first of a difference condensed with every final
//   state kept apart, where no final state is in two subsets;
// - where all states are needed: the exact ones.
// So a costless acceptor whose language is surely infinite needs nothing at
// all, and takes every construction.
//
// The planner's choice, for the whole expression:
// - a costless acceptor (every symbol string costless, no cross product)
//   whose language is surely infinite: every construction (the defined file);
// - a costless acceptor whose language may be finite: at each node the
//   constructions that keep what it needs (the defined file), unless the
//   steps that those leave the defined way (intersections, differences,
//   complements and compositions, powers of machines accepting the empty
//   string) would build more than kRegexExactWork arcs and states by the
//   estimates below: then every construction, and the file may be numbered
//   otherwise (the same machine);
// - an expression that may give a weighted machine or a transducer (a cost
//   in a symbol string, a transducer operand, a cross product): its final
//   condensing encodes labels and costs, the final costs as arcs into one
//   new final state, so that the file depends on the built machine only
//   through the order in which the codes first appear, state by state. The
//   exact constructions keep that order, and so does the union of one-step
//   machines (its arcs come sorted as epsilon removal sorts them, and the
//   final states it makes one carry the same cost). It takes those, and
//   the constructions that condense its large costless parts or build its
//   powers that stop growing (what they save can be everything): where one
//   of these engages, the file may be numbered otherwise (the same
//   machine).
// The estimates are computed from the tree (the leaves' machines and the
// operators' counts), so the same expression gets the same file on every
// machine.
#pragma once

#include "toolkit/regex_tree.h"

// The facts of node i from its operands' (or its leaf's machine).
RegexFacts regex_facts(const RegexTree &tree, int i);

// Fills every node's need and route, and the tree's may_renumber and
// weighted (the facts are filled as the nodes are added).
void regex_plan(RegexTree &tree);
