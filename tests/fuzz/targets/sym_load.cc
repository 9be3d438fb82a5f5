// Fuzz target: symbol-table files through RWTSymLoad.
//
// The first byte chooses how the file is read (bit 0: keyed by number, else
// by name; bit 1: with a file record that keeps the numbers of column 2); the
// rest is the file. A table that loads must answer for every line: its
// name list holds one name a line, and each line's name (keyed by name) or
// number (keyed by number) is found in it.
#include <string>

#include "rewrite/symtab.h"
#include "tests/fuzz/harness/guard.h"
#include "tests/fuzz/harness/program.h"

namespace {

std::string path;

void check(RwtSymbolTable *t, const RwtSymbolFile *file, bool by_number) {
  if (t->count < 0) fuzz_finding("a table of %d lines", t->count);
  if (file != nullptr && file->lines != t->count)
    fuzz_finding("a file record of %d lines for a table of %d", file->lines, t->count);
  for (int i = 0; i < t->count; ++i) {
    const char *name = t->names[i];
    if (name == nullptr || name[0] == '\0') fuzz_finding("line %d has no name", i + 1);
    if (file != nullptr && (file->numbers[i] < 0 || file->numbers[i] > file->largest))
      fuzz_finding("number %d of line %d, largest %d", file->numbers[i], i + 1, file->largest);
    if (by_number) {
      if (file != nullptr && RWTSymNameOf(file->numbers[i], t) == nullptr)
        fuzz_finding("the number of line %d is not in the table", i + 1);
    } else if (rwt_symbol_value(name, t) < 0) {
      fuzz_finding("the name of line %d is not in the table", i + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  fuzz_program_init();
  path = fuzz_scratch_dir() + "/symbols.txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  fuzz_write_scratch("symbols.txt", data + 1, size - 1);
  const bool by_number = data[0] & 1;
  const bool with_file = data[0] & 2;
  fuzz_guard([&] {
    RwtSymbolFile file = {};
    RwtSymbolTable *t =
        RWTSymLoad(path.c_str(), by_number ? RWTKeyByNumber : RWTKeyByName,
                   with_file ? &file : nullptr);
    check(t, with_file ? &file : nullptr, by_number);
    RWTSymFileRelease(t, file.numbers);
  });
  return 0;
}
