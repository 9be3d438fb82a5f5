// The guard of the fuzz targets: fatal paths jump back to it, and what a
// rejected input left behind is released.
#include "tests/fuzz/harness/guard.h"

#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <sanitizer/allocator_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "automaton/automaton.h"
#include "automaton/nested.h"

// The link step of the targets wraps these (-Wl,--wrap=...): the library's
// calls come here, the originals stay reachable as __real_*.
extern "C" {
[[noreturn]] void __real_exit(int status);
FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_fopen64(const char *path, const char *mode);
FILE *__real_fdopen(int fd, const char *mode);
int __real_fclose(FILE *file);
}

// A rejected input leaves memory behind that came from operator new as well
// as from malloc; the guard frees all of it with free(), which the allocator
// would otherwise report as a mismatch. A quarantine of freed memory much
// larger than what one input allocates only slows every run down (each new
// block lands on a cold page); 16 MiB still holds everything one input frees.
extern "C" const char *__asan_default_options() {
  return "alloc_dealloc_mismatch=0:quarantine_size_mb=16";
}

namespace {

// A set of addresses in memory of its own (mapped, not from the heap): the
// leak checker does not scan it, and the allocator's hooks may use it
// without allocating. Open addressing with linear probing and deletion by
// shifting back; a slot belongs to the set only when it carries the current
// generation, so emptying the set is one increment.
class AddressSet {
 public:
  void insert(uintptr_t p) {
    if (slots_ == nullptr || (count_ + 1) * 2 > capacity_) grow();
    size_t i = home(p);
    while (occupied(i)) {
      if (slots_[i].address == p) return;
      i = (i + 1) & (capacity_ - 1);
    }
    slots_[i] = Slot{p, generation_};
    ++count_;
  }

  void erase(uintptr_t p) {
    if (count_ == 0) return;
    size_t i = home(p);
    while (!occupied(i) || slots_[i].address != p) {
      if (!occupied(i)) return;
      i = (i + 1) & (capacity_ - 1);
    }
    // Shift later members of the run back into the hole when their home
    // position allows it.
    size_t hole = i;
    for (size_t j = (i + 1) & (capacity_ - 1); occupied(j); j = (j + 1) & (capacity_ - 1)) {
      size_t h = home(slots_[j].address);
      bool movable = hole <= j ? (h <= hole || h > j) : (h <= hole && h > j);
      if (movable) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole].generation = 0;
    --count_;
  }

  // Empties the set; a set that grew large gives its memory back.
  void clear() {
    if (capacity_ > kKeptCapacity) {
      munmap(slots_, capacity_ * sizeof(Slot));
      slots_ = nullptr;
      capacity_ = 0;
    }
    ++generation_;
    count_ = 0;
  }

  // Calls f for every member; the set must not change meanwhile.
  template <class F>
  void each(F f) const {
    for (size_t i = 0; i < capacity_; ++i)
      if (occupied(i)) f(slots_[i].address);
  }

 private:
  struct Slot {
    uintptr_t address;
    uint64_t generation;  // 0 never current
  };
  static constexpr size_t kFirstCapacity = 1 << 12;
  static constexpr size_t kKeptCapacity = 1 << 20;

  bool occupied(size_t i) const { return slots_[i].generation == generation_; }

  size_t home(uintptr_t p) const {
    return (size_t)(((p >> 4) * 0x9E3779B97F4A7C15ull) >> 20) & (capacity_ - 1);
  }

  void grow() {
    size_t capacity = capacity_ ? capacity_ * 2 : kFirstCapacity;
    void *m = mmap(nullptr, capacity * sizeof(Slot), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
      static const char text[] = "fuzz guard: cannot map its address table\n";
      (void)!write(2, text, sizeof text - 1);
      abort();
    }
    Slot *old = slots_;
    size_t old_capacity = capacity_;
    uint64_t old_generation = generation_;
    slots_ = (Slot *)m;  // zero-filled: generation 0 is never current
    capacity_ = capacity;
    count_ = 0;
    for (size_t i = 0; i < old_capacity; ++i)
      if (old[i].generation == old_generation) insert(old[i].address);
    if (old) munmap(old, old_capacity * sizeof(Slot));
  }

