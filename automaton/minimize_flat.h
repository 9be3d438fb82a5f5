// Internal to the minimizers: a flat copy of a machine's arcs with input
// labels replaced by their rank among the labels that occur, so that every
// table indexed by label is as small as the machine, whatever the label
// values (a label near 2^31 must not size a table).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// The ranks of the input labels of a machine's arcs among the distinct
// labels that occur, in label order: a table by label when the labels
// spread over a range no wider than the machine, else the distinct labels
// searched.
class MinLabelRanks {
 public:
  // From the first n states of aut; also counts the arcs and the most arcs
  // of one state.
  MinLabelRanks(Aut *aut, int n);
  int rank(int label) const {
    if (!distinct_.empty() || table_.empty())
      return (int)(std::lower_bound(distinct_.begin(), distinct_.end(), label) - distinct_.begin());
    return table_[(size_t)((int64_t)label - lo_)];
  }
  int labels() const { return labels_; }
  size_t arcs() const { return arcs_; }
  int maxarcs() const { return maxarcs_; }

 private:
  int64_t lo_ = 0;
  std::vector<int> table_, distinct_;
  int labels_ = 0, maxarcs_ = 0;
  size_t arcs_ = 0;
};

// autacycmin followed by a trim, in one step: the states merged away are
// deleted at once instead of being left for a search to find. The result is
// marked trim and acyclic.
Aut *acycmin_trimmed(Aut *aut);

// AUTMinimizeCyclic followed by a trim, in one step, for a trim input: the
// states merged away are deleted at once (aut_collapse_and_drop). The result
// is marked trim.
Aut *aut_minimize_cyclic_trimmed(Aut *aut);
