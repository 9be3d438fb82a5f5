// Rules whose pattern repeats one symbol. The marker of any string followed
// by such a pattern with marker loops between its symbols has exponentially
// many states, so the rule compiler builds that marker only as far as the
// strings before it in the cascade reach. Here: a rule of 40 a's compiles in
// every mode and rewrites as the reference says (also as a weighted mapping);
// random rules whose whole marker is too large pair the same strings as the
// cascade built from the whole marker; random rules whose marker is small
// come out exactly as that cascade builds them, state for state.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "rewrite/rewrite.h"
#include "tests/rewrite/rule_reference.h"
#include "tests/support/aut_text.h"

namespace {

constexpr int a = 1, b = 2, c = 3;
constexpr RwtPair kNone{0, 0};

Str repeat(int label, size_t n) { return Str(n, label); }
Str join(const std::vector<Str> &parts) {
  Str s;
  for (const Str &p : parts) s.insert(s.end(), p.begin(), p.end());
  return s;
}

struct Mode {
  int direction;
  int optional;
};
const Mode kModes[] = {{1, 0}, {1, 1}, {-1, 0}, {-1, 1}, {0, 0}, {0, 1}};

std::string mode_text(Mode m) {
  const char *d = m.direction == 1    ? "left to right"
                  : m.direction == -1 ? "right to left"
                                      : "simultaneous";
  return std::string(d) + (m.optional ? ", optional" : ", obligatory");
}

RefRule reference(Aut *phi, Aut *lambda, Aut *rho,
                  std::function<Replacements(const Str &)> relation, Mode m) {
  RefRule ref;
  ref.phi = [phi](const Str &s) { return accepts(phi, s); };
  ref.lambda = [lambda](const Str &s) { return accepts(lambda, s); };
  ref.rho = [rho](const Str &s) { return accepts(rho, s); };
  ref.relation = std::move(relation);
  ref.direction = m.direction;
  ref.optional = m.optional != 0;
  return ref;
}

// Strings around the length of a pattern of n a's: too short, one
// occurrence, two overlapping ones (where the directions part), and runs
// between c's.
std::vector<Str> around(size_t n) {
  return {repeat(a, n - 1), repeat(a, n), repeat(a, n + 1), join({{c}, repeat(a, n + 1), {c}}),
          join({repeat(a, n), {c}, repeat(a, n), {b}})};
}

// a^40 -> b in every mode, bare and between contexts: the rule compiles to a
// machine of a size polynomial in the pattern's length, and rewrites as the
// reference does.
TEST(RepeatedSymbol, FortyLettersInEveryMode) {
  TestAlphabet al({a, b, c});
  const size_t n = 40;
  AutRef phi(strings_acceptor({repeat(a, n)})), psi(strings_acceptor({{b}}));
  const struct {
    const char *name;
    std::vector<Str> lambda, rho;
  } contexts[] = {
      {"no context", {Str{}}, {Str{}}},
      {"after c", {{c}}, {Str{}}},
      {"before c", {Str{}}, {{c}}},
  };
  Aut *phi_m = phi.get();
  auto to_b = [phi_m](const Str &from) {
    return accepts(phi_m, from) ? Replacements{{Str{b}, 0.0f}} : Replacements{};
  };
  for (const auto &ctx : contexts) {
    AutRef lambda(strings_acceptor(ctx.lambda)), rho(strings_acceptor(ctx.rho));
    for (Mode m : kModes) {
      SCOPED_TRACE(std::string(ctx.name) + ", " + mode_text(m));
      AutRef rule(RWTRewrite(phi.get(), psi.get(), lambda.get(), rho.get(), nullptr, al.get(),
                             m.direction, m.optional, AUTNorm));
      ASSERT_TRUE(rule);
      // Polynomial in the length (the whole marker alone has 2^n states).
      EXPECT_LT(AUTStateCount(rule.get()), 2 * (int)(n * n));
      RefRule ref = reference(phi.get(), lambda.get(), rho.get(), to_b, m);
      for (const Str &in : around(n))
        EXPECT_EQ(outputs_text(outputs_of(rule.get(), in, in.size() + 2)),
                  outputs_text(reference_outputs(ref, in)))
            << "input of " << in.size() << " labels";
    }
  }
}

// A context that accepts nothing makes the rule accept nothing, as the whole
// cascade does, also where the marker of a long pattern has nothing to read.
TEST(RepeatedSymbol, EmptyContextGivesAnEmptyRule) {
  TestAlphabet al({a, b, c});
  AutRef phi(strings_acceptor({repeat(a, 40)})), psi(strings_acceptor({{b}}));
  AutRef eps(strings_acceptor({Str{}})), none(AUTNewEmpty(0, &aut_basic_class));
  for (Mode m : kModes) {
    SCOPED_TRACE(mode_text(m));
    for (bool left : {true, false}) {
      AutRef rule(RWTRewrite(phi.get(), psi.get(), left ? none.get() : eps.get(),
                             left ? eps.get() : none.get(), nullptr, al.get(), m.direction,
                             m.optional, AUTNorm));
      ASSERT_TRUE(rule);
      EXPECT_TRUE(outputs_of(rule.get(), repeat(a, 40)).empty());
      EXPECT_TRUE(outputs_of(rule.get(), {b}).empty());
    }
  }
}

// A word list mapped by a weighted transducer, as a lexicon map is compiled:
// an entry of 20 a's among short ones.
TEST(RepeatedSymbol, MappingWithALongEntry) {
  TestAlphabet al({a, b, c});
  const size_t n = 20;
  const std::vector<std::tuple<Str, Str, float>> entries = {
      {repeat(a, n), {c}, 0.5f}, {{a, b}, {b, b}, 0.0f}, {{b}, {c, c}, 1.0f}};
  AutRef map(pairs_transducer(entries));
  AutRef phi(strings_acceptor({repeat(a, n), {a, b}, {b}}));
  AutRef eps(strings_acceptor({Str{}}));
  auto relation = [&entries](const Str &from) {
    Replacements r;
    for (const auto &[in, out, cost] : entries)
      if (in == from) r.emplace_back(out, cost);
    return r;
  };
  for (Mode m : kModes) {
    SCOPED_TRACE(mode_text(m));
    AutRef rule(RWTRewrite(phi.get(), nullptr, eps.get(), eps.get(), map.get(), al.get(),
                           m.direction, m.optional, AUTNorm));
    ASSERT_TRUE(rule);
    RefRule ref = reference(phi.get(), eps.get(), eps.get(), relation, m);
    std::vector<Str> inputs = around(n);
    inputs.push_back(join({repeat(a, n + 1), {b}, repeat(a, n)}));
    for (const Str &in : inputs)
      EXPECT_EQ(outputs_text(outputs_of(rule.get(), in, 2 * in.size() + 2)),
                outputs_text(reference_outputs(ref, in)))
          << "input of " << in.size() << " labels";
  }
}

// The obligatory rows of the rule cascade, which alone hold the marker of
// PHI, built from whole context markers (the markers bound + 1 to + 3).
Aut *whole_marker_rule(Aut *phi, Aut *psi, Aut *lambda, Aut *rho, const TamAlphabet *al,
                       int direction) {
  const int m1 = al->bound + 1, m2 = m1 + 1, m3 = m1 + 2;
  const RwtPair k1{m1, m1}, k2{m2, m2}, k3{m3, m3}, d2{m2, 0}, d3{m3, 0};
  const RwtPair i1{0, m1}, i2{0, m2}, i3{0, m3};
  auto ctx = [al](Aut *beta, int extra, RwtPair p1, RwtPair p2, int type, int reverse) {
    return rwt_context_marker(beta, al, extra, p1, p2, type, reverse, AUTNorm);
  };
  auto loops = [](Aut *x, RwtPair p, RwtPair q = kNone) {
    return rwt_add_marker_loops(x, p, q, kNone, AUTConsume);
  };
  auto replace = [&](int dir) {
    return rwt_replacement_transducer(phi, psi, nullptr, al, RwtMarkers{m1, m2, m3}, dir, 0,
                                      AUTNorm);
  };
  AutRef looped(rwt_add_marker_loops(phi, k1, kNone, kNone, AUTNorm));
  AutRef m1_arc(AUTSingleArc(0, m1, m1, 0.0f));
  std::vector<Aut *> parts;
  if (direction == RWTRightToLeft) {
    AutRef p2(AUTCatenate(m1_arc.get(), looped.get(), AUTNorm));
    parts = {ctx(lambda, 0, i1, kNone, RWTMarkInsert, 0),
             ctx(p2.get(), m1, i2, i3, RWTMarkInsert, 0), replace(-1),
             loops(ctx(rho, 0, d2, kNone, RWTMarkFinalLoops, 1), k3),
             ctx(rho, 0, d3, kNone, RWTMarkNonfinalLoops, 1)};
  } else {
    AutRef p1(AUTCatenate(looped.get(), m1_arc.get(), AUTNorm));
    parts = {ctx(rho, 0, i1, kNone, RWTMarkInsert, 1), ctx(p1.get(), m1, i2, i3, RWTMarkInsert, 1)};
    if (direction == RWTLeftToRight) {
      for (Aut *x : {replace(1), loops(ctx(lambda, 0, d2, kNone, RWTMarkFinalLoops, 0), k3),
                     ctx(lambda, 0, d3, kNone, RWTMarkNonfinalLoops, 0)})
        parts.push_back(x);
    } else {
      for (Aut *x : {loops(ctx(lambda, 0, k2, kNone, RWTMarkFinalLoops, 0), k1, k3),
                     loops(ctx(lambda, 0, d3, kNone, RWTMarkNonfinalLoops, 0), k1, k2),
                     replace(0)})
        parts.push_back(x);
    }
  }
  Aut *rule = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    rule = AUTPipeMode(rule, parts[i], AUTConsume);
    aut_release(parts[i]);
  }
  return rule;
}

