// Property queries (one arc pass plus depth-first analyses) and verification.
#include "automaton/props.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "automaton/dfs.h"

namespace {

// Bits decided by the pass over all arcs.
constexpr uint32_t kWalkBits =
    AUTPropInputSorted | AUTPropOutputSorted | AUTPropCostSorted | AUTPropForward |
    AUTPropInputEpsForward | AUTPropEpsForward | AUTPropNoEps | AUTPropNoInputEps |
    AUTPropNoOutputEps | AUTPropCostless | AUTPropNonNegative | AUTPropInputDeterministic;
// Bits that need the analysis over all arcs.
constexpr uint32_t kSearchBits = AUTPropTrim | AUTPropAcyclic | AUTPropStartUnentered |
                                 AUTPropPotentialsFromStart | AUTPropPotentialsToFinal;
constexpr uint32_t kPotentialBits = AUTPropPotentialsFromStart | AUTPropPotentialsToFinal;

inline bool finite(float x) { return std::isfinite(x); }

// Equality of a potential with a sum of costs formed in double: +Infinity
// equals only +Infinity, finite values within the tolerance.
inline bool tight(float potential, float a, float b) {
  if (a == kAutInfinity || b == kAutInfinity) return potential == kAutInfinity;
  if (!finite(potential)) return false;
  return std::fabs((double)potential - ((double)a + (double)b)) <= kAutCostTolerance;
}

// The input labels seen at one state: a small open-addressing set that is
// emptied per state by advancing a generation stamp, so its size follows the
// state's arc count, never the size of the labels.
class LabelMarks {
 public:
  void reset(int arcs) {
    size_t need = 16;
    while (need < (size_t)arcs * 2) need *= 2;
    if (need > keys_.size()) {
      keys_.assign(need, 0);
      stamps_.assign(need, 0);
      generation_ = 0;
    }
    if (++generation_ == 0) {
      std::fill(stamps_.begin(), stamps_.end(), 0);
      generation_ = 1;
    }
  }
  // True when the label was marked before; marks it.
  bool test_and_mark(int32_t label) {
    size_t mask = keys_.size() - 1;
    size_t i = ((uint32_t)label * 2654435761u) & mask;
    while (stamps_[i] == generation_) {
      if (keys_[i] == label) return true;
      i = (i + 1) & mask;
    }
    stamps_[i] = generation_;
    keys_[i] = label;
    return false;
  }

 private:
  std::vector<int32_t> keys_;
  std::vector<uint32_t> stamps_;
  uint32_t generation_ = 0;
};

// (a1, b1, d1) before (a2, b2, d2) in lexicographic order.
inline bool before(int a1, int b1, int d1, int a2, int b2, int d2) {
  if (a1 != a2) return a1 < a2;
  if (b1 != b2) return b1 < b2;
  return d1 < d2;
}

// Acyclicity and trimness of a numbered machine by a topological sort
// (Kahn's: states whose arcs from unsorted states are all gone are taken in
// turn): a cheaper pass than the component search when nothing else is
// wanted from it. The machine is acyclic when every state is taken; then
// accessibility follows the order forward and coaccessibility backward.
// Returns false when a cycle is found (trimness is then not decided).
bool shape_by_sort(Aut *aut, int n, int start, bool *trim) {
  std::vector<int> indegree((size_t)n, 0);
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    int m = aut->cls->arcs(aut, s, &arcs);
    for (int k = 0; k < m; ++k) indegree[arcs[k].dest]++;
  }
  std::vector<int> order;
  order.reserve((size_t)n);
  for (int s = 0; s < n; ++s)
    if (indegree[s] == 0) order.push_back(s);
  std::vector<unsigned char> reached((size_t)n, 0);
  reached[start] = 1;
  for (size_t i = 0; i < order.size(); ++i) {
    int s = order[i];
    AutArc *arcs;
    int m = aut->cls->arcs(aut, s, &arcs);
    for (int k = 0; k < m; ++k) {
      int d = arcs[k].dest;
      reached[d] |= reached[s];
      if (--indegree[d] == 0) order.push_back(d);
    }
  }
  if (order.size() != (size_t)n) return false;
  bool all = true;
  for (size_t i = order.size(); i-- > 0;) {
    int s = order[i];
    bool co = aut->cls->final(aut, s) != kAutInfinity;
    AutArc *arcs;
    int m = aut->cls->arcs(aut, s, &arcs);
    for (int k = 0; !co && k < m; ++k) co = reached[arcs[k].dest] & 2;
    if (co) reached[s] |= 2;
    if (reached[s] != 3) all = false;
  }
  *trim = all;
  return true;
}

}  // namespace

