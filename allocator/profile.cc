// Region memory allocator: the profile method and its usage report.
#include "allocator/profile.h"

#include <string.h>
#include <unistd.h>

#include "allocator/best.h"
#include "allocator/block.h"
#include "allocator/last_pool.h"
#include "allocator/trace.h"

namespace {

// The summary list sits at index kRgnProfileBuckets, past the hash buckets. kFlushAt makes
// start_line write out the buffer once 896 of its 1024 bytes are used, so the next line most often
// starts with at least 128 bytes free; put still splits any longer text across flushes.
constexpr int kSummaryList = kRgnProfileBuckets;  // the list after the hash buckets
constexpr size_t kBuffer = 1024;
constexpr size_t kFlushAt = 896;

// Every request to this pool is sizeof(RgnProfileRecord), so its element size is one record; both
// pointers stay null until tables_ready sets them.
RgnRegion* record_pool;            // pool region of records, opened at the first charge
RgnProfileRecord** buckets;        // kRgnProfileBuckets + 1 list heads

// Name nodes share the bucket lists with the records: {next, -1, characters}.
struct NameNode {
  RgnProfileRecord* next;
  intptr_t line;
  char* name() { return reinterpret_cast<char*>(this + 1); }
};

// Rolls each byte into a 32-bit key that wraps on overflow; an empty name returns the key
// unchanged, so an empty file with key k lands in bucket k % 1019.
uint32_t hash_of(uint32_t key, const char* file) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(file); *c; ++c)
    key = key * 129u + *c + 987654321u;
  return key;
}

// Builds the tables lazily; if the pool opens but the buckets fail, a later call retries only the
// buckets. With 8-byte pointers the heads take 1020 * 8 = 8160 bytes, zeroed so every list starts
// empty.
bool tables_ready() {
  if (!record_pool) {
    record_pool = rgn_region_open(&rgn_heap_source, &Rgnpool, 0);
    if (!record_pool) return false;
  }
  if (!buckets) {
    RgnRegion* heap = &rgn_heap_region;
    size_t bytes = (kRgnProfileBuckets + 1) * sizeof(RgnProfileRecord*);
    buckets = static_cast<RgnProfileRecord**>(heap->method.allocate(heap, bytes));
    if (!buckets) return false;
    memset(buckets, 0, bytes);
  }
  return true;
}

RgnProfileRecord* new_record() {
  auto* rec = static_cast<RgnProfileRecord*>(
      record_pool->method.allocate(record_pool, sizeof(RgnProfileRecord)));
  if (rec) memset(rec, 0, sizeof *rec);
  return rec;
}

// Name nodes live in the heap region, not the pool, because their length varies; line -1 tells
// them apart from records in the same bucket. A repeated name returns the existing copy, so each
// distinct file is stored once.
const char* intern(const char* file) {
  uint32_t bucket = hash_of(0, file) % kRgnProfileBuckets;
  for (RgnProfileRecord* e = buckets[bucket]; e; e = e->next) {
    if (e->line != -1) continue;
    auto* node = reinterpret_cast<NameNode*>(e);
    if (strcmp(node->name(), file) == 0) return node->name();
  }
  size_t length = strlen(file);
  if (length > SIZE_MAX - sizeof(NameNode) - 1) return nullptr;
  RgnRegion* heap = &rgn_heap_region;
  auto* node = static_cast<NameNode*>(heap->method.allocate(heap, sizeof(NameNode) + length + 1));
  if (!node) return nullptr;
  node->line = -1;
  memcpy(node->name(), file, length + 1);
  node->next = buckets[bucket];
  buckets[bucket] = reinterpret_cast<RgnProfileRecord*>(node);
  return node->name();
}

RgnProfileRecord* summary_of(RgnRegion* region) {
  RgnProfileRecord** link = &buckets[kSummaryList];
  for (; *link; link = &(*link)->next) {
    if ((*link)->region == region) return *link;
    if (reinterpret_cast<uintptr_t>((*link)->region) < reinterpret_cast<uintptr_t>(region)) break;
  }
  RgnProfileRecord* sum = new_record();
  if (!sum) return nullptr;
  sum->region = region;
  sum->next = *link;
  *link = sum;
  return sum;
}

