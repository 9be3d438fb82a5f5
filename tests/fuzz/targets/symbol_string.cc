// Fuzz target: encoded symbol strings through TAMCompileString.
//
// The first byte chooses the mode (bit 0: two-byte characters; bit 1: the
// mapping mode of " =>" rules); the rest, up to a NUL byte, is the encoded
// string (tokens in 0x01 .. 0x02, costs in 0x03 .. 0x04, 0x05 escapes),
// compiled over a fixed label set. The result must be the promised chain:
// states 0 .. n-1 from the start 0, every arc from a state to the next at
// cost 0 with labels of the set, only the last state final.
#include <cmath>
#include <cstring>
#include <string>

#include "automaton/automaton.h"
#include "tests/fuzz/harness/guard.h"
#include "tests/fuzz/targets/fixed_labels.h"
#include "toolkit/toolkit.h"

namespace {

TamLabelSet *labels = nullptr;

void check_chain(Aut *a, bool mapping) {
  const int n = AUTStateCount(a);
  if (n < 1 || a->cls->start(a) != 0) fuzz_finding("a chain of %d states, start %d", n, a->cls->start(a));
  for (int s = 0; s < n; ++s) {
    const bool last = s == n - 1;
    const float final = a->cls->final(a, s);
    // The last state carries the sum of the costs (+Infinity when one of
    // them is); the others are not final.
    if (last ? std::isnan(final) || final == -kAutInfinity : final != kAutInfinity)
      fuzz_finding("state %d of %d has final cost %g", s, n, final);
    AutArcIter it = aut_arcs_open(a, s);
    for (const AutArc *arc = aut_arc_next(&it); !aut_arc_done(arc); arc = aut_arc_next(&it)) {
      if (last || arc->dest != s + 1 || arc->cost != 0)
        fuzz_finding("arc from %d to %d at cost %g in a chain of %d", s, arc->dest, arc->cost, n);
      if (!fuzz_known_label(labels, arc->in) ||
          (!mapping && arc->out != arc->in) || (mapping && arc->out < 0))
        fuzz_finding("arc %d:%d from state %d", arc->in, arc->out, s);
    }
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
  tam_mapping_rule = (data[0] >> 1) & 1;
  tam_regex_labels = labels;
  const bool mapping = tam_mapping_rule != 0;
  Aut *result = nullptr;
  const bool ok = fuzz_guard([&] { result = TAMCompileString(text.c_str()); });
  if (ok) {
    check_chain(result, mapping);
    aut_release(result);
  }
  tam_two_byte = 0;
  tam_mapping_rule = 0;
  return 0;
}
