// Word lists built directly as minimal acceptors, against the defined path:
// the strings' chains united in place, freed of epsilons, determinized and
// minimized. The two must agree state for state, numbering included.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "automaton/automaton.h"
#include "automaton/wordlist.h"
#include "tests/support/aut_text.h"

namespace {

typedef std::vector<std::vector<int>> Words;

Aut *chain(const std::vector<int> &w) {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  int s = a->cls->addstates(a, 1);
  for (int label : w) {
    int next = a->cls->addstates(a, 1);
    AutArc arc = {label, label, 0.0f, next};
    a->cls->addarcs(a, s, &arc, 1);
    s = next;
  }
  a->cls->setfinal(a, s, 0.0f);
  return a;
}

std::string defined_path(const Words &words) {
  Aut *u = nullptr;
  for (const auto &w : words) {
    Aut *c = chain(w);
    if (u == nullptr) {
      u = c;
    } else {
      u = AUTUnite(u, c, AUTConsume);
      aut_release(c);
    }
  }
  u = AUTDropEpsilonsMode(u, AUTConsume);
  u = AUTDeterminizeMode(u, AUTConsume);
  u = AUTMinimize(u, AUTConsume);
  std::string text = aut_to_text(u);
  aut_release(u);
  return text;
}

std::string direct(const Words &words) {
  AutWordList list;
  for (const auto &w : words) list.add(w.data(), w.size());
  Aut *a = list.acceptor();
  std::string text = aut_to_text(a);
  aut_release(a);
  return text;
}

TEST(WordList, SmallListsAsTheDefinedPathNumbersThem) {
  struct Case {
    const char *name;
    Words words;
    const char *expected;
  };
  const Case cases[] = {
      {"the empty string alone", {{}}, "final 0\n"},
      {"one word", {{4, 2}}, "0 -> 1 4\n1 -> 2 2\nfinal 2\n"},
      // The final state without arcs comes last, after states that the
      // breadth-first order meets later.
      {"the leaf last", {{2, 5}, {1}}, "0 -> 2 1\n0 -> 1 2\n1 -> 2 5\nfinal 2\n"},
      {"shared suffix", {{1, 5}, {2}, {3, 5}}, "0 -> 1 1\n0 -> 2 2\n0 -> 1 3\n1 -> 2 5\nfinal 2\n"},
      {"a word and its prefixes, repeated, out of order",
       {{1, 2, 3}, {}, {1}, {1, 2, 3}, {1, 2}},
       "0 -> 1 1\nfinal 0\n1 -> 2 2\nfinal 1\n2 -> 3 3\nfinal 2\nfinal 3\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(direct(c.words), aut_to_text(AutRef(aut_from_text(c.expected)).get())) << c.name;
    EXPECT_EQ(direct(c.words), defined_path(c.words)) << c.name;
  }
}

TEST(WordList, RandomListsAgreeWithTheDefinedPath) {
  // Few labels and short words, so that prefixes, suffixes and repeats are
  // shared often; labels far apart, so that their order is not the order of
  // first appearance.
  const int alphabet[] = {9, 2, 40, 7, 1000000};
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    const int letters = 1 + (int)(rng() % 5);
    const int count = 1 + (int)(rng() % 40);
    const int longest = (int)(rng() % 7);
    Words words;
    for (int i = 0; i < count; ++i) {
      std::vector<int> w(rng() % (longest + 1));
      for (int &l : w) l = alphabet[rng() % letters];
      words.push_back(w);
    }
    if (seed % 3 == 0) std::sort(words.begin(), words.end());
    ASSERT_EQ(direct(words), defined_path(words)) << "seed " << seed;
  }
}

TEST(WordList, ListsOfHundredsOfStatesAgreeWithTheDefinedPath) {
  // Lists whose minimal acceptor has about 720 states, so that the register
  // of closed states grows past its first 1,024 slots. For each of 300
  // tails t, the words a t, b t and b (stems a, b and tails of two labels
  // each, all distinct): the states after a and after b have the same one
  // arc, into the state of t, and only the one after b is final. Such a
  // pair meets in one probe sequence of the register only now and then,
  // hence a dozen lists.
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    Words pieces;
    for (int x = 1; x <= 40; ++x)
      for (int y = 1; y <= 40; ++y) pieces.push_back({x, y});
    std::shuffle(pieces.begin(), pieces.end(), rng);
    Words words;
    for (size_t k = 0; k < 300; ++k) {
      const std::vector<int> &a = pieces[3 * k], &b = pieces[3 * k + 1], &t = pieces[3 * k + 2];
      std::vector<int> at = a, bt = b;
      at.insert(at.end(), t.begin(), t.end());
      bt.insert(bt.end(), t.begin(), t.end());
      words.push_back(at);
      words.push_back(bt);
      words.push_back(b);
    }
    ASSERT_EQ(direct(words), defined_path(words)) << "seed " << seed;
  }
}

TEST(WordList, BuilderTakesSortedStringsOnly) {
  AutWordListBuilder b;
  AutRef none(b.finish());
  EXPECT_EQ(none->cls->numstates(none.get()), 0);
  const int ab[] = {1, 2}, a[] = {1};
  b.add(ab, 2);
  b.add(ab, 2);  // a repeat is fine
  EXPECT_EXIT(b.add(a, 1), testing::ExitedWithCode(1),
              "strings out of order -- AutWordListBuilder");
}

}  // namespace
