// Region memory allocator: text output and the trace line.
#include "allocator/trace.h"

#include <string.h>
#include <unistd.h>

#include "allocator/block.h"

namespace {
// Room for 20 decimal digits and a sign, or 0x and 16 hex digits.
char number_buffer[32];
// A trace line never exceeds this length, and the file position is added only when it fits.
constexpr size_t kLineBuffer = 1024;
}  // namespace

// There is no bounds check, so the caller needs room for the text and the separator. A NUL
// separator is still written and the result points at it, so the next append overwrites it.
char* rgn_text_append(char* destination, const char* text, int separator) {
  size_t n = strlen(text);
  memcpy(destination, text, n);
  destination += n;
  *destination = static_cast<char>(separator);
  return separator ? destination + 1 : destination;
}

// Digits are built backward from the buffer's end: 255 in format 0 gives 0xff, and all-ones in
// format -1 gives -1 through unsigned negation.
const char* rgn_number_text(uintptr_t value, int format) {
  char* end = number_buffer + sizeof number_buffer - 1;
  char* p = end;
  *p = '\0';
  bool negative = false;
  if (format < 0 && static_cast<intptr_t>(value) < 0) {
    negative = true;
    value = 0 - value;
  }
  unsigned base = format == 0 ? 16 : 10;
  do {
    *--p = "0123456789abcdef"[value % base];
    value /= base;
  } while (value);
  if (format == 0) {
    *--p = 'x';
    *--p = '0';
  }
  if (negative) *--p = '-';
  return p;
}

// The origin is cleared before the descriptor test, so a file position never carries over to a
// later operation.
void rgn_trace_write_line(RgnRegion* r, const void* old_address, const void* new_address,
                          size_t size) {
  const char* file = r->origin_file;
  int line = r->origin_line;
  r->origin_file = nullptr;
  r->origin_line = 0;
  int fd = rgn_common.trace_fd;
  if (fd < 0) return;

  char buffer[kLineBuffer];
  char* p = buffer;
  p = rgn_text_append(p, rgn_number_text(reinterpret_cast<uintptr_t>(old_address), 0), ':');
  p = rgn_text_append(p, rgn_number_text(reinterpret_cast<uintptr_t>(new_address), 0), ':');
  p = rgn_text_append(p, rgn_number_text(size, 1), ':');
  p = rgn_text_append(p, rgn_number_text(reinterpret_cast<uintptr_t>(r), 0), ':');
  uintptr_t mode = r->state->mode;
  // The first kind bit found names the method, and any other mode reads as debug.
  const char* method = (mode & RGNKindBest)      ? "best"
                       : (mode & RGNKindLast)    ? "last"
                       : (mode & RGNKindPool)    ? "pool"
                       : (mode & RGNKindProfile) ? "profile"
                                                 : "debug";
  p = rgn_text_append(p, method, ':');
  // The 32 spare bytes leave room for the line number, the separators and the newline.
  if (file && *file && line > 0 &&
      static_cast<size_t>(buffer + kLineBuffer - p) > strlen(file) + 32) {
    p = rgn_text_append(p, file, ',');
    p = rgn_text_append(p, rgn_number_text(static_cast<uintptr_t>(line), 1), ':');
  }
  *p++ = '\n';
  ssize_t written = write(fd, buffer, static_cast<size_t>(p - buffer));
  (void)written;  // a trace that cannot be written is lost, never reported
}

// Installs the text functions on every call. A negative descriptor stops tracing, because the line
// writer returns when fd is below 0.
int rgn_trace_set_descriptor(int descriptor) {
  rgn_common.text_append = rgn_text_append;
  rgn_common.number_text = rgn_number_text;
  rgn_common.trace = rgn_trace_write_line;
  int previous = rgn_common.trace_fd;
  rgn_common.trace_fd = descriptor;
  return previous;
}
