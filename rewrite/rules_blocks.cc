// Building blocks of rewrite rules: relabelling, loops, the Marker
// operation, pair machines, the context marker and the replacement step.
#include "rewrite/rules_blocks.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "automaton/basic.h"
#include "automaton/dfs.h"
#include "rewrite/bounds.h"
#include "rewrite/hashing.h"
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

// Those of the two pairs that have a nonzero label.
PairList nonzero_pairs(RwtPair p1, RwtPair p2) {
  PairList pl;
  for (RwtPair p : {p1, p2})
    if (nonzero_pair(p)) pl.add(p);
  return pl;
}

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
  const PairList pl = nonzero_pairs(p1, p2);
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
  const PairList pl = nonzero_pairs(p1, p2);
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

// Beyond kRwtWholeMarkerStates (rewrite/bounds.h) the determinized machine
// of a guided context marker is built only as far as its guide leads
// (determinize_along). Up to it the whole machine is built, as
// rwt_context_marker builds it: the two agree on the guide's strings, but the
// numbering of the whole machine (and so of every machine composed from it)
// comes from its own breadth-first search and minimization, which a part
// cannot reproduce.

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

// The labels that a context marker over the alphabet and the extra label
// reads: ascending, without repeats and without epsilon.
std::vector<int> marker_letters(const TamAlphabet *alphabet, int extra) {
  std::vector<int> letters;
  for (int i = 0; i < alphabet->count; ++i)
    if (alphabet->labels[i] != 0) letters.push_back(alphabet->labels[i]);
  if (extra != 0) letters.push_back(extra);
  std::sort(letters.begin(), letters.end());
  letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
  return letters;
}

// The marker that inserts one of the pairs before every occurrence of beta
// (the Insert type with the reverse flag), built forward as a deterministic
// machine of label pairs. Its strings of pairs are exactly those of the
// reversed construction on the strings it will read (the guide's output
// strings): a string w of letters with one marker pair at every point i where
// w from i on begins with a string of beta, and nowhere else.
//
// Reading forward, a state knows, besides the guide's state and whether a
// marker stands at the current point, where beta's deterministic machine D
// stands for every point already passed that is still open: from the points
// without a marker D must never reach a final state (they are "refused"),
// from those with one it must reach one before the end (they are "owed", and
// dropped once met). Each is a set of states of D, small for a pattern
// however large the reversed construction's subsets grow. A state in which a
// refused state r of D stands beside an owed state o that r "covers" (every
// way to a final state from o passes a final state from r at or before its
// end) can never be completed and is left out, which keeps patterns that
// repeat a symbol from multiplying the combinations of open points.
class ForwardInsertMarker {
 public:
  ForwardInsertMarker(const std::vector<int> &letters, const PairList &pairs)
      : letters_(letters), nl_((int)letters.size()), pairs_(pairs) {}

