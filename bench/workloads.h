// Generated inputs of realistic size for the benchmarks and for autop's
// timings: every one is made from a fixed seed, so that each run (and each
// version of the library) sees the same machines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "automaton/automaton.h"

// ---------------------------------------------------------------------------
// Word lists

// n distinct English-like words, sorted by byte value: stems of one or two
// syllables, some with a prefix, each with a family of derived and inflected
// forms ("s", "'s", "ed", "ing", "ly", "ness", "ation", "ize", ...), a fifth
// of them capitalized names with a possessive. 100,000 words hold about
// 870,000 letters; their trie has about 250,000 states and their minimal
// acceptor about 37,000, close to Debian's "wamerican" list.
std::vector<std::string> bench_words(int n, uint32_t seed);

// The label of a word character: 'a'..'z' 1..26, '\'' 27, 'A'..'Z' 28..53;
// 0 for any other byte.
int bench_letter_label(unsigned char c);
// The label file of those characters ("<epsilon>\t0" first), one "SYMBOL\tN"
// a line.
std::string bench_letter_label_file();

// The words as one string chain each, all leaving one start state (state 0),
// without epsilons: the union a word-list compiler hands to determinization.
// A transducer (type 1) maps each word to itself.
Aut *bench_word_chains(const std::vector<std::string> &words, int type);

// The words with capitals folded to lower case, as labels 1..27.
std::vector<std::string> bench_lowercase_words(const std::vector<std::string> &words);

// ---------------------------------------------------------------------------
// Random machines

// A random costless NFA: `states` states (start 0, a tenth of them final),
// `arcs` arcs from uniformly random sources to uniformly random destinations,
// labels 1..labels, a fraction `eps` of the arcs labelled 0.
Aut *bench_random_nfa(int states, int arcs, int labels, double eps, uint32_t seed);

// A random weighted acyclic acceptor of n states whose three arcs a state go
// at most `window` states ahead, labels 1..8, integer costs.
Aut *bench_random_weighted(int n, int window, uint32_t seed);

// A random weighted acceptor with `arcs` arcs, four per state, over 200
// labels, with costs on the 1/4 grid (for storing and loading).
Aut *bench_random_machine(int arcs, uint32_t seed);

// Chains fanned out from one state: `chains` chains of `length` states each
// (the last one final); state 0 enters the heads of the first `fan` chains on
// label 1 and the heads of all of them on label 2. Every chain steps on label
// 3, or with `own_labels` chain i on label 3 + i. Costless. With one label
// the determinization has about 2 x length subsets of `fan` and `chains`
// states, with their own labels about chains x length singletons.
Aut *bench_fan_chains(int chains, int length, int fan, bool own_labels);

// ---------------------------------------------------------------------------
// Transducers

// A two-state letter rewrite over labels 1..letters: every letter maps to
// itself, except that `from` becomes `to` right after `after`.
Aut *bench_letter_rewrite(int letters, int from, int to, int after);

// ---------------------------------------------------------------------------
// Expressions (over the letter labels of bench_letter_label)

// An alternation of n words of bench_words: "w1|w2|...".
std::string bench_expr_alternation(int n, uint32_t seed);
// "(a|b|...|D)*A(a|b|...|D)^k" over the 30 letters a..z A..D.
std::string bench_expr_power(int k);
// The intersection of n "contains X somewhere" patterns over 30 letters:
// "(S*aS*)&(S*bS*)&..." with S the alternation of the 30 letters.
std::string bench_expr_contains(int n);

// ---------------------------------------------------------------------------
// Rule cascades (over the 26 letters a..z)

// The kinds of random rewrite rules in a cascade:
//   "dm"       `x y -> z / w _`: two letters to one after one letter;
//   "left", "right", "both"  a pattern of 1 to 3 letters to 1 to as many
//              letters, with a left, right or two-sided context of 1 or 2;
//   "optional" like "both" with any of the three contexts, every rule
//              optional;
//   "mixed"    any of the above, one rule in five optional;
//   "insert"   like "mixed", the replacement 1 to 3 letters whatever the
//              pattern's length (so that some rules insert).
extern const char *const kBenchCascadeKinds[7];

// n rules of the kind drawn from the seed, as a tamcascade rule file (mode
// keyword lines around the optional rules) and as a foma script that
// defines each rule (`define R0 [d m -> g || n _ ];`), composes them all in
// order (`.o.`) and saves the result in `save_path`.
struct BenchCascade {
  std::string rules;
  std::string foma;
};
BenchCascade bench_cascade(const std::string &kind, int n, uint32_t seed,
                           const std::string &save_path);
// The label file of the 26 letters ("<epsilon>\t0", then a..z 1..26).
std::string bench_cascade_label_file();

// ---------------------------------------------------------------------------
// The standard workloads of the benchmark table (each with its fixed seed)

// The 100,000-word list.
std::vector<std::string> bench_lexicon_words();
// Its union of string chains (an acceptor).
Aut *bench_lexicon_chains();
// The random NFA: 100,000 states, 300,000 arcs, 20 labels, 10% epsilons.
Aut *bench_nfa();
// The lexicon transducer: the trie of 86,000 lower-cased words as an
// identity transducer over labels 1..27.
Aut *bench_lexicon_transducer();
// Letter rewrite i (0..4) over 30 letters, composed in turn with the lexicon.
Aut *bench_rule(int i);
// The stored machine of 1,500,000 arcs.
Aut *bench_big_machine();
// 100 chains of 50,000 states, 70 of them entered on label 1 (5,000,001
// states); with `own_labels`, every chain on a label of its own.
Aut *bench_chains(bool own_labels);

// ---------------------------------------------------------------------------
// Stored machines

// Files holding make(n) stored in a class, one per (class, n), written on
// first use under $TMPDIR (else /tmp) and removed when the cache goes.
class BenchStoredFiles {
 public:
  explicit BenchStoredFiles(Aut *(*make)(int)) : make_(make) {}
  ~BenchStoredFiles();
  const std::string &get(AutClass *cls, int n);

 private:
  Aut *(*make_)(int);
  std::map<std::pair<std::string, int>, std::string> paths_;
};

// ---------------------------------------------------------------------------
// Whole programs

// A private folder for the files the benchmarks write, removed at exit.
class BenchScratch {
 public:
  BenchScratch();
  ~BenchScratch();
  BenchScratch(const BenchScratch &) = delete;
  BenchScratch &operator=(const BenchScratch &) = delete;
  // A path in the folder (the file is removed with it).
  std::string file(const std::string &name);
  // Writes the text to a file of the folder; its path.
  std::string write(const std::string &name, const std::string &text);

 private:
  std::string dir_;
  std::vector<std::string> files_;
};
// The one scratch folder of the process.
BenchScratch &bench_scratch();

// Runs a program (standard output to /dev/null) and waits for it, at most
// `limit` seconds (then it is killed); "" when it ran to a successful end,
// else what went wrong.
std::string bench_run(const std::vector<std::string> &args, double limit);
// The path of a program built next to the running one.
std::string bench_sibling_program(const char *name);
