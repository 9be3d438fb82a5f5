// tammorph: compiles inflectional paradigms (-p) and a lexicon of stems into
// one automaton of word forms.
//
// The paradigm file defines paradigms, each with a class (an expression,
// normally one bracketed class label) and affix lines:
//
//   paradigm NAME [PARENT]     a new paradigm, derived from PARENT's forms
//   suffix AFFIX TAIL          forms  class AFFIX TAIL
//   prefix AFFIX TAIL          forms  AFFIX class TAIL
//   circumfix L...R TAIL       forms  L class R TAIL
//
// The union of all paradigms is the top of a replace automaton whose slot k
// holds the lexicon entries that carry class label k; expanding it puts every
// stem of a class where its paradigms carry the class label. The lexicon
// (the operand or standard input) holds one entry, an acceptor expression,
// per line.
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "programs/common/frame.h"

namespace {

const char kOptions[] = "l:S:d2?hvF:p:";
const char kOptionsText[] =
    "\t-p paradigm-file\n\t[-F outputFile]\n\t[-v (show lines being compiled)]\n\t[lexicon file]\n";

enum AffixKind { kSuffix = 0, kPrefix = 1, kCircumfix = 2 };

// The entries of one class label.
struct Slot {
  Aut *aut = nullptr;   // "basic"; empty until an entry arrives
  bool filled = false;  // an entry arrived
  bool seen = false;    // the entry being added carries the label
};

// The run's state. Every label of a paradigm's class has a slot, kept by
// label; a label that is not a class has none.
struct Morph {
  TamLabelSet *set = nullptr;
  std::map<int, Slot> slots;
  Aut *closed = nullptr;   // union of the closed paradigms
  Aut *current = nullptr;  // the current paradigm's forms
  Aut *cls = nullptr;      // the current paradigm's class machine
  bool derived = false;
};

// The fields of a line split like "%s %s %[^\n]": two words and the rest of
// the line (its trailing blanks kept); returns how many were found.
int split_fields(const char *line, std::string *keyword, std::string *second, std::string *rest) {
  std::string *words[2] = {keyword, second};
  const char *p = line;
  int n = 0;
  for (std::string *w : words) {
    while (*p && isspace((unsigned char)*p)) ++p;
    if (!*p) return n;
    const char *b = p;
    while (*p && !isspace((unsigned char)*p)) ++p;
    w->assign(b, p);
    ++n;
  }
  while (*p && isspace((unsigned char)*p)) ++p;
  if (!*p) return n;
  const char *b = p;
  while (*p && *p != '\n') ++p;
  if (p == b) return n;
  rest->assign(b, p);
  return 3;
}

// Removes epsilons, then determinizes and minimizes a costless acceptor;
// anything else (costs, a transducer) is minimized through label and cost
// codes, which always ends: weighted determinization has no finite result
// for some weighted cycles, and minimization takes acceptors only.
Aut *condense(Aut *a) { return TAMCondense(a, AUTConsume); }

// Compiles a paradigm's class and gives each of its labels an (empty) slot.
Aut *morph_compile_class(Morph *m, const std::string &name, const char *line, int line_number) {
  Aut *c = condense(TAMCompileRegex(name.c_str(), m->set));
  if (AUTStateCount(c) != 2 || c->type != 0)
    tam_reportf(line_number, kTamWarning,
                "Suspicious paradigm class specification: %s.\nProceeding at your own risk.",
                line);
  const int max = m->set->max;
  AutStateIter states;
  state_iter_open(&states, c);
  for (int s; (s = state_iter_next(&states)) != -1;) {
    AutArcIter it = aut_arcs_open(c, s);
    for (const AutArc *a; !aut_arc_done(a = aut_arc_next(&it));) {
      const int k = a->in;
      // Label 0 is never a class: a slot there would swallow every empty
      // arc of the paradigms.
      if (k < 1 || k > max) continue;
      Slot &slot = m->slots[k];
      if (slot.aut == nullptr) slot.aut = AUTNewEmpty(0, &aut_basic_class);
    }
    aut_arcs_close(&it);
  }
  state_iter_close(&states);
  return c;
}

// Sets every arc and final cost of the acceptor to 0 and condenses it again.
Aut *costless(Aut *a) {
  if (a->type != 0 || AUTQueryProps(a, AUTPropCostless) == AUTPropCostless) return a;
  a = AUTAsClass(a, &aut_basic_class);
  std::vector<AutArc> arcs;
  AutStateIter states;
  state_iter_open(&states, a);
  for (int s; (s = state_iter_next(&states)) != -1;) {
    AutArc *array;
    const int n = a->cls->arcs(a, s, &array);
    arcs.assign(array, array + n);
    for (AutArc &arc : arcs) arc.cost = 0.0f;
    a->cls->setarcs(a, s, arcs.data(), n);
    if (a->cls->final(a, s) != kAutInfinity) a->cls->setfinal(a, s, 0.0f);
  }
  state_iter_close(&states);
  return TAMCondense(a, AUTConsume);
}

// The forms of the closed paradigms that hold the parent expression, with
// the parent rewritten to the new class; null when there are none.
Aut *morph_derive_paradigm(Morph *m, const std::string &name, const std::string &parent) {
  Aut *p = nullptr;
  if (m->closed != nullptr) {
    std::string holds = "([<sigma>]*)(" + parent + ")([<sigma>]*)";
    p = TAMCompileRegex(holds.c_str(), m->set);
    p = condense(AUTIntersectMode(p, m->closed, AUTConsume));
    if (AUTStateCount(p) > 0) {
      std::string rename = "([<sigma>]*)((" + parent + "):(" + name + "))([<sigma>]*)";
      Aut *rewrite = TAMCompileRegex(rename.c_str(), m->set);
      p = AUTPipeMode(p, rewrite, AUTConsume);
      p = condense(AUTToAcceptor(p, 2, AUTConsume));
      aut_release(rewrite);
      return p;
    }
  }
  if (p != nullptr) aut_release(p);
  fprintf(stderr, "No specification found for parent: %s\n", parent.c_str());
  return nullptr;
}

// Adds the forms of one affix line to the current paradigm.
void morph_add_affix(Morph *m, const std::string &affix, const std::string &tail, AffixKind kind,
                     int line_number) {
  Aut *left = nullptr, *a = nullptr, *x = nullptr;
  Aut *t = TAMCompileRegex(tail.c_str(), m->set);
  switch (kind) {
    case kSuffix:
      a = TAMCompileRegex(affix.c_str(), m->set);
      x = AUTCatenate(m->cls, a, AUTNorm);
      break;
    case kPrefix:
      a = TAMCompileRegex(affix.c_str(), m->set);
      x = AUTCatenate(a, m->cls, AUTNorm);
      break;
    case kCircumfix: {
      size_t dots = affix.find("...");
      if (dots == std::string::npos) {
        tam_reportf(line_number, kTamWarning, "Incorrect circumfix specification: %s",
                    aut_quote(affix).c_str());
        aut_release(t);
        return;
      }
      left = TAMCompileRegex(affix.substr(0, dots).c_str(), m->set);
      a = TAMCompileRegex(affix.substr(dots + 3).c_str(), m->set);
      x = AUTCatenate(AUTCatenate(left, m->cls, AUTNorm), a, AUTConsume);
      break;
    }
  }
  x = AUTCatenate(x, t, AUTConsume);
  if (m->derived) {
    // A derived paradigm's own affix line replaces the inherited forms that
    // end in the same tail, whatever their costs.
    std::string ends = "([<sigma>]*)(" + tail + ")";
    Aut *d = costless(TAMCompileRegex(ends.c_str(), m->set));
    m->current = AUTDifferenceMode(m->current, d, AUTConsume);
    aut_release(d);
  }
  m->current = AUTUnite(m->current, x, AUTConsume);
  aut_release(a);
  if (left != nullptr) aut_release(left);
  aut_release(t);
  aut_release(x);
}

// Adds the current paradigm to the closed ones and forgets it.
void morph_close_paradigm(Morph *m) {
  if (m->current != nullptr) {
    if (m->closed == nullptr) {
      m->closed = m->current;
    } else {
      m->closed = AUTUnite(m->closed, m->current, AUTConsume);
      aut_release(m->current);
    }
    m->current = nullptr;
  }
  if (m->cls != nullptr) aut_release(m->cls);
  m->cls = nullptr;
  m->derived = false;
}

void read_paradigms(Morph *m, FILE *file, const char *name) {
  char buffer[kTamLineSize];
  int line_number = 0;
  std::string keyword, second, rest;
  while (const char *line = TAMReadLogicalLine(file, buffer, kTamLineSize, &line_number)) {
    const int fields = split_fields(line, &keyword, &second, &rest);
    if (fields == 0) continue;
    const char *word = keyword.c_str();
    if (strcasecmp(word, "paradigm") == 0) {
      morph_close_paradigm(m);
      if (fields == 1) {
        tam_reportf(line_number, kTamWarning,
                    "Inappropriate paradigm specification: %s.\nNo paradigm being built here",
                    line);
        continue;
      }
      m->cls = morph_compile_class(m, second, line, line_number);
      if (fields == 2) {
        m->current = AUTNewEmpty(0, &aut_basic_class);
      } else {
        m->derived = true;
        m->current = morph_derive_paradigm(m, second, rest);
      }
      continue;
    }
    AffixKind kind;
    if (strcasecmp(word, "suffix") == 0)
      kind = kSuffix;
    else if (strcasecmp(word, "prefix") == 0)
      kind = kPrefix;
    else if (strcasecmp(word, "circumfix") == 0)
      kind = kCircumfix;
    else
      continue;  // not a line of this file's language
    // Lines outside a paradigm, or in one whose parent was not found.
    if (m->current == nullptr) continue;
    if (fields < 3) {
      tam_reportf(line_number, kTamWarning,
                  "Incomplete affix specification (an affix and a tail are needed): %s.\n"
                  "No forms added here",
                  line);
      continue;
    }
    morph_add_affix(m, second, rest, kind, line_number);
  }
  // A stream that failed to read is no end of the paradigms.
  if (ferror(file)) tam_reportf(line_number, 1, "Can't read %s ", name);
  fclose(file);
  morph_close_paradigm(m);
}

// Adds one lexicon entry to the slots of the class labels it carries.
void add_entry(Morph *m, const char *line, int line_number) {
  Aut *e = TAMCompileRegex(line, m->set);
  if (e == nullptr) {
    TAMReport("No machine built for this line", line_number, kTamWarning);
    return;
  }
  if (e->type != 0) {
    tam_reportf(line_number, kTamWarning, "Entry should not specify a transducer: %s",
                aut_quote(line).c_str());
    aut_release(e);
    return;
  }
  // The distinct class labels of the entry, gathered before any union so
  // that no iterator is open while the slots change.
  std::vector<int> labels;
  AutStateIter states;
  state_iter_open(&states, e);
  for (int s; (s = state_iter_next(&states)) != -1;) {
    AutArcIter it = aut_arcs_open(e, s);
    for (const AutArc *a; !aut_arc_done(a = aut_arc_next(&it));) {
      const int k = a->in;
      auto slot = m->slots.find(k);
      if (slot == m->slots.end() || slot->second.seen) continue;
      slot->second.seen = true;
      labels.push_back(k);
    }
    aut_arcs_close(&it);
  }
  state_iter_close(&states);
  // The entries of a slot are united here and minimized once at the end:
  // the same language as minimizing after every entry, in linear time.
  for (int k : labels) {
    Slot &slot = m->slots[k];
    slot.aut = AUTUnite(slot.aut, e, AUTConsume);
    slot.filled = true;
    slot.seen = false;
  }
  if (labels.empty())
    tam_reportf(line_number, kTamWarning, "Cannot find paradigm associated with entry: %s",
                aut_quote(line).c_str());
  aut_release(e);
}

void minimize_slots(Morph *m) {
  for (auto &[label, slot] : m->slots)
    if (slot.filled)
      slot.aut = AUTMinimizeEncoded(AUTDropEpsilonsMode(slot.aut, AUTConsume), AUTConsume);
}

// The replace automaton indexes its components by the labels of the top's
// arcs, so a table indexed by the class labels themselves would reach to the
// largest of them (up to 2^31 slots). The class arcs of the top are all
// replaced, so their labels never reach the result: they are renumbered
// densely from 1, skipping every label the top carries, and the table holds
// only as many slots as that needs. Its reference count stays 0, so that the
// replace automaton never frees it: the program does.
AutArray *make_table(Morph *m, Aut **top) {
  Aut *t = AUTAsClass(*top, &aut_basic_class);
  *top = t;
  std::set<int> used;
  AutStateIter states;
  state_iter_open(&states, t);
  for (int s; (s = state_iter_next(&states)) != -1;) {
    AutArc *array;
    const int n = t->cls->arcs(t, s, &array);
    for (int i = 0; i < n; ++i) used.insert(array[i].in);
  }
  state_iter_close(&states);
  std::map<int, int> renumber;
  int next = 1;
  for (const auto &[label, slot] : m->slots) {
    if (!used.count(label)) continue;  // no arc of the top enters it
    while (used.count(next)) ++next;
    renumber[label] = next++;
  }
  AutArray *table = aut_array_new(next);
  for (auto &[label, slot] : m->slots) {
    auto to = renumber.find(label);
    if (to != renumber.end())
      aut_array_exchange(table, to->second, slot.aut);
    else
      aut_release(slot.aut);
  }
  m->slots.clear();
  table->refcount = 0;
  std::vector<AutArc> arcs;
  state_iter_open(&states, t);
  for (int s; (s = state_iter_next(&states)) != -1;) {
    AutArc *array;
    const int n = t->cls->arcs(t, s, &array);
    arcs.assign(array, array + n);
    bool changed = false;
    for (AutArc &arc : arcs) {
      auto to = renumber.find(arc.in);
      if (to == renumber.end()) continue;
      arc.in = arc.out = to->second;
      changed = true;
    }
    if (changed) t->cls->setarcs(t, s, arcs.data(), n);
  }
  state_iter_close(&states);
  return table;
}

void release_slots(Morph *m) {
  for (auto &[label, slot] : m->slots) aut_release(slot.aut);
  m->slots.clear();
}

// The run's state lives to the end of the process. The paradigms are never
// destroyed with the other statics: a run that stops on an error exits with
// its machines still held, and they stay reachable until the process ends.
// main makes them afresh, so that it starts from nothing also when it is
// driven more than once in one process.
TamFrame frame;
Morph *morph = nullptr;

}  // namespace

