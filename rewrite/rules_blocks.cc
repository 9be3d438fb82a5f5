// Building blocks of rewrite rules: relabelling, loops, the Marker
// operation, pair machines, the context marker and the replacement step.
#include "rewrite/rules_blocks.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_set>
#include <utility>
#include <vector>

#include "automaton/basic.h"
#include "rewrite/rewrite.h"

namespace {

// The machine a block works on: aut itself (as "basic") under AUTConsume,
// else a "basic" copy.
Aut *working_copy(Aut *aut, int mode) {
  if (mode == AUTConsume) return AUTAsClass(aut, &aut_basic_class);
  return aut_basic_class.copy(aut, &aut_basic_class);
}

// A new empty "basic" machine of aut's type, in place of aut (released under
// AUTConsume).
Aut *empty_like(Aut *aut, int mode) {
  Aut *e = AUTNewEmpty(aut->type, &aut_basic_class);
  if (mode == AUTConsume) aut_release(aut);
  return e;
}

// The pairs of a fixed set that pass the filter, as two label lists.
struct PairList {
  int ins[3];
  int outs[3];
  int n = 0;
  void add(RwtPair p) {
    ins[n] = p.in;
    outs[n] = p.out;
    ++n;
  }
};

inline bool nonzero_pair(RwtPair p) { return p.in != 0 || p.out != 0; }

// Self-loops {ins[i], outs[i]} at state s of a "basic" machine.
void add_state_loops(Aut *a, int s, const int *ins, const int *outs, int n) {
  if (n <= 0) return;
  AutArc loops[3];
  std::vector<AutArc> many;
  AutArc *arcs = loops;
  if (n > 3) {
    many.resize((size_t)n);
    arcs = many.data();
  }
  for (int i = 0; i < n; ++i) arcs[i] = AutArc{ins[i], outs[i], 0.0f, s};
  a->cls->addarcs(a, s, arcs, n);
}

}  // namespace

Aut *rwt_relabel(Aut *aut, int kind) {
  AutStateIter it;
  state_iter_open(&it, aut);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    AutArc *arcs;
    int n = aut->cls->arcs(aut, s, &arcs);
    if (n <= 0) continue;
    for (int i = 0; i < n; ++i) {
      AutArc &a = arcs[i];
      if (kind == 0) {
        a.out = a.in;
      } else if (kind == 1) {
        a.out = 0;
      } else {
        a.out = a.in;
        a.in = 0;
      }
    }
    aut->cls->setarcs(aut, s, arcs, n);
  }
  state_iter_close(&it);
  aut->cls->settype(aut, 1);
  return aut;
}

Aut *rwt_add_loops(Aut *aut, const int *ins, const int *outs, int n, int mode) {
  Aut *a = working_copy(aut, mode);
  const int states = a->cls->numstates(a);
  for (int s = 0; s < states; ++s) add_state_loops(a, s, ins, outs, n);
  return a;
}

Aut *rwt_add_marker_loops(Aut *aut, RwtPair p1, RwtPair p2, RwtPair p3, int mode) {
  if (aut->cls->start(aut) == -1) return empty_like(aut, mode);
  PairList pl;
  for (RwtPair p : {p1, p2, p3})
    if (p.in != 0) pl.add(p);
  return rwt_add_loops(aut, pl.ins, pl.outs, pl.n, mode);
}

Aut *rwt_add_state_loops(Aut *aut, int state, const int *ins, const int *outs, int n, int mode) {
  Aut *a = working_copy(aut, mode);
  if (state >= 0 && state < a->cls->numstates(a)) add_state_loops(a, state, ins, outs, n);
  return a;
}

Aut *rwt_add_state_loop_pairs(Aut *aut, int state, RwtPair p1, RwtPair p2, int mode) {
  PairList pl;
  for (RwtPair p : {p1, p2})
    if (nonzero_pair(p)) pl.add(p);
  return rwt_add_state_loops(aut, state, pl.ins, pl.outs, pl.n, mode);
}

