// Rewrite-rule compilation: the documented examples of each direction and
// mode, mapping transducers and costs, the operand checks, modes and
// ownership, and the choice of marker labels.
#include "rewrite/rewrite.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/rewrite/rule_reference.h"
#include "tests/support/aut_text.h"
#include "tests/support/fatal_child.h"
#include "tests/support/temp_dir.h"
#include "toolkit/toolkit.h"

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
    {"deletion", {{{a, b}}, {Str{}}, {}, {{c}}}, RWTRightToLeft, 0, {a, b, c, a, b}, {{c, a, b}}},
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

// The alphabet of a label set shares its label list; a rule compiled over it
// reads only the labels of the list.
TEST(Rewrite, AlphabetOfALabelSet) {
  TempDir dir;
  write_file(dir.file("L.lab"), "<epsilon>\t0\nd\t4\na\t1\nb\t2\nc\t3\nS\t10\nT\t11\n");
  TamLabelSet *set = nullptr;
  TAMBuildLabelSet(dir.file("L.lab").c_str(), nullptr, &set, "L");
  TamAlphabet *al = TAMMakeAlphabet(set);
  EXPECT_EQ(al->reserved, 0);
  EXPECT_EQ(al->labels, set->labels);
  EXPECT_EQ(std::vector<int>(al->labels, al->labels + al->count),
            (std::vector<int>{1, 2, 3, 4, 10, 11}));
  EXPECT_EQ(al->bound, 200);
  AutRef rule(compile(kBetweenCD, al, RWTLeftToRight, 0));
  EXPECT_EQ(outputs_text(outputs_of(rule.get(), {10, c, a, d})),
            outputs_text(plain({{10, c, b, d}})));
  EXPECT_TRUE(outputs_of(rule.get(), {5}).empty());
  mem_hooks.free(al);
  TAMDestroyLabelSet(set);
}

// With a at 1 and 7 and b at 2 and 8: the mapping 1:2, 7:8 pairs the i-th
// encodings; PHI -> PSI maps each a to every b.
TEST(Rewrite, MappingTransducer) {
  TestAlphabet al({1, 2, 7, 8});
  AutRef phi(strings_acceptor({{1}, {7}})), psi(strings_acceptor({{2}, {8}}));
  AutRef map(pairs_transducer({{{1}, {2}, 0.0f}, {{7}, {8}, 0.0f}}));
  AutRef eps(strings_acceptor({Str{}}));
  AutRef mapped(RWTRewrite(phi.get(), psi.get(), eps.get(), eps.get(), map.get(), al.get(),
                           RWTLeftToRight, 0, AUTNorm));
  AutRef crossed(RWTRewrite(phi.get(), psi.get(), eps.get(), eps.get(), nullptr, al.get(),
                            RWTLeftToRight, 0, AUTNorm));
  EXPECT_EQ(outputs_text(outputs_of(mapped.get(), {1, 7})), outputs_text(plain({{2, 8}})));
  EXPECT_EQ(outputs_text(outputs_of(crossed.get(), {1})), outputs_text(plain({{2}, {8}})));
  EXPECT_EQ(outputs_text(outputs_of(crossed.get(), {7})), outputs_text(plain({{2}, {8}})));
  // With a mapping PSI is not examined: a transducer, or nothing at all.
  AutRef odd(pairs_transducer({{{1}, {2}, 0.0f}}));
  AutRef again(RWTRewrite(phi.get(), odd.get(), eps.get(), eps.get(), map.get(), al.get(),
                          RWTLeftToRight, 0, AUTNorm));
  EXPECT_EQ(outputs_text(outputs_of(again.get(), {7, 1})), outputs_text(plain({{8, 2}})));
  AutRef none(RWTRewrite(phi.get(), nullptr, eps.get(), eps.get(), map.get(), al.get(),
                         RWTSimultaneous, 0, AUTNorm));
  EXPECT_EQ(outputs_text(outputs_of(none.get(), {7})), outputs_text(plain({{8}})));
}

// Weighted replacements: PSI's costs and a mapping's final costs reach the
// rule's paths; optional rules keep the unchanged string at cost 0.
TEST(Rewrite, Costs) {
  TestAlphabet al({a, b, c, d});
  AutRef phi(strings_acceptor({{a}})), psi(strings_acceptor({{b}, {c}}, {0.5f, 2.0f}));
  AutRef eps(strings_acceptor({Str{}}));
  AutRef rule(RWTRewrite(phi.get(), psi.get(), eps.get(), eps.get(), nullptr, al.get(),
                         RWTRightToLeft, 1, AUTNorm));
  Outputs want{{{a, a}, 0.0f}, {{a, b}, 0.5f}, {{a, c}, 2.0f}, {{b, a}, 0.5f}, {{b, b}, 1.0f},
               {{b, c}, 2.5f}, {{c, a}, 2.0f}, {{c, b}, 2.5f}, {{c, c}, 4.0f}};
  EXPECT_EQ(outputs_text(outputs_of(rule.get(), {a, a})), outputs_text(want));
  AutRef map(pairs_transducer({{{a}, {d}, 1.25f}}));
  AutRef mapped(RWTRewrite(phi.get(), nullptr, eps.get(), eps.get(), map.get(), al.get(),
                           RWTLeftToRight, 0, AUTNorm));
  EXPECT_EQ(outputs_text(outputs_of(mapped.get(), {a, b, a})), outputs_text({{{d, b, d}, 2.5f}}));
}

