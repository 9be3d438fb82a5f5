// Test helpers for nested automata.
#include "tests/automaton/nested_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/aut_text.h"

// Copies the machine into a fresh "basic" one, so that any class, lazy or nested, prints through
// the same text writer. The copy is released before returning, so the caller's reference to a is
// the only one this leaves behind.
std::string expanded_text(Aut *a) {
  Aut *b = aut_basic_class.copy(a, &aut_basic_class);
  std::string text = aut_to_text(b);
  aut_release(b);
  return text;
}

std::vector<std::tuple<int, int, int>> triples_of(Aut *replace) {
  // The rep is cast without a check, so replace must be a replace automaton. The tuples come out
  // as (state, return_state, component), from index 0 to count - 1.
  ReplaceRep *r = (ReplaceRep *)replace->rep;
  std::vector<std::tuple<int, int, int>> v;
  for (int n = 0; n < r->count; ++n)
    v.emplace_back(r->triples[n].state, r->triples[n].return_state, r->triples[n].component);
  return v;
}

GrammarLike grammar_like() {
  AutArray *array = aut_array_new(12);
  // Each SCC here has one member, so the component tables hold one entry each. heads[0] = 0 starts
  // a list that next[0] = -1 ends, and states[0] gives that member's entry state.
  int positions[1], heads[1] = {0}, next[1] = {-1}, states[1] = {0};
  // A's SCC: A's state 0; A -> 1 A loops back through an epsilon arc.
  Aut *ra = aut_from_text("0 -> 1 1\n1 -> 0 0\n0 -> 2 2\nfinal 2\n");
  // AUTConsume hands ra to the replace, so ra is not released here. rs below is passed with
  // AUTDelay and is released by hand afterwards.
  Aut *r_a = RWTMakeReplace(ra, array, AUTConsume);
  aut_array_retain(array);
  // A is label 11, so its view goes into slot 11 of the shared array; S's view goes into slot 10
  // below.
  positions[0] = 11;
  replace_scc_components(r_a, array, positions, heads, next, states, 0, kAutInfinity);
  // S's SCC: S's state 0; the label of A stays an arc.
  states[0] = 0;
  Aut *rs = aut_from_text("0 -> 1 3\n1 -> 2 11\n2 -> 3 3\nfinal 3\n");
  Aut *r_s = RWTMakeReplace(rs, array, AUTDelay);
  aut_release(rs);
  positions[0] = 10;
  replace_scc_components(r_s, array, positions, heads, next, states, 0, kAutInfinity);
  // After these releases, r_s and r_a live only through the views in the array. The pointers
  // returned below are borrowed and stay valid only while the returned replace does.
  aut_release(r_a);
  aut_release(r_s);
  Aut *top = aut_from_text("0 -> 1 10\nfinal 1\n");
  Aut *f = RWTMakeReplace(top, array, AUTConsume);
  return {f, r_s, r_a, array};
}

// Label 0 arcs are the epsilon steps at each call and return. The loop 3 -> 4 on 1 and back 4 -> 3
// on 0 gives the 1*, so the accepted strings are 3 1* 2 3.
const char *const kGrammarLikeText =
    "acceptor\nstates 9\nstart 0\n"
    "0 -> 1 0\n"
    "1 -> 2 3\n"
    "2 -> 3 0\n"
    "3 -> 4 1\n"
    "3 -> 5 2\n"
    "4 -> 3 0\n"
    "5 -> 6 0\n"
    "6 -> 7 3\n"
    "7 -> 8 0\n"
    "final 8\n";

// When swapped is set, the word is reversed before it is appended, so one builder writes either
// byte order.
Bytes &Bytes::word(int32_t v) {
  uint32_t u = (uint32_t)v;
  if (swapped) u = __builtin_bswap32(u);
  data.append((const char *)&u, 4);
  return *this;
}

// The float's bit pattern goes out as a word, so a cost is swapped exactly like an integer.
Bytes &Bytes::cost(float c) {
  int32_t v;
  memcpy(&v, &c, 4);
  return word(v);
}

Bytes &Bytes::text(const std::string &s) {
  data += s;
  return *this;
}

Bytes &Bytes::basic(Aut *a) {
  text("AUT\n").word(2);
  int n = AUTStateCount(a);
  word(a->type).word(n).word(a->cls->start(a));
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    int m = a->cls->arcs(a, s, &arcs);
    cost(a->cls->potential(a, s)).cost(a->cls->final(a, s)).word(m);
    for (int k = 0; k < m; ++k) word(arcs[k].in).word(arcs[k].out).cost(arcs[k].cost).word(arcs[k].dest);
  }
  return *this;
}

namespace {

// The walk follows the file in reading order and reverses each 4-byte field in place. defined
// counts the objects met so far. A reference equal to that count is a first mention, and its body
// follows inline.
struct Swapper {
  std::string b;
  size_t pos = 0;
  int defined = 0;

  // The value is read before its bytes are reversed, so the walk is steered by the input's own
  // order. If the input runs short, the walk jumps to the end and returns 0x7fffffff, which also
  // ends the loop in array.
  int32_t take() {
    if (pos + 4 > b.size()) {
      ADD_FAILURE() << "nested file ends early at " << pos;
      pos = b.size();
      return 0x7fffffff;
    }
    int32_t v;
    memcpy(&v, b.data() + pos, 4);
    std::reverse(b.begin() + (long)pos, b.begin() + (long)pos + 4);
    pos += 4;
    return v;
  }
  void words(int64_t n) {
    for (int64_t k = 0; k < n; ++k) take();
  }
  void automaton() {
    if (b.compare(pos, 4, "AUT\n") == 0) {
      pos += 4;
      int32_t code = take();
      EXPECT_EQ(code, 2) << "only basic bodies are converted";
      take();
      int32_t n = take();
      take();
      // For each state: two cost fields, then an arc count, then four fields per arc.
      for (int32_t s = 0; s < n; ++s) {
        words(2);
        words(4 * (int64_t)take());
      }
      return;
    }
    // Any other header is a text line. Its name is what follows the first four characters, up to
    // the newline.
    size_t end = b.find('\n', pos);
    std::string name = b.substr(pos + 4, end - pos - 4);
    pos = end + 1;
    if (name == "edit") {
      words(4);
      reference();
    } else if (name == "replace") {
      take();
      reference();
      array();
      words(3 * (int64_t)take());
    } else {
      ADD_FAILURE() << "class " << name;
    }
  }
  void reference() {
    if (take() == defined) {
      ++defined;
      automaton();
    }
  }
  // Arrays share the object numbering with automata. A repeated array number has no body after it.
  void array() {
    take();
    if (take() != defined) return;
    ++defined;
    take();
    while (take() != 0x7fffffff) reference();
  }
};

}  // namespace

std::string swap_nested(const std::string &bytes) {
  Swapper s;
  s.b = bytes;
  s.automaton();
  // Walking past the end, or stopping short of it, fails here, so trailing bytes are caught.
  EXPECT_EQ(s.pos, bytes.size());
  return s.b;
}