// The record and requested size travel in a block's last two data words.
RgnProfileRecord** block_record(void* user) {
  RgnBlock* b = blk_of(user);
  return reinterpret_cast<RgnProfileRecord**>(blk_data(b) + blk_size(b)) - 2;
}
size_t* block_request(void* user) {
  RgnBlock* b = blk_of(user);
  return reinterpret_cast<size_t*>(blk_data(b) + blk_size(b)) - 1;
}

// A null record comes from a charge whose record could not be made; such a block is not counted on
// release.
void count_free(RgnProfileRecord* rec, size_t n) {
  if (!rec) return;
  rec->n_free++;
  rec->s_free += n;
  if (RgnProfileRecord* sum = rec->summary) {
    sum->n_free++;
    sum->s_free += n;
  }
}

// A profile block: the request in whole granules, then the two words.
bool round_profile(size_t n, size_t* out) {
  size_t s;
  if (!round_up_checked(n, kRgnGranule, &s) || s > SIZE_MAX - 2 * kRgnWord) return false;
  *out = s + 2 * kRgnWord;
  return true;
}

// Aligned profile blocks hold at least one granule before the two words.
bool round_profile_aligned(size_t n, size_t* out) {
  size_t s;
  if (!rgn_block_size_for(n, &s) || s > SIZE_MAX - 2 * kRgnWord) return false;
  *out = s + 2 * kRgnWord;
  return true;
}

// Consumes the call site left on the region and clears it, so a later call that sets none is not
// charged to a stale site.
void take_origin(RgnRegion* r, const char** file, int* line) {
  *file = r->origin_file;
  *line = r->origin_line;
  r->origin_file = nullptr;
  r->origin_line = 0;
}

// Puts the call site back on the region before the common trace runs; it stays set after the call.
void trace(RgnRegion* r, const char* file, int line, void* old_address, void* new_address,
           size_t n) {
  if (!rgn_tracing(r, false)) return;
  r->origin_file = file;
  r->origin_line = line;
  rgn_common.trace(r, old_address, new_address, n);
}

// The report goes out through a bounded buffer: written whenever a line is
// about to start with 896 bytes or more in it, whenever a piece would not
// fit, and at the end.
struct Report {
  int fd;
  size_t length = 0;
  char buffer[kBuffer];

