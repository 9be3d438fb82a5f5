// Internal to the minimizers: a flat copy of a machine's arcs with input
// labels replaced by their rank among the labels that occur, so that every
// table indexed by label is as small as the machine, whatever the label
// values (a label near 2^31 must not size a table).
#pragma once

#include <cstddef>
#include <vector>

#include "automaton/automaton.h"

struct MinFlat {
  int n = 0;                // states
  std::vector<size_t> off;  // the arcs of s are [off[s], off[s+1])
  std::vector<int> rank;    // rank of each arc's input label, in label order
  std::vector<int> dest;    // each arc's destination
  int labels = 0;           // distinct input labels
  int maxarcs = 0;          // most arcs of one state
};

// Fills f from the first n states of aut, arcs in the order of the arcs slot.
void min_flat_build(Aut *aut, int n, MinFlat *f);

// autacycmin followed by a trim, in one step: the states merged away are
// deleted at once instead of being left for a search to find. The result is
// marked trim and acyclic.
Aut *acycmin_trimmed(Aut *aut);
