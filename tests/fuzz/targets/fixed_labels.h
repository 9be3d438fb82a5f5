// The fixed label set of the expression targets: basic labels with an
// alternate encoding, classes, a tag category with attributes, two-byte
// names, and "<sigma>" over all of them.
#pragma once

#include <string>

#include "toolkit/labels.h"

// Writes the two label files into the scratch folder and builds the set,
// with the machine of all its labels already made (it is kept by the set, so
// it must not first be made inside a guard that may reject).
TamLabelSet *fuzz_fixed_label_set();

// True when the label is 0 or one of the set's numbers.
bool fuzz_known_label(TamLabelSet *set, int label);