  // Retries partial writes; on an error or a zero-byte write the rest is dropped, and the buffer
  // is emptied either way.
  void flush() {
    size_t done = 0;
    while (done < length) {
      ssize_t w = write(fd, buffer + done, length - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    length = 0;
  }
  void start_line() {
    if (length >= kFlushAt) flush();
  }
  void put(const char* text, size_t n) {
    while (n) {
      if (length == kBuffer) flush();
      size_t room = kBuffer - length;
      size_t take = n < room ? n : room;
      memcpy(buffer + length, text, take);
      length += take;
      text += take;
      n -= take;
    }
  }
  void piece(const char* text, char separator) {
    put(text, strlen(text));
    put(&separator, 1);
  }
  void number(const char* name, uint64_t value) {
    piece(name, '=');
    piece(rgn_number_text(value, 1), ':');
  }
  // Each counter is written as name=value followed by a colon.
  void counters(const RgnProfileRecord& c) {
    number("n_alloc", c.n_alloc);
    number("n_free", c.n_free);
    number("s_alloc", c.s_alloc);
    number("s_free", c.s_free);
  }
};

// Adds only the four counters; max_busy is not summed.
void add_counts(RgnProfileRecord* to, const RgnProfileRecord* from) {
  to->n_alloc += from->n_alloc;
  to->s_alloc += from->s_alloc;
  to->n_free += from->n_free;
  to->s_free += from->s_free;
}

int compare(const RgnProfileRecord* a, const RgnProfileRecord* b) {
  if ((a->line == 0) != (b->line == 0)) return a->line == 0 ? -1 : 1;
  if (a->line != 0) {
    int c = strcmp(a->file, b->file);
    if (c) return c;
    if (a->line != b->line) return a->line < b->line ? -1 : 1;
  }
  uintptr_t ra = reinterpret_cast<uintptr_t>(a->region), rb = reinterpret_cast<uintptr_t>(b->region);
  return ra < rb ? -1 : ra > rb ? 1 : 0;
}

}  // namespace

// Drops the pointers without releasing the pool or the heap blocks they named.
void rgn_profile_reset() {
  record_pool = nullptr;
  buckets = nullptr;
}

// The key mixes the region address divided by 16, the line and the file characters; the same key
// picks the bucket here and when write_report puts a record back.
RgnProfileRecord* rgn_profile_find_record(RgnRegion* region, const char* file, int line) {
  if (!tables_ready()) return nullptr;
  uint32_t key = hash_of(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(region) / 16) +
                             static_cast<uint32_t>(line),
                         file);
  uint32_t bucket = key % kRgnProfileBuckets;
  for (RgnProfileRecord** link = &buckets[bucket]; *link; link = &(*link)->next) {
    RgnProfileRecord* rec = *link;
    if (rec->line != -1 && rec->line == line && rec->region == region &&
        strcmp(rec->file, file) == 0) {
      // A hit is moved to the front of its bucket, so a call site charged repeatedly is found at
      // once.
      if (link != &buckets[bucket]) {
        *link = rec->next;
        rec->next = buckets[bucket];
        buckets[bucket] = rec;
      }
      return rec;
    }
  }
  // Order of creation: the interned name, then the region's summary, then the record; any failure
  // returns NULL.
  const char* name = intern(file);
  if (!name) return nullptr;
  RgnProfileRecord* sum = summary_of(region);
  if (!sum) return nullptr;
  RgnProfileRecord* rec = new_record();
  if (!rec) return nullptr;
  rec->line = line;
  rec->key = key;
  rec->file = name;
  rec->region = region;
  rec->summary = sum;
  rec->next = buckets[bucket];
  buckets[bucket] = rec;
  return rec;
}

void rgn_profile_charge(RgnRegion* region, void* user, size_t n, const char* file, int line) {
  if (!file || line <= 0) {
    file = "";
    line = 0;
  }
  RgnProfileRecord* rec = rgn_profile_find_record(region, file, line);
  *block_record(user) = rec;
  *block_request(user) = n;
  if (!rec) return;
  rec->n_alloc++;
  rec->s_alloc += n;
  RgnProfileRecord* sum = rec->summary;
  sum->n_alloc++;
  sum->s_alloc += n;
  // Bytes in use are the region's allocated minus freed; max_busy keeps their peak. For example
  // s_alloc 300 and s_free 100 give 200, which replaces a peak of 150.
  uint64_t busy = sum->s_alloc - sum->s_free;
  if (busy > sum->max_busy) sum->max_busy = busy;
}

// Deals the list alternately into two halves, sorts each recursively, then merges, taking from the
// second half only when it compares strictly less.
RgnProfileRecord* rgn_profile_sort(RgnProfileRecord* list) {
  if (!list || !list->next) return list;
  RgnProfileRecord* halves[2] = {nullptr, nullptr};
  RgnProfileRecord** ends[2] = {&halves[0], &halves[1]};
  int side = 0;
  while (list) {
    RgnProfileRecord* next = list->next;
    *ends[side] = list;
    ends[side] = &list->next;
    side ^= 1;
    list = next;
  }
  *ends[0] = nullptr;
  *ends[1] = nullptr;
  RgnProfileRecord* a = rgn_profile_sort(halves[0]);
  RgnProfileRecord* b = rgn_profile_sort(halves[1]);
  RgnProfileRecord* merged = nullptr;
  RgnProfileRecord** end = &merged;
  while (a && b) {
    if (compare(b, a) < 0) {
      *end = b;
      b = b->next;
    } else {
      *end = a;
      a = a->next;
    }
    end = &(*end)->next;
  }
  *end = a ? a : b;
  return merged;
}

