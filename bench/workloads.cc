// Generated inputs of realistic size, from fixed seeds.
#include "bench/workloads.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unordered_set>

// Handed to posix_spawn in bench_run so that each child starts with this process's environment;
// the program has to declare it itself.
extern char **environ;

namespace {

// A weighted choice among strings.
struct Choice {
  const char *text;
  double weight;
};

class Picker {
 public:
  template <size_t N>
  explicit Picker(const Choice (&choices)[N]) {
    double sum = 0;
    for (const Choice &c : choices) {
      sum += c.weight;
      texts_.push_back(c.text);
      cumulative_.push_back(sum);
    }
  }
  const char *pick(std::mt19937 &rng) const {
    double r = uniform(rng) * cumulative_.back();
    size_t i = (size_t)(std::lower_bound(cumulative_.begin(), cumulative_.end(), r) -
                        cumulative_.begin());
    // The clamp keeps the index inside texts_ if lower_bound returns the end.
    return texts_[std::min(i, texts_.size() - 1)];
  }
  // mt19937 yields 32-bit values, so dividing by 2^32 gives a value in [0, 1) that never reaches
  // 1.
  static double uniform(std::mt19937 &rng) { return (double)rng() / 4294967296.0; }

 private:
  std::vector<const char *> texts_;
  std::vector<double> cumulative_;
};

// The empty onset and the empty coda in kCodas let a syllable begin or end on its vowel. Weights
// are relative, not probabilities.
const Choice kOnsets[] = {
    {"", 10}, {"b", 4},  {"c", 5},  {"d", 4},   {"f", 3},  {"g", 3},  {"h", 3},  {"j", 1},
    {"k", 1}, {"l", 4},  {"m", 4},  {"n", 3},   {"p", 4},  {"r", 4},  {"s", 6},  {"t", 5},
    {"v", 1}, {"w", 2},  {"bl", 1}, {"br", 1},  {"ch", 2}, {"cl", 1}, {"cr", 1}, {"dr", 1},
    {"fl", 1}, {"fr", 1}, {"gr", 1}, {"pl", 1}, {"pr", 2}, {"sh", 2}, {"sp", 1}, {"st", 2},
    {"str", 1}, {"th", 2}, {"tr", 2}, {"qu", 1}, {"wh", 1}, {"sc", 1}, {"z", 0.5}, {"y", 0.5}};
const Choice kVowels[] = {{"a", 8},  {"e", 8},  {"i", 7},  {"o", 6},  {"u", 3},
                          {"ea", 1}, {"ee", 1}, {"oo", 1}, {"ou", 1}, {"ai", 1},
                          {"y", 1},  {"io", 0.5}, {"ia", 0.5}};
const Choice kCodas[] = {{"", 12},   {"n", 5},    {"r", 4},    {"t", 4},     {"l", 3},
                         {"s", 3},   {"d", 2},    {"m", 2},    {"ng", 1},    {"nt", 1},
                         {"st", 1},  {"ck", 1},   {"ll", 1},   {"rt", 1},    {"nd", 1},
                         {"ss", 1},  {"x", 0.3},  {"ct", 0.5}, {"ble", 0.7}, {"tion", 1.2},
                         {"ture", 0.4}, {"ous", 0.5}, {"ic", 0.6}, {"al", 0.6}};
const Choice kPrefixes[] = {{"un", 3},   {"re", 3},  {"in", 2},    {"dis", 2}, {"over", 1},
                            {"pre", 1},  {"non", 1}, {"mis", 1},   {"out", 1}, {"under", 1},
                            {"sub", 1},  {"inter", 1}, {"de", 1},  {"con", 2}, {"com", 1},
                            {"ex", 1},   {"pro", 1}};

// Families of endings: a stem takes a family with its probability, and each
// ending of the family with the ending's own.
struct Ending {
  const char *text;
  double p;
};
struct Family {
  double p;
  std::vector<Ending> endings;
};
// Each family is tried on its own with its p, and each ending of a chosen family on its own with
// its p. A stem can take several families or none, and the same ending text may come from two
// families; the seen set drops such duplicates.
const Family kFamilies[] = {
    {0.55, {{"", 0.95}, {"s", 0.8}, {"'s", 0.5}}},
    {0.35, {{"ed", 0.9}, {"ing", 0.9}, {"er", 0.4}, {"ers", 0.35}, {"er's", 0.2}, {"es", 0.1}}},
    {0.18, {{"ly", 0.8}, {"ness", 0.6}, {"ness's", 0.3}, {"est", 0.3}, {"ful", 0.2},
            {"less", 0.2}}},
    {0.12, {{"ation", 0.9}, {"ations", 0.8}, {"ation's", 0.5}, {"ational", 0.3},
            {"ationally", 0.2}}},
    {0.12, {{"al", 0.9}, {"ally", 0.7}, {"ism", 0.4}, {"ist", 0.4}, {"ists", 0.35},
            {"ist's", 0.2}, {"ity", 0.3}, {"ities", 0.25}}},
    {0.10, {{"ize", 0.9}, {"ized", 0.85}, {"izes", 0.85}, {"izing", 0.85}, {"ization", 0.5},
            {"izations", 0.4}, {"ization's", 0.3}, {"izer", 0.2}, {"izers", 0.2}}},
    {0.08, {{"ment", 0.9}, {"ments", 0.8}, {"ment's", 0.5}}},
    {0.06, {{"able", 0.9}, {"ably", 0.5}, {"ability", 0.3}}},
};

// These are the 30 letters that letter_alternation joins into "(a|b|...|D)" for the expression
// workloads.
const char kExprLetters[] = "abcdefghijklmnopqrstuvwxyzABCD";  // 30 letters

std::string letter_alternation() {
  std::string s = "(";
  for (const char *p = kExprLetters; *p; ++p) {
    if (p != kExprLetters) s += '|';
    s += *p;
  }
  return s + ")";
}

}  // namespace

