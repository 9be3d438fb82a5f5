// Shortest paths: the queue disciplines and their choice, the driver's
// threshold, limit and n-best rules, the failure paths, and a cross-check
// against Bellman-Ford on random machines.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "tests/automaton/cost_reference.h"
#include "tests/support/aut_text.h"

namespace {

const float inf = kAutInfinity;

// A search and what it leaves behind, freed at the end of the test.
struct Search {
  DSTPool *pool = DSTPoolCreate(sizeof(SsspEntry), 8);
  SsspTable *table = nullptr;
  SsspEntry *result = nullptr;

  Search() = default;
  Search(Aut *a, int npaths = 1, float threshold = inf, int limit = INT_MAX, bool with_table = true) {
    run(a, npaths, threshold, limit, with_table);
  }
  void run(Aut *a, int npaths = 1, float threshold = inf, int limit = INT_MAX,
           bool with_table = true) {
    result = sssp(a, with_table ? &table : nullptr, npaths, threshold, limit, pool);
  }
  ~Search() {
    sssp_table_free(table);
    DSTPoolFree(pool);
  }
  SsspEntry *entry(int s) const { return sssp_table_get(table, s); }
  float distance(int s) const { return sssp_table_distance(table, s); }
};

std::vector<float> list_costs(const SsspEntry *e) {
  std::vector<float> v;
  for (; e; e = e->next) v.push_back(e->distance);
  return v;
}

int queue_kind(Aut *a) {
  SsspQueue *q = sssp_queue_create(a, 0);
  int kind = q->kind;
  q->ops->free(q);
  return kind;
}

TEST(Sssp, NoStartLeavesTheTableAlone) {
  AutRef a(aut_from_text("states 2\nstart -1\n0 -> 1 1\nfinal 1\n"));
  DSTPool *pool = DSTPoolCreate(sizeof(SsspEntry), 8);
  SsspTable marker{};
  SsspTable *table = &marker;
  EXPECT_EQ(sssp(a.get(), &table, 1, inf, INT_MAX, pool), nullptr);
  EXPECT_EQ(table, &marker);
  DSTPoolFree(pool);
}

TEST(Sssp, FinalStartWithoutArcs) {
  AutRef a(aut_from_text("states 1\nfinal 0 2.5\n"));
  Search s(a.get());
  ASSERT_NE(s.result, nullptr);
  EXPECT_EQ(s.result->state, INT_MAX);
  EXPECT_EQ(s.result->distance, 2.5f);
  EXPECT_EQ(s.result->next, nullptr);
  EXPECT_EQ(s.result->pred, s.entry(0));
  EXPECT_EQ(s.result->arc.dest, INT_MAX);
  EXPECT_EQ(s.result->arc.cost, 2.5f);
  EXPECT_EQ(s.entry(0)->pred, nullptr);
  EXPECT_EQ(s.table->count, 1);
}

TEST(Sssp, NoReachableFinalKeepsTheDistances) {
  AutRef a(aut_from_text("0 -> 1 1/2\n1 -> 2 1/3\n3 -> 0 1\nfinal 3\n"));
  Search s(a.get());
  EXPECT_EQ(s.result, nullptr);
  EXPECT_EQ(s.distance(0), 0.0f);
  EXPECT_EQ(s.distance(1), 2.0f);
  EXPECT_EQ(s.distance(2), 5.0f);
  EXPECT_EQ(s.entry(3), nullptr);
}

TEST(Sssp, BestPathSpelledBackwards) {
  AutRef a(aut_from_text("0 -> 1 1/1\n0 -> 2 2/4\n1 -> 2 3/1\n2 -> 3 4/1\nfinal 3 0.5\nfinal 2 9\n"));
  Search s(a.get());
  ASSERT_NE(s.result, nullptr);
  EXPECT_EQ(s.result->distance, 3.5f);
  std::vector<int> labels;
  for (const SsspEntry *e = s.result->pred; e->pred; e = e->pred) labels.push_back(e->arc.in);
  EXPECT_EQ(labels, (std::vector<int>{4, 3, 1}));
}

TEST(Sssp, QueueChoice) {
  struct Case {
    const char *text;
    int kind;
  } cases[] = {
      {"0 -> 1 1\n1 -> 0 1\n1 -> 2 1/inf\nfinal 2\n", SsspQueueArrival},  // costless cycle
      {"0 -> 1 1/1\n1 -> 2 1/2\nfinal 2\n", SsspQueueByNumber},           // forward chain
      {"0 -> 2 1/1\n2 -> 1 1/2\nfinal 1\n", SsspQueueByRank},             // acyclic, backward arc
      {"0 -> 1 1/1\n1 -> 0 1/2\nfinal 1\n", SsspQueueByDistance},         // non-negative cycle
      {"0 -> 1 1/1\n1 -> 0 1/-0.002\nfinal 1\n", SsspQueueArrival},       // negative beyond 2^-10
      {"0 -> 1 1/1\n1 -> 0 1/-0.0009765625\nfinal 1\n", SsspQueueByDistance},  // at 2^-10
      {"0 -> 1 1/1\n1 -> 0 1/1\nfinal 1 -0.5\n", SsspQueueArrival},      // negative final cost
  };
  for (const Case &c : cases) {
    AutRef a(aut_from_text(c.text));
    EXPECT_EQ(queue_kind(a.get()), c.kind) << c.text;
  }
}

TEST(Sssp, CostlessMachine) {
  // 2 is reached only over an arc of cost +Infinity; 3 is not reached.
  AutRef a(aut_from_text("states 4\n0 -> 1 1\n1 -> 0 2\n1 -> 2 1/inf\n3 -> 0 1\nfinal 2\n"));
  EXPECT_EQ(queue_kind(a.get()), SsspQueueArrival);
  Search s(a.get());
  EXPECT_EQ(s.distance(0), 0.0f);
  EXPECT_EQ(s.distance(1), 0.0f);
  ASSERT_NE(s.entry(2), nullptr);
  EXPECT_EQ(s.entry(2)->distance, inf);
  EXPECT_EQ(s.entry(3), nullptr);
  // The complete path through 2 costs +Infinity too, and is still a path.
  ASSERT_NE(s.result, nullptr);
  EXPECT_EQ(s.result->distance, inf);
}

TEST(Sssp, NegativeCycleIsFatal) {
  AutRef a(aut_from_text("0 -> 1 1/-1\n1 -> 0 1/0.5\nfinal 1\n"));
  EXPECT_EXIT(Search s(a.get()), testing::ExitedWithCode(1), "negative cost cycle -- sssp");
}

TEST(Sssp, NegativeArcOffCycles) {
  AutRef a(aut_from_text("0 -> 1 1/2\n0 -> 2 1/5\n2 -> 1 1/-4\n1 -> 3 1/1\n3 -> 1 1/1\nfinal 3\n"));
  EXPECT_EQ(queue_kind(a.get()), SsspQueueArrival);
  Search s(a.get());
  EXPECT_EQ(s.distance(1), 1.0f);
  EXPECT_EQ(s.distance(3), 2.0f);
  ASSERT_NE(s.result, nullptr);
  EXPECT_EQ(s.result->distance, 2.0f);
}

// The threshold prunes an arc whose estimate passes potential(start) +
// threshold by more than 2^-10 and keeps one at exactly 2^-10.
TEST(Sssp, ThresholdBoundary) {
  struct Case {
    const char *extra;
    bool relaxed;
  } cases[] = {
      {"0.0005", true}, {"0.0009765625", true}, {"0.00099", false}, {"0.002", false}};
  for (const Case &c : cases) {
    AutRef a(aut_from_text(std::string("0 -> 1 1/1\n0 -> 2 2/") + "1\n2 -> 3 3/" + c.extra +
                           "\nfinal 1\nfinal 3\npotential 0 1\n"));
    Search s(a.get(), 1, 0.0f);
    EXPECT_NE(s.entry(1), nullptr);
    EXPECT_EQ(s.entry(3) != nullptr, c.relaxed) << c.extra;
    ASSERT_NE(s.result, nullptr);
    EXPECT_EQ(s.result->distance, 1.0f);
  }
}

TEST(Sssp, LimitOfOneExpandsNothing) {
  AutRef a(aut_from_text("0 -> 1 1/1\nfinal 1\nfinal 0 3\n"));
  Search s(a.get(), 1, inf, 1);
  EXPECT_EQ(s.result, nullptr);
  EXPECT_EQ(s.entry(0), nullptr);
  EXPECT_EQ(s.entry(1), nullptr);
}

// A limit of n expands n - 1 states of the machine; the super-final pseudo
// state takes no place among them, so the final cost of the last one
// expanded is still carried to the end.
TEST(Sssp, LimitBoundsTheStatesExpanded) {
  AutRef a(aut_from_text("0 -> 1 1/1\n1 -> 2 1/1\n2 -> 3 1/1\nfinal 3\n"));
  struct Case {
    int limit;
    int reached;  // states 0 .. reached-1 keep their entries
    bool result;
  } cases[] = {{2, 1, false}, {3, 2, false}, {4, 3, false}, {5, 4, true}, {6, 4, true}};
  for (const Case &c : cases) {
    Search s(a.get(), 1, inf, c.limit);
    for (int q = 0; q < 4; ++q) EXPECT_EQ(s.entry(q) != nullptr, q < c.reached) << c.limit << " " << q;
    EXPECT_EQ(s.result != nullptr, c.result) << c.limit;
  }
}

// A state settled before the limit and dequeued again after it keeps its
// entry: the states after it name it as their predecessor.
TEST(Sssp, LimitCountsFirstSettlementOnly) {
  // The potential of 2 is far too high, so 2 is expanded late and improves 1
  // after 1 was expanded; 4 then reaches the limit before 1 comes again.
  AutRef a(aut_from_text(
      "0 -> 1 1/5\n0 -> 2 2\n2 -> 1 3\n2 -> 4 4/-1\n1 -> 3 5\nfinal 3\npotential 2 10\n"));
  Search s(a.get(), 1, inf, 5);
  ASSERT_NE(s.entry(1), nullptr);
  EXPECT_EQ(s.entry(1)->distance, 0.0f);
  ASSERT_NE(s.entry(3), nullptr);
  EXPECT_EQ(s.entry(3)->pred, s.entry(1));
  EXPECT_EQ(s.entry(4), nullptr);
}

TEST(Sssp, NBestWithoutTableStopsAtTheLastPath) {
  AutRef a(aut_from_text("0 -> 1 1/1\n0 -> 1 2/2\n0 -> 1 3/3\n0 -> 1 4/4\nfinal 1\n"));
  Search s(a.get(), 3, inf, INT_MAX, false);
  EXPECT_EQ(list_costs(s.result), (std::vector<float>{1, 2, 3}));
  std::vector<int> labels;
  for (const SsspEntry *e = s.result; e; e = e->next) labels.push_back(e->pred->arc.in);
  EXPECT_EQ(labels, (std::vector<int>{1, 2, 3}));
}

TEST(Sssp, NBestListsHoldAtMostNPaths) {
  AutRef a(aut_from_text(
      "0 -> 1 1/1\n0 -> 1 2/2\n0 -> 1 3/3\n0 -> 1 4/4\n1 -> 2 1/1\n1 -> 2 2/5\nfinal 2\n"));
  Search s(a.get(), 3);
  EXPECT_EQ(list_costs(s.entry(1)), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(list_costs(s.entry(2)), (std::vector<float>{2, 3, 4}));
  EXPECT_EQ(list_costs(s.result), (std::vector<float>{2, 3, 4}));
  EXPECT_EQ(list_costs(s.entry(0)), (std::vector<float>{0}));
}

// Every entry carries the arc and the predecessor it was made from, also
// one whose path costs +Infinity and so never improved.
TEST(Sssp, EntriesCarryTheirArc) {
  AutRef a(aut_from_text("0 -> 1 1/1\n0 -> 1 2/inf\nfinal 1\n"));
  Search s(a.get(), 2);
  ASSERT_EQ(list_costs(s.result), (std::vector<float>{1, inf}));
  const SsspEntry *second = s.result->next;
  ASSERT_NE(second->pred, nullptr);
  EXPECT_EQ(second->arc.dest, INT_MAX);
  EXPECT_EQ(second->pred->arc.in, 2);
  EXPECT_EQ(second->pred->pred, s.entry(0));
}

TEST(Sssp, EqualDistancesKeepTheFirstPath) {
  AutRef a(aut_from_text("0 -> 1 1/1\n0 -> 2 2\n2 -> 1 3/1\nfinal 1\n"));
  Search s(a.get());
  EXPECT_EQ(s.entry(1)->arc.in, 1);
  EXPECT_EQ(s.result->pred->arc.in, 1);
}

// A stale order property ends with a message instead of a scan that never
// ends; the machine below improves state 1 after its slot was passed.
TEST(Sssp, StaleOrderPropertyIsFatal) {
  struct Case {
    uint32_t values;
    int kind;
  } cases[] = {{AUTPropForward | AUTPropAcyclic, SsspQueueByNumber},
               {AUTPropAcyclic, SsspQueueByRank}};
  for (const Case &c : cases) {
    AutRef a(aut_from_text("0 -> 1 1/5\n0 -> 2 2/1\n2 -> 1 3/1\n1 -> 0 1/1\nfinal 1\n"));
    a->cls->setprops(a.get(), c.values, AUTPropAcyclic | AUTPropForward | AUTPropCostless |
                                           AUTPropNonNegative);
    ASSERT_EQ(queue_kind(a.get()), c.kind);
    EXPECT_EXIT(Search s(a.get()), testing::ExitedWithCode(1), "order property stale -- sssp");
  }
}

TEST(Sssp, TableHelpers) {
  SsspTable *t = sssp_table_create();
  SsspEntry e[3] = {}, f[2] = {};
  e[0].next = &e[1];
  e[1].next = &e[2];
  f[0].next = &f[1];
  sssp_table_set(t, 20, &e[0]);
  sssp_table_set(t, INT_MAX, &f[0]);
  EXPECT_EQ(t->count, 21);
  EXPECT_EQ(sssp_table_get(t, 20), &e[0]);
  EXPECT_EQ(sssp_table_get(t, 1000), nullptr);
  EXPECT_EQ(sssp_table_get(t, INT_MAX), &f[0]);
  sssp_table_reverse(t);
  EXPECT_EQ(sssp_table_get(t, 20), &e[2]);
  EXPECT_EQ(e[2].next, &e[1]);
  EXPECT_EQ(e[0].next, nullptr);
  EXPECT_EQ(t->superfinal, &f[1]);
  EXPECT_EQ(f[1].next, &f[0]);
  sssp_table_free(t);
}

// ---------------------------------------------------------------------------
// Cross-check against Bellman-Ford

struct Family {
  const char *name;
  RandomShape shape;
  int kind;  // the discipline the properties choose for most of them
};

std::vector<Family> families() {
  std::vector<Family> f;
  RandomShape s;
  s.inf_rate = 0.1;
  f.push_back({"cyclic non-negative", s, SsspQueueByDistance});
  RandomShape fw = s;
  fw.forward = true;
  f.push_back({"forward", fw, SsspQueueByNumber});
  RandomShape ac = s;
  ac.acyclic = true;
  f.push_back({"acyclic", ac, SsspQueueByRank});
  RandomShape cl = s;
  cl.costless = true;
  f.push_back({"costless", cl, SsspQueueArrival});
  RandomShape ng = s;
  ng.negative = true;
  f.push_back({"negative", ng, SsspQueueArrival});
  return f;
}

TEST(SsspReference, DistancesMatchBellmanFord) {
  for (const Family &fam : families()) {
    std::mt19937 rng(1234);
    int checked = 0, chosen = 0;
    for (int round = 0; round < 300; ++round) {
      AutRef a(random_machine(rng, fam.shape));
      std::vector<double> dist;
      std::vector<bool> reached;
      if (!reference_from_start(a.get(), &dist, &reached)) continue;  // negative cycle
      if (queue_kind(a.get()) == fam.kind) ++chosen;
      // Also the estimate heap with zero potentials and a far threshold, on
      // non-negative costs where it is Dijkstra.
      for (bool heap : {false, true}) {
        if (heap && fam.shape.negative) continue;
        Search s(a.get(), 1, heap ? 1e6f : inf);
        double best = kAutInfinity;
        for (int q = 0; q < (int)dist.size(); ++q) {
          SCOPED_TRACE(std::string(fam.name) + " round " + std::to_string(round) + " state " +
                       std::to_string(q) + "\n" + aut_to_text(a.get()));
          if (heap && dist[q] == kAutInfinity) continue;  // pruned as beyond the threshold
          ASSERT_EQ(s.entry(q) != nullptr, (bool)reached[q]);
          if (reached[q]) {
            EXPECT_EQ(s.distance(q), (float)dist[q]);
          }
          float f = a->cls->final(a.get(), q);
          if (reached[q] && f != kAutInfinity && dist[q] != kAutInfinity)
            best = std::min(best, dist[q] + f);
        }
        if (best == kAutInfinity) {
          if (s.result) {
            EXPECT_EQ(s.result->distance, inf);
          }
        } else {
          ASSERT_NE(s.result, nullptr);
          EXPECT_EQ(s.result->distance, (float)best);
        }
      }
      ++checked;
    }
    EXPECT_GT(checked, 100) << fam.name;
    EXPECT_GT(chosen, checked / 3) << fam.name;
  }
}

// A complete path as the search spelled it: its cost, then the arcs from
// the last back to the first.
std::string path_signature(const SsspEntry *e) {
  std::string s = std::to_string(e->distance);
  for (const SsspEntry *p = e->pred; p != nullptr && p->pred != nullptr; p = p->pred)
    s += " " + std::to_string(p->arc.in) + ":" + std::to_string(p->arc.out) + ">" +
         std::to_string(p->arc.dest);
  return s;
}

// The visitor sees the paths of sssp's result list, in order (the n best as
// they are settled, the one best path at the end), and stops the search when
// it says so.
TEST(Sssp, VisitedPathsAreTheResultList) {
  RandomShape shape;
  shape.labels = 3;
  shape.transducer = true;
  shape.eps_rate = 0.2;
  std::mt19937 rng(31);
  for (int round = 0; round < 60; ++round) {
    shape.costless = round % 3 == 0;  // many paths of equal cost
    AutRef a(random_machine(rng, shape));
    const int npaths = 1 + round % 7;
    const float threshold = round % 4 == 1 ? 1.0f : inf;
    const int limit = round % 5 == 2 ? 3 : INT_MAX;
    SCOPED_TRACE("round " + std::to_string(round) + "\n" + aut_to_text(a.get()));
    Search s(a.get(), npaths, threshold, limit, false);
    std::vector<std::string> listed;
    for (const SsspEntry *e = s.result; e; e = e->next) listed.push_back(path_signature(e));
    struct Seen {
      std::vector<std::string> paths;
      size_t stop_after;
    } seen{{}, SIZE_MAX};
    auto visit = [](SsspEntry *e, void *data) {
      Seen *seen = static_cast<Seen *>(data);
      seen->paths.push_back(path_signature(e));
      return seen->paths.size() < seen->stop_after;
    };
    DSTPool *pool = DSTPoolCreate(sizeof(SsspEntry), 8);
    sssp_visit_paths(a.get(), npaths, threshold, limit, pool, visit, &seen);
    EXPECT_EQ(seen.paths, listed);
    if (listed.size() > 1) {
      seen = {{}, 1};
      sssp_visit_paths(a.get(), npaths, threshold, limit, pool, visit, &seen);
      EXPECT_EQ(seen.paths, std::vector<std::string>{listed[0]});
    }
    DSTPoolFree(pool);
  }
}

// The n best complete paths against an enumeration of all complete paths
// (positive costs bound the enumeration).
TEST(SsspReference, NBestMatchesEnumeration) {
  RandomShape shape;
  shape.max_states = 5;
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    AutRef a(random_machine(rng, shape));
    // Positive costs: every arc costs at least 1/4 more.
    int n = a->cls->numstates(a.get());
    for (int s = 0; s < n; ++s) {
      AutArc *arcs;
      int k = a->cls->arcs(a.get(), s, &arcs);
      for (int i = 0; i < k; ++i) arcs[i].cost += 0.25f;
      a->cls->setarcs(a.get(), s, arcs, k);
    }
    const int npaths = 4;
    const double cap = 6.0;
    std::vector<double> costs;
    std::function<void(int, double)> walk = [&](int s, double c) {
      if (c > cap) return;
      float f = a->cls->final(a.get(), s);
      if (f != kAutInfinity) costs.push_back(c + f);
      AutArc *arcs;
      int k = a->cls->arcs(a.get(), s, &arcs);
      std::vector<AutArc> copy(arcs, arcs + k);
      for (const AutArc &arc : copy) walk(arc.dest, c + arc.cost);
    };
    walk(a->cls->start(a.get()), 0.0);
    std::sort(costs.begin(), costs.end());
    for (bool potentials : {false, true}) {
      AutRef b(aut_basic_class.copy(a.get(), &aut_basic_class));
      if (potentials) b.reset(AUTComputePotentials(b.release(), AUTPotentialToFinal, AUTConsume));
      Search s(b.get(), npaths, inf, INT_MAX, false);
      std::vector<float> got = list_costs(s.result);
      SCOPED_TRACE("round " + std::to_string(round) + "\n" + aut_to_text(a.get()));
      // Paths beyond the enumeration's cap cannot be compared.
      size_t sure = 0;
      while (sure < costs.size() && sure < (size_t)npaths && costs[sure] <= cap - 2.5) ++sure;
      ASSERT_GE(got.size(), sure);
      for (size_t i = 0; i < sure; ++i) EXPECT_EQ(got[i], (float)costs[i]) << i;
      EXPECT_LE(got.size(), (size_t)npaths);
      EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    }
  }
}

}  // namespace
