// Compiling regular expressions of growing size: an alternation of many
// words, nested stars, and chains of intersections and complements over a
// 30-symbol alphabet. Each run compiles the whole text (scanning, parsing,
// every operator, the final determinization and minimization).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "toolkit/toolkit.h"

namespace {

// 30 one-character symbols, labels 1..30, all members of the class "S".
const char kSymbols[] = "abcdefghijklmnopqrstuvwxyz0123";

TamLabelSet *alphabet() {
  static TamLabelSet *set = nullptr;
  if (set == nullptr) {
    TAMCreateLabelSet(&set, "bench");
    TAMAddString2Int("<epsilon>", 0, set, 0, TAMBasicLabel);
    TAMAddInt2String(0, "<epsilon>", set, 0);
    for (int i = 0; i < 30; ++i) {
      const char name[2] = {kSymbols[i], '\0'};
      TAMAddString2Int(name, i + 1, set, 0, TAMBasicLabel);
      TAMAddInt2String(i + 1, name, set, 0);
      TAMAddString2Int("S", i + 1, set, 0, TAMSuperClassLabel);
    }
    set->max = 30;
  }
  return set;
}

void compile(benchmark::State &state, const std::string &text) {
  TamLabelSet *set = alphabet();
  for (auto _ : state) {
    Aut *a = TAMCompileRegex(text.c_str(), set);
    benchmark::DoNotOptimize(a);
    aut_release(a);
  }
  state.counters["bytes"] = (double)text.size();
}

// w1|w2|...|wn, words of 3 to 10 symbols.
void BM_AlternationOfWords(benchmark::State &state) {
  std::mt19937 rng(4242);
  std::string text;
  for (int i = 0; i < state.range(0); ++i) {
    if (i) text += '|';
    int len = 3 + (int)(rng() % 8);
    for (int k = 0; k < len; ++k) text += kSymbols[rng() % 30];
  }
  compile(state, text);
}
BENCHMARK(BM_AlternationOfWords)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMillisecond);

// ((((a)b)*c)*d)* ..., one star per level. The machines between the
// operators are not minimized, and each star's loops are copied into the
// finals of the levels around it, so the arcs grow with the square of the
// depth and the whole with its cube.
void BM_NestedStars(benchmark::State &state) {
  std::string text = "a";
  for (int i = 1; i <= state.range(0); ++i)
    text = "((" + text + ")" + kSymbols[i % 30] + ")*";
  compile(state, text);
}
BENCHMARK(BM_NestedStars)->RangeMultiplier(2)->Range(16, 256)->Unit(benchmark::kMillisecond);

// Complements and intersections in turn, each level over all 30 symbols:
// E_k = !(E_{k-1}) & x_k [S]*. (A symbol before or after a star stands in
// parentheses, or it would run together with the next symbol string.)
void BM_ComplementsAndIntersections(benchmark::State &state) {
  std::string text = "[S]*(a)";
  for (int i = 1; i <= state.range(0); ++i)
    text = "!(" + text + ")&((" + kSymbols[i % 30] + ")[S]*)";
  compile(state, text);
}
BENCHMARK(BM_ComplementsAndIntersections)
    ->RangeMultiplier(4)
    ->Range(16, 1024)
    ->Unit(benchmark::kMillisecond);

// The same with "contains x_k": E_k = !(E_{k-1}) & [S]* x_k [S]*. Each
// intersection with the nondeterministic "contains" machine roughly doubles
// the unminimized machine that the next complement determinizes.
void BM_ComplementsOfContains(benchmark::State &state) {
  std::string text = "[S]*(a)[S]*";
  for (int i = 1; i <= state.range(0); ++i)
    text = "!(" + text + ")&([S]*(" + kSymbols[i % 30] + ")[S]*)";
  compile(state, text);
}
BENCHMARK(BM_ComplementsOfContains)->DenseRange(2, 10, 2)->Unit(benchmark::kMillisecond);

// A product of k different "contains x" languages: the deterministic
// machine has 2^k states.
void BM_IntersectionOfContains(benchmark::State &state) {
  std::string text;
  for (int i = 0; i < state.range(0); ++i) {
    if (i) text += '&';
    text += std::string("([S]*(") + kSymbols[i] + ")[S]*)";
  }
  compile(state, text);
}
BENCHMARK(BM_IntersectionOfContains)->DenseRange(2, 8, 2)->Unit(benchmark::kMillisecond);

}  // namespace