  // The marker; null when beta's labels are not all letters, beta accepts
  // nothing, or the machine grows past the limit (the caller then builds the
  // marker the reversed way).
  Aut *build(Aut *beta, Aut *guide) {
    if (!read_pattern(beta) || !read_guide(guide)) return nullptr;
    std::vector<int> key{g0_, 0, 0};
    intern(key);
    AutRef out(AUTNewEmpty(1, &aut_basic_class));
    Aut *o = out.get();
    std::vector<AutArc> arcs;
    std::vector<int> code, refused, owed;
    const size_t limit =
        std::min(kRwtForwardMarkerStates,
                 std::max(kRwtForwardMarkerFloor, kRwtForwardMarkerPerPair * delta_.size() /
                                                      (size_t)nl_ * gfinal_.size()));
    for (size_t s = 0; s < at_.size() - 1; ++s) {
      if (at_.size() - 1 > limit) return nullptr;
      code.assign(pool_.begin() + at_[s], pool_.begin() + at_[s + 1]);
      const int gs = code[0];
      const bool marked = code[1] != 0;
      const int *r0 = code.data() + 3, *o0 = r0 + code[2], *oend = code.data() + code.size();
      arcs.clear();
      if (!marked) {
        // A marker here owes an occurrence of beta from here on.
        refused.assign(r0, o0);
        owed.assign(o0, oend);
        if (!empty_match_) owed.push_back(d0_);
        if (settle(gs, 1, &refused, &owed, &key)) {
          const int to = intern(key);
          for (int i = 0; i < pairs_.n; ++i)
            arcs.push_back(AutArc{pairs_.ins[i], pairs_.outs[i], 0.0f, to});
        }
      }
      // Without a marker the point is refused, which beta matching the empty
      // string forbids.
      if (marked || !empty_match_) {
        for (int k = 0; k < nl_; ++k) {
          const int gt = gdelta_[(size_t)gs * (size_t)nl_ + (size_t)k];
          if (gt == -1) continue;
          refused.clear();
          owed.clear();
          bool dead = false;
          // A refused point that beta's machine leaves for good is dropped;
          // one that reaches a final state is broken.
          for (const int *q = r0; q < o0; ++q) {
            const int t = step(*q, k);
            if (t != -1) refused.push_back(t);
          }
          if (!marked) {
            const int t = step(d0_, k);
            if (t != -1) refused.push_back(t);
          }
          size_t kept = 0;
          for (int t : refused) {
            if (final_[(size_t)t]) dead = true;
            if (can_meet(gt, t)) refused[kept++] = t;
          }
          refused.resize(kept);
          for (const int *q = o0; q < oend && !dead; ++q) {
            const int t = step(*q, k);
            if (t == -1) dead = true;
            else if (!final_[(size_t)t]) owed.push_back(t);
          }
          if (dead || !settle(gt, 0, &refused, &owed, &key)) continue;
          arcs.push_back(AutArc{letters_[(size_t)k], letters_[(size_t)k], 0.0f, intern(key)});
        }
      }
      const int q = o->cls->addstates(o, 1);
      if (o0 == oend && (marked || !empty_match_) && gfinal_[(size_t)gs])
        o->cls->setfinal(o, q, 0.0f);
      if (!arcs.empty()) o->cls->addarcs(o, q, arcs.data(), (int)arcs.size());
    }
    o->cls->setstart(o, 0);
    return AUTMinimizeEncoded(AUTTrim(out.release(), AUTConsume), AUTConsume);
  }

 private:
  // Past kRwtForwardMarkerStates the forward machine gives way to the
  // reversed construction; below kRwtForwardMarkerFloor, past
  // kRwtForwardMarkerPerPair for each pair of a state of D and one of the
  // guide. Past kRwtMarkerDeterminized states beta's or the guide's
  // determinized machine does (rewrite/bounds.h).

  int step(int q, int k) const { return delta_[(size_t)q * (size_t)nl_ + (size_t)k]; }

  // D, the minimal deterministic machine of beta, as a table by letter.
  bool read_pattern(Aut *beta) {
    Aut *d = bounded_determinized(
        AUTDropEpsilonsMode(aut_basic_class.copy(beta, &aut_basic_class), AUTConsume));
    if (d == nullptr) return false;
    AutRef held(AUTMinimize(d, AUTConsume));
    if (!tabulate(held.get(), true, &delta_, &final_, &d0_)) return false;
    empty_match_ = final_[(size_t)d0_] != 0;
    return true;
  }

  // The guide's output strings, deterministic, as a table by letter (other
  // labels are never read by the marker).
  bool read_guide(Aut *guide) {
    Aut *g =
        bounded_determinized(AUTDropEpsilonsMode(AUTToAcceptor(guide, 2, AUTNorm), AUTConsume));
    if (g == nullptr) return false;
    AutRef held(AUTTrim(g, AUTConsume));
    return tabulate(held.get(), false, &gdelta_, &gfinal_, &g0_);
  }

  // The deterministic machine m as a table: the state after each letter
  // from each state (-1 none), which states are final, and the start. An arc
  // whose label is no letter makes it fail when strict, else is left out.
  // False too when m has no start.
  bool tabulate(Aut *m, bool strict, std::vector<int> *delta, std::vector<char> *final,
                int *start) const {
    const int n = m->cls->numstates(m);
    *start = m->cls->start(m);
    if (n <= 0 || *start == -1) return false;
    delta->assign((size_t)n * (size_t)nl_, -1);
    final->assign((size_t)n, 0);
    for (int q = 0; q < n; ++q) {
      (*final)[(size_t)q] = m->cls->final(m, q) != kAutInfinity;
      AutArc *arcs;
      const int count = m->cls->arcs(m, q, &arcs);
      for (int i = 0; i < count; ++i) {
        const int k = letter_index(arcs[i].in);
        if (k == -1 && strict) return false;
        if (k != -1) (*delta)[(size_t)q * (size_t)nl_ + (size_t)k] = arcs[i].dest;
      }
    }
    return true;
  }

