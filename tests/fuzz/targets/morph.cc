// Fuzz target: tammorph's paradigm file and lexicon.
//
// The first byte chooses options (bit 0: -2, bit 1: -v); the rest is the
// paradigm file up to the first NUL byte and the lexicon after it. tammorph
// runs on both as from the command line, over the programs' label set.
#include <cstring>

#include "tests/fuzz/harness/guard.h"
#include "tests/fuzz/harness/program.h"

// tammorph's main, compiled under this name for the target.
int tammorph_main(int argc, char **argv);

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  fuzz_program_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint8_t *text = data + 1, *end = data + size;
  const uint8_t *nul = (const uint8_t *)memchr(text, '\0', (size_t)(end - text));
  const uint8_t *lexicon = nul ? nul + 1 : end;
  fuzz_write_scratch("paradigms.txt", text, (size_t)((nul ? nul : end) - text));
  fuzz_write_scratch("lexicon.txt", lexicon, (size_t)(end - lexicon));
  std::vector<std::string> args = {"tammorph", "-l", "prog.lab", "-S", "prog.scl",
                                   "-p", "paradigms.txt", "-F", "out.aut"};
  fuzz_add_options(&args, mode, {{"-2"}, {"-v"}});
  args.push_back("lexicon.txt");
  fuzz_run_program(tammorph_main, args, "out.aut", 64u << 20);
  return 0;
}