int rgn_profile_write_report(RgnRegion* region, int descriptor) {
  if (descriptor < 0) return -1;
  int previous = rgn_trace_set_descriptor(-1);
  rgn_trace_set_descriptor(previous);

  // Matching records are unlinked from the buckets into one list (name nodes and other regions'
  // records stay) while totals add up their counters.
  RgnProfileRecord totals = {};
  RgnProfileRecord* list = nullptr;
  if (buckets) {
    for (int i = kRgnProfileBuckets - 1; i >= 0; --i) {
      for (RgnProfileRecord** link = &buckets[i]; *link;) {
        RgnProfileRecord* rec = *link;
        if (rec->line == -1 || (region && rec->region != region)) {
          link = &rec->next;
          continue;
        }
        *link = rec->next;
        rec->next = list;
        list = rec;
        add_counts(&totals, rec);
      }
    }
  }

  Report out;
  out.fd = descriptor;
  out.start_line();
  out.piece("ALLOCATION USAGE SUMMARY", ':');
  out.counters(totals);
  out.put("\n", 1);
  if (buckets) {
    for (RgnProfileRecord* sum = buckets[kSummaryList]; sum; sum = sum->next) {
      if (region && sum->region != region) continue;
      out.start_line();
      out.piece("region", '=');
      out.piece(rgn_number_text(reinterpret_cast<uintptr_t>(sum->region), 0), ':');
      out.counters(*sum);
      // The extent, the sum of the region's segment extents, is written only for a summary whose
      // peak is not zero.
      if (sum->max_busy) {
        uint64_t extent = 0;
        for (RgnSegment* seg = sum->region->state->segments; seg; seg = seg->next) extent += seg->extent;
        out.number("max_busy", sum->max_busy);
        out.number("extent", extent);
      }
      out.put("\n", 1);
    }
  }

  // After sorting, records with the same file are adjacent; each group gets a file line with its
  // summed counters, then one line per record.
  list = rgn_profile_sort(list);
  while (list) {
    // One group: the records with the same file name.
    RgnProfileRecord group = {};
    RgnProfileRecord* stop = list;
    while (stop && strcmp(stop->file, list->file) == 0) {
      add_counts(&group, stop);
      stop = stop->next;
    }
    out.start_line();
    out.piece("file", '=');
    // Calls with no file are grouped under an empty name, written as "<>".
    out.piece(*list->file ? list->file : "<>", ':');
    out.counters(group);
    out.put("\n", 1);
    while (list != stop) {
      RgnProfileRecord* rec = list;
      list = rec->next;
      out.start_line();
      out.piece("\tline", '=');
      out.piece(rgn_number_text(static_cast<uintptr_t>(rec->line), -1), ':');
      out.piece("region", '=');
      out.piece(rgn_number_text(reinterpret_cast<uintptr_t>(rec->region), 0), ':');
      out.counters(*rec);
      out.put("\n", 1);
      // Each reported record goes back to the bucket of its stored key, so later lookups and later
      // reports find it again.
      uint32_t bucket = static_cast<uint32_t>(rec->key) % kRgnProfileBuckets;
      rec->next = buckets[bucket];
      buckets[bucket] = rec;
    }
  }
  out.flush();
  return 0;
}

// The origin is taken before entering, so it is consumed even when the call fails.
void* rgn_profile_allocate(RgnRegion* r, size_t n) {
  RgnRegionState* st = r->state;
  const char* file;
  int line;
  take_origin(r, &file, &line);
  if (!rgn_enter(st, false)) return nullptr;
  size_t size;
  // The best-fit block is two words larger than the rounded request, to hold the trailer that
  // rgn_profile_charge writes.
  void* p = round_profile(n, &size) ? rgn_best_allocate_nested(r, size) : nullptr;
  if (p) {
    rgn_profile_charge(r, p, n, file, line);
    trace(r, file, line, nullptr, p, n);
  }
  rgn_leave(st, false);
  return p;
}

