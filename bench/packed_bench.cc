// The class "packed": packing a machine, opening a packed file (one block
// mapping, so that a file of 10^6 arcs opens about as fast as one of 10^3
// arcs) and decoding every arc of it, beside the same walk over "const".
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "automaton/automaton.h"
#include "bench/workloads.h"

namespace {

// A random weighted acceptor of n arcs, four arcs per state, 200 labels of
// skewed frequency, costs on the 2^-10 grid.
Aut *random_machine(int narcs) {
  std::mt19937 rng(2024);
  int nstates = narcs / 4 + 1;
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, nstates);
  for (int s = 0; s + 1 < nstates; ++s) {
    AutArc arcs[4];
    for (AutArc &arc : arcs) {
      uint32_t r = rng() % 200;
      arc.in = arc.out = 1 + (int)(r * r / 200);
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

void BM_Pack(benchmark::State &state) {
  Aut *a = random_machine((int)state.range(0));
  for (auto _ : state) {
    Aut *p = aut_packed_class.copy(a, &aut_packed_class);
    benchmark::DoNotOptimize(p->rep);
    aut_release(p);
  }
  aut_release(a);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Pack)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_LoadPacked(benchmark::State &state) {
  const std::string &path = files.get(&aut_packed_class, (int)state.range(0));
  for (auto _ : state) {
    Aut *a = AUTLoad(path.c_str());
    benchmark::DoNotOptimize(a->cls->start(a));
    aut_release(a);
  }
}
BENCHMARK(BM_LoadPacked)->Arg(1000)->Arg(1000000);

// Opening and decoding every arc through the iterator (each state checked
// on the way).
template <AutClass *cls>
void BM_LoadAndWalk(benchmark::State &state) {
  const std::string &path = files.get(cls, (int)state.range(0));
  for (auto _ : state) {
    Aut *a = AUTLoad(path.c_str());
    const int n = a->cls->numstates(a);
    int64_t sum = 0;
    for (int s = 0; s < n; ++s) {
      AutArcIter it = aut_arcs_open(a, s);
      for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) sum += arc->dest;
      aut_arcs_close(&it);
    }
    benchmark::DoNotOptimize(sum);
    aut_release(a);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadAndWalk<&aut_packed_class>)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndWalk<&aut_const_class>)->Arg(1000000)->Unit(benchmark::kMillisecond);

// File sizes, for comparison: reported as counters of one iteration.
void BM_FileBytes(benchmark::State &state) {
  const std::string &packed = files.get(&aut_packed_class, (int)state.range(0));
  const std::string &flat = files.get(&aut_const_class, (int)state.range(0));
  auto size_of = [](const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fclose(f);
    return (double)n;
  };
  for (auto _ : state) benchmark::DoNotOptimize(packed.size());
  state.counters["packed"] = size_of(packed);
  state.counters["const"] = size_of(flat);
}
BENCHMARK(BM_FileBytes)->Arg(1000000)->Iterations(1);

}  // namespace