  Slot *slots_ = nullptr;
  size_t capacity_ = 0;
  size_t count_ = 0;
  uint64_t generation_ = 1;
};

// Streams and mapped blocks opened inside the guard and not yet closed.
template <class T, size_t N>
struct SmallList {
  T items[N];
  size_t n = 0;
  bool add(T x) {
    if (n == N) return false;
    items[n++] = x;
    return true;
  }
  bool remove(T x) {
    for (size_t i = 0; i < n; ++i)
      if (items[i] == x) {
        items[i] = items[--n];
        return true;
      }
    return false;
  }
};

struct MappedBlock {
  MemBlock *block;
  void (*release)(MemBlock *);
  bool operator==(const MappedBlock &o) const { return block == o.block; }
};

// The state of the one guard (targets are single-threaded; the fuzzer's
// watchdog thread is kept out by the owner check).
AddressSet live;                    // allocations made inside the guard, still live
SmallList<FILE *, 256> streams;     // streams opened inside the guard
SmallList<MappedBlock, 256> blocks; // blocks mapped inside the guard
bool verbose = false;               // print every rejection (for reproducing)
bool active = false;                // a guarded body is running
bool recording = false;             // allocations are being recorded
pthread_t owner;
jmp_buf landing;
char last_message[kAutMessageSize + 64];
int last_exit_status = -1;          // what the rejected body gave exit(), -1 for none

bool on_owner_thread() { return pthread_equal(pthread_self(), owner) != 0; }

void on_malloc(const volatile void *p, size_t) {
  if (recording && p && on_owner_thread()) live.insert((uintptr_t)p);
}

void on_free(const volatile void *p) {
  if (recording && p && on_owner_thread()) live.erase((uintptr_t)p);
}

[[noreturn]] void reject() {
  longjmp(landing, 1);
}

void guard_fatal(const char *message) {
  if (!active) fuzz_finding("fatal error outside a guard: %s", message);
  snprintf(last_message, sizeof last_message, "%s", message);
  reject();
}

void guarded_release(MemBlock *block) {
  for (size_t i = 0; i < blocks.n; ++i)
    if (blocks.items[i].block == block) {
      void (*release)(MemBlock *) = blocks.items[i].release;
      blocks.remove(blocks.items[i]);
      release(block);
      return;
    }
  fuzz_finding("a mapped block was released twice or never made");
}

MemBlock *(*library_mapalloc)(FILE *, size_t) = nullptr;
MemHooks library_hooks;
size_t budget = 0;     // bytes a guarded body may request, 0 for no cap
size_t requested = 0;  // bytes requested so far in the running body

// Counts a request against the budget.
void spend(size_t n) {
  if (!active || budget == 0) return;
  if (n > budget - requested) {
    requested = budget;
    aut_fatalf("memory allocation failed");
  }
  requested += n;
}

void *budget_alloc(size_t n) {
  spend(n);
  return library_hooks.alloc(n);
}

void *budget_calloc(size_t count, size_t size) {
  size_t n;
  spend(__builtin_mul_overflow(count, size, &n) ? SIZE_MAX : n);
  return library_hooks.calloc(count, size);
}

void *budget_realloc(void *p, size_t n) {
  spend(n);
  return library_hooks.realloc(p, n);
}

// Blocks mapped inside a guard are remembered until they are released, so
// that a rejected input's mappings are undone.
MemBlock *guarded_mapalloc(FILE *file, size_t n) {
  MemBlock *block = library_mapalloc(file, n);
  if (active && blocks.add(MappedBlock{block, block->release})) block->release = guarded_release;
  return block;
}

// A jump skips the destructors of the library's level guards, which close a
// nested-file session left open by a failure and unwind the nesting depth of
// edit and replace calls; the next input must start from no session and
// depth 0. The session's tables and its list of made automata were allocated
// inside the guard: they are given back here, before the leftovers go, so
// that the session never keeps an address of freed memory.
void reset_library_state() {
  rep_session_abandon();
  std::vector<Aut *>().swap(rep_session.made);
  aut_nest_depth = 0;
}

// What the end of the process would have done for a rejected input.
void release_leftovers() {
  // Releasing blocks and closing streams frees their records through the
  // hooks, so recording stays on until they are done.
  while (blocks.n > 0) blocks.items[0].block->release(blocks.items[0].block);
  while (streams.n > 0) {
    FILE *f = streams.items[0];
    streams.remove(f);
    __real_fclose(f);
  }
  recording = false;
  live.each([](uintptr_t p) { free((void *)p); });
  live.clear();
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

std::string *scratch = nullptr;       // the folder as the targets name it
std::string *scratch_real = nullptr;  // its path

void remove_scratch() {
  if (scratch_real) nftw(scratch_real->c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

extern "C" {

[[noreturn]] void __wrap_exit(int status) {
  if (active && on_owner_thread()) {
    snprintf(last_message, sizeof last_message, "exit(%d)", status);
    last_exit_status = status;
    reject();
  }
  __real_exit(status);
}

FILE *__wrap_fopen(const char *path, const char *mode) {
  FILE *f = __real_fopen(path, mode);
  if (f && active && !streams.add(f)) fuzz_finding("more than 256 streams open in one input");
  return f;
}

FILE *__wrap_fopen64(const char *path, const char *mode) {
  FILE *f = __real_fopen64(path, mode);
  if (f && active && !streams.add(f)) fuzz_finding("more than 256 streams open in one input");
  return f;
}

FILE *__wrap_fdopen(int fd, const char *mode) {
  FILE *f = __real_fdopen(fd, mode);
  if (f && active && !streams.add(f)) fuzz_finding("more than 256 streams open in one input");
  return f;
}

int __wrap_fclose(FILE *file) {
  streams.remove(file);
  return __real_fclose(file);
}

}  // extern "C"

void fuzz_init() {
  owner = pthread_self();
  verbose = getenv("TAMSEL_FUZZ_VERBOSE") != nullptr;
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  error_hooks.fatal = guard_fatal;
  library_mapalloc = mem_hooks.mapalloc;
  mem_hooks.mapalloc = guarded_mapalloc;
  library_hooks = mem_hooks;
  mem_hooks.alloc = budget_alloc;
  mem_hooks.calloc = budget_calloc;
  mem_hooks.realloc = budget_realloc;
  // Standard output gets its buffer on first use; that must not happen
  // inside a guard, whose allocations may be taken back.
  setvbuf(stdout, nullptr, _IONBF, 0);
  // The class registry lives for the whole process: made here, not in a
  // guard.
  aut_register_builtins();
}

namespace {

bool run_guarded(void (*body)(void *), void *arg, bool release_always) {
  if (active) fuzz_finding("guards do not nest");
  live.clear();
  last_message[0] = '\0';
  last_exit_status = -1;
  requested = 0;
  active = true;
  recording = true;
  if (setjmp(landing) != 0) {
    reset_library_state();
    release_leftovers();
    active = false;
    if (verbose) fprintf(stderr, "rejected: %s\n", last_message);
    return false;
  }
  body(arg);
  if (release_always) {
    reset_library_state();
    release_leftovers();
    active = false;
    return true;
  }
  recording = false;
  active = false;
  live.clear();
  // The bodies close what they open: a stream left open is a leak the leak
  // checker cannot see (the C library keeps every stream on a list).
  if (streams.n > 0) fuzz_finding("a stream opened by the library was left open");
  return true;
}

}  // namespace

bool fuzz_run(void (*body)(void *), void *arg) { return run_guarded(body, arg, false); }

bool fuzz_run_all(void (*body)(void *), void *arg) { return run_guarded(body, arg, true); }

int fuzz_last_exit_status() { return last_exit_status; }

const char *fuzz_last_message() { return last_message; }

void fuzz_set_budget(size_t bytes) { budget = bytes; }

void fuzz_finding(const char *format, ...) {
  recording = false;
  active = false;
  va_list ap;
  va_start(ap, format);
  fputs("FUZZ FINDING: ", stderr);
  vfprintf(stderr, format, ap);
  fputs("\n", stderr);
  va_end(ap);
  abort();
}

const std::string &fuzz_scratch_dir() {
  if (scratch == nullptr) {
    // Memory-backed when the machine has it: the targets write files for
    // every input.
    const char *tmp = getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    scratch_real = new std::string(base + "/tamsel-fuzz-XXXXXX");
    if (mkdtemp(scratch_real->data()) == nullptr) fuzz_finding("cannot make %s", scratch_real->c_str());
    atexit(remove_scratch);
    // The library is given the folder through a descriptor, so that its
    // messages (which name the files) do not change from one run to the next:
    // the fuzzer learns from the bytes it sees compared, and a fixed seed
    // must give the same run.
    int fd = open(scratch_real->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fuzz_finding("cannot open %s", scratch_real->c_str());
    scratch = new std::string("/proc/self/fd/" + std::to_string(fd));
  }
  return *scratch;
}

void fuzz_write_file(const std::string &path, const uint8_t *data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fuzz_finding("cannot create %s", path.c_str());
  for (size_t done = 0; done < size;) {
    ssize_t k = write(fd, data + done, size - done);
    if (k <= 0) fuzz_finding("cannot write %s", path.c_str());
    done += (size_t)k;
  }
  close(fd);
}

std::string fuzz_read_file(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fuzz_finding("cannot open %s", path.c_str());
  std::string text;
  char buf[65536];
  for (ssize_t k; (k = read(fd, buf, sizeof buf)) != 0;) {
    if (k < 0) fuzz_finding("cannot read %s", path.c_str());
    text.append(buf, (size_t)k);
  }
  close(fd);
  return text;
}