// The result holds no marker label, whatever the row, also when PHI holds
// the empty string.
TEST(Rewrite, NoMarkersInResult) {
  TestAlphabet al({a, b, c, d});
  const RuleText rules[] = {kBetweenCD, {{{}, {a}}, {{b}}, {{c}}, {}}};
  for (const RuleText &r : rules)
    for (int direction : {1, -1, 0})
      for (int optional : {0, 1}) {
        AutRef rule(compile(r, al.get(), direction, optional));
        EXPECT_FALSE(outputs_of(rule.get(), {c, a, d}).empty());
        AutStateIter it;
        state_iter_open(&it, rule.get());
        for (int s; (s = state_iter_next(&it)) != -1;) {
          AutArcIter ai = aut_arcs_open(rule.get(), s);
          for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&ai));) {
            EXPECT_LE(arc->in, d) << direction << " " << optional;
            EXPECT_LE(arc->out, d) << direction << " " << optional;
          }
          aut_arcs_close(&ai);
        }
        state_iter_close(&it);
      }
}

// An empty PHI (no start) gives a rule that accepts nothing.
TEST(Rewrite, EmptyPatternAcceptsNothing) {
  TestAlphabet al({a, b});
  AutRef eps(strings_acceptor({Str{}}));
  for (int direction : {1, -1, 0})
    for (int optional : {0, 1}) {
      AutRef rule(RWTRewrite(AUTNewEmpty(0, &aut_basic_class), strings_acceptor({{b}}),
                             strings_acceptor({Str{}}), strings_acceptor({Str{}}), nullptr,
                             al.get(), direction, optional, AUTConsume));
      EXPECT_TRUE(outputs_of(rule.get(), {}).empty());
      EXPECT_TRUE(outputs_of(rule.get(), {a}).empty());
    }
}

TEST(Rewrite, ModesAndInvalidDirection) {
  TestAlphabet al({a, b, c, d});
  AutRef phi(strings_acceptor({{a}})), psi(strings_acceptor({{b}}));
  AutRef lambda(strings_acceptor({{c}})), rho(strings_acceptor({{d}}));
  for (int direction : {2, -2, 7}) {
    EXPECT_EQ(RWTRewrite(phi.get(), psi.get(), lambda.get(), rho.get(), nullptr, al.get(),
                         direction, 0, AUTNorm),
              nullptr);
    // Under AUTConsume the machines are used up even then.
    for (Aut *m : {phi.get(), psi.get(), lambda.get(), rho.get()}) aut_retain(m);
    EXPECT_EQ(RWTRewrite(phi.get(), psi.get(), lambda.get(), rho.get(), nullptr, al.get(),
                         direction, 0, AUTConsume),
              nullptr);
    for (Aut *m : {phi.get(), psi.get(), lambda.get(), rho.get()}) EXPECT_EQ(m->refcount, 1);
  }
  // A rule compiled under AUTConsume holds no reference to its machines.
  for (Aut *m : {phi.get(), psi.get(), lambda.get(), rho.get()}) aut_retain(m);
  AutRef rule(RWTRewrite(phi.get(), psi.get(), lambda.get(), rho.get(), nullptr, al.get(),
                         RWTLeftToRight, 0, AUTConsume));
  for (Aut *m : {phi.get(), psi.get(), lambda.get(), rho.get()}) EXPECT_EQ(m->refcount, 1);
  EXPECT_EQ(outputs_text(outputs_of(rule.get(), {c, a, d})), outputs_text(plain({{c, b, d}})));
}

