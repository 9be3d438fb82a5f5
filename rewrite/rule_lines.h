// Rule lines: the text syntax of the two kinds of rule the programs compile
// from input lines.
//
// A rewrite-rule line is
//
//   PHI -> PSI                       PHI rewritten as PSI everywhere
//   PHI -> PSI / LAMBDA _ RHO        ... between LAMBDA and RHO
//   PHI => PSI [/ LAMBDA _ RHO]      a mapping rule: the i-th encoding of each
//                                    symbol on the left becomes the i-th
//                                    encoding of the symbol at the same place
//                                    on the right
//
// where each part is a regular expression. The separators are found by plain
// text search and the blank before each is part of it: the first " ->" (or,
// failing that, the first " =>"), then the first " /" after the arrow, then
// the first " _" after that; underscores right after " _" are skipped. A line
// that holds only one of the keywords "obligatory", "optional",
// "left-to-right", "right-to-left" or "simultaneous" (in any case) sets the
// mode of every later rule of the run.
//
// A grammar-rule line is LHS " ->" RHS, where LHS is one symbol with one
// encoding; the rule becomes the transducer (LHS:epsilon)(epsilon:RHS).
//
// Malformed lines are warnings through TAMReport naming the input line, and
// give null; errors in the expressions and in the rule compiler end the
// program with their own messages.
#pragma once

#include "automaton/automaton.h"
#include "toolkit/alphabet.h"
#include "toolkit/labels.h"

// The rule transducer of a rewrite-rule line, owned by the caller, or null
// after a keyword line and after a malformed line. The line is modified in
// place. With a restriction machine, PHI and PSI are composed after it; with
// both a prefix and a suffix machine, the rule is composed between them. The
// three machines stay the caller's.
Aut *TAMCompileRewriteRule(char *line, TamLabelSet *set, const TamAlphabet *alphabet,
                           int line_number, Aut *restriction, Aut *prefix, Aut *suffix);

// The transducer of a grammar-rule line, owned by the caller, or null for a
// malformed line. The line is modified in place. *start_label, which the
// caller sets to -1 before the first rule, takes the left-hand label of the
// first rule that is accepted.
Aut *TAMCompileGrammarRule(char *line, TamLabelSet *set, int line_number, int *start_label);

// The clean-up both kinds of line get: trailing white space removed (never
// the first character), tabs turned into blanks; returns the line past its
// leading white space.
char *tam_clean_rule_line(char *line);
