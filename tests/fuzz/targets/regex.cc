// Fuzz target: regular expressions through TAMCompileRegex.
//
// The first byte chooses the mode (bit 0: two-byte characters); the rest, up
// to a NUL byte, is the expression, compiled over a fixed label set. A
// compiled machine must verify, and every label on it must be 0 or a number
// of the set.
//
// Compiling an expression may rightly need room exponential in its length
// (determinization, nested powers): each input may request 8 MiB through
// the library's memory hooks and is stopped as if memory ran out beyond.
#include <cstring>
#include <string>

#include "automaton/automaton.h"
#include "tests/fuzz/harness/guard.h"
#include "tests/fuzz/targets/fixed_labels.h"
#include "toolkit/toolkit.h"

namespace {

TamLabelSet *labels = nullptr;

void check(Aut *a) {
  AUTVerify(a, "expression");
  const int n = AUTStateCount(a);
  for (int s = 0; s < n; ++s) {
    AutArcIter it = aut_arcs_open(a, s);
    for (const AutArc *arc = aut_arc_next(&it); !aut_arc_done(arc); arc = aut_arc_next(&it))
      if (!fuzz_known_label(labels, arc->in) || !fuzz_known_label(labels, arc->out))
        fuzz_finding("arc %d:%d of state %d: no label of the set", arc->in, arc->out, s);
    aut_arcs_close(&it);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  labels = fuzz_fixed_label_set();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const std::string text((const char *)data + 1, strnlen((const char *)data + 1, size - 1));
  tam_two_byte = data[0] & 1;
  tam_mapping_rule = 0;
  fuzz_set_budget(8u << 20);
  Aut *result = nullptr;
  const bool ok = fuzz_guard([&] { result = TAMCompileRegex(text.c_str(), labels); });
  fuzz_set_budget(0);
  if (ok) {
    if (result == nullptr) fuzz_finding("TAMCompileRegex returned no machine");
    if (!fuzz_guard([&] { check(result); }))
      fuzz_finding("a compiled expression does not verify: %s", fuzz_last_message());
    aut_release(result);
  }
  tam_two_byte = 0;
  return 0;
}
