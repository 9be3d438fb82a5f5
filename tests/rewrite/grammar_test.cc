// Grammar compilation: languages of right-linear, left-linear and
// non-recursive groups (checked against a naive derivation of the grammar),
// costs, the single-group flag, modes and ownership, and the refusals.
#include "rewrite/grammar.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "rewrite/lists.h"
#include "tests/rewrite/grammar_rules.h"
#include "tests/support/aut_lang.h"
#include "tests/support/aut_text.h"
#include "tests/support/fatal_child.h"
#include "tests/support/temp_dir.h"

namespace {

// Terminals a, b, c; non-terminals S, T, U.
constexpr int a = 1, b = 2, c = 3, S = 10, T = 11, U = 12;

bool is_nonterminal(int label) { return label >= S; }

typedef GrammarRule Rule;

Aut *grammar(const std::vector<Rule> &rules, bool cost_on_start) {
  return grammar_transducer(rules, cost_on_start);
}

// The grammar as the grammar compiler program hands it over: minimised with
// encoded labels, so that rule bodies share states.
Aut *shared_grammar(const std::vector<Rule> &rules, bool cost_on_start) {
  return AUTMinimizeEncoded(AUTDropEpsilonsMode(grammar(rules, cost_on_start), AUTConsume),
                            AUTConsume);
}

typedef std::map<Labels, float> Language;

// The naive reference: every string of at most max_length terminals that
// the start symbol derives, with its cheapest derivation, by iterating the
// rules to a fixed point.
Language derive(const std::vector<Rule> &rules, int start, size_t max_length) {
  std::map<int, Language> lang;
  for (bool changed = true; changed;) {
    changed = false;
    for (const Rule &r : rules) {
      Language partial = {{Labels{}, r.cost}};
      for (int sym : r.body) {
        Language next;
        for (const auto &[s, w] : partial) {
          if (!is_nonterminal(sym)) {
            if (s.size() + 1 > max_length) continue;
            Labels t = s;
            t.push_back(sym);
            if (!next.count(t) || w < next[t]) next[t] = w;
            continue;
          }
          for (const auto &[u, v] : lang[sym]) {
            if (s.size() + u.size() > max_length) continue;
            Labels t = s;
            t.insert(t.end(), u.begin(), u.end());
            if (!next.count(t) || w + v < next[t]) next[t] = w + v;
          }
        }
        partial.swap(next);
      }
      Language &mine = lang[r.lhs];
      for (const auto &[s, w] : partial)
        if (!mine.count(s) || w < mine[s]) {
          mine[s] = w;
          changed = true;
        }
    }
  }
  return lang[start];
}

// The compiled grammar with the start symbol on top, expanded into a basic
// machine; the replace structure is freed.
Aut *expand(Aut *compiled, int start) {
  Aut *m = RWTMutate(compiled, AUTSingleArc(0, start, start, 0.0f), AUTConsume);
  Aut *e = aut_basic_class.copy(m, &aut_basic_class);
  RWTFreeReplace(m);
  return e;
}

Language language_of(const std::vector<Rule> &rules, int start, bool shared, bool cost_on_start,
                     int max_length) {
  Aut *g = shared ? shared_grammar(rules, cost_on_start) : grammar(rules, cost_on_start);
  AutRef e(expand(RWTCompile(g, nullptr, 0, AUTConsume), start));
  return aut_language(e.get(), max_length);
}

void expect_same(const Language &got, const Language &want) {
  ASSERT_EQ(got.size(), want.size());
  for (const auto &[s, w] : want) {
    ASSERT_TRUE(got.count(s));
    EXPECT_NEAR(got.at(s), w, 1e-4);
  }
}

struct GrammarCase {
  const char *name;
  std::vector<Rule> rules;
  int start;
};

const GrammarCase kCases[] = {
    {"right-linear", {{S, {a, S}}, {S, {b}}}, S},
    {"left-linear", {{S, {S, a}}, {S, {b}}}, S},
    {"non-recursive chain", {{S, {a, T}}, {T, {b}}, {T, {c, c}}}, S},
    {"right-linear group used inside a body", {{S, {T, c, T}}, {T, {a, T}}, {T, {b}}}, S},
    {"left-linear group used inside a body", {{S, {c, T, c}}, {T, {T, a}}, {T, {b}}}, S},
    {"mutual right recursion", {{S, {a, T}}, {S, {c}}, {T, {b, S}}}, S},
    {"mutual left recursion", {{S, {T, a}}, {S, {c}}, {T, {S, b}}}, S},
    {"empty rules", {{S, {a, S}}, {S, {}}, {T, {T, b}}, {T, {}}, {U, {S, T}}}, U},
    {"costly empty rules",
     {{S, {a, S}, 1.0f}, {S, {}, 0.5f}, {T, {T, b}, 1.0f}, {T, {}, 0.75f}, {U, {S, T}}},
     U},
    {"costs on recursive rules",
     {{S, {a, S}, 2.0f}, {S, {b}, 0.5f}, {T, {T, a}, 1.5f}, {T, {c}, 0.25f}, {U, {S, c, T}, 1.0f}},
     U},
    {"a start symbol that others do not reach", {{T, {a, T}}, {T, {b}}, {S, {c}}}, S},
};

TEST(Grammar, LanguagesMatchTheDerivations) {
  for (const GrammarCase &gc : kCases)
    for (bool shared : {false, true})
      for (bool cost_on_start : {false, true}) {
        SCOPED_TRACE(std::string(gc.name) + (shared ? ", shared states" : ", one path a rule") +
                     (cost_on_start ? ", costs on start arcs" : ", costs on final states"));
        expect_same(language_of(gc.rules, gc.start, shared, cost_on_start, 6),
                    derive(gc.rules, gc.start, 6));
      }
}

// Random grammars from fixed seeds: every group right-linear, left-linear or
// not recursive, bodies naming the non-terminals the group may use.
std::vector<Rule> random_grammar(std::mt19937 *rng, int kind) {
  auto pick = [&](int n) { return (int)((*rng)() % (unsigned)n); };
  std::vector<Rule> rules;
  for (int nt = U; nt >= S; --nt) {
    const int rule_count = 1 + pick(3);
    for (int k = 0; k < rule_count; ++k) {
      Rule r{nt, {}, (float)pick(4) * 0.5f};
      const int len = pick(3);
      for (int i = 0; i < len; ++i) {
        // U may stand anywhere: it forms a group of its own.
        if (nt < U && pick(4) == 0)
          r.body.push_back(U);
        else
          r.body.push_back(a + pick(3));
      }
      // Recursion within the group of S and T, only at one end.
      if (nt != U && k > 0 && kind != 0) {
        const int self = S + pick(2);
        if (kind == 1)
          r.body.push_back(self);
        else
          r.body.insert(r.body.begin(), self);
      }
      rules.push_back(r);
    }
  }
  return rules;
}

TEST(Grammar, RandomGrammarsMatchTheDerivations) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    const int kind = (int)(seed % 3);  // 0 no recursion, 1 right, 2 left
    std::vector<Rule> rules = random_grammar(&rng, kind);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (bool shared : {false, true})
      expect_same(language_of(rules, S, shared, seed % 2 == 0, 5), derive(rules, S, 5));
  }
}

