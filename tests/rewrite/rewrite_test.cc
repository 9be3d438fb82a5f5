// Rewrite-rule compilation: the documented examples of each direction and
// mode, mapping transducers and costs, the operand checks, modes and
// ownership, and the choice of marker labels.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rewrite/rewrite.h"
#include "tests/rewrite/rule_reference.h"
#include "tests/support/aut_text.h"
#include "tests/support/fatal_child.h"

namespace {

// Labels of the examples.
constexpr int a = 1, b = 2, c = 3, d = 4;

struct RuleText {
  std::vector<Str> phi, psi, lambda, rho;  // an empty list of contexts: the empty string
};

Aut *context(const std::vector<Str> &strings) {
  return strings.empty() ? strings_acceptor({Str{}}) : strings_acceptor(strings);
}

Aut *compile(const RuleText &r, const TamAlphabet *al, int direction, int optional) {
  return RWTRewrite(strings_acceptor(r.phi), strings_acceptor(r.psi), context(r.lambda),
                    context(r.rho), nullptr, al, direction, optional, AUTConsume);
}

Outputs plain(std::vector<Str> strings) {
  Outputs o;
  for (const Str &s : strings) o[s] = 0.0f;
  return o;
}

struct Example {
  const char *name;
  RuleText rule;
  int direction;
  int optional;
  Str input;
  std::vector<Str> expected;
};

// a -> b / c _ d; a -> b / a _; a -> b / _ a.
const RuleText kBetweenCD{{{a}}, {{b}}, {{c}}, {{d}}};
const RuleText kAfterA{{{a}}, {{b}}, {{a}}, {}};
const RuleText kBeforeA{{{a}}, {{b}}, {}, {{a}}};

const Example kExamples[] = {
    {"cad", kBetweenCD, RWTLeftToRight, 0, {c, a, d}, {{c, b, d}}},
    {"cadad", kBetweenCD, RWTLeftToRight, 0, {c, a, d, a, d}, {{c, b, d, a, d}}},
    {"ca", kBetweenCD, RWTLeftToRight, 0, {c, a}, {{c, a}}},
    {"cad optional", kBetweenCD, RWTLeftToRight, 1, {c, a, d}, {{c, a, d}, {c, b, d}}},
    {"after a, left to right", kAfterA, RWTLeftToRight, 0, {a, a, a}, {{a, b, a}}},
    {"after a, simultaneous", kAfterA, RWTSimultaneous, 0, {a, a, a}, {{a, b, b}}},
    {"before a, right to left", kBeforeA, RWTRightToLeft, 0, {a, a, a}, {{a, b, a}}},
    {"before a, left to right", kBeforeA, RWTLeftToRight, 0, {a, a, a}, {{b, b, a}}},
    {"no context", {{{a}}, {{b}}, {}, {}}, RWTSimultaneous, 0, {a, c, a}, {{b, c, b}}},
    {"deletion", {{{a, b}}, {Str{}}, {}, {{c}}}, RWTRightToLeft, 0, {a, b, c, a, b},
     {{c, a, b}}},
    {"outside the alphabet", kAfterA, RWTLeftToRight, 0, {a, 9}, {}},
};

TEST(Rewrite, DocumentedExamples) {
  TestAlphabet al({a, b, c, d});
  for (const Example &e : kExamples) {
    SCOPED_TRACE(e.name);
    AutRef rule(compile(e.rule, al.get(), e.direction, e.optional));
    EXPECT_EQ(outputs_text(outputs_of(rule.get(), e.input)), outputs_text(plain(e.expected)));
  }
}

}  // namespace
