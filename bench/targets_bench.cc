// The workloads of the speed targets: the 100,000-word lexicon
// (determinization, minimization, the whole run from text), the random NFA
// (epsilon removal, determinization, minimization), the lexicon transducer
// through five letter rewrites, the expression compiler on three
// expressions, and opening a stored machine of 1,500,000 arcs as "const".
// Each benchmark times the step alone: inputs are built before the clock
// starts and results are released while it is stopped. scripts/bench runs
// this program and compares the medians with the targets.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "bench/workloads.h"

namespace {

// Inputs built once and shared by the benchmarks that need them.
Aut *lexicon_chains() {
  static Aut *a = bench_lexicon_chains();
  return a;
}
Aut *lexicon_det() {
  static Aut *a = AUTDeterminizeMode(lexicon_chains(), AUTNorm);
  return a;
}
Aut *nfa() {
  static Aut *a = bench_nfa();
  return a;
}
Aut *nfa_rmeps() {
  static Aut *a = AUTDropEpsilonsMode(nfa(), AUTNorm);
  return a;
}
Aut *nfa_det() {
  static Aut *a = AUTDeterminizeMode(nfa_rmeps(), AUTNorm);
  return a;
}

Aut *basic_copy_of(Aut *a) { return aut_basic_class.copy(a, &aut_basic_class); }

Aut *minimize(Aut *a) { return AUTMinimize(a, AUTConsume); }

// Determinizes in (kept) once per iteration; the result's release untimed.
void run_determinize(benchmark::State &state, Aut *in) {
  int states = 0;
  for (auto _ : state) {
    Aut *d = AUTDeterminizeMode(in, AUTNorm);
    state.PauseTiming();
    states = AUTStateCount(d);
    aut_release(d);
    state.ResumeTiming();
  }
  state.counters["states_in"] = AUTStateCount(in);
  state.counters["states_out"] = states;
}

// Minimizes a fresh "basic" copy of in per iteration, timing only the
// minimization.
void run_minimize(benchmark::State &state, Aut *in) {
  int states = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Aut *a = basic_copy_of(in);
    state.ResumeTiming();
    a = minimize(a);
    state.PauseTiming();
    states = AUTStateCount(a);
    aut_release(a);
    state.ResumeTiming();
  }
  state.counters["states_in"] = AUTStateCount(in);
  state.counters["states_out"] = states;
}

void BM_LexiconDeterminize(benchmark::State &state) { run_determinize(state, lexicon_chains()); }
BENCHMARK(BM_LexiconDeterminize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LexiconMinimize(benchmark::State &state) { run_minimize(state, lexicon_det()); }
BENCHMARK(BM_LexiconMinimize)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the word list as text to the minimal acceptor written to a file, in
// this process: read the lines, build the union of chains, determinize,
// minimize, dump. The library's part of the whole run; scripts/bench times
// the word-list compiler itself as a process when it is built, and that is
// the figure its table shows.
void BM_LexiconWholeRun(benchmark::State &state) {
  std::string list;
  for (const std::string &w : bench_lexicon_words()) list += w + "\n";
  std::string words = bench_scratch().write("words.txt", list);
  std::string out = bench_scratch().file("lexicon.aut");
  int states = 0;
  for (auto _ : state) {
    FILE *f = fopen(words.c_str(), "r");
    if (!f) abort();
    std::vector<std::string> lines;
    char buf[1024];
    while (fgets(buf, sizeof buf, f)) {
      size_t n = strlen(buf);
      if (n && buf[n - 1] == '\n') buf[--n] = '\0';
      if (n) lines.emplace_back(buf, n);
    }
    fclose(f);
    Aut *a = bench_word_chains(lines, 0);
    a = AUTDeterminizeMode(a, AUTConsume);
    a = minimize(a);
    AUTDump(out.c_str(), a);
    states = AUTStateCount(a);
    aut_release(a);
  }
  state.counters["states_out"] = states;
}
BENCHMARK(BM_LexiconWholeRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NfaRmeps(benchmark::State &state) {
  Aut *in = nfa();
  int states = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Aut *a = basic_copy_of(in);
    state.ResumeTiming();
    a = AUTDropEpsilonsMode(a, AUTConsume);
    state.PauseTiming();
    states = AUTStateCount(a);
    aut_release(a);
    state.ResumeTiming();
  }
  state.counters["states_out"] = states;
}
BENCHMARK(BM_NfaRmeps)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NfaDeterminize(benchmark::State &state) { run_determinize(state, nfa_rmeps()); }
BENCHMARK(BM_NfaDeterminize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NfaMinimize(benchmark::State &state) { run_minimize(state, nfa_det()); }
BENCHMARK(BM_NfaMinimize)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lexicon transducer composed in turn with five letter rewrites, each
// result stored ("basic", trimmed) before the next composition.
void BM_ComposeCascade(benchmark::State &state) {
  Aut *lexicon = bench_lexicon_transducer();
  Aut *rules[5];
  for (int i = 0; i < 5; ++i) rules[i] = bench_rule(i);
  int states = 0;
  for (auto _ : state) {
    Aut *cur = AUTPipeMode(lexicon, rules[0], AUTNorm);
    for (int i = 1; i < 5; ++i) cur = AUTPipeMode(cur, rules[i], AUTConsume);
    state.PauseTiming();
    states = AUTStateCount(cur);
    aut_release(cur);
    state.ResumeTiming();
  }
  state.counters["states_in"] = AUTStateCount(lexicon);
  state.counters["states_out"] = states;
  for (Aut *r : rules) aut_release(r);
  aut_release(lexicon);
}
BENCHMARK(BM_ComposeCascade)->Unit(benchmark::kMillisecond)->UseRealTime();

// tamexpr as a whole process: labels from a file, the expression from -s;
// a run longer than `limit` seconds is stopped and reported.
void run_tamexpr(benchmark::State &state, const std::string &expr, double limit) {
  std::string program = bench_sibling_program("tamexpr");
  if (access(program.c_str(), X_OK) != 0) {
    state.SkipWithError("tamexpr is not built");
    return;
  }
  static std::string labels = bench_scratch().write("letters.lab", bench_letter_label_file());
  std::string out = bench_scratch().file("expr.aut");
  for (auto _ : state) {
    std::string error = bench_run({program, "-l", labels, "-s", expr, "-F", out}, limit);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}

void BM_TamexprAlternation(benchmark::State &state) {
  run_tamexpr(state, bench_expr_alternation(1000, 31), 60);
}
BENCHMARK(BM_TamexprAlternation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TamexprPower(benchmark::State &state) { run_tamexpr(state, bench_expr_power(14), 60); }
BENCHMARK(BM_TamexprPower)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TamexprContains(benchmark::State &state) {
  run_tamexpr(state, bench_expr_contains(17), 60);
}
BENCHMARK(BM_TamexprContains)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening a stored "const" machine (range: its number of arcs); the time
// should not grow with the size.
void BM_ConstOpen(benchmark::State &state) {
  std::string path = bench_scratch().file("const-" + std::to_string(state.range(0)) + ".aut");
  {
    Aut *a = bench_random_machine((int)state.range(0), 2024);
    AutClass *cls = AUTImportClass("const", "targets_bench");
    Aut *stored = cls->copy(a, cls);
    AUTDump(path.c_str(), stored);
    aut_release(stored);
    aut_release(a);
  }
  for (auto _ : state) {
    Aut *a = AUTLoad(path.c_str());
    benchmark::DoNotOptimize(a->cls->start(a));
    aut_release(a);
  }
}
BENCHMARK(BM_ConstOpen)->Arg(15000)->Arg(1500000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
