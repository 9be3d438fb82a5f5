// Compiling context-free grammars of growing size, as tamgrammar does: rule
// lines to rule transducers, their union rule by rule, grammar compilation,
// the start symbol's expansion and its minimization.
//
// Two shapes, each generated from a fixed seed:
// - "groups": about one non-terminal for every three or four rules, in
//   groups that are right-linear, left-linear or not recursive, each group
//   named in one rule of an earlier group (so that the expansion grows with
//   the grammar, not faster); bodies of words, alternations, optional parts
//   and letter classes, a fifth of them with a cost;
// - "lexicon": one non-terminal with a word list as its rules, and a start
//   symbol of one or more words.
// The benchmarks take the whole run, the union alone (rule transducers made
// beforehand), the per-rule minimization that the union replaces (small
// sizes only: its time grows with the square of the rules), and grammar
// compilation alone.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "rewrite/grammar.h"
#include "rewrite/grammar_union.h"
#include "rewrite/lists.h"
#include "toolkit/toolkit.h"

namespace {

constexpr int kLetters = 26;
constexpr int kStart = 99;  // "S"
constexpr int kFirstNonterminal = 100;

struct Grammar {
  TamLabelSet *labels = nullptr;
  std::vector<std::string> lines;
  ~Grammar() { TAMDestroyLabelSet(labels); }
};

void add_label(TamLabelSet *set, const std::string &name, int label) {
  TAMAddString2Int(name.c_str(), label, set, 0, TAMBasicLabel);
  TAMAddInt2String(label, name.c_str(), set, 0);
  if (label > set->max) set->max = label;
}

// The letters a..z (1..26), S and the non-terminals named.
TamLabelSet *label_set(const std::vector<std::string> &nonterminals) {
  TamLabelSet *set = nullptr;
  TAMCreateLabelSet(&set, "grammar");
  add_label(set, "<epsilon>", 0);
  for (int i = 0; i < kLetters; ++i) add_label(set, std::string(1, (char)('a' + i)), i + 1);
  add_label(set, "S", kStart);
  for (size_t i = 0; i < nonterminals.size(); ++i)
    add_label(set, nonterminals[i], kFirstNonterminal + (int)i);
  return set;
}

struct Text {
  std::mt19937 rng;
  explicit Text(uint32_t seed) : rng(seed) {}
  int pick(int n) { return (int)(rng() % (unsigned)n); }
  std::string word() {
    std::string w;
    for (int i = 1 + pick(5); i > 0; --i) {
      if (!w.empty()) w += ' ';
      w += (char)('a' + pick(kLetters));
    }
    return w;
  }
  // A word, an alternation of words, an optional word or a class of
  // letters; now and then with a cost.
  std::string terminal() {
    std::string t;
    const int r = pick(20);
    if (r < 10) {
      t = word();
    } else if (r < 14) {
      t = "(" + word();
      for (int i = 1 + pick(3); i > 0; --i) t += " | " + word();
      t += ")";
    } else if (r < 17) {
      t = "(" + word() + ")?";
    } else {
      t = "(";
      for (int i = 2 + pick(5); i > 0; --i) {
        t += (char)('a' + pick(kLetters));
        if (i > 1) t += '|';
      }
      t += ")";
    }
    static const char *const costs[] = {" <0.5>", " <1>", " <1.5>", " <2>"};
    if (pick(5) == 0) t += costs[pick(4)];
    return t;
  }
};

void groups_grammar(int rules, Grammar *g) {
  Text text(4242);
  const int group_count = rules / 6 > 2 ? rules / 6 : 2;
  struct Group {
    int kind;  // 0 not recursive, 1 right-linear, 2 left-linear
    std::vector<std::string> members;
  };
  std::vector<Group> groups(group_count);
  std::vector<std::string> names;
  for (int i = 0; i < group_count; ++i) {
    static const int kinds[] = {1, 1, 2, 0};
    static const int sizes[] = {1, 1, 1, 2, 3};
    groups[i].kind = kinds[text.pick(4)];
    for (int k = sizes[text.pick(5)]; k > 0; --k) {
      groups[i].members.push_back("N" + std::to_string(i) + "_" + std::to_string(k));
      names.push_back(groups[i].members.back());
    }
  }
  g->labels = label_set(names);
  auto member = [&](int i) {
    return groups[i].members[(size_t)text.pick((int)groups[i].members.size())];
  };
  auto body = [&](int i, int kind, int child) {
    std::vector<std::string> items;
    for (int k = 1 + text.pick(2); k > 0; --k) items.push_back(text.terminal());
    if (child >= 0)
      items.insert(items.begin() + text.pick((int)items.size() + 1),
                   "[" + groups[child].members[0] + "]");
    if (kind == 1 && text.pick(5) < 2) items.push_back("[" + member(i) + "]");
    if (kind == 2 && text.pick(5) < 2) items.insert(items.begin(), "[" + member(i) + "]");
    std::string b;
    for (const std::string &item : items) b += (b.empty() ? "" : " ") + item;
    return b;
  };
  std::vector<std::string> lines;
  for (int i = 0; i < group_count; ++i) {
    for (const std::string &m : groups[i].members)
      lines.push_back("[" + m + "] -> " + text.terminal());
    for (int child : {2 * i + 1, 2 * i + 2})
      if (child < group_count) lines.push_back("[" + member(i) + "] -> " + body(i, 0, child));
  }
  while ((int)lines.size() < rules - 1) {
    const int i = text.pick(group_count);
    lines.push_back("[" + member(i) + "] -> " + body(i, groups[i].kind, -1));
  }
  std::shuffle(lines.begin(), lines.end(), text.rng);
  g->lines.push_back("[S] -> [" + groups[0].members[0] + "] " + text.terminal());
  g->lines.insert(g->lines.end(), lines.begin(), lines.end());
}

void lexicon_grammar(int rules, Grammar *g) {
  Text text(77);
  g->labels = label_set({"W"});
  g->lines.push_back("[S] -> [W] ([W])?");
  g->lines.push_back("[S] -> [W] <1> [S]");
  for (int i = 2; i < rules; ++i) {
    std::string w;
    for (int k = 2 + text.pick(8); k > 0; --k)
      w += std::string(w.empty() ? "" : " ") + (char)('a' + text.pick(kLetters));
    g->lines.push_back("[W] -> " + w);
  }
}

// The rule transducers of the lines, in order; sets *start to the start
// symbol's label.
std::vector<Aut *> compile_rules(const Grammar &g, int *start) {
  std::vector<Aut *> rules;
  *start = -1;
  std::string line;
  for (size_t i = 0; i < g.lines.size(); ++i) {
    line = g.lines[i];
    Aut *r = TAMCompileGrammarRule(line.data(), g.labels, (int)i + 1, start);
    if (r) rules.push_back(r);
  }
  return rules;
}

Aut *unite(const std::vector<Aut *> &rules) {
  RwtGrammarUnion *u = RWTGrammarUnionCreate();
  for (Aut *r : rules) RWTGrammarUnionAdd(u, r);
  Aut *g = RWTGrammarUnionResult(u);
  RWTGrammarUnionFree(u);
  return g;
}

// Grammar compilation, the start restriction, the expansion and its
// minimization; g is used up.
Aut *compile_grammar(Aut *g, int start) {
  Aut *m = RWTCompile(g, nullptr, 0, AUTConsume);
  if (start >= 0 && start < RWTReplaceGetAutArray(m)->count)
    m = RWTMutate(m, AUTSingleArc(0, start, start, 0.0f), AUTConsume);
  Aut *e = aut_basic_class.copy(m, &aut_basic_class);
  RWTFreeReplace(m);
  return AUTMinimizeEncoded(e, AUTConsume);
}

void release_all(std::vector<Aut *> *rules) {
  for (Aut *r : *rules) aut_release(r);
  rules->clear();
}

typedef void (*Shape)(int, Grammar *);

// Every step of a tamgrammar run but reading and writing files.
void whole_run(benchmark::State &state, Shape shape) {
  Grammar g;
  shape((int)state.range(0), &g);
  int states = 0;
  for (auto _ : state) {
    int start;
    std::vector<Aut *> rules = compile_rules(g, &start);
    Aut *united = unite(rules);
    release_all(&rules);
    Aut *result = compile_grammar(united, start);
    states = AUTStateCount(result);
    aut_release(result);
  }
  state.counters["rules"] = (double)g.lines.size();
  state.counters["states"] = states;
}

void BM_GrammarWholeRun(benchmark::State &state) { whole_run(state, groups_grammar); }
BENCHMARK(BM_GrammarWholeRun)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond);

