// Compilation of context-dependent rewrite rules into transducers.
#include "rewrite/rewrite.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace {

bool costless_acceptor(Aut *a) {
  return a != nullptr && a->type == 0 && (AUTQueryProps(a, AUTPropCostless) & AUTPropCostless);
}

// Appends to used every label of the machine above the bound, on either side.
void labels_above(Aut *a, int64_t bound, std::vector<int64_t> *used) {
  AutStateIter it;
  state_iter_open(&it, a);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    AutArcIter ai = aut_arcs_open(a, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&ai));) {
      if (arc->in > bound) used->push_back(arc->in);
      if (arc->out > bound) used->push_back(arc->out);
    }
    aut_arcs_close(&ai);
  }
  state_iter_close(&it);
}

// The cascade: each component is composed onto what stands so far and then
// released.
class Cascade {
 public:
  void add(Aut *next) {
    if (acc_ == nullptr) {
      acc_ = next;
      return;
    }
    acc_ = AUTPipeMode(acc_, next, AUTConsume);
    aut_release(next);
  }
  Aut *result() { return acc_; }

 private:
  Aut *acc_ = nullptr;
};

constexpr RwtPair kNone{0, 0};

// The compiler of one rule: holds its own references to the machines, which
// the components use up.
struct RuleBuilder {
  Aut *phi, *psi, *lambda, *rho, *mapping;
  const TamAlphabet *alphabet;
  RwtMarkers m;

  // rwt_context_marker on beta; keep makes it work on a copy (the first of
  // two uses), otherwise beta's reference is used up.
  Aut *ctx(Aut *beta, bool keep, int extra, RwtPair p1, RwtPair p2, int type, int reverse) {
    return rwt_context_marker(beta, alphabet, extra, p1, p2, type, reverse,
                              keep ? AUTNorm : AUTConsume);
  }
  Aut *loops(Aut *a, RwtPair p1, RwtPair p2 = kNone) {
    return rwt_add_marker_loops(a, p1, p2, kNone, AUTConsume);
  }
  // PHI (a copy) with (M1, M1) loops.
  Aut *phi_with_m1_loops() {
    return rwt_add_marker_loops(phi, RwtPair{m.m1, m.m1}, kNone, kNone, AUTNorm);
  }
  Aut *m1_acceptor() { return AUTSingleArc(0, m.m1, m.m1, 0.0f); }
  Aut *catenate(Aut *a, Aut *b) {
    Aut *r = AUTCatenate(a, b, AUTConsume);
    aut_release(b);
    return r;
  }

  // Inserts M1 before every occurrence of RHO.
  Aut *r(bool keep) { return ctx(rho, keep, 0, RwtPair{0, m.m1}, kNone, RWTMarkInsert, 1); }
  // Inserts M2 or M3 before every occurrence of PHI followed by M1 (M1 skipped
  // inside PHI), in the strings that the cascade so far (before) writes: the
  // whole marker of PHI with M1 loops grows exponentially with a pattern that
  // repeats a symbol, while the part that M1 placed by a context can reach
  // stays small.
  Aut *f(Aut *before) {
    Aut *p1 = catenate(phi_with_m1_loops(), m1_acceptor());
    return rwt_context_marker_guided(p1, alphabet, m.m1, RwtPair{0, m.m2}, RwtPair{0, m.m3},
                                     RWTMarkInsert, 1, before, AUTConsume);
  }
  // Inserts M2 or M3 after every M1 followed by PHI, in the strings that the
  // cascade so far writes.
  Aut *f_mirror(Aut *before) {
    Aut *p2 = catenate(m1_acceptor(), phi_with_m1_loops());
    return rwt_context_marker_guided(p2, alphabet, m.m1, RwtPair{0, m.m2}, RwtPair{0, m.m3},
                                     RWTMarkInsert, 0, before, AUTConsume);
  }
  Aut *replace(int direction, int optional) {
    Aut *t =
        rwt_replacement_transducer(phi, psi, mapping, alphabet, m, direction, optional, AUTConsume);
    phi = psi = mapping = nullptr;
    return t;
  }

