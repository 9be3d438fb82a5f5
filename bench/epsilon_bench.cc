// Epsilon removal at scale: long epsilon chains (pure, and alternating with
// labelled arcs as a concatenation of many symbols builds them), machines of
// many small epsilon cycles, and the same with a threshold. The counter
// peak_rss_MB shows that memory stays linear in the machine.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <random>

#include "automaton/automaton.h"

namespace {

void add_arc(Aut *a, int s, int label, float cost, int dest) {
  AutArc arc = {label, label, cost, dest};
  a->cls->addarcs(a, s, &arc, 1);
}

// 0 -e-> 1 -e-> ... -e-> n-1, then n-1 -a-> n, which is final.
Aut *pure_chain(int n) {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, n + 1);
  for (int s = 0; s + 1 < n; ++s) add_arc(a, s, 0, 0.25f, s + 1);
  add_arc(a, n - 1, 1, 1.0f, n);
  a->cls->setfinal(a, n, 0.0f);
  return a;
}

// s0 -a-> s1 -e-> s2 -b-> s3 -e-> ...: n states alternating labelled and
// epsilon arcs, the last one final.
Aut *alternating_chain(int n) {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, n);
  for (int s = 0; s + 1 < n; ++s) add_arc(a, s, s % 2 ? 0 : 1 + (s / 2) % 50, 0.5f, s + 1);
  a->cls->setfinal(a, n - 1, 0.0f);
  return a;
}

// Components of k states joined in an epsilon cycle; every member has a
// labelled arc into the next component and some an epsilon arc to it too.
Aut *small_components(int components, int k) {
  std::mt19937 rng(7);
  int n = components * k;
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, n + 1);
  for (int c = 0; c < components; ++c) {
    int first = c * k, next = (c + 1) * k;
    for (int i = 0; i < k; ++i) {
      int s = first + i;
      add_arc(a, s, 0, (float)(rng() % 8) / 4.0f, first + (i + 1) % k);
      add_arc(a, s, 1 + (int)(rng() % 30), (float)(rng() % 8) / 4.0f, next < n ? next : n);
      if (rng() % 4 == 0) add_arc(a, s, 0, 1.0f, next < n ? next + (int)(rng() % k) % (n + 1 - next) : n);
    }
  }
  a->cls->setfinal(a, n, 0.0f);
  return a;
}

double peak_rss_mb() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_maxrss / 1024.0;
}

void run(benchmark::State &state, Aut *a, float threshold) {
  AutDropEpsilonsOpts opts;
  AUTDropEpsilonsOptsInit(&opts);
  opts.threshold = threshold;
  int states = 0;
  for (auto _ : state) {
    Aut *r = AUTDropEpsilons(a, &opts);
    states = r->cls->numstates(r);
    aut_release(r);
  }
  state.counters["states_in"] = AUTStateCount(a);
  state.counters["states_out"] = states;
  state.counters["peak_rss_MB"] = peak_rss_mb();
  state.SetItemsProcessed(state.iterations() * (int64_t)AUTStateCount(a));
  aut_release(a);
}

void BM_DropEpsilonsPureChain(benchmark::State &state) {
  run(state, pure_chain((int)state.range(0)), kAutInfinity);
}
BENCHMARK(BM_DropEpsilonsPureChain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DropEpsilonsAlternatingChain(benchmark::State &state) {
  run(state, alternating_chain((int)state.range(0)), kAutInfinity);
}
BENCHMARK(BM_DropEpsilonsAlternatingChain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DropEpsilonsSmallComponents(benchmark::State &state) {
  run(state, small_components((int)state.range(0), 5), kAutInfinity);
}
BENCHMARK(BM_DropEpsilonsSmallComponents)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_DropEpsilonsSmallComponentsThreshold(benchmark::State &state) {
  run(state, small_components((int)state.range(0), 5), 2.0f);
}
BENCHMARK(BM_DropEpsilonsSmallComponentsThreshold)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
