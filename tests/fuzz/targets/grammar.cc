// Fuzz target: tamgrammar's grammar lines.
//
// The first byte chooses options (bit 0: -2, bit 1: -v, bit 2: -s); the rest
// is the grammar, which tamgrammar compiles as from the command line over
// the programs' label set.
#include "tests/fuzz/harness/guard.h"
#include "tests/fuzz/harness/program.h"

// tamgrammar's main, compiled under this name for the target.
int tamgrammar_main(int argc, char **argv);

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  fuzz_program_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_run_program_on_input(tamgrammar_main,
                            {"tamgrammar", "-l", "prog.lab", "-S", "prog.scl", "-F", "out.aut"},
                            {{"-2"}, {"-v"}, {"-s"}}, data, size, 64u << 20);
  return 0;
}
