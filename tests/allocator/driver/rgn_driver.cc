// A small program linked with the replacement malloc, run by the shim tests
// with chosen environments.  It writes only with write(2), so that its own
// output never depends on the allocator, and answers "ok" on standard output
// when its case ran to the end.
//
//   rgn_driver basic        C and C++ allocation of every kind, checked
//   rgn_driver strdup       strdup("abc") and its release
//   rgn_driver double-free  malloc(10), then free twice
//   rgn_driver stray        free of an address inside a block
//   rgn_driver overrun      one byte past a 10-byte block, then more calls
//   rgn_driver underrun     one byte before a 10-byte block, then more calls
//   rgn_driver profile      malloc(10), malloc(30), free of the first
//   rgn_driver nothing      no allocation of its own
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The cases make the mistakes on purpose.
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wuse-after-free"
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#pragma GCC diagnostic ignored "-Walloc-size-larger-than="
#pragma GCC diagnostic ignored "-Wstringop-overflow"

namespace {

int failures = 0;

void say(const char* text) {
  ssize_t n = write(1, text, strlen(text));
  (void)n;
}

void check(bool ok, const char* what) {
  if (ok) return;
  ++failures;
  ssize_t n = write(2, "driver check failed: ", 21);
  n = write(2, what, strlen(what));
  n = write(2, "\n", 1);
  (void)n;
}

// Keeps a pointer from being optimized away.
void* volatile sink;

struct alignas(256) Wide {
  char bytes[256];
};

void basic() {
  for (size_t n = 0; n < 3000; n += 7) {
    char* p = static_cast<char*>(malloc(n));
    sink = p;
    check(p && reinterpret_cast<uintptr_t>(p) % 16 == 0, "malloc alignment");
    memset(p, 1, n);
    char* q = static_cast<char*>(realloc(p, n * 2 + 1));
    check(q && (n == 0 || q[n - 1] == 1), "realloc contents");
    free(q);
  }
  char* z = static_cast<char*>(calloc(3, 5));
  for (int i = 0; i < 15; ++i) check(z[i] == 0, "calloc zero");
  free(z);
  check(calloc(SIZE_MAX, 2) == nullptr, "calloc overflow");
  void* a = nullptr;
  check(posix_memalign(&a, 4096, 100) == 0 && reinterpret_cast<uintptr_t>(a) % 4096 == 0, "posix_memalign");
  free(a);
  void* b = aligned_alloc(64, 128);
  check(b && reinterpret_cast<uintptr_t>(b) % 64 == 0, "aligned_alloc");
  free(b);
  void* v = valloc(10);
  check(v && reinterpret_cast<uintptr_t>(v) % static_cast<uintptr_t>(getpagesize()) == 0, "valloc");
  free(v);
  // The C++ runtime.
  std::vector<std::string> words;
  std::map<std::string, int> counts;
  for (int i = 0; i < 20000; ++i) {
    words.push_back("word" + std::to_string(i % 997));
    counts[words.back()]++;
  }
  check(counts.size() == 997, "map");
  std::ostringstream out;
  for (auto& [w, c] : counts) out << w << '=' << c << ';';
  check(out.str().size() > 997 * 8, "ostringstream");
  auto wide = std::make_unique<Wide[]>(3);
  check(reinterpret_cast<uintptr_t>(wide.get()) % 256 == 0, "aligned new");
  try {
    throw std::runtime_error(std::string(100, 'e'));
  } catch (const std::exception& e) {
    check(strlen(e.what()) == 100, "exception");
  }
  char* d = strdup("duplicate");
  check(strcmp(d, "duplicate") == 0, "strdup");
  free(d);
}

}  // namespace

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "basic";
  if (!strcmp(what, "basic")) {
    basic();
  } else if (!strcmp(what, "strdup")) {
    char* p = strdup("abc");
    sink = p;
    free(p);
  } else if (!strcmp(what, "double-free")) {
    char* p = static_cast<char*>(malloc(10));
    sink = p;
    free(p);
    free(p);
  } else if (!strcmp(what, "stray")) {
    char* p = static_cast<char*>(malloc(64));
    sink = p;
    free(p + 16);
    free(p);
  } else if (!strcmp(what, "overrun") || !strcmp(what, "underrun")) {
    char* p = static_cast<char*>(malloc(10));
    sink = p;
    if (!strcmp(what, "overrun"))
      p[10] = 'x';
    else
      p[-1] = 'x';
    for (int i = 0; i < 5; ++i) {
      void* q = malloc(20);
      sink = q;
      free(q);
    }
  } else if (!strcmp(what, "profile")) {
    void* a = malloc(10);
    sink = a;
    void* b = malloc(30);
    sink = b;
    free(a);
  } else if (strcmp(what, "nothing") != 0) {
    say("unknown case\n");
    return 2;
  }
  if (failures) return 1;
  say("ok\n");
  return 0;
}
