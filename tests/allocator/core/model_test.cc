// Long random sequences of operations against a shadow model of the live
// blocks: every block keeps its size and contents, no two overlap, aligned
// requests are aligned, and the invariant checker passes after each step.
#include <cstring>
#include <map>
#include <random>

#include "allocator/best.h"
#include "allocator/debug.h"
#include "allocator/last_pool.h"
#include "allocator/profile.h"
#include "support.h"

namespace {

// The requested size of a live block and the byte written across all of it.
struct Live {
  size_t n;
  unsigned char fill;
};

// Drives a region through its method table with random operations. It mirrors every live block in
// a map ordered by address, so overlap and content checks need only the neighbouring entries.
class Model {
 public:
  Model(RgnRegion* r, uint64_t seed) : r_(r), rng_(seed) {}

  size_t pick_size() {
    // Sizes are chosen as 45% from 0..128, 35% from 129..2028, 17% from 2048..16047 and 3% from
    // 16384..66383.
    unsigned k = rng_() % 100;
    if (k < 45) return rng_() % 129;
    if (k < 80) return 129 + rng_() % 1900;
    if (k < 97) return 2048 + rng_() % 14000;
    return 16384 + rng_() % 50000;
  }
  size_t pick_alignment() {
    // The list includes alignments that are not powers of two (12, 24, 48), as well as 1.
    static const size_t kAlign[] = {1, 8, 16, 32, 64, 128, 256, 4096, 12, 24, 48};
    return kAlign[rng_() % (sizeof kAlign / sizeof kAlign[0])];
  }
  char* pick_live() {
    auto it = live_.begin();
    // This draws uniformly from the live blocks, and live_ must not be empty. run guarantees that
    // by forcing an allocation whenever the map is empty.
    std::advance(it, static_cast<long>(rng_() % live_.size()));
    return it->first;
  }
  // Successive blocks get different bytes (48, 85, 122, ...), so bytes copied from the wrong block
  // show up as changes.
  unsigned char next_fill() { return static_cast<unsigned char>(++fills_ * 37 + 11); }

  // The block must not overlap another live block.
  ::testing::AssertionResult place(char* p, size_t n) {
    // Every block must also be 16-byte aligned. A zero-size block counts as one byte, so two empty
    // blocks at the same address still clash.
    if (reinterpret_cast<uintptr_t>(p) % 16) return ::testing::AssertionFailure() << "misaligned " << static_cast<void*>(p);
    auto next = live_.lower_bound(p);
    if (next != live_.end() && next->first < p + (n ? n : 1))
      return ::testing::AssertionFailure() << "overlaps the next block";
    // The nearest lower block must end at or before p.
    if (next != live_.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second.n > p) return ::testing::AssertionFailure() << "overlaps the previous block";
    }
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult intact(char* p, size_t upto) {
    // Comparison stops at the smaller of upto and the recorded size. at() throws if p is not live.
    const Live& l = live_.at(p);
    for (size_t i = 0; i < upto && i < l.n; ++i)
      if (static_cast<unsigned char>(p[i]) != l.fill)
        return ::testing::AssertionFailure() << "byte " << i << " of " << static_cast<void*>(p) << " changed";
    return ::testing::AssertionSuccess();
  }
  void add(char* p, size_t n) {
    Live l{n, next_fill()};
    std::memset(p, l.fill, n);
    live_[p] = l;
    live_bytes_ += n;
  }
  void remove(char* p) {
    live_bytes_ -= live_.at(p).n;
    live_.erase(p);
  }

  // The bytes a zero-filled resize guarantees to be zero start at the old
  // block size (best fit) or the old requested size (debug, profile).
  size_t zero_from(char* p) {
    uintptr_t kind = r_->state->mode & RGNKindMask;
    if (kind == RGNKindBest) return static_cast<size_t>(rgn_best_block_size(r_, p));
    return live_.at(p).n;
  }

