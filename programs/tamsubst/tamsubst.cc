// tamsubst: substitutes automata for the labels of a topology automaton.
//
//   tamsubst -l labels.lab -t topology.aut [-F out.aut] [specifications]
//
// Each line of the specifications names an automaton file and an expression:
//
//   AUTFILE EXPR
//
// and every input label on an arc of the expression's machine is to be
// replaced by the automaton of AUTFILE (a later line wins, with a warning).
// The topology and the table of replacements form a replace automaton, which
// is expanded, minimized and written.
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <map>
#include <string>

#include "programs/common/frame.h"

namespace {

const char kOptions[] = "l:S:d2?hvF:t:";
const char kOptionsText[] =
    "\t-t topology aut\n\t[-v (report stages of compilation)]\n\t[-F (outFile)]\n\t"
    "[replacement specifications]";

// The run's state lives to the end of the process, also when an error ends
// it early: nothing here has a destructor that would run before then.
TamFrame frame;
Aut *topology = nullptr;
// The replacement of each label assigned so far; each entry holds its own
// reference. Kept sparse while the lines are read: label numbers may be
// large, and only the labels the topology uses need a slot in the end. main
// makes it (and forgets any topology) afresh, so that it starts from nothing
// also when it is driven more than once in one process.
std::map<int, Aut *> *slots = nullptr;

// Assigns the automaton to every input label of the expression's machine.
// Every arc counts: a label on two arcs is reported at the second.
void assign(Aut *replacement, Aut *labels, const char *file) {
  int max = tam_label_set->max;
  AutStateIter states;
  state_iter_open(&states, labels);
  for (int s; (s = state_iter_next(&states)) != -1;) {
    AutArcIter it = aut_arcs_open(labels, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) {
      int k = arc->in;
      if (k < 0 || k > max) continue;  // no label of the set
      Aut *&slot = (*slots)[k];
      if (slot != nullptr) {
        tam_reportf(frame.line_number, kTamWarning,
                    "Label %d is already assigned, and is now beingreassigned to %s\n", k, file);
        aut_release(slot);
      }
      slot = aut_retain(replacement);
    }
    aut_arcs_close(&it);
  }
  state_iter_close(&states);
}

void compile_line(const char *line) {
  // "AUTFILE EXPR": one word, then the rest of the line.
  const char *p = line;
  while (*p && isspace((unsigned char)*p)) ++p;
  const char *word = p;
  while (*p && !isspace((unsigned char)*p)) ++p;
  std::string file(word, (size_t)(p - word));
  while (*p && isspace((unsigned char)*p)) ++p;
  if (file.empty() || *p == '\0') {
    tam_reportf(frame.line_number, kTamWarning, "Warning: ill-formed line %s\n",
                aut_quote(line).c_str());
    return;
  }
  std::string expr(p, strcspn(p, "\n"));

  Aut *replacement = AUTLoad(file.c_str());
  if (replacement == nullptr)
    tam_reportf(frame.line_number, 1, "Can't find aut file: %s\n", aut_quote(file).c_str());
  Aut *labels = TAMCompileRegex(expr.c_str(), tam_label_set);
  if (labels != nullptr) {
    assign(replacement, labels, file.c_str());
    aut_release(labels);
  }
  aut_release(replacement);
}

// The largest input label on the topology's arcs (-1 when it has none).
int largest_input_label(Aut *top) {
  int largest = -1;
  AutStateIter states;
  state_iter_open(&states, top);
  for (int s; (s = state_iter_next(&states)) != -1;) {
    AutArcIter it = aut_arcs_open(top, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));)
      if (arc->in > largest) largest = arc->in;
    aut_arcs_close(&it);
  }
  state_iter_close(&states);
  return largest;
}

// The component table: slot k holds the replacement of label k. A label
// that no arc of the topology carries can never be replaced, so the table
// ends after the largest label that the topology carries and that has a
// replacement; the others are let go here.
AutArray *component_table() {
  int top_largest = largest_input_label(topology);
  int count = 0;
  for (auto &[label, aut] : *slots) {
    if (label > top_largest) continue;
    if (label == INT_MAX)
      tam_reportf(frame.line_number, 1, "Label %d is too large to be replaced", label);
    count = label + 1;
  }
  AutArray *table = aut_array_new(count);
  for (auto &[label, aut] : *slots) {
    if (label < count)
      aut_array_exchange(table, label, aut);
    else
      aut_release(aut);
  }
  slots->clear();
  // The replace automaton adopts the table without ever freeing it: the
  // program frees it at the end.
  table->refcount = 0;
  return table;
}

}  // namespace

int main(int argc, char **argv) {
  topology = nullptr;
  slots = new std::map<int, Aut *>;
  tam_frame_init(&frame, argv, kOptionsText);
  for (int c; (c = tam_frame_getopt(&frame, argc, argv, kOptions)) != -1;) {
    switch (c) {
      case 't':
        // Loaded at once; a later -t replaces it.
        if (topology != nullptr) aut_release(topology);
        topology = AUTLoad(optarg);
        break;
      default:
        tam_frame_option(&frame, c);
    }
  }
  tam_frame_require_labels(&frame);
  if (topology == nullptr) tam_frame_usage(&frame);
  tam_frame_open_input(&frame, argc, argv);
  tam_frame_load_labels(&frame);

  while (const char *line = tam_frame_next_line(&frame)) compile_line(line);
  fclose(frame.input);
  frame.input = nullptr;

  if (frame.verbose) fputs("Computing replacements...", stderr);
  AutArray *table = component_table();
  Aut *replaced = RWTMakeReplace(topology, table, AUTConsume);
  topology = nullptr;
  if (frame.verbose) fputs("done\nDumping...", stderr);
  Aut *result = AUTMinimizeEncoded(AUTAsClass(replaced, &aut_basic_class), AUTConsume);
  tam_frame_write(&frame, result, false);
  if (frame.verbose) fputs("done\n", stderr);

  tam_frame_finish(&frame, false);
  RWTAutArrayFree(table);
  aut_release(result);
  return 0;
}
