/*
 * Supports the allocator tests with a memory source that serves break-style memory from one
 * private mmap reservation, an event hook that answers from scripted fields, and fixtures that
 * reset the library onto a fresh heap source. The source changes only memory that ends at its
 * break, so tests steer the allocator by moving brk or setting failure flags. check_region checks
 * segments first, then the blocks and free structures of the region's kind, and returns the first
 * broken rule as a message, or an empty string. CaptureFd redirects a descriptor into a temporary
 * file until text() restores it.
 */
#include "support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "allocator/last_pool.h"

namespace {

// Serves the library's memory calls: a null address with old size 0 is a new request, a new size
// of 0 is a release, and anything else is a resize. The source pointer is cast back to the
// TestSource that holds it.
void* test_memory(RgnRegion*, void* address, size_t old_size, size_t new_size,
                  const RgnMemorySource* source) {
  auto* t = reinterpret_cast<TestSource*>(const_cast<RgnMemorySource*>(source));
  char* a = static_cast<char*>(address);
  if (!a && !old_size) {
    t->new_calls++;
    t->new_sizes.push_back(new_size);
    // limit - brk is what remains of the reservation, so a larger request fails, just as fail_new
    // makes every new request fail.
    if (t->fail_new || new_size > static_cast<size_t>(t->limit - t->brk)) return nullptr;
    char* p = t->brk;
    t->brk += new_size;
    return p;
  }
  // Only memory ending exactly at the break can change, as with sbrk, so moving brk away makes the
  // source refuse.
  if (a + old_size != t->brk) return nullptr;
  if (new_size == 0) {
    t->release_calls++;
    t->brk = a;
    return a;
  }
  t->resize_calls++;
  if (t->refuse_resize) return nullptr;
  // Shrinking always succeeds, while growth must fit below limit: going from 4096 to 8192 needs
  // 4096 free bytes between brk and limit.
  if (new_size > old_size && new_size - old_size > static_cast<size_t>(t->limit - t->brk)) return nullptr;
  t->brk = a + new_size;
  return a;
}

// Records each event with its argument. An open event returns open_answer and, when that answer is
// positive, writes open_state through the argument as a void* slot. A no-memory event returns the
// scripted answers in order, then -1; any other event gets 0.
int test_event(RgnRegion*, int event, uintptr_t argument, const RgnMemorySource* source) {
  auto* t = reinterpret_cast<TestSource*>(const_cast<RgnMemorySource*>(source));
  t->events.emplace_back(event, argument);
  if (event == RGNEventOpen) {
    if (t->open_answer > 0) *reinterpret_cast<void**>(argument) = t->open_state;
    return t->open_answer;
  }
  if (event == RGNEventNoMemory) {
    if (t->no_memory_answers.empty()) return -1;
    int a = t->no_memory_answers.front();
    t->no_memory_answers.erase(t->no_memory_answers.begin());
    return a;
  }
  return 0;
}

std::string hex(const void* p) {
  std::ostringstream s;
  s << p;
  return s.str();
}

}  // namespace

// Reserves the bytes with MAP_NORESERVE, so large reservations cost little until touched. The
// break starts misalign bytes in, which lets tests hand the library memory off the 16-byte
// granule. No event hook is set until with_events.
TestSource::TestSource(size_t increment, size_t size, size_t misalign) {
  source = {test_memory, nullptr, increment};
  reserve_size = size;
  void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (m == MAP_FAILED) abort();
  reserve = static_cast<char*>(m);
  brk = reserve + misalign;
  limit = reserve + size;
}

TestSource::~TestSource() { munmap(reserve, reserve_size); }

void TestSource::with_events() { source.event = test_event; }

void RegionTest::SetUp() {
  // Increment 0 means the page size; the library's global state is reset to run on this source.
  heap_source = new TestSource(0);
  rgn_reset_for_tests(heap_source->src());
}

void RegionTest::TearDown() {
  // The library is reset before the sources are deleted, because deleting them unmaps the memory
  // its regions live in.
  rgn_reset_for_tests(nullptr);
  for (TestSource* s : sources) delete s;
  delete heap_source;
}

// Each region gets a source of its own, pushed last, which is how tests reach it through
// sources.back().
RgnRegion* RegionTest::open(const RgnMethod& method, uintptr_t mode, size_t increment) {
  auto* s = new TestSource(increment);
  sources.push_back(s);
  return rgn_region_open(s->src(), &method, mode);
}