TEST(Grammar, ArrayAndComponents) {
  // The array reaches the largest label of the grammar, output labels
  // included; only non-terminals have components.
  Aut *g = grammar({{S, {a, T}}, {T, {b, 20}}}, false);
  Aut *m = RWTCompile(g, nullptr, 0, AUTConsume);
  EXPECT_EQ(m->cls, &aut_replace_class);
  EXPECT_EQ(m->type, 0);
  EXPECT_EQ(AUTStateCount(RWTReplaceGetAut(m)), 0);
  AutArray *array = RWTReplaceGetAutArray(m);
  EXPECT_EQ(array->count, 21);
  for (int i = 0; i < array->count; ++i)
    EXPECT_EQ(aut_array_get(array, i) != nullptr, i == S || i == T) << i;
  // T's component is its own language.
  EXPECT_EQ(aut_language(aut_array_get(array, T), 3), (Language{{{b, 20}, 0.0f}}));
  RWTFreeReplace(m);
}

TEST(Grammar, NoNonterminals) {
  for (Aut *g : {AUTNewEmpty(1, &aut_basic_class),
                 aut_from_text("transducer\n0 -> 1 0:1\nfinal 1\n")}) {
    Aut *m = RWTCompile(g, nullptr, 0, AUTConsume);
    EXPECT_EQ(m->cls, &aut_replace_class);
    EXPECT_EQ(RWTReplaceGetAutArray(m)->count, 0);
    EXPECT_EQ(AUTStateCount(m), 0);
    RWTFreeReplace(m);
  }
}

