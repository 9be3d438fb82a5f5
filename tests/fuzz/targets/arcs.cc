// Fuzz target: tamarcs' arc lists.
//
// The first byte chooses options (bit 0: -2, bit 1: -v); the rest is the arc
// list, which tamarcs compiles as from the command line over the programs'
// label set.
#include "tests/fuzz/harness/guard.h"
#include "tests/fuzz/harness/program.h"

// tamarcs' main, compiled under this name for the target.
int tamarcs_main(int argc, char **argv);

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  fuzz_program_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_run_program_on_input(tamarcs_main,
                            {"tamarcs", "-l", "prog.lab", "-S", "prog.scl", "-F", "out.aut"},
                            {{"-2"}, {"-v"}}, data, size, 64u << 20);
  return 0;
}
