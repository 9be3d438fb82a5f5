// Compiling rewrite rules over a 30-letter alphabet in each direction,
// obligatory and optional: a short rule with small contexts, one whose
// pattern is a list of 50 words with a context of any vowel, and one whose
// pattern repeats one letter 10, 20 or 40 times (the marker of such a
// pattern interleaved with marker loops is exponential when built whole).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "rewrite/rewrite.h"

namespace {

constexpr int kLetters = 30;

// An acceptor of the strings, one path each from state 0.
Aut *strings_acceptor(const std::vector<std::vector<int>> &strings) {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, 1);
  a->cls->setstart(a, 0);
  for (const auto &s : strings) {
    int from = 0;
    for (int label : s) {
      int to = a->cls->addstates(a, 1);
      AutArc arc{label, label, 0.0f, to};
      a->cls->addarcs(a, from, &arc, 1);
      from = to;
    }
    a->cls->setfinal(a, from, 0.0f);
  }
  return a;
}

struct Rule {
  Aut *phi, *psi, *lambda, *rho;
};

Rule short_rule() {
  return Rule{strings_acceptor({{1, 2}, {3}}), strings_acceptor({{24}}),
              strings_acceptor({{4}, {5, 6}}), strings_acceptor({{7}})};
}

Rule word_list_rule() {
  std::mt19937 rng(4242);
  std::vector<std::vector<int>> words;
  for (int i = 0; i < 50; ++i) {
    std::vector<int> w(2 + rng() % 4);
    for (int &l : w) l = 1 + (int)(rng() % kLetters);
    words.push_back(w);
  }
  return Rule{strings_acceptor(words), strings_acceptor({{25, 26}}),
              strings_acceptor({{1}, {5}, {9}, {15}, {21}}), strings_acceptor({{}})};
}

Rule repeated_rule(int n) {
  return Rule{strings_acceptor({std::vector<int>((size_t)n, 1)}), strings_acceptor({{2}}),
              strings_acceptor({{}}), strings_acceptor({{3}})};
}

void compile(benchmark::State &state, Rule r) {
  std::vector<int> labels;
  for (int l = 1; l <= kLetters; ++l) labels.push_back(l);
  TamAlphabet al{0, labels.data(), kLetters, 200};
  const int direction = (int)state.range(0);
  const int optional = (int)state.range(1);
  int states = 0, arcs = 0;
  for (auto _ : state) {
    Aut *rule =
        RWTRewrite(r.phi, r.psi, r.lambda, r.rho, nullptr, &al, direction, optional, AUTNorm);
    states = AUTStateCount(rule);
    arcs = 0;
    for (int s = 0; s < states; ++s) arcs += rule->cls->numarcs(rule, s);
    aut_release(rule);
  }
  state.counters["states"] = states;
  state.counters["arcs"] = arcs;
  for (Aut *a : {r.phi, r.psi, r.lambda, r.rho}) aut_release(a);
}

void BM_ShortRule(benchmark::State &state) { compile(state, short_rule()); }
void BM_WordListRule(benchmark::State &state) { compile(state, word_list_rule()); }
void BM_RepeatedSymbolRule(benchmark::State &state) {
  compile(state, repeated_rule((int)state.range(2)));
}

void modes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"direction", "optional"});
  for (int d : {1, -1, 0})
    for (int o : {0, 1}) b->Args({d, o});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ShortRule)->Apply(modes);
BENCHMARK(BM_WordListRule)->Apply(modes);
BENCHMARK(BM_RepeatedSymbolRule)->Apply([](benchmark::internal::Benchmark *b) {
  b->ArgNames({"direction", "optional", "length"});
  for (int d : {1, -1, 0})
    for (int o : {0, 1})
      for (int n : {10, 20, 40}) b->Args({d, o, n});
  b->Unit(benchmark::kMillisecond);
});

}  // namespace