// A null address still consumes the origin and returns 0. An address that best-fit does not locate
// as a block start returns -1 with no counters changed.
int rgn_profile_release(RgnRegion* r, void* address) {
  RgnRegionState* st = r->state;
  const char* file;
  int line;
  take_origin(r, &file, &line);
  if (!address) return 0;
  if (!rgn_enter(st, false)) return -1;
  if (rgn_best_locate_nested(r, address) != 0) {
    rgn_leave(st, false);
    return -1;
  }
  size_t n = *block_request(address);
  count_free(*block_record(address), n);
  trace(r, file, line, address, nullptr, n);
  rgn_leave(st, false);
  // Counting and tracing happen before the region is left; the block is then freed through the
  // ordinary best-fit release.
  return rgn_best_release(r, address);
}

// A null address acts as an allocation, zero-filled over all n bytes when asked; a zero size acts
// as a release and returns NULL.
void* rgn_profile_resize(RgnRegion* r, void* address, size_t n, int flags) {
  RgnRegionState* st = r->state;
  if (!address) {
    void* p = rgn_profile_allocate(r, n);
    if (p && (flags & RGNResizeZeroFill)) memset(p, 0, n);
    return p;
  }
  if (n == 0) {
    rgn_profile_release(r, address);
    return nullptr;
  }
  const char* file;
  int line;
  take_origin(r, &file, &line);
  if (!rgn_enter(st, false)) return nullptr;
  if (rgn_best_locate_nested(r, address) != 0) {
    rgn_leave(st, false);
    return nullptr;
  }
  RgnProfileRecord* old_record = *block_record(address);
  size_t old_n = *block_request(address);
  size_t size;
  // Zero-fill is taken out of the flags because best-fit would start from the old block's end,
  // leaving the old trailer words and any padding after the request unzeroed.
  void* p = round_profile(n, &size)
                ? rgn_best_resize_nested(r, address, size, flags & ~RGNResizeZeroFill)
                : nullptr;
  if (p) {
    count_free(old_record, old_n);
    rgn_profile_charge(r, p, n, file, line);
    trace(r, file, line, address, p, n);
  } else {
    // The block stays charged as it was; it may have grown in place.
    *block_record(address) = old_record;
    *block_request(address) = old_n;
  }
  rgn_leave(st, false);
  // Zeroes only the bytes past the old request: old_n 10 and n 30 clear bytes 10 to 29.
  if (p && (flags & RGNResizeZeroFill) && n > old_n) memset(static_cast<char*>(p) + old_n, 0, n - old_n);
  return p;
}

intptr_t rgn_profile_locate(RgnRegion* r, void* address) { return rgn_best_locate(r, address); }

// Reports the size that was asked for, not the rounded block size.
intptr_t rgn_profile_block_size(RgnRegion* r, void* address) {
  if (rgn_best_locate(r, address) != 0) return -1;
  return static_cast<intptr_t>(*block_request(address));
}

int rgn_profile_trim(RgnRegion* r) { return rgn_best_trim(r); }

void* rgn_profile_allocate_aligned(RgnRegion* r, size_t n, size_t alignment) {
  RgnRegionState* st = r->state;
  const char* file;
  int line;
  take_origin(r, &file, &line);
  if (!rgn_enter(st, false)) return nullptr;
  size_t size;
  void* p = round_profile_aligned(n, &size) ? rgn_best_allocate_aligned_nested(r, size, alignment) : nullptr;
  if (p) {
    rgn_profile_charge(r, p, n, file, line);
    trace(r, file, line, nullptr, p, n);
  }
  rgn_leave(st, false);
  return p;
}

// Locate and trim pass straight to best-fit; the other entries keep the counters and the block
// trailers up to date.
const RgnMethod Rgnprofile = {
    rgn_profile_allocate,   rgn_profile_resize, rgn_profile_release,          rgn_profile_locate,
    rgn_profile_block_size, rgn_profile_trim,   rgn_profile_allocate_aligned, RGNKindProfile,
};
