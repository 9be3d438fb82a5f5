// Expanding replace automata: a topology of 10^5 arcs whose labels name
// small components (as the replacement compiler builds it), copied into
// "basic" state by state; and the same structure written and read back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "automaton/automaton.h"

namespace {

// A random acceptor of narcs arcs over labels 1 .. 200, four arcs per state.
Aut *topology(int narcs) {
  std::mt19937 rng(7);
  int nstates = narcs / 4 + 1;
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, nstates);
  a->cls->setstart(a, 0);
  for (int s = 0; s + 1 < nstates; ++s) {
    AutArc arcs[4];
    for (AutArc &arc : arcs) {
      arc.in = arc.out = 1 + (int)(rng() % 200);
      arc.cost = (float)(rng() % 4) * 0.5f;
      arc.dest = (int)(rng() % (uint32_t)nstates);
    }
    a->cls->setarcs(a, s, arcs, 4);
  }
  a->cls->setfinal(a, nstates - 1, 0.0f);
  return a;
}

// Slots 1 .. 100 hold two-arc transducers; labels 101 .. 200 stay arcs.
Aut *replace_of(int narcs) {
  AutArray *array = aut_array_new(201);
  for (int l = 1; l <= 100; ++l) {
    Aut *c = AUTNewEmpty(1, &aut_basic_class);
    c->cls->addstates(c, 3);
    c->cls->setstart(c, 0);
    AutArc a1 = {l, l + 300, 0.25f, 1}, a2 = {l + 1, 0, 0.0f, 2};
    c->cls->addarcs(c, 0, &a1, 1);
    c->cls->addarcs(c, 1, &a2, 1);
    c->cls->setfinal(c, 2, 0.5f);
    aut_array_exchange(array, l, c);
  }
  return RWTMakeReplace(topology(narcs), array, AUTConsume);
}

void BM_ExpandReplace(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    Aut *r = replace_of((int)state.range(0));
    state.ResumeTiming();
    Aut *b = AUTAsClass(r, &aut_basic_class);
    benchmark::DoNotOptimize(b);
    state.PauseTiming();
    aut_release(b);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExpandReplace)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReplaceFileRoundTrip(benchmark::State &state) {
  Aut *r = replace_of((int)state.range(0));
  Aut *b = aut_basic_class.copy(r, &aut_basic_class);  // numbers every state
  aut_release(b);
  const char *dir = getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/tamsel-bench-XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) abort();
  close(fd);
  for (auto _ : state) {
    AUTDump(path.c_str(), r);
    Aut *back = AUTLoad(path.c_str());
    benchmark::DoNotOptimize(back);
    aut_release(back);
  }
  unlink(path.c_str());
  aut_release(r);
}
BENCHMARK(BM_ReplaceFileRoundTrip)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