// The weighted language of a transducer's (input, output) pairs, epsilon
// pairs left out: the minimal deterministic acceptor over pair codes (shared
// through codes), printed with its states numbered breadth first in code
// order. Transducers that pair the same strings along the same alignment
// with the same costs print the same, whatever their numbering.
std::string pair_language(Aut *t, std::map<std::pair<int, int>, int> *codes) {
  const int start = t->cls->start(t);
  if (start == -1) return "empty";
  Aut *acc = AUTNewEmpty(0, &aut_basic_class);
  const int n = t->cls->numstates(t);
  acc->cls->addstates(acc, n);
  acc->cls->setstart(acc, start);
  for (int s = 0; s < n; ++s) {
    acc->cls->setfinal(acc, s, t->cls->final(t, s));
    AutArcIter it = aut_arcs_open(t, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) {
      int code = 0;
      if (arc->in != 0 || arc->out != 0)
        code = codes->emplace(std::make_pair(arc->in, arc->out), (int)codes->size() + 1)
                   .first->second;
      AutArc coded{code, code, arc->cost, arc->dest};
      acc->cls->addarcs(acc, s, &coded, 1);
    }
    aut_arcs_close(&it);
  }
  acc = AUTDropEpsilonsMode(acc, AUTConsume);
  acc = AUTDeterminizeMode(acc, AUTConsume);
  AutRef min(AUTMinimize(acc, AUTConsume));
  Aut *m = min.get();
  if (m->cls->start(m) == -1) return "empty";
  std::map<int, int> number{{m->cls->start(m), 0}};
  std::vector<int> order{m->cls->start(m)};
  std::string text;
  char line[96];
  for (size_t i = 0; i < order.size(); ++i) {
    std::map<int, std::pair<float, int>> arcs;  // by code: cost, destination
    AutArcIter it = aut_arcs_open(m, order[i]);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));)
      arcs[arc->in] = {arc->cost, arc->dest};
    aut_arcs_close(&it);
    for (const auto &[code, to] : arcs) {
      auto [at, fresh] = number.emplace(to.second, (int)order.size());
      if (fresh) order.push_back(to.second);
      snprintf(line, sizeof line, "%zu -> %d %d/%.3f\n", i, at->second, code, (double)to.first);
      text += line;
    }
    const float f = m->cls->final(m, order[i]);
    if (f != kAutInfinity) {
      snprintf(line, sizeof line, "final %zu %.3f\n", i, (double)f);
      text += line;
    }
  }
  return text;
}