  void run(int steps, bool aligned_ok) {
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE(step);
      unsigned op = rng_() % 100;
      // Once more than 250 blocks are live, low ops are shifted by 35, turning allocations into
      // releases or resizes. For example, op 10 becomes 45, a release.
      if (live_.size() > 250 && op < 60) op += 35;
      if (live_.empty() && op >= 35) op = 0;
      // Ops are chosen as follows: 0..34 allocate, 35..64 release, 65..87 resize, 88..96 aligned
      // allocate, and 97..99 trim.
      if (op < 35) {
        size_t n = pick_size();
        char* p = static_cast<char*>(r_->method.allocate(r_, n));
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(place(p, n));
        add(p, n);
      } else if (op < 65) {
        // The contents are checked and the block is dropped from the model before the region
        // releases it.
        char* p = pick_live();
        ASSERT_TRUE(intact(p, SIZE_MAX));
        remove(p);
        ASSERT_EQ(r_->method.release(r_, p), 0);
      } else if (op < 88) {
        char* p = pick_live();
        size_t n = pick_size();
        // A zero size would release the block, so resizes always ask for at least one byte.
        if (n == 0) n = 1;
        bool zero = rng_() % 4 == 0;
        size_t old = live_.at(p).n;
        // Computed before the resize, because p may be gone once it returns.
        size_t zero_start = zero ? zero_from(p) : 0;
        int flags = RGNResizeKeepContents | RGNResizeMayMove | (zero ? RGNResizeZeroFill : 0);
        char* q = static_cast<char*>(r_->method.resize(r_, p, n, flags));
        ASSERT_NE(q, nullptr);
        // Copied first, because remove erases the map entry.
        Live l = live_.at(p);
        remove(p);
        ASSERT_TRUE(place(q, n));
        for (size_t i = 0; i < old && i < n; ++i)
          ASSERT_EQ(static_cast<unsigned char>(q[i]), l.fill) << "byte " << i << " lost in resize";
        if (zero) {
          // Bytes below the old size were already checked to keep their fill, so the zero check
          // starts at whichever is larger.
          for (size_t i = std::max(zero_start, old); i < n; ++i) {
            ASSERT_EQ(q[i], 0) << "byte " << i << " not zeroed";
          }
        }
        add(q, n);
      } else if (op < 97 && aligned_ok) {
        // The +1 avoids size 0, which aligned allocation refuses.
        size_t n = pick_size() + 1;
        size_t a = pick_alignment();
        char* p = static_cast<char*>(r_->method.allocate_aligned(r_, n, a));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % a, 0u) << "alignment " << a;
        ASSERT_TRUE(place(p, n));
        add(p, n);
      } else if (op >= 97) {
        ASSERT_EQ(r_->method.trim(r_), 0);
      }
      ASSERT_REGION_OK(r_);
      // Every 64 steps, all live blocks are checked in full, not just the ones touched.
      if (step % 64 == 0) {
        for (auto& [p, l] : live_) ASSERT_TRUE(intact(p, SIZE_MAX));
      }
      extra_checks();
      // An ASSERT inside this helper only returns from the helper, so the run must stop itself
      // after a fatal failure.
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Releasing everything leaves a region whose blocks are all free or pending.
    while (!live_.empty()) {
      char* p = live_.begin()->first;
      ASSERT_TRUE(intact(p, SIZE_MAX));
      remove(p);
      ASSERT_EQ(r_->method.release(r_, p), 0);
    }
    // After everything is released and trimmed, the summary must count no busy blocks.
    ASSERT_EQ(r_->method.trim(r_), 0);
    ASSERT_REGION_OK(r_);
    RgnRegionSummary sum;
    ASSERT_EQ(rgn_region_summarize(r_, &sum), 0);
    EXPECT_EQ(sum.busy_count, 0u);
  }

  virtual void extra_checks() {
    uintptr_t kind = r_->state->mode & RGNKindMask;
    // On a debug region, no guard may ever be damaged.
    if (kind == RGNKindDebug) {
      ASSERT_EQ(rgn_debug_check_region(r_), 0);
    }
    if (kind == RGNKindProfile && !live_.empty()) {
      RgnProfileRecord* rec = rgn_profile_find_record(r_, "", 0);
      ASSERT_NE(rec, nullptr);
      ASSERT_EQ(rec->n_alloc - rec->n_free, live_.size());
      ASSERT_EQ(rec->s_alloc - rec->s_free, live_bytes_);
      ASSERT_GE(rec->summary->max_busy, live_bytes_);
    }
  }
  virtual ~Model() = default;

 private:
  RgnRegion* r_;
  std::mt19937_64 rng_;
  std::map<char*, Live> live_;
  size_t live_bytes_ = 0;
  unsigned fills_ = 0;
};

// increment is passed to open as the region's third argument and is not used for the heap case.
struct ModelCase {
  const char* name;
  const RgnMethod* method;  // NULL: the heap region itself (unchecked)
  size_t increment;
  uint64_t seed;
};

// Makes gtest print a case by its name rather than its raw bytes.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class RandomSequence : public RegionTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(RandomSequence, KeepsEveryBlockAndEveryInvariant) {
  const ModelCase& c = GetParam();
  RgnRegion* r = c.method ? open(*c.method, 0, c.increment) : &rgn_heap_region;
  ASSERT_NE(r, nullptr);
  Model m(r, c.seed);
  m.run(3000, true);
}

const ModelCase kModelCases[] = {
    {"best1", &Rgnbest, 4096, 1},     {"best2", &Rgnbest, 4096, 2},  {"best_small_increment", &Rgnbest, 16, 3},
    {"heap", nullptr, 0, 4},          {"heap2", nullptr, 0, 5},      {"debug", &Rgndebug, 4096, 6},
    {"debug2", &Rgndebug, 64, 7},     {"profile", &Rgnprofile, 4096, 8},
};

// The case name becomes the test-name suffix, so the names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Methods, RandomSequence, ::testing::ValuesIn(kModelCases),
                         [](const ::testing::TestParamInfo<ModelCase>& i) { return std::string(i.param.name); });