  Aut *build(int direction, int optional) {
    const RwtPair k1{m.m1, m.m1}, k2{m.m2, m.m2}, k3{m.m3, m.m3};
    const RwtPair d1{m.m1, 0}, d2{m.m2, 0}, d3{m.m3, 0};
    const RwtPair i1{0, m.m1}, i2{0, m.m2};
    Cascade c;
    if (direction == RWTLeftToRight && !optional) {
      c.add(r(false));
      c.add(f(c.result()));
      c.add(replace(1, 0));
      c.add(loops(ctx(lambda, true, 0, d2, kNone, RWTMarkFinalLoops, 0), k3));
      c.add(ctx(lambda, false, 0, d3, kNone, RWTMarkNonfinalLoops, 0));
    } else if (direction == RWTLeftToRight) {
      c.add(r(false));
      c.add(replace(1, 1));
      c.add(ctx(lambda, false, 0, d1, kNone, RWTMarkFinalLoops, 0));
    } else if (direction == RWTRightToLeft && !optional) {
      c.add(ctx(lambda, false, 0, i1, kNone, RWTMarkInsert, 0));
      c.add(f_mirror(c.result()));
      c.add(replace(-1, 0));
      c.add(loops(ctx(rho, true, 0, d2, kNone, RWTMarkFinalLoops, 1), k3));
      c.add(ctx(rho, false, 0, d3, kNone, RWTMarkNonfinalLoops, 1));
    } else if (direction == RWTRightToLeft) {
      c.add(ctx(lambda, false, 0, i1, kNone, RWTMarkInsert, 0));
      c.add(replace(-1, 1));
      c.add(ctx(rho, false, 0, d1, kNone, RWTMarkFinalLoops, 1));
    } else if (!optional) {
      c.add(r(false));
      c.add(f(c.result()));
      c.add(loops(ctx(lambda, true, 0, k2, kNone, RWTMarkFinalLoops, 0), k1, k3));
      c.add(loops(ctx(lambda, false, 0, d3, kNone, RWTMarkNonfinalLoops, 0), k1, k2));
      c.add(replace(0, 0));
    } else {
      c.add(r(false));
      c.add(loops(ctx(lambda, false, 0, i2, kNone, RWTMarkInsert, 0), k1));
      c.add(replace(0, 1));
    }
    return c.result();
  }
};

}  // namespace

RwtMarkers rwt_rule_markers(const TamAlphabet *alphabet, Aut *const *machines, int n) {
  const int64_t bound = std::max(alphabet->bound, 0);
  std::vector<int64_t> used;
  for (int i = 0; i < alphabet->count; ++i)
    if (alphabet->labels[i] > bound) used.push_back(alphabet->labels[i]);
  for (int i = 0; i < n; ++i)
    if (machines[i] != nullptr) labels_above(machines[i], bound, &used);
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  int64_t pick[3];
  int64_t next = bound + 1;
  size_t u = 0;
  for (int k = 0; k < 3; ++k) {
    while (u < used.size() && used[u] < next) ++u;
    while (u < used.size() && used[u] == next) {
      ++next;
      ++u;
    }
    pick[k] = next++;
  }
  if (pick[2] > INT_MAX) aut_fatalf("no free labels for the markers -- RWTRewrite");
  return RwtMarkers{(int)pick[0], (int)pick[1], (int)pick[2]};
}

Aut *RWTRewrite(Aut *phi, Aut *psi, Aut *lambda, Aut *rho, Aut *mapping,
                const TamAlphabet *alphabet, int direction, int optional, int mode) {
  if (!costless_acceptor(phi)) aut_fatalf("aut1 must be a costless acceptor -- RWTRewrite");
  if (!costless_acceptor(lambda)) aut_fatalf("aut3 must be a costless acceptor -- RWTRewrite");
  if (!costless_acceptor(rho)) aut_fatalf("aut4 must be a costless acceptor -- RWTRewrite");
  if (mapping != nullptr) {
    if (mapping->type != 1) aut_fatalf("aut5 must be a transducer -- RWTRewrite");
  } else if (psi == nullptr || psi->type != 0) {
    aut_fatalf("aut2 must be an acceptor -- RWTRewrite");
  }
  Aut *taken[5] = {phi, psi, lambda, rho, mapping};
  if (direction != RWTLeftToRight && direction != RWTRightToLeft && direction != RWTSimultaneous) {
    if (mode == AUTConsume)
      for (Aut *a : taken)
        if (a) aut_release(a);
    return nullptr;
  }
  // From here on the builder holds one reference to each machine it uses.
  if (mapping != nullptr && psi != nullptr) {
    if (mode == AUTConsume) aut_release(psi);
    psi = nullptr;
  }
  if (mode != AUTConsume) {
    auto copy = [](Aut *a) { return a ? aut_basic_class.copy(a, &aut_basic_class) : nullptr; };
    phi = copy(phi);
    psi = copy(psi);
    lambda = copy(lambda);
    rho = copy(rho);
    mapping = copy(mapping);
  }
  Aut *machines[5] = {phi, psi, lambda, rho, mapping};
  RuleBuilder b{phi, psi, lambda, rho, mapping, alphabet, rwt_rule_markers(alphabet, machines, 5)};
  return b.build(direction, optional != 0);
}

