// Condensing between the expression operators: a large costless acceptor
// replaced by a deterministic machine of its language where the steps that
// follow need it so (toolkit/regex_plan.h says where).
//
// Deterministic machines make every later step cheaper: an intersection of
// deterministic operands stays deterministic and small, where one of
// nondeterministic operands grows with the product of their subsets; a
// closure of a condensed machine is a fraction of the one built from the
// copies. Three forms, by what the steps that follow need of the machine
// beyond its language (toolkit/regex_plan.h):
// - plain, determinized and minimized, where they need nothing;
// - with its final states without arcs kept apart, where they need the
//   ends: determinized, when no two subsets of such states share one, and
//   minimized with each of them kept a class of its own. Each such state of
//   the result then stands for one subset of the machine's, which no other
//   one shares, so that what a later step makes of the ends is what it made
//   of the machine as built;
// - with every final state kept apart, where they need the final states
//   that each string reaches: determinized only, when no final state is in
//   two subsets (the operands of an intersection).
#pragma once

#include <cstdint>
#include <vector>

#include "automaton/automaton.h"
#include "toolkit/regex_budget.h"

// What a machine is condensed for, which sets how far its subset
// construction may go (toolkit/regex_bounds.h).
enum RegexCondensePurpose {
  // The result of a closure or power.
  kRegexResult,
  // The result of a run of unions.
  kRegexUnion,
  // A large operand of an intersection or a difference.
  kRegexOperand,
  // The small operand beside a large one: kept unless condensing makes it
  // no larger.
  kRegexBesideLarge,
  // An operand that the defined steps determinize in any case (the
  // subtracted or complemented one): no bound.
  kRegexDeterminizedAnyway,
};

// The form of the condensed machine.
enum class RegexCondenseForm { kPlain, kEndsApart, kFinalsApart };

// aut, or in its place (its reference consumed) its condensed machine when
// it is a costless acceptor without epsilon arcs of at least
// kRegexCondenseFromStates states (2 for kRegexBesideLarge) whose subsets
// stay within the purpose's bound (and share none of the states the form
// keeps apart). aut is never changed: a machine that others hold too is
// copied before anything is done to it in place. With work, the work is
// counted there (toolkit/regex_budget.h); once it is spent, aut is left as
// it is.
Aut *regex_condensed(Aut *aut, RegexCondensePurpose purpose,
                     RegexCondenseForm form = RegexCondenseForm::kPlain,
                     RegexBudget *work = nullptr);

// The same, or nullptr with aut left as it is.
Aut *regex_condensed_or_null(Aut *aut, RegexCondensePurpose purpose,
                             RegexCondenseForm form = RegexCondenseForm::kPlain,
                             RegexBudget *work = nullptr);

// The minimal machine of the costless acceptor aut without epsilon arcs,
// its states numbered as the subset construction meets them (also when aut
// is deterministic already), or nullptr once the subsets hold more than
// budget states in all (or the work is spent) or aut is not such a machine.
// aut is left alone.
Aut *regex_condensed_in_walk_order(Aut *aut, int64_t budget, RegexBudget *work = nullptr);

// The machine AUTMinimizeEncoded makes of aut (consumed under AUTConsume,
// else left alone), determinized over its codes by the toolkit's subset
// construction (the same machine) within most states held in its subsets and
// the work's budget; nullptr past either.
Aut *regex_minimized_encoded(Aut *aut, int mode, int64_t most = INT64_MAX,
                             RegexBudget *work = nullptr);

// AUTMinimize of the deterministic acceptor det (its reference consumed),
// its work counted in work when given: kRegexMinimizePasses units for each
// of its states and arcs.
Aut *regex_minimized(Aut *det, RegexBudget *work);

// What regex_subsets_within checks of the subsets: nothing, that no two
// subsets made only of final states without arcs share one, or that no two
// share a final state.
enum class RegexShared { kUnchecked, kEnds, kFinals };

// The deterministic machine of aut as AUTDeterminizeMode would materialise
// it, for a costless acceptor without epsilon arcs or arcs of cost
// +Infinity whose arcs carry equal labels on both sides; nullptr (aut left
// alone) for any other machine, once the subsets hold more than budget
// states in all (or read more arcs than that many states' share of the
// machine's arcs), or when the subsets share what check says they must not.
// *exceeded, when given, says whether it was the budget. With arcs_too, the
// arcs read are bounded by the budget itself (a budget of work, which the
// arcs read are part of).
// A subset construction of its own rather than the library's: the bound is
// on the states the subsets hold, which bounds its work (the library's
// determinization counts subsets), and the subsets are seen.
// With work, the work done is counted there (toolkit/regex_budget.h): the
// machine read, and for each subset its members' arcs read and the states of
// the subsets it leads to looked up; nullptr (*exceeded set) once it is
// spent.
Aut *regex_subsets_within(Aut *aut, int64_t budget, RegexShared check = RegexShared::kUnchecked,
                          bool *exceeded = nullptr, bool arcs_too = false,
                          RegexBudget *work = nullptr);

// A plain word: its labels and their count.
struct RegexWord {
  const int *labels;
  int n;
};

// The deterministic machine of the union of the words' machines, as the
// subset construction (regex_subsets_within, or AUTDeterminizeMode) makes
// it of that union built by the operators: its trie, each state a prefix
// of the words, numbered as a breadth-first walk meets them with arcs by
// label, final where a word ends. Built from the labels alone, without the
// union's machine.
Aut *regex_word_trie(const std::vector<RegexWord> &words);

// What regex_condensed makes of the union of the words' machines as the
// operators build it (purpose kRegexUnion, the form given), made from the
// trie without the union's machine: the union's subsets are the trie's
// states, so its determinization is the trie, and that is minimized as the
// form says. nullptr where the union would not be condensed that way: its
// machine deterministic (no two words begin alike: it is minimized as it
// stands), or possibly of fewer than kRegexCondenseFromStates states (the
// words hold fewer letters in all).
Aut *regex_condensed_words(const std::vector<RegexWord> &words, RegexCondenseForm form,
                           RegexBudget *work = nullptr);

// AUTDeterminizeMode(aut, AUTConsume): the toolkit's subset construction
// (the same machine) where it takes aut, which it releases as soon as it is
// read, else the library's. With work, the work is counted there, and
// nullptr is given back once it is spent.
Aut *regex_determinized(Aut *aut, RegexBudget *work = nullptr);

// The deterministic machine of aut (AUTDeterminizeMode's, materialised as
// its lazy machine is walked, state by state), or nullptr once it has more
// than most states (and arcs, with arcs_count), however many states its
// subsets hold; *counted, when given, is set to the states (and arcs)
// made. aut is left alone. With work, its merges' work (the elements of the
// subsets expanded and the arcs they read) and the states and arcs it makes
// are counted there, and it stops (nullptr) once that is spent.
Aut *regex_determinized_within(Aut *aut, int64_t most, bool arcs_count = false,
                               int64_t *counted = nullptr, RegexBudget *work = nullptr);

// Two machines the same, state for state and arc for arc.
bool regex_same_machine(Aut *x, Aut *y);

// Two machines deterministic on their arcs' labels and costs together the
// same but for the numbers of their states: walked from their starts side
// by side, each state's arcs (ordered by labels and cost) and final cost
// match, and lead to states that correspond one to one.
bool regex_isomorphic(Aut *x, Aut *y);
