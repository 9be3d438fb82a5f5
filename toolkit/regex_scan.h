// The expression scanner: cuts the text of a regular expression into tokens.
//
// Tokens are the operator characters, powers ("^" and digits) and symbol
// strings. A symbol string is everything up to the next operator outside
// brackets: one-character symbols (blanks between them are dropped),
// bracketed multi-character symbols, in which blanks and operators are
// literal, and costs in angle brackets; a backslash makes the next byte
// literal. The scanner re-encodes a symbol string with the bytes of
// toolkit/symstring.h and hands it at once to `tam_symbol_hook`; the token's
// value is the machine it returns.
#pragma once

#include "automaton/automaton.h"

// Token codes, as the parser's tables expect them.
enum TamToken : int {
  TAMTokenEnd = -1,          // end of the text
  TAMTokenStar = 258,        // "*"
  TAMTokenPlus = 259,        // "+"
  TAMTokenOptional = 260,    // "?"
  TAMTokenUnion = 261,       // "|"
  TAMTokenIntersect = 262,   // "&"
  TAMTokenCompose = 263,     // "@"
  TAMTokenComplement = 264,  // "!"
  TAMTokenDifference = 265,  // "-"
  TAMTokenCross = 266,       // ":"
  TAMTokenOpen = 267,        // "("
  TAMTokenClose = 268,       // ")"
  // "^" without digits, and a power whose digits do not fit in an int: no
  // rule of the grammar takes it, so it is always a parse error.
  TAMTokenCaret = 269,
  TAMTokenPower = 270,       // "^" and decimal digits; value: their number
  TAMTokenSymbol = 271,      // a symbol string; value: its machine
};

// A symbol string ends when it has reached this many bytes; the rest of the
// text is scanned as further tokens.
constexpr size_t kTamSymbolStringCut = 2048;

// The scanner's state: the expression text, the cursor, and the value of the
// last token.
struct TamScanner {
  const char *start;
  const char *cursor;
  int power;   // the value of a power
  Aut *symbol;  // the machine of a symbol string (the taker owns it)
};
extern TamScanner tam_scanner;

// Points the scanner at the start of the text.
void tam_scan_begin(const char *text);
// The next token code; sets its value and advances the cursor. A cost
// holding anything but digits, "+", "-" and "." ends the program through
// TAMReport ("Illegal character in cost: 'c'").
int tam_scan_token();
// The token function the parser calls.
int tam_next_token();
