// Fuzz target: tamcascade's rule lines and mode lines.
//
// The first byte chooses options (bit 0: -2, bit 1: -v) and the label set
// (bit 2: the programs' set without the boundary symbols, so that rules are
// compiled bare); the rest is the rule file, which tamcascade compiles as
// from the command line.
#include "tests/fuzz/harness/guard.h"
#include "tests/fuzz/harness/program.h"

// tamcascade's main, compiled under this name for the target.
int tamcascade_main(int argc, char **argv);

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  fuzz_program_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool plain = data[0] & 4;
  fuzz_run_program_on_input(tamcascade_main,
                            {"tamcascade", "-l", plain ? "plain.lab" : "prog.lab", "-S",
                             plain ? "plain.scl" : "prog.scl", "-F", "out.aut"},
                            {{"-2"}, {"-v"}}, data, size, 64u << 20);
  return 0;
}