Aut *rwt_marker(Aut *aut, const int *ins, const int *outs, int n, int type, int mode) {
  Aut *a = rwt_relabel(working_copy(aut, mode), 0);
  const int states = a->cls->numstates(a);
  std::vector<AutArc> pairs((size_t)(n > 0 ? n : 0));
  switch (type) {
    case RWTMarkInsert:
      for (int q = 0; q < states; ++q) {
        if (a->cls->final(a, q) == kAutInfinity) {
          a->cls->setfinal(a, q, 0.0f);
          continue;
        }
        a->cls->setfinal(a, q, kAutInfinity);
        const int qq = a->cls->addstates(a, 1);
        a->cls->setfinal(a, qq, 0.0f);
        // q' takes over q's arc array as it stands (arcs into q stay on q);
        // q keeps only the marker arcs into q'.
        BasicRep *rep = (BasicRep *)a->rep;
        std::swap(rep->states[q].arcs, rep->states[qq].arcs);
        std::swap(rep->states[q].narcs, rep->states[qq].narcs);
        std::swap(rep->states[q].arccap, rep->states[qq].arccap);
        for (int i = 0; i < n; ++i) pairs[(size_t)i] = AutArc{ins[i], outs[i], 0.0f, qq};
        if (n > 0) a->cls->addarcs(a, q, pairs.data(), n);
      }
      break;
    case RWTMarkFinalLoops:
      for (int q = 0; q < states; ++q) {
        if (a->cls->final(a, q) == kAutInfinity)
          a->cls->setfinal(a, q, 0.0f);
        else
          add_state_loops(a, q, ins, outs, n);
      }
      break;
    case RWTMarkNonfinalLoops:
      for (int q = 0; q < states; ++q) {
        if (a->cls->final(a, q) == kAutInfinity) {
          a->cls->setfinal(a, q, 0.0f);
          add_state_loops(a, q, ins, outs, n);
        }
      }
      break;
    default:
      break;
  }
  // The arc arrays were moved behind the class's back: nothing is known.
  BasicRep *rep = (BasicRep *)a->rep;
  rep->known = 0;
  rep->values = 0;
  return a;
}

Aut *rwt_marker_pairs(Aut *aut, RwtPair p1, RwtPair p2, int type, int mode) {
  PairList pl;
  for (RwtPair p : {p1, p2})
    if (nonzero_pair(p)) pl.add(p);
  return rwt_marker(aut, pl.ins, pl.outs, pl.n, type, mode);
}

Aut *rwt_prefix_sigma_star(Aut *aut, const TamAlphabet *alphabet, int extra, int mode) {
  Aut *a = working_copy(aut, mode);
  const int start = a->cls->start(a);
  if (start == -1) return a;
  // Loops at the start itself: for the machines that come here (those
  // compiled from expressions, reversed ones, the replacement closure) the
  // start is state 0, and for any other start this still reads any string
  // before the pattern.
  std::vector<AutArc> arcs;
  arcs.reserve((size_t)alphabet->count + 1);
  for (int i = 0; i < alphabet->count; ++i) {
    const int l = alphabet->labels[i];
    arcs.push_back(AutArc{l, l, 0.0f, start});
  }
  if (extra != 0) arcs.push_back(AutArc{extra, extra, 0.0f, start});
  if (!arcs.empty()) a->cls->addarcs(a, start, arcs.data(), (int)arcs.size());
  return a;
}

