// Fuzz target: tamsubst's replacement lines.
//
// The first byte chooses options (bit 0: -2, bit 1: -v); the rest is the
// replacement specification, which tamsubst compiles as from the command
// line over the programs' label set and a fixed topology (-t). Its lines name
// the automaton files of the scratch folder: "x.aut" and "y.aut" (acceptors),
// "pair.aut" (a transducer), "top.aut" (the topology) and "bad.aut" (not an
// automaton file). Inputs that hold a '/' could name any file of the machine
// and are left out.
#include "tests/fuzz/harness/guard.h"
#include "tests/fuzz/harness/program.h"

// tamsubst's main, compiled under this name for the target.
int tamsubst_main(int argc, char **argv);

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  fuzz_program_init();
  fuzz_write_machine("top.aut", "a [Nreg] b | [Vreg]* c | [Nreg]:[Vreg]");
  fuzz_write_machine("x.aut", "s | t t");
  fuzz_write_machine("y.aut", "[one] [two]* <0.5>");
  fuzz_write_machine("pair.aut", "(a:b)* c");
  fuzz_write_scratch("bad.aut", "AUT\n\1\0\0\0");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (fuzz_names_outside(data, size)) return 0;
  fuzz_run_program_on_input(
      tamsubst_main,
      {"tamsubst", "-l", "prog.lab", "-S", "prog.scl", "-t", "top.aut", "-F", "out.aut"},
      {{"-2"}, {"-v"}}, data, size, 64u << 20);
  return 0;
}