int props_tight_forward(Aut *aut, int s, const AutArc *arc) {
  return tight(aut->cls->potential(aut, arc->dest), aut->cls->potential(aut, s), arc->cost);
}

int props_tight_backward(Aut *aut, int s, const AutArc *arc) {
  return tight(aut->cls->potential(aut, s), arc->cost, aut->cls->potential(aut, arc->dest));
}

int props_final_tight(Aut *aut, int s) {
  float f = aut->cls->final(aut, s);
  return f != kAutInfinity && f == aut->cls->potential(aut, s);
}

namespace {

// Trimness, acyclicity and an unentered start, those of them wanted: a
// topological sort decides the first two when nothing else is wanted from
// the search, else the depth-first analysis over all arcs decides them and
// leaves the counts and state flags (in *r1 and *flags) that the
// potentials need. Returns the bits found true; takes from *wanted the bits
// the sort decided or refuted.
uint32_t query_shape(Aut *aut, bool has_start, uint32_t *wanted, AutDfsAnalysis *r1,
                     unsigned char **flags) {
  uint32_t values = 0;
  if (!(*wanted & kSearchBits & ~(AUTPropTrim | AUTPropAcyclic)) && has_start &&
      aut_class_flags(aut->cls, AUTClassHasNumstates)) {
    bool trim = false;
    if (shape_by_sort(aut, aut->cls->numstates(aut), aut->cls->start(aut), &trim)) {
      values |= *wanted & AUTPropAcyclic;
      if (trim) values |= *wanted & AUTPropTrim;
      *wanted &= ~(AUTPropTrim | AUTPropAcyclic);
    } else {
      *wanted &= ~AUTPropAcyclic;  // refuted
    }
  }
  if (*wanted & kSearchBits) {
    AutDfsAnalyzeOpts opts = aut_dfs_analyze_defaults;
    opts.flags = flags;
    int n = AUTDfsAnalyze(aut, &opts, r1);
    if ((*wanted & AUTPropTrim) && n == r1->trimmed) values |= AUTPropTrim;
    if ((*wanted & AUTPropAcyclic) && r1->acyclic) values |= AUTPropAcyclic;
    if ((*wanted & AUTPropStartUnentered) && r1->start_unentered) values |= AUTPropStartUnentered;
  }
  return values;
}

// Whether no cycle is made of arcs that the filter counts.
bool acyclic_over(Aut *aut, AutArcFilter filter) {
  AutDfsAnalyzeOpts opts = aut_dfs_analyze_defaults;
  opts.filter = filter;
  AutDfsAnalysis r;
  AUTDfsAnalyze(aut, &opts, &r);
  return r.acyclic;
}

// The pass over all arcs, for the wanted bits of kWalkBits and the first
// test of the potentials: `bad` gathers the bits that some state or arc
// refutes; from_start and to_final stay true while nothing contradicts the
// potentials as distances from the start or to a final cost.
struct ArcPass {
  // flags: the state flags of the analysis over all arcs, or null.
  ArcPass(Aut *aut, uint32_t wanted, const unsigned char *flags)
      : aut(aut),
        flags(flags),
        walk(wanted & kWalkBits),
        need_from((wanted & AUTPropPotentialsFromStart) != 0),
        need_to((wanted & AUTPropPotentialsToFinal) != 0),
        check_det((walk & AUTPropInputDeterministic) != 0) {}

  // Visits the states, and stops once every wanted bit is refuted (the
  // result cannot change).
  void run() {
    AutStateIter it;
    state_iter_open(&it, aut);
    for (int s; (s = state_iter_next(&it)) != -1;) {
      visit(s);
      if ((walk & ~bad) == 0 && !(need_from && from_start) && !(need_to && to_final)) break;
    }
    state_iter_close(&it);
  }
  // The checks of one state and its arcs.
  void visit(int s);