  // The determinized machine of the acceptor (taken over) as a "basic"
  // machine, or null when it has more states than the bound: the pattern or
  // the guide is then one that only the reversed construction reads well.
  static Aut *bounded_determinized(Aut *acceptor) {
    AutRef lazy(AUTDeterminizeMode(acceptor, AUTDelay));
    aut_release(acceptor);
    if (!explores_within(lazy.get(), kRwtMarkerDeterminized)) return nullptr;
    return AUTAsClass(lazy.release(), &aut_basic_class);
  }

  int letter_index(int label) const {
    auto at = std::lower_bound(letters_.begin(), letters_.end(), label);
    return at == letters_.end() || *at != label ? -1 : (int)(at - letters_.begin());
  }

  // Sorts both sets and writes the state's key; false when a refused state
  // covers an owed one.
  bool settle(int gs, int marked, std::vector<int> *refused, std::vector<int> *owed,
              std::vector<int> *key) {
    for (std::vector<int> *v : {refused, owed}) {
      std::sort(v->begin(), v->end());
      v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    for (size_t i = 0; i < owed->size(); ++i) {
      const int o = (*owed)[i];
      for (size_t j = i; j < owed->size(); ++j)
        if (!both_met(gs, o, (*owed)[j])) return false;
      for (int r : *refused)
        if (covers(gs, r, o)) return false;
    }
    key->assign({gs, marked, (int)refused->size()});
    key->insert(key->end(), refused->begin(), refused->end());
    key->insert(key->end(), owed->begin(), owed->end());
    return true;
  }

  // The questions below walk the strings that the guide reads from gs, with
  // D's states x and y standing for two open points; a walk's states are
  // (guide state, x, y) triples.
  static uint64_t triple(int g, int x, int y) {
    return (uint64_t)(uint32_t)g << 48 | (uint64_t)(uint32_t)x << 24 | (uint32_t)y;
  }
  static void untriple(uint64_t t, int *g, int *x, int *y) {
    *g = (int)(t >> 48);
    *x = (int)(t >> 24 & 0xffffff);
    *y = (int)(t & 0xffffff);
  }

  // Runs the walk from `from`: visit(g, x, y) answers 1 (the question is
  // answered yes), 0 (go on from here) or -1 (do not go on from here); a
  // letter that x or y cannot read (-1) is passed to blocked(guide state
  // after it, x after it, y after it), which answers 1 or -1. Yes when some
  // visit or block says so; memo keeps the answer for `from`, and a no for
  // every triple met (none of them leads further than the walk went).
  template <class Visit, class Blocked>
  bool walk(uint64_t from, std::unordered_map<uint64_t, bool> *memo, Visit visit,
            Blocked blocked) {
    auto known = memo->find(from);
    if (known != memo->end()) return known->second;
    std::unordered_set<uint64_t> seen{from};
    std::vector<uint64_t> queue{from};
    bool yes = false;
    for (size_t i = 0; i < queue.size() && !yes; ++i) {
      int g, x, y;
      untriple(queue[i], &g, &x, &y);
      const int here = visit(g, x, y);
      if (here != 0) {
        yes = here > 0;
        continue;
      }
      for (int k = 0; k < nl_ && !yes; ++k) {
        const int gt = gdelta_[(size_t)g * (size_t)nl_ + (size_t)k];
        if (gt == -1) continue;
        const int tx = step(x, k), ty = step(y, k);
        if (tx == -1 || ty == -1) {
          if (blocked(gt, tx, ty) > 0) yes = true;
          continue;
        }
        const uint64_t next = triple(gt, tx, ty);
        auto m = memo->find(next);
        if (m != memo->end()) {
          if (m->second) yes = true;
          continue;
        }
        if (seen.insert(next).second) queue.push_back(next);
      }
    }
    if (yes)
      (*memo)[from] = true;
    else
      for (uint64_t t : queue) (*memo)[t] = false;
    return yes;
  }

  // Whether some string the guide reads from g takes D from y to a final
  // state.
  bool can_meet(int g, int y) {
    return walk(
        triple(g, y, y), &can_meet_, [&](int, int, int yy) { return final_[(size_t)yy] ? 1 : 0; },
        [](int, int, int) { return -1; });
  }

  // Whether one string the guide reads from g can meet both points owed from
  // D's states o1 and o2: one of them reaches a final state along a string
  // on which the other is still open, and the other can then be met too.
  bool both_met(int g, int o1, int o2) {
    return walk(
        triple(g, std::min(o1, o2), std::max(o1, o2)), &both_met_,
        [&](int gg, int x, int y) {
          if (final_[(size_t)x]) return can_meet(gg, y) ? 1 : -1;
          if (final_[(size_t)y]) return can_meet(gg, x) ? 1 : -1;
          return 0;
        },
        [](int, int, int) { return -1; });
  }

  // Whether every string the guide reads from g that takes D from o to a
  // final state takes it from r through a final state at or before its end.
  // The walk looks for the opposite: o final, or o going on where r cannot,
  // while r has passed no final state.
  bool covers(int g, int r, int o) {
    return !walk(
        triple(g, r, o), &escapes_,
        [&](int, int x, int y) {
          if (final_[(size_t)x]) return -1;
          return final_[(size_t)y] ? 1 : 0;
        },
        [&](int gt, int tx, int ty) { return tx == -1 && ty != -1 && can_meet(gt, ty) ? 1 : -1; });
  }

  int intern(const std::vector<int> &k) {
    const uint64_t h = hash_of(k);
    size_t mask = table_.size() - 1, i = (size_t)h & mask;
    for (; table_[i] != -1; i = (i + 1) & mask) {
      const int id = table_[i];
      if (hashes_[(size_t)id] == h && (size_t)(at_[(size_t)id + 1] - at_[(size_t)id]) == k.size() &&
          std::equal(k.begin(), k.end(), pool_.begin() + at_[(size_t)id]))
        return id;
    }
    const int id = (int)hashes_.size();
    hashes_.push_back(h);
    pool_.insert(pool_.end(), k.begin(), k.end());
    at_.push_back((int64_t)pool_.size());
    table_[i] = id;
    if (2 * hashes_.size() > table_.size()) rwt_slots_double(&table_, hashes_);
    return id;
  }

  static uint64_t hash_of(const std::vector<int> &k) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ k.size();
    for (int x : k) h = (h ^ (uint32_t)x) * 0xff51afd7ed558ccdull;
    return h ^ (h >> 29);
  }