namespace {

// The steps shared by both context markers up to the minimized machine of any
// string followed by beta (reversed when asked); null when beta has no start.
Aut *context_prefix(Aut **beta, const TamAlphabet *alphabet, int extra, int reverse, int mode) {
  Aut *w = working_copy(*beta, mode);
  if (w->cls->start(w) == -1) {
    *beta = w;
    return nullptr;
  }
  if (reverse) w = AUTTranspose(w, 1);
  return rwt_prefix_sigma_star(w, alphabet, extra, AUTConsume);
}

// Beyond this many states the determinized machine of a guided context
// marker is built only as far as its guide leads (determinize_along). Up to
// it the whole machine is built, as rwt_context_marker builds it: the two
// agree on the guide's strings, but the numbering of the whole machine (and
// so of every machine composed from it) comes from its own breadth-first
// search and minimization, which a part cannot reproduce.
constexpr int64_t kWholeMarkerStates = 4096;

// Whether the lazy determinized machine d has at most limit states; it is
// explored state by state in the order a copy explores it, and no further
// than limit states.
bool explores_within(Aut *d, int64_t limit) {
  // Subset ids count up from 0 in the order of creation, the start first:
  // the states met so far are 0 .. met - 1.
  int64_t met = (int64_t)d->cls->start(d) + 1;
  for (int64_t s = 0; s < met; ++s) {
    AutArc *arcs;
    const int n = d->cls->arcs(d, (int)s, &arcs);
    for (int i = 0; i < n; ++i) met = std::max(met, (int64_t)arcs[i].dest + 1);
    if (met > limit) return false;
  }
  return true;
}

// The part of the lazy determinized machine d (of a costless acceptor)
// that the strings of the guide (an epsilon-free acceptor) lead it through,
// as a "basic" machine: a state of d is kept when a prefix of a guide string
// reaches it, with every arc between kept states. On every prefix of a guide
// string the result runs as d does. The kept states are numbered breadth
// first over their own arcs in label order, as a copy of d would meet them.
Aut *determinize_along(Aut *d, Aut *guide) {
  Aut *out = AUTNewEmpty(0, &aut_basic_class);
  const int gstart = guide->cls->start(guide);
  if (gstart == -1) return out;

  std::vector<int> kept_id;                  // subset id -> kept state, or -1
  std::vector<std::vector<AutArc>> kept_arcs;  // the subset's arcs, by input label
  std::vector<float> kept_final;
  auto keep = [&](int x) {
    if ((size_t)x >= kept_id.size()) kept_id.resize((size_t)x + 1, -1);
    if (kept_id[(size_t)x] != -1) return kept_id[(size_t)x];
    const int id = (int)kept_arcs.size();
    kept_id[(size_t)x] = id;
    AutArc *arcs;
    const int n = d->cls->arcs(d, x, &arcs);
    kept_arcs.emplace_back(arcs, arcs + (n > 0 ? n : 0));
    kept_final.push_back(d->cls->final(d, x));
    return id;
  };

  std::unordered_set<uint64_t> seen;
  std::deque<std::pair<int, int>> queue;  // (guide state, kept state)
  auto visit = [&](int g, int k) {
    if (seen.insert((uint64_t)(uint32_t)g << 32 | (uint32_t)k).second) queue.emplace_back(g, k);
  };
  visit(gstart, keep(d->cls->start(d)));
  while (!queue.empty()) {
    const auto [g, k] = queue.front();
    queue.pop_front();
    AutArcIter it = aut_arcs_open(guide, g);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) {
      const std::vector<AutArc> &arcs = kept_arcs[(size_t)k];
      auto at = std::lower_bound(arcs.begin(), arcs.end(), arc->in,
                                 [](const AutArc &a, int label) { return a.in < label; });
      if (at == arcs.end() || at->in != arc->in) continue;
      const int dest = at->dest;
      visit(arc->dest, keep(dest));
    }
    aut_arcs_close(&it);
  }

  // Only the arcs between kept states stay.
  for (std::vector<AutArc> &arcs : kept_arcs) {
    size_t to = 0;
    for (AutArc a : arcs) {
      if ((size_t)a.dest >= kept_id.size() || kept_id[(size_t)a.dest] == -1) continue;
      a.dest = kept_id[(size_t)a.dest];
      arcs[to++] = a;
    }
    arcs.resize(to);
  }
  const int n = (int)kept_arcs.size();
  std::vector<int> number((size_t)n, -1), order;
  order.reserve((size_t)n);
  number[0] = 0;
  order.push_back(0);
  for (size_t i = 0; i < order.size(); ++i)
    for (const AutArc &a : kept_arcs[(size_t)order[i]])
      if (number[(size_t)a.dest] == -1) {
        number[(size_t)a.dest] = (int)order.size();
        order.push_back(a.dest);
      }
  out->cls->addstates(out, n);
  out->cls->setstart(out, 0);
  for (int q = 0; q < n; ++q) {
    const int k = order[(size_t)q];
    if (kept_final[(size_t)k] != kAutInfinity) out->cls->setfinal(out, q, kept_final[(size_t)k]);
    std::vector<AutArc> &arcs = kept_arcs[(size_t)k];
    for (AutArc &a : arcs) a.dest = number[(size_t)a.dest];
    if (!arcs.empty()) out->cls->addarcs(out, q, arcs.data(), (int)arcs.size());
  }
  return out;
}

}  // namespace

