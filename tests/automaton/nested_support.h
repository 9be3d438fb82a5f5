// Test helpers for nested automata: a small grammar-like replace structure
// whose components are views of the replace automata that hold them, byte
// builders for crafted files, and the file a machine of the other byte order
// writes for a nested body.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "automaton/automaton.h"

// The machine expanded into "basic", as text.
std::string expanded_text(Aut *a);
// The triples of a replace automaton in numbering order.
std::vector<std::tuple<int, int, int>> triples_of(Aut *replace);

// S -> 3 A 3, A -> 1 A | 2, with S = label 10 and A = label 11, compiled as
// grammar compilation does: one replace automaton per SCC (R_S, R_A) sharing
// one array of 12 slots; slot 10 holds a view of R_S entered at S's state,
// slot 11 one of R_A entered at A's state; the top is one arc 10 from 0 to
// the final state 1. Language: 3 1* 2 3. Free with RWTFreeReplace(top).
struct GrammarLike {
  Aut *replace;  // the caller's reference
  Aut *r_s;      // the SCC replace automata (held by the views only)
  Aut *r_a;
  AutArray *array;
};
GrammarLike grammar_like();
// The expansion of grammar_like().replace, as expanded_text prints it.
extern const char *const kGrammarLikeText;

// Bytes of an automaton file, in native or reversed byte order.
struct Bytes {
  bool swapped = false;
  std::string data;
  Bytes &word(int32_t v);
  Bytes &cost(float c);
  Bytes &text(const std::string &s);
  // The binary header of "basic" and a body {type, states, start, per state
  // potential 0, final cost, arcs}.
  Bytes &basic(Aut *a);
  Bytes &format() { return word(1); }
};

// The same file with every 4-byte field of the nested format byte-reversed
// (basic bodies, edit and replace bodies, references), text headers kept.
std::string swap_nested(const std::string &bytes);
