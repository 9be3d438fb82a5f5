// The builder: the machine of a planned expression tree, built once,
// operands first; and the constructions it calls for each operator, each
// taking what the planner allowed the node (its route, toolkit/regex_paths.h).
//
// Ownership: a construction takes its operands as RegexArg
// (toolkit/regex_steps.h): an owned operand's reference passes to the
// construction, which releases it or hands it on; an operand that is not
// owned stays the caller's and is never changed. Every result is a new
// reference of the caller's.
#pragma once

#include "automaton/automaton.h"
#include "toolkit/labels.h"
#include "toolkit/regex_steps.h"
#include "toolkit/regex_tree.h"

// The machine of the planned tree (the leaves' machines handed on), and, when
// tree.condense_root, condensed as the parser's top rule does. Where the
// plan gives the tree an exact budget, it is built first by the nodes'
// exact routes under that budget, counted as the work is done; once the
// budget is spent, what was built is dropped and the tree is built again
// from its leaves by the fast routes (tree.may_renumber set).
Aut *regex_build(RegexTree &tree);

// The checks of an operator's operands that its defined steps make, made
// as the parser adds its node (node i), so that they end the program where
// the grammar's reduction would, the innermost ill-typed node first: a
// complement of a transducer or of a machine that does not determinize to a
// costless acceptor, an intersection or a cross product of a transducer, a
// difference of operands that are not costless acceptors or whose second
// keeps a symbol string's empty arcs.
void regex_check_operands(RegexTree &tree, int i);

// An operator applied alone to its operands (b is null for the operators of
// one operand), its result not condensed: what the toolkit's operators do in
// modes AUTNorm and AUTConsume (toolkit/regex_ops.h). It gives the defined
// machine, state for state, whatever the operands: of the options'
// constructions only the exact ones are taken.
Aut *regex_apply(RegexOp op, Aut *a, Aut *b, int power, int mode, TamLabelSet *set,
                 const TamRegexOptions &options);

// The constructions.
#include "toolkit/regex_condense.h"
//
// Under a budget (an exact attempt, toolkit/regex_budget.h), a construction
// counts there the work of its condensing and determinizations; once the
// budget is spent it stops and gives back what it has (or nullptr where
// said), which the builder then drops.
//
// A result of a run of unions, a closure or a power condensed as the route
// allows (plain, or with its final states without arcs kept apart).
Aut *regex_condensed_result(Aut *r, RegexCondensePurpose purpose, unsigned route,
                            RegexBudget *budget = nullptr);
Aut *regex_unite(RegexArg a, RegexArg b, unsigned route, RegexBudget *budget = nullptr);
Aut *regex_catenate(RegexArg a, RegexArg b, unsigned route, RegexBudget *budget = nullptr);
Aut *regex_kleene(RegexArg a, int plus, unsigned route, RegexBudget *budget = nullptr);
Aut *regex_optional(RegexArg a);
// Under a budget, the defined copies are refused (nullptr, the budget
// spent) when they would hold more states and arcs than it has left, and
// so is a power whose other constructions spend it.
Aut *regex_repeat(RegexArg a, int n, unsigned route, RegexBudget *budget = nullptr);
// The lazy power (AUTDelay): n - 1 lazy catenations of aut onto a copy of it,
// epsilons removed lazily; aut stays the caller's.
Aut *regex_repeat_lazily(Aut *aut, int n);
Aut *regex_complement(RegexArg a, TamLabelSet *set, unsigned route,
                      RegexBudget *budget = nullptr);
// Under a budget, the products build their product within what is left
// (toolkit/regex_budget.h), and give back nullptr (the budget spent) once it
// would pass it.
Aut *regex_conjoin(RegexArg a, RegexArg b, unsigned route, RegexBudget *budget = nullptr);
Aut *regex_subtract(RegexArg a, RegexArg b, unsigned route, RegexBudget *budget = nullptr);
Aut *regex_pipe(RegexArg a, RegexArg b, unsigned route, RegexBudget *budget = nullptr);
Aut *regex_cross(RegexArg a, RegexArg b, unsigned route, RegexBudget *budget = nullptr);
// The final condensing of the parser's top rule (TAMCondense, the
// epsilon-free form skipped where the route allows it): nullptr once the
// budget is spent (aut released).
Aut *regex_condense_final(Aut *aut, unsigned route, RegexBudget *budget = nullptr);