void BM_LexiconGrammarWholeRun(benchmark::State &state) { whole_run(state, lexicon_grammar); }
BENCHMARK(BM_LexiconGrammarWholeRun)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond);

// The grammar machine of rule transducers made beforehand: rule by rule
// through the union, or (what it replaces) the whole grammar minimized
// after every rule.
void grammar_machine(benchmark::State &state, bool per_rule) {
  Grammar g;
  groups_grammar((int)state.range(0), &g);
  int start;
  std::vector<Aut *> rules = compile_rules(g, &start);
  int states = 0;
  for (auto _ : state) {
    Aut *m;
    if (per_rule) {
      m = aut_basic_class.copy(rules[0], &aut_basic_class);
      for (size_t i = 1; i < rules.size(); ++i)
        m = AUTMinimizeEncoded(AUTDropEpsilonsMode(AUTUnite(m, rules[i], AUTConsume), AUTConsume),
                               AUTConsume);
    } else {
      m = unite(rules);
    }
    states = AUTStateCount(m);
    aut_release(m);
  }
  release_all(&rules);
  state.counters["states"] = states;
}

void BM_GrammarRulesUnited(benchmark::State &state) { grammar_machine(state, false); }
BENCHMARK(BM_GrammarRulesUnited)->Arg(300)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_GrammarRulesMinimizedEach(benchmark::State &state) { grammar_machine(state, true); }
BENCHMARK(BM_GrammarRulesMinimizedEach)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

// Grammar compilation of the united grammar machine.
void BM_GrammarCompile(benchmark::State &state) {
  Grammar g;
  groups_grammar((int)state.range(0), &g);
  int start;
  std::vector<Aut *> rules = compile_rules(g, &start);
  AutRef united(unite(rules));
  release_all(&rules);
  for (auto _ : state) {
    Aut *m = RWTCompile(united.get(), nullptr, 0, AUTNorm);
    benchmark::DoNotOptimize(m);
    RWTFreeReplace(m);
  }
}
BENCHMARK(BM_GrammarCompile)->Arg(300)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace
