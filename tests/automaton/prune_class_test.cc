// Class "prune": arc lists of pooled nodes, checked against "basic" under
// the same changes, node reuse, deletion of states, and files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "tests/automaton/file_cases.h"
#include "tests/automaton/storage_support.h"
#include "tests/support/aut_text.h"
#include "tests/support/temp_dir.h"

namespace {

PruneRep *rep(Aut *a) { return (PruneRep *)a->rep; }

// The items on the pool's free list; a node given back twice would show up
// twice (or make the list loop, which the bound stops).
std::vector<void *> free_nodes(Aut *a) {
  std::vector<void *> items;
  for (void *p = rep(a)->node_pool->free; p && items.size() < 100000; p = *(void **)p)
    items.push_back(p);
  return items;
}

// The nodes of a state's list, checking the list's invariants.
std::vector<PruneNode *> list_of(Aut *a, int s) {
  const PruneState &st = rep(a)->states[s];
  std::vector<PruneNode *> nodes;
  for (PruneNode *n = st.head; n && nodes.size() < 100000; n = n->next) nodes.push_back(n);
  EXPECT_EQ((int)nodes.size(), st.narcs) << "state " << s;
  EXPECT_EQ(st.head == nullptr, st.tail == nullptr) << "state " << s;
  if (!nodes.empty()) {
    EXPECT_EQ(nodes.back(), st.tail) << "state " << s;
  }
  return nodes;
}

std::vector<AutArc> arcs_text(const char *labels, int dest0) {
  std::vector<AutArc> v;
  for (int k = 0; labels[k]; ++k) v.push_back({labels[k] - 'a' + 1, labels[k] - 'a' + 1, 0.0f, dest0});
  return v;
}

TEST(PruneClass, AddStates) {
  AutRef p(AUTNewEmpty(0, &aut_prune_class));
  EXPECT_EQ(p->cls->start(p.get()), -1);
  EXPECT_EQ(p->cls->addstates(p.get(), 0), -1);
  EXPECT_EQ(p->cls->numstates(p.get()), 0);
  EXPECT_EQ(rep(p.get())->states, nullptr);
  EXPECT_EQ(p->cls->start(p.get()), -1);
  // The first states of a machine without a start: state 0 becomes it.
  EXPECT_EQ(p->cls->addstates(p.get(), 2), 0);
  EXPECT_EQ(p->cls->start(p.get()), 0);
  EXPECT_EQ(rep(p.get())->capacity, 2);
  EXPECT_EQ(p->cls->addstates(p.get(), 1), 2);
  EXPECT_EQ(rep(p.get())->capacity, 4);
  // Reaching the capacity exactly grows it too.
  EXPECT_EQ(p->cls->addstates(p.get(), 1), 3);
  EXPECT_EQ(rep(p.get())->capacity, 8);
  EXPECT_EQ(p->cls->final(p.get(), 3), kAutInfinity);
  EXPECT_EQ(p->cls->potential(p.get(), 3), 0.0f);
  EXPECT_EQ(p->cls->numarcs(p.get(), 3), 0);
  // A set start is kept when the first states come.
  AutRef q(AUTNewEmpty(1, &aut_prune_class));
  q->cls->setstart(q.get(), 5);
  q->cls->addstates(q.get(), 1);
  EXPECT_EQ(q->cls->start(q.get()), 5);
  EXPECT_EQ(q->type, 1);
}

TEST(PruneClass, SetArcsReusesTheStatesOwnNodes) {
  AutRef p(AUTNewEmpty(0, &aut_prune_class));
  p->cls->addstates(p.get(), 2);
  std::vector<AutArc> five = arcs_text("abcde", 1);
  p->cls->setarcs(p.get(), 0, five.data(), 5);
  std::vector<PruneNode *> before = list_of(p.get(), 0);
  ASSERT_EQ(before.size(), 5u);

  // Three arcs: the first three nodes rewritten, two back in the pool.
  size_t free_before = free_nodes(p.get()).size();
  std::vector<AutArc> three = arcs_text("xyz", 0);
  p->cls->setarcs(p.get(), 0, three.data(), 3);
  std::vector<PruneNode *> after = list_of(p.get(), 0);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin()));
  EXPECT_EQ(rep(p.get())->states[0].tail, before[2]);
  std::vector<void *> freed = free_nodes(p.get());
  EXPECT_EQ(freed.size(), free_before + 2);
  EXPECT_NE(std::find(freed.begin(), freed.end(), (void *)before[3]), freed.end());
  EXPECT_NE(std::find(freed.begin(), freed.end(), (void *)before[4]), freed.end());
  EXPECT_EQ(aut_to_text(p.get()),
            "acceptor\nstates 2\nstart 0\n0 -> 0 24\n0 -> 0 25\n0 -> 0 26\n");

  // Five again, then seven: the nodes kept are rewritten, the rest appended.
  p->cls->setarcs(p.get(), 0, five.data(), 5);
  std::vector<PruneNode *> five_nodes = list_of(p.get(), 0);
  std::vector<AutArc> seven = arcs_text("gfedcba", 1);
  p->cls->setarcs(p.get(), 0, seven.data(), 7);
  std::vector<PruneNode *> seven_nodes = list_of(p.get(), 0);
  ASSERT_EQ(seven_nodes.size(), 7u);
  EXPECT_TRUE(std::equal(five_nodes.begin(), five_nodes.end(), seven_nodes.begin()));
  std::vector<AutArc> got = iter_arcs(p.get(), 0);
  ASSERT_EQ(got.size(), 7u);
  for (size_t k = 0; k < 7; ++k) EXPECT_TRUE(same_arc(got[k], seven[k])) << k;

  // None: the list goes empty and every node goes back.
  size_t free_now = free_nodes(p.get()).size();
  p->cls->setarcs(p.get(), 0, nullptr, 0);
  EXPECT_TRUE(list_of(p.get(), 0).empty());
  EXPECT_EQ(free_nodes(p.get()).size(), free_now + 7);
  // Freed nodes are taken again before a new block.
  p->cls->addarcs(p.get(), 1, seven.data(), 7);
  EXPECT_EQ(free_nodes(p.get()).size(), free_now);
}