TEST(Grammar, ModeZeroLeavesTheGrammarAlone) {
  Aut *g = grammar({{S, {a, S}}, {S, {b}}}, false);
  const std::string before = aut_to_text(g);
  Aut *m = RWTCompile(g, nullptr, 0, AUTNorm);
  EXPECT_EQ(g->refcount, 1);
  EXPECT_EQ(aut_to_text(g), before);
  aut_release(g);
  AutRef e(expand(m, S));
  EXPECT_EQ(aut_best_cost(e.get(), {a, a, b}), 0.0f);
}

TEST(Grammar, SingleGroupFlag) {
  // Each group alone is right- or left-linear, so they compile apart ...
  const std::vector<Rule> rules = {{S, {a, S}}, {S, {b}}, {T, {T, c}}, {T, {S}}};
  AutRef e(expand(RWTCompile(grammar(rules, false), nullptr, 0, AUTConsume), T));
  EXPECT_EQ(aut_best_cost(e.get(), {a, b, c, c}), 0.0f);
  // ... and a single right-linear group also compiles with the flag.
  AutRef r(expand(RWTCompile(grammar({{S, {a, T}}, {T, {b}}}, false), nullptr, 1, AUTConsume), S));
  EXPECT_EQ(aut_language(r.get(), 3), (Language{{{a, b}, 0.0f}}));
}

TEST(Grammar, Refusals) {
  TempDir dir;
  const std::string labels = dir.file("g.lab");
  write_file(labels, "<epsilon>\t0\na\t1\nb\t2\nc\t3\nS\t10\nT\t11\n");
  const std::string head = "ERROR: SCC grammar not right or left recursive -- grammar of "
                           "non-terminals: \n              ";
  // The names of a group that cannot be compiled come from the label file
  // read strictly when it reads so, else as the label-set loader reads it: a
  // label file that every program takes never hides the grammar's fault
  // behind a complaint about the file.
  auto names_from = [&](const char *file, const char *text) {
    const std::string path = text ? dir.file(file) : dir.path();  // null text: a folder
    if (text) write_file(path, text);
    return [path] {
      RWTCompile(grammar({{S, {a, T}}, {T, {S, b}}, {S, {c}}}, false), path.c_str(), 0, AUTConsume);
    };
  };
  struct Case {
    const char *name;
    std::function<void()> run;
    std::string message;
  } cases[] = {
      {"recursion in the middle, by number",
       [] { RWTCompile(grammar({{S, {a, S, b}}, {S, {c}}}, false), nullptr, 0, AUTConsume); },
       head + "10  -- RWTCfCompile.\n"},
      {"recursion in the middle, by name",
       [&] {
         RWTCompile(grammar({{S, {a, S, b}}, {S, {c}}}, false), labels.c_str(), 0, AUTConsume);
       },
       head + "S  -- RWTCfCompile.\n"},
      {"left and right recursion in one group",
       [] {
         RWTCompile(grammar({{S, {a, T}}, {T, {S, b}}, {S, {c}}}, false), nullptr, 0, AUTConsume);
       },
       head + "11 10  -- RWTCfCompile.\n"},
      {"single group: one left- and one right-recursive rule",
       [&] {
         RWTCompile(grammar({{S, {a, S}}, {S, {b}}, {T, {T, c}}, {T, {S}}}, false),
                    labels.c_str(), 1, AUTConsume);
       },
       head + "T S  -- RWTCfCompile.\n"},
      {"an unknown name is printed as its number",
       [&] {
         RWTCompile(grammar({{30, {a, 30, a}}, {30, {b}}}, false), labels.c_str(), 0, AUTConsume);
       },
       head + "30  -- RWTCfCompile.\n"},
      {"not a transducer",
       [] { RWTCompile(aut_from_text("0 -> 1 10\nfinal 1\n"), nullptr, 0, AUTNorm); },
       "ERROR: Input AUT is not a transducer -- RWTCompile.\n"},
      {"a loop in a body",
       [] {
         RWTCompile(aut_from_text("transducer\n0 -> 1 10:0\n1 -> 1 0:1\n1 -> 2 0:2\nfinal 2\n"),
                    nullptr, 0, AUTConsume);
       },
       "ERROR: Precompiled grammar is cyclic -- RWTCompile.\n"},
      {"a loop at the start",
       [] {
         RWTCompile(aut_from_text("transducer\n0 -> 0 10:1\n0 -> 1 10:2\nfinal 1\n"), nullptr, 0,
                    AUTConsume);
       },
       "ERROR: Precompiled grammar is cyclic -- RWTCompile.\n"},
      {"names read strictly: numbers in C notation", names_from("hex.lab", "S\t0xA\nT\t013\n"),
       head + "T S  -- RWTCfCompile.\n"},
      {"names from a file with a blank line and a third column",
       names_from("loose.lab", "<epsilon>\t0\na\t1\n\nS\t10\tnoun\nT 11\n"),
       head + "T S  -- RWTCfCompile.\n"},
      {"names read as the label set reads them: decimal numbers",
       names_from("dec.lab", "\nS 0xA\nT 11\n"), head + "T 10  -- RWTCfCompile.\n"},
      {"the first name of a number wins", names_from("first.lab", "S 10\nU 10\nT 11 x\n"),
       head + "T S  -- RWTCfCompile.\n"},
      {"a name alone and a number alone name nothing", names_from("alone.lab", "S\n10\nT 11 1\n"),
       head + "T 10  -- RWTCfCompile.\n"},
      {"a label file that cannot be read leaves the numbers", names_from("", nullptr),
       head + "11 10  -- RWTCfCompile.\n"},
      {"a non-terminal too large for a slot of the array",
       [] {
         RWTCompile(grammar({{2147483647, {a}}}, false), nullptr, 0, AUTConsume);
       },
       "ERROR: Label 2147483647 too large -- RWTCompile.\n"},
  };
  std::vector<std::function<void()>> runs;
  for (const Case &c : cases) runs.push_back(c.run);
  std::string crash;
  std::vector<FatalOutcome> outcomes = run_cases_in_child(runs, &crash);
  EXPECT_EQ(crash, "");
  ASSERT_EQ(outcomes.size(), std::size(cases));
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(outcomes[i].fatal);
    EXPECT_EQ(outcomes[i].message, cases[i].message);
  }
}