  const std::vector<int> letters_;
  const int nl_;
  const PairList pairs_;
  std::vector<int> delta_, gdelta_;  // by state and letter, -1 none
  std::vector<char> final_, gfinal_;
  int d0_ = -1, g0_ = -1;
  bool empty_match_ = false;
  // The states met: their keys (guide state, marked, refused count,
  // refused..., owed...) one after another, state s from at_[s] to at_[s + 1].
  std::vector<int> pool_;
  std::vector<int64_t> at_{0};
  std::vector<uint64_t> hashes_;
  std::vector<int> table_ = std::vector<int>(1024, -1);  // open addressing over hashes_
  // The answers of can_meet, both_met and (negated) covers, by triple.
  std::unordered_map<uint64_t, bool> can_meet_, both_met_, escapes_;
};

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
  // The forward construction reads beta itself.
  AutRef pattern(reverse && type == RWTMarkInsert ? aut_basic_class.copy(beta, &aut_basic_class)
                                                  : nullptr);
  Aut *held = beta;
  Aut *w = context_prefix(&held, alphabet, extra, reverse, mode);
  if (w == nullptr) return empty_like(held, AUTConsume);
  AutRef prefixed(AUTDropEpsilonsMode(w, AUTConsume));
  AutRef det(AUTDeterminizeMode(prefixed.get(), AUTDelay));
  Aut *m;
  if (explores_within(det.get(), kRwtWholeMarkerStates)) {
    m = AUTAsClass(det.release(), &aut_basic_class);
  } else if (pattern.get() != nullptr &&
             (m = rwt_insert_marker_forward(pattern.get(), alphabet, extra, p1, p2, guide)) !=
                 nullptr) {
    return m;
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

Aut *rwt_insert_marker_forward(Aut *beta, const TamAlphabet *alphabet, int extra, RwtPair p1,
                               RwtPair p2, Aut *guide) {
  if (guide == nullptr || beta->cls->start(beta) == -1) return nullptr;
  return ForwardInsertMarker(marker_letters(alphabet, extra), nonzero_pairs(p1, p2))
      .build(beta, guide);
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
  const PairList pl = nonzero_pairs(p1, p2);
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
