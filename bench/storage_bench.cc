// Opening stored machines: a const file is mapped, so loading one of 10^6
// arcs costs about what loading one of 10^3 arcs costs; its states are
// checked when first used. For comparison, the same machines stored as
// generic "basic" bodies, which are read arc by arc.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "automaton/automaton.h"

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
class Files {
 public:
  ~Files() {
    for (auto &entry : paths_) unlink(entry.second.c_str());
  }
  const std::string &get(AutClass *cls, int narcs) {
    std::string &path = paths_[{cls->name, narcs}];
    if (path.empty()) {
      const char *dir = getenv("TMPDIR");
      std::string name = std::string(dir && *dir ? dir : "/tmp") + "/tamsel-bench-XXXXXX";
      int fd = mkstemp(name.data());
      if (fd < 0) abort();
      close(fd);
      Aut *a = random_machine(narcs);
      Aut *stored = cls->copy(a, cls);
      AUTDump(name.c_str(), stored);
      aut_release(stored);
      aut_release(a);
      path = name;
    }
    return path;
  }

 private:
  std::map<std::pair<std::string, int>, std::string> paths_;
};

Files files;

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
