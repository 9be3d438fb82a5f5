// The common frame of the compilers: options, input, label set, lines.
#include "programs/common/frame.h"

#include <getopt.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

// The old copy is freed first, so repeating an option such as -l twice keeps only the last value;
// the length counts the terminating zero, so memcpy copies it as well.
char *tam_copy_argument(char *old, const char *arg) {
  mem_hooks.free(old);
  size_t n = strlen(arg) + 1;
  char *p = (char *)mem_hooks.alloc(n);
  memcpy(p, arg, n);
  return p;
}

void tam_require_output_name(char option, const char *arg) {
  if (*arg == '\0') tam_reportf(0, 1, "Empty name for -%c ", option);
}

void tam_frame_init(TamFrame *f, char **argv, const char *options_text) {
  f->program = argv[0];
  f->options_text = options_text;
  f->usage = TAMPrintUsage;
  f->output_path = nullptr;
  f->verbose = 0;
  f->input = stdin;
  f->input_name = "standard input";
  f->line_number = 0;
  f->line[0] = '\0';
  // Setting optind to 0 rather than 1 also makes GNU getopt reset its internal scanning state, so
  // each frame parses the command line from the start.
  optind = 0;  // a fresh scan of the command line
}

int tam_frame_getopt(TamFrame *, int argc, char **argv, const char *optstring) {
  // "+": stop at the first operand, as POSIX getopt does.
  std::string posix = std::string("+") + optstring;
  return getopt(argc, argv, posix.c_str());
}

// The program's own switch must have handled its letters already; whatever reaches here is either
// common or ignored.
void tam_frame_option(TamFrame *f, int c) {
  switch (c) {
    case 'l':
      tam_basic_labels_file = tam_copy_argument(tam_basic_labels_file, optarg);
      break;
    case 'S':
      tam_superclass_file = tam_copy_argument(tam_superclass_file, optarg);
      break;
    case 'd':
      tam_debug = 1;
      break;
    case '2':
      tam_two_byte = 1;
      break;
    case 'F':
      tam_require_output_name('F', optarg);
      f->output_path = tam_copy_argument(f->output_path, optarg);
      break;
    case 'v':
      f->verbose = 1;
      break;
    case 'h':
    // getopt returns '?' for an unknown letter or a missing argument; tam_frame_usage exits, so
    // control never falls into the default.
    case '?':
      tam_frame_usage(f);
    default:
      break;  // a letter the program accepts without using it
  }
}

void tam_frame_usage(TamFrame *f) {
  f->usage(f->program, f->options_text);
  exit(1);  // a usage function never returns; this keeps the promise
}

void tam_frame_require_labels(TamFrame *f) {
  if (tam_basic_labels_file == nullptr) tam_frame_usage(f);
}

void tam_frame_open_input(TamFrame *f, int argc, char **argv) {
  // Only exactly one operand is opened: "prog -l x.lab a b" has optind pointing at "a" with argc =
  // optind + 2, so standard input is read.
  if (argc != optind + 1) {
    f->input = stdin;
    f->input_name = "standard input";
    return;
  }
  f->input_name = argv[optind];
  f->input = fopen(argv[optind], "r");
  if (f->input == nullptr) tam_reportf(0, 1, "Can't open %s ", argv[optind]);
}

void tam_frame_load_labels(TamFrame *) {
  char *name = TAMLabelSetName(tam_basic_labels_file);
  TAMBuildLabelSet(tam_basic_labels_file, tam_superclass_file, &tam_label_set, name);
  mem_hooks.free(name);
}

void tam_frame_require_names(const char *const *names, const char *needs) {
  std::string missing;
  // Collects every missing name before reporting, as "[a] [b]", so the user sees all of them in
  // one message instead of one per run.
  for (; *names; ++names)
    if (TAMFindName(*names, tam_label_set) == nullptr)
      missing += std::string(missing.empty() ? "" : " ") + "[" + *names + "]";
  if (!missing.empty())
    tam_reportf(0, 1, "Label set %s lacks %s: %s ", tam_label_set->name, missing.c_str(), needs);
}

char *tam_frame_next_line(TamFrame *f) {
  // Blank lines come back as empty strings and are skipped; a null result means end of input or a
  // read error.
  while (char *line = TAMReadLogicalLine(f->input, f->line, kTamLineSize, &f->line_number))
    if (line[0] != '\0') return line;
  // A stream that failed to read is no end of the input: stop rather than
  // build a machine from part of it.
  if (ferror(f->input)) tam_reportf(f->line_number, 1, "Can't read %s ", f->input_name);
  return nullptr;
}

void tam_frame_no_machine(TamFrame *f) {
  TAMReport("No machine built ", f->line_number, kTamWarning);
}

int tam_frame_finish(TamFrame *f, bool close_input) {
  TAMDestroyLabelSet(tam_label_set);
  tam_label_set = nullptr;
  // The label set is destroyed even when the input is kept open; a second call on an already
  // closed input returns 0.
  if (!close_input || f->input == nullptr) return 0;
  int result = fclose(f->input);
  f->input = nullptr;
  return result;
}

void tam_progress(int backspaces, const char *format, ...) {
  for (int i = 0; i < backspaces; ++i) fputc('\b', stderr);
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
}

void tam_frame_write(TamFrame *f, Aut *machine, bool verify) {
  // Verification runs before anything is written, so a machine that fails the check never reaches
  // the output.
  if (verify) AUTVerify(machine, f->program);
  AUTDump(f->output_path, machine);
}
