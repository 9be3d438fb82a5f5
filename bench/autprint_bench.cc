// The listing of the cheapest paths (autprint -n N) on the closure of 25
// labels, one state with 25 loops: the machine a user lists to see what a
// closure over a label set reads. With costless loops the paths are all
// equally cheap and the search meets ever longer ones, so the text grows with
// the square of N; with a cost on each loop the paths stay short. Consecutive
// paths share their prefixes, so the time grows with N as the search's does
// (N log N), not with the text: bytes_per_second grows with N where the paths
// grow long. The memory is the search's entries (peak_rss_MB). The text goes
// to a stream that only counts it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>

#include "automaton/automaton.h"
#include "tools/autprint/print.h"

namespace {

Aut *closure_of_labels(bool costs) {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  a->cls->addstates(a, 1);
  a->cls->setstart(a, 0);
  for (int label = 1; label <= 25; ++label) {
    AutArc arc = {label, label, costs ? 0.25f * (float)(label % 4 + 1) : 0.0f, 0};
    a->cls->addarcs(a, 0, &arc, 1);
  }
  a->cls->setfinal(a, 0, 0.0f);
  return a;
}

double peak_rss_mb() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_maxrss / 1024.0;
}

// A stream that counts what is written to it and keeps nothing.
ssize_t count_bytes(void *counter, const char *, size_t size) {
  *static_cast<int64_t *>(counter) += (int64_t)size;
  return (ssize_t)size;
}

void list_paths(benchmark::State &state, bool costs) {
  Aut *a = closure_of_labels(costs);
  int64_t bytes = 0;
  FILE *sink =
      fopencookie(&bytes, "w", cookie_io_functions_t{nullptr, count_bytes, nullptr, nullptr});
  const int n = (int)state.range(0);
  for (auto _ : state) {
    AutprintSide side;
    autprint_paths(a, &side, &side, n, sink);
    fflush(sink);
  }
  state.SetBytesProcessed(bytes);
  state.counters["peak_rss_MB"] = peak_rss_mb();
  fclose(sink);
  aut_release(a);
}

void BM_ListEquallyCheapPaths(benchmark::State &state) { list_paths(state, false); }
void BM_ListWeightedPaths(benchmark::State &state) { list_paths(state, true); }

BENCHMARK(BM_ListEquallyCheapPaths)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListWeightedPaths)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