class RandomRepeats : public testing::Test {
 protected:
  std::mt19937 rng;
  int pick(int n) { return (int)(rng() % (unsigned)n); }
  Str word(int min_len, int max_len) {
    Str s((size_t)(min_len + pick(max_len - min_len + 1)));
    for (int &x : s) x = 1 + pick(3);
    return s;
  }
  // A context: the empty string, one or two short words, or c followed by
  // any number of a's.
  Aut *context() {
    switch (pick(4)) {
      case 0:
        return strings_acceptor({Str{}});
      case 1:
        return aut_from_text("0 -> 1 3\n1 -> 1 1\nfinal 1\n");
      default:
        return strings_acceptor({word(1, 2), word(0, 2)});
    }
  }
  Aut *replacement() {
    static const float kCosts[] = {0.0f, 0.5f};
    return strings_acceptor({word(0, 2), word(1, 1)}, {kCosts[pick(2)], kCosts[pick(2)]});
  }
};

// Patterns with a run of 12 a's, whose whole marker is past the
// compiler's bound: the rule pairs the same strings, with the same costs, as
// the cascade of whole markers.
TEST_F(RandomRepeats, LongRunsPairLikeTheWholeCascade) {
  TestAlphabet al({a, b, c});
  for (unsigned seed = 1; seed <= 4; ++seed) {
    rng.seed(seed * 104729u);
    const size_t run = 12;
    std::vector<Str> words{repeat(a, run)};
    if (pick(2)) words.push_back(join({{b}, repeat(a, run - 1 - (size_t)pick(3))}));
    if (pick(2)) words.push_back(word(1, 3));
    AutRef phi(strings_acceptor(words)), psi(replacement());
    AutRef lambda(context()), rho(context());
    for (int direction : {RWTLeftToRight, RWTRightToLeft, RWTSimultaneous}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + mode_text(Mode{direction, 0}) +
                   "\nPHI:\n" + aut_to_text(phi.get()) + "LAMBDA:\n" +
                   aut_to_text(lambda.get()) + "RHO:\n" + aut_to_text(rho.get()));
      AutRef rule(RWTRewrite(phi.get(), psi.get(), lambda.get(), rho.get(), nullptr, al.get(),
                             direction, 0, AUTNorm));
      AutRef whole(
          whole_marker_rule(phi.get(), psi.get(), lambda.get(), rho.get(), al.get(), direction));
      std::map<std::pair<int, int>, int> codes;
      EXPECT_EQ(pair_language(rule.get(), &codes), pair_language(whole.get(), &codes));
    }
  }
}

