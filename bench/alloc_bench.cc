// Allocation-heavy work through the standard allocation functions.  The same
// source builds two programs: alloc_bench on the platform's allocator and
// alloc_bench_rgn with the region allocator linked in, so that the two can
// be compared case by case.
//
//   Replay        an allocation pattern like a compiler's building a lexicon
//                 automaton: state records, arc arrays growing by realloc,
//                 hash nodes and strings, temporaries freed in batches and
//                 everything released at the end;
//   FixedChurn    a window of live blocks of one size, one freed and one
//                 allocated at random per step;
//   Mixed         the same with sizes log-uniform from 16 bytes to 64 KiB;
//   ReallocGrowth arrays doubled by realloc up to 1 MiB;
//   LargeBlocks   blocks of 1 to 16 MiB, touched and freed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Writes the first and last byte, so that the memory is really used.
inline void touch(void* p, size_t n) {
  if (!p || !n) return;
  auto* c = static_cast<char*>(p);
  c[0] = 1;
  c[n - 1] = 1;
  benchmark::DoNotOptimize(c);
}

struct Op {
  enum Kind : unsigned char { Alloc, Grow, Free } kind;
  unsigned slot;
  size_t size;
};

// The pattern: per word of a lexicon a string, a state record with an arc
// array that doubles as arcs are added, and a hash node; every 64 words the
// temporaries of a pass are freed; at the end everything goes.
std::vector<Op> make_pattern(unsigned words, unsigned* slots) {
  std::mt19937 rng(7);
  std::vector<Op> ops;
  std::vector<unsigned> temporaries;
  std::vector<size_t> capacity;
  unsigned next = 0;
  auto fresh = [&](size_t n) {
    ops.push_back({Op::Alloc, next, n});
    capacity.push_back(n);
    return next++;
  };
  std::vector<unsigned> live;
  for (unsigned w = 0; w < words; ++w) {
    live.push_back(fresh(4 + rng() % 16));  // the word
    unsigned state = fresh(48);
    live.push_back(state);
    unsigned arcs = fresh(16 * 2);
    unsigned n_arcs = 1 + rng() % 12;
    for (unsigned a = 2; a <= n_arcs; a *= 2) {
      ops.push_back({Op::Grow, arcs, 16 * a * 2});
      capacity[arcs] = 16 * a * 2;
    }
    live.push_back(arcs);
    live.push_back(fresh(32));  // hash node
    temporaries.push_back(fresh(24 + rng() % 200));
    if (w % 64 == 63) {
      for (unsigned t : temporaries) ops.push_back({Op::Free, t, 0});
      temporaries.clear();
    }
  }
  for (unsigned t : temporaries) ops.push_back({Op::Free, t, 0});
  for (unsigned l : live) ops.push_back({Op::Free, l, 0});
  *slots = next;
  return ops;
}

void Replay(benchmark::State& state) {
  unsigned slots = 0;
  std::vector<Op> ops = make_pattern(static_cast<unsigned>(state.range(0)), &slots);
  std::vector<void*> block(slots);
  for (auto _ : state) {
    for (const Op& op : ops) {
      switch (op.kind) {
        case Op::Alloc:
          block[op.slot] = malloc(op.size);
          touch(block[op.slot], op.size);
          break;
        case Op::Grow:
          block[op.slot] = realloc(block[op.slot], op.size);
          touch(block[op.slot], op.size);
          break;
        case Op::Free:
          free(block[op.slot]);
          break;
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ops.size()));
}
BENCHMARK(Replay)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void FixedChurn(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  std::vector<void*> window(1000);
  for (void*& p : window) touch(p = malloc(size), size);
  std::mt19937 rng(1);
  for (auto _ : state) {
    void*& p = window[rng() % window.size()];
    free(p);
    p = malloc(size);
    touch(p, size);
  }
  for (void* p : window) free(p);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(FixedChurn)->Arg(16)->Arg(64)->Arg(256)->Arg(4096);

void Mixed(benchmark::State& state) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> exponent(4.0, 16.0);
  std::vector<size_t> sizes(1 << 16);
  for (size_t& s : sizes) s = static_cast<size_t>(std::exp2(exponent(rng)));
  std::vector<void*> window(2000);
  std::vector<size_t> held(window.size());
  size_t k = 0;
  for (size_t i = 0; i < window.size(); ++i) {
    held[i] = sizes[k++ % sizes.size()];
    touch(window[i] = malloc(held[i]), held[i]);
  }
  for (auto _ : state) {
    size_t i = rng() % window.size();
    free(window[i]);
    held[i] = sizes[k++ % sizes.size()];
    window[i] = malloc(held[i]);
    touch(window[i], held[i]);
  }
  for (void* p : window) free(p);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(Mixed);

void ReallocGrowth(benchmark::State& state) {
  for (auto _ : state) {
    void* arrays[16] = {};
    for (size_t n = 16; n <= (1u << 20); n *= 2)
      for (void*& a : arrays) touch(a = realloc(a, n), n);
    for (void* a : arrays) free(a);
  }
}
BENCHMARK(ReallocGrowth)->Unit(benchmark::kMillisecond);

void LargeBlocks(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0)) << 20;
  for (auto _ : state) {
    char* p = static_cast<char*>(malloc(size));
    for (size_t i = 0; i < size; i += 4096) p[i] = 1;
    benchmark::DoNotOptimize(p);
    free(p);
  }
}
BENCHMARK(LargeBlocks)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace
