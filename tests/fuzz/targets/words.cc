// Fuzz target: tamwords' lexicon lines, as expressions or (-s) as plain
// strings.
//
// The first byte chooses options (bit 0: -2, bit 1: -v, bit 2: -s, bit 3:
// -m, bit 4: -M); the rest is the lexicon, which tamwords compiles as from
// the command line over the programs' label set.
#include "tests/fuzz/harness/guard.h"
#include "tests/fuzz/harness/program.h"

// tamwords' main, compiled under this name for the target.
int tamwords_main(int argc, char **argv);

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  fuzz_program_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_run_program_on_input(tamwords_main,
                            {"tamwords", "-l", "prog.lab", "-S", "prog.scl", "-F", "out.aut"},
                            {{"-2"}, {"-v"}, {"-s"}, {"-m"}, {"-M"}}, data, size, 64u << 20);
  return 0;
}