// Short patterns, whose whole marker is small: the rule is the cascade of
// whole markers, state for state and arc for arc.
TEST_F(RandomRepeats, ShortPatternsAreTheWholeCascade) {
  TestAlphabet al({a, b, c});
  for (unsigned seed = 1; seed <= 24; ++seed) {
    rng.seed(seed * 7907u);
    std::vector<Str> words{repeat(1 + pick(3), 2 + (size_t)pick(5))};
    for (int i = pick(3); i > 0; --i) words.push_back(word(1, 3));
    AutRef phi(strings_acceptor(words)), psi(replacement());
    AutRef lambda(context()), rho(context());
    for (int direction : {RWTLeftToRight, RWTRightToLeft, RWTSimultaneous}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + mode_text(Mode{direction, 0}));
      AutRef rule(RWTRewrite(phi.get(), psi.get(), lambda.get(), rho.get(), nullptr, al.get(),
                             direction, 0, AUTNorm));
      AutRef whole(
          whole_marker_rule(phi.get(), psi.get(), lambda.get(), rho.get(), al.get(), direction));
      EXPECT_EQ(aut_to_text(rule.get()), aut_to_text(whole.get()));
    }
  }
}

// The marker of PHI built forward gives, on the strings that the marker of
// RHO writes, the same strings of pairs as the reversed construction: random
// patterns over a, b and c (some with the empty string, some with a run, some
// cyclic), with and without marker loops and the M1 label after them, after
// random right-context markers.
TEST_F(RandomRepeats, ForwardMarkerPairsLikeTheReversedOne) {
  TestAlphabet al({a, b, c});
  const int m1 = al.get()->bound + 1, m2 = m1 + 1, m3 = m1 + 2;
  const RwtPair i1{0, m1}, i2{0, m2}, i3{0, m3};
  int built = 0;
  for (unsigned seed = 1; seed <= 160; ++seed) {
    rng.seed(seed * 15485863u);
    AutRef phi;
    if (seed % 8 == 0) {
      phi.reset(aut_from_text(pick(2) ? "0 -> 1 3\n1 -> 1 1\nfinal 1\n"
                                      : "0 -> 0 1\n0 -> 1 2\n1 -> 1 1\n1 -> 2 3\nfinal 2\n"));
    } else {
      std::vector<Str> words{word(1, 4)};
      for (int i = pick(4); i > 0; --i) words.push_back(word(1, 4));
      if (pick(6) == 0) words.push_back(repeat(1 + pick(3), 4 + (size_t)pick(4)));
      if (pick(10) == 0) words.push_back(Str{});
      phi.reset(strings_acceptor(words));
    }
    // The pattern of the rule compiler (PHI with M1 loops, then M1) or PHI
    // alone.
    AutRef beta;
    int extra = m1;
    if (pick(3) > 0) {
      AutRef looped(rwt_add_marker_loops(phi.get(), RwtPair{m1, m1}, kNone, kNone, AUTNorm));
      AutRef arc(AUTSingleArc(0, m1, m1, 0.0f));
      beta.reset(AUTCatenate(looped.get(), arc.get(), AUTNorm));
    } else {
      beta.reset(aut_basic_class.copy(phi.get(), &aut_basic_class));
      if (pick(2)) extra = 0;
    }
    AutRef rho(context());
    AutRef r(rwt_context_marker(rho.get(), al.get(), 0, i1, kNone, RWTMarkInsert, 1, AUTNorm));
    SCOPED_TRACE("seed " + std::to_string(seed) + "\nbeta:\n" + aut_to_text(beta.get()) +
                 "RHO:\n" + aut_to_text(rho.get()));
    AutRef forward(rwt_insert_marker_forward(beta.get(), al.get(), extra, i2, i3, r.get()));
    ASSERT_TRUE(forward);
    ++built;
    AutRef reversed(
        rwt_context_marker(beta.get(), al.get(), extra, i2, i3, RWTMarkInsert, 1, AUTNorm));
    AutRef with_forward(AUTPipeMode(r.get(), forward.get(), AUTNorm));
    AutRef with_reversed(AUTPipeMode(r.get(), reversed.get(), AUTNorm));
    std::map<std::pair<int, int>, int> codes;
    EXPECT_EQ(pair_language(with_forward.get(), &codes),
              pair_language(with_reversed.get(), &codes));
  }
  EXPECT_EQ(built, 160);
}

