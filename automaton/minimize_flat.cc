// The minimizers' flat arc copy with ranked labels.
#include "automaton/minimize_flat.h"

#include <algorithm>
#include <climits>

void min_flat_build(Aut *aut, int n, MinFlat *f) {
  f->n = n;
  f->off.assign((size_t)n + 1, 0);
  f->rank.clear();
  f->dest.clear();
  f->labels = 0;
  f->maxarcs = 0;
  // Two passes: the counts first, so that the arrays are sized once.
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    int na = aut->cls->arcs(aut, s, &arcs);
    if (na < 0) na = 0;
    if (na > f->maxarcs) f->maxarcs = na;
    f->off[(size_t)s + 1] = f->off[s] + (size_t)na;
  }
  std::vector<int> &label = f->rank;  // labels first, replaced by ranks below
  label.resize(f->off[n]);
  f->dest.resize(f->off[n]);
  int lo = INT_MAX, hi = INT_MIN;
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    int na = aut->cls->arcs(aut, s, &arcs);
    size_t at = f->off[s];
    for (int i = 0; i < na; ++i, ++at) {
      label[at] = arcs[i].in;
      f->dest[at] = arcs[i].dest;
      lo = std::min(lo, arcs[i].in);
      hi = std::max(hi, arcs[i].in);
    }
  }
  const size_t m = label.size();
  if (m == 0) return;
  // Labels spread over a range no wider than the machine: a direct table.
  // Otherwise the distinct labels are sorted and searched.
  const int64_t span = (int64_t)hi - lo + 1;
  if (span <= (int64_t)(2 * m + 4096)) {
    std::vector<int> table((size_t)span, -1);
    for (int l : label) table[(size_t)((int64_t)l - lo)] = 0;
    int r = 0;
    for (int &t : table)
      if (t == 0) t = r++;
    f->labels = r;
    for (int &l : label) l = table[(size_t)((int64_t)l - lo)];
  } else {
    std::vector<int> distinct(label);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    f->labels = (int)distinct.size();
    for (int &l : label) l = (int)(std::lower_bound(distinct.begin(), distinct.end(), l) - distinct.begin());
  }
}
