// autprint: prints an automaton file as text.
//
// The inverse of autcompile: any automaton file (every class, either byte
// order) becomes autcompile's text format, one arc or final state a line,
// with the labels named through label files, so that autcompile of the text
// gives the same machine back. With -n it lists the cheapest paths instead,
// as input and output strings with their costs: the way to see what a
// compiled machine makes of a string (compose the string with it first).
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "automaton/automaton.h"
#include "toolkit/toolkit.h"
#include "tools/autprint/print.h"

namespace {

const char kUsage[] =
    "usage: %s [-i inlabels] [-o outlabels] [-n N] [automaton]\n"
    "\n"
    "Prints the automaton file (standard input when it is not given or is \"-\")\n"
    "in autcompile's text format: for every state in order, its arcs\n"
    "\"SRC DST LABEL [COST]\" (acceptors) or \"SRC DST IN OUT [COST]\" (transducers,\n"
    "compiled back with autcompile -t), then \"STATE [COST]\" when it is final.\n"
    "The first line, a comment, tells which. The start is state 0: when the file\n"
    "starts elsewhere, that state and state 0 trade numbers. Symbols are named\n"
    "through the label file of their side (-i input, -o output, the -i file\n"
    "when -o is not given); without one, labels are printed as numbers.\n"
    "\n"
    "-n N lists the N cheapest paths instead, one a line, cheapest first:\n"
    "\"STRING<TAB>COST\" for acceptors, \"INPUT<TAB>OUTPUT<TAB>COST\" for\n"
    "transducers. Strings skip epsilons and are written as symbol strings:\n"
    "one-character names as they are (\\ before [ ] < > \\), longer names in\n"
    "brackets, numbers separated by blanks without a label file; \"<epsilon>\"\n"
    "is the empty string.\n";

[[noreturn]] void usage(const char *program) {
  fprintf(stderr, kUsage, program);
  exit(1);
}

int parse_count(const char *program, const char *text) {
  char *end;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno != 0 || v < 1 || v > 1000000) {
    fprintf(stderr, "autprint: bad path count \"%s\" (a number 1..1000000)\n", text);
    usage(program);
  }
  return (int)v;
}

}  // namespace

int main(int argc, char **argv) {
  const char *program = argv[0];
  AutprintSide in, out;
  int paths = 0;
  for (int c; (c = getopt(argc, argv, "+i:o:n:h?")) != -1;) {
    switch (c) {
      case 'i':
        in.path = optarg;
        break;
      case 'o':
        out.path = optarg;
        break;
      case 'n':
        paths = parse_count(program, optarg);
        break;
      default:
        usage(program);
    }
  }
  if (argc > optind + 1) usage(program);
  const char *file = argc == optind + 1 ? argv[optind] : nullptr;
  // Run bare at a terminal, the program would wait for a machine typed in.
  if (file == nullptr && argc == 1 && isatty(0)) usage(program);

  if (in.path) TAMBuildLabelSet(in.path, nullptr, &in.set, in.path);
  if (out.path) TAMBuildLabelSet(out.path, nullptr, &out.set, out.path);
  AutprintSide *out_side = out.path ? &out : &in;

  Aut *a = AUTLoad(file);
  if (paths > 0)
    autprint_paths(a, &in, out_side, paths, stdout);
  else
    autprint_text(a, &in, out_side, stdout);
  aut_release(a);
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fputs("autprint: cannot write standard output\n", stderr);
    return 1;
  }
  TAMDestroyLabelSet(in.set);
  TAMDestroyLabelSet(out.set);
  return 0;
}
