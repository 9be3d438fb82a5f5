// The common frame of the compilers.
//
// Every compiler runs the same frame around its own compilation:
//
//   TamFrame f;
//   tam_frame_init(&f, argv, kOptionsText);
//   for (int c; (c = tam_frame_getopt(&f, argc, argv, "l:S:d2?hvF:x:")) != -1;)
//     switch (c) {
//       case 'x': ...; break;             // the program's own letters first
//       default: tam_frame_option(&f, c);  // -l -S -d -2 -h -? -F -v
//     }
//   tam_frame_require_labels(&f);           // usage without -l
//   tam_frame_open_input(&f, argc, argv);   // the one operand, or stdin
//   tam_frame_load_labels(&f);              // tam_label_set from -l and -S
//   while (char *line = tam_frame_next_line(&f)) { ... }
//   if (!machine) tam_frame_no_machine(&f); else tam_frame_write(&f, machine, true);
//   tam_frame_finish(&f, true);
//   return 0;
//
// Options are parsed in POSIX order: they stop at the first operand. When
// exactly one operand follows them it is the input; with none, or with more
// than one, standard input is read. A letter of the option string that the
// program does not handle is accepted and has no effect; an unknown letter
// or a missing argument leads to the usage text and status 1.
// A program whose -h or -v means something else (or nothing) handles that
// letter in its own switch before the default.
#pragma once

#include <cstdio>

#include "toolkit/toolkit.h"

// Prints a usage text for the program and exits with status 1.
typedef void (*TamUsageFn)(const char *program, const char *program_options);

struct TamFrame {
  const char *program;       // the first word of the command line
  const char *options_text;  // the program's part of the usage text
  TamUsageFn usage;          // TAMPrintUsage unless the program has its own
  char *output_path;         // -F (own copy); null: standard output
  int verbose;               // -v
  FILE *input;               // the operand, or standard input
  const char *input_name;    // the operand's name, or "standard input"
  int line_number;           // physical lines read so far
  char line[kTamLineSize];   // the current logical line
};

// A fresh copy of an option argument (by mem_hooks) in place of old, which
// is freed.
char *tam_copy_argument(char *old, const char *arg);
// Ends the run ("Empty name for -X ", status 1) when the argument of an
// option that names a file to write is empty: it names no file (a name
// made from it would be hidden, as ".lab", or none at all).
void tam_require_output_name(char option, const char *arg);
// Sets the frame's defaults (and starts option parsing afresh).
void tam_frame_init(TamFrame *f, char **argv, const char *options_text);
// The next option letter (getopt in POSIX order), or -1 after the last.
int tam_frame_getopt(TamFrame *f, int argc, char **argv, const char *optstring);
// Handles a common letter: -l and -S (the label files, own copies), -d, -2,
// -F (own copy; an empty name is refused), -v; -h, -? and getopt's '?' end in the usage text. Any
// other letter has no effect.
void tam_frame_option(TamFrame *f, int c);
// The usage text; never returns.
[[noreturn]] void tam_frame_usage(TamFrame *f);
// The usage text unless -l was given.
void tam_frame_require_labels(TamFrame *f);
// Opens the one operand that follows the options ("Can't open %s " and
// status 1 when it cannot be); standard input otherwise.
void tam_frame_open_input(TamFrame *f, int argc, char **argv);
// Builds tam_label_set from -l and -S, named after the -l path.
void tam_frame_load_labels(TamFrame *f);
// Ends the run with one message and status 1 when the label set names none
// of some of the names (a null-terminated list) that the program's fixed
// patterns use; `needs` tells the user what the program needs.
void tam_frame_require_names(const char *const *names, const char *needs);
// The next logical line that holds something (blank and comment lines are
// skipped), or null at the end of input.
char *tam_frame_next_line(TamFrame *f);
// The "No machine built " warning with the number of lines read.
void tam_frame_no_machine(TamFrame *f);
// Checks the machine (when verify is set) and writes it to -F or standard
// output.
void tam_frame_write(TamFrame *f, Aut *machine, bool verify);
// Destroys tam_label_set and, when close_input is set, closes the input;
// returns what fclose returned (0 when the input is left open).
int tam_frame_finish(TamFrame *f, bool close_input);

// A -v progress message on standard error, after `backspaces` backspace
// characters that carry the cursor back over the previous message.
void tam_progress(int backspaces, const char *format, ...) __attribute__((format(printf, 2, 3)));