Aut *rwt_rewrite_variant(Aut *a, Aut *b, Aut *c, const TamAlphabet *alphabet, int kind) {
  if (kind != -1 && kind != -2 && kind != 0 && kind != 1) return nullptr;
  Aut *machines[3] = {a, b, c};
  const RwtMarkers m = rwt_rule_markers(alphabet, machines, 3);
  const RwtPair k1{m.m1, m.m1}, k2{m.m2, m.m2};
  const RwtPair i1{0, m.m1}, i2{0, m.m2};
  const RwtPair d1{m.m1, 0}, d2{m.m2, 0};
  auto ctx = [&](Aut *beta, int extra, RwtPair p, int type, int reverse) {
    return rwt_context_marker(beta, alphabet, extra, p, kNone, type, reverse, AUTNorm);
  };
  auto loops = [](Aut *x, RwtPair p) {
    return rwt_add_marker_loops(x, p, kNone, kNone, AUTConsume);
  };
  // The one-arc acceptor of M1 followed by B with loops of the marker; on an
  // acceptor a loop reads its label and keeps it.
  auto m1_then_b = [&](int marker) {
    Aut *head = AUTSingleArc(0, m.m1, m.m1, 0.0f);
    Aut *tail = rwt_add_marker_loops(b, RwtPair{marker, marker}, kNone, kNone, AUTNorm);
    Aut *q = AUTCatenate(head, tail, AUTConsume);
    aut_release(tail);
    return q;
  };
  Cascade cas;
  auto add_owned = [&](Aut *beta, int extra, RwtPair p, int type) {
    Aut *x = rwt_context_marker(beta, alphabet, extra, p, kNone, type, 0, AUTConsume);
    cas.add(x);
  };
  if (kind == -1 || kind == -2) {
    cas.add(ctx(a, 0, i1, RWTMarkInsert, 0));
    cas.add(loops(ctx(c, 0, i2, RWTMarkInsert, 1), k1));
    add_owned(m1_then_b(m.m1), m.m1, d2, kind == -1 ? RWTMarkFinalLoops : RWTMarkNonfinalLoops);
  } else if (kind == 0) {
    cas.add(ctx(a, 0, i1, RWTMarkInsert, 0));
    cas.add(loops(ctx(c, 0, i2, RWTMarkInsert, 1), k1));
    cas.add(loops(ctx(b, 0, k1, RWTMarkFinalLoops, 1), k2));
    cas.add(loops(ctx(b, 0, k2, RWTMarkFinalLoops, 0), k1));
    add_owned(m1_then_b(m.m2), m.m1, d2, RWTMarkFinalLoops);
  } else {
    cas.add(ctx(b, 0, i1, RWTMarkInsert, 1));
    cas.add(loops(ctx(b, 0, i2, RWTMarkInsert, 0), k1));
    cas.add(loops(ctx(a, 0, d1, RWTMarkFinalLoops, 0), k2));
    cas.add(ctx(c, 0, d2, RWTMarkFinalLoops, 1));
  }
  Aut *r = AUTToAcceptor(cas.result(), 2, AUTConsume);
  r = AUTDropEpsilonsMode(r, AUTConsume);
  if (AUTQueryProps(r, AUTPropCostless) & AUTPropCostless) {
    r = AUTDeterminizeMode(r, AUTConsume);
    return AUTMinimize(r, AUTConsume);
  }
  return AUTMinimizeEncoded(r, AUTConsume);
}