TEST(PruneClass, ArcsSlotCachesUntilAChange) {
  AutRef src(aut_from_text("0 -> 1 2/0.5\n0 -> 1 3\n1 -> 0 4\nfinal 1\n"));
  AutRef p(aut_prune_class.copy(src.get(), &aut_prune_class));
  AutArc *arcs;
  ASSERT_EQ(p->cls->arcs(p.get(), 0, &arcs), 2);
  EXPECT_EQ(rep(p.get())->arcbuf.state, 0);
  // Rewriting a state's arcs from the array the arcs slot returned.
  arcs[0].cost = 7.0f;
  std::swap(arcs[0], arcs[1]);
  p->cls->setarcs(p.get(), 0, arcs, 2);
  EXPECT_EQ(rep(p.get())->arcbuf.state, -1);
  EXPECT_EQ(aut_to_text(p.get()),
            "acceptor\nstates 2\nstart 0\n0 -> 1 3\n0 -> 1 2/7\n1 -> 0 4\nfinal 1\n");
  // Appending a state's own arcs to itself.
  ASSERT_EQ(p->cls->arcs(p.get(), 1, &arcs), 1);
  p->cls->addarcs(p.get(), 1, arcs, 1);
  EXPECT_EQ(p->cls->numarcs(p.get(), 1), 2);
  EXPECT_EQ(p->cls->arcs(p.get(), 1, &arcs), 2);
  EXPECT_TRUE(same_arc(arcs[0], arcs[1]));
  // Other changes keep the cache: the arcs did not change.
  p->cls->setfinal(p.get(), 0, 1.0f);
  EXPECT_EQ(rep(p.get())->arcbuf.state, 1);
}