// A lexicon of word pairs as the mapping of a rule without contexts (the map
// of the word-list compiler), large enough that the marker of its input side
// is built forward (the whole one grows exponentially): the rule rewrites
// random texts made of entries and letters as the reference does, in both
// directions that use that marker.
TEST_F(RandomRepeats, LexiconMapRewritesAsTheReference) {
  constexpr int kLetters = 6;
  std::vector<int> labels;
  for (int l = 1; l <= 2 * kLetters; ++l) labels.push_back(l);
  TestAlphabet al(labels);
  for (unsigned seed = 1; seed <= 2; ++seed) {
    rng.seed(seed * 7919u);
    // Words over the first labels, each mapped to its copy in the others,
    // some at a cost.
    std::vector<std::tuple<Str, Str, float>> entries;
    std::vector<Str> ins;
    for (int i = 0; i < 400; ++i) {
      Str w((size_t)(3 + pick(5)));
      for (int &x : w) x = 1 + pick(kLetters);
      Str up = w;
      for (int &x : up) x += kLetters;
      entries.emplace_back(w, up, pick(4) == 0 ? 0.5f : 0.0f);
      ins.push_back(w);
    }
    AutRef map(pairs_transducer(entries));
    AutRef phi(strings_acceptor(ins)), eps(strings_acceptor({Str{}}));
    auto relation = [&entries](const Str &from) {
      Replacements r;
      for (const auto &[in, out, cost] : entries)
        if (in == from) r.emplace_back(out, cost);
      return r;
    };
    for (int direction : {RWTLeftToRight, RWTSimultaneous}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + mode_text(Mode{direction, 0}));
      AutRef rule(RWTRewrite(phi.get(), nullptr, eps.get(), eps.get(), map.get(), al.get(),
                             direction, 0, AUTNorm));
      ASSERT_TRUE(rule);
      RefRule ref = reference(phi.get(), eps.get(), eps.get(), relation, Mode{direction, 0});
      for (int t = 0; t < 40; ++t) {
        Str in;
        while (in.size() < 12) {
          if (pick(3) == 0)
            in.push_back(1 + pick(kLetters));
          else
            for (int x : ins[(size_t)pick((int)ins.size())]) in.push_back(x);
        }
        EXPECT_EQ(outputs_text(outputs_of(rule.get(), in, in.size() + 2)),
                  outputs_text(reference_outputs(ref, in)))
            << "input " << str_text(in);
      }
    }
  }
}

// The forward marker declines what it cannot read: a pattern with a label
// outside the alphabet and the extra label, or one that accepts nothing.
TEST(ForwardMarker, DeclinesForeignLabelsAndEmptyPatterns) {
  TestAlphabet al({a, b});
  const int m1 = al.get()->bound + 1;
  AutRef guide(strings_acceptor({Str{a, b}}));
  AutRef foreign(strings_acceptor({Str{a, c}}));
  EXPECT_EQ(rwt_insert_marker_forward(foreign.get(), al.get(), m1, RwtPair{0, m1 + 1}, kNone,
                                      guide.get()),
            nullptr);
  AutRef nothing(aut_from_text("0 -> 1 1\n"));
  EXPECT_EQ(rwt_insert_marker_forward(nothing.get(), al.get(), m1, RwtPair{0, m1 + 1}, kNone,
                                      guide.get()),
            nullptr);
  // With the extra label the foreign one is a letter.
  AutRef marker(rwt_insert_marker_forward(foreign.get(), al.get(), c, RwtPair{0, m1 + 1}, kNone,
                                          guide.get()));
  EXPECT_TRUE(marker);
}

}  // namespace
