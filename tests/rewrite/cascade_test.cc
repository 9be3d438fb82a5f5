// Rule cascades: every route of the plan against the defined steps, on
// random cascades of rule lines.
#include "rewrite/cascade.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "rewrite/bounds.h"
#include "rewrite/rule_lines.h"
#include "tests/support/aut_text.h"
#include "tests/support/temp_dir.h"
#include "toolkit/toolkit.h"

namespace {


// The labels a 1, b 2, c 3, d 4, <bos> 5 and <eos> 6, all in <sigma>; the
// rule compiler's modes reset around every test.
class Cascade : public testing::Test {
 protected:
  TempDir dir;
  TamLabelSet *set = nullptr;
  TamAlphabet *alphabet = nullptr;
  Aut *bracket = nullptr, *unbracket = nullptr, *inside = nullptr;

  Cascade() {
    write_file(dir.file("b.lab"), "<epsilon>\t0\na\t1\nb\t2\nc\t3\nd\t4\n<bos>\t5\n<eos>\t6\n");
    write_file(dir.file("b.scl"),
               "<sigma>\t1\n<sigma>\t2\n<sigma>\t3\n<sigma>\t4\n<sigma>\t5\n"
               "<sigma>\t6\n");
    TAMBuildLabelSet(dir.file("b.lab").c_str(), dir.file("b.scl").c_str(), &set, "b");
    alphabet = TAMMakeAlphabet(set);
    // The boundary machines of tamcascade.
    bracket = TAMCompileRegex("([<epsilon>]:[<bos>])[<sigma>]*([<epsilon>]:[<eos>])", set);
    unbracket = AUTSwapSides(bracket, AUTNorm);
    inside = TAMCompileRegex("([<sigma>]-[<bos>]-[<eos>])*", set);
    reset_modes();
  }
  ~Cascade() override {
    for (Aut *a : {bracket, unbracket, inside}) aut_release(a);
    mem_hooks.free(alphabet);
    TAMDestroyLabelSet(set);
    reset_modes();
  }
  static void reset_modes() {
    tam_rule_direction = 1;
    tam_rule_optional = 0;
    tam_mapping_rule = 0;
  }

  // The rules of the lines (keyword lines set the modes), compiled between
  // the boundary machines when asked.
  std::vector<Aut *> compile(const std::vector<std::string> &lines, bool boundaries) {
    reset_modes();
    std::vector<Aut *> rules;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::vector<char> line(lines[i].begin(), lines[i].end());
      line.push_back('\0');
      Aut *r = TAMCompileRewriteRule(line.data(), set, alphabet, (int)i + 1,
                                     boundaries ? inside : nullptr, boundaries ? bracket : nullptr,
                                     boundaries ? unbracket : nullptr);
      if (r) rules.push_back(r);
    }
    reset_modes();
    return rules;
  }
};

std::vector<Aut *> copies(const std::vector<Aut *> &rules) {
  std::vector<Aut *> c;
  for (Aut *r : rules) c.push_back(aut_basic_class.copy(r, &aut_basic_class));
  return c;
}

void release_all(std::vector<Aut *> &rules) {
  for (Aut *r : rules) aut_release(r);
  rules.clear();
}

// The defined steps, written out: the first rule is the cascade, each later
// one is composed after it and the result minimized through codes; then the
// cascade is condensed, as tamcascade writes it.
Aut *defined_steps(std::vector<Aut *> rules) {
  Aut *c = nullptr;
  for (Aut *r : rules) {
    if (c == nullptr) {
      c = r;
      continue;
    }
    c = AUTMinimizeEncoded(AUTPipeMode(c, r, AUTConsume), AUTConsume);
    aut_release(r);
  }
  return TAMCondense(c, AUTConsume);
}

Aut *along(std::vector<Aut *> rules, RwtCascadePlan plan) {
  return TAMCondense(RWTComposeCascade(rules.data(), (int)rules.size(), plan), AUTConsume);
}

// Random rule lines over a to d: patterns of 1 to 3 letters, replacements of
// 0 to 3 (so some rules delete and some insert), no, left, right or
// two-sided contexts (the ends of the string among them when the labels
// have them), the mode keywords, mapping rules and, when asked, costs.
std::vector<std::string> random_lines(std::mt19937 &rng, int n, bool boundaries, bool costs) {
  auto pick = [&](int k) { return (int)(rng() % (uint32_t)k); };
  auto letters = [&](int lo, int hi) {
    std::string s;
    for (int i = lo + pick(hi - lo + 1); i > 0; --i)
      s += std::string(s.empty() ? "" : " ") + (char)('a' + pick(4));
    return s;
  };
  static const char *const kKeywords[] = {"optional", "obligatory", "right-to-left",
                                          "left-to-right", "simultaneous"};
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    if (pick(5) == 0) lines.push_back(kKeywords[pick(5)]);
    if (pick(12) == 0) {
      const int k = 1 + pick(2);
      lines.push_back("(" + letters(k, k) + ") => (" + letters(k, k) + ")");
      continue;
    }
    std::string psi = letters(0, 3);
    if (psi.empty()) psi = "[<epsilon>]";
    if (costs && pick(4) == 0) psi = "(" + psi + ")<" + std::to_string(1 + pick(3)) + ">";
    std::string line = letters(1, 3) + " -> " + psi;
    const int sides = pick(4);
    if (sides) {
      std::string left = sides & 1 ? letters(1, 2) : "";
      std::string right = sides & 2 ? letters(1, 2) : "";
      if (boundaries && (sides & 1) && pick(3) == 0) left = "[<bos>]";
      if (boundaries && (sides & 2) && pick(3) == 0) right = "[<eos>]";
      line += " / " + left + " _ " + right;
    }
    lines.push_back(line);
  }
  return lines;
}

