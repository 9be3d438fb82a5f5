// Compiling context-free grammars of growing size, as tamgrammar does: rule
// lines to rule transducers, their union rule by rule, grammar compilation,
// the start symbol's expansion and its minimization.
//
// Four shapes, each generated from a fixed seed:
// - "groups": about one non-terminal for every three or four rules, in
//   groups that are right-linear, left-linear or not recursive, each group
//   named in one rule of an earlier group (so that the expansion grows with
//   the grammar, not faster); bodies of words, alternations, optional parts
//   and letter classes, a fifth of them with a cost;
// - "lexicon": one non-terminal with a word list as its rules, and a start
//   symbol of one or more words;
// - "shared": non-terminals N0 .. Nk used from many places, as a number or a
//   name is in a real grammar: one rule in four per non-terminal, each rule
//   Ni -> w Nj (four in five, j > i at random) or Ni -> w, w one to three of
//   ten letters; the start symbol is N0;
// - "chain": S -> a N0, Ni -> a N(i+1), Nk -> b.
// The benchmarks take the whole run, the union alone (rule transducers made
// beforehand), the per-rule minimization that the union replaces (small
// sizes only: its time grows with the square of the rules), grammar
// compilation alone, and the expansion alone by either construction.
//
// `grammar_bench --write DIR` writes the shared and chain grammars instead,
// as tamgrammar input (DIR/NAME.txt with its label file DIR/NAME.lab) and,
// for the shared and chain shapes, as foma definitions from the last
// non-terminal up (DIR/NAME.foma), for the side-by-side runs of
// bench/RESULTS.md; the groups and lexicon shapes too, without foma.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "rewrite/grammar.h"
#include "rewrite/grammar_expand.h"
#include "rewrite/grammar_union.h"
#include "rewrite/lists.h"
#include "rewrite/rule_lines.h"
#include "toolkit/toolkit.h"