// Lists every block of every segment, from the first block up to but excluding the sentinel, as
// address and raw size word, sorted by address.
std::vector<std::pair<RgnBlock*, uintptr_t>> region_blocks(RgnRegion* r) {
  std::vector<std::pair<RgnBlock*, uintptr_t>> out;
  for (RgnSegment* seg = r->state->segments; seg; seg = seg->next)
    for (RgnBlock* b = seg_first(seg); b != seg_sentinel(seg); b = blk_next(b)) out.emplace_back(b, b->size);
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Returns the streamed message from the enclosing function, which must return std::string. The
// do/while makes it one statement, so it can sit under an unbraced if, as in the cache check.
#define FAIL_IF(cond, what)                                          \
  do {                                                               \
    if (cond) {                                                      \
      std::ostringstream m_;                                         \
      m_ << what;                                                    \
      return m_.str();                                               \
    }                                                                \
  } while (0)

// Bounds every walk, so a cyclic list or a corrupt size yields a message instead of a hang.
constexpr size_t kMaxWalk = 1u << 22;

std::string check_segments(RgnRegion* r) {
  RgnRegionState* st = r->state;
  size_t count = 0;
  char* last_base = nullptr;
  std::vector<std::pair<char*, char*>> spans;
  for (RgnSegment* seg = st->segments; seg; seg = seg->next) {
    FAIL_IF(++count > 100000, "segment list does not end");
    char* base = static_cast<char*>(seg->base);
    FAIL_IF(seg->region != r, "segment " << seg << " names another region");
    FAIL_IF(reinterpret_cast<char*>(seg) < base || reinterpret_cast<char*>(seg) >= base + seg->extent,
            "segment record outside its memory");
    FAIL_IF(reinterpret_cast<uintptr_t>(seg) % kRgnGranule, "segment record not aligned");
    FAIL_IF(reinterpret_cast<uintptr_t>(seg->end) % kRgnGranule, "segment end not aligned");
    // end is granule-aligned and may fall short of base + extent by up to kRgnGranule - 1 bytes,
    // but never go beyond it.
    FAIL_IF(seg->end > base + seg->extent || seg->end < base + seg->extent - (kRgnGranule - 1),
            "segment end " << static_cast<void*>(seg->end) << " does not match base+extent");
    FAIL_IF(reinterpret_cast<char*>(seg_first(seg)) > reinterpret_cast<char*>(seg_sentinel(seg)),
            "segment without block area");
    // Best-fit regions keep segments in strictly descending order of base; other kinds may be in
    // any order.
    if ((st->mode & RGNKindBestFit) && last_base) FAIL_IF(base >= last_base, "segments not sorted by base");
    last_base = base;
    spans.emplace_back(base, base + seg->extent);
    RgnBlock* sentinel = seg_sentinel(seg);
    FAIL_IF(sentinel->segment != seg, "sentinel names another segment");
  }
  // Overlap is checked on spans sorted by base, comparing each start with the previous end.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) FAIL_IF(spans[i].first < spans[i - 1].second, "segments overlap");
  return "";
}

std::string check_best(RgnRegion* r) {
  RgnRegionState* st = r->state;
  // Holds the free and pending blocks found by the block walk. Each count records how often a
  // structure or cache lists that block, and every count must end at exactly 1.
  std::map<RgnBlock*, int> free_blocks, pending_blocks;  // value: times found in a structure
  RgnBlock* first_sentinel = st->segments ? seg_sentinel(st->segments) : nullptr;
  for (RgnSegment* seg = st->segments; seg; seg = seg->next) {
    RgnBlock* sentinel = seg_sentinel(seg);
    bool prev_free = false;
    size_t walked = 0;
    RgnBlock* b = seg_first(seg);
    for (; b < sentinel; b = blk_next(b)) {
      FAIL_IF(++walked > kMaxWalk, "block walk does not end");
      uintptr_t w = b->size;
      size_t size = blk_size(b);
      FAIL_IF(w & 8, "stray flag bit in " << b);
      FAIL_IF(size < kRgnMinBlock, "block " << b << " of size " << size);
      FAIL_IF(reinterpret_cast<char*>(b) + kRgnHeader + size > reinterpret_cast<char*>(sentinel),
              "block " << b << " runs past the sentinel");
      // PrevFree must match whether the block just walked over was free; each segment's walk
      // starts from not free.
      FAIL_IF(static_cast<bool>(w & RGNBlockPrevFree) != prev_free,
              "block " << b << " PrevFree bit " << ((w & RGNBlockPrevFree) != 0) << ", previous free " << prev_free);
      if (blk_free(b)) {
        FAIL_IF(w & RGNBlockPendingFree, "free block " << b << " marked pending");
        FAIL_IF(prev_free, "two adjacent free blocks at " << b);
        // A free block of minimum size is exempt, because its segment word serves as the previous
        // link of small list 0.
        FAIL_IF(size != kRgnMinBlock && b->segment != seg, "free block " << b << " names another segment");
        // A free block's last word, just before the next header, must point back at the block.
        FAIL_IF(reinterpret_cast<RgnBlock**>(blk_next(b))[-1] != b, "free block " << b << " last word wrong");
        free_blocks[b] = 0;
        prev_free = true;
      } else {
        FAIL_IF(b->segment != seg, "block " << b << " names another segment");
        if (w & RGNBlockPendingFree) pending_blocks[b] = 0;
        prev_free = false;
      }
    }
    FAIL_IF(b != sentinel, "blocks do not end at the sentinel in segment " << seg);
    FAIL_IF(sentinel->size != (RGNBlockInUse | (prev_free ? RGNBlockPrevFree : 0)),
            "sentinel size word " << sentinel->size);
  }

  auto mark_free = [&](RgnBlock* b, const char* where) -> std::string {
    auto it = free_blocks.find(b);
    FAIL_IF(it == free_blocks.end(), where << " holds " << b << ", not a free block");
    FAIL_IF(it->second++, where << " holds " << b << " a second time");
    return "";
  };
  std::string e;
  if (st->tail) {
    if (!(e = mark_free(st->tail, "tail")).empty()) return e;
    FAIL_IF(blk_next(st->tail) != first_sentinel, "tail does not end the first segment");
  }
  for (int i = 0; i < kRgnSmallLists; ++i) {
    RgnBlock* prev = nullptr;
    size_t n = 0;
    for (RgnBlock* b = st->small_lists[i]; b; prev = b, b = blk_link(b, 0)) {
      FAIL_IF(++n > kMaxWalk, "small list " << i << " does not end");
      if (!(e = mark_free(b, "small list")).empty()) return e;
      // Small list i holds only blocks of exactly (i + 1) granules.
      FAIL_IF(blk_size(b) != (i + 1) * kRgnGranule, "list " << i << " holds size " << blk_size(b));
      // List 0 keeps its previous link in the segment field. The other lists keep it in link 1 and
      // hold the block's own address in link 2 as a membership marker.
      if (i == 0) {
        FAIL_IF(reinterpret_cast<RgnBlock*>(b->segment) != prev, "list 0 previous link wrong at " << b);
      } else {
        FAIL_IF(blk_link(b, 1) != prev, "list " << i << " previous link wrong at " << b);
        FAIL_IF(blk_link(b, 2) != b, "list " << i << " member marker missing at " << b);
      }
    }
  }
  // The tree: sizes strictly ordered, chains of equal sizes.
  std::vector<std::tuple<RgnBlock*, size_t, size_t>> todo;
  // Walks the tree iteratively, passing each node the open size bounds it inherits: link 1 leads
  // to smaller sizes, link 2 to larger ones, and link 0 starts a chain of blocks of the node's own
  // size.
  if (st->tree) todo.emplace_back(st->tree, 0, SIZE_MAX);
  size_t nodes = 0;
  while (!todo.empty()) {
    auto [t, lo, hi] = todo.back();
    todo.pop_back();
    FAIL_IF(++nodes > kMaxWalk, "tree walk does not end");
    if (!(e = mark_free(t, "tree")).empty()) return e;
    size_t size = blk_size(t);
    FAIL_IF(size <= kRgnSmallMax, "tree node " << t << " of small size " << size);
    FAIL_IF(size <= lo || size >= hi, "tree order broken at " << t);
    RgnBlock* prev = t;
    for (RgnBlock* m = blk_link(t, 0); m; prev = m, m = blk_link(m, 0)) {
      FAIL_IF(++nodes > kMaxWalk, "chain does not end");
      if (!(e = mark_free(m, "chain")).empty()) return e;
      FAIL_IF(blk_size(m) != size, "chain member of another size");
      FAIL_IF(blk_link(m, 1) != prev, "chain previous link wrong at " << m);
      FAIL_IF(blk_link(m, 2) != m, "chain member marker missing at " << m);
    }
    if (blk_link(t, 1)) todo.emplace_back(blk_link(t, 1), lo, size);
    if (blk_link(t, 2)) todo.emplace_back(blk_link(t, 2), size, hi);
  }
  // Every free block from the walk must have been found in the tail, a small list or the tree.
  for (auto& [b, seen] : free_blocks) FAIL_IF(!seen, "free block " << b << " of size " << blk_size(b) << " is in no structure");

  auto mark_pending = [&](RgnBlock* b, const char* where) -> std::string {
    auto it = pending_blocks.find(b);
    FAIL_IF(it == pending_blocks.end(), where << " holds " << b << ", not a pending block");
    FAIL_IF(it->second++, where << " holds " << b << " a second time");
    return "";
  };
  for (int i = 0; i < kRgnCaches; ++i) {
    size_t n = 0;
    for (RgnBlock* b = st->pending[i]; b; b = blk_link(b, 0)) {
      FAIL_IF(++n > kMaxWalk, "cache " << i << " does not end");
      if (!(e = mark_pending(b, "cache")).empty()) return e;
      // All caches but the last hold one exact size; the last takes any size, and the held block
      // counts as pending too.
      if (i < kRgnCaches - 1)
        FAIL_IF(blk_size(b) != (i + 1) * kRgnGranule, "cache " << i << " holds size " << blk_size(b));
    }
  }
  if (st->held)
    if (!(e = mark_pending(st->held, "held")).empty()) return e;
  for (auto& [b, seen] : pending_blocks) FAIL_IF(!seen, "pending block " << b << " is in no cache");
  return "";
}

std::string check_lean(RgnRegion* r) {
  RgnRegionState* st = r->state;
  for (RgnSegment* seg = st->segments; seg; seg = seg->next) {
    if (RgnBlock* ft = seg->free_tail) {
      FAIL_IF(ft < seg_first(seg) || ft > seg_sentinel(seg), "free tail outside its segment");
      FAIL_IF(ft->segment != seg, "free tail names another segment");
      // A segment's free tail must end exactly at its sentinel.
      FAIL_IF(reinterpret_cast<char*>(ft) + kRgnHeader + blk_size(ft) != reinterpret_cast<char*>(seg_sentinel(seg)),
              "free tail does not reach the sentinel");
    }
  }
  // For the last method, the held block must lie in the first segment with the free tail after it.
  if ((st->mode & RGNKindMask) == RGNKindLast && st->held) {
    RgnSegment* seg = st->segments;
    char* h = reinterpret_cast<char*>(st->held);
    FAIL_IF(h < reinterpret_cast<char*>(seg_first(seg)) || h >= reinterpret_cast<char*>(seg_sentinel(seg)),
            "last block outside the first segment");
    if (seg->free_tail) FAIL_IF(reinterpret_cast<char*>(seg->free_tail) <= h, "free tail before the last block");
  }
  if ((st->mode & RGNKindMask) == RGNKindPool && st->element_size) {
    // Pool elements sit at strides of element_size rounded up to the granule (20 bytes becomes
    // 32), counted from a segment's first block.
    size_t stride = round_up(st->element_size, kRgnGranule);
    std::set<char*> seen;
    // The free list runs through each element's first word, and the second word holds the pool
    // marker. The set catches duplicates, which also stops a cyclic list.
    for (char* e = reinterpret_cast<char*>(st->held); e; e = *reinterpret_cast<char**>(e)) {
      FAIL_IF(!seen.insert(e).second, "free list holds " << static_cast<void*>(e) << " twice");
      FAIL_IF(reinterpret_cast<uintptr_t*>(e)[1] != kRgnPoolMarker, "free element without marker");
      bool placed = false;
      for (RgnSegment* seg = st->segments; seg; seg = seg->next) {
        char* first = reinterpret_cast<char*>(seg_first(seg));
        if (e >= first && e + stride <= reinterpret_cast<char*>(seg_sentinel(seg))) {
          FAIL_IF((e - first) % stride, "free element off its segment's stride");
          placed = true;
        }
      }
      FAIL_IF(!placed, "free element outside every segment");
    }
  }
  return "";
}

}  // namespace