// Every route gives the defined steps' machine: the plan the rules get (the
// bound put aside, so that short cascades take the faster routes), each rule
// minimized, and the defined plan itself, which must give the defined
// steps' file.
TEST_F(Cascade, EveryRouteGivesTheDefinedMachine) {
  int condensed = 0, minimized_only = 0;
  for (uint32_t seed = 1; seed <= 160; ++seed) {
    std::mt19937 rng(seed);
    const bool boundaries = seed % 3 == 0, costs = seed % 5 == 0;
    const std::vector<std::string> lines =
        random_lines(rng, 2 + (int)(rng() % 5), boundaries, costs);
    std::vector<Aut *> rules = compile(lines, boundaries);
    const int n = (int)rules.size();
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + text);

    AutRef want(defined_steps(copies(rules)));
    const RwtCascadePlan plan = rwt_cascade_plan(rules.data(), n, 0);
    if (plan.condense_from < n)
      ++condensed;
    else
      ++minimized_only;
    AutRef got(along(copies(rules), plan));
    EXPECT_EQ(aut_canonical_text(got.get()), aut_canonical_text(want.get()))
        << "plan " << plan.minimize_from << " " << plan.condense_from;
    AutRef minimized(along(copies(rules), RwtCascadePlan{0, n}));
    EXPECT_EQ(aut_canonical_text(minimized.get()), aut_canonical_text(want.get()));
    // Every group of condensed rules giving way to its rules one by one.
    RwtCascadePlan unspread = plan;
    unspread.group_spread = 0;
    AutRef one_by_one(along(copies(rules), unspread));
    EXPECT_EQ(aut_canonical_text(one_by_one.get()), aut_canonical_text(want.get()));
    AutRef defined(along(copies(rules), rwt_cascade_defined_plan(n)));
    EXPECT_EQ(aut_to_text(defined.get()), aut_to_text(want.get()));
    release_all(rules);
  }
  // Both faster routes took part.
  EXPECT_GT(condensed, 40);
  EXPECT_GT(minimized_only, 20);
}

// Past the bound the plan takes the faster routes, and the machine is the
// same; below it the defined steps (the same file). The rules have a context
// each, as in the benchmark's cascades, so that the machines stay small;
// every seventh inserts.
std::vector<std::string> long_lines(std::mt19937 &rng, int n) {
  auto letter = [&]() { return std::string(1, (char)('a' + rng() % 4)); };
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    const bool optional = i % 5 == 4;
    if (optional) lines.push_back("optional");
    std::string psi = i % 7 == 6 ? letter() + " " + letter() : letter();
    lines.push_back(letter() + " " + letter() + " -> " + psi +
                    (i % 2 ? " / " + letter() + " _" : " / _ " + letter()));
    if (optional) lines.push_back("obligatory");
  }
  return lines;
}

TEST_F(Cascade, LongCascadesTakeThePlanAndKeepTheMachine) {
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    std::mt19937 rng(1000 + seed);
    const bool boundaries = seed % 2 == 0;
    std::vector<Aut *> rules = compile(long_lines(rng, kRwtCascadeRules + 8), boundaries);
    const int n = (int)rules.size();
    ASSERT_GE(n, kRwtCascadeRules);
    const RwtCascadePlan plan = rwt_cascade_plan(rules.data(), n);
    EXPECT_EQ(plan.minimize_from, 0);
    AutRef want(defined_steps(copies(rules)));
    AutRef got(along(copies(rules), plan));
    EXPECT_EQ(aut_canonical_text(got.get()), aut_canonical_text(want.get())) << "seed " << seed;
    const RwtCascadePlan short_plan = rwt_cascade_plan(rules.data(), kRwtCascadeRules - 1);
    EXPECT_EQ(short_plan.minimize_from, kRwtCascadeRules - 1);
    EXPECT_EQ(short_plan.condense_from, kRwtCascadeRules - 1);
    release_all(rules);
  }
}

