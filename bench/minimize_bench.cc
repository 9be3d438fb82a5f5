// Minimization speed: a determinized 100,000-word lexicon (acyclic, costless
// or weighted), random deterministic acceptors with cycles of 10^5 states,
// and a chain of 10^5 states that the cyclic minimizer splits one at a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "automaton/determinize.h"

namespace {

// 100,000 distinct pseudo-words: stems over a skewed alphabet followed by
// one of a few dozen endings, so that the lexicon shares suffixes as a real
// one does.
std::vector<std::string> make_words(size_t count) {
  static const char *endings[] = {"",     "s",    "es",   "ed",   "ing",  "er",   "ers",
                                  "est",  "ly",   "ness", "ment", "ments", "able", "ful",
                                  "less", "ion",  "ions", "ize",  "izes", "ized", "izing",
                                  "al",   "ally", "ity",  "ities", "ous",  "ish",  "ist"};
  std::mt19937 rng(12345);
  std::discrete_distribution<int> letter({8, 2, 3, 4, 12, 2, 2, 6, 7, 1, 1, 4, 2, 7, 8, 2, 1, 6,
                                          6, 9, 3, 1, 2, 1, 2, 1});
  std::vector<std::string> words;
  words.reserve(count);
  while (words.size() < count) {
    std::string w;
    int len = 2 + (int)(rng() % 7);
    for (int i = 0; i < len; ++i) w += (char)('a' + letter(rng));
    w += endings[rng() % (sizeof endings / sizeof *endings)];
    words.push_back(w);
    if (words.size() == count) {
      std::sort(words.begin(), words.end());
      words.erase(std::unique(words.begin(), words.end()), words.end());
    }
  }
  return words;
}

// The lexicon as a nondeterministic acceptor (one path per word from the
// start, labels 1..26; a word's final cost is its cost), determinized.
Aut *make_lexicon(const std::vector<std::string> &words, bool weighted) {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, 1);
  std::mt19937 rng(4242);
  for (const std::string &w : words) {
    int s = 0;
    for (char ch : w) {
      int t = a->cls->addstates(a, 1);
      AutArc arc = {ch - 'a' + 1, ch - 'a' + 1, 0.0f, t};
      a->cls->addarcs(a, s, &arc, 1);
      s = t;
    }
    a->cls->setfinal(a, s, weighted ? (float)(rng() % 8) : 0.0f);
  }
  return AUTDeterminizeMode(a, AUTConsume);
}

// A random deterministic acceptor with cycles: `base` states with an arc on
// each of `labels` labels with probability 3/4, then as many clones of random
// states, with arcs into a cloned state spread over it and its clone, so that
// about half of the states merge.
Aut *make_cyclic(int base, int labels) {
  std::mt19937 rng(777);
  std::vector<int> clone(base, -1);
  int n = base;
  for (int s = 0; s < base; ++s)
    if (rng() % 2) clone[s] = n++;
  std::vector<int> original(n);
  for (int s = 0; s < base; ++s) {
    original[s] = s;
    if (clone[s] >= 0) original[clone[s]] = s;
  }
  std::vector<std::vector<AutArc>> arcs(base);
  std::vector<bool> fin(base);
  for (int s = 0; s < base; ++s) {
    fin[s] = rng() % 3 == 0;
    for (int l = 1; l <= labels; ++l)
      if (rng() % 4 != 0) arcs[s].push_back({l, l, 0.0f, (int)(rng() % base)});
  }
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, n);
  std::vector<AutArc> out;
  for (int x = 0; x < n; ++x) {
    int s = original[x];
    if (fin[s]) a->cls->setfinal(a, x, 0.0f);
    out = arcs[s];
    for (AutArc &arc : out)
      if (clone[arc.dest] >= 0 && rng() % 2) arc.dest = clone[arc.dest];
    a->cls->setarcs(a, x, out.data(), (int)out.size());
  }
  a->cls->setstart(a, 0);
  return AUTTrim(a, AUTConsume);
}

// The minimizer proper on the determinized lexicon (which is its trie).
void BM_AcyclicMinimizeLexicon(benchmark::State &state) {
  Aut *lexicon = make_lexicon(make_words(100000), false);
  int states = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Aut *a = aut_basic_class.copy(lexicon, &aut_basic_class);
    state.ResumeTiming();
    a = autacycmin(a);
    state.PauseTiming();
    a = AUTTrim(a, AUTConsume);
    states = AUTStateCount(a);
    aut_release(a);
    state.ResumeTiming();
  }
  state.counters["states_in"] = AUTStateCount(lexicon);
  state.counters["states_out"] = states;
  aut_release(lexicon);
}
BENCHMARK(BM_AcyclicMinimizeLexicon)->Unit(benchmark::kMillisecond);

// The whole driver on the determinized lexicon, costless (range 0) or with
// integer final costs (range 1: potentials, pushing and encoding too).
void BM_MinimizeLexicon(benchmark::State &state) {
  Aut *lexicon = make_lexicon(make_words(100000), state.range(0) != 0);
  int states = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Aut *a = aut_basic_class.copy(lexicon, &aut_basic_class);
    state.ResumeTiming();
    a = AUTMinimize(a, AUTConsume);
    state.PauseTiming();
    states = AUTStateCount(a);
    aut_release(a);
    state.ResumeTiming();
  }
  state.counters["states_in"] = AUTStateCount(lexicon);
  state.counters["states_out"] = states;
  aut_release(lexicon);
}
BENCHMARK(BM_MinimizeLexicon)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CyclicMinimizeRandom(benchmark::State &state) {
  Aut *dfa = make_cyclic((int)state.range(0), (int)state.range(1));
  int states = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Aut *a = aut_basic_class.copy(dfa, &aut_basic_class);
    state.ResumeTiming();
    a = AUTMinimizeCyclic(a);
    state.PauseTiming();
    a = AUTTrim(a, AUTConsume);
    states = AUTStateCount(a);
    aut_release(a);
    state.ResumeTiming();
  }
  state.counters["states_in"] = AUTStateCount(dfa);
  state.counters["states_out"] = states;
  aut_release(dfa);
}
BENCHMARK(BM_CyclicMinimizeRandom)
    ->Args({66000, 4})
    ->Args({66000, 16})
    ->Unit(benchmark::kMillisecond);

// A chain of n states on one label, the last final: the states split off one
// at a time, the block of those not yet split serving first. Within the
// smaller-half rule 2n states are served as splitters (7 ms at 100,000
// states); a splitter left on the worklist while it serves would serve the
// shrinking block again and again, n^2 / 2 states (over a minute). The
// states served are a counter.
void BM_CyclicMinimizeChain(benchmark::State &state) {
  const int n = (int)state.range(0);
  Aut *chain = AUTNewEmpty(0, &aut_basic_class);
  chain->cls->addstates(chain, n);
  chain->cls->setstart(chain, 0);
  for (int s = 0; s + 1 < n; ++s) {
    const AutArc arc = {1, 1, 0.0f, s + 1};
    chain->cls->setarcs(chain, s, &arc, 1);
  }
  chain->cls->setfinal(chain, n - 1, 0.0f);
  size_t served = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Aut *a = aut_basic_class.copy(chain, &aut_basic_class);
    state.ResumeTiming();
    a = aut_minimize_cyclic_counted(a, &served);
    state.PauseTiming();
    aut_release(a);
    state.ResumeTiming();
  }
  state.counters["served"] = (double)served;
  aut_release(chain);
}
BENCHMARK(BM_CyclicMinimizeChain)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