// Makes stems of one or two syllables with equal odds (the syllables table), adds a prefix one
// time in ten, and expands each stem into its forms. The loop runs until n distinct words exist,
// so a seed always gives the same list. The result is sorted by byte value, which puts capitalized
// words before lower-case ones.
std::vector<std::string> bench_words(int n, uint32_t seed) {
  static const Picker onsets(kOnsets), vowels(kVowels), codas(kCodas), prefixes(kPrefixes);
  static const int syllables[] = {1, 1, 2, 2};
  std::mt19937 rng(seed);
  std::unordered_set<std::string> seen;
  std::vector<std::string> words;
  words.reserve((size_t)n);
  while ((int)words.size() < n) {
    int k = syllables[rng() % 4];
    std::string stem;
    for (int i = 0; i < k; ++i) {
      stem += onsets.pick(rng);
      stem += vowels.pick(rng);
      stem += codas.pick(rng);
    }
    if (Picker::uniform(rng) < 0.1) stem = prefixes.pick(rng) + stem;
    std::vector<const char *> forms;
    if (Picker::uniform(rng) < 0.2) {
      // Every onset, vowel and prefix starts with a lower-case letter or is empty, and the vowel
      // is never empty, so stem[0] is always a lower-case letter that this turns into upper case.
      // A capitalized stem gets only the bare form and, 85% of the time, "'s".
      stem[0] = (char)(stem[0] - 'a' + 'A');
      forms.push_back("");
      if (Picker::uniform(rng) < 0.85) forms.push_back("'s");
    } else {
      for (const Family &f : kFamilies)
        if (Picker::uniform(rng) < f.p)
          for (const Ending &e : f.endings)
            if (Picker::uniform(rng) < e.p) forms.push_back(e.text);
      // With no ending drawn, the bare stem still counts as a word.
      if (forms.empty()) forms.push_back("");
    }
    for (const char *form : forms) {
      std::string w = stem + form;
      if (seen.insert(w).second) {
        words.push_back(w);
        // The break stops partway through the forms once n is reached, and the while condition
        // then ends the outer loop.
        if ((int)words.size() == n) break;
      }
    }
  }
  std::sort(words.begin(), words.end());
  return words;
}

