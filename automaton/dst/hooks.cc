// Memory hooks, error hooks, blocks of file bytes and byte order.
#include "automaton/dst/hooks.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

MemHooks mem_hooks = {memalloc, memcalloc, memrealloc, memfree, memmapalloc};

ErrorHooks error_hooks = {nullptr, "ERROR", "WARNING", error_fatal, error_warning};

void *memalloc(size_t n) {
  void *p = malloc(n);
  if (p == nullptr && n != 0) aut_fatalf("memory allocation failed");
  return p;
}

void *memcalloc(size_t count, size_t size) {
  void *p = calloc(count, size);
  if (p == nullptr && count != 0 && size != 0) aut_fatalf("memory allocation failed");
  return p;
}

void *memrealloc(void *p, size_t n) {
  void *q = realloc(p, n);
  if (q == nullptr && n != 0) aut_fatalf("memory allocation failed");
  return q;
}

void memfree(void *p) { free(p); }

namespace {

// Operator new, and with it every standard container, ends the program as
// the memory hooks do when memory runs out, instead of throwing
// std::bad_alloc past every caller.
void new_failed() { aut_fatalf("memory allocation failed"); }

// A std::bad_alloc thrown without a call of the new handler (an array size
// beyond reach) ends the same way; other exceptions keep their ending.
std::terminate_handler earlier_terminate = nullptr;
void terminate_on_bad_alloc() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc &) {
      aut_fatalf("memory allocation failed");
    } catch (...) {
    }
  }
  if (earlier_terminate) earlier_terminate();
  abort();
}

struct OutOfMemoryHandlers {
  OutOfMemoryHandlers() {
    std::set_new_handler(new_failed);
    earlier_terminate = std::set_terminate(terminate_on_bad_alloc);
  }
} out_of_memory_handlers;

}  // namespace

void error_fatal(const char *message) {
  fprintf(stderr, "%s: %s.\n",
          error_hooks.program_name ? error_hooks.program_name : error_hooks.error_prefix, message);
  exit(1);
}

void error_warning(const char *message) {
  fprintf(stderr, "%s: %s.\n",
          error_hooks.program_name ? error_hooks.program_name : error_hooks.warning_prefix,
          message);
}

void aut_fatalf(const char *format, ...) {
  char message[kAutMessageSize];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  error_hooks.fatal(message);
  // A fatal hook never hands control back to the failed operation.
  exit(1);
}

std::string aut_quote(std::string_view text) {
  if (text.size() <= kAutQuoteLength) return std::string(text);
  size_t n = kAutQuoteLength;
  // Back off over continuation bytes to the start of the cut character.
  while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n)) + "...";
}

size_t mem_size_mul(size_t a, size_t b) {
  size_t r;
  if (__builtin_mul_overflow(a, b, &r)) aut_fatalf("memory allocation failed");
  return r;
}

size_t mem_size_add(size_t a, size_t b) {
  size_t r;
  if (__builtin_add_overflow(a, b, &r)) aut_fatalf("memory allocation failed");
  return r;
}

namespace {

// What a mapped block keeps to undo its mapping.
struct MappedRegion {
  void *address;  // page-aligned start of the mapping
  size_t length;  // mapped length
  int fd;         // duplicated descriptor the mapping rests on
};

[[noreturn]] void short_file() { aut_fatalf("unexpected end of file -- memmapalloc"); }

}  // namespace

MemBlock *memmapalloc(FILE *file, size_t n) {
  MemBlock *block = (MemBlock *)mem_hooks.alloc(sizeof(MemBlock));
  long pagesize = sysconf(_SC_PAGESIZE);
  if (pagesize <= 0) pagesize = 4096;
  struct stat st;
  int fd = fileno(file);
  bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  off_t pos = regular ? ftello(file) : -1;
  if (!regular || pos < 0 || n == 0) {
    // Pipes, terminals and the like: read the bytes into memory.
    char *data = (char *)mem_hooks.alloc(n ? n : 1);
    if (n && fread(data, 1, n, file) != n) {
      mem_hooks.free(data);
      mem_hooks.free(block);
      short_file();
    }
    block->data = data;
    block->release = memreadfree;
    block->priv = (void *)~(uintptr_t)0;
    return block;
  }
  // The block must lie inside the file: a mapping past its end would fault later.
  if ((uint64_t)pos > (uint64_t)st.st_size || n > (uint64_t)st.st_size - (uint64_t)pos) {
    mem_hooks.free(block);
    short_file();
  }
  size_t offset = (size_t)(pos % pagesize);
  off_t base = pos - (off_t)offset;
  size_t length = mem_size_add(n, offset);
  int dupfd = dup(fd);
  void *address = MAP_FAILED;
  if (dupfd >= 0) address = mmap(nullptr, length, PROT_READ, MAP_SHARED, dupfd, base);
  if (address == MAP_FAILED) {
    if (dupfd >= 0) close(dupfd);
    mem_hooks.free(block);
    aut_fatalf("can't memory map file -- memmapalloc");
  }
  MappedRegion *region = (MappedRegion *)mem_hooks.alloc(sizeof(MappedRegion));
  region->address = address;
  region->length = length;
  region->fd = dupfd;
  block->data = (char *)address + offset;
  block->release = memmapfree;
  block->priv = region;
  if (fseeko(file, (off_t)n, SEEK_CUR) != 0) {
    memmapfree(block);
    short_file();
  }
  return block;
}

void memmapfree(MemBlock *block) {
  MappedRegion *region = (MappedRegion *)block->priv;
  munmap(region->address, region->length);
  close(region->fd);
  mem_hooks.free(region);
  mem_hooks.free(block);
}

void memreadfree(MemBlock *block) {
  mem_hooks.free((void *)block->data);
  mem_hooks.free(block);
}

char *memstrdup(const char *s) {
  size_t n = strlen(s) + 1;
  char *copy = (char *)mem_hooks.alloc(n);
  memcpy(copy, s, n);
  return copy;
}

namespace {
template <size_t N>
inline void fill_fixed(void *dst, size_t count, const void *element) {
  char *d = (char *)dst;
  for (size_t i = 0; i < count; ++i, d += N) memcpy(d, element, N);
}
}  // namespace

void memfill(void *dst, size_t count, const void *element, size_t size) {
  switch (size) {
    case 1: memset(dst, *(const unsigned char *)element, count); return;
    case 2: fill_fixed<2>(dst, count, element); return;
    case 4: fill_fixed<4>(dst, count, element); return;
    case 8: fill_fixed<8>(dst, count, element); return;
    case 12: fill_fixed<12>(dst, count, element); return;
    case 16: fill_fixed<16>(dst, count, element); return;
    case 20: fill_fixed<20>(dst, count, element); return;
    case 24: fill_fixed<24>(dst, count, element); return;
    case 28: fill_fixed<28>(dst, count, element); return;
    case 32: fill_fixed<32>(dst, count, element); return;
    case 36: fill_fixed<36>(dst, count, element); return;
    default: {
      char *d = (char *)dst;
      for (size_t i = 0; i < count; ++i, d += size) memcpy(d, element, size);
    }
  }
}

void swap_bytes(void *dst, const void *src, size_t n) {
  unsigned char *d = (unsigned char *)dst;
  const unsigned char *s = (const unsigned char *)src;
  if (d == s) {
    for (size_t i = 0; i < n / 2; ++i) {
      unsigned char t = d[i];
      d[i] = d[n - 1 - i];
      d[n - 1 - i] = t;
    }
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = s[n - 1 - i];
  }
}
