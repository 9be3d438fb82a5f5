// Automaton file headers, AUTLoad and AUTDump, and the generic body.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "automaton/automaton.h"
#include "automaton/dst/tempfiles.h"

namespace {

constexpr int kCodeMin = 1;
constexpr int kCodeMax = 18;
constexpr int kBasicCode = 2;

// When the size of the file cannot be known (a pipe), states are added and
// arcs read in steps that start small and double with what has been read, up
// to a fixed largest step: the reader never allocates much more than the
// bytes actually present.
constexpr size_t kArcChunk = 65536;
constexpr size_t kArcFirstChunk = 64;
constexpr int kStateChunk = 64;

bool is_basic(const AutClass *cls) { return strcmp(cls->name, "basic") == 0; }

void swap_words(void *p, size_t n) {
  uint32_t *w = (uint32_t *)p;
  for (size_t i = 0; i < n; ++i) w[i] = swap_uint(w[i]);
}

// A body being read: every field is checked, and the bytes left bound every
// count before anything is allocated.
struct BodyReader {
  FILE *file;
  bool swapped;
  int64_t left;  // bytes behind the position, -1 when unknown

  bool words(void *dst, size_t n) {
    if (n == 0) return true;
    if (fread(dst, 4, n, file) != n) return false;
    if (left >= 0) left = left > (int64_t)(4 * n) ? left - (int64_t)(4 * n) : 0;
    if (swapped) swap_words(dst, n);
    return true;
  }
  // False when count records of the given size cannot be in the file.
  bool fits(int64_t count, int64_t record_size) const {
    return left < 0 || count <= left / record_size;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Contexts and helpers

void aut_read_ctx_init(AutReadCtx *ctx) {
  ctx->source = "<unknown file>";
  ctx->order = AUTOrderUnknown;
}

void aut_write_ctx_init(AutWriteCtx *ctx) {
  ctx->source = "<unknown file>";
  ctx->costs_seen = false;
  ctx->largest_cost = 0.0f;
}

int64_t aut_file_bytes_left(FILE *file) {
  struct stat st;
  int fd = fileno(file);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  off_t pos = ftello(file);
  if (pos < 0) return -1;
  return pos < st.st_size ? (int64_t)(st.st_size - pos) : 0;
}

namespace {

// Streams that cannot be mapped are read in steps of this many bytes, so
// that a length announced by a short stream costs no more than it holds.
constexpr size_t kReadChunk = (size_t)1 << 20;

MemBlock *memory_block(void *data) {
  MemBlock *block = (MemBlock *)mem_hooks.alloc(sizeof(MemBlock));
  block->data = data;
  block->release = memreadfree;
  block->priv = (void *)~(uintptr_t)0;
  return block;
}

// The next n bytes of a stream that cannot be mapped; null when it ends first.
MemBlock *read_block(FILE *file, uint64_t n) {
  char *data = nullptr;
  uint64_t have = 0, capacity = 0;
  while (have < n) {
    size_t k = (size_t)(n - have < kReadChunk ? n - have : kReadChunk);
    if (have + k > capacity) {
      capacity = capacity * 2 > have + k ? capacity * 2 : have + k;
      if (capacity > n) capacity = n;
      data = (char *)mem_hooks.realloc(data, (size_t)capacity);
    }
    if (fread(data + have, 1, k, file) != k) {
      mem_hooks.free(data);
      return nullptr;
    }
    have += k;
  }
  return memory_block(data);
}

}  // namespace

MemBlock *aut_read_body_block(FILE *file, uint64_t n, size_t align) {
  const int64_t left = aut_file_bytes_left(file);
  MemBlock *block = nullptr;
  if (left >= 0) {
    if (n > (uint64_t)left) return nullptr;
    block = mem_hooks.mapalloc(file, (size_t)n);
  } else {
    block = read_block(file, n);
    if (!block) return nullptr;
  }
  if ((uintptr_t)block->data % align != 0) {
    void *data = mem_hooks.alloc((size_t)n);
    memcpy(data, block->data, (size_t)n);
    block->release(block);
    block = memory_block(data);
  }
  return block;
}

bool aut_read_words(FILE *file, const AutReadCtx *ctx, void *dst, size_t n) {
  if (n == 0) return true;
  if (fread(dst, 4, n, file) != n) return false;
  if (ctx->order == AUTOrderSwapped) swap_words(dst, n);
  return true;
}

bool aut_write_words(FILE *file, const void *src, size_t n) {
  return n == 0 || fwrite(src, 4, n, file) == n;
}

// ---------------------------------------------------------------------------
// Headers

AutClass *aut_read_header(FILE *file, AutReadCtx *ctx) {
  unsigned char magic[4];
  if (fread(magic, 1, 4, file) != 4 || memcmp(magic, "AUT", 3) != 0) return nullptr;
  if (magic[3] == '/') {
    char line[1024];
    if (!fgets(line, sizeof line, file)) return nullptr;
    // The name ends at the newline; a line cut short is no header.
    size_t len = strlen(line);
    if (len == 0 || line[len - 1] != '\n') return nullptr;
    line[len - 1] = '\0';
    ctx->order = AUTOrderUnknown;
    return AUTImportClass(line, ctx->source);
  }
  uint32_t code;
  if (fread(&code, 4, 1, file) != 1) return nullptr;
  if (code >= kCodeMin && code <= kCodeMax) {
    ctx->order = AUTOrderNative;
  } else {
    code = swap_uint(code);
    if (code < kCodeMin || code > kCodeMax) return nullptr;
    ctx->order = AUTOrderSwapped;
  }
  return AUTImportClass(aut_type_names[code], ctx->source);
}

AutClass *aut_write_header(FILE *file, AutClass *cls, AutWriteCtx *) {
  int code = cls->type_code;
  if (!aut_class_flags(cls, AUTClassHasWrite)) {
    cls = &aut_basic_class;
    code = kBasicCode;
  }
  if (code >= kCodeMin && code <= kCodeMax) {
    int32_t word = code;
    if (fputs("AUT\n", file) != EOF) fwrite(&word, 4, 1, file);
  } else {
    fprintf(file, "AUT/%s\n", cls->name);
  }
  return cls;
}

// ---------------------------------------------------------------------------
// Loading

Aut *AUTLoad(const char *path) {
  AutReadCtx ctx;
  aut_read_ctx_init(&ctx);
  FILE *file;
  if (path == nullptr || strcmp(path, "-") == 0) {
    file = stdin;
    path = "stdin";
  } else {
    file = fopen(path, "rb");
  }
  ctx.source = path;
  if (!file) aut_fatalf("open failed, file=\"%s\" -- AUTLoad", path);
  AutClass *cls = aut_read_header(file, &ctx);
  if (ferror(file)) aut_fatalf("read failed, file=\"%s\" -- AUTLoad", path);
  if (!cls) aut_fatalf("bad AUT header, file=\"%s\" -- AUTLoad", path);
  Aut *a = cls->read(file, cls, &ctx);
  if (!a || ferror(file)) aut_fatalf("read failed, file=\"%s\" -- AUTLoad", path);
  if (getc(file) != EOF) aut_fatalf("extraneous data, file=\"%s\" -- AUTLoad", path);
  if (ferror(file)) aut_fatalf("read failed, file=\"%s\" -- AUTLoad", path);
  fclose(file);
  return a;
}

Aut *aut_generic_read(FILE *file, AutClass *cls, AutReadCtx *ctx) {
  if (ctx->order == AUTOrderUnknown)
    aut_fatalf("unknown byte order, file=\"%s\" -- aut_generic_read", ctx->source);
  BodyReader in = {file, ctx->order == AUTOrderSwapped, aut_file_bytes_left(file)};
  const bool with_props = !is_basic(cls);
  int32_t head[3];
  uint32_t props[2] = {0, 0};
  if (!in.words(head, 3)) return nullptr;
  if (with_props && !in.words(props, 2)) return nullptr;
  const int32_t type = head[0], n = head[1], start = head[2];
  // Each state takes at least 12 bytes.
  if (n < 0 || !in.fits(n, 12)) return nullptr;

  Aut *a = AUTNewEmpty(type, cls);
  // A type other than 0 or 1 is kept for AUTVerify to report.
  if (type != 0 && type != 1) a->type = type;
  int have = 0;  // states added so far
  if (n > 0 && in.left >= 0) {
    a->cls->addstates(a, n);
    have = n;
  }
  AutArc *work = nullptr;
  size_t capacity = 0;
  for (int i = 0; i < n; ++i) {
    if (i >= have) {
      int add = n - have;
      int step = have > kStateChunk ? have : kStateChunk;
      if (add > step) add = step;
      a->cls->addstates(a, add);
      have += add;
    }
    uint32_t record[3];
    if (!in.words(record, 3)) goto fail;
    float potential, final;
    memcpy(&potential, &record[0], 4);
    memcpy(&final, &record[1], 4);
    const int32_t m = (int32_t)record[2];
    a->cls->setpotential(a, i, potential);
    a->cls->setfinal(a, i, final);
    if (m < 0 || !in.fits(m, (int64_t)sizeof(AutArc))) goto fail;
    for (size_t done = 0; done < (size_t)m;) {
      size_t k = (size_t)m - done;
      size_t step = done > kArcFirstChunk ? done : kArcFirstChunk;
      if (step > kArcChunk) step = kArcChunk;
      if (k > step) k = step;
      if (done + k > capacity) {
        size_t grown = capacity * 2 > done + k ? capacity * 2 : done + k;
        work = (AutArc *)mem_hooks.realloc(work, mem_size_mul(grown, sizeof(AutArc)));
        capacity = grown;
      }
      if (!in.words(work + done, 4 * k)) goto fail;
      done += k;
    }
    if (m > 0) a->cls->addarcs(a, i, work, m);
  }
  mem_hooks.free(work);
  a->cls->setstart(a, start);
  if (with_props) a->cls->setprops(a, props[0], props[1]);
  AUTVerify(a, ctx->source);
  return a;

fail:
  mem_hooks.free(work);
  aut_release(a);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Costs past the largest float

long aut_cost_overflows = 0;

void aut_note_cost_overflow() { ++aut_cost_overflows; }

// ---------------------------------------------------------------------------
// Dumping

namespace {

// The largest finite cost of an arc or a final state of a, at least 0.
float largest_cost(Aut *a, int n) {
  float largest = 0.0f;
  for (int s = 0; s < n; ++s) {
    const float f = a->cls->final(a, s);
    if (f > largest && f != kAutInfinity) largest = f;
    AutArc *arcs;
    const int m = a->cls->arcs(a, s, &arcs);
    for (int k = 0; k < m; ++k)
      if (arcs[k].cost > largest && arcs[k].cost != kAutInfinity) largest = arcs[k].cost;
  }
  return largest;
}

// True when a successful path of the stored machine a, without cycles,
// has costs that add up past the largest float: its cost is +Infinity,
// which is no path. Machines whose costs are far from the largest float
// (the rule) are settled by their largest cost, which the body's writer
// has found (ctx) or one look at every cost finds: no path of at most one
// arc per state and a final cost can add up past the largest float when
// that many of the largest cost do not. Otherwise the largest cost of a
// path is found over the states in depth-first order; a machine with a
// cycle reachable from the start is not looked at further (its paths may
// repeat a cycle until their cost is as large as one likes).
bool has_path_past_the_largest_float(Aut *a, const AutWriteCtx &ctx) {
  if (!aut_class_flags(a->cls, AUTClassStableArcs)) return false;  // lazy: not computed again
  const int start = a->cls->start(a);
  const int n = AUTStateCount(a);
  if (start < 0 || start >= n) return false;
  const double largest = ctx.costs_seen ? ctx.largest_cost : largest_cost(a, n);
  const double kLargest = std::numeric_limits<float>::max();
  if ((double)largest * (double)n <= kLargest) return false;

  // most[s]: the largest cost of a path from s to a final cost, -Infinity
  // when there is none; set when s is left for the last time.
  const double kNone = -std::numeric_limits<double>::infinity();
  std::vector<double> most((size_t)n, kNone);
  std::vector<char> seen((size_t)n, 0);  // 0 new, 1 on the path, 2 done
  std::vector<std::pair<int, int>> stack;  // (state, next arc)
  stack.emplace_back(start, 0);
  seen[(size_t)start] = 1;
  while (!stack.empty()) {
    auto &[s, k] = stack.back();
    AutArc *arcs;
    const int m = a->cls->arcs(a, s, &arcs);
    if (k < m) {
      const AutArc arc = arcs[k++];
      if (arc.cost == kAutInfinity || arc.dest < 0 || arc.dest >= n) continue;
      if (seen[(size_t)arc.dest] == 1) return false;  // a cycle
      if (seen[(size_t)arc.dest] == 0) {
        seen[(size_t)arc.dest] = 1;
        stack.emplace_back(arc.dest, 0);
      }
      continue;
    }
    const float f = a->cls->final(a, s);
    double best = f == kAutInfinity ? kNone : (double)f;
    for (int j = 0; j < m; ++j) {
      const AutArc &arc = arcs[j];
      if (arc.cost == kAutInfinity || arc.dest < 0 || arc.dest >= n) continue;
      const double rest = most[(size_t)arc.dest];
      if (rest != kNone && (double)arc.cost + rest > best) best = (double)arc.cost + rest;
    }
    most[(size_t)s] = best;
    seen[(size_t)s] = 2;
    stack.pop_back();
  }
  return most[(size_t)start] != kNone && (float)most[(size_t)start] == kAutInfinity;
}

// Once a machine is written, a run in which a path was lost to costs that
// add up past the largest float says so, once. The sums that the
// operations form are counted where they are made (cost_add: a composition
// drops the arc, a search the path), so that the hot loops pay no more
// than a comparison they make anyway; a written machine that holds such a
// path (whose cost is then +Infinity, no path) is found by
// has_path_past_the_largest_float.
void warn_of_cost_overflow(Aut *a, const AutWriteCtx &ctx) {
  static bool warned = false;
  if (warned) return;
  if (aut_cost_overflows == 0 && !has_path_past_the_largest_float(a, ctx)) return;
  warned = true;
  error_hooks.warning(
      "costs add up past the largest float (3.4028235e38) on some paths: those paths are lost");
}

// ": REASON" (strerror) for the error number, or "" for none: the
// system's reason follows the defined text of a failure to create or write
// a file.
std::string failure_reason(int error) {
  return error != 0 ? std::string(": ") + strerror(error) : std::string();
}

// Ends the run with "write failed", with the reason of the step that failed
// (errno when it is called).
[[noreturn]] void dump_failed(FILE *file, const std::string &temp, const char *path) {
  const std::string reason = failure_reason(errno);
  if (file && file != stdout) fclose(file);
  if (!temp.empty()) aut_temp_remove(temp);
  aut_fatalf("write failed, file=\"%s\" -- AUTDump%s", path, reason.c_str());
}

// Makes the temporary file for target: "NAME.XXXXXX" beside it, or, when
// that name is too long for the system (a name near the length limit of a
// folder entry or of a path), ".tamsel-XXXXXX" or at the least "XXXXXX" in
// the same folder.
int create_temp_beside(const std::string &target, std::string *temp) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  int fd = -1;
  for (const std::string &name :
       {target + ".XXXXXX", folder + ".tamsel-XXXXXX", folder + "XXXXXX"}) {
    *temp = name;
    fd = aut_temp_create(temp);
    if (fd >= 0 || errno != ENAMETOOLONG) break;
  }
  if (fd < 0) temp->clear();
  return fd;
}

}  // namespace

FILE *aut_output_open(const std::string &target, std::string *temp) {
  temp->clear();
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  // A file that the user may not write is not replaced: opening it fails
  // as it would.
  if (exists && (!S_ISREG(st.st_mode) || access(target.c_str(), W_OK) != 0))
    return fopen(target.c_str(), "wb");
  if (!exists && errno != ENOENT) return nullptr;
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const int fd = create_temp_beside(target, temp);
  if (fd < 0) {
    // A folder that takes no new file leaves only the file itself to write,
    // where the user may.
    if (exists && (errno == EACCES || errno == EPERM || errno == EROFS))
      return fopen(target.c_str(), "wb");
    return nullptr;
  }
  FILE *file = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    const int saved = errno;
    close(fd);
    aut_temp_remove(*temp);
    temp->clear();
    errno = saved;
  }
  return file;
}

std::string aut_output_target(const char *path) {
  std::string target = path;
  // As many links as the system itself follows; a longer chain, a loop,
  // fails to open as it would have.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string link((size_t)st.st_size > 0 ? (size_t)st.st_size : 256, '\0');
    for (;;) {
      ssize_t n = readlink(target.c_str(), link.data(), link.size());
      if (n < 0) return target;
      if ((size_t)n < link.size()) {
        link.resize((size_t)n);
        break;
      }
      link.resize(link.size() * 2);  // the link changed or its size was not told
    }
    // A relative link is read from the folder that holds it.
    size_t slash = target.rfind('/');
    target = link[0] == '/' || slash == std::string::npos ? link
                                                         : target.substr(0, slash + 1) + link;
  }
  return target;
}

void AUTDump(const char *path, Aut *aut) {
  AutWriteCtx ctx;
  aut_write_ctx_init(&ctx);
  FILE *file;
  std::string temp, target;
  if (path == nullptr) {
    file = stdout;
    path = "stdout";
  } else {
    // A symbolic link named as the output stays: the file it leads to is
    // replaced.
    target = aut_output_target(path);
    file = aut_output_open(target, &temp);
  }
  if (!file)
    aut_fatalf("create failed, file=\"%s\" -- AUTDump%s", path, failure_reason(errno).c_str());
  // errno tells the reason of a failed write (stdio sets it in passing too,
  // so it is cleared first, and a failure that leaves it clear adds none).
  errno = 0;
  AutClass *cls = aut_write_header(file, aut->cls, &ctx);
  if (ferror(file)) dump_failed(file, temp, path);
  cls->write(file, aut, cls, &ctx);
  if (ferror(file)) dump_failed(file, temp, path);
  errno = 0;
  if (fclose(file) != 0) dump_failed(nullptr, temp, path);
  if (!temp.empty() && !aut_temp_commit(temp, target)) dump_failed(nullptr, "", path);
  warn_of_cost_overflow(aut, ctx);
}

void aut_generic_write(FILE *file, Aut *aut, AutClass *cls, AutWriteCtx *ctx) {
  const int n = AUTStateCount(aut);
  int32_t head[5] = {aut->type, n, aut->cls->start(aut), 0, 0};
  size_t words = 3;
  if (!is_basic(cls)) {
    uint32_t known;
    uint32_t values = aut->cls->props(aut, &known);
    memcpy(&head[3], &values, 4);
    memcpy(&head[4], &known, 4);
    words = 5;
  }
  if (!aut_write_words(file, head, words)) return;
  // The largest finite cost, found on the way for AUTDump.
  float largest = 0.0f;
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    int m = aut->cls->arcs(aut, s, &arcs);
    float record[3] = {aut->cls->potential(aut, s), aut->cls->final(aut, s), 0.0f};
    int32_t count = m;
    memcpy(&record[2], &count, 4);
    if (!aut_write_words(file, record, 3)) return;
    if (m > 0 && !aut_write_words(file, arcs, 4 * (size_t)m)) return;
    if (record[1] > largest && record[1] != kAutInfinity) largest = record[1];
    for (int k = 0; k < m; ++k)
      if (arcs[k].cost > largest && arcs[k].cost != kAutInfinity) largest = arcs[k].cost;
  }
  ctx->costs_seen = true;
  ctx->largest_cost = largest;
}
