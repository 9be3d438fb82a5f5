// tamsubset: the label files of the labels one automaton uses.
//
//   tamsubset -l basic.lab -S super.scl -f machine.aut -n NAME [-i | -o]
//
// marks the labels on one side of the machine's arcs (output side unless
// -i) and copies, from the basic label file and the superclass file, the
// lines whose number is marked into NAME.lab and NAME.scl, unchanged and in
// their order. Label 0 always counts as used. Both files are finished before
// either replaces an old one, so NAME may be the stem of the input files, and
// a stop leaves both old or both new.
#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "automaton/dst/tempfiles.h"
#include "programs/common/frame.h"
#include "programs/common/output_file.h"

namespace {

const char kOptionsText[] =
    "\t-f aut\n\t-n new name\n\t[-i (use input labels)]\n\t[-o (use output labels: default)]";

const char kCommonText[] =
    "-l basicLabels\n\t-S superClassLabels\n\t[-d (debug)]\n\t[-2 (two byte)]\n\t"
    "[-[h?] (print this summary)]\n";

// The usage text of tamsubset: no banner, no "USAGE: ".
void subset_usage(const char *program, const char *program_options) {
  fprintf(stderr, "%s: %s %s\n", program, kCommonText, program_options);
  exit(1);
}

// The labels of the chosen side that lie in 0 .. max, and label 0. Only the
// labels met are kept: label numbers go up to 2147483647.
std::unordered_set<int> used_labels(Aut *machine, int max, bool output_side) {
  std::unordered_set<int> used = {0};
  AutStateIter states;
  state_iter_open(&states, machine);
  for (int s; (s = state_iter_next(&states)) != -1;) {
    AutArcIter it = aut_arcs_open(machine, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) {
      int label = output_side ? arc->out : arc->in;
      if (label >= 0 && label <= max) used.insert(label);
    }
    aut_arcs_close(&it);
  }
  state_iter_close(&states);
  return used;
}

// Copies the lines of the label file at from whose number is used into the
// output, exactly as read. The output is closed (and checked) but not yet
// put in place. The lines are all read before the output is opened: an
// output that must be written in place (its folder takes no new file) may
// be the very file they come from.
void copy_used_lines(const char *from, TamOutputFile *to, const std::string &to_path,
                     const std::unordered_set<int> &used) {
  FILE *in = fopen(from, "r");
  if (in == nullptr) tam_reportf(0, 1, "Can't open %s ", from);
  std::string kept;
  int lines = 0;
  for (std::string text; tam_read_input_line(in, &text, from, lines); ++lines) {
    // A line that holds a NUL byte is no entry (the label set's reader has
    // reported it).
    if (text.find('\0') != std::string::npos) continue;
    TamLabelLine line;
    if (tam_scan_label_line(text.c_str(), &line) != kTamLabelLineEntry) continue;
    if (used.count(line.number)) kept += text;
  }
  fclose(in);
  if (!to->open(to_path))
    tam_reportf(0, 1, "Can't open %s%s ", to_path.c_str(), to->reason().c_str());
  if (!to->write(kept) || !to->close())
    tam_reportf(0, 1, "Can't write %s%s ", to_path.c_str(), to->reason().c_str());
}

}  // namespace

int main(int argc, char **argv) {
  TamFrame frame;
  tam_frame_init(&frame, argv, kOptionsText);
  frame.usage = subset_usage;
  Aut *machine = nullptr;
  std::string name;
  bool have_name = false, output_side = true;
  for (int c; (c = tam_frame_getopt(&frame, argc, argv, "l:S:d2f:ion:?hc")) != -1;) {
    switch (c) {
      case 'f':
        if (machine) aut_release(machine);
        machine = AUTLoad(optarg);
        break;
      case 'i':
        output_side = false;
        break;
      case 'o':
        output_side = true;
        break;
      case 'n':
        tam_require_output_name('n', optarg);
        name = optarg;
        have_name = true;
        break;
      case 'c':
        break;  // accepted, no effect
      default:
        tam_frame_option(&frame, c);
    }
  }
  if (!tam_basic_labels_file || !tam_superclass_file || !machine || !have_name)
    tam_frame_usage(&frame);
  tam_frame_load_labels(&frame);

  std::unordered_set<int> used = used_labels(machine, tam_label_set->max, output_side);
  const std::string lab_path = name + ".lab", scl_path = name + ".scl";
  TamOutputFile lab, scl;
  copy_used_lines(tam_basic_labels_file, &lab, lab_path, used);
  copy_used_lines(tam_superclass_file, &scl, scl_path, used);
  if (const TamOutputFile *failed = tam_commit_together(lab, scl))
    tam_reportf(0, 1, "Can't write %s%s ", failed->path().c_str(), failed->reason().c_str());

  aut_release(machine);
  tam_frame_finish(&frame, false);
  return 0;
}
