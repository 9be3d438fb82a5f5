// openfst_lexicon: the workload of `library_calls lexicon` run through
// OpenFst, as a yardstick (bench/RESULTS.md). Not built by CMake: it needs
// OpenFst (Debian: apt-get install libfst-dev libfst-tools), and is built by
//
//   g++ -O2 -std=c++17 bench/openfst_lexicon.cc -o openfst_lexicon -lfst -ldl -lpthread
//
//   openfst_lexicon LEXICON.fst LABELS WORDS OUT [PASSES [PATHS]]
//
// LEXICON.fst is the lexicon L compiled by fstcompile from the text that
// autprint writes of our automaton file (the same states, labels and costs);
// it is sorted once, by input labels for word o L and by output labels for
// L o word', outside the timing, as OpenFst's composition needs one side
// sorted. LABELS, WORDS, PASSES: as for library_calls. Each word is made a
// string machine and composed both ways with fst::Compose (whose result is
// trimmed, as ours). Printed: the median pass's milliseconds a word each way.
// OUT receives each result's states and arcs; PATHS, where given, every
// path of each result (input, output, cost), as library_calls writes them,
// so that the two relations can be compared.
#include <fst/fstlib.h>

#include "lexicon_words.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

fst::StdVectorFst string_machine(const std::string &word, const std::map<char, int> &letters) {
  fst::StdVectorFst w;
  w.AddState();
  w.SetStart(0);
  for (size_t i = 0; i < word.size(); ++i) {
    w.AddState();
    const int label = letters.at(word[i]);
    w.AddArc((int)i, fst::StdArc(label, label, fst::TropicalWeight::One(), (int)i + 1));
  }
  w.SetFinal((int)word.size(), fst::TropicalWeight::One());
  return w;
}

// Every path of an acyclic machine: "input<TAB>output<TAB>cost", the least
// cost of each pair, in order.
void write_paths(FILE *out, const fst::StdVectorFst &m, const std::map<int, char> &names) {
  std::map<std::pair<std::string, std::string>, float> best;
  struct Frame {
    int state;
    size_t arc;
    std::string in, out;
    float cost;
  };
  if (m.Start() != fst::kNoStateId) {
    std::vector<Frame> stack{{m.Start(), 0, "", "", 0.0f}};
    while (!stack.empty()) {
      Frame f = stack.back();
      stack.pop_back();
      const float final = m.Final(f.state).Value();
      if (final != fst::TropicalWeight::Zero().Value()) {
        auto key = std::make_pair(f.in, f.out);
        auto it = best.find(key);
        const float c = f.cost + final;
        if (it == best.end() || c < it->second) best[key] = c;
      }
      for (fst::ArcIterator<fst::StdVectorFst> ai(m, f.state); !ai.Done(); ai.Next()) {
        const fst::StdArc &a = ai.Value();
        Frame g = f;
        g.state = a.nextstate;
        if (a.ilabel != 0) g.in += names.at(a.ilabel);
        if (a.olabel != 0) g.out += names.at(a.olabel);
        g.cost += a.weight.Value();
        stack.push_back(g);
      }
    }
  }
  fprintf(out, "%zu\n", best.size());
  for (const auto &[key, cost] : best)
    fprintf(out, "%s\t%s\t%g\n", key.first.c_str(), key.second.c_str(), cost);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 5 || argc > 7) {
    fprintf(stderr, "usage: openfst_lexicon LEXICON.fst LABELS WORDS OUT [PASSES [PATHS]]\n");
    return 2;
  }
  const int passes = argc >= 6 ? atoi(argv[5]) : 1;
  const std::map<char, int> letters = lexicon_letters(argv[2]);
  std::map<int, char> names;
  for (const auto &[c, label] : letters) names[label] = c;
  std::vector<std::string> in, out;
  for (const auto &[word, output] : lexicon_word_pairs(argv[3])) {
    in.push_back(word);
    out.push_back(output);
  }
  std::unique_ptr<fst::StdVectorFst> read(fst::StdVectorFst::Read(argv[1]));
  if (!read) return 1;
  // The lexicon sorted once each way, as composition needs.
  fst::StdVectorFst by_input(*read), by_output(*read);
  fst::ArcSort(&by_input, fst::ILabelCompare<fst::StdArc>());
  fst::ArcSort(&by_output, fst::OLabelCompare<fst::StdArc>());
  const size_t n = in.size();
  std::vector<fst::StdVectorFst> words, words_out;
  for (size_t i = 0; i < n; ++i) {
    words.push_back(string_machine(in[i], letters));
    words_out.push_back(string_machine(out[i], letters));
  }
  FILE *sums = fopen(argv[4], "w");
  FILE *paths = argc == 7 ? fopen(argv[6], "w") : nullptr;
  if (sums == nullptr || (argc == 7 && paths == nullptr)) {
    perror("output");
    return 1;
  }
  std::vector<double> analysis, generation;
  for (int pass = 0; pass < passes; ++pass) {
    double spent[2] = {0, 0};
    for (size_t i = 0; i < n; ++i) {
      for (int way = 0; way < 2; ++way) {
        fst::StdVectorFst result;
        const double t0 = lexicon_now_ms();
        if (way == 0)
          fst::Compose(words[i], by_input, &result);
        else
          fst::Compose(by_output, words_out[i], &result);
        spent[way] += lexicon_now_ms() - t0;
        if (pass == 0) {
          size_t arcs = 0;
          for (int s = 0; s < result.NumStates(); ++s) arcs += result.NumArcs(s);
          fprintf(sums, "%s %d %zu\n", way == 0 ? "analysis" : "generation", result.NumStates(),
                  arcs);
          if (paths != nullptr) write_paths(paths, result, names);
        }
      }
    }
    analysis.push_back(spent[0] / (double)std::max<size_t>(n, 1));
    generation.push_back(spent[1] / (double)std::max<size_t>(n, 1));
  }
  std::sort(analysis.begin(), analysis.end());
  std::sort(generation.begin(), generation.end());
  printf("%zu words, %d states in L: word o L %.4f ms a word; L o word' %.4f ms a word; "
         "median of %d passes\n",
         n, read->NumStates(), analysis[analysis.size() / 2], generation[generation.size() / 2],
         passes);
  if (paths != nullptr) fclose(paths);
  return fclose(sums) == 0 ? 0 : 1;
}
