// Rewrite rules checked against the naive reference: random small rules over
// a three-letter alphabet (fixed seeds), every direction, obligatory and
// optional, with PHI:PSI or a weighted mapping transducer; every input string
// up to length 5 must give exactly the reference's outputs and costs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "rewrite/rewrite.h"
#include "tests/rewrite/rule_reference.h"
#include "tests/support/aut_text.h"

namespace {

constexpr int kLetters = 3;  // labels 1 .. 3
// Inputs are enumerated up to this length, so each rule is checked on 1 + 3 + 9 + 27 + 81 + 243 =
// 364 strings.
constexpr size_t kMaxInput = 5;

// The direction is 1, -1 or 0, and a nonzero optional makes the rule optional.
struct Mode {
  int direction;
  int optional;
};

// Names each instance, e.g. Mode{-1, 1} gives "RightToLeftOptional"; any direction other than 1 or
// -1 is named Simultaneous.
std::string mode_name(const testing::TestParamInfo<Mode> &info) {
  const char *dir = info.param.direction == 1    ? "LeftToRight"
                    : info.param.direction == -1 ? "RightToLeft"
                                                 : "Simultaneous";
  return std::string(dir) + (info.param.optional ? "Optional" : "Obligatory");
}

class RandomRules : public testing::TestWithParam<Mode> {
 protected:
  std::mt19937 rng;