namespace {

constexpr int kLetters = 26;
constexpr int kStart = 99;  // "S"
constexpr int kFirstNonterminal = 100;

struct Grammar {
  TamLabelSet *labels = nullptr;
  std::vector<std::string> nonterminals;  // labels kFirstNonterminal, ...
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
  g->nonterminals = names;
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
  g->nonterminals = {"W"};
  g->labels = label_set(g->nonterminals);
  g->lines.push_back("[S] -> [W] ([W])?");
  g->lines.push_back("[S] -> [W] <1> [S]");
  for (int i = 2; i < rules; ++i) {
    std::string w;
    for (int k = 2 + text.pick(8); k > 0; --k)
      w += std::string(w.empty() ? "" : " ") + (char)('a' + text.pick(kLetters));
    g->lines.push_back("[W] -> " + w);
  }
}

// The issue-style grammar of shared non-terminals: rules / 4 + 1 of them,
// each with one rule of its own and the rest spread at random; N0 first.
void shared_grammar(int rules, Grammar *g) {
  Text text(7);
  const int count = rules / 4 + 1;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("N" + std::to_string(i));
  g->nonterminals = names;
  g->labels = label_set(names);
  std::vector<std::string> lines;
  for (int r = 0; r < rules; ++r) {
    const int i = r < count ? r : text.pick(count);
    std::string w;
    for (int k = 1 + text.pick(3); k > 0; --k)
      w += std::string(w.empty() ? "" : " ") + (char)('a' + text.pick(10));
    std::string line = "[" + names[(size_t)i] + "] -> " + w;
    if (i + 1 < count && text.pick(5) != 0)
      line += " [" + names[(size_t)(i + 1 + text.pick(count - i - 1))] + "]";
    lines.push_back(line);
  }
  // The start symbol's rules first.
  std::stable_partition(lines.begin(), lines.end(),
                        [](const std::string &l) { return l.compare(0, 5, "[N0] ") == 0; });
  g->lines = lines;
}

void chain_grammar(int length, Grammar *g) {
  std::vector<std::string> names;
  for (int i = 0; i <= length; ++i) names.push_back("N" + std::to_string(i));
  g->nonterminals = names;
  g->labels = label_set(names);
  g->lines.push_back("[S] -> a [N0]");
  for (int i = 0; i < length; ++i)
    g->lines.push_back("[N" + std::to_string(i) + "] -> a [N" + std::to_string(i + 1) + "]");
  g->lines.push_back("[N" + std::to_string(length) + "] -> b");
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

// Grammar compilation and the start restriction; g is used up.
Aut *compiled_grammar(Aut *g, int start) {
  Aut *m = RWTCompile(g, nullptr, 0, AUTConsume);
  if (start >= 0 && start < RWTReplaceGetAutArray(m)->count)
    m = RWTMutate(m, AUTSingleArc(0, start, start, 0.0f), AUTConsume);
  return m;
}

// The replace structure is freed after the expansion, which leaves it to
// the caller (the program holds it to the end of the process).
Aut *expanded(Aut *m) {
  Aut *e = RWTExpandGrammar(aut_retain(m));
  RWTFreeReplace(m);
  return e;
}

// Grammar compilation, the start restriction, the expansion and its
// minimization, as the program does them; g is used up.
Aut *compile_grammar(Aut *g, int start) {
  return AUTMinimizeEncoded(expanded(compiled_grammar(g, start)), AUTConsume);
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

// The whole run of each shape, at its sizes.
[[maybe_unused]] const bool whole_runs_registered = [] {
  const struct {
    const char *name;
    Shape shape;
    std::vector<int> sizes;
  } runs[] = {
      {"BM_GrammarWholeRun", groups_grammar, {300, 1000, 3000, 10000, 30000}},
      {"BM_LexiconGrammarWholeRun", lexicon_grammar, {1000, 10000, 30000}},
      {"BM_SharedGrammarWholeRun", shared_grammar, {400, 4000, 40000}},
      {"BM_ChainGrammarWholeRun", chain_grammar, {1000, 3000, 10000, 30000}},
  };
  for (const auto &run : runs) {
    auto *b = benchmark::RegisterBenchmark(run.name, whole_run, run.shape);
    for (int size : run.sizes) b->Arg(size);
    b->Unit(benchmark::kMillisecond);
  }
  return true;
}();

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

// The expansion of the compiled grammar and its minimization through
// codes, by the defined copy (path 0) or through places and pending futures
// (path 1), whichever the rule would take: what the choice between them
// rests on. Arguments: shape (0 groups, 1 shared, 2 chain), size, path.
void BM_GrammarExpansion(benchmark::State &state) {
  static const Shape shapes[] = {groups_grammar, shared_grammar, chain_grammar};
  Grammar g;
  shapes[state.range(0)]((int)state.range(1), &g);
  int start;
  std::vector<Aut *> rules = compile_rules(g, &start);
  AutRef united(unite(rules));
  release_all(&rules);
  int states = 0, written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Aut *m = compiled_grammar(aut_basic_class.copy(united.get(), &aut_basic_class), start);
    state.ResumeTiming();
    Aut *e = state.range(2) ? rwt_expand_grammar_shared(m)
                            : aut_basic_class.copy(m, &aut_basic_class);
    states = AUTStateCount(e);
    AutRef result(AUTMinimizeEncoded(e, AUTConsume));
    written = AUTStateCount(result.get());
    state.PauseTiming();
    RWTFreeReplace(m);
    state.ResumeTiming();
  }
  state.counters["expanded"] = states;
  state.counters["states"] = written;
}
BENCHMARK(BM_GrammarExpansion)
    ->Args({0, 3000, 0})
    ->Args({0, 3000, 1})
    ->Args({0, 30000, 0})
    ->Args({0, 30000, 1})
    ->Args({1, 400, 0})
    ->Args({1, 400, 1})
    ->Args({1, 4000, 1})
    ->Args({2, 1000, 0})
    ->Args({2, 1000, 1})
    ->Unit(benchmark::kMillisecond);

// The grammars as files: tamgrammar input, and for the shared and chain
// grammars foma definitions from the last non-terminal up (callees before
// callers).
bool write_grammars(const std::string &dir) {
  struct Item {
    const char *name;
    Shape shape;
    int size;
    bool foma;
  } items[] = {{"groups-300", groups_grammar, 300, false},
               {"groups-3000", groups_grammar, 3000, false},
               {"groups-30000", groups_grammar, 30000, false},
               {"lexicon-10000", lexicon_grammar, 10000, false},
               {"shared-400", shared_grammar, 400, true},
               {"shared-4000", shared_grammar, 4000, true},
               {"shared-40000", shared_grammar, 40000, true},
               {"chain-1000", chain_grammar, 1000, true},
               {"chain-3000", chain_grammar, 3000, true},
               {"chain-10000", chain_grammar, 10000, true},
               {"chain-30000", chain_grammar, 30000, true}};
  for (const Item &item : items) {
    Grammar g;
    item.shape(item.size, &g);
    const std::string base = dir + "/" + item.name;
    FILE *t = fopen((base + ".txt").c_str(), "w");
    FILE *l = fopen((base + ".lab").c_str(), "w");
    if (!t || !l) return false;
    for (const std::string &line : g.lines) fprintf(t, "%s\n", line.c_str());
    // The label file: letters, S and the non-terminals.
    fprintf(l, "<epsilon>\t0\n");
    for (int i = 0; i < kLetters; ++i) fprintf(l, "%c\t%d\n", 'a' + i, i + 1);
    fprintf(l, "S\t%d\n", kStart);
    for (size_t i = 0; i < g.nonterminals.size(); ++i)
      fprintf(l, "%s\t%d\n", g.nonterminals[i].c_str(), kFirstNonterminal + (int)i);
    if (fclose(t) != 0 || fclose(l) != 0) return false;
    if (!item.foma) continue;
    // Each non-terminal's bodies, as foma reads them: [N5] is N5, a blank
    // between letters is catenation.
    std::map<int, std::string> bodies;
    std::string start;
    for (const std::string &line : g.lines) {
      const size_t arrow = line.find(" -> ");
      const std::string lhs = line.substr(1, arrow - 2);
      std::string body;
      for (char c : line.substr(arrow + 4))
        if (c != '[' && c != ']') body += c;
      std::string &all = bodies[lhs == "S" ? -1 : atoi(lhs.c_str() + 1)];
      all += (all.empty() ? "[" : " | [") + body + "]";
      if (start.empty()) start = lhs;
    }
    FILE *f = fopen((base + ".foma").c_str(), "w");
    if (!f) return false;
    for (auto it = bodies.rbegin(); it != bodies.rend(); ++it) {
      const std::string name = it->first == -1 ? "S" : "N" + std::to_string(it->first);
      fprintf(f, "define %s [%s];\n", name.c_str(), it->second.c_str());
    }
    fprintf(f, "regex %s;\nprint size\n", start.c_str());
    if (fclose(f) != 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--write") == 0) {
    if (write_grammars(argv[2])) return 0;
    perror(argv[2]);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
