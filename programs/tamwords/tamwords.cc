// tamwords: compiles a lexicon, one entry a line, into one automaton.
//
//   tamwords -l labels.lab [-S classes.scl] [-s] [-m | -M] [-F out.aut] [-v]
//            [lexicon file]
//
// Each entry is a regular expression or, with -s, a plain string; the result
// is the union of the entries, condensed. -m makes a map over whole texts:
// the closure of the lexicon united with the identity on every single label
// that is no entry. -M makes the map with the rewrite-rule compiler instead:
// an obligatory left-to-right rule without contexts whose mapping is the
// lexicon, so that every occurrence of an entry is rewritten (where entries
// overlap, each way of reading the text is an output).
//
// A list of plain strings whose every symbol names one label, without costs,
// is built directly as its minimal acceptor (the incremental construction
// over the sorted strings), which is the machine that uniting the strings'
// chains and condensing the union gives, state numbers included. The first
// string that the construction cannot take (a cost, a symbol with several
// labels, a tag, a label 0) sends the whole list down the defined path of
// unions and condensing.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "automaton/mergearcs.h"
#include "automaton/wordlist.h"
#include "programs/common/frame.h"
#include "rewrite/rewrite.h"

namespace {

const char kOptions[] = "l:S:d2?hvmMF:s";
const char kOptionsText[] =
    "\t[-m (buildMap)]\n\t[-M (use context-dependent compiler to build map)]\n"
    "\t[-F outputFile]\n\t[-v (show lines being compiled)]\n"
    "\t[-s entries in lines are strings, not regexps]\n\t[lexicon file]\n";
// The usage text shown when -l is missing words its -s line differently.
const char kMissingLabelsText[] =
    "\t[-m (buildMap)]\n\t[-M (use context-dependent compiler to build map)]\n"
    "\t[-F outputFile]\n\t[-v (show lines being compiled)]\n"
    "\t[-s (entries in lines are strings, not regexps)]\n\t[lexicon file]\n";

// The backspaces before the line counts and stage names.
constexpr int kBack = 26;

// The run's state lives to the end of the process.
TamFrame frame;

// Sets every arc cost and every final cost (of a final state) to 0, through
// the class's own slots; a class that cannot set arcs is made "basic" first.
Aut *make_costless(Aut *a) {
  if (AUTQueryProps(a, AUTPropCostless) & AUTPropCostless) return a;
  const uint32_t need = AUTClassHasNumstates | AUTClassHasSetarcs | AUTClassHasSetfinal;
  if (aut_class_flags(a->cls, need) != need) a = AUTAsClass(a, &aut_basic_class);
  std::vector<AutArc> arcs;
  const int n = a->cls->numstates(a);
  for (int s = 0; s < n; ++s) {
    AutArc *array = nullptr;
    const int k = a->cls->arcs(a, s, &array);
    arcs.assign(array, array + k);  // the class's array is valid only until the next call
    for (AutArc &arc : arcs) arc.cost = 0.0f;
    a->cls->setarcs(a, s, arcs.data(), k);
    if (a->cls->final(a, s) != kAutInfinity) a->cls->setfinal(a, s, 0.0f);
  }
  return a;
}

// The labels of plain strings, one per symbol, for the direct construction.
class PlainLabels {
 public:
  explicit PlainLabels(bool two_byte) {
    std::fill(std::begin(singles_), std::end(singles_), kUnknown);
    if (two_byte) pairs_.assign(1u << 16, kUnknown);
  }
  PlainLabels(const PlainLabels &) = delete;
  PlainLabels &operator=(const PlainLabels &) = delete;

  // The labels of an encoded plain string in which every symbol names
  // exactly one label (not 0) and nothing else stands; false for any other
  // string, which only the string compiler can take.
  bool read(const char *encoded, std::vector<int> *labels) {
    labels->clear();
    for (const unsigned char *p = (const unsigned char *)encoded; *p != 0;) {
      int label;
      if (*p == kTamEscapeMark || *p == kTamTokenOpen || *p == kTamCostOpen) return false;
      if (!pairs_.empty() && (*p & 0x80) && p[1] != 0) {
        int &slot = pairs_[(size_t)p[0] << 8 | p[1]];
        if (slot == kUnknown) slot = lookup(std::string((const char *)p, 2));
        label = slot;
        p += 2;
      } else {
        int &slot = singles_[*p];
        if (slot == kUnknown) slot = lookup(std::string(1, (char)*p));
        label = slot;
        ++p;
      }
      if (label <= 0) return false;
      labels->push_back(label);
    }
    return true;
  }