// a..z map to 1..26, the apostrophe to 27, and A..Z to 28..53, so 'C' gives 30. Any other byte
// gives 0, the label the label file names <epsilon>.
int bench_letter_label(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 1;
  if (c == '\'') return 27;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 28;
  return 0;
}

// Writes one tab-separated line per byte with a nonzero label, in byte order, after the epsilon
// line. This is the same map bench_letter_label applies.
std::string bench_letter_label_file() {
  std::string text = "<epsilon>\t0\n";
  for (int c = 0; c < 256; ++c) {
    int label = bench_letter_label((unsigned char)c);
    if (label) text += std::string(1, (char)c) + "\t" + std::to_string(label) + "\n";
  }
  return text;
}

// Builds exactly one state per letter plus state 0. Each word gets its own chain leaving state 0,
// so chains share only the start, and prefixes are not merged until a later determinization. An
// empty word makes state 0 final.
Aut *bench_word_chains(const std::vector<std::string> &words, int type) {
  size_t letters = 0;
  for (const std::string &w : words) letters += w.size();
  Aut *a = AUTNewEmpty(type, &aut_basic_class);
  a->cls->addstates(a, (int)(letters + 1));
  a->cls->setstart(a, 0);
  int next = 1;
  for (const std::string &w : words) {
    int prev = 0;
    for (unsigned char c : w) {
      int label = bench_letter_label(c);
      AutArc arc = {label, label, 0.0f, next};
      a->cls->addarcs(a, prev, &arc, 1);
      // next hands out state numbers in order, and the total of letters fixed at the top covers
      // them all.
      prev = next++;
    }
    a->cls->setfinal(a, prev, 0.0f);
  }
  return a;
}

std::vector<std::string> bench_lowercase_words(const std::vector<std::string> &words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (std::string w : words) {
    for (char &c : w)
      if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    out.push_back(std::move(w));
  }
  return out;
}

// Arcs are first collected per source state so that each state's arcs are set with a single
// setarcs call. About eps of them carry label 0 on both sides. State 0 is the start, and each
// state is final with odds of one in ten.
Aut *bench_random_nfa(int states, int arcs, int labels, double eps, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<AutArc>> out((size_t)states);
  for (int i = 0; i < arcs; ++i) {
    int src = (int)(rng() % (uint32_t)states);
    int dest = (int)(rng() % (uint32_t)states);
    int label = Picker::uniform(rng) < eps ? 0 : 1 + (int)(rng() % (uint32_t)labels);
    out[(size_t)src].push_back({label, label, 0.0f, dest});
  }
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, states);
  a->cls->setstart(a, 0);
  for (int s = 0; s < states; ++s) {
    // The final-state draws follow all arc draws, so changing the arc count shifts which states
    // become final.
    if (rng() % 10 == 0) a->cls->setfinal(a, s, 0.0f);
    const std::vector<AutArc> &v = out[(size_t)s];
    if (!v.empty()) a->cls->setarcs(a, s, v.data(), (int)v.size());
  }
  return a;
}

// An acyclic machine in which each arc of state s goes forward to one of the next min(window,
// n-s-1) states. With n = 10 and window = 4, state 7 reaches only 8 or 9. The last state is always
// final and has no arcs.
Aut *bench_random_weighted(int n, int window, uint32_t seed) {
  std::mt19937 rng(seed);
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, n);
  a->cls->setstart(a, 0);
  for (int s = 0; s < n; ++s) {
    // The || skips the one-in-ten draw for the last state, which is final in any case; its final
    // cost is still drawn.
    if (s + 1 >= n || rng() % 10 == 0) a->cls->setfinal(a, s, (float)(rng() % 4));
    if (s + 1 >= n) continue;
    AutArc v[3];
    for (AutArc &arc : v) {
      arc.dest = s + 1 + (int)(rng() % (uint32_t)std::min(window, n - s - 1));
      arc.in = arc.out = 1 + (int)(rng() % 8);
      arc.cost = (float)(rng() % 10);
    }
    a->cls->setarcs(a, s, v, 3);
  }
  return a;
}