  Aut *const aut;
  const unsigned char *const flags;
  const uint32_t walk;  // the wanted bits that the pass decides
  const bool need_from, need_to, check_det;
  uint32_t bad = 0;        // the bits of walk refuted so far
  bool from_start = true;  // no arc contradicts potentials from the start
  bool to_final = true;    // ... potentials to a final cost
  LabelMarks seen;
};

void ArcPass::visit(int s) {
  const double tol = kAutCostTolerance;
  AutArc *arcs;
  int m = aut->cls->arcs(aut, s, &arcs);
  float f = aut->cls->final(aut, s);
  if (f != 0.0f && f != kAutInfinity) bad |= AUTPropCostless;
  if (f < -tol) bad |= AUTPropNonNegative;
  float p = 0.0f;
  bool potentials = (need_from && from_start) || (need_to && to_final);
  if (potentials) {
    p = aut->cls->potential(aut, s);
    unsigned char fl = flags ? dst_vec_get(flags, (size_t)s) : 0;
    if (!(fl & AUTDfsAccessible) && p != kAutInfinity) from_start = false;
    if (!(fl & AUTDfsCoaccessible) && p != kAutInfinity) to_final = false;
  }
  // While a state's input labels rise strictly they are all distinct; the
  // set of labels seen is filled only from the first arc that breaks the
  // rise.
  bool rising = true;
  for (int k = 0; k < m; ++k) {
    const AutArc &a = arcs[k];
    if (check_det) {
      if (rising && k > 0 && a.in <= arcs[k - 1].in) {
        rising = false;
        seen.reset(m);
        for (int j = 0; j < k; ++j) seen.test_and_mark(arcs[j].in);
      }
      if (!rising && seen.test_and_mark(a.in)) bad |= AUTPropInputDeterministic;
    }
    if (k > 0) {
      const AutArc &b = arcs[k - 1];
      if (before(a.in, a.out, a.dest, b.in, b.out, b.dest)) bad |= AUTPropInputSorted;
      if (before(a.out, a.in, a.dest, b.out, b.in, b.dest)) bad |= AUTPropOutputSorted;
      if (a.cost < b.cost) bad |= AUTPropCostSorted;
    }
    if (a.dest <= s) {
      bad |= AUTPropForward;
      if (a.in == 0) bad |= AUTPropInputEpsForward;
      if (a.in == 0 && a.out == 0) bad |= AUTPropEpsForward;
    }
    if (a.in == 0) bad |= AUTPropNoInputEps;
    if (a.out == 0) bad |= AUTPropNoOutputEps;
    if (a.in == 0 && a.out == 0) bad |= AUTPropNoEps;
    if (a.cost != 0.0f && a.cost != kAutInfinity) bad |= AUTPropCostless;
    if (a.cost < -tol) bad |= AUTPropNonNegative;
    if (potentials) {
      float pd = aut->cls->potential(aut, a.dest);
      if (finite(p) && finite(a.cost) && (double)pd > (double)p + a.cost + tol)
        from_start = false;
      if (finite(a.cost) && finite(pd) && (double)p > (double)a.cost + pd + tol)
        to_final = false;
    }
  }
}

// The potentials as distances from the start (aut has one): the arcs on
// which they are tight reach every accessible state, and the start's is 0.
bool tight_from_start(Aut *aut, const AutDfsAnalysis &r1) {
  AutDfsAnalyzeOpts opts = aut_dfs_analyze_defaults;
  opts.filter = props_tight_forward;
  AutDfsAnalysis r;
  AUTDfsAnalyze(aut, &opts, &r);
  return r.accessible == r1.accessible && aut->cls->potential(aut, aut->cls->start(aut)) == 0.0f;
}

// The potentials as distances to a final cost (aut has a start): over the
// arcs on which they are tight, every coaccessible state reaches a final
// cost equal to its potential.
bool tight_to_final(Aut *aut, const AutDfsAnalysis &r1) {
  AutDfsAnalyzeOpts opts = aut_dfs_analyze_defaults;
  opts.filter = props_tight_backward;
  opts.final = props_final_tight;
  AutDfsAnalysis r;
  AUTDfsAnalyze(aut, &opts, &r);
  return r.coaccessible == r1.coaccessible;
}

}  // namespace

