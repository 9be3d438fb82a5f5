// The alphabet handed to the rewrite-rule compiler: the label list of a label
// set, shared rather than copied, with its count and its capacity. The
// compiler builds its "any string" prefixes from the list and places its
// three marker labels just above the capacity.
#pragma once

struct TamLabelSet;

struct TamAlphabet {
  int reserved;  // always 0
  int *labels;   // the label set's list (owned by the set)
  int count;     // labels in the list
  int bound;     // the list's capacity, at least the count
};

// A new record {0, the set's label list, its count, its capacity}. The caller
// frees it with mem_hooks.free; the set keeps the list, so the record must not
// outlive the set or see the set grow.
TamAlphabet *TAMMakeAlphabet(TamLabelSet *set);