std::string check_region(RgnRegion* r) {
  RgnRegionState* st = r->state;
  // The busy, nested-call and retry bits must all be clear whenever no call is running.
  if (st->mode & (RGNStateBusy | RGNStateNestedCall | RGNStateRetryOnce))
    return "state bits left set: " + hex(reinterpret_cast<void*>(st->mode));
  std::string e = check_segments(r);
  if (!e.empty()) return e;
  // Segment checks run first because the block walks rely on segment bounds; the best-fit kind bit
  // then picks the checker.
  return (st->mode & RGNKindBestFit) ? check_best(r) : check_lean(r);
}

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  char name[] = "/tmp/rgncapXXXXXX";
  file_ = mkstemp(name);
  unlink(name);
  // Pending stdio output is flushed before the switch so that it does not land in the capture; the
  // original descriptor is kept in saved_.
  fflush(nullptr);
  saved_ = dup(fd);
  dup2(file_, fd);
}

// Restores the descriptor even if the text is never read.
CaptureFd::~CaptureFd() { text(); }

std::string CaptureFd::text() {
  // Only the first call restores the descriptor and reads the file; later calls return the saved
  // text.
  if (done_) return text_;
  done_ = true;
  dup2(saved_, fd_);
  close(saved_);
  lseek(file_, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(file_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
  close(file_);
  return text_;
}