  // The labels of a string machine that is a chain of single arcs with equal
  // sides, cost 0 and final cost 0; false for any other machine.
  static bool read_chain(Aut *chain, std::vector<int> *labels) {
    labels->clear();
    if (chain->type != 0) return false;
    const int n = chain->cls->numstates(chain);
    if (chain->cls->start(chain) != 0) return false;
    for (int s = 0; s < n; ++s) {
      AutArc *arcs;
      const int k = chain->cls->arcs(chain, s, &arcs);
      const float final = chain->cls->final(chain, s);
      if (s + 1 == n) {
        if (k != 0 || final != 0.0f || std::signbit(final)) return false;
      } else {
        if (k != 1 || final != kAutInfinity) return false;
        const AutArc &a = arcs[0];
        if (a.in <= 0 || a.out != a.in || a.cost != 0.0f || std::signbit(a.cost) ||
            a.dest != s + 1)
          return false;
        labels->push_back(a.in);
      }
    }
    return true;
  }

 private:
  static constexpr int kUnknown = -1;
  // 0 when the symbol is no name, or names several labels or label 0.
  static int lookup(const std::string &symbol) {
    const TamLabelEntry *e = TAMFindName(symbol.c_str(), tam_label_set);
    return (e != nullptr && e->count == 1 && e->labels[0] > 0) ? e->labels[0] : 0;
  }
  // Per symbol of one byte, and of two bytes in two-byte mode: its label,
  // 0, or kUnknown before the first look-up.
  int singles_[256];
  std::vector<int> pairs_;
};

// The chain of a string of labels, as the string compiler builds it.
Aut *chain_of(const int *labels, size_t n) {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  int s = a->cls->addstates(a, 1);
  for (size_t i = 0; i < n; ++i) {
    const int next = a->cls->addstates(a, 1);
    const AutArc arc = {labels[i], labels[i], 0.0f, next};
    a->cls->addarcs(a, s, &arc, 1);
    s = next;
  }
  a->cls->setfinal(a, s, 0.0f);
  return a;
}

// Adds an entry to the lexicon as the defined path does: the first entry is
// the lexicon, each later one is united with it in place.
Aut *add_entry(Aut *lexicon, Aut *entry) {
  if (lexicon == nullptr) return entry;
  lexicon = AUTUnite(lexicon, entry, AUTConsume);
  aut_release(entry);
  return lexicon;
}

// The map by the rewrite-rule compiler: the lexicon L rewrites its input
// side as its output side wherever it occurs, obligatorily, left to right.
Aut *rule_map(Aut *lexicon, bool condensed) {
  if (frame.verbose) tam_progress(kBack, "Compacting...");
  if (!condensed) lexicon = TAMCondense(lexicon, AUTConsume);
  Aut *phi = AUTToAcceptor(lexicon, 1, AUTNorm);
  Aut *psi = AUTToAcceptor(lexicon, 2, AUTNorm);
  Aut *lambda = TAMCompileRegex("", tam_label_set);
  Aut *rho = TAMCompileRegex("", tam_label_set);
  phi = make_costless(phi);
  if (frame.verbose) tam_progress(kBack, "Compiling rewrite rule...");
  TamAlphabet *alphabet = TAMMakeAlphabet(tam_label_set);
  Aut *map = RWTRewrite(phi, psi, lambda, rho, lexicon, alphabet, RWTLeftToRight,
                        RWTRuleObligatory, AUTConsume);
  mem_hooks.free(alphabet);
  if (frame.verbose) fprintf(stderr, "done\n");
  return map;
}

// Merges the final states without arcs that agree bit for bit in final cost
// and potential into the first of them (the start stays as it is): what
// follows any of them is the same, so every path keeps its labels and costs.
Aut *merge_arcless_finals(Aut *a) {
  if (aut_class_flags(a->cls, AUTClassMutable) != AUTClassMutable)
    a = AUTAsClass(a, &aut_basic_class);
  const int n = a->cls->numstates(a), start = a->cls->start(a);
  std::map<std::pair<uint32_t, uint32_t>, int> first;
  std::vector<int> map((size_t)n), gone;
  for (int s = 0; s < n; ++s) {
    map[s] = s;
    AutArc *arcs;
    const float final = a->cls->final(a, s), potential = a->cls->potential(a, s);
    if (s == start || final == kAutInfinity || a->cls->arcs(a, s, &arcs) != 0) continue;
    std::pair<uint32_t, uint32_t> key;
    memcpy(&key.first, &final, 4);
    memcpy(&key.second, &potential, 4);
    auto [it, fresh] = first.emplace(key, s);
    if (!fresh) {
      map[s] = it->second;
      gone.push_back(s);
    }
  }
  if (gone.empty()) return a;
  aut_collapse_states(a, map.data());
  a->cls->deletestates(a, gone.data(), (int)gone.size());
  return a;
}

// The map by closure: (L | single labels that are no entry)*. Closing the
// raw union of the entries would give every entry's end an epsilon arc back
// to the start, which holds one arc per entry, and epsilon removal would
// copy those arcs onto every end. So a costless lexicon is condensed first
// (unless it already is): its map is the same machine but for the state
// numbers, since the condensed map is minimal either way. A weighted
// lexicon must keep the cost of every path through every state (condensing
// would fold costs that differ into their minimum and change the map's
// states), so only its ends without arcs are merged, by final cost.
Aut *closure_map(Aut *lexicon, bool condensed) {
  if (frame.verbose) fprintf(stderr, "Building map...");
  if (!condensed)
    lexicon = (AUTQueryProps(lexicon, AUTPropCostless) & AUTPropCostless)
                  ? TAMCondense(lexicon, AUTConsume)
                  : merge_arcless_finals(lexicon);
  // The entries' input side, costless, as a deterministic acceptor; the
  // lexicon itself keeps its costs.
  Aut *entries = make_costless(AUTToAcceptor(lexicon, 1, AUTNorm));
  entries = AUTDeterminizeMode(AUTDropEpsilonsMode(entries, AUTConsume), AUTConsume);

  Aut *singles = AUTNewEmpty(0, &aut_basic_class);
  singles->cls->addstates(singles, 2);
  singles->cls->setstart(singles, 0);
  singles->cls->setfinal(singles, 1, 0.0f);
  std::vector<AutArc> arcs;
  for (int i = 0; i < tam_label_set->count; ++i) {
    const int label = tam_label_set->labels[i];
    arcs.push_back(AutArc{label, label, 0.0f, 1});
  }
  singles->cls->addarcs(singles, 0, arcs.data(), (int)arcs.size());

  Aut *others = AUTDifferenceMode(singles, entries, AUTConsume);
  aut_release(entries);
  lexicon = AUTUnite(lexicon, others, AUTConsume);
  aut_release(others);
  lexicon = AUTKleene(lexicon, 0, AUTConsume);
  if (frame.verbose) fprintf(stderr, "done\n");
  return lexicon;
}

}  // namespace