// Regions whose source keeps losing contiguity grow by new segments.
TEST_F(RegionTest, RandomSequenceOverManySegments) {
  RgnRegion* r = open(Rgnbest, 0, 4096);
  TestSource* s = sources.back();
  Model m(r, 99);
  for (int round = 0; round < 12; ++round) {
    // Each round widens the source's gap (16, 32, ...), so growth cannot extend the current
    // segment and must add a new one. Each run releases everything before the next round.
    s->gap(16 * (round + 1));
    m.run(150, true);
    if (HasFatalFailure()) return;
  }
}

// --- the lean methods --------------------------------------------------------

TEST_F(RegionTest, LastRegionRandomStackDiscipline) {
  RgnRegion* r = open(Rgnlast, 0, 4096);
  std::mt19937_64 rng(11);
  // Only the most recent block can change; older ones must stay intact.
  std::vector<std::pair<char*, size_t>> older;
  char* top = nullptr;
  size_t top_n = 0;
  auto fill = [](char* p, size_t n, size_t tag) { std::memset(p, static_cast<int>(tag & 0xff), n); };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    unsigned op = rng() % 10;
    if (op < 5 || !top) {
      // The size is 1..200 seven times in eight and 1..9000 otherwise.
      size_t n = 1 + rng() % (rng() % 8 ? 200 : 9000);
      char* p = static_cast<char*>(rgn_last_allocate(r, n));
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      if (top) older.emplace_back(top, top_n);
      for (auto& [q, qn] : older) ASSERT_TRUE(p + n <= q || q + qn <= p);
      top = p;
      top_n = n;
      // The fill byte is the low byte of the block's address, so the expected pattern is known
      // from the address alone.
      fill(p, n, reinterpret_cast<uintptr_t>(p));
    } else if (op < 8) {
      size_t n = 1 + rng() % (rng() % 8 ? 300 : 12000);
      char* q = static_cast<char*>(rgn_last_resize(r, top, n, RGNResizeKeepContents));
      ASSERT_NE(q, nullptr);
      // The kept bytes still carry the old address's tag, and the block is then refilled with the
      // new address's tag.
      for (size_t i = 0; i < std::min(n, top_n); ++i)
        ASSERT_EQ(static_cast<unsigned char>(q[i]), reinterpret_cast<uintptr_t>(top) & 0xff);
      top = q;
      top_n = n;
      fill(q, n, reinterpret_cast<uintptr_t>(top));
    } else {
      ASSERT_EQ(rgn_last_release(r, top), 0);
      if (!older.empty()) {
        // Releasing the top does not make the previous block releasable.
        ASSERT_EQ(rgn_last_release(r, older.back().first), -1);
      }
      top = nullptr;
      // The next allocation starts a new run; the older blocks stay as they are.
      if (older.size() > 40) older.clear();
    }
    ASSERT_REGION_OK(r);
    for (auto& [q, qn] : older)
      for (size_t i = 0; i < qn; i += 61) ASSERT_EQ(static_cast<unsigned char>(q[i]), reinterpret_cast<uintptr_t>(q) & 0xff);
  }
}

TEST_F(RegionTest, PoolRegionRandomElements) {
  for (size_t size : {1u, 20u, 80u, 300u, 5000u}) {
    SCOPED_TRACE(size);
    RgnRegion* r = open(Rgnpool, 0, 4096);
    TestSource* s = sources.back();
    std::mt19937_64 rng(size);
    std::map<char*, unsigned char> live;
    // The stride is the size rounded up to 16, for example 1→16, 20→32, 300→304 and 5000→5008.
    size_t stride = (size + 15) / 16 * 16;
    for (int step = 0; step < 2000; ++step) {
      // The gap is inserted at steps 250, 750, 1250 and 1750, so each later growth starts a new
      // segment.
      if (step % 500 == 250) s->gap(16);  // later growth starts new segments
      if (live.empty() || rng() % 5 < 3) {
        char* p = static_cast<char*>(rgn_pool_allocate(r, size));
        ASSERT_NE(p, nullptr);
        auto next = live.lower_bound(p);
        // Neighbouring live elements must be at least one stride apart.
        ASSERT_TRUE(next == live.end() || next->first >= p + stride);
        ASSERT_TRUE(next == live.begin() || std::prev(next)->first + stride <= p);
        unsigned char f = static_cast<unsigned char>(step);
        std::memset(p, f, size);
        live[p] = f;
      } else {
        auto it = live.begin();
        std::advance(it, static_cast<long>(rng() % live.size()));
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(static_cast<unsigned char>(it->first[i]), it->second);
        ASSERT_EQ(rgn_pool_release(r, it->first), 0);
        // A second release of the same element must fail.
        ASSERT_EQ(rgn_pool_release(r, it->first), -1);
        live.erase(it);
      }
      ASSERT_REGION_OK(r);
    }
    // The summary counts every slot of the stride that is not free as busy,
    // including the slots skipped to keep later elements on the stride.
    RgnRegionSummary sum;
    ASSERT_EQ(rgn_region_summarize(r, &sum), 0);
    EXPECT_GE(sum.busy_count, live.size());
    // The largest busy block is reported as the requested size, not the stride.
    EXPECT_EQ(sum.largest_busy, size);
  }
}

}  // namespace