  // n must be positive; the value lies in 0 .. n-1.
  int pick(int n) { return (int)(rng() % (unsigned)n); }
  int letter() { return 1 + pick(kLetters); }
  Str word(int min_len, int max_len) {
    // The length is drawn in [min_len, max_len]; word(0, 2) can be empty.
    Str s((size_t)(min_len + pick(max_len - min_len + 1)));
    for (int &x : s) x = letter();
    return s;
  }
  std::vector<Str> words(int count, int min_len, int max_len) {
    std::vector<Str> v;
    for (int i = 0; i < count; ++i) v.push_back(word(min_len, max_len));
    return v;
  }
  // x y*, x+ y or (x | y)* z: languages with loops, without the empty string.
  Aut *looped() {
    // The three letters are drawn before the shape, so each call consumes four draws whatever
    // shape is chosen.
    const int x = letter(), y = letter(), z = letter();
    char text[128];
    switch (pick(3)) {
      case 0:
        snprintf(text, sizeof text, "0 -> 1 %d\n1 -> 1 %d\nfinal 1\n", x, y);
        break;
      case 1:
        snprintf(text, sizeof text, "0 -> 1 %d\n1 -> 1 %d\n1 -> 2 %d\nfinal 2\n", x, x, y);
        break;
      default:
        snprintf(text, sizeof text, "0 -> 0 %d\n0 -> 0 %d\n0 -> 1 %d\nfinal 1\n", x, y, z);
        break;
    }
    return aut_from_text(text);
  }
  // One call in four gives a looped language; otherwise one to three words of length 1 or 2, so
  // PHI never holds the empty string.
  Aut *pattern() { return pick(4) == 0 ? looped() : strings_acceptor(words(1 + pick(3), 1, 2)); }
  // One call in five gives only the empty string and one a looped language; the other three give
  // one or two words of length 0 .. 2, which may include the empty string.
  Aut *context() {
    switch (pick(5)) {
      case 0:
        return strings_acceptor({Str{}});
      case 1:
        return looped();
      default:
        return strings_acceptor(words(1 + pick(2), 0, 2));
    }
  }
  float cost() {
    static const float kCosts[] = {0.0f, 0.5f, 1.25f};
    return kCosts[pick(3)];
  }
};

// PSI is printed only without a mapping, since PSI is left null when a mapping is made.
std::string describe(Aut *phi, Aut *psi, Aut *lambda, Aut *rho, Aut *mapping) {
  std::string t = "PHI:\n" + aut_to_text(phi);
  if (mapping)
    t += "mapping:\n" + aut_to_text(mapping);
  else
    t += "PSI:\n" + aut_to_text(psi);
  return t + "LAMBDA:\n" + aut_to_text(lambda) + "RHO:\n" + aut_to_text(rho);
}

// Walks both in step, pairing entries by position; strings must match exactly and costs within
// 1e-3.
bool same_outputs(const Outputs &x, const Outputs &y) {
  if (x.size() != y.size()) return false;
  for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
    if (i->first != j->first || std::fabs(i->second - j->second) > 1e-3) return false;
  return true;
}

// Depth first over the shared buffer, restored by pop_back: the empty string comes first and each
// prefix comes before its extensions.
void all_inputs(size_t max_len, const std::function<void(const Str &)> &visit) {
  Str s;
  std::function<void()> go = [&]() {
    visit(s);
    if (s.size() == max_len) return;
    for (int l = 1; l <= kLetters; ++l) {
      s.push_back(l);
      go();
      s.pop_back();
    }
  };
  go();
}

TEST_P(RandomRules, MatchReference) {
  const Mode mode = GetParam();
  TestAlphabet al({1, 2, 3});
  for (unsigned seed = 1; seed <= 24; ++seed) {
    // Mixes the mode in, so every mode draws different rules; e.g. seed 1 with Mode{-1, 1} gives
    // 7919 + 31 + 1 = 7951.
    rng.seed(seed * 7919u + (unsigned)(mode.direction + 2) * 31u + (unsigned)mode.optional);
    // Seeds 3, 9, 15 and 21 use a mapping under AUTNorm, and 6, 12, 18 and 24 under AUTConsume.
    const bool with_mapping = seed % 3 == 0;
    AutRef phi, psi, mapping;
    std::vector<std::tuple<Str, Str, float>> triples;
    std::vector<Str> psi_words;
    std::vector<float> psi_costs;
    if (with_mapping) {
      std::vector<Str> domain;
      for (int i = 0, n = 1 + pick(3); i < n; ++i) {
        // Inputs have length 1 or 2 and outputs 0 .. 2, so deletions occur; a repeated input gives
        // that input several replacements.
        triples.emplace_back(word(1, 2), word(0, 2), cost());
        domain.push_back(std::get<0>(triples.back()));
      }
      mapping.reset(pairs_transducer(triples));
      // PHI is the mapping's domain, so it matches exactly the mapped strings.
      phi.reset(strings_acceptor(domain));
    } else {
      phi.reset(pattern());
      psi_words = words(1 + pick(2), 0, 2);
      for (size_t i = 0; i < psi_words.size(); ++i) psi_costs.push_back(cost());
      psi.reset(strings_acceptor(psi_words, psi_costs));
    }
    // LAMBDA is drawn before RHO, which fixes the rng order for each seed.
    AutRef lambda(context()), rho(context());
    const std::string before =
        describe(phi.get(), psi.get(), lambda.get(), rho.get(), mapping.get());
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + before);

    // Odd seeds compile in AUTNorm (the machines must come through unchanged),
    // even ones hand over copies.
    AutRef rule;
    // Under AUTConsume only copies are handed over, so the originals stay usable by the reference
    // below.
    if (seed % 2) {
      rule.reset(RWTRewrite(phi.get(), psi.get(), lambda.get(), rho.get(), mapping.get(), al.get(),
                            mode.direction, mode.optional, AUTNorm));
      ASSERT_EQ(describe(phi.get(), psi.get(), lambda.get(), rho.get(), mapping.get()), before);
    } else {
      auto copy = [](const AutRef &x) {
        // Empty references stay null: PSI when a mapping is used, the mapping otherwise.
        return x ? aut_basic_class.copy(x.get(), &aut_basic_class) : nullptr;
      };
      rule.reset(RWTRewrite(copy(phi), copy(psi), copy(lambda), copy(rho), copy(mapping), al.get(),
                            mode.direction, mode.optional, AUTConsume));
    }
    ASSERT_TRUE(rule);

    // These pointers stay valid because the AutRefs live to the end of the iteration.
    Aut *phi_m = phi.get(), *lambda_m = lambda.get(), *rho_m = rho.get();
    RefRule ref;
    ref.phi = [phi_m](const Str &s) { return accepts(phi_m, s); };
    ref.lambda = [lambda_m](const Str &s) { return accepts(lambda_m, s); };
    ref.rho = [rho_m](const Str &s) { return accepts(rho_m, s); };
    if (with_mapping) {
      ref.relation = [&triples](const Str &from) {
        Replacements r;
        for (const auto &[in, out, c] : triples)
          if (in == from) r.emplace_back(out, c);
        return r;
      };
    } else {
      // Crosses PHI with PSI: any string PHI accepts maps to every PSI word at that word's cost.
      ref.relation = [&](const Str &from) {
        Replacements r;
        if (accepts(phi_m, from))
          for (size_t i = 0; i < psi_words.size(); ++i) r.emplace_back(psi_words[i], psi_costs[i]);
        return r;
      };
    }
    ref.direction = mode.direction;
    ref.optional = mode.optional != 0;

    int mismatches = 0;
    all_inputs(kMaxInput, [&](const Str &w) {
      // After three failures the remaining inputs of this seed are skipped, which keeps the report
      // short.
      if (mismatches > 2) return;
      Outputs got = outputs_of(rule.get(), w, 2 * kMaxInput + 2);
      Outputs want = reference_outputs(ref, w);
      if (!same_outputs(got, want)) {
        ++mismatches;
        ADD_FAILURE() << "input " << str_text(w) << "\n  got:  " << outputs_text(got)
                      << "\n  want: " << outputs_text(want);
      }
    });
  }
}

// Six instances: each direction, obligatory and optional.
INSTANTIATE_TEST_SUITE_P(Modes, RandomRules,
                         testing::Values(Mode{1, 0}, Mode{1, 1}, Mode{-1, 0}, Mode{-1, 1},
                                         Mode{0, 0}, Mode{0, 1}),
                         mode_name);

}  // namespace