TEST(PruneClass, IteratorWalksTheListAndResets) {
  AutRef src(aut_from_text("0 -> 1 2\n0 -> 0 3\n0 -> 1 4\nfinal 1\n"));
  AutRef p(aut_prune_class.copy(src.get(), &aut_prune_class));
  AutArcIter it = aut_arcs_open(p.get(), 0);
  EXPECT_EQ(it.end, nullptr);
  EXPECT_EQ((const void *)it.begin, (const void *)rep(p.get())->states[0].head);
  std::vector<int> labels;
  for (const AutArc *a; !aut_arc_done(a = aut_arc_next(&it));) labels.push_back(a->in);
  aut_arcs_reset(&it);
  for (const AutArc *a; !aut_arc_done(a = aut_arc_next(&it));) labels.push_back(a->in);
  aut_arcs_close(&it);
  EXPECT_EQ(labels, (std::vector<int>{2, 3, 4, 2, 3, 4}));
  // A state without arcs.
  it = aut_arcs_open(p.get(), 1);
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
  aut_arcs_reset(&it);
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
  aut_arcs_close(&it);
}

TEST(PruneClass, MissingSlotsStopWithTheNoMethodMessage) {
  AutRef src(aut_from_text("0 -> 1 2\nfinal 1\n"));
  Aut *p = aut_prune_class.copy(src.get(), &aut_prune_class);
  expect_fatal_cases({
      {[p] {
         AutArcIter it = aut_arcs_open(p, 0);
         it.cls->seekpos(&it, 0);
       },
       "no \"seekpos\" method specified for class \"prune arcs\""},
      // Its begin is a list node, not an arc: positions are not counted
      // from it, on its own or under a cache that mirrors it.
      {[p] {
         AutArcIter it = aut_arcs_open(p, 0);
         aut_arcs_seekpos(&it, 0);
       },
       "no \"seekpos\" method specified for class \"prune arcs\""},
      {[p] {
         Aut *c = AUTCache(p, &aut_prune_class, 100);
         AutArcIter it = aut_arcs_open(c, 0);
         aut_arcs_seekpos(&it, 0);
       },
       "no \"seekpos\" method specified for class \"prune arcs\""},
      {[p] {
         AutArcIter it = aut_arcs_open(p, 0);
         it.cls->seeklabel(&it, 2);
       },
       "no \"seeklabel\" method specified for class \"prune arcs\""},
      {[p] { p->cls->numinputeps(p, 0); },
       "no \"numinputeps\" method specified for class \"prune\""},
  });
  aut_release(p);
  EXPECT_EQ(aut_class_flags(&aut_prune_class, 0xffffff),
            0x400000u | AUTClassMutable | AUTClassHasNumarcs | AUTClassHasCopy |
                AUTClassHasRead | AUTClassHasWrite);
}

TEST(PruneClass, DeletingDestinationsOfFirstMiddleAndLastArcs) {
  AutRef src(aut_from_text(
      "0 -> 1 1\n0 -> 2 2\n0 -> 3 3\n0 -> 2 4\n0 -> 4 5\n"
      "1 -> 0 6\n3 -> 3 7\nfinal 4\n"));
  AutRef p(aut_prune_class.copy(src.get(), &aut_prune_class));
  // Delete 1 (first arc of 0) and 4 (its last arc).
  const int gone[] = {4, 1};
  p->cls->deletestates(p.get(), gone, 2);
  EXPECT_EQ(aut_to_text(p.get()),
            "acceptor\nstates 3\nstart 0\n0 -> 1 2\n0 -> 2 3\n0 -> 1 4\n2 -> 2 7\n");
  list_of(p.get(), 0);
  // Then the middle arc's destination (now 2).
  const int middle[] = {2};
  p->cls->deletestates(p.get(), middle, 1);
  std::vector<PruneNode *> nodes = list_of(p.get(), 0);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->arc.in, 2);
  EXPECT_EQ(nodes[1]->arc.in, 4);
  // A later addarcs appends behind the new tail.
  AutArc more = {9, 9, 0.0f, 0};
  p->cls->addarcs(p.get(), 0, &more, 1);
  EXPECT_EQ(aut_to_text(p.get()),
            "acceptor\nstates 2\nstart 0\n0 -> 1 2\n0 -> 1 4\n0 -> 0 9\n");
  list_of(p.get(), 0);
  // Deleting every destination of a state leaves its list empty.
  const int one[] = {1};
  p->cls->deletestates(p.get(), one, 1);
  EXPECT_EQ(aut_to_text(p.get()), "acceptor\nstates 1\nstart 0\n0 -> 0 9\n");
  list_of(p.get(), 0);
}