uint32_t AUTQueryProps(Aut *aut, uint32_t mask) {
  uint32_t known;
  uint32_t values = aut->cls->props(aut, &known);
  uint32_t wanted = mask & ~known;
  bool has_start = aut->cls->start(aut) != -1;

  // Trim, acyclic, start unentered, and the reference counts of the potentials.
  AutDfsAnalysis r1 = {0, 0, 0, 0, 1, 1};
  unsigned char *flags = nullptr;
  if (wanted & kSearchBits) values |= query_shape(aut, has_start, &wanted, &r1, &flags);
  if ((wanted & AUTPropInputEpsAcyclic) && acyclic_over(aut, arc_filter_input_epsilon))
    values |= AUTPropInputEpsAcyclic;
  if ((wanted & AUTPropEpsAcyclic) && acyclic_over(aut, arc_filter_epsilon))
    values |= AUTPropEpsAcyclic;

  // Only the wanted bits are assumed and refuted: a bit known before keeps
  // its value.
  ArcPass pass(aut, wanted, flags);
  if (wanted & (kWalkBits | kPotentialBits)) {
    pass.run();
    values = (values & ~pass.walk) | (pass.walk & ~pass.bad);
  }
  if ((wanted & AUTPropPotentialsFromStart) && pass.from_start &&
      (!has_start || tight_from_start(aut, r1)))
    values |= AUTPropPotentialsFromStart;
  if ((wanted & AUTPropPotentialsToFinal) && pass.to_final &&
      (!has_start || tight_to_final(aut, r1)))
    values |= AUTPropPotentialsToFinal;

  if (flags) DSTVecFree(flags);
  if (aut_class_flags(aut->cls, AUTClassHasSetprops)) aut->cls->setprops(aut, mask & values, mask);
  return mask & values;
}

void AUTVerify(Aut *aut, const char *source) {
  if (aut->type != 0 && aut->type != 1)
    aut_fatalf("bad AUT type: %d, source=\"%s\" -- AUTVerify", aut->type, source);
  int start = aut->cls->start(aut);
  int64_t bound = start == -1 ? 0 : INT_MAX;
  if (aut_class_flags(aut->cls, AUTClassHasNumstates)) {
    int n = aut->cls->numstates(aut);
    if (n < 0) aut_fatalf("bad # of states: %d, source=\"%s\" -- AUTVerify", n, source);
    if ((n == 0 && start != -1) || (n > 0 && (start < 0 || start >= n)))
      aut_fatalf("bad start state: %d, source=\"%s\" -- AUTVerify", start, source);
    bound = n;
  }
  AutStateIter it;
  state_iter_open(&it, aut);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    AutArc *arcs;
    int m = aut->cls->arcs(aut, s, &arcs);
    if (m < 0)
      aut_fatalf("bad # of arcs, %d, from source state %d, source=\"%s\" -- AUTVerify", m, s,
                 source);
    if (std::isnan(aut->cls->final(aut, s)))
      aut_fatalf("bad final cost from source state %d, source=\"%s\" -- AUTVerify", s, source);
    if (std::isnan(aut->cls->potential(aut, s)))
      aut_fatalf("bad potential from source state %d, source=\"%s\" -- AUTVerify", s, source);
    for (int k = 0; k < m; ++k) {
      const AutArc &a = arcs[k];
      if (a.in < 0)
        aut_fatalf("bad input arc label %d from source state %d, source=\"%s\" -- AUTVerify", a.in,
                   s, source);
      if (a.out < 0)
        aut_fatalf("bad output arc label %d from source state %d, source=\"%s\" -- AUTVerify",
                   a.out, s, source);
      if (aut->type == 0 && a.in != a.out)
        aut_fatalf(
            "acceptor input arc label %d and output arc label %d do not match from source state "
            "%d, source=\"%s\" -- AUTVerify",
            a.in, a.out, s, source);
      if (a.dest < 0 || a.dest >= bound)
        aut_fatalf("bad destination state %d from source state %d, source=\"%s\" -- AUTVerify",
                   a.dest, s, source);
      if (std::isnan(a.cost))
        aut_fatalf("bad arc cost from source state %d, source=\"%s\" -- AUTVerify", s, source);
    }
  }
  state_iter_close(&it);
}
