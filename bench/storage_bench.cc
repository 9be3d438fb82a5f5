// Opening stored machines: a const file is mapped, so loading one of 10^6
// arcs costs about what loading one of 10^3 arcs costs; its states are
// checked when first used. For comparison, the same machines stored as
// generic "basic" bodies, which are read arc by arc.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "automaton/automaton.h"
#include "bench/workloads.h"

namespace {

// A random acceptor of n arcs, four arcs per state.
Aut *random_machine(int narcs) {
  std::mt19937 rng(2024);
  int nstates = narcs / 4 + 1;
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, nstates);
  for (int s = 0; s + 1 < nstates; ++s) {
    AutArc arcs[4];
    for (AutArc &arc : arcs) {
      arc.in = arc.out = 1 + (int)(rng() % 200);
      arc.cost = (float)(rng() % 8) * 0.25f;
      arc.dest = (int)(rng() % (uint32_t)nstates);
    }
    a->cls->setarcs(a, s, arcs, 4);
  }
  a->cls->setfinal(a, nstates - 1, 0.0f);
  return a;
}

// One file per (class, size), written once and removed at exit.
BenchStoredFiles files(random_machine);

void BM_LoadConst(benchmark::State &state) {
  const std::string &path = files.get(&aut_const_class, (int)state.range(0));
  for (auto _ : state) {
    Aut *a = AUTLoad(path.c_str());
    benchmark::DoNotOptimize(a->cls->start(a));
    aut_release(a);
  }
}
BENCHMARK(BM_LoadConst)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);

// Loading and reading one state: the cost of a program that touches little.
void BM_LoadConstOneState(benchmark::State &state) {
  const std::string &path = files.get(&aut_const_class, (int)state.range(0));
  for (auto _ : state) {
    Aut *a = AUTLoad(path.c_str());
    AutArc *arcs;
    benchmark::DoNotOptimize(a->cls->arcs(a, a->cls->start(a), &arcs));
    aut_release(a);
  }
}
BENCHMARK(BM_LoadConstOneState)->Arg(1000)->Arg(1000000);

// Loading and checking every state, as a full copy would.
void BM_LoadConstVisitAll(benchmark::State &state) {
  const std::string &path = files.get(&aut_const_class, (int)state.range(0));
  for (auto _ : state) {
    Aut *a = AUTLoad(path.c_str());
    AUTVerify(a, "bench");
    aut_release(a);
  }
}
BENCHMARK(BM_LoadConstVisitAll)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_LoadConstIndexed(benchmark::State &state) {
  const std::string &path = files.get(&aut_const_input_indexed_class, (int)state.range(0));
  for (auto _ : state) {
    Aut *a = AUTLoad(path.c_str());
    benchmark::DoNotOptimize(a->cls->start(a));
    aut_release(a);
  }
}
BENCHMARK(BM_LoadConstIndexed)->Arg(1000)->Arg(1000000);

// The generic body, read arc by arc.
void BM_LoadBasic(benchmark::State &state) {
  const std::string &path = files.get(&aut_basic_class, (int)state.range(0));
  for (auto _ : state) {
    Aut *a = AUTLoad(path.c_str());
    benchmark::DoNotOptimize(a->cls->start(a));
    aut_release(a);
  }
}
BENCHMARK(BM_LoadBasic)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
