// library_calls: many small library calls in one process, as a program that
// links the libraries makes them. It uses only the libraries' public calls
// (AUTLoad, AUTPipeMode, AUTDeterminizeMode, TAMCompileRegex and the class
// slots), so that scripts/regress builds it against the libraries of earlier
// builds too.
//
//   library_calls lexicon LEXICON LABELS WORDS OUT [PASSES]
//     LEXICON a transducer L (an automaton file), LABELS the label file that
//     names its letters, WORDS one word a line, optionally a second word
//     after a tab (the output string; the first word when absent). Each
//     word is compiled into a string machine and composed both ways with
//     AUTPipeMode(..., AUTNorm): word o L (analysis) and L o word'
//     (generation: the pairs of L whose output is word'). The whole list is
//     composed PASSES times (default 1); printed: the median pass's
//     milliseconds a word for each way, with the mean states and arcs of the
//     results.
//   library_calls small LABELS COUNT OUT
//     COUNT rounds of small calls: two random transducers of 2 to 12 states
//     composed, a random costless acceptor determinized, and a random
//     expression over the letters of LABELS compiled (TAMCompileRegex);
//     printed: the milliseconds of the whole and per round.
//
// OUT receives, for every call (of the first pass), the result's states,
// arcs and a checksum of its start, final costs and arcs in their order:
// two builds that give the same file made the same machines, state for
// state and arc for arc.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lexicon_words.h"
#include "toolkit/toolkit.h"

namespace {

[[noreturn]] void usage() {
  fprintf(stderr,
          "usage: library_calls lexicon LEXICON LABELS WORDS OUT [PASSES]\n"
          "       library_calls small LABELS COUNT OUT\n");
  exit(2);
}

// A string acceptor of the labels, state i to i + 1, the last state final.
Aut *string_machine(const std::vector<int> &labels) {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  const int n = (int)labels.size();
  a->cls->addstates(a, n + 1);
  for (int i = 0; i < n; ++i) {
    AutArc arc = {labels[i], labels[i], 0.0f, i + 1};
    a->cls->setarcs(a, i, &arc, 1);
  }
  a->cls->setfinal(a, n, 0.0f);
  a->cls->setstart(a, 0);
  return a;
}

// The states, arcs and checksum of a stored machine, as a line of OUT.
struct Summary {
  int states = 0;
  long arcs = 0;
  uint64_t sum = 1469598103934665603ull;
  void add(uint64_t x) { sum = (sum ^ x) * 1099511628211ull; }
  void add_float(float x) {
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    add(bits);
  }
};

Summary summarise(Aut *a) {
  Summary s;
  s.states = AUTStateCount(a);
  s.add((uint64_t)(int64_t)a->cls->start(a));
  for (int q = 0; q < s.states; ++q) {
    s.add_float(a->cls->final(a, q));
    AutArc *arcs;
    const int n = a->cls->arcs(a, q, &arcs);
    s.arcs += n;
    s.add((uint64_t)n);
    for (int k = 0; k < n; ++k) {
      s.add((uint64_t)arcs[k].in << 32 | (uint32_t)arcs[k].out);
      s.add((uint64_t)arcs[k].dest);
      s.add_float(arcs[k].cost);
    }
  }
  return s;
}

void write_summary(FILE *out, const char *what, const Summary &s) {
  fprintf(out, "%s %d %ld %016llx\n", what, s.states, s.arcs, (unsigned long long)s.sum);
}

std::vector<int> labels_of(const std::string &word, const std::map<char, int> &letters) {
  std::vector<int> labels;
  for (char c : word) {
    auto it = letters.find(c);
    if (it == letters.end()) {
      fprintf(stderr, "library_calls: the letter '%c' of \"%s\" has no label\n", c, word.c_str());
      exit(1);
    }
    labels.push_back(it->second);
  }
  return labels;
}

int lexicon(int argc, char **argv) {
  if (argc != 6 && argc != 7) usage();
  const int passes = argc == 7 ? atoi(argv[6]) : 1;
  if (passes < 1) usage();
  const std::map<char, int> letters = lexicon_letters(argv[3]);
  std::vector<std::vector<int>> in, out;  // per word: word and word'
  for (const auto &[word, output] : lexicon_word_pairs(argv[4])) {
    in.push_back(labels_of(word, letters));
    out.push_back(labels_of(output, letters));
  }
  Aut *lex = AUTLoad(argv[2]);
  FILE *sums = fopen(argv[5], "w");
  if (sums == nullptr) {
    perror(argv[5]);
    return 1;
  }
  const size_t n = in.size();
  std::vector<Aut *> words(n), words_out(n);
  for (size_t i = 0; i < n; ++i) {
    words[i] = string_machine(in[i]);
    words_out[i] = string_machine(out[i]);
  }
  std::vector<double> analysis, generation;
  long states[2] = {0, 0}, arcs[2] = {0, 0};
  for (int pass = 0; pass < passes; ++pass) {
    double spent[2] = {0, 0};
    for (size_t i = 0; i < n; ++i) {
      for (int way = 0; way < 2; ++way) {
        const double t0 = lexicon_now_ms();
        Aut *r = way == 0 ? AUTPipeMode(words[i], lex, AUTNorm)
                          : AUTPipeMode(lex, words_out[i], AUTNorm);
        spent[way] += lexicon_now_ms() - t0;
        if (pass == 0) {
          const Summary s = summarise(r);
          write_summary(sums, way == 0 ? "analysis" : "generation", s);
          states[way] += s.states;
          arcs[way] += s.arcs;
        }
        aut_release(r);
      }
    }
    analysis.push_back(spent[0] / (double)std::max<size_t>(n, 1));
    generation.push_back(spent[1] / (double)std::max<size_t>(n, 1));
  }
  std::sort(analysis.begin(), analysis.end());
  std::sort(generation.begin(), generation.end());
  const double words_n = (double)std::max<size_t>(n, 1);
  printf("%zu words, %d states in L: word o L %.4f ms a word (%.1f states, %.1f arcs); "
         "L o word' %.4f ms a word (%.1f states, %.1f arcs); median of %d passes\n",
         n, AUTStateCount(lex), analysis[analysis.size() / 2], (double)states[0] / words_n,
         (double)arcs[0] / words_n, generation[generation.size() / 2],
         (double)states[1] / words_n, (double)arcs[1] / words_n, passes);
  for (size_t i = 0; i < n; ++i) {
    aut_release(words[i]);
    aut_release(words_out[i]);
  }
  aut_release(lex);
  return fclose(sums) == 0 ? 0 : 1;
}

// A small generator of fixed sequences (the same in every build).
struct Rng {
  uint64_t x;
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return (uint32_t)(x >> 11);
  }
  int below(int n) { return (int)(next() % (uint32_t)n); }
};