// Where the plan starts condensing: after the last rule (from the second
// on) that inserts; nowhere when a rule has a cost.
TEST_F(Cascade, PlanCondensesAfterTheLastInsertion) {
  struct Case {
    std::vector<std::string> lines;
    int minimize_from, condense_from;
  } cases[] = {
      {{"a b -> c / d _", "b -> a", "c d -> a / _ b"}, 0, 0},
      {{"a -> b c", "b -> a", "c -> d"}, 0, 0},  // only the first inserts
      {{"a -> b", "b -> a c", "c -> d", "d -> a"}, 0, 2},
      {{"a -> b", "b -> a", "c -> d", "d -> a b"}, 0, 4},
      {{"a -> b", "b -> (a)<1>", "c -> d"}, 0, 3},
      {{"a -> b", "optional", "b -> a", "c -> [<epsilon>] / a _"}, 0, 0},
      // A cost anywhere, the first rule's included, keeps the epsilons.
      {{"a -> (b)<1>", "b -> a", "c -> d"}, 0, 3},
  };
  for (const Case &c : cases) {
    std::vector<Aut *> rules = compile(c.lines, false);
    const RwtCascadePlan plan = rwt_cascade_plan(rules.data(), (int)rules.size(), 0);
    EXPECT_EQ(plan.minimize_from, c.minimize_from) << c.lines[1];
    EXPECT_EQ(plan.condense_from, c.condense_from) << c.lines[1];
    release_all(rules);
  }
}

// The files that long cascades write, held byte for byte: the plan decides
// where each route starts, and a route started one rule early or late (or a
// cascade condensed once too few) gives the same machine numbered otherwise,
// which only the file shows. Each case's rules are costless unless said, with
// a context each; `inserting` lists the rules (0-based) that write two
// letters for one.
std::vector<std::string> held_lines(uint32_t seed, int n, const std::vector<int> &inserting,
                                    bool weighted_first) {
  std::mt19937 rng(seed);
  auto letter = [&]() { return std::string(1, (char)('a' + rng() % 4)); };
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    bool inserts = false;
    for (int k : inserting) inserts = inserts || k == i;
    std::string psi = inserts ? letter() + " " + letter() : letter();
    if (i == 0 && weighted_first) psi = "(" + psi + ")<1>";
    const bool optional = i % 5 == 4;
    if (optional) lines.push_back("optional");
    const std::string phi = inserts ? letter() : letter() + " " + letter();
    lines.push_back(phi + " -> " + psi +
                    (i % 2 ? " / " + letter() + " _" : " / _ " + letter()));
    if (optional) lines.push_back("obligatory");
  }
  return lines;
}

// FNV-1a, 64 bits, of the bytes of a file.
uint64_t file_hash(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

TEST_F(Cascade, LongCascadeFilesAreHeld) {
  struct Case {
    const char *name;
    int n;
    std::vector<int> inserting;
    bool weighted_first;
    RwtCascadePlan plan;
    uint64_t hash;
  } cases[] = {
      // Exactly the bound: the plan's routes, not the defined steps.
      {"32 rules", kRwtCascadeRules, {3, 17}, false, {0, 18}, 0xd4adec3b71e72102ull},
      // Condensing starts after the inserting rule 20, the cascade so far
      // condensed there once.
      {"insertion at 20", 40, {20}, false, {0, 21}, 0xae7ab48a85830fd7ull},
      // A cost on the first rule: minimized rules, nothing condensed.
      {"weighted first rule", 36, {}, true, {0, 36}, 0x633c805c0ca5f250ull},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Aut *> rules = compile(held_lines(77, c.n, c.inserting, c.weighted_first), false);
    const int n = (int)rules.size();
    ASSERT_EQ(n, c.n);
    const RwtCascadePlan plan = rwt_cascade_plan(rules.data(), n);
    EXPECT_EQ(plan.minimize_from, c.plan.minimize_from);
    EXPECT_EQ(plan.condense_from, c.plan.condense_from);
    AutRef cascade(along(rules, plan));
    const std::string path = dir.file("cascade.aut");
    AUTDump(path.c_str(), cascade.get());
    const uint64_t got = file_hash(path);
    EXPECT_EQ(got, c.hash) << "0x" << std::hex << got;
    std::remove(path.c_str());
  }
}

// Rules with costs past the bound: a minimization drops the dearer of two
// parallel arcs (an optional rule that writes what it reads, at a cost),
// which the compositions after it must not carry; the machine is the
// defined steps'.
TEST_F(Cascade, WeightedLongCascadeKeepsTheMachine) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(2000 + seed);
    auto letter = [&]() { return std::string(1, (char)('a' + rng() % 4)); };
    std::vector<std::string> lines;
    for (int i = 0; i < kRwtCascadeRules + 8; ++i) {
      const std::string x = letter();
      if (i % 3 == 0) {
        lines.push_back("optional");
        lines.push_back(x + " -> (" + x + ")<" + std::to_string(1 + i % 2) + "> / " + letter() +
                        " _");
        lines.push_back("obligatory");
      } else {
        lines.push_back(x + " " + letter() + " -> " + letter() + " " + letter() + " " +
                        letter() + (i % 2 ? " / " + letter() + " _" : " / _ " + letter()));
      }
    }
    std::vector<Aut *> rules = compile(lines, false);
    const int n = (int)rules.size();
    AutRef want(defined_steps(copies(rules)));
    AutRef got(along(copies(rules), rwt_cascade_plan(rules.data(), n)));
    EXPECT_EQ(aut_canonical_text(got.get()), aut_canonical_text(want.get())) << "seed " << seed;
    release_all(rules);
  }
}
}  // namespace
