// The toolkit's operators leave their operands alone in every mode but
// AUTConsume, whatever construction they take: each operator, in AUTNorm and
// AUTDelay, on operands large enough for its faster constructions (condensed
// operands and results, powers of machines accepting the empty string, the
// weighted and costless routes), must leave each operand's states, arcs and
// reference count as they were.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/aut_text.h"
#include "tests/toolkit/regex_support.h"

namespace {

class Operands : public testing::Test {
 protected:
  RegexGlobals globals;
  TamLabelSet *set =
      make_label_set("L", {{{"<epsilon>", 0}, {"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}, {}});
  ~Operands() override { TAMDestroyLabelSet(set); }
};

// A start with arcs labelled 1 .. 70 to states m_i, each with arcs 1 and 2
// to the final states E1 and E2: a deterministic acyclic acceptor of 73
// states, whose minimal machine has 4. With loop, E1 goes back to the start
// (a cyclic one).
Aut *fan(bool loop) {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  const int root = a->cls->addstates(a, 1);
  const int e1 = a->cls->addstates(a, 1), e2 = a->cls->addstates(a, 1);
  a->cls->setfinal(a, e1, 0.0f);
  a->cls->setfinal(a, e2, 0.0f);
  for (int i = 1; i <= 70; ++i) {
    const int m = a->cls->addstates(a, 1);
    const AutArc in = {i, i, 0.0f, m};
    a->cls->addarcs(a, root, &in, 1);
    const AutArc out[2] = {{1, 1, 0.0f, e1}, {2, 2, 0.0f, e2}};
    a->cls->addarcs(a, m, out, 2);
  }
  if (loop) {
    const AutArc back = {3, 3, 0.0f, root};
    a->cls->addarcs(a, e1, &back, 1);
  }
  return a;
}

// A union of n words of 2 to 5 letters over a .. d, one chain each (a
// nondeterministic acyclic acceptor), some with a cost when weighted.
Aut *words(uint32_t seed, int n, bool weighted) {
  std::mt19937 rng(seed);
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += i ? "|" : "(";
    for (int k = 0, len = 2 + (int)(rng() % 4); k < len; ++k) text += (char)('a' + rng() % 4);
    if (weighted && i % 3 == 0) text += "<1>";
  }
  text += ")";
  // Built from the text without the final condensing: the union as the
  // operators leave it.
  Aut *u = nullptr;
  size_t start = 1;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '|' && text[i] != ')') continue;
    std::string w = text.substr(start, i - start);
    for (char &c : w)
      if (c == '<')
        c = '\x03';
      else if (c == '>')
        c = '\x04';
    Aut *m = TAMCompileString(w.data());
    u = u == nullptr ? m : AUTDropEpsilonsMode(AUTUnite(u, m, AUTConsume), AUTConsume);
    if (u != m) aut_release(m);
    start = i + 1;
  }
  return u;
}

// The same union, optional (a machine that accepts the empty string).
Aut *optional_words(uint32_t seed, int n) {
  Aut *w = words(seed, n, false);
  Aut *r = TAMOptional(w, AUTNorm);
  aut_release(w);
  return r;
}

struct Op {
  const char *name;
  int operands;  // 1 or 2
  bool acceptors_only, costless_only;
  std::function<Aut *(Aut *, Aut *, int, TamLabelSet *)> apply;
};

TEST_F(Operands, StayTheCallersInEveryModeButConsume) {
  tam_regex_labels = set;
  const std::vector<Op> ops = {
      {"star", 1, false, false,
       [](Aut *a, Aut *, int m, TamLabelSet *) { return TAMKleene(a, 0, m); }},
      {"plus", 1, false, false,
       [](Aut *a, Aut *, int m, TamLabelSet *) { return TAMKleene(a, 1, m); }},
      {"power 2", 1, false, false,
       [](Aut *a, Aut *, int m, TamLabelSet *) { return TAMRepeat(a, 2, m); }},
      {"power 40", 1, false, false,
       [](Aut *a, Aut *, int m, TamLabelSet *) { return TAMRepeat(a, 40, m); }},
      {"optional", 1, false, false,
       [](Aut *a, Aut *, int m, TamLabelSet *) { return TAMOptional(a, m); }},
      {"complement", 1, true, true,
       [](Aut *a, Aut *, int m, TamLabelSet *s) { return TAMComplement(a, s, m); }},
      {"condense", 1, false, false,
       [](Aut *a, Aut *, int m, TamLabelSet *) { return TAMCondense(a, m); }},
      {"erase side", 1, false, false,
       [](Aut *a, Aut *, int m, TamLabelSet *) { return TAMEraseSide(a, 0, m); }},
      {"union", 2, false, false,
       [](Aut *a, Aut *b, int m, TamLabelSet *) { return TAMUnite(a, b, m); }},
      {"catenation", 2, false, false,
       [](Aut *a, Aut *b, int m, TamLabelSet *) { return TAMCatenate(a, b, m); }},
      {"intersection", 2, false, false,
       [](Aut *a, Aut *b, int m, TamLabelSet *) { return TAMConjoin(a, b, m); }},
      {"difference", 2, true, true,
       [](Aut *a, Aut *b, int m, TamLabelSet *) { return TAMSubtract(a, b, m); }},
      {"composition", 2, false, false,
       [](Aut *a, Aut *b, int m, TamLabelSet *) { return TAMPipe(a, b, m); }},
      {"cross product", 2, true, false,
       [](Aut *a, Aut *b, int m, TamLabelSet *) { return TAMCrossProduct(a, b, m); }},
  };
  struct Operand {
    const char *name;
    Aut *aut;
    bool costless;
  };
  std::vector<Operand> operands = {
      {"deterministic fan", fan(false), true},
      {"cyclic fan", fan(true), true},
      {"words", words(1, 40, false), true},
      {"other words", words(2, 40, false), true},
      {"weighted words", words(3, 40, true), false},
      {"optional words", optional_words(4, 30), true},
  };
  for (const Op &op : ops) {
    for (size_t i = 0; i < operands.size(); ++i) {
      for (size_t j = 0; j < (op.operands == 2 ? operands.size() : 1); ++j) {
        const Operand &x = operands[i], &y = operands[op.operands == 2 ? j : i];
        if (op.costless_only && !(x.costless && y.costless)) continue;
        for (int mode : {AUTNorm, AUTDelay}) {
          SCOPED_TRACE(std::string(op.name) + " of " + x.name +
                       (op.operands == 2 ? std::string(", ") + y.name : "") +
                       (mode == AUTNorm ? ", AUTNorm" : ", AUTDelay"));
          const std::string tx = aut_to_text(x.aut), ty = aut_to_text(y.aut);
          const int rx = x.aut->refcount, ry = y.aut->refcount;
          Aut *r = op.apply(x.aut, op.operands == 2 ? y.aut : nullptr, mode, set);
          // A lazy result is explored whole before it is released.
          Aut *whole = aut_basic_class.copy(r, &aut_basic_class);
          aut_release(whole);
          aut_release(r);
          EXPECT_EQ(x.aut->refcount, rx);
          EXPECT_EQ(y.aut->refcount, ry);
          EXPECT_EQ(aut_to_text(x.aut), tx);
          EXPECT_EQ(aut_to_text(y.aut), ty);
        }
      }
    }
  }
  for (Operand &o : operands) aut_release(o.aut);
}

}  // namespace
