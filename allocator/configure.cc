// Region memory allocator: the one-time configuration from RGNMETHOD,
// RGNDEBUG, RGNPROFILE and RGNTRACE, and the exit report.  The set-up
// reports nothing: a value that names no method, a region that cannot be
// opened or a file that cannot be created leave the default in place.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "allocator/block.h"
#include "allocator/debug.h"
#include "allocator/interface.h"
#include "allocator/profile.h"
#include "allocator/trace.h"

// rgn_configure_from_environment fills an RgnEnvironment through secure_getenv and hands it to
// rgn_configure. That function picks a region by method name, lets RGNDEBUG or RGNPROFILE open
// their own kind of region when no method was named, installs the result as rgn_malloc_region, and
// then sets up tracing on whichever region is installed. The four globals carry state to the rest
// of the allocator, and rgn_configure_reset puts them back to their start values. rgn_profile_fd
// is left open only when a profile region is installed, and that case also registers
// rgn_report_at_exit.
int rgn_configured;
uintptr_t rgn_check_period;
uintptr_t rgn_call_count;
int rgn_profile_fd = -1;

namespace {

constexpr size_t kNameBuffer = 1024;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct MethodName {
  const char* capitalised;
  const char* lower;
  const RgnMethod* method;  // NULL: the heap region
};

// Names match exactly in either listed spelling. Rgnbest selects the existing heap region instead
// of opening a new one.
const MethodName kMethods[] = {
    {"Rgndebug", "rgndebug", &Rgndebug},
    {"Rgnprofile", "rgnprofile", &Rgnprofile},
    {"Rgnlast", "rgnlast", &Rgnlast},
    {"Rgnpool", "rgnpool", &Rgnpool},
    {"Rgnbest", "rgnbest", nullptr},
};

bool set(const char* value) { return value && *value; }

}  // namespace

void rgn_configure_reset() {
  rgn_configured = 0;
  rgn_check_period = 0;
  rgn_call_count = 0;
  rgn_profile_fd = -1;
}

// Example: "0x1fG" yields 31 and leaves the cursor on G, and "42," yields 42. A bare "0x" gives 0
// with the cursor past the prefix.
uintptr_t rgn_parse_number(const char** cursor) {
  const char* p = *cursor;
  uintptr_t value = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    for (int d; (d = hex_value(*p)) >= 0; ++p) value = value * 16 + static_cast<uintptr_t>(d);
  } else {
    for (; is_digit(*p); ++p) value = value * 10 + static_cast<uintptr_t>(*p - '0');
  }
  *cursor = p;
  return value;
}

// Example: pid 305 writes '5', '0', '3' backwards from limit, moves "305" to destination and
// returns the address after it. The result is null if the digits would run below destination.
char* rgn_put_pid(char* destination, char* limit) {
  pid_t pid = getpid();
  if (pid < 0) return nullptr;
  char* p = limit;
  auto value = static_cast<unsigned long>(pid);
  do {
    if (p == destination) return nullptr;
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  size_t digits = static_cast<size_t>(limit - p);
  memmove(destination, p, digits);
  return destination + digits;
}

int rgn_create_named_file(const char* name) {
  char path[kNameBuffer];
  char* limit = path + kNameBuffer - 1;  // at most 1023 characters
  char* out = path;
  for (const char* p = name; *p;) {
    // Example: "prof.%p" with pid 305 becomes "prof.305". A name too long for the buffer gives -1.
    if (p[0] == '%' && p[1] == 'p') {
      out = rgn_put_pid(out, limit);
      if (!out) return -1;
      p += 2;
    } else {
      if (out == limit) return -1;
      *out++ = *p++;
    }
  }
  *out = '\0';
  // The name comes from the environment: never follow a symbolic link put in
  // its place, never leak it to children, never land on a standard stream.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 && fd <= 2) {
    // F_DUPFD_CLOEXEC takes the lowest free descriptor from 3 upward and keeps close-on-exec on
    // the copy.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = moved;
  }
  return fd < 0 ? -1 : fd;
}

void rgn_report_at_exit() {
  RgnRegion* r = rgn_malloc_region;
  if (rgn_kind(r) == RGNKindProfile) rgn_profile_write_report(r, rgn_profile_fd);
}

void rgn_configure(const RgnEnvironment& env, const RgnMemorySource* source) {
  rgn_configured = 1;
  RgnRegion* current = rgn_malloc_region;
  // The origin recorded on the current region is cleared while regions are opened, then written
  // onto whichever region ends up installed.
  const char* saved_file = current->origin_file;
  int saved_line = current->origin_line;
  current->origin_file = nullptr;
  current->origin_line = 0;

  RgnRegion* chosen = nullptr;
  if (env.method) {
    for (const MethodName& m : kMethods) {
      if (strcmp(env.method, m.capitalised) != 0 && strcmp(env.method, m.lower) != 0) continue;
      chosen = m.method ? rgn_region_open(source, m.method, 0) : &rgn_heap_region;
      break;
    }
  }

  // Applies only when no method was named or the named one is a debug region. 'a' sets
  // abort-on-error, a 0x number adds a watched address (0 is ignored), a decimal number sets the
  // check period, and other characters are skipped. Example: "a,50,0x1000" gives abort, period 50
  // and watch 0x1000. Without a decimal number the period is 1.
  if ((!chosen || rgn_kind(chosen) == RGNKindDebug) && set(env.debug)) {
    if (!chosen) chosen = rgn_region_open(source, &Rgndebug, 0);
    if (chosen) {
      bool decimal = false;
      for (const char* p = env.debug; *p;) {
        if (*p == 'a') {
          rgn_region_set_mode(chosen, RGNModeAbortOnError, 1);
          ++p;
        } else if (!is_digit(*p)) {
          ++p;
        } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
          uintptr_t address = rgn_parse_number(&p);
          if (address) rgn_debug_watch_address(address);
        } else {
          rgn_check_period = rgn_parse_number(&p);
          decimal = true;
        }
      }
      if (!decimal) rgn_check_period = 1;
    }
  }

  // The profile file is created even when no profile region ends up installed, and it is closed
  // again below in that case.
  if ((!chosen || rgn_kind(chosen) == RGNKindProfile) && set(env.profile)) {
    rgn_profile_fd = rgn_create_named_file(env.profile);
    if (!chosen) chosen = rgn_region_open(source, &Rgnprofile, 0);
  }

  if (chosen) rgn_malloc_region = chosen;

  // Tracing is switched on only when its file opens.
  if (set(env.trace)) {
    int fd = rgn_create_named_file(env.trace);
    if (fd >= 0) {
      rgn_region_set_mode(rgn_malloc_region, RGNModeTracing, 1);
      rgn_trace_set_descriptor(fd);
    }
  }

  if (chosen && rgn_kind(chosen) == RGNKindProfile) {
    // A profile region without a report file reports to descriptor 2.
    if (rgn_profile_fd < 0) rgn_profile_fd = 2;
    atexit(rgn_report_at_exit);
  } else if (rgn_profile_fd >= 0) {
    close(rgn_profile_fd);
    rgn_profile_fd = -1;
  }

  rgn_malloc_region->origin_file = saved_file;
  rgn_malloc_region->origin_line = saved_line;
}

void rgn_configure_from_environment() {
  rgn_configured = 1;
  RgnEnvironment env = {secure_getenv("RGNMETHOD"), secure_getenv("RGNDEBUG"),
                        secure_getenv("RGNPROFILE"), secure_getenv("RGNTRACE")};
  rgn_configure(env, &rgn_sbrk_source);
}