TEST(PruneClass, DeletingStatesKeepsNoStartAndTheDeletedStart) {
  AutRef src(aut_from_text("start -1\nstates 3\n0 -> 2 1\n2 -> 1 2\n"));
  AutRef p(aut_prune_class.copy(src.get(), &aut_prune_class));
  EXPECT_EQ(p->cls->start(p.get()), -1);
  const int first[] = {0};
  p->cls->deletestates(p.get(), first, 1);
  EXPECT_EQ(p->cls->start(p.get()), -1);
  EXPECT_EQ(p->cls->numstates(p.get()), 2);
  p->cls->setstart(p.get(), 1);
  const int again[] = {1};
  p->cls->deletestates(p.get(), again, 1);
  EXPECT_EQ(p->cls->start(p.get()), -1);
  // No states, or nothing listed: nothing happens.
  p->cls->deletestates(p.get(), again, 0);
  EXPECT_EQ(p->cls->numstates(p.get()), 1);
}

// A state listed twice gives its nodes back once; ids outside the machine
// are passed over.
TEST(PruneClass, RepeatedAndOutOfRangeIdsInADeletion) {
  AutRef src(aut_from_text("0 -> 1 1\n1 -> 2 2\n1 -> 0 3\n1 -> 1 4\n2 -> 0 5\nfinal 2\n"));
  AutRef p(aut_prune_class.copy(src.get(), &aut_prune_class));
  size_t free_before = free_nodes(p.get()).size();
  const int list[] = {1, 1, 7, -3, 1, 3};
  p->cls->deletestates(p.get(), list, 6);
  // Three nodes of state 1 and the arc 0 -> 1.
  std::vector<void *> freed = free_nodes(p.get());
  EXPECT_EQ(freed.size(), free_before + 4);
  EXPECT_EQ(std::set<void *>(freed.begin(), freed.end()).size(), freed.size());
  EXPECT_EQ(aut_to_text(p.get()), "acceptor\nstates 2\nstart 0\n1 -> 0 5\nfinal 1\n");
  // The freed nodes serve the next arcs, each once.
  std::vector<AutArc> four = arcs_text("abcd", 1);
  p->cls->setarcs(p.get(), 0, four.data(), 4);
  p->cls->addarcs(p.get(), 1, four.data(), 4);
  std::vector<PruneNode *> a = list_of(p.get(), 0), b = list_of(p.get(), 1);
  std::set<PruneNode *> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), 9u);
}

// Random changes applied to a prune machine and a basic one give the same
// machine after every step.
TEST(PruneClass, SameAsBasicUnderRandomChanges) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
    AutRef b(random_machine({seed, 6, 4, 3, 20, seed % 2 == 1}));
    AutRef p(aut_prune_class.copy(b.get(), &aut_prune_class));
    ASSERT_EQ(aut_to_text(p.get()), aut_to_text(b.get()));
    for (int step = 0; step < 60; ++step) {
      Aut *m[2] = {b.get(), p.get()};
      int n = b->cls->numstates(b.get());
      int op = pick(7);
      if (n == 0) op = 0;
      std::vector<AutArc> arcs;
      int k = pick(6);
      for (int j = 0; j < k && n > 0; ++j) {
        int l = pick(4);
        arcs.push_back({l, b->type ? pick(4) : l, (float)pick(3) * 0.5f, pick(n)});
      }
      int s = n > 0 ? pick(n) : 0;
      int added = 1 + pick(2);
      for (Aut *a : m) {
        switch (op) {
          case 0:
            a->cls->addstates(a, added);
            break;
          case 1:
          case 2:
            a->cls->setarcs(a, s, arcs.data(), (int)arcs.size());
            break;
          case 3:
            a->cls->addarcs(a, s, arcs.data(), (int)arcs.size());
            break;
          case 4:
            a->cls->setfinal(a, s, (float)k);
            a->cls->setpotential(a, s, (float)-k);
            break;
          case 5: {
            int list[2] = {s, (s + k) % n};
            a->cls->deletestates(a, list, 1 + (k % 2));
            break;
          }
          case 6:
            a->cls->setstart(a, s);
            break;
        }
      }
      for (int st = 0; st < p->cls->numstates(p.get()); ++st) list_of(p.get(), st);
      std::string want = aut_to_text(b.get());
      ASSERT_EQ(aut_to_text(p.get()), want) << "step " << step << " op " << op;
      uint32_t known;
      p->cls->props(p.get(), &known);
      EXPECT_EQ(known, 0u);
    }
  }
}

