// Condensing between the expression operators: a large costless acceptor
// replaced by its minimal deterministic machine where the steps that follow
// depend only on its language.
//
// The parser condenses the whole expression at the end, and a costless
// acceptor then comes out as the defined steps' file whatever machine of
// the same language was built, as long as the machines in between are
// what the final determinization could have met: a deterministic machine
// minimized (merging states with equal futures), or a subset construction
// whose subsets hardly overlap, then minimized. Such machines make every
// later step cheaper (an intersection of deterministic operands stays
// deterministic and small; a long alternation of words is held as the
// minimal machines of its parts instead of one chain per word), and the
// final determinization meets their states in the order in which it would
// have met the states they stand for. Two rules keep the numbering:
// - an acyclic machine is minimized with its final states without arcs
//   kept apart, since the final minimization of an acyclic machine numbers
//   the class of those states after the last of them that it meets;
// - a machine is condensed only when the expression can give nothing but a
//   costless acceptor (toolkit/regex_paths.h): the final minimization of a
//   weighted machine or a transducer encodes its labels and costs in the
//   order in which they first appear, state by state.
#pragma once

#include <cstdint>

#include "automaton/automaton.h"

// What a machine is condensed for, which sets how far its subset
// construction may go (toolkit/regex_bounds.h).
enum RegexCondensePurpose {
  // The result of a union, closure or power.
  kRegexResult,
  // A large operand of an intersection or a difference.
  kRegexOperand,
  // The small operand beside a large one: kept unless condensing makes it
  // no larger.
  kRegexBesideLarge,
  // An operand that the defined steps determinize in any case (the
  // subtracted or complemented one): no bound.
  kRegexDeterminizedAnyway,
};

// aut, or in its place (its reference consumed) its condensed machine when
// it is a costless acceptor without epsilon arcs of at least
// kRegexCondenseFromStates states (2 for kRegexBesideLarge) whose subsets
// stay within the purpose's bound.
Aut *regex_condensed(Aut *aut, RegexCondensePurpose purpose);

// The same, or nullptr with aut left as it is.
Aut *regex_condensed_or_null(Aut *aut, RegexCondensePurpose purpose);

// The condensed machine of the costless acceptor aut without epsilon arcs,
// its states numbered as the subset construction meets them (also when aut
// is deterministic already), or nullptr once the subsets hold more than
// budget states in all or aut is not such a machine. aut is left alone.
// Condensing whose subsets overlap is that of a result
// (TAMPathCondenseResults): not taken where results are not condensed,
// marked kTamOverlapped on the machine where it is.
Aut *regex_condensed_in_walk_order(Aut *aut, int64_t budget);

// The deterministic machine of aut as AUTDeterminizeMode would materialise
// it, for a costless acceptor without epsilon arcs or arcs of cost
// +Infinity whose arcs carry equal labels on both sides; nullptr (aut left
// alone) for any other machine or once the subsets hold more than budget
// states in all. With overlap, whether some state of aut is in two subsets.
// A subset construction of its own rather than the library's: the bound and
// the overlap are on the states the subsets hold, which the library's
// determinization neither bounds (its limit counts subsets) nor shows.
Aut *regex_subsets_within(Aut *aut, int64_t budget, bool *overlap = nullptr);

// Two machines the same, state for state and arc for arc.
bool regex_same_machine(Aut *x, Aut *y);
