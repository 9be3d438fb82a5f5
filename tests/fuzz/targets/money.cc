// Fuzz target: tammoney's currency lines.
//
// The first byte chooses options (bit 0: -2, bit 1: -v, bits 2 to 4: the
// major, minor and large-number filters -M, -m, -L); the rest is the currency
// specification, which tammoney compiles as from the command line over the
// programs' label set with a fixed number automaton (-n).
#include "tests/fuzz/harness/guard.h"
#include "tests/fuzz/harness/program.h"

// tammoney's main, compiled under this name for the target.
int tammoney_main(int argc, char **argv);

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  fuzz_program_init();
  fuzz_write_machine("number.aut",
                     "(1):([one])|(2):([two])|(5):([five])|(1 0):([ten])|"
                     "(2 , 0 0 0):([two][thousand])");
  fuzz_write_machine("major.aut", "([<sigma>]-[million])*");
  fuzz_write_machine("minor.aut", "[<sigma>]*([cents]:[dollars])?");
  fuzz_write_machine("large.aut", "([<sigma>]|[million]:([two][million]))*");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_run_program_on_input(
      tammoney_main,
      {"tammoney", "-l", "prog.lab", "-S", "prog.scl", "-n", "number.aut", "-F", "out.aut"},
      {{"-2"}, {"-v"}, {"-M", "major.aut"}, {"-m", "minor.aut"}, {"-L", "large.aut"}}, data,
      size, 64u << 20);
  return 0;
}