Aut *rwt_context_marker(Aut *beta, const TamAlphabet *alphabet, int extra, RwtPair p1, RwtPair p2,
                        int type, int reverse, int mode) {
  Aut *held = beta;
  Aut *w = context_prefix(&held, alphabet, extra, reverse, mode);
  if (w == nullptr) return empty_like(held, AUTConsume);
  w = AUTDropEpsilonsMode(w, AUTConsume);
  w = AUTDeterminizeMode(w, AUTConsume);
  w = AUTMinimize(w, AUTConsume);
  w = rwt_marker_pairs(w, p1, p2, type, AUTConsume);
  if (reverse) w = AUTTranspose(w, 1);
  return w;
}

Aut *rwt_context_marker_guided(Aut *beta, const TamAlphabet *alphabet, int extra, RwtPair p1,
                               RwtPair p2, int type, int reverse, Aut *guide, int mode) {
  Aut *held = beta;
  Aut *w = context_prefix(&held, alphabet, extra, reverse, mode);
  if (w == nullptr) return empty_like(held, AUTConsume);
  AutRef prefixed(AUTDropEpsilonsMode(w, AUTConsume));
  AutRef det(AUTDeterminizeMode(prefixed.get(), AUTDelay));
  Aut *m;
  if (explores_within(det.get(), kWholeMarkerStates)) {
    m = AUTAsClass(det.release(), &aut_basic_class);
  } else {
    // The strings the marker will read, in the order the determinized
    // machine reads them.
    Aut *g = AUTToAcceptor(guide, 2, AUTNorm);
    if (reverse) g = AUTTranspose(g, 1);
    AutRef reads(AUTDropEpsilonsMode(g, AUTConsume));
    m = determinize_along(det.get(), reads.get());
  }
  if (m->cls->start(m) != -1) m = AUTMinimize(m, AUTConsume);
  m = rwt_marker_pairs(m, p1, p2, type, AUTConsume);
  if (reverse) m = AUTTranspose(m, 1);
  return m;
}

Aut *rwt_context_marker_list(Aut *beta, const TamAlphabet *alphabet, int extra, const int *ins,
                             const int *outs, int n, int type, int reverse, int mode) {
  Aut *held = beta;
  Aut *w = context_prefix(&held, alphabet, extra, reverse, mode);
  if (w == nullptr) return empty_like(held, AUTConsume);
  w = AUTDropEpsilonsMode(w, AUTConsume);
  w = AUTMinimizeEncoded(w, AUTConsume);
  w = rwt_marker(w, ins, outs, n, type, AUTConsume);
  if (reverse) w = AUTTranspose(w, 1);
  return w;
}

Aut *rwt_pair_machine(RwtPair p1, RwtPair p2, int type) {
  PairList pl;
  for (RwtPair p : {p1, p2})
    if (nonzero_pair(p)) pl.add(p);
  return rwt_pairs_machine(pl.ins, pl.outs, pl.n, type);
}

Aut *rwt_pairs_machine(const int *ins, const int *outs, int n, int type) {
  Aut *a = AUTNewEmpty(type, &aut_basic_class);
  a->cls->addstates(a, 2);
  a->cls->setstart(a, 0);
  a->cls->setfinal(a, 1, 0.0f);
  if (n > 0) {
    std::vector<AutArc> arcs((size_t)n);
    for (int i = 0; i < n; ++i) arcs[(size_t)i] = AutArc{ins[i], outs[i], 0.0f, 1};
    a->cls->addarcs(a, 0, arcs.data(), n);
  }
  return a;
}