int main(int argc, char **argv) {
  morph = new Morph;
  tam_frame_init(&frame, argv, kOptionsText);
  FILE *paradigms = nullptr;
  const char *paradigms_name = nullptr;
  for (int c; (c = tam_frame_getopt(&frame, argc, argv, kOptions)) != -1;) {
    switch (c) {
      case 'p':
        if (paradigms != nullptr) fclose(paradigms);
        paradigms = fopen(optarg, "r");
        paradigms_name = optarg;
        if (paradigms == nullptr) tam_reportf(0, 1, "Can't open %s ", optarg);
        break;
      default:
        tam_frame_option(&frame, c);
    }
  }
  if (paradigms == nullptr) tam_frame_usage(&frame);
  tam_frame_require_labels(&frame);
  tam_frame_open_input(&frame, argc, argv);
  tam_frame_load_labels(&frame);
  morph->set = tam_label_set;

  read_paradigms(morph, paradigms, paradigms_name);

  while (char *line = tam_frame_next_line(&frame)) {
    add_entry(morph, line, frame.line_number);
    if (frame.verbose && frame.line_number % 100 == 0) tam_progress(26, "%d", frame.line_number);
  }
  minimize_slots(morph);

  AutArray *table = nullptr;
  if (morph->closed != nullptr) {
    if (frame.verbose) tam_progress(0, "Combining the paradigms with the lexical information...");
    table = make_table(morph, &morph->closed);
    Aut *r = RWTMakeReplace(morph->closed, table, AUTConsume);
    morph->closed = nullptr;
    if (frame.verbose) tam_progress(0, "done\n");
    Aut *machine = AUTMinimizeEncoded(AUTAsClass(r, &aut_basic_class), AUTConsume);
    // No stem reached a paradigm's forms (an empty lexicon, or every line
    // skipped): the machine is written all the same, and said to be empty
    // in the words the other compilers use when they build nothing.
    if (AUTStateCount(machine) == 0) tam_frame_no_machine(&frame);
    tam_frame_write(&frame, machine, false);
    aut_release(machine);
  }
  tam_frame_finish(&frame, true);
  if (table != nullptr) RWTAutArrayFree(table);
  release_slots(morph);
  return 0;
}