// Labels go up to 2147483647: a non-terminal numbered in the millions and a
// terminal of the largest label compile, without a slot set aside for every
// label below them.
TEST(Grammar, LargeLabels) {
  const int big = 5000000, largest = 2147483647;
  Aut *m = RWTCompile(grammar({{big, {a, big}}, {big, {largest}}}, false), nullptr, 0, AUTConsume);
  const AutArray *array = RWTReplaceGetAutArray(m);
  EXPECT_EQ(array->count, largest);
  EXPECT_EQ(array->present, 1);
  EXPECT_EQ(array->dense, nullptr);
  AutRef e(expand(m, big));
  EXPECT_EQ(aut_language(e.get(), 3),
            (Language{{{largest}, 0.0f}, {{a, largest}, 0.0f}, {{a, a, largest}, 0.0f}}));
}

// A very long list of names is cut by the fatal hook, not written past its
// buffer.
TEST(Grammar, LongNameListIsCut) {
  std::vector<Rule> rules;
  const int n = 400;
  for (int i = 0; i < n; ++i) rules.push_back({1000 + i, {a, 1000 + (i + 1) % n}});
  rules.push_back({1000, {1000, b}});
  EXPECT_EXIT(RWTCompile(grammar(rules, false), nullptr, 0, AUTConsume),
              testing::ExitedWithCode(1), "SCC grammar not right or left recursive");
}

// A long chain of non-terminals, each its own group: the searches keep their
// own stacks, and the replace class bounds its nesting with a clean error.
TEST(Grammar, LongChains) {
  std::vector<Rule> rules;
  const int n = 1000;
  for (int i = 0; i < n; ++i) rules.push_back({100 + i, {a, 100 + i + 1}});
  rules.push_back({100 + n, {b}});
  Aut *m = RWTCompile(grammar(rules, false), nullptr, 0, AUTConsume);
  AutArray *array = RWTReplaceGetAutArray(m);
  EXPECT_EQ(array->count, 100 + n + 1);
  for (int i = 0; i <= n; ++i) ASSERT_NE(aut_array_get(array, 100 + i), nullptr) << i;
  // The last few components expand like any other.
  AutRef tail(aut_basic_class.copy(aut_array_get(array, 100 + n - 2), &aut_basic_class));
  EXPECT_EQ(aut_language(tail.get(), 4), (Language{{{a, a, b}, 0.0f}}));
  RWTFreeReplace(m);
}

}  // namespace