// n states, each with 1 to 3 arcs to random states over labels 1..labels
// (epsilon on a side one time in six where eps), costs 0 to 3 where costs
// (else 0: a costless acceptor determinizes in finite time), a third of the
// states final.
Aut *random_machine(Rng &rng, int n, int labels, bool transducer, bool eps, bool costs) {
  Aut *a = AUTNewEmpty(transducer ? 1 : 0, &aut_basic_class);
  a->cls->addstates(a, n);
  for (int s = 0; s < n; ++s) {
    AutArc arcs[3];
    const int k = 1 + rng.below(3);
    for (int j = 0; j < k; ++j) {
      int in = 1 + rng.below(labels);
      int out = transducer ? 1 + rng.below(labels) : in;
      if (eps && rng.below(6) == 0) in = 0;
      if (eps && transducer && rng.below(6) == 0) out = 0;
      if (!transducer) out = in;
      const float cost = (float)rng.below(4);
      arcs[j] = AutArc{in, out, costs ? cost : 0.0f, rng.below(n)};
    }
    a->cls->setarcs(a, s, arcs, k);
    const float final = (float)rng.below(4);
    if (rng.below(3) == 0) a->cls->setfinal(a, s, costs ? final : 0.0f);
  }
  a->cls->setfinal(a, n - 1, 0.0f);
  a->cls->setstart(a, 0);
  return a;
}

// A random expression over the letters: concatenations of atoms, alternatives
// and the postfix operators * and ?, nested at most depth deep.
std::string random_expression(Rng &rng, const std::string &letters, int depth) {
  std::string e;
  const int parts = 1 + rng.below(3);
  for (int p = 0; p < parts; ++p) {
    std::string atom;
    if (depth > 0 && rng.below(3) == 0) {
      atom = "(" + random_expression(rng, letters, depth - 1);
      if (rng.below(2) == 0) atom += "|" + random_expression(rng, letters, depth - 1);
      atom += ")";
    } else {
      atom = std::string(1, letters[(size_t)rng.below((int)letters.size())]);
    }
    const int post = rng.below(5);
    if (post == 0) atom += "*";
    if (post == 1) atom += "?";
    e += atom;
  }
  return e;
}

int small(int argc, char **argv) {
  if (argc != 5) usage();
  const long count = atol(argv[3]);
  if (count < 1) usage();
  std::string letters;
  for (const auto &[c, label] : lexicon_letters(argv[2]))
    if (letters.size() < 8) letters += c;
  if (letters.empty()) {
    fprintf(stderr, "library_calls: %s names no letter\n", argv[2]);
    return 1;
  }
  TamLabelSet *set = nullptr;
  char *name = TAMLabelSetName(argv[2]);
  TAMBuildLabelSet(argv[2], nullptr, &set, name);
  FILE *sums = fopen(argv[4], "w");
  if (sums == nullptr) {
    perror(argv[4]);
    return 1;
  }
  Rng rng{0x9e3779b97f4a7c15ull};
  const double t0 = lexicon_now_ms();
  for (long round = 0; round < count; ++round) {
    Aut *a = random_machine(rng, 2 + rng.below(11), 4, true, true, true);
    Aut *b = random_machine(rng, 2 + rng.below(11), 4, true, true, true);
    Aut *c = AUTPipeMode(a, b, AUTNorm);
    write_summary(sums, "compose", summarise(c));
    aut_release(c);
    aut_release(a);
    aut_release(b);
    Aut *n = random_machine(rng, 2 + rng.below(11), 3, false, false, false);
    Aut *d = AUTDeterminizeMode(n, AUTNorm);
    write_summary(sums, "determinize", summarise(d));
    aut_release(d);
    aut_release(n);
    const std::string text = random_expression(rng, letters, 2);
    Aut *x = TAMCompileRegex(text.c_str(), set);
    write_summary(sums, "expression", summarise(x));
    aut_release(x);
  }
  const double spent = lexicon_now_ms() - t0;
  printf("%ld rounds (a composition, a determinization, an expression): %.1f ms, "
         "%.4f ms a round\n", count, spent, spent / (double)count);
  TAMDestroyLabelSet(set);
  mem_hooks.free(name);
  return fclose(sums) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) usage();
  if (strcmp(argv[1], "lexicon") == 0) return lexicon(argc, argv);
  if (strcmp(argv[1], "small") == 0) return small(argc, argv);
  usage();
}
