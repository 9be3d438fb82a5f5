// Driving a program's main from a fuzz target.
//
// A target compiles the program's main in under its own name (the PROGRAM
// form of tamsel_fuzz_target) and runs it on an argument vector, as from the
// command line, in the scratch folder: every file the run names is a file
// of that folder, named relatively, so that the program's messages are the
// same from one run to the next. Standard input is empty.
//
// A program keeps its machines, its label set and its input to the end of
// the process; the run is guarded by fuzz_guard_all, which takes all of that
// back, and the toolkit's globals are set to their first values before and
// after each run, so that every input starts from a fresh process's state.
//
// The label files "prog.lab" and "prog.scl" of the scratch folder hold one
// label set for every program: letters, digits and punctuation, words for
// amounts of money, paradigm classes and tags, grammar symbols, the boundary
// symbols "<bos>" and "<eos>", a two-byte name and an alternate encoding;
// classes "<sigma>" (every label), "digits", "zero", "comma", "Vowel", "N"
// and "V". "plain.lab" is the same set without the boundary symbols.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Makes the scratch folder's label files and empties standard input. Call
// once from LLVMFuzzerInitialize, after fuzz_init.
void fuzz_program_init();

// Compiles the expression over the label set of "prog.lab" and "prog.scl"
// and writes the machine to the scratch file `name` (fixtures of the
// targets: a number automaton, a topology, replacement machines).
void fuzz_write_machine(const std::string &name, const char *expression);

// The outcome of one run of a program.
struct FuzzProgramRun {
  bool returned;  // main returned (else it ended through exit() or a fatal error)
  int status;     // what main returned or exit() was given; -1 after a fatal error
};

// Runs main with the arguments (the program's name first) in the scratch
// folder, after removing `output` there. Whatever the input, the run must end
// as the programs promise, else it is a finding: main returns 0, or the run
// ends with status 1; a run that fails leaves no output and no temporary file
// behind; an output that a successful run wrote loads, and every arc of it
// leads to a state. `budget` caps the bytes the run may request (0: none).
FuzzProgramRun fuzz_run_program(int (*main)(int, char **), const std::vector<std::string> &args,
                                const std::string &output, size_t budget);

// The shape of most program targets: the first byte of the data chooses
// options (flags[i] for bit i), the rest is the program's input, written to
// the scratch file "input.txt". Runs main with args, the options chosen and
// "input.txt" as the one operand; the output is "out.aut". Nothing runs for
// empty data.
void fuzz_run_program_on_input(int (*main)(int, char **), std::vector<std::string> args,
                               const std::vector<std::vector<std::string>> &flags,
                               const uint8_t *data, size_t size, size_t budget);

// While one lives, the working folder is the scratch folder (for the readers
// that open files named in their input).
class FuzzInScratch {
 public:
  FuzzInScratch();
  ~FuzzInScratch();
  FuzzInScratch(const FuzzInScratch &) = delete;
  FuzzInScratch &operator=(const FuzzInScratch &) = delete;

 private:
  int home_;  // the working folder before
};

// The options of a mode byte: flags[i] when bit i is set.
void fuzz_add_options(std::vector<std::string> *args, uint8_t mode,
                      const std::vector<std::vector<std::string>> &flags);

// Writes the bytes to the scratch file `name`.
void fuzz_write_scratch(const std::string &name, const uint8_t *data, size_t size);
void fuzz_write_scratch(const std::string &name, const std::string &text);

// True when the bytes hold a '/': an input that names files must name files
// of the scratch folder.
bool fuzz_names_outside(const uint8_t *data, size_t size);
