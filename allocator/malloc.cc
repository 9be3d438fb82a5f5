// Region memory allocator: the standard allocation functions of the process.
//
// Linked into an executable (as an object, so that it always takes effect),
// these definitions replace the C library's allocator for the whole process:
// the C and C++ runtimes' own allocations come here too.  Every function runs
// the one-time set-up, then works under a process-wide lock once the process
// has a second thread (the allocator is single-threaded by design; the lock
// only keeps a stray thread from corrupting it).  Besides the nine classic functions, the ones through which
// the platform also reaches allocation (posix_memalign, aligned_alloc — used
// by aligned operator new — pvalloc, malloc_usable_size, reallocarray) serve
// the same region, so that no block from another allocator reaches free.
#include <errno.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/single_threaded.h>

#include "allocator/interface.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

extern "C" void cfree(void* address) noexcept;

namespace {

int lock_word;

// The lock is taken only once the process has more than one thread; until
// then no allocation can run beside another.
struct Guard {
  bool locked;
  Guard() : locked(!__libc_single_threaded) {
    if (locked) {
      while (__atomic_exchange_n(&lock_word, 1, __ATOMIC_ACQUIRE)) {
        while (__atomic_load_n(&lock_word, __ATOMIC_RELAXED)) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        }
      }
    }
    if (rgn_check_period) rgn_std_count_call();
  }
  ~Guard() {
    if (locked) __atomic_store_n(&lock_word, 0, __ATOMIC_RELEASE);
  }
};

inline void set_up() {
  if (!rgn_configured) rgn_configure_from_environment();
}

inline void* or_no_memory(void* p) {
  if (!p) errno = ENOMEM;
  return p;
}

bool power_of_two(size_t v) { return v && !(v & (v - 1)); }

}  // namespace

extern "C" {

void* malloc(size_t n) noexcept {
  set_up();
  Guard g;
  return or_no_memory(rgn_std_malloc(n));
}

void free(void* address) noexcept {
  set_up();
  int saved = errno;  // a trace line's write must not show through
  {
    Guard g;
    rgn_std_free(address);
  }
  errno = saved;
}

void cfree(void* address) noexcept { free(address); }

void* calloc(size_t count, size_t size) noexcept {
  set_up();
  Guard g;
  return or_no_memory(rgn_std_calloc(count, size));
}

void* realloc(void* address, size_t n) noexcept {
  set_up();
  Guard g;
  void* p = rgn_std_realloc(address, n);
  if (!p && (n || !address)) errno = ENOMEM;
  return p;
}

void* memalign(size_t alignment, size_t n) noexcept {
  set_up();
  Guard g;
  return or_no_memory(rgn_std_memalign(alignment, n));
}

void* valloc(size_t n) noexcept {
  set_up();
  Guard g;
  return or_no_memory(rgn_std_valloc(n));
}

int mallopt(int, int) noexcept {
  set_up();
  Guard g;
  return 0;
}

struct mallinfo mallinfo() noexcept {
  set_up();
  Guard g;
  int v[10];
  rgn_std_mallinfo(v);
  struct mallinfo info;
  info.arena = v[0];
  info.ordblks = v[1];
  info.smblks = v[2];
  info.hblks = v[3];
  info.hblkhd = v[4];
  info.usmblks = v[5];
  info.fsmblks = v[6];
  info.uordblks = v[7];
  info.fordblks = v[8];
  info.keepcost = v[9];
  return info;
}

int posix_memalign(void** result, size_t alignment, size_t n) noexcept {
  set_up();
  if (!power_of_two(alignment) || alignment % sizeof(void*)) return EINVAL;
  Guard g;
  void* p = rgn_std_memalign(alignment, n ? n : 1);
  if (!p) return ENOMEM;
  *result = p;
  return 0;
}

void* aligned_alloc(size_t alignment, size_t n) noexcept {
  set_up();
  Guard g;
  return or_no_memory(rgn_std_memalign(alignment ? alignment : 1, n ? n : 1));
}

void* pvalloc(size_t n) noexcept {
  set_up();
  Guard g;
  size_t page = rgn_page_size();
  size_t rounded;
  if (n > SIZE_MAX - (page - 1)) return or_no_memory(nullptr);
  rounded = (n + page - 1) / page * page;
  return or_no_memory(rgn_std_valloc(rounded ? rounded : page));
}

size_t malloc_usable_size(void* address) noexcept {
  set_up();
  Guard g;
  return rgn_std_usable_size(address);
}

void* reallocarray(void* address, size_t count, size_t size) noexcept {
  size_t n;
  if (__builtin_mul_overflow(count, size, &n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(address, n);
}

}  // extern "C"
