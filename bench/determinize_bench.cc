// Determinization and composition at lexicon scale: a 100,000-word lexicon
// given as the union of its words, random weighted acyclic acceptors, chains
// of 5,000,001 states fanned out from one state, and a lexicon transducer
// composed with a chain of five letter-rewrite rules.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "bench/workloads.h"

namespace {

// Words made of 1 to 4 syllables drawn from 400 syllables of 1 to 3 letters
// (labels 1 to 26), so that words share prefixes as in a real word list.
std::vector<std::vector<int>> word_list(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<int>> syllables(400);
  for (auto &s : syllables) {
    int len = 1 + (int)(rng() % 3);
    for (int i = 0; i < len; ++i) s.push_back(1 + (int)(rng() % 26));
  }
  std::vector<std::vector<int>> words((size_t)n);
  for (auto &w : words) {
    int k = 1 + (int)(rng() % 4);
    for (int i = 0; i < k; ++i) {
      // Low-numbered syllables are more frequent.
      size_t j = (size_t)(rng() % 400) * (rng() % 400) / 400;
      w.insert(w.end(), syllables[j].begin(), syllables[j].end());
    }
  }
  return words;
}

// The union of the words without epsilons: from the start, one chain per
// word. Each word costs its rank's share of 1 when `weighted`. With
// `pending`, a transducer that maps every other word's first letter to
// another label, so that the determinization carries pending output.
Aut *lexicon_union(const std::vector<std::vector<int>> &words, int type, bool weighted,
                   bool pending = false) {
  Aut *a = AUTNewEmpty(type, &aut_basic_class);
  int start = a->cls->addstates(a, 1);
  a->cls->setstart(a, start);
  int i = 0;
  for (const auto &w : words) {
    int prev = start;
    for (size_t k = 0; k < w.size(); ++k) {
      int s = a->cls->addstates(a, 1);
      float cost = weighted && k == 0 ? (float)(i % 8) * 0.25f : 0.0f;
      const int out = pending && k == 0 && i % 2 ? 30 + w[k] % 7 : w[k];
      AutArc arc = {w[k], out, cost, s};
      a->cls->addarcs(a, prev, &arc, 1);
      prev = s;
    }
    a->cls->setfinal(a, prev, 0.0f);
    ++i;
  }
  return a;
}

// Determinizes a copy of the machine in every iteration (the machine is
// released at the end); the result's states as a counter.
void time_determinization(benchmark::State &state, Aut *a) {
  size_t states = 0;
  for (auto _ : state) {
    Aut *d = AUTDeterminizeMode(a, AUTNorm);
    states = (size_t)AUTStateCount(d);
    aut_release(d);
  }
  state.counters["states"] = (double)states;
  aut_release(a);
}

void BM_DeterminizeLexicon(benchmark::State &state) {
  std::vector<std::vector<int>> words = word_list((int)state.range(0), 2024);
  const bool pending = state.range(2) != 0;
  time_determinization(state, lexicon_union(words, pending ? 1 : 0, state.range(1) != 0, pending));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeterminizeLexicon)
    ->Args({10000, 0, 0})
    ->Args({100000, 0, 0})
    ->Args({100000, 1, 0})
    ->Args({10000, 0, 1})
    ->Args({100000, 0, 1})
    ->Unit(benchmark::kMillisecond);

void BM_DeterminizeRandomWeighted(benchmark::State &state) {
  time_determinization(state, bench_random_weighted((int)state.range(0), 4, 77));
}
BENCHMARK(BM_DeterminizeRandomWeighted)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The window "the letter A stands k letters from the end" over 30 letters:
// state 0 loops on every letter and enters the chain 1 .. k on A; each chain
// state steps on every letter; k is final. Its subsets are the sets of
// positions of the A's seen in the last k letters: 2^k states, every one
// merging up to k + 1 arc lists of 30 arcs.
Aut *window_nfa(int k) {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, k + 1);
  a->cls->setstart(a, 0);
  a->cls->setfinal(a, k, 0.0f);
  std::vector<AutArc> arcs;
  for (int s = 0; s < k; ++s) {
    arcs.clear();
    for (int l = 1; l <= 30; ++l) {
      if (s == 0 && l == 27) arcs.push_back(AutArc{l, l, 0.0f, 0});
      arcs.push_back(AutArc{l, l, 0.0f, s == 0 && l != 27 ? 0 : s + 1});
    }
    a->cls->setarcs(a, s, arcs.data(), (int)arcs.size());
  }
  return a;
}

void BM_DeterminizeWindow(benchmark::State &state) {
  time_determinization(state, window_nfa((int)state.range(0)));
}
BENCHMARK(BM_DeterminizeWindow)->Arg(10)->Arg(15)->Unit(benchmark::kMillisecond);

// 100 chains of 50,000 states fanned out from one state (5,000,001 states),
// a determinization of millions of input states: with one label
// (range 0 = 0) it has 100,001 subsets of 70 and 100 states spaced 50,000
// apart, with a label a chain (range 0 = 1) 5,000,001 singletons. What it
// keeps per input state and per subset shows in its memory; whole-process
// figures with `autop determinize -t` on benchgen's chains.aut and
// chains-own.aut.
void BM_DeterminizeFanChains(benchmark::State &state) {
  time_determinization(state, bench_chains(state.range(0) != 0));
}
BENCHMARK(BM_DeterminizeFanChains)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A one-state identity transducer over the letters, except that `from`
// becomes `to` after `after` (two states: whether the last letter was
// `after`).
Aut *letter_rewrite(int from, int to, int after) {
  Aut *t = AUTNewEmpty(1, &aut_basic_class);
  t->cls->addstates(t, 2);
  t->cls->setstart(t, 0);
  for (int s = 0; s < 2; ++s) {
    t->cls->setfinal(t, s, 0.0f);
    for (int l = 1; l <= 26; ++l) {
      int out = s == 1 && l == from ? to : l;
      AutArc arc = {l, out, 0.0f, l == after ? 1 : 0};
      t->cls->addarcs(t, s, &arc, 1);
    }
  }
  return t;
}

// The lexicon (determinized, as a transducer) through five rewrite rules,
// each composition stored before the next (range 1 = 0) or all five kept
// lazy and stored once at the end (range 1 = 1).
void BM_ComposeLexiconWithRewrites(benchmark::State &state) {
  std::vector<std::vector<int>> words = word_list((int)state.range(0), 99);
  Aut *u = lexicon_union(words, 1, false);
  Aut *lexicon = AUTDeterminizeMode(u, AUTNorm);
  aut_release(u);
  Aut *rules[5];
  for (int i = 0; i < 5; ++i) rules[i] = letter_rewrite(1 + 5 * i, 2 + 5 * i, 3 + 5 * i);
  bool lazy = state.range(1) != 0;
  size_t states = 0;
  for (auto _ : state) {
    Aut *cur = aut_retain(lexicon);
    for (int i = 0; i < 5; ++i) {
      if (lazy && i < 4) {
        Aut *next = AUTPipeMode(cur, rules[i], AUTDelay);  // holds its own reference
        aut_release(cur);
        cur = next;
      } else {
        cur = AUTPipeMode(cur, rules[i], AUTConsume);
      }
    }
    states = (size_t)AUTStateCount(cur);
    aut_release(cur);
  }
  state.counters["states"] = (double)states;
  for (Aut *r : rules) aut_release(r);
  aut_release(lexicon);
}
BENCHMARK(BM_ComposeLexiconWithRewrites)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
