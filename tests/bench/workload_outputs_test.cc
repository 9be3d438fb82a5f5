// The benchmark workloads at a small size, each pinned by a digest of its
// stored result: a change that makes any byte of an output differ (state
// numbering, arc order, a cost) shows here, so speed work cannot change
// results unnoticed. When a result changes on purpose, check the new output
// and take the digest that the failure prints.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "bench/workloads.h"
#include "tests/support/temp_dir.h"

namespace {

// FNV-1a over the bytes of the machine's file.
uint64_t digest(Aut *a) {
  static TempDir dir;
  std::string path = dir.file("out.aut");
  AUTDump(path.c_str(), a);
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : read_file(path)) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

Aut *copy(Aut *a) { return aut_basic_class.copy(a, &aut_basic_class); }

// The lexicon as a transducer whose words of odd rank change their first
// letter, so that determinization carries pending output.
Aut *pending_transducer(const std::vector<std::string> &words) {
  Aut *tr = bench_word_chains(words, 1);
  AutArc *arcs;
  int n = tr->cls->arcs(tr, 0, &arcs);
  std::vector<AutArc> v(arcs, arcs + n);
  for (size_t k = 0; k < v.size(); ++k)
    if (k % 2) v[k].out = 60 + v[k].in % 7;
  tr->cls->setarcs(tr, 0, v.data(), n);
  return tr;
}

TEST(WorkloadOutputs, StayByteIdentical) {
  std::vector<std::pair<std::string, uint64_t>> got;
  auto pin = [&got](const char *name, Aut *a) {
    got.emplace_back(name, digest(a));
    aut_release(a);
  };

  std::vector<std::string> words = bench_words(3000, 5);
  Aut *lexicon = bench_word_chains(words, 0);
  Aut *det = AUTDeterminizeMode(lexicon, AUTNorm);
  pin("lexicon determinized", copy(det));
  pin("lexicon minimized", AUTMinimize(det, AUTConsume));
  aut_release(lexicon);

  Aut *tr = AUTDeterminizeMode(pending_transducer(words), AUTConsume);
  pin("transducer determinized", copy(tr));
  pin("transducer minimized (encoded)", AUTMinimizeEncoded(tr, AUTConsume));

  Aut *nfa = bench_random_nfa(3000, 9000, 20, 0.1, 4242);
  Aut *rmeps = AUTDropEpsilonsMode(nfa, AUTConsume);
  pin("nfa without epsilons", copy(rmeps));
  Aut *nfadet = AUTDeterminizeMode(rmeps, AUTConsume);
  pin("nfa determinized", copy(nfadet));
  pin("nfa minimized", AUTMinimize(nfadet, AUTConsume));

  Aut *cur = AUTDeterminizeMode(bench_word_chains(bench_lowercase_words(words), 1), AUTConsume);
  for (int i = 0; i < 5; ++i) {
    Aut *rule = bench_rule(i);
    cur = AUTPipeMode(cur, rule, AUTConsume);
    aut_release(rule);
  }
  pin("lexicon through five rewrites", copy(cur));
  Aut *curdet = AUTDeterminizeMode(cur, AUTConsume);
  pin("rewritten lexicon minimized (encoded)", AUTMinimizeEncoded(curdet, AUTConsume));

  Aut *weighted = bench_random_weighted(2000, 4, 77);
  Aut *wdet = AUTDeterminizeMode(weighted, AUTNorm);
  pin("weighted determinized", copy(wdet));
  pin("weighted minimized", AUTMinimize(wdet, AUTConsume));
  Aut *pushed = AUTComputePotentials(copy(weighted), AUTPotentialToFinal, AUTConsume);
  pin("weighted pushed", AUTPush(pushed, AUTPushToStart, AUTConsume));
  pin("weighted pruned", AUTPrune(weighted, 3.0f, INT_MAX, AUTNorm));
  aut_release(weighted);

  for (bool own : {false, true})
    pin(own ? "fan chains, a label each, determinized" : "fan chains determinized",
        AUTDeterminizeMode(bench_fan_chains(100, 500, 70, own), AUTConsume));

  const std::pair<std::string, uint64_t> expected[] = {
      {"lexicon determinized", 0x87000f8a8914f43ull},
      {"lexicon minimized", 0x5542e5c83d486e4aull},
      {"transducer determinized", 0xafe31376af36e695ull},
      {"transducer minimized (encoded)", 0x520d3298ecdf69beull},
      {"nfa without epsilons", 0xad6b8713c4e301dcull},
      {"nfa determinized", 0xe8783cd66aa5d094ull},
      {"nfa minimized", 0x9472aecdf0bd29e6ull},
      {"lexicon through five rewrites", 0x2cc978082fbaddd9ull},
      {"rewritten lexicon minimized (encoded)", 0x813d296a5d814d6eull},
      {"weighted determinized", 0x8cb502789ebcb6ddull},
      {"weighted minimized", 0xb672a97e8503095ull},
      {"weighted pushed", 0xbf28b0fe9704341bull},
      {"weighted pruned", 0x8d1d656ded1497b6ull},
      {"fan chains determinized", 0xd2597d3589632961ull},
      {"fan chains, a label each, determinized", 0x732ade122dd51679ull},
  };
  ASSERT_EQ(got.size(), sizeof expected / sizeof *expected);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, expected[i].first);
    EXPECT_EQ(got[i].second, expected[i].second)
        << got[i].first << ": 0x" << std::hex << got[i].second << "ull";
  }
}

}  // namespace
