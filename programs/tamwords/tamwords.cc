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
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

// The map by the rewrite-rule compiler: the lexicon L rewrites its input
// side as its output side wherever it occurs, obligatorily, left to right.
Aut *rule_map(Aut *lexicon) {
  if (frame.verbose) tam_progress(kBack, "Compacting...");
  lexicon = TAMCondense(lexicon, AUTConsume);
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

// The map by closure: (L | single labels that are no entry)*.
Aut *closure_map(Aut *lexicon) {
  if (frame.verbose) fprintf(stderr, "Building map...");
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

  Aut *lexicon = nullptr;
  while (char *line = tam_frame_next_line(&frame)) {
    Aut *entry;
    if (strings) {
      tam_regex_labels = tam_label_set;
      tam_encode_plain_string(line);
      entry = TAMCompileString(line);
    } else {
      entry = TAMCompileRegex(line, tam_label_set);
    }
    if (entry == nullptr) {
      TAMReport("No machine built for this line", frame.line_number, kTamWarning);
    } else if (lexicon == nullptr) {
      lexicon = entry;
    } else {
      lexicon = AUTUnite(lexicon, entry, AUTConsume);
      aut_release(entry);
    }
    if (frame.verbose && frame.line_number % 100 == 0)
      tam_progress(kBack, "%d", frame.line_number);
  }

  if (lexicon == nullptr) {
    tam_frame_no_machine(&frame);
  } else {
    if (rule)
      lexicon = rule_map(lexicon);
    else if (map)
      lexicon = closure_map(lexicon);
    if (frame.verbose) tam_progress(kBack, "Compacting...");
    lexicon = TAMCondense(lexicon, AUTConsume);
    if (frame.verbose) tam_progress(kBack, "Dumping...");
    tam_frame_write(&frame, lexicon, true);
    if (frame.verbose) fprintf(stderr, "Done\n");
    aut_release(lexicon);
  }
  tam_frame_finish(&frame, true);
  return 0;
}
