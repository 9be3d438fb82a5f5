// The operators called directly: modes and references, the optional mark on
// an entered start, powers, erasing a side, the machine of all strings and
// the final compaction; each operator's machine against its defined steps,
// and the order in which an expression's operand checks stop it.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/aut_text.h"
#include "tests/toolkit/regex_support.h"
#include "toolkit/regex_steps.h"

namespace {

using testing::ExitedWithCode;

class Operators : public testing::Test {
 protected:
  RegexGlobals globals;
  TamLabelSet *set = small_label_set();
  ~Operators() override { TAMDestroyLabelSet(set); }

  Aut *word(const char *text) {
    tam_regex_labels = set;
    return TAMCompileString(text);
  }
  std::set<std::string> strings(Aut *a, int max = 4) {
    std::set<std::string> out;
    for (const auto &[w, c] : aut_language(a, max)) {
      std::string s;
      for (int l : w) s += TAMFindLabel(l, set)->name;
      out.insert(s);
    }
    return out;
  }
};

TEST_F(Operators, OptionalOnAStartThatArcsEnter) {
  // a(ba)*: making the start final would also accept "ab".
  Aut *a = aut_from_text("0 -> 1 1\n1 -> 0 2\nfinal 1\n");
  Aut *r = TAMOptional(a, AUTConsume);
  EXPECT_EQ(strings(r), (std::set<std::string>{"", "a", "aba"}));
  EXPECT_EQ(aut_best_cost(r, {}), 0.0f);
  aut_release(r);
}

TEST_F(Operators, OptionalReplacesTheStartCost) {
  Aut *a = aut_from_text("0 -> 1 1\nfinal 0 2\nfinal 1\n");
  Aut *r = TAMOptional(a, AUTNorm);
  EXPECT_EQ(aut_to_text(r), "acceptor\nstates 2\nstart 0\n0 -> 1 1\nfinal 0\nfinal 1\n");
  // Mode AUTNorm left the operand alone.
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(a->cls->final(a, 0), 2.0f);
  aut_release(r);
  // Mode AUTDelay works as AUTNorm, with a notice.
  testing::internal::CaptureStderr();
  r = TAMOptional(a, AUTDelay);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Mode AUTDelay not supported for TAMOptional, using AUTNorm.\n");
  EXPECT_EQ(aut_to_text(r), "acceptor\nstates 2\nstart 0\n0 -> 1 1\nfinal 0\nfinal 1\n");
  EXPECT_EQ(a->refcount, 1);
  aut_release(r);
  aut_release(a);
  // Without a start there is only the empty string to accept.
  Aut *none = AUTNewEmpty(0, &aut_basic_class);
  r = TAMOptional(none, AUTConsume);
  EXPECT_EQ(aut_to_text(r), "acceptor\nstates 1\nstart 0\nfinal 0\n");
  aut_release(r);
}

TEST_F(Operators, Powers) {
  Aut *a = word("ab");
  Aut *r0 = TAMRepeat(a, 0, AUTNorm);
  EXPECT_EQ(aut_to_text(r0), "acceptor\nstates 1\nstart 0\nfinal 0\n");
  // The power 1 is the machine itself, exactly as built.
  Aut *r1 = TAMRepeat(a, 1, AUTNorm);
  EXPECT_EQ(r1, a);
  EXPECT_EQ(a->refcount, 2);
  aut_release(r1);
  for (int mode : {AUTNorm, AUTDelay}) {
    Aut *r3 = TAMRepeat(a, 3, mode);
    EXPECT_EQ(strings(r3, 6), (std::set<std::string>{"ababab"}));
    aut_release(r3);
  }
  EXPECT_EQ(a->refcount, 1);
  Aut *r2 = TAMRepeat(a, 2, AUTConsume);
  EXPECT_EQ(strings(r2), (std::set<std::string>{"abab"}));
  aut_release(r2);
  aut_release(r0);
}

TEST_F(Operators, EveryModeGivesTheSameLanguage) {
  typedef Aut *(*Binary)(Aut *, Aut *, int);
  struct Case {
    const char *name;
    Binary op;
    std::set<std::string> expected;
  } cases[] = {
      {"unite", TAMUnite, {"ab", "b"}},
      {"catenate", TAMCatenate, {"abb"}},
      {"conjoin", TAMConjoin, {}},
      {"pipe", TAMPipe, {}},
      {"subtract", TAMSubtract, {"ab"}},
  };
  for (const Case &c : cases) {
    for (int mode : {AUTNorm, AUTConsume, AUTDelay}) {
      SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
      Aut *a = word("ab"), *b = word("b");
      const std::string before = aut_to_text(a);
      if (mode == AUTConsume) aut_retain(b);  // to see that it is released
      Aut *r = c.op(a, b, mode);
      EXPECT_EQ(strings(r), c.expected);
      EXPECT_EQ(r->type, 0);
      if (mode != AUTConsume) {
        EXPECT_EQ(a->refcount, 1);
        EXPECT_EQ(aut_to_text(a), before);
        aut_release(a);
      }
      EXPECT_EQ(b->refcount, 1);
      aut_release(b);
      aut_release(r);
    }
  }
}

TEST_F(Operators, KleeneAndComplementInEveryMode) {
  for (int mode : {AUTNorm, AUTConsume, AUTDelay}) {
    SCOPED_TRACE(mode);
    Aut *a = word("a");
    Aut *k = TAMKleene(a, 1, mode);
    EXPECT_EQ(strings(k), (std::set<std::string>{"a", "aa", "aaa", "aaaa"}));
    Aut *c = TAMComplement(k, set, mode);
    std::set<std::string> s = strings(c, 2);
    EXPECT_EQ(s.count(""), 1u);
    EXPECT_EQ(s.count("a"), 0u);
    EXPECT_EQ(s.count("ba"), 1u);
    EXPECT_EQ(s.size(), 1u + 4u + 16u - 2u);
    if (mode != AUTConsume) {
      aut_release(k);
      aut_release(a);
    }
    aut_release(c);
  }
}

TEST_F(Operators, CrossProductAndErasedSides) {
  Aut *a = word("a"), *b = word("bc");
  Aut *in = TAMEraseSide(a, 0, AUTNorm);
  EXPECT_EQ(aut_to_text(in), "transducer\nstates 2\nstart 0\n0 -> 1 0:1\nfinal 1\n");
  Aut *out = TAMEraseSide(a, 1, AUTNorm);
  EXPECT_EQ(aut_to_text(out), "transducer\nstates 2\nstart 0\n0 -> 1 1:0\nfinal 1\n");
  EXPECT_EQ(a->type, 0);
  aut_release(in);
  aut_release(out);
  testing::internal::CaptureStderr();
  Aut *x = TAMCrossProduct(a, b, AUTDelay);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Mode AUTDelay not supported for TAMCrossProduct, using AUTNorm.\n");
  EXPECT_EQ(aut_outputs(x, labels_of(set, "a")), (std::map<Labels, float>{{labels_of(set, "bc"), 0.0f}}));
  EXPECT_EQ(a->refcount, 1);
  EXPECT_EQ(b->refcount, 1);
  aut_release(x);
  aut_retain(b);
  x = TAMCrossProduct(a, b, AUTConsume);
  EXPECT_EQ(b->refcount, 1);
  EXPECT_EQ(aut_outputs(x, labels_of(set, "a")), (std::map<Labels, float>{{labels_of(set, "bc"), 0.0f}}));
  aut_release(x);
  aut_release(b);
}

TEST_F(Operators, OperandChecks) {
  Aut *t = TAMEraseSide(word("a"), 1, AUTConsume);
  Aut *a = word("a");
  EXPECT_EXIT(TAMCrossProduct(t, a, AUTNorm), ExitedWithCode(1),
              "^ERROR: AUT1 must be an acceptor -- TAMCrossProduct.\n$");
  EXPECT_EXIT(TAMCrossProduct(a, t, AUTNorm), ExitedWithCode(1),
              "^ERROR: AUT2 must be an acceptor -- TAMCrossProduct.\n$");
  EXPECT_EXIT(TAMComplement(t, set, AUTNorm), ExitedWithCode(1),
              "^ERROR: AUT1 must be an acceptor -- TAMComplement.\n$");
  Aut *w = word("a\x03" "1\x04");
  EXPECT_EXIT(TAMSubtract(w, a, AUTNorm), ExitedWithCode(1),
              "^ERROR: AUT1 must be a costless acceptor -- TAMSubtract.\n$");
  EXPECT_EXIT(TAMSubtract(a, w, AUTNorm), ExitedWithCode(1),
              "^ERROR: AUT2 must be a costless acceptor -- TAMSubtract.\n$");
  aut_release(w);
  aut_release(a);
  aut_release(t);
}

// In an expression, each operator's checks are made as its defined steps
// make them, operands first: the innermost ill-typed node reports, with
// the message of the step that fails (a library operation's own where the
// operator has no check of its own).
TEST_F(Operators, ExpressionsReportTheInnermostIllTypedNode) {
  const char *intersect = "input AUT's must be acceptors -- AUTIntersect";
  const char *difference =
      "AUT2 must be a costless, deterministic \\(epsilon-free\\) acceptor -- AUTDifference";
  const struct {
    const char *text, *message;
  } cases[] = {
      // An intersection of a transducer (or of a composition or union that
      // gives one), under a complement, a difference, a cross product.
      {"!(((a):(b))&(b))", intersect},
      {"(((a):(b))&(b))-(a)", intersect},
      {"(a)-((b)&((c):(d)))", intersect},
      {"(((a):(b))&(b)):(c)", intersect},
      {"(((a):(b))@(b))&(c)", intersect},
      {"((a)|((a):(b)))&(b)", intersect},
      // A complement of a weighted machine: the difference that subtracts
      // it refuses its costs, before an outer check.
      {"!(a<1>)", difference},
      {"(!(a<1>)):((a):(b))", difference},
      {"(!(a<1>))-((a):(b))", difference},
      {"(!((a<1>)(b)*))&((a):(b))", difference},
      // A difference subtracts its second operand determinized as it is:
      // the empty arc of a symbol string (kept by an optional or a power 1)
      // is refused, before an outer check.
      {"(a)-([<epsilon>])", difference},
      {"((a)-((([<epsilon>])^1)?)):((a):(b))", difference},
      // The operators' own checks, innermost first.
      {"!(!((a):(b)))", "AUT1 must be an acceptor -- TAMComplement"},
      {"(((a):(b)):(c))&(d)", "AUT1 must be an acceptor -- TAMCrossProduct"},
      {"((a)-(b<1>))&((a):(b))", "AUT2 must be a costless acceptor -- TAMSubtract"},
      {"!((a<1>)-(b))", "AUT1 must be a costless acceptor -- TAMSubtract"},
      // Two ill-typed nodes side by side: the first one reduced.
      {"(((a):(b))&(b))(!(a<1>))", intersect},
      {"(!(a<1>))(((a):(b))&(b))", difference},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EXIT(TAMCompileRegex(c.text, set), ExitedWithCode(1),
                std::string("^ERROR: ") + c.message + ".\n$");
  }
  // Costs that vanish as the operand is built (a weighted string that the
  // intersection drops) leave a costless machine to subtract.
  Aut *all = TAMCompileRegex("!((a<1>)&(b))", set);
  Aut *expected = TAMCompileRegex("!((a)&(b))", set);
  EXPECT_EQ(aut_to_text(all), aut_to_text(expected));
  aut_release(expected);
  aut_release(all);
}

TEST_F(Operators, MachineOfAllStringsIsCachedInTheSet) {
  Aut *any = TAMAnyString(set);
  EXPECT_EQ(TAMAnyString(set), any);
  EXPECT_EQ(any->refcount, 1);
  EXPECT_EQ(aut_to_text(any),
            "acceptor\nstates 1\nstart 0\n0 -> 0 1\n0 -> 0 2\n0 -> 0 3\n0 -> 0 4\nfinal 0\n");
  // A set without labels: one final state, and a complement accepts at
  // most the empty string.
  TamLabelSet *empty = make_label_set("E", {{{"<epsilon>", 0}}, {}});
  EXPECT_EQ(aut_to_text(TAMAnyString(empty)), "acceptor\nstates 1\nstart 0\nfinal 0\n");
  Aut *eps = TAMEpsilonMachine();
  Aut *c = TAMComplement(eps, empty, AUTConsume);
  EXPECT_EQ(AUTStateCount(c), 0);
  aut_release(c);
  Aut *none = AUTNewEmpty(0, &aut_basic_class);
  c = TAMComplement(none, empty, AUTConsume);
  EXPECT_EQ(strings(c), (std::set<std::string>{""}));
  aut_release(c);
  TAMDestroyLabelSet(empty);
}

TEST_F(Operators, CondenseChoosesByCosts) {
  // A costless acceptor: plain determinization and minimization.
  Aut *u = TAMUnite(word("ab"), word("cb"), AUTConsume);
  Aut *m = TAMCondense(u, AUTNorm);
  EXPECT_EQ(AUTStateCount(m), 3);
  EXPECT_EQ(AUTQueryProps(m, AUTPropInputDeterministic), AUTPropInputDeterministic);
  EXPECT_EQ(u->refcount, 1);
  aut_release(m);
  aut_release(u);
  // A weighted acceptor and a transducer: minimization through encoding.
  Aut *w = TAMUnite(word("a\x03" "1\x04"), word("b\x03" "2\x04"), AUTConsume);
  m = TAMCondense(w, AUTConsume);
  EXPECT_EQ(aut_best_cost(m, labels_of(set, "b")), 2.0f);
  EXPECT_EQ(aut_best_cost(m, labels_of(set, "a")), 1.0f);
  aut_release(m);
  Aut *t = TAMUnite(TAMEraseSide(word("a"), 1, AUTConsume), TAMEraseSide(word("b"), 1, AUTConsume),
                    AUTConsume);
  m = TAMCondense(t, AUTDelay);
  EXPECT_EQ(m->type, 1);
  EXPECT_EQ(AUTStateCount(m), 2);
  aut_release(m);
  aut_release(t);
}

// ---------------------------------------------------------------------------
// Each operator applied alone gives the machine of its defined steps, state
// for state, whatever its operands: those steps are written out below with
// the library's operations and compared file for file.

// The defined steps: the operation, then its result passed through the
// next step in mode m (1, or 2 under AUTDelay), each machine made on the way
// released.
Aut *then(Aut *x, Aut *(*step)(Aut *, int), int m) {
  Aut *r = step(x, m);
  if (m == AUTDelay) aut_release(x);
  return r;
}
Aut *dropped(Aut *x, int m) { return then(x, AUTDropEpsilonsMode, m); }
int defined_mode(int mode) { return mode == AUTDelay ? AUTDelay : AUTConsume; }

Aut *defined_kleene(Aut *a, int plus, int mode) {
  return dropped(AUTKleene(a, plus, mode == AUTDelay ? AUTDelay : AUTNorm), defined_mode(mode));
}
Aut *defined_power(Aut *a, int n, int mode) {
  Aut *r = regex_basic_copy(a);
  for (int i = 1; i < n; ++i) {
    Aut *copy = regex_basic_copy(a);
    Aut *next = AUTCatenate(r, copy, mode == AUTDelay ? AUTDelay : AUTConsume);
    if (mode == AUTDelay) aut_release(r);
    aut_release(copy);
    r = next;
  }
  return dropped(r, defined_mode(mode));
}
Aut *defined_optional(Aut *a) {
  Aut *r = regex_basic_copy(a);
  r->cls->setfinal(r, r->cls->start(r), 0.0f);
  return r;
}
Aut *defined_complement(Aut *a, TamLabelSet *set, int mode) {
  const int m = defined_mode(mode);
  Aut *det = then(AUTDropEpsilonsMode(a, mode == AUTDelay ? AUTDelay : AUTNorm),
                  AUTDeterminizeMode, m);
  Aut *all = regex_basic_copy(TAMAnyString(set));
  Aut *r = AUTDifferenceMode(all, det, m);
  if (m == AUTDelay) aut_release(all);
  aut_release(det);
  return dropped(r, m);
}
Aut *defined_binary(Aut *(*op)(Aut *, Aut *, int), Aut *a, Aut *b, int mode) {
  return dropped(op(a, b, mode == AUTDelay ? AUTDelay : AUTNorm), defined_mode(mode));
}
Aut *defined_subtract(Aut *a, Aut *b, int mode) {
  const int lazy = mode == AUTDelay ? AUTDelay : AUTNorm;
  Aut *det = AUTDeterminizeMode(b, lazy);
  Aut *r = AUTDifferenceMode(a, det, lazy);
  aut_release(det);
  return dropped(r, defined_mode(mode));
}
Aut *defined_condense(Aut *a, int mode) {
  const int first = mode == AUTDelay ? AUTDelay : AUTNorm, m = defined_mode(mode);
  Aut *r = AUTDropEpsilonsMode(a, first);
  if (a->type == 0 && AUTQueryProps(a, AUTPropCostless) != 0)
    return then(then(r, AUTDeterminizeMode, m), AUTMinimize, m);
  return then(r, AUTMinimizeEncoded, m);
}
Aut *defined_cross(Aut *a, Aut *b) {
  Aut *right = TAMEraseSide(b, 0, AUTNorm);
  Aut *r = AUTPipeMode(TAMEraseSide(a, 1, AUTNorm), right, AUTConsume);
  aut_release(right);
  return AUTDropEpsilonsMode(r, AUTConsume);
}

// The file of a machine; a lazy one is explored into a "basic" copy first.
std::string file_of(Aut *a) {
  Aut *m = regex_basic_copy(a);
  std::string text = aut_to_text(m);
  aut_release(m);
  aut_release(a);
  return text;
}

bool start_entered(Aut *a) { return AUTQueryProps(a, AUTPropStartUnentered) == 0; }

struct OperandMachine {
  std::string name;
  Aut *aut;
  bool costless;
};

class Alone : public Operators {
 protected:
  std::vector<OperandMachine> operands;
  ~Alone() override {
    for (OperandMachine &x : operands) aut_release(x.aut);
  }
  void SetUp() override {
    // Word lists as a program would build them (the sizes of the report:
    // 12 and 40 words), the optional list, and machines over 64 states,
    // acyclic or not, deterministic or not, one weighted.
    std::mt19937 rng(36);
    operands.push_back({"12 words", random_word_list(rng, 12, 8, 8), true});
    operands.push_back({"40 words", random_word_list(rng, 40, 8, 8), true});
    operands.push_back({"12 words or none", defined_optional(operands[0].aut), true});
    operands.push_back({"70 states, cyclic", random_machine(rng, 70, false, false, false), true});
    operands.push_back({"90 states, acyclic", random_machine(rng, 90, false, false, true), true});
    operands.push_back({"80 states, deterministic", random_machine(rng, 80, false, true, true),
                        true});
    operands.push_back({"70 states, weighted", random_machine(rng, 70, true, false, false),
                        false});
  }
};

TEST_F(Alone, EveryOperatorGivesItsDefinedMachine) {
  struct Unary {
    const char *name;
    bool costless_only, fresh_start;
    std::function<Aut *(Aut *, int)> apply, defined;
  } unary[] = {
      {"star", false, false, [](Aut *a, int m) { return TAMKleene(a, 0, m); },
       [](Aut *a, int m) { return defined_kleene(a, 0, m); }},
      {"plus", false, false, [](Aut *a, int m) { return TAMKleene(a, 1, m); },
       [](Aut *a, int m) { return defined_kleene(a, 1, m); }},
      {"square", false, false, [](Aut *a, int m) { return TAMRepeat(a, 2, m); },
       [](Aut *a, int m) { return defined_power(a, 2, m); }},
      {"power 7", false, false, [](Aut *a, int m) { return TAMRepeat(a, 7, m); },
       [](Aut *a, int m) { return defined_power(a, 7, m); }},
      // The optional mark on a start that arcs enter takes a new start (the
      // operator's tests above): here only where none does.
      {"optional", false, true,
       [](Aut *a, int m) { return TAMOptional(a, m == AUTDelay ? AUTNorm : m); },
       [](Aut *a, int) { return defined_optional(a); }},
      {"complement", true, false, [this](Aut *a, int m) { return TAMComplement(a, set, m); },
       [this](Aut *a, int m) { return defined_complement(a, set, m); }},
      {"condensing", false, false, TAMCondense, defined_condense},
  };
  // The cross product, whose machine holds every pair of its operands'
  // states, takes the first operand on one side (it has one construction).
  struct Binary {
    const char *name;
    bool costless_only, beside_first;
    Aut *(*apply)(Aut *, Aut *, int);
    std::function<Aut *(Aut *, Aut *, int)> defined;
  } binary[] = {
      {"union", false, false, TAMUnite,
       [](Aut *a, Aut *b, int m) { return defined_binary(AUTUnite, a, b, m); }},
      {"catenation", false, false, TAMCatenate,
       [](Aut *a, Aut *b, int m) { return defined_binary(AUTCatenate, a, b, m); }},
      {"intersection", false, false, TAMConjoin,
       [](Aut *a, Aut *b, int m) { return defined_binary(AUTIntersectMode, a, b, m); }},
      {"composition", false, false, TAMPipe,
       [](Aut *a, Aut *b, int m) { return defined_binary(AUTPipeMode, a, b, m); }},
      {"difference", true, false, TAMSubtract, defined_subtract},
      {"cross product", false, true, TAMCrossProduct,
       [](Aut *a, Aut *b, int) { return defined_cross(a, b); }},
  };
  // In mode AUTConsume the operator takes a copy of its own; the operands
  // are left as they were in every mode.
  auto operand = [](Aut *a, int mode) { return mode == AUTConsume ? regex_basic_copy(a) : a; };
  for (int mode : {AUTNorm, AUTConsume, AUTDelay}) {
    for (const Unary &op : unary) {
      for (const OperandMachine &x : operands) {
        if ((op.costless_only && !x.costless) || (op.fresh_start && start_entered(x.aut)))
          continue;
        SCOPED_TRACE(std::string(op.name) + " of " + x.name + ", mode " + std::to_string(mode));
        const std::string before = aut_to_text(x.aut);
        EXPECT_EQ(file_of(op.apply(operand(x.aut, mode), mode)),
                  file_of(op.defined(x.aut, mode)));
        EXPECT_EQ(aut_to_text(x.aut), before);
      }
    }
    for (const Binary &op : binary) {
      testing::internal::CaptureStderr();  // the cross product's notice under AUTDelay
      for (const OperandMachine &x : operands) {
        for (const OperandMachine &y : operands) {
          if (op.costless_only && !(x.costless && y.costless)) continue;
          if (op.beside_first && &x != &operands[0] && &y != &operands[0]) continue;
          SCOPED_TRACE(std::string(op.name) + " of " + x.name + " and " + y.name + ", mode " +
                       std::to_string(mode));
          Aut *b = operand(y.aut, mode);
          EXPECT_EQ(file_of(op.apply(operand(x.aut, mode), b, mode)),
                    file_of(op.defined(x.aut, y.aut, mode)));
        }
      }
      testing::internal::GetCapturedStderr();
    }
  }
}

}  // namespace