int main(int argc, char **argv) {
  tam_frame_init(&frame, argv, kOptionsText);
  bool strings = false, map = false, rule = false;
  for (int c; (c = tam_frame_getopt(&frame, argc, argv, kOptions)) != -1;) {
    switch (c) {
      case 's':
        strings = true;
        break;
      case 'm':
        map = true;
        break;
      case 'M':
        map = rule = true;
        break;
      default:
        tam_frame_option(&frame, c);
    }
  }
  frame.options_text = kMissingLabelsText;
  tam_frame_require_labels(&frame);
  frame.options_text = kOptionsText;
  // Plain strings compile to acceptors, and the rewrite map needs a mapping.
  if (strings && rule) {
    fprintf(stderr, "%s: -s and -M cannot be combined: plain strings give -M no mapping\n",
            frame.program);
    tam_frame_usage(&frame);
  }
  tam_frame_open_input(&frame, argc, argv);
  tam_frame_load_labels(&frame);

  // With -s the strings gather in a word list while the direct construction
  // can take them; the defined path takes over at the first it cannot.
  Aut *lexicon = nullptr;
  AutWordList words;
  bool direct = strings;
  PlainLabels plain(tam_two_byte != 0);
  std::vector<int> labels;
  while (char *line = tam_frame_next_line(&frame)) {
    Aut *entry;
    if (strings) {
      tam_regex_labels = tam_label_set;
      tam_encode_plain_string(line);
      if (direct && plain.read(line, &labels)) {
        words.add(labels.data(), labels.size());
        entry = nullptr;
      } else {
        entry = TAMCompileString(line);
        if (direct && PlainLabels::read_chain(entry, &labels)) {
          words.add(labels.data(), labels.size());
          aut_release(entry);
          entry = nullptr;
        } else if (direct) {
          direct = false;
          for (size_t i = 0; i < words.size(); ++i) {
            size_t n;
            const int *w = words.word(i, &n);
            lexicon = add_entry(lexicon, chain_of(w, n));
          }
          words = AutWordList();
        }
      }
      if (entry != nullptr) lexicon = add_entry(lexicon, entry);
    } else {
      entry = TAMCompileRegex(line, tam_label_set);
      if (entry == nullptr)
        TAMReport("No machine built for this line", frame.line_number, kTamWarning);
      else
        lexicon = add_entry(lexicon, entry);
    }
    if (frame.verbose && frame.line_number % 100 == 0)
      tam_progress(kBack, "%d", frame.line_number);
  }

  // The direct construction gives the condensed lexicon at once.
  bool condensed = false;
  if (direct && words.size() > 0) {
    if (frame.verbose && !map) tam_progress(kBack, "Compacting...");
    lexicon = words.acceptor();
    condensed = true;
  }

  if (lexicon == nullptr) {
    tam_frame_no_machine(&frame);
  } else {
    if (rule)
      lexicon = rule_map(lexicon, condensed);
    else if (map)
      lexicon = closure_map(lexicon, condensed);
    if (!condensed || map) {
      if (frame.verbose) tam_progress(kBack, "Compacting...");
      lexicon = TAMCondense(lexicon, AUTConsume);
    }
    if (frame.verbose) tam_progress(kBack, "Dumping...");
    tam_frame_write(&frame, lexicon, true);
    if (frame.verbose) fprintf(stderr, "Done\n");
    aut_release(lexicon);
  }
  tam_frame_finish(&frame, true);
  return 0;
}