Aut *rwt_replacement_closure(Aut *t, const TamAlphabet *alphabet, RwtPair loop1, RwtPair loop2,
                             RwtPair open, RwtPair close, int mode) {
  Aut *body = working_copy(t, mode);
  Aut *c = AUTCatenate(rwt_pair_machine(open, RwtPair{0, 0}, 1), body, AUTConsume);
  aut_release(body);
  const int start = c->cls->start(c);
  if (start != -1) {
    // Collect the finals first: the start becomes final only afterwards.
    const int states = c->cls->numstates(c);
    std::vector<int> finals;
    for (int q = 0; q < states; ++q)
      if (c->cls->final(c, q) != kAutInfinity) finals.push_back(q);
    for (int q : finals) {
      const float w = c->cls->final(c, q);
      c->cls->setfinal(c, q, kAutInfinity);
      AutArc back{close.in, close.out, w, start};
      c->cls->addarcs(c, q, &back, 1);
    }
    c->cls->setfinal(c, start, 0.0f);
    c = rwt_prefix_sigma_star(c, alphabet, 0, AUTConsume);
    c = rwt_add_state_loop_pairs(c, start, loop1, loop2, AUTConsume);
  }
  c = AUTDropEpsilonsMode(c, AUTConsume);
  return AUTMinimizeEncoded(c, AUTConsume);
}

namespace {

// One row of the replacement table: the marker loops inside T, the start
// loops of the closure, and its open and close pairs.
struct ReplaceRow {
  RwtPair t_loops[3];
  RwtPair start_loops[2];
  RwtPair open;
  RwtPair close;
};

bool replace_row(RwtMarkers m, int direction, int optional, ReplaceRow *row) {
  const RwtPair none{0, 0};
  const RwtPair d1{m.m1, 0}, d2{m.m2, 0}, d3{m.m3, 0};
  const RwtPair k2{m.m2, m.m2}, k3{m.m3, m.m3};
  const RwtPair i1{0, m.m1};
  if (direction == RWTSimultaneous) {
    *row = optional ? ReplaceRow{{d1, d2, none}, {d1, d2}, d2, d1}
                    : ReplaceRow{{d1, d2, d3}, {d1, d3}, d2, d1};
  } else if (direction == RWTLeftToRight) {
    *row = optional ? ReplaceRow{{d1, none, none}, {d1, none}, i1, d1}
                    : ReplaceRow{{d1, d2, d3}, {k3, d1}, k2, d1};
  } else if (direction == RWTRightToLeft) {
    *row = optional ? ReplaceRow{{d1, none, none}, {d1, none}, d1, i1}
                    : ReplaceRow{{d1, d2, d3}, {k3, d1}, d1, k2};
  } else {
    return false;
  }
  return true;
}

}  // namespace

Aut *rwt_replacement_transducer(Aut *phi, Aut *psi, Aut *mapping, const TamAlphabet *alphabet,
                                RwtMarkers markers, int direction, int optional, int mode) {
  Aut *t;
  if (mapping != nullptr) {
    t = working_copy(mapping, mode);
    if (mode == AUTConsume) {
      if (phi) aut_release(phi);
      if (psi) aut_release(psi);
    }
  } else {
    Aut *from = rwt_relabel(working_copy(phi, mode), 1);
    if (psi != nullptr) {
      Aut *to = rwt_relabel(working_copy(psi, mode), 2);
      t = AUTPipeMode(from, to, AUTConsume);
      aut_release(to);
    } else {
      t = from;
    }
  }
  t = AUTDropEpsilonsMode(t, AUTConsume);
  t = AUTMinimizeEncoded(t, AUTConsume);
  if (t->cls->start(t) == -1) return empty_like(t, AUTConsume);
  ReplaceRow row;
  if (!replace_row(markers, direction, optional, &row)) return t;
  t = rwt_add_marker_loops(t, row.t_loops[0], row.t_loops[1], row.t_loops[2], AUTConsume);
  return rwt_replacement_closure(t, alphabet, row.start_loops[0], row.start_loops[1], row.open,
                                 row.close, AUTConsume);
}
