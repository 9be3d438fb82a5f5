// Property queries (against naive definitions on random machines, and the
// edge cases around tolerances and potentials) and verification messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <tuple>
#include <vector>

#include "automaton/automaton.h"
#include "automaton/basic.h"
#include "tests/support/aut_text.h"
#include "tests/support/fatal_child.h"

namespace {

// Builds a machine from the text format, holds it in an AutRef so it is released once the query
// returns, and gives back the values of only the bits in mask.
uint32_t query(const char *text, uint32_t mask) {
  AutRef a(aut_from_text(text));
  return AUTQueryProps(a.get(), mask);
}

// With no states there is nothing to compute: the stored facts already mark every bit as known and
// set, and the shared null acceptor answers the same way.
TEST(QueryProps, EmptyMachineKnowsEveryBit) {
  AutRef a(AUTNewEmpty(0, &aut_basic_class));
  uint32_t known;
  EXPECT_EQ(a->cls->props(a.get(), &known), AUTPropAll);
  EXPECT_EQ(known, AUTPropAll);
  EXPECT_EQ(AUTQueryProps(a.get(), AUTPropAll), AUTPropAll);
  EXPECT_EQ(AUTQueryProps(&aut_null_acceptor, AUTPropAll), AUTPropAll);
}

TEST(QueryProps, EpsilonFacts) {
  // The arc 0:5 is an input epsilon and 0:0 a full epsilon, so all three no-epsilon bits fail; the
  // arcs run 0 to 1 to 2, so the machine is forward and acyclic.
  const char *m = "transducer\nstart 0\n0 -> 1 0:5\n1 -> 2 0:0\nfinal 2\n";
  uint32_t all = AUTQueryProps(AutRef(aut_from_text(m)).get(), AUTPropAll);
  EXPECT_EQ(all & (AUTPropNoInputEps | AUTPropNoOutputEps | AUTPropNoEps), 0u);
  EXPECT_TRUE(all & AUTPropEpsForward);
  EXPECT_TRUE(all & AUTPropForward);
  EXPECT_TRUE(all & AUTPropAcyclic);

  // The single arc 0:5 has an empty input but a non-empty output, so no arc is 0:0 and no output
  // is empty, while input epsilons exist.
  uint32_t only_input = query("transducer\nstart 0\n0 -> 1 0:5\nfinal 1\n", AUTPropAll);
  EXPECT_TRUE(only_input & AUTPropNoEps);
  EXPECT_FALSE(only_input & AUTPropNoInputEps);
  EXPECT_TRUE(only_input & AUTPropNoOutputEps);
}

TEST(QueryProps, InputDeterminism) {
  // Two arcs from state 0 share the label 0, which breaks determinism; distinct labels 0 and 3
  // keep it.
  EXPECT_EQ(query("start 0\n0 -> 1 0\n0 -> 2 0\n", AUTPropInputDeterministic), 0u);
  EXPECT_EQ(query("start 0\n0 -> 1 0\n0 -> 2 3\n", AUTPropInputDeterministic),
            AUTPropInputDeterministic);
  // Labels near the int limit need no table of that size.
  EXPECT_EQ(query("start 0\n0 -> 1 2000000000\n0 -> 1 2000000001\n1 -> 0 2000000000\n",
                  AUTPropInputDeterministic),
            AUTPropInputDeterministic);
  // State 0 repeats 2000000000 with the label 7 listed between the two copies, so duplicates are
  // caught even when they are not neighbours.
  EXPECT_EQ(query("start 0\n0 -> 1 7\n0 -> 1 2000000000\n0 -> 0 2000000000\n",
                  AUTPropInputDeterministic),
            0u);
  // The same label at two different states is fine.
  EXPECT_EQ(query("start 0\n0 -> 1 4\n1 -> 0 4\n", AUTPropInputDeterministic),
            AUTPropInputDeterministic);
}

// The expectations place the cost tolerance between 0.0009765625 and 0.002: smaller negative costs
// still count as non-negative. An infinite arc cost counts as costless, while 0.0001 or a final
// cost of 2 does not. CostSorted fails for costs 2 then 1 and holds for equal costs.
TEST(QueryProps, CostTolerances) {
  struct Case {
    const char *text;
    uint32_t mask;
    uint32_t want;
  } cases[] = {
      {"start 0\nfinal 0 -0.0005\n", AUTPropNonNegative, AUTPropNonNegative},
      {"start 0\nfinal 0 -0.0009765625\n", AUTPropNonNegative, AUTPropNonNegative},
      {"start 0\nfinal 0 -0.002\n", AUTPropNonNegative, 0},
      {"start 0\n0 -> 0 1/-0.002\nfinal 0\n", AUTPropNonNegative, 0},
      {"start 0\n0 -> 0 1/inf\nfinal 0\n", AUTPropCostless, AUTPropCostless},
      {"start 0\n0 -> 0 1/0.0001\nfinal 0\n", AUTPropCostless, 0},
      {"start 0\nfinal 0 2\n", AUTPropCostless, 0},
      {"start 0\n0 -> 1 1/2\n0 -> 1 1/1\nfinal 1\n", AUTPropCostSorted, 0},
      {"start 0\n0 -> 1 1/1\n0 -> 1 1/1\nfinal 1\n", AUTPropCostSorted, AUTPropCostSorted},
  };
  // Each case asks only for its own bit, so the answer can hold no other bit; the machine text is
  // printed on failure.
  for (const Case &c : cases) EXPECT_EQ(query(c.text, c.mask), c.want) << c.text;
}

// The shortest distance from the start is 0 at state 0, 1 at state 1 and 1 + 2 = 3 at state 2.
// Potentials within the tolerance of 3 are accepted, 2.998 and 3.5 are not, and inf fails because
// state 2 is reachable.
TEST(QueryProps, PotentialsFromStart) {
  const char *base =
      "start 0\n0 -> 1 1/1\n1 -> 2 2/2\nfinal 2\npotential 0 0\npotential 1 1\npotential 2 ";
  struct Case {
    const char *p2;
    bool holds;
  } cases[] = {{"3", true}, {"3.5", false}, {"2.9995", true}, {"3.0009765625", true},
               {"2.998", false}, {"inf", false}};
  for (const Case &c : cases) {
    std::string text = std::string(base) + c.p2 + "\n";
    EXPECT_EQ(query(text.c_str(), AUTPropPotentialsFromStart) != 0, c.holds) << c.p2;
  }
  // An unreachable state must have an infinite potential.
  EXPECT_EQ(query("start 0\nfinal 0\n1 -> 0 1\npotential 1 5\n", AUTPropPotentialsFromStart), 0u);
  // Nothing enters state 1, so its distance from the start is infinite: a potential of 5 fails and
  // inf holds.
  EXPECT_NE(query("start 0\nfinal 0\n1 -> 0 1\npotential 1 inf\n", AUTPropPotentialsFromStart),
            0u);
  // The start's potential must be 0.
  EXPECT_EQ(query("start 0\n0 -> 1 1/1\nfinal 1\npotential 0 1\npotential 1 2\n",
                  AUTPropPotentialsFromStart),
            0u);
}

TEST(QueryProps, PotentialsToFinal) {
  // Distances to a final: state 2 has its final cost 0.5, state 1 has 2 + 0.5 = 2.5, and state 0
  // has min(1 + 2.5, 5 + 0.5) = 3.5, matching each potential.
  const char *good =
      "start 0\n0 -> 1 1/1\n1 -> 2 2/2\n0 -> 2 3/5\nfinal 2 0.5\npotential 0 3.5\n"
      "potential 1 2.5\npotential 2 0.5\n";
  EXPECT_EQ(query(good, AUTPropPotentialsToFinal), AUTPropPotentialsToFinal);
  // Potential too high at state 1: no tight path from it.
  EXPECT_EQ(query("start 0\n0 -> 1 1/1\nfinal 1\npotential 0 1\npotential 1 0.5\n",
                  AUTPropPotentialsToFinal),
            0u);
  // A dead state with a finite potential.
  EXPECT_EQ(query("start 0\nfinal 0\n0 -> 1 1\npotential 1 0\n", AUTPropPotentialsToFinal), 0u);
  // State 1 has no arcs and is not final, so it never reaches a final and only an infinite
  // potential is accepted.
  EXPECT_NE(query("start 0\nfinal 0\n0 -> 1 1\npotential 1 inf\n", AUTPropPotentialsToFinal), 0u);
}

// Arcs with labels 2 then 1 are not input sorted, but both states lie on a path from the start to
// the final. The query records exactly the two bits it computed as known, and sets only Trim.
TEST(QueryProps, StoresWhatItComputed) {
  AutRef a(aut_from_text("start 0\n0 -> 1 2\n0 -> 1 1\nfinal 1\n"));
  EXPECT_EQ(AUTQueryProps(a.get(), AUTPropInputSorted | AUTPropTrim), AUTPropTrim);
  uint32_t known;
  uint32_t values = a->cls->props(a.get(), &known);
  EXPECT_EQ(known, AUTPropInputSorted | AUTPropTrim);
  EXPECT_EQ(values, AUTPropTrim);
}

TEST(QueryProps, KnownFalseBitStaysFalse) {
  // Sorted arcs, but the stored (stale) fact says otherwise: a query that asks
  // for other bits must not turn it true, nor return it outside the mask.
  AutRef a(aut_from_text("start 0\n0 -> 1 1/5\n0 -> 1 2/3\nfinal 1\n"));
  // Marks InputSorted and CostSorted as known and false. The input labels 1, 2 are in fact sorted,
  // so the stored fact is stale, while the costs 5 then 3 really are unsorted.
  a->cls->setprops(a.get(), 0, AUTPropInputSorted | AUTPropCostSorted);
  // InputSorted stays false from the stored fact, and only NoEps is computed.
  EXPECT_EQ(AUTQueryProps(a.get(), AUTPropInputSorted | AUTPropNoEps), AUTPropNoEps);
  // CostSorted also comes from the stored false; OutputSorted is computed, and in this acceptor
  // the output labels 1, 2 equal the inputs, so it holds.
  EXPECT_EQ(AUTQueryProps(a.get(), AUTPropNoEps | AUTPropCostSorted | AUTPropOutputSorted),
            AUTPropNoEps | AUTPropOutputSorted);
  uint32_t known;
  uint32_t values = a->cls->props(a.get(), &known);
  EXPECT_EQ(values & (AUTPropInputSorted | AUTPropCostSorted), 0u);
}

// Naive definitions of the bits decided without potentials.
uint32_t naive_props(Aut *a) {
  int n = a->cls->numstates(a);
  int start = a->cls->start(a);
  uint32_t v = 0xff87;
  // reach only serves as an n by n all-false template for the other matrices. step records any
  // arc, step_in an arc with an empty input, and step_eps an arc with both labels empty.
  std::vector<std::vector<bool>> reach(n, std::vector<bool>(n)), in_eps(reach), eps(reach);
  std::vector<std::vector<bool>> step(reach), step_in(reach), step_eps(reach);
  for (int s = 0; s < n; ++s) {
    float f = a->cls->final(a, s);
    // A final cost breaks Costless unless it is 0 or kAutInfinity, which marks a non-final state.
    if (f != 0 && f != kAutInfinity) v &= ~AUTPropCostless;
    if (f < -kAutCostTolerance) v &= ~AUTPropNonNegative;
    AutArc *arcs;
    int m = a->cls->arcs(a, s, &arcs);
    for (int k = 0; k < m; ++k) {
      const AutArc &x = arcs[k];
      step[s][x.dest] = true;
      if (x.in == 0) step_in[s][x.dest] = true;
      if (x.in == 0 && x.out == 0) step_eps[s][x.dest] = true;
      // Each arc is compared with every earlier arc of the state, so repeated input labels are
      // found wherever they sit.
      for (int j = 0; j < k; ++j)
        if (arcs[j].in == x.in) v &= ~AUTPropInputDeterministic;
      if (k > 0) {
        const AutArc &y = arcs[k - 1];
        // Sorting is checked between neighbours only, on the key (in, out, dest) for input order
        // and (out, in, dest) for output order; equal neighbours keep both bits.
        if (std::tie(x.in, x.out, x.dest) < std::tie(y.in, y.out, y.dest))
          v &= ~AUTPropInputSorted;
        if (std::tie(x.out, x.in, x.dest) < std::tie(y.out, y.in, y.dest))
          v &= ~AUTPropOutputSorted;
        if (x.cost < y.cost) v &= ~AUTPropCostSorted;
      }
      // Forward requires every arc to go to a higher-numbered state, so a self-loop breaks it.
      if (x.dest <= s) v &= ~AUTPropForward;
      if (x.dest <= s && x.in == 0) v &= ~AUTPropInputEpsForward;
      if (x.dest <= s && x.in == 0 && x.out == 0) v &= ~AUTPropEpsForward;
      if (x.in == 0) v &= ~AUTPropNoInputEps;
      if (x.out == 0) v &= ~AUTPropNoOutputEps;
      if (x.in == 0 && x.out == 0) v &= ~AUTPropNoEps;
      if (x.cost != 0 && x.cost != kAutInfinity) v &= ~AUTPropCostless;
      if (x.cost < -kAutCostTolerance) v &= ~AUTPropNonNegative;
    }
  }
  // Closure: path of one or more steps.
  auto closure = [n](std::vector<std::vector<bool>> r) {
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          if (r[i][k] && r[k][j]) r[i][j] = true;
    return r;
  };
  auto plus = closure(step), plus_in = closure(step_in), plus_eps = closure(step_eps);
  bool cyc = false, cyc_in = false, cyc_eps = false;
  // A cycle exists when some state reaches itself, whether or not the start reaches that state.
  for (int s = 0; s < n; ++s) {
    cyc |= plus[s][s];
    cyc_in |= plus_in[s][s];
    cyc_eps |= plus_eps[s][s];
  }
  // Without a start the searches find nothing, so no cycle either.
  if (start == -1) cyc = cyc_in = cyc_eps = false;
  if (!cyc) v |= AUTPropAcyclic;
  if (!cyc_in) v |= AUTPropInputEpsAcyclic;
  if (!cyc_eps) v |= AUTPropEpsAcyclic;
  // Both bits default to true, so they hold for a machine without a start.
  bool trim = true, unentered = true;
  if (start != -1) {
    for (int s = 0; s < n; ++s) {
      // A state is accessible when it is the start or the start reaches it; it is coaccessible
      // when it is final or reaches a final.
      bool acc = s == start || plus[start][s];
      bool coacc = a->cls->final(a, s) != kAutInfinity;
      for (int t = 0; t < n; ++t)
        if (plus[s][t] && a->cls->final(a, t) != kAutInfinity) coacc = true;
      if (!acc || !coacc) trim = false;
      // Only arcs into the start from accessible states break StartUnentered.
      if (acc && step[s][start]) unentered = false;
    }
  }
  if (trim) v |= AUTPropTrim;
  if (unentered) v |= AUTPropStartUnentered;
  return v;
}

TEST(QueryProps, AgreesWithNaiveDefinitions) {
  // A fixed seed keeps the random machines the same from run to run.
  std::mt19937 rng(4242);
  // The potential bits are left out because naive_props does not define them.
  const uint32_t mask = AUTPropAll & ~(AUTPropPotentialsFromStart | AUTPropPotentialsToFinal);
  for (int round = 0; round < 400; ++round) {
    AutRef a(AUTNewEmpty(1, &aut_basic_class));
    int n = 1 + (int)(rng() % 7);
    a->cls->addstates(a.get(), n);
    // In about one round in five the machine gets no start.
    a->cls->setstart(a.get(), rng() % 5 == 0 ? -1 : (int)(rng() % n));
    for (int s = 0; s < n; ++s) {
      if (rng() % 3 == 0) a->cls->setfinal(a.get(), s, (float)((int)(rng() % 3) - 1) * 0.5f);
      int m = (int)(rng() % 4);
      for (int k = 0; k < m; ++k) {
        // Labels range over 0 to 2, so epsilons are common; costs are 0, 0.5 or 1.
        AutArc arc = {(int)(rng() % 3), (int)(rng() % 3), (float)(rng() % 3) * 0.5f,
                      (int)(rng() % n)};
        // About one arc in eight gets cost -1, far beyond the tolerance, so NonNegative is
        // exercised.
        if (rng() % 8 == 0) arc.cost = -1.0f;
        a->cls->addarcs(a.get(), s, &arc, 1);
      }
    }
    uint32_t want = naive_props(a.get()) & mask;
    SCOPED_TRACE(aut_to_text(a.get()));
    // All bits at once, then each bit on its own on a fresh copy.
    AutRef all(aut_basic_class.copy(a.get(), &aut_basic_class));
    EXPECT_EQ(AUTQueryProps(all.get(), mask), want);
    // Steps through single bits from the lowest, stopping at the first bit outside mask.
    for (uint32_t bit = 1; bit & mask; bit <<= 1) {
      AutRef one(aut_basic_class.copy(a.get(), &aut_basic_class));
      EXPECT_EQ(AUTQueryProps(one.get(), bit), want & bit) << "bit " << bit;
    }
  }
}

TEST(QueryProps, ExactPotentialsHold) {
  // Shortest distances (Bellman-Ford) from the start and to the finals are
  // recognised; moving one reachable potential up breaks the first.
  std::mt19937 rng(99);
  for (int round = 0; round < 100; ++round) {
    // Every arc carries the label 1 and a cost of 0 to 0.75 in quarters. Since no cost is
    // negative, no negative cycle can upset the relaxation below.
    int n = 1 + (int)(rng() % 6);
    AutRef a(AUTNewEmpty(0, &aut_basic_class));
    a->cls->addstates(a.get(), n);
    std::vector<std::vector<std::pair<int, float>>> adj(n);
    for (int s = 0; s < n; ++s) {
      if (rng() % 3 == 0) a->cls->setfinal(a.get(), s, (float)(rng() % 4));
      for (int k = (int)(rng() % 3); k > 0; --k) {
        AutArc arc = {1, 1, (float)(rng() % 4) * 0.25f, (int)(rng() % n)};
        a->cls->addarcs(a.get(), s, &arc, 1);
        adj[s].push_back({arc.dest, arc.cost});
      }
    }
    std::vector<double> from(n, INFINITY), to(n, INFINITY);
    // State 0 is taken as the start, while to[s] starts from each state's final cost.
    from[0] = 0;
    for (int s = 0; s < n; ++s) to[s] = a->cls->final(a.get(), s);
    // n passes suffice because a shortest path uses at most n - 1 arcs. For example, with from[s]
    // = 0.5 and an arc of cost 0.25, from[d] drops to at most 0.75.
    for (int it = 0; it < n; ++it)
      for (int s = 0; s < n; ++s)
        for (auto [d, c] : adj[s]) {
          from[d] = std::min(from[d], from[s] + c);
          to[s] = std::min(to[s], c + to[d]);
        }
    AutRef f(aut_basic_class.copy(a.get(), &aut_basic_class));
    AutRef t(aut_basic_class.copy(a.get(), &aut_basic_class));
    for (int s = 0; s < n; ++s) {
      f->cls->setpotential(f.get(), s, (float)from[s]);
      t->cls->setpotential(t.get(), s, (float)to[s]);
    }
    EXPECT_EQ(AUTQueryProps(f.get(), AUTPropPotentialsFromStart), AUTPropPotentialsFromStart)
        << aut_to_text(f.get());
    EXPECT_EQ(AUTQueryProps(t.get(), AUTPropPotentialsToFinal), AUTPropPotentialsToFinal)
        << aut_to_text(t.get());
    // Raises the first reachable state after the start by 0.5, well beyond the tolerance, and
    // stops after one. The start is skipped because its potential must stay 0.
    for (int s = 1; s < n; ++s)
      if (from[s] != INFINITY) {
        f->cls->setpotential(f.get(), s, (float)from[s] + 0.5f);
        EXPECT_EQ(AUTQueryProps(f.get(), AUTPropPotentialsFromStart), 0u) << aut_to_text(f.get());
        break;
      }
  }
}

// ---------------------------------------------------------------------------
// Verification

TEST(Verify, ConsistentMachinesPass) {
  // A negative arc cost, an infinite arc cost, a 0:0 arc and a final cost of -inf are all
  // accepted. The null acceptor and an empty machine pass as well.
  AutRef a(aut_from_text("transducer\nstart 1\n0 -> 1 3:4/-2\n1 -> 0 0:0/inf\nfinal 0 -inf\n"));
  AUTVerify(a.get(), "x");
  AUTVerify(&aut_null_acceptor, "x");
  AutRef empty(AUTNewEmpty(1, &aut_basic_class));
  AUTVerify(empty.get(), "x");
}

// Builds a valid three-state acceptor, writes one fault per case straight into its basic
// representation, then verifies it, which ends in a fatal error.
void corrupt_and_verify(int which) {
  Aut *a = aut_from_text("states 3\nstart 0\n0 -> 1 1\n1 -> 2 2\nfinal 2\n");
  BasicRep *r = (BasicRep *)a->rep;
  switch (which) {
    case 0: a->type = 5; break;
    // The case has two faults, but the expected message names only the start, so the start is
    // checked before the arcs.
    case 1: r->start = 5; r->states[1].arcs[0].in = -1; break;
    case 2: r->states[1].final = NAN; break;
    case 3: r->states[2].potential = NAN; break;
    case 4: r->states[1].arcs[0].in = -3; break;
    // With type 1, differing labels are allowed, so the negative output label is what gets
    // reported. In case 6 the default acceptor type makes labels 3 and 4 a mismatch.
    case 5: r->states[1].arcs[0].out = -4; a->type = 1; break;
    case 6: r->states[0].arcs[0].in = 3; r->states[0].arcs[0].out = 4; break;
    case 7: r->states[1].arcs[0].dest = 3; break;
    case 8: r->states[1].arcs[0].dest = -1; break;
    case 9: r->states[0].arcs[0].cost = NAN; break;
    case 10: r->start = -1; break;
    // With no states left, start 0 is out of range.
    case 11: r->nstates = 0; break;
  }
  AUTVerify(a, "file.aut");
}

TEST(Verify, Messages) {
  struct Case {
    int which;
    const char *message;
  } cases[] = {
      {0, "ERROR: bad AUT type: 5, source=\"file.aut\" -- AUTVerify.\n"},
      {1, "ERROR: bad start state: 5, source=\"file.aut\" -- AUTVerify.\n"},
      {2, "ERROR: bad final cost from source state 1, source=\"file.aut\" -- AUTVerify.\n"},
      {3, "ERROR: bad potential from source state 2, source=\"file.aut\" -- AUTVerify.\n"},
      {4, "ERROR: bad input arc label -3 from source state 1, source=\"file.aut\" -- AUTVerify.\n"},
      {5, "ERROR: bad output arc label -4 from source state 1, source=\"file.aut\" -- AUTVerify.\n"},
      {6, "ERROR: acceptor input arc label 3 and output arc label 4 do not match from source "
          "state 0, source=\"file.aut\" -- AUTVerify.\n"},
      {7, "ERROR: bad destination state 3 from source state 1, source=\"file.aut\" -- AUTVerify.\n"},
      {8, "ERROR: bad destination state -1 from source state 1, source=\"file.aut\" -- AUTVerify.\n"},
      {9, "ERROR: bad arc cost from source state 0, source=\"file.aut\" -- AUTVerify.\n"},
      {10, "ERROR: bad start state: -1, source=\"file.aut\" -- AUTVerify.\n"},
      {11, "ERROR: bad start state: 0, source=\"file.aut\" -- AUTVerify.\n"},
  };
  // Each case runs as a closure in a child process. The outcomes come back in order, and crash
  // must stay empty.
  std::vector<std::function<void()>> runs;
  for (const Case &c : cases) runs.push_back([which = c.which] { corrupt_and_verify(which); });
  std::string crash;
  std::vector<FatalOutcome> got = run_cases_in_child(runs, &crash);
  EXPECT_EQ(crash, "");
  // ASSERT, so the indexing below stays within got and cases.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].fatal) << cases[i].which;
    EXPECT_EQ(got[i].message, cases[i].message);
  }
  // Through the default hook the program ends with status 1.
  EXPECT_EXIT(corrupt_and_verify(6), testing::ExitedWithCode(1),
              "^ERROR: acceptor input arc label 3 and output arc label 4 do not match from "
              "source state 0, source=\"file\\.aut\" -- AUTVerify\\.\n$");
}

}  // namespace
