// The expression parser: compiles the text of a regular expression over a
// label set into a weighted automaton.
//
// Grammar, every operator applied in mode AUTConsume (toolkit/regex_ops.h):
//
//   regexp := seq                 TAMCondense(seq)
//   seq    := seq exp | exp       TAMCatenate
//   exp    := "(" seq ")" | symbol
//           | exp "*" | exp "+" | exp "?" | exp power
//           | "!" exp
//           | exp "|" exp | exp "&" exp | exp "-" exp | exp ":" exp | exp "@" exp
//
// Concatenation binds loosest; then, every one left-associative, "|", "&",
// "-", ":" and "@"; then the postfix operators, left to right; "!" binds
// tightest. So (a)|(b)(c) is ((a)|(b)) followed by (c), and !a* is (!a)*.
//
// The parser is a shift-reduce parser on an explicit stack (deep nesting
// costs heap, never the call stack) that reads the expression into a tree;
// the tree is then planned and built once (toolkit/regex_plan.h,
// toolkit/regex_build.h). It reads a token of lookahead exactly where an
// LALR(1) parser of the grammar must, so the symbol strings are compiled,
// and their warnings printed, in the same order relative to one another. A
// parse error, or a parse needing more than 10000 stack entries, is reported
// with a caret under the text and ends the program with status 1, before
// any operator has run.
//
// One compilation's state is the tree that TAMCompileRegex makes and ends;
// the parse state that stays process-wide (the result, the count of errors,
// the scanner) and the toolkit's globals it reads (the label set, the symbol
// hook) make one compilation at a time the rule for a process.
#pragma once

#include "automaton/automaton.h"
#include "toolkit/labels.h"

// The most entries the parse stack may hold.
constexpr int kTamParseStackLimit = 10000;

// The machine of the expression, a new object owned by the caller. A null
// text, or one of white space only, gives the empty-string machine without
// parsing. Otherwise `tam_regex_labels` becomes set, which the symbol
// strings are looked up in. The text is not modified.
Aut *TAMCompileRegex(const char *text, TamLabelSet *set);

// The same with the options of the compilation (toolkit/regex_paths.h): the
// tests and benchmarks take constructions away with them.
struct TamRegexOptions;
Aut *TAMCompileRegexWith(const char *text, TamLabelSet *set, const TamRegexOptions &options);

// Parses one expression from the scanner (which must have been pointed at
// its text); on success the result is in `tam_parse_result`.
void tam_parse();
extern Aut *tam_parse_result;

// Prints the message (as text) with the line, the cursor's distance from the
// start of the text, the text and a caret line, then, at the first error,
// "Too many errors: compiled machines are probably not what you want." and
// "Exiting.", and ends the program with status 1.
[[noreturn]] void tam_parse_error(const char *message);