TEST(Rewrite, OperandChecks) {
  TestAlphabet al({a, b});
  // The five operands by letter: a costless acceptor, w weighted acceptor,
  // t transducer, - none. The machines are made where the case runs.
  auto make = [](char kind) -> Aut * {
    switch (kind) {
      case 'a':
        return strings_acceptor({{a}});
      case 'w':
        return strings_acceptor({{a}}, {1.0f});
      case 't':
        return pairs_transducer({{{a}, {b}, 0.0f}});
      default:
        return nullptr;
    }
  };
  auto run = [&](const char *kinds) -> std::function<void()> {
    return [=, &al] {
      RWTRewrite(make(kinds[0]), make(kinds[1]), make(kinds[2]), make(kinds[3]), make(kinds[4]),
                 al.get(), 1, 0, AUTConsume);
    };
  };
  struct Case {
    const char *kinds;
    const char *message;
  };
  const Case cases[] = {
      {"waaa-", "aut1 must be a costless acceptor"}, {"taaa-", "aut1 must be a costless acceptor"},
      {"-aaa-", "aut1 must be a costless acceptor"}, {"aawa-", "aut3 must be a costless acceptor"},
      {"aaat-", "aut4 must be a costless acceptor"}, {"aaaaa", "aut5 must be a transducer"},
      {"ataa-", "aut2 must be an acceptor"},         {"a-aa-", "aut2 must be an acceptor"},
  };
  std::vector<std::function<void()>> runs;
  for (const Case &c : cases) runs.push_back(run(c.kinds));
  std::string crash;
  std::vector<FatalOutcome> got = run_cases_in_child(runs, &crash);
  EXPECT_EQ(crash, "");
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].message, std::string("ERROR: ") + cases[i].message + " -- RWTRewrite.\n")
        << cases[i].kinds;
  // A weighted PSI is allowed.
  AutRef rule(RWTRewrite(make('a'), make('w'), strings_acceptor({Str{}}), strings_acceptor({Str{}}),
                         nullptr, al.get(), 1, 0, AUTConsume));
  EXPECT_EQ(outputs_text(outputs_of(rule.get(), {a})), outputs_text({{{a}, 1.0f}}));
  EXPECT_EXIT(run("waaa-")(), testing::ExitedWithCode(1),
              "^ERROR: aut1 must be a costless acceptor -- RWTRewrite\\.\n$");
}

// The markers are bound + 1 .. bound + 3 unless one of these is a label of
// the rule or the alphabet.
TEST(Rewrite, MarkerLabels) {
  auto markers = [](std::vector<int> labels, int bound, std::vector<Aut *> machines) {
    TestAlphabet al(std::move(labels), bound);
    RwtMarkers m = rwt_rule_markers(al.get(), machines.data(), (int)machines.size());
    return std::vector<int>{m.m1, m.m2, m.m3};
  };
  AutRef low(strings_acceptor({{1, 500}}));
  AutRef hit(pairs_transducer({{{1}, {202}, 0.0f}}));
  EXPECT_EQ(markers({1, 2}, 200, {low.get(), nullptr}), (std::vector<int>{201, 202, 203}));
  EXPECT_EQ(markers({1, 2}, 200, {hit.get()}), (std::vector<int>{201, 203, 204}));
  EXPECT_EQ(markers({1, 201, 203}, 200, {}), (std::vector<int>{202, 204, 205}));
  EXPECT_EQ(markers({1, 2}, 400, {hit.get()}), (std::vector<int>{401, 402, 403}));
}

// A label set whose numbers pass its list capacity: the labels 201 and 202
// next to markers would have been placed at 201 .. 203.
TEST(Rewrite, LabelsAboveTheBound) {
  const int x = 201, y = 202;
  TestAlphabet al({1, x, y}, 200);
  for (int direction : {1, -1, 0})
    for (int optional : {0, 1}) {
      AutRef rule(compile({{{x}}, {{y}}, {{1}}, {}}, al.get(), direction, optional));
      Outputs want = optional ? plain({{1, x, x}, {1, y, x}}) : plain({{1, y, x}});
      if (direction == 0 && !optional) want = plain({{1, y, x}});
      EXPECT_EQ(outputs_text(outputs_of(rule.get(), {1, x, x})), outputs_text(want))
          << direction << " " << optional;
    }
}

// The context restriction of each kind is an acceptor (kind 1 deletes both of
// its markers; the others keep M1 on their output side).
TEST(Rewrite, Variant) {
  TestAlphabet al({a, b, c});
  AutRef x(strings_acceptor({{a}})), y(strings_acceptor({{b}})), z(strings_acceptor({{c}}));
  for (int kind : {-1, -2, 0, 1}) {
    AutRef v(rwt_rewrite_variant(x.get(), y.get(), z.get(), al.get(), kind));
    ASSERT_TRUE(v) << kind;
    EXPECT_EQ(v->type, 0);
    if (kind == 1) {
      EXPECT_LE(RWTLargestInputLabel(v.get()), c);
    }
  }
  EXPECT_EQ(rwt_rewrite_variant(x.get(), y.get(), z.get(), al.get(), 2), nullptr);
  for (Aut *m : {x.get(), y.get(), z.get()}) EXPECT_EQ(m->refcount, 1);
}

}  // namespace
