// Compiling regular expressions of growing size: an alternation of many
// words, nested stars, and chains of intersections and complements over a
// 30-symbol alphabet, and the five shapes of the expression workloads that
// the toolkit is measured on against other toolkits (a word alternation,
// nested stars over a star of words, a window, many patterns intersected,
// a mix of them), a large power, and shapes that earlier faster constructions
// made slow. Each run compiles the whole text
// (scanning, parsing, every operator, the final determinization and
// minimization).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "toolkit/regex_paths.h"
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

void compile(benchmark::State &state, const std::string &text, unsigned paths = TAMPathAll) {
  TamLabelSet *set = alphabet();
  TamRegexOptions options;
  options.paths = paths;
  for (auto _ : state) {
    Aut *a = TAMCompileRegexWith(text.c_str(), set, options);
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

// ---------------------------------------------------------------------------
// The shapes of the expression workloads. The alphabet, the class "S", is
// written out as the union of its 30 one-symbol machines (range 0) or as
// the superclass symbol (range 1); 0 to 3 stand in for the workloads' upper
// case letters.

std::string sigma(bool superclass) {
  if (superclass) return "[S]";
  std::string text = "(";
  for (int i = 0; i < 30; ++i) {
    if (i) text += '|';
    text += kSymbols[i];
  }
  return text + ")";
}

// n words of 2 to `longest` letters a-z from a fixed seed, as a union.
std::string words_union(int n, int longest, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string text = "(";
  for (int i = 0; i < n; ++i) {
    if (i) text += '|';
    for (int k = 0, len = 2 + (int)(rng() % (uint32_t)(longest - 1)); k < len; ++k)
      text += kSymbols[rng() % 26];
  }
  return text + ")";
}

// Nested stars around a star of 300 short words, and a counting tail:
// [[W]* [a [b|c]* d]* | [e [f [g h*]* i]* j]* | 0 [1 | 2 3*]*]* 0 S^8.
void BM_WorkloadNestedStars(benchmark::State &state) {
  const std::string s = sigma(state.range(0) != 0);
  const std::string text = "(((" + words_union(300, 4, 11) + ")*)((a((b|c)*)d)*)" +
                           "|((e((f((g((h)*))*)i)*)j)*)|((0((1|(2((3)*)))*))))*(0)(" + s +
                           ")^8";
  compile(state, text);
}
BENCHMARK(BM_WorkloadNestedStars)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// S* 0 S^k: the symbol 0 stands k symbols from the end (2^(k+1) states).
void BM_WorkloadWindow(benchmark::State &state) {
  const std::string s = sigma(state.range(0) != 0);
  compile(state, "((" + s + ")*)(0)((" + s + ")^" + std::to_string(state.range(1)) + ")");
}
BENCHMARK(BM_WorkloadWindow)
    ->Args({0, 10})
    ->Args({0, 14})
    ->Args({1, 14})
    ->Unit(benchmark::kMillisecond);

// "Contains x" for 6 symbols, "does not contain x y" for 6 pairs, "contains
// x, later y" for 5 pairs, all intersected.
std::string patterns(const std::string &s, int has, int nots, int ordered, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::string any = "((" + s + ")*)";
  auto letter = [&]() { return std::string(1, kSymbols[rng() % 26]); };
  std::vector<std::string> parts;
  const char first[] = "123abc";
  for (int i = 0; i < has; ++i) parts.push_back(any + "(" + first[i % 6] + ")" + any);
  for (int i = 0; i < nots; ++i)
    parts.push_back("(" + any + "-(" + any + "(" + letter() + letter() + ")" + any + "))");
  for (int i = 0; i < ordered; ++i)
    parts.push_back(any + "(" + letter() + ")" + any + "(" + letter() + ")" + any);
  std::string text;
  for (const std::string &p : parts) text += (text.empty() ? "(" : "&(") + p + ")";
  return text;
}

void BM_WorkloadPatterns(benchmark::State &state) {
  compile(state, patterns(sigma(state.range(0) != 0), 6, 6, 5, 4));
}
BENCHMARK(BM_WorkloadPatterns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// [[300 words | 0 | 1 | 2 | 3]* & 7 patterns & S* 0 S^4] - [500 words].
void BM_WorkloadMixed(benchmark::State &state) {
  const std::string s = sigma(state.range(0) != 0);
  std::string star = words_union(300, 4, 12);
  star.insert(star.size() - 1, "|0|1|2|3");
  const std::string text = "(((" + star + ")*)&" + patterns(s, 3, 2, 2, 5) + "&(((" + s +
                           ")*)(0)((" + s + ")^4)))-" + words_union(500, 10, 13);
  compile(state, text);
}
BENCHMARK(BM_WorkloadMixed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// (abc)^n: 3n + 1 states after the final condensing.
void BM_LargePower(benchmark::State &state) {
  compile(state, "(abc)^" + std::to_string(state.range(0)));
}
BENCHMARK(BM_LargePower)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Powers of machines that accept the empty string: (a)?^n, n + 1 states
// after the final condensing; ((a)(b)*)?^n, n + 1 states with loops; and
// ((a)|(b))*^n, the closure itself.
void BM_PowerAcceptingEmpty(benchmark::State &state) {
  const char *operands[] = {"(a)?", "((a)(b)*)?", "((a)|(b))*"};
  compile(state, std::string(operands[state.range(0)]) + "^" + std::to_string(state.range(1)));
}
BENCHMARK(BM_PowerAcceptingEmpty)
    ->ArgsProduct({{0, 1, 2}, {1000, 10000}})
    ->Unit(benchmark::kMillisecond);

// Shapes where a faster construction of an operator made a later step meet
// far more subsets than the defined steps, or did work that it then threw
// away, over the letters a to h (S):
// 0: X ((X)?)^2 with X = (S* c S^5)^8, a machine followed by an optional
//    power of itself;
// 1: ((W^8)?)^2 and 2: ((W^8) | (a)^0)^3, W a union of 24 words of 1 to 3
//    letters;
// 3: (b)^2000 : (c)^2000 and 4: (b c)^1000 : (c b)^1000, cross products of 4
//    million tuples.
void BM_ShapesOfEarlierRegressions(benchmark::State &state) {
  const std::string s = "(a|b|c|d|e|f|g|h)";
  const std::string x = "((" + s + ")*(c)(" + s + ")^5)^8";
  std::mt19937 rng(203);
  std::string w = "(";
  for (int i = 0; i < 24; ++i) {
    if (i) w += '|';
    for (int k = 0, len = 1 + (int)(rng() % 3); k < len; ++k) w += (char)('a' + rng() % 8);
  }
  w += ")";
  const std::string shapes[] = {
      "(" + x + ")(((" + x + ")?)^2)",
      "(((" + w + ")^8)?)^2",
      "(((" + w + ")^8)|(a)^0)^3",
      "(b)^2000:(c)^2000",
      "(b c)^1000:(c b)^1000",
  };
  compile(state, shapes[state.range(0)]);
}
BENCHMARK(BM_ShapesOfEarlierRegressions)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// A union of n words of shortest to longest letters out of the first
// `letters`.
std::string word_union(uint32_t seed, int n, int letters, int shortest = 1, int longest = 4) {
  std::mt19937 rng(seed);
  std::string w = "(";
  for (int i = 0; i < n; ++i) {
    if (i) w += '|';
    const int len = shortest + (int)(rng() % (uint32_t)(longest - shortest + 1));
    for (int k = 0; k < len; ++k) w += kSymbols[rng() % letters];
  }
  return w + ")";
}

// The shapes that the faster constructions made slow before the plan (the
// first three through the powers of machines accepting the empty string, the
// others through an acyclic result compiled a second time), W a union of 60
// words of 1 to 4 letters out of a to h: argument 1 the index, argument 2
// whether every construction is allowed (1) or the defined steps are taken
// (0; the last four take minutes or are refused that way, and are measured
// only with the constructions).
void BM_ShapesOfTheSecondRegressions(benchmark::State &state) {
  const std::string w = word_union(31, 60, 8);
  const std::string shapes[] = {
      "((" + w + ")?)^16",
      "((" + w + ")?)^20",
      "((" + w + ")|((a)^0))^16",
      "(((a)*)^10000)&(a|b)",
      "(((a)*)^100000)&(a|b)",
      "(((a|b)*)^20000)&((a|b)^3)",
      "(((a)*)^1073741824)&(a|b)",
  };
  compile(state, shapes[state.range(0)], state.range(1) ? TAMPathAll : 0u);
}
BENCHMARK(BM_ShapesOfTheSecondRegressions)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Args({3, 1})
    ->Args({4, 1})
    ->Args({5, 1})
    ->Args({6, 1})
    ->Unit(benchmark::kMillisecond);

// What each faster construction gains where it engages: argument 1 the
// workload, argument 2 whether its construction is allowed (1) or taken away
// (0), every other one allowed.
struct PathWorkload {
  const char *name;
  unsigned path;
  std::string text;
};

const std::vector<PathWorkload> &path_workloads() {
  static const std::vector<PathWorkload> workloads = [] {
    const std::string s = "(a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r|s|t|u|v|w|x|y|z|0|1|2|3)";
    std::string contains, products;
    const char *pairs[] = {"a b", "c d", "e f", "g h", "i j", "k l", "m n", "o p"};
    for (int i = 0; i < 8; ++i) contains += (i ? "&(" : "(") + s + "*" + pairs[i] + " " + s + "*)";
    // Intersections of 14 contains-patterns over a to h: products of 105,768
    // states, free of epsilons.
    const char *more[] = {"a b", "c d", "e f", "g h", "b a", "d c", "f e",
                          "h g", "a c", "b d", "c e", "d f", "e g", "f h"};
    for (int i = 0; i < 14; ++i)
      products += std::string(i ? "&(" : "(") + "(a|b|c|d|e|f|g|h)*" + more[i] + "(a|b|c|d|e|f|g|h)*)";
    const std::string nested = "(((" + words_union(300, 4, 11) + ")*)((a((b|c)*)d)*)" +
                               "|((e((f((g((h)*))*)i)*)j)*)|((0((1|(2((3)*)))*))))*(0)(" +
                               sigma(false) + ")^8";
    return std::vector<PathWorkload>{
        {"window", TAMPathOneStepUnion, s + "*a" + s + "^12"},
        {"contains-patterns", TAMPathCondenseOperands, contains},
        {"word-lists-intersected", TAMPathCondenseFinalsApart,
         "(" + word_union(1, 400, 8, 2, 7) + ")&(" + word_union(2, 400, 8, 2, 7) + ")"},
        {"nested-stars", TAMPathCondenseResults, nested},
        {"optional-word-list-powers", TAMPathCondenseEndsApart,
         "((" + word_union(4, 60, 8) + ")?)^16"},
        {"power-of-a-closure", TAMPathStablePower, "((a|b)*)^20000"},
        {"power-of-an-optional-closure", TAMPathNonemptyCopies, "((a)(b)*)?^1000"},
        {"power-of-a-star-and-optional", TAMPathPowerProducts, "((a)*(b)?)^1000"},
        {"power-laid-out", TAMPathOnePassPower, "(a b c d)^20000"},
        {"word-alternation", TAMPathBalancedRuns, word_union(5, 3000, 26)},
        {"epsilon-free-products", TAMPathEpsilonFree, products},
        {"power-of-the-empty-string", TAMPathPowerOfEmpty, "(((a)?)&(b?))^200000"},
    };
  }();
  return workloads;
}

void BM_Paths(benchmark::State &state) {
  const PathWorkload &w = path_workloads()[(size_t)state.range(0)];
  state.SetLabel(w.name);
  compile(state, w.text, state.range(1) ? TAMPathAll : TAMPathAll & ~w.path);
}
BENCHMARK(BM_Paths)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 11, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The powers of bench/RESULTS.md ("Powers of machines that accept the empty
// string", and the shapes of the expression compiler's route), each printed
// beside the figure RESULTS.md holds for it (the whole process then, so a
// few milliseconds of start-up above this in-process time), so that a loss
// shows: recorded_s is that figure in seconds. The shapes of the issue that
// found such losses unseen: a power of an optional machine at the top, after
// a prefix, nested; an intersection of powers of optional unions.
void BM_PowersAgainstRecorded(benchmark::State &state) {
  const struct {
    const char *text;
    double recorded_s;
  } rows[] = {
      {"((a)|(b))*^844", 0.00},
      {"((a)?)^2000", 0.01},
      {"((a)(b))?^700", 0.01},
      {"(((a)(b)*)?)^3000", 0.01},
      {"((a)*(b)?)^2000", 2.7},
      {"(((a)?)^100)^200", 4.3},
      {"((a)?)^30000", 0.03},
      {"(c)(((a|b)?)^3000)", 0.01},
      {"((((((a)*(b)?)^12))^2(((((a)*(b)?)^12))?)^4)^4)^2", 0.07},
  };
  const auto &row = rows[state.range(0)];
  compile(state, row.text);
  state.counters["recorded_s"] = row.recorded_s;
  state.SetLabel(row.text);
}
BENCHMARK(BM_PowersAgainstRecorded)
    ->DenseRange(0, 8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
