// The word-list compiler: the 100,000-word list built directly as its
// minimal acceptor, beside the chains' union determinized and minimized (the
// same machine); and tamwords as a whole process on the word list (-s), on
// the word list as a map over texts (-s -m), on lexicons of expressions as
// maps (-m, costless and weighted), and on 2,000 word pairs (w):(W) mapped by
// the rewrite-rule compiler (-M).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "automaton/wordlist.h"
#include "bench/workloads.h"

namespace {

const std::vector<std::string> &words() {
  static std::vector<std::string> w = bench_lexicon_words();
  return w;
}

void BM_WordListDirect(benchmark::State &state) {
  std::vector<std::vector<int>> labels;
  for (const std::string &w : words()) {
    labels.emplace_back();
    for (unsigned char c : w) labels.back().push_back(bench_letter_label(c));
  }
  int states = 0;
  for (auto _ : state) {
    AutWordList list;
    for (const std::vector<int> &w : labels) list.add(w.data(), w.size());
    Aut *a = list.acceptor();
    state.PauseTiming();
    states = AUTStateCount(a);
    aut_release(a);
    state.ResumeTiming();
  }
  state.counters["states_out"] = states;
}
BENCHMARK(BM_WordListDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WordListChains(benchmark::State &state) {
  int states = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Aut *a = bench_word_chains(words(), 0);
    state.ResumeTiming();
    a = AUTMinimize(AUTDeterminizeMode(a, AUTConsume), AUTConsume);
    state.PauseTiming();
    states = AUTStateCount(a);
    aut_release(a);
    state.ResumeTiming();
  }
  state.counters["states_out"] = states;
}
BENCHMARK(BM_WordListChains)->Unit(benchmark::kMillisecond)->UseRealTime();

// Lexicons as text: the word list; every 40th word of it in lower case as
// expressions (plain, and every third with a cost); those words as pairs
// (w):(W), the first 2,000.
std::string text_of(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

std::vector<std::string> lower_words() {
  std::vector<std::string> out;
  int i = 0;
  for (const std::string &w : words()) {
    bool lower = true;
    for (unsigned char c : w) lower = lower && islower(c);
    if (lower && ++i % 40 == 0) out.push_back(w);
  }
  return out;
}

std::string lexicon_file(const char *kind) {
  const std::string k = kind;
  std::vector<std::string> lines;
  if (k == "list") {
    lines = words();
  } else {
    std::vector<std::string> lower = lower_words();
    for (size_t i = 0; i < lower.size(); ++i) {
      const std::string &w = lower[i];
      if (k == "costs")
        lines.push_back(i % 3 ? w : w + "<" + std::to_string(i % 5) + ".5>");
      else if (k == "pairs" && lines.size() < 2000) {
        std::string upper = w;
        for (char &c : upper) c = (char)toupper((unsigned char)c);
        lines.push_back("(" + w + "):(" + upper + ")");
      } else if (k == "plain")
        lines.push_back(w);
    }
  }
  return bench_scratch().write(k + ".txt", text_of(lines));
}

// tamwords as a whole process on one lexicon; a run longer than `limit`
// seconds is stopped and reported.
void run_tamwords(benchmark::State &state, const char *kind, std::vector<std::string> options,
                  double limit) {
  std::string program = bench_sibling_program("tamwords");
  if (access(program.c_str(), X_OK) != 0) {
    state.SkipWithError("tamwords is not built");
    return;
  }
  static std::string labels = bench_scratch().write("letters.lab", bench_letter_label_file());
  const std::string lexicon = lexicon_file(kind), out = bench_scratch().file("words.aut");
  std::vector<std::string> args = {program, "-l", labels, "-F", out};
  args.insert(args.begin() + 1, options.begin(), options.end());
  args.push_back(lexicon);
  for (auto _ : state) {
    std::string error = bench_run(args, limit);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}

void BM_TamwordsStrings(benchmark::State &state) { run_tamwords(state, "list", {"-s"}, 60); }
BENCHMARK(BM_TamwordsStrings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TamwordsStringsMap(benchmark::State &state) {
  run_tamwords(state, "list", {"-s", "-m"}, 120);
}
BENCHMARK(BM_TamwordsStringsMap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_TamwordsMap(benchmark::State &state) { run_tamwords(state, "plain", {"-m"}, 60); }
BENCHMARK(BM_TamwordsMap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_TamwordsWeightedMap(benchmark::State &state) { run_tamwords(state, "costs", {"-m"}, 60); }
BENCHMARK(BM_TamwordsWeightedMap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// About 20 s today (see bench/RESULTS.md): one run, stopped after two minutes.
void BM_TamwordsRuleMap(benchmark::State &state) { run_tamwords(state, "pairs", {"-M"}, 120); }
BENCHMARK(BM_TamwordsRuleMap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
