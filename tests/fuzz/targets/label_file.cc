// Fuzz target: label files and superclass files through TAMBuildLabelSet.
//
// The input is a basic label file; when it holds a NUL byte, what follows
// the first one is a superclass file. The set is built with the debug
// notes on (they add reports on the alternate encodings), checked, and
// destroyed.
#include <cstring>
#include <string>

#include "tests/fuzz/harness/guard.h"
#include "toolkit/toolkit.h"

namespace {

std::string labels_path, superclass_path;

// What a loaded set promises: the label list holds distinct nonzero labels
// in ascending order, each named in the number table, none above max, all
// within the list's capacity.
void check(TamLabelSet *set) {
  if (set->count < 0 || set->count > set->capacity || set->next != set->count ||
      (size_t)set->capacity > set->storage || set->capacity % kTamLabelListStep != 0)
    fuzz_finding("label list of %d labels, append position %d, capacity %d, storage %zu",
                 set->count, set->next, set->capacity, set->storage);
  for (int i = 0; i < set->count; ++i) {
    const int label = set->labels[i];
    if (label <= 0 || label > set->max || (i > 0 && set->labels[i - 1] >= label))
      fuzz_finding("label list out of order at %d: %d (max %d)", i, label, set->max);
    TamLabelName *name = TAMFindLabel(label, set);
    if (name == nullptr) fuzz_finding("label %d of the list has no name", label);
    TamLabelEntry *entry = TAMFindName(name->name, set);
    if (entry == nullptr || entry->count < 1 || entry->count > entry->capacity)
      fuzz_finding("the name %s of label %d has no usable entry", name->name, label);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  labels_path = fuzz_scratch_dir() + "/input.lab";
  superclass_path = fuzz_scratch_dir() + "/input.scl";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *nul = (const uint8_t *)memchr(data, 0, size);
  const size_t labels_size = nul ? (size_t)(nul - data) : size;
  fuzz_write_file(labels_path, data, labels_size);
  if (nul) fuzz_write_file(superclass_path, nul + 1, size - labels_size - 1);
  tam_debug = 1;
  TamLabelSet *set = nullptr;
  if (!fuzz_guard([&] {
        TAMBuildLabelSet(labels_path.c_str(), nul ? superclass_path.c_str() : nullptr, &set,
                         "input");
      }))
    fuzz_finding("a label file was refused: %s", fuzz_last_message());
  check(set);
  TAMDestroyLabelSet(set);
  return 0;
}
