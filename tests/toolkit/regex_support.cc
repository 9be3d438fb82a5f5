#include "tests/toolkit/regex_support.h"

#include <cstdlib>

TamLabelSet *make_label_set(const std::string &name, const LabelLines &lines) {
  TamLabelSet *set = nullptr;
  TAMCreateLabelSet(&set, name.c_str());
  int line = 0;
  for (const auto &[n, k] : lines.basic) {
    ++line;
    TAMAddString2Int(n.c_str(), k, set, line, TAMBasicLabel);
    TAMAddInt2String(k, n.c_str(), set, line);
    if (k > set->max) set->max = k;
  }
  qsort(set->labels, (size_t)set->count, sizeof(int), tam_int_compare);
  line = 0;
  for (const auto &[n, k] : lines.superclass)
    TAMAddString2Int(n.c_str(), k, set, ++line, TAMSuperClassLabel);
  return set;
}

TamLabelSet *small_label_set() {
  return make_label_set("L", {{{"<epsilon>", 0}, {"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}},
                              {{"V", 1}, {"V", 2}}});
}

Labels labels_of(TamLabelSet *set, const std::string &text) {
  Labels out;
  for (char c : text) {
    TamLabelEntry *e = TAMFindName(std::string(1, c).c_str(), set);
    out.push_back(e ? e->labels[0] : -1);
  }
  return out;
}

void reset_regex_globals() {
  tam_regex_labels = nullptr;
  tam_two_byte = 0;
  tam_mapping_rule = 0;
  tam_input_line = 0;
  tam_symbol_hook = TAMCompileString;
}