class PruneFiles : public testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(PruneFiles, RoundTripWithPropertiesBothByteOrders) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    AutRef src(random_machine({seed, 12, 5, 5, 20, seed % 2 == 0}));
    AutRef p(aut_prune_class.copy(src.get(), &aut_prune_class));
    uint32_t values = AUTQueryProps(p.get(), AUTPropAll);
    uint32_t known;
    ASSERT_EQ(p->cls->props(p.get(), &known), values);
    ASSERT_EQ(known, (uint32_t)AUTPropAll);
    std::string path = dir_.file("p.aut");
    AUTDump(path.c_str(), p.get());
    std::string bytes = read_file(path);
    int32_t code;
    memcpy(&code, bytes.data() + 4, 4);
    EXPECT_EQ(code, 18);
    for (bool swapped : {false, true}) {
      if (swapped) {
        std::string r = bytes;
        for (size_t i = 4; i + 4 <= r.size(); i += 4) std::reverse(r.begin() + i, r.begin() + i + 4);
        write_file(path, r);
      }
      AutRef b(AUTLoad(path.c_str()));
      EXPECT_EQ(b->cls, &aut_prune_class);
      EXPECT_EQ(b->type, src->type);
      EXPECT_EQ(aut_to_text(b.get()), aut_to_text(src.get()));
      EXPECT_EQ(b->cls->props(b.get(), &known), values);
      EXPECT_EQ(known, (uint32_t)AUTPropAll);
      for (int s = 0; s < b->cls->numstates(b.get()); ++s) list_of(b.get(), s);
    }
  }
  EXPECT_EQ(AUTImportClass("prune", "x"), &aut_prune_class);
}

// Cut anywhere, or with its counts corrupted: a message and status 1.
TEST_F(PruneFiles, BadBodies) {
  AutRef src(aut_from_text("transducer\n0 -> 1 3:4/0.5\n1 -> 0 2:0\nfinal 1\n"));
  AutRef p(aut_prune_class.copy(src.get(), &aut_prune_class));
  AUTDump(dir_.file("p.aut").c_str(), p.get());
  const std::string bytes = read_file(dir_.file("p.aut"));
  std::vector<std::string> inputs;
  for (size_t len = 0; len < bytes.size(); ++len) inputs.push_back(bytes.substr(0, len));
  // Offsets: type 8, states 12, start 16, properties 20 and 24, state 0 at
  // 28 (arc count 36), state 1 at 56 (arc count 64).
  for (size_t off : {12, 36, 64})
    for (uint32_t v : {0xffffffffu, 0x7fffffffu, 0x10000000u, 3u}) {
      std::string b = bytes;
      set_word(&b, off, v);
      inputs.push_back(b);
    }
  std::vector<FatalOutcome> got = load_inputs(dir_.path(), inputs, false);
  for (size_t i = 0; i < got.size(); ++i) {
    std::string what = i < 8 ? "bad AUT header" : "read failed";
    EXPECT_EQ(got[i].message, "ERROR: " + what + ", file=\"PATH\" -- AUTLoad.\n") << "case " << i;
  }
}

}  // namespace
