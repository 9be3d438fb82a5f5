// Combining machines at lexicon scale: unions of many words in place and
// lazily, chains of concatenations, and the heap sort of arc arrays.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "automaton/automaton.h"

namespace {

// A word of 3 to 10 letters over 26 labels, as a chain acceptor.
Aut *random_word(std::mt19937 &rng) {
  int len = 3 + (int)(rng() % 8);
  Aut *w = AUTNewEmpty(0, &aut_basic_class);
  w->cls->addstates(w, len + 1);
  for (int i = 0; i < len; ++i) {
    int label = 1 + (int)(rng() % 26);
    AutArc arc = {label, label, 0.0f, i + 1};
    w->cls->addarcs(w, i, &arc, 1);
  }
  w->cls->setfinal(w, len, 0.0f);
  return w;
}

std::vector<Aut *> random_words(int n) {
  std::mt19937 rng(12345);
  std::vector<Aut *> words;
  words.reserve((size_t)n);
  for (int i = 0; i < n; ++i) words.push_back(random_word(rng));
  return words;
}

void release_all(std::vector<Aut *> &words) {
  for (Aut *w : words) aut_release(w);
}

// A lexicon as the union of its words, each added in place.
void BM_UniteWordsInPlace(benchmark::State &state) {
  std::vector<Aut *> words = random_words((int)state.range(0));
  for (auto _ : state) {
    Aut *lexicon = aut_basic_class.copy(words[0], &aut_basic_class);
    for (size_t i = 1; i < words.size(); ++i) lexicon = AUTUnite(lexicon, words[i], AUTConsume);
    benchmark::DoNotOptimize(lexicon->cls->numstates(lexicon));
    aut_release(lexicon);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  release_all(words);
}
BENCHMARK(BM_UniteWordsInPlace)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same union built lazily, then stored by copying it to "basic".
void BM_UniteWordsLazyThenCopy(benchmark::State &state) {
  std::vector<Aut *> words = random_words((int)state.range(0));
  for (auto _ : state) {
    Aut *lexicon = AUTKleene(words[0], 1, AUTDelay);  // a rational machine to unite into
    for (size_t i = 1; i < words.size(); ++i) lexicon = AUTUnite(lexicon, words[i], AUTConsume);
    Aut *stored = aut_basic_class.copy(lexicon, &aut_basic_class);
    benchmark::DoNotOptimize(stored->cls->numstates(stored));
    aut_release(stored);
    aut_release(lexicon);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  release_all(words);
}
BENCHMARK(BM_UniteWordsLazyThenCopy)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// k words concatenated one after another onto one growing machine.
void BM_CatenateChainInPlace(benchmark::State &state) {
  std::vector<Aut *> words = random_words((int)state.range(0));
  for (auto _ : state) {
    Aut *chain = aut_basic_class.copy(words[0], &aut_basic_class);
    for (size_t i = 1; i < words.size(); ++i) chain = AUTCatenate(chain, words[i], AUTConsume);
    benchmark::DoNotOptimize(chain->cls->numstates(chain));
    aut_release(chain);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  release_all(words);
}
BENCHMARK(BM_CatenateChainInPlace)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The heap sort of one state's arcs by the input comparator.
void BM_HeapSortArcs(benchmark::State &state) {
  std::mt19937 rng(7);
  std::vector<AutArc> arcs((size_t)state.range(0));
  for (AutArc &a : arcs) {
    a.in = (int)(rng() % 1000);
    a.out = (int)(rng() % 1000);
    a.cost = (float)(rng() % 4);
    a.dest = (int)(rng() % 100000);
  }
  std::vector<AutArc> work;
  for (auto _ : state) {
    work = arcs;
    DSTHeapSort(work.data(), (int)work.size(), (int)sizeof(AutArc), aut_arc_cmp_input);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HeapSortArcs)->Arg(16)->Arg(1000)->Arg(1000000);

}  // namespace
