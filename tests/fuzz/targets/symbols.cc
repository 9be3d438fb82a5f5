// Fuzz target: tamsymbols' reader of symbol files.
//
// The input is a symbol file NAME.sym. The program runs on it as from the
// command line (with -L, so that the special symbols meet the file's own
// names); the label files it writes must then load as a label set, and the
// basic label file must hold "name<TAB>number" lines in ascending order of
// number.
#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/harness/guard.h"
#include "toolkit/toolkit.h"

// tamsymbols' main, compiled under this name for the target.
int tamsymbols_main(int argc, char **argv);

namespace {

std::string stem, sym_path, lab_path, scl_path;

int run_tamsymbols() {
  char program[] = "tamsymbols";
  char specials[] = "-L";
  std::string name = stem;
  char *argv[] = {program, specials, name.data(), nullptr};
  optind = 0;  // getopt starts afresh
  return tamsymbols_main(3, argv);
}

// Lines "name<TAB>number", numbers ascending.
void check_label_lines(const std::string &text) {
  long previous = -1;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) fuzz_finding("the basic label file ends inside a line");
    size_t tab = text.rfind('\t', end);
    if (tab == std::string::npos || tab < at || tab + 1 == end)
      fuzz_finding("a basic label line without its number");
    char *stop;
    long number = strtol(text.c_str() + tab + 1, &stop, 10);
    if (stop != text.c_str() + end || number < previous)
      fuzz_finding("basic label lines out of order at %ld after %ld", number, previous);
    previous = number;
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  stem = fuzz_scratch_dir() + "/symbols";
  sym_path = stem + ".sym";
  lab_path = stem + ".lab";
  scl_path = stem + ".scl";
  // The program keeps a list of its unfinished output files for the whole
  // process; it is made by a first run here, outside any guard.
  static const uint8_t first[] = "Letter a b\n";
  fuzz_write_file(sym_path, first, sizeof first - 1);
  if (!fuzz_guard([] { run_tamsymbols(); }))
    fuzz_finding("tamsymbols failed on its first run: %s", fuzz_last_message());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_write_file(sym_path, data, size);
  int status = -1;
  if (!fuzz_guard([&] { status = run_tamsymbols(); }))
    fuzz_finding("tamsymbols ended the run: %s", fuzz_last_message());
  if (status != 0) fuzz_finding("tamsymbols returned %d", status);
  check_label_lines(fuzz_read_file(lab_path));
  TamLabelSet *set = nullptr;
  if (!fuzz_guard([&] { TAMBuildLabelSet(lab_path.c_str(), scl_path.c_str(), &set, "output"); }))
    fuzz_finding("the label files of tamsymbols do not load: %s", fuzz_last_message());
  TAMDestroyLabelSet(set);
  return 0;
}