// State 0 sends fan arcs labeled 1 to the heads of the first fan chains and one arc labeled 2 to
// every head. fan must therefore not exceed chains, or the label-1 arcs point past the last state.
// Each chain has length states in a line, and its last state is final. With own_labels, chain c
// reads label 3 + c; otherwise every chain reads 3.
Aut *bench_fan_chains(int chains, int length, int fan, bool own_labels) {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, 1 + chains * length);
  a->cls->setstart(a, 0);
  std::vector<AutArc> arcs;
  for (int c = 0; c < fan; ++c) arcs.push_back(AutArc{1, 1, 0.0f, 1 + c * length});
  for (int c = 0; c < chains; ++c) arcs.push_back(AutArc{2, 2, 0.0f, 1 + c * length});
  a->cls->setarcs(a, 0, arcs.data(), (int)arcs.size());
  for (int c = 0; c < chains; ++c) {
    const int head = 1 + c * length, label = own_labels ? 3 + c : 3;
    for (int k = 0; k + 1 < length; ++k) {
      const AutArc arc = {label, label, 0.0f, head + k + 1};
      a->cls->setarcs(a, head + k, &arc, 1);
    }
    a->cls->setfinal(a, head + length - 1, 0.0f);
  }
  return a;
}

// The last state gets no arcs, so the machine has 4 * (arcs / 4) arcs. For example, 1,500,000 arcs
// give 375,001 states.
Aut *bench_random_machine(int arcs, uint32_t seed) {
  std::mt19937 rng(seed);
  int nstates = arcs / 4 + 1;
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, nstates);
  a->cls->setstart(a, 0);
  for (int s = 0; s + 1 < nstates; ++s) {
    AutArc v[4];
    for (AutArc &arc : v) {
      arc.in = arc.out = 1 + (int)(rng() % 200);
      arc.cost = (float)(rng() % 8) * 0.25f;
      arc.dest = (int)(rng() % (uint32_t)nstates);
    }
    a->cls->setarcs(a, s, v, 4);
  }
  a->cls->setfinal(a, nstates - 1, 0.0f);
  return a;
}

// Two states, both final, each with one arc per letter 1..letters. Reading `after` leads to state
// 1 and any other letter back to 0, so `from` is written as `to` only right after `after`.
// bench_rule(0) has from 1, to 2, after 3, and turns label sequence 3 1 into 3 2.
Aut *bench_letter_rewrite(int letters, int from, int to, int after) {
  Aut *t = AUTNewEmpty(1, &aut_basic_class);
  t->cls->addstates(t, 2);
  t->cls->setstart(t, 0);
  std::vector<AutArc> v;
  for (int s = 0; s < 2; ++s) {
    t->cls->setfinal(t, s, 0.0f);
    v.clear();
    for (int l = 1; l <= letters; ++l) {
      int out = s == 1 && l == from ? to : l;
      v.push_back({l, out, 0.0f, l == after ? 1 : 0});
    }
    t->cls->setarcs(t, s, v.data(), (int)v.size());
  }
  return t;
}

// The words of bench_words joined by '|', with no grouping around them.
std::string bench_expr_alternation(int n, uint32_t seed) {
  std::vector<std::string> words = bench_words(n, seed);
  std::string text;
  for (const std::string &w : words) {
    if (!text.empty()) text += '|';
    text += w;
  }
  return text;
}

// The letter alternation starred, then "A", then the alternation followed by "^k".
std::string bench_expr_power(int k) {
  std::string sigma = letter_alternation();
  return sigma + "*A" + sigma + "^" + std::to_string(k);
}

// Joins one starred-context term per letter with '&'. The loop also stops at the end of
// kExprLetters, so any n above 30 gives 30 terms.
std::string bench_expr_contains(int n) {
  std::string sigma = letter_alternation();
  std::string text;
  for (int i = 0; i < n && kExprLetters[i]; ++i) {
    if (i) text += '&';
    text += "(" + sigma + "*" + std::string(1, kExprLetters[i]) + sigma + "*)";
  }
  return text;
}

