// The fixed label set of the expression targets.
#include "tests/fuzz/targets/fixed_labels.h"

#include "tests/fuzz/harness/guard.h"
#include "toolkit/toolkit.h"

namespace {

// Each line is "name<TAB>number"; "a" is listed under both 1 and 7, and the two entries with
// two-byte names take 14 and 15.
const char kLabels[] =
    "<epsilon>\t0\n"
    "a\t1\nb\t2\nc\t3\nd\t4\nnoun\t5\nverb\t6\na\t7\n"
    "_case\t8\n_nom\t9\n_acc\t10\nnom_sg\t11\nnom_pl\t12\nacc_sg\t13\n"
    "\xe4\xb8\t14\n\xc3\xa9\t15\nx\t16\n";

// Each line puts one label number into a class; "<sigma>" takes 1 to 8 and 14 to 16, leaving out 9
// to 13.
const char kClasses[] =
    "Vowel\t1\nVowel\t7\n"
    "_case\t9\n_case\t10\n"
    "nom\t11\nnom\t12\nacc\t13\n"
    "<sigma>\t1\n<sigma>\t2\n<sigma>\t3\n<sigma>\t4\n<sigma>\t5\n<sigma>\t6\n<sigma>\t7\n"
    "<sigma>\t8\n<sigma>\t14\n<sigma>\t15\n<sigma>\t16\n";

}  // namespace

TamLabelSet *fuzz_fixed_label_set() {
  const std::string labels = fuzz_scratch_dir() + "/fixed.lab";
  const std::string classes = fuzz_scratch_dir() + "/fixed.scl";
  // The size drops the array's closing NUL, so the file holds only the text.
  fuzz_write_file(labels, (const uint8_t *)kLabels, sizeof kLabels - 1);
  fuzz_write_file(classes, (const uint8_t *)kClasses, sizeof kClasses - 1);
  TamLabelSet *set = nullptr;
  if (!fuzz_guard([&] {
        TAMBuildLabelSet(labels.c_str(), classes.c_str(), &set, "fixed");
        TAMAnyString(set);
      }))
    fuzz_finding("the fixed label set does not build: %s", fuzz_last_message());
  return set;
}

bool fuzz_known_label(TamLabelSet *set, int label) {
  // Label 0 is accepted without lookup; the label file gives it to "<epsilon>".
  return label == 0 || TAMFindLabel(label, set) != nullptr;
}
