// The minimizers' flat arc copy with ranked labels.
#include "automaton/minimize_flat.h"

#include <algorithm>
#include <climits>

#include "automaton/bounds.h"

MinLabelRanks::MinLabelRanks(Aut *aut, int n) {
  int lo = INT_MAX, hi = INT_MIN;
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    int na = aut->cls->arcs(aut, s, &arcs);
    // A negative arc count is treated as no arcs, both here and in min_flat_build.
    if (na < 0) na = 0;
    maxarcs_ = std::max(maxarcs_, na);
    arcs_ += (size_t)na;
    for (int i = 0; i < na; ++i) {
      lo = std::min(lo, arcs[i].in);
      hi = std::max(hi, arcs[i].in);
    }
  }
  // With no arcs, both table_ and distinct_ stay empty and labels_ is 0.
  if (arcs_ == 0) return;
  lo_ = lo;
  // Labels spread over a range no wider than the machine: a direct table.
  // Otherwise the distinct labels are sorted and searched.
  const int64_t span = (int64_t)hi - lo + 1;
  // For 4 arcs with labels from 10 to 15, the span is 6, compared with 8 plus the slack. A table
  // is used only when the span is within that limit.
  if (span <= (int64_t)(2 * arcs_) + kAutRankTableSlack) {
    table_.assign((size_t)span, -1);
    for (int s = 0; s < n; ++s) {
      AutArc *arcs;
      const int na = aut->cls->arcs(aut, s, &arcs);
      for (int i = 0; i < na; ++i) table_[(size_t)((int64_t)arcs[i].in - lo)] = 0;
    }
    // Labels that occur are first marked 0, then numbered in increasing label order. For labels
    // 10, 12 and 15, the ranks are 0, 1 and 2; absent labels stay -1.
    for (int &t : table_)
      if (t == 0) t = labels_++;
  } else {
    distinct_.reserve(arcs_);
    for (int s = 0; s < n; ++s) {
      AutArc *arcs;
      const int na = aut->cls->arcs(aut, s, &arcs);
      for (int i = 0; i < na; ++i) distinct_.push_back(arcs[i].in);
    }
    // After sorting and removing duplicates, the rank of a label is its position, which rank()
    // finds by lower_bound.
    std::sort(distinct_.begin(), distinct_.end());
    distinct_.erase(std::unique(distinct_.begin(), distinct_.end()), distinct_.end());
    distinct_.shrink_to_fit();
    labels_ = (int)distinct_.size();
  }
}

void min_flat_build(Aut *aut, int n, MinFlat *f) {
  const MinLabelRanks ranks(aut, n);
  f->n = n;
  f->labels = ranks.labels();
  f->maxarcs = ranks.maxarcs();
  f->off.assign((size_t)n + 1, 0);
  f->rank.resize(ranks.arcs());
  f->dest.resize(ranks.arcs());
  size_t at = 0;
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    int na = aut->cls->arcs(aut, s, &arcs);
    if (na < 0) na = 0;
    for (int i = 0; i < na; ++i, ++at) {
      f->rank[at] = ranks.rank(arcs[i].in);
      f->dest[at] = arcs[i].dest;
    }
    // off[s + 1] is the running arc count, so a state with no arcs has an empty range.
    f->off[(size_t)s + 1] = at;
  }
}