std::vector<std::string> bench_lexicon_words() { return bench_words(100000, 2024); }

Aut *bench_lexicon_chains() { return bench_word_chains(bench_lexicon_words(), 0); }

Aut *bench_nfa() { return bench_random_nfa(100000, 300000, 20, 0.1, 4242); }

Aut *bench_lexicon_transducer() {
  // Lowercasing can make two generated words equal, and the chains keep both copies until the
  // determinization here.
  Aut *chains = bench_word_chains(bench_lowercase_words(bench_words(86000, 7)), 1);
  return AUTDeterminizeMode(chains, AUTConsume);
}

// Rule i works on labels 1 + 5i, 2 + 5i and 3 + 5i, so the five rules of the cascade touch
// disjoint letters within the 30.
Aut *bench_rule(int i) { return bench_letter_rewrite(30, 1 + 5 * i, 2 + 5 * i, 3 + 5 * i); }

Aut *bench_big_machine() { return bench_random_machine(1500000, 2024); }

// 100 chains of 50,000 states with a fan of 70, that is 5,000,001 states.
Aut *bench_chains(bool own_labels) { return bench_fan_chains(100, 50000, 70, own_labels); }

// These are the kind strings that bench_cascade tests; any other string follows the random-sides
// path with every rule obligatory.
const char *const kBenchCascadeKinds[7] = {"dm",       "left",  "right", "both",
                                           "optional", "mixed", "insert"};

namespace {

// Letters drawn from a..z, each between blanks as both languages read them.
std::string cascade_letters(std::mt19937 &rng, int n) {
  // The letters are separated by single blanks, so that each is read as a separate symbol.
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += (char)('a' + rng() % 26);
  }
  return s;
}

// Inclusive on both ends and needs hi >= lo: between(rng, 1, 3) yields 1, 2 or 3.
int between(std::mt19937 &rng, int lo, int hi) {
  return lo + (int)(rng() % (uint32_t)(hi - lo + 1));
}

}  // namespace

// Draws n random rules and writes each twice: as lines in c.rules, and as a define in c.foma. The
// defines are then composed in order with .o., and the stack is saved to save_path. The draws
// depend on kind, so the same seed gives different rules per kind.
BenchCascade bench_cascade(const std::string &kind, int n, uint32_t seed,
                           const std::string &save_path) {
  std::mt19937 rng(seed);
  BenchCascade c;
  std::string names;
  for (int i = 0; i < n; ++i) {
    std::string pattern, replacement, left, right;
    bool optional = kind == "optional";
    // The "dm" rules have a fixed shape: a two-letter pattern, a one-letter replacement and a
    // one-letter left context, with no right context.
    if (kind == "dm") {
      pattern = cascade_letters(rng, 2);
      replacement = cascade_letters(rng, 1);
      left = cascade_letters(rng, 1);
    } else {
      const int length = between(rng, 1, 3);
      pattern = cascade_letters(rng, length);
      // The replacement is never longer than the pattern except for "insert", where it may be up
      // to three letters whatever the pattern's length.
      replacement = cascade_letters(rng, between(rng, 1, kind == "insert" ? 3 : length));
      // 0 gives only a left context, 1 only a right, and 2 both; "optional", "mixed" and "insert"
      // draw the sides at random.
      int sides = kind == "left"    ? 0
                  : kind == "right" ? 1
                  : kind == "both"  ? 2
                                    : between(rng, 0, 2);
      if (sides != 1) left = cascade_letters(rng, between(rng, 1, 2));
      if (sides != 0) right = cascade_letters(rng, between(rng, 1, 2));
      // For "mixed" and "insert", about one rule in five is optional.
      if (kind == "mixed" || kind == "insert") optional = rng() % 5 == 0;
    }
    const std::string rule = pattern + " -> " + replacement + " / " + left + " _ " + right;
    // An optional rule is bracketed by "optional" and "obligatory" lines, so the rules after it
    // return to obligatory.
    c.rules += optional ? "optional\n" + rule + "\nobligatory\n" : rule + "\n";
    const std::string name = "R" + std::to_string(i);
    c.foma += "define " + name + " [" + pattern + (optional ? " (->) " : " -> ") + replacement +
              " || " + left + " _ " + right + " ];\n";
    names += (i ? " .o. " : "") + name;
  }
  c.foma += "regex " + names + ";\nsave stack " + save_path + "\n";
  return c;
}

