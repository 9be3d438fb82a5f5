// Symbol strings: the operands of the expression language.
//
// A symbol string is the text between the operators of an expression (or a
// whole plain string): one-character symbols, bracketed multi-character
// symbols and costs. The expression scanner and the plain-string encoder
// re-encode it with the control bytes below; `TAMCompileString` turns the
// encoded string into a chain machine in which every symbol is one step
// carrying one arc per encoding of the symbol (so alternate encodings and
// superclasses become parallel arcs), a tag with attributes becomes several
// steps, and the costs add up into the final cost.
//
// Names are looked up in `tam_regex_labels`. While a " =>" rule is compiled
// (`tam_mapping_rule`) the machine is a transducer whose outputs are the
// ordinal numbers of the encodings, so that the i-th encoding of one side can
// be paired with the i-th of the other.
#pragma once

#include <string>

#include "automaton/automaton.h"
#include "toolkit/labels.h"

// Bytes of the encoded form.
enum : char {
  kTamTokenOpen = 0x01,   // a bracketed multi-character symbol runs to kTamTokenClose
  kTamTokenClose = 0x02,
  kTamCostOpen = 0x03,    // a cost runs to kTamCostClose
  kTamCostClose = 0x04,
  kTamEscapeMark = 0x05,  // left by the plain-string encoder: the next byte is literal
};

// The longest token or cost text a symbol string may hold.
constexpr int kTamMaxTokenLength = 100;

// The symbol-string compiler the expression scanner hands every symbol string
// to; it is `TAMCompileString` and never reassigned.
typedef Aut *(*TamSymbolHook)(const char *encoded);
extern TamSymbolHook tam_symbol_hook;

// The string machine of the encoded string: a new "basic" machine owned by
// the caller, never null. States 0, 1, 2, ... form a chain from the start 0;
// the last state is final with the sum of the costs; every arc costs 0.
// Names the label set lacks are warnings (the step is left out); a token or
// cost of more than 100 characters and a cost that is not a number end the
// program through TAMReport.
Aut *TAMCompileString(const char *encoded);

// The entry of "_" followed by the token's first word (its text up to the
// first blank) in `tam_regex_labels`, or null.
TamLabelEntry *tam_find_category(const char *token);

// The value word of "attribute=value" in the token: the text after the "="
// up to the next white space, stored in *buffer and returned. Null when the
// first occurrence of "attribute=" is missing, stands at the very start of
// the token, follows a character that is not white space, or has nothing
// after the "=".
const char *tam_attribute_value(const char *token, const char *attribute, std::string *buffer);

// 1 when the label is among the entry's numbers, else 0.
int tam_label_in(int label, const TamLabelEntry *entry);

// Encodes a plain string in place for TAMCompileString: a backslash becomes
// the escape mark and keeps the next byte literal; unescaped "[", "]", "<",
// ">" become the token and cost brackets. With `tam_two_byte` a byte of 0x80
// and above is kept together with the byte after it (never the terminator).
void tam_encode_plain_string(char *text);