std::string bench_cascade_label_file() {
  std::string text = "<epsilon>\t0\n";
  for (int i = 0; i < 26; ++i)
    text += std::string(1, (char)('a' + i)) + "\t" + std::to_string(i + 1) + "\n";
  return text;
}

// Removes every file that get created.
BenchStoredFiles::~BenchStoredFiles() {
  for (auto &entry : paths_) unlink(entry.second.c_str());
}

// Each (class name, size) pair is built once: an empty path means the file is not made yet.
// mkstemp reserves a unique name, and AUTDump then writes the machine, copied into cls, over it.
// The program aborts if no temporary file can be made.
const std::string &BenchStoredFiles::get(AutClass *cls, int n) {
  std::string &path = paths_[{cls->name, n}];
  if (path.empty()) {
    const char *dir = getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/tamsel-bench-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) abort();
    close(fd);
    Aut *a = make_(n);
    Aut *stored = cls->copy(a, cls);
    AUTDump(name.c_str(), stored);
    aut_release(stored);
    aut_release(a);
    path = name;
  }
  return path;
}

// Makes a private directory under TMPDIR, or /tmp when TMPDIR is unset or empty, and aborts if
// that fails.
BenchScratch::BenchScratch() {
  const char *tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tamsel-bench-XXXXXX";
  if (!mkdtemp(templ.data())) abort();
  dir_ = templ;
}

// Removes the recorded files before the directory, since rmdir only removes an empty one.
BenchScratch::~BenchScratch() {
  for (const std::string &f : files_) unlink(f.c_str());
  rmdir(dir_.c_str());
}

// Only records the path for removal and does not create the file; asking for the same name twice
// records it twice.
std::string BenchScratch::file(const std::string &name) {
  std::string path = dir_ + "/" + name;
  files_.push_back(path);
  return path;
}

std::string BenchScratch::write(const std::string &name, const std::string &text) {
  std::string path = file(name);
  FILE *f = fopen(path.c_str(), "w");
  // Any failure to open, write in full or close aborts the program.
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) abort();
  return path;
}

// A single scratch directory per process, made on first use and removed at exit.
BenchScratch &bench_scratch() {
  static BenchScratch s;
  return s;
}

// Runs args[0] as a path, with no PATH search, with stdout sent to /dev/null and stderr inherited.
// It polls without blocking, every 1 ms during the first second and every 20 ms after. It returns
// "" only on a normal exit with status 0, and otherwise a short message.
std::string bench_run(const std::vector<std::string> &args, double limit) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return "cannot start " + args[0];
  timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int status;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // An error from waitpid ends the wait without killing the child.
    if (done < 0) return "lost " + args[0];
    clock_gettime(CLOCK_MONOTONIC, &now);
    double elapsed = (double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) * 1e-9;
    if (elapsed > limit) {
      kill(pid, SIGKILL);
      // Waits for the killed child so that it does not stay a zombie.
      waitpid(pid, &status, 0);
      return "did not finish within " + std::to_string((int)limit) + " s";
    }
    usleep(elapsed < 1 ? 1000 : 20000);
  }
  // Death by a signal and a nonzero exit both give the same message.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return args[0] + " failed";
}

std::string bench_sibling_program(const char *name) {
  char self[4096];
  // readlink does not add a terminating zero, hence the byte kept back here and the '\0' stored
  // after it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = '\0';
  std::string path = self;
  // If the link has no '/', rfind returns npos, npos + 1 wraps to 0, and the bare name is
  // returned.
  return path.substr(0, path.rfind('/') + 1) + name;
}
