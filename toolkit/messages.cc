// Reports, the usage text and the logical-line reader.
#include "toolkit/messages.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "automaton/automaton.h"

#include "toolkit/globals.h"

void TAMReport(const char *message, int line, int status) {
  fprintf(stderr, "%s (input line %d)\n", message, line);
  if (status != kTamWarning) {
    fputs("Exiting.\n", stderr);
    exit(status);
  }
}

void tam_reportf(int line, int status, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string text(n > 0 ? (size_t)n : 0, '\0');
  if (n > 0) vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  TAMReport(text.c_str(), line, status);
}

const char tam_common_options_text[] =
    "-l basicLabels\n\t[-S superClassLabels]\n\t[-d (debug)]\n\t[-2 (two byte)]\n\t"
    "[-[h?] (print this summary)]\n";

void TAMPrintUsage(const char *program, const char *program_options) {
  fputs("Tamsel Version 3.0\n\n\n", stderr);
  // The pieces are printed one by one: neither the program name nor the
  // options text is bounded or used as a format.
  fputs("USAGE: ", stderr);
  fputs(program, stderr);
  fputs(": ", stderr);
  fputs(tam_common_options_text, stderr);
  fputs(" ", stderr);
  fputs(program_options, stderr);
  fputs("\n", stderr);
  exit(1);
}

int tam_read_part(FILE *input, char *work, int capacity) {
  int n = 0;
  while (n < capacity - 1) {
    const int c = getc_unlocked(input);
    if (c == EOF) break;
    work[n++] = (char)c;
    if (c == '\n') break;
  }
  work[n] = '\0';
  if (ferror(input)) return -1;  // a part cut short is no part
  return n;
}

namespace {

// What tam_read_part met.
constexpr int kPartEnd = 0;      // the end of input, nothing read
constexpr int kPartFailed = -1;  // the stream failed to read

// Follows the escapes and the comment of a part of a line that is not kept,
// only to learn whether its physical line ends in a continuation backslash.
void follow_escapes(const char *work, int len, bool *escape, bool *comment) {
  for (int i = 0; i < len && work[i] != '\n' && !*comment; ++i) {
    const unsigned char c = (unsigned char)work[i];
    if (tam_two_byte && (c & 0x80)) {
      if (i + 1 < len) ++i;
      *escape = false;
    } else if (*escape) {
      *escape = false;
    } else if (c == '#') {
      *comment = true;
    } else if (c == '\\') {
      *escape = true;
    }
  }
}

}  // namespace

char *TAMReadLogicalLine(FILE *input, char *buffer, int size, int *counter) {
  if (size < 1) return nullptr;
  char work[kTamLineSize];
  const int limit = size - 1;
  int n = 0;            // characters collected
  bool at_end = false;  // the last read met the end of input
  // A logical line that holds a NUL byte is not kept: cut at the NUL it
  // would silently lose what follows. nul_line is the physical line where
  // the first NUL byte stood (0: none yet).
  int nul_line = 0;
  bool dropped_escape = false, dropped_comment = false;

  // Appends k bytes when they fit below the limit. A pair that would cross
  // the limit is not split: the line counts as too long there.
  auto put = [&](const char *bytes, int k) {
    if (n + k > limit) return false;
    memcpy(buffer + n, bytes, (size_t)k);
    n += k;
    return true;
  };

  for (;;) {
    const int len = tam_read_part(input, work, (int)sizeof work);
    // A failing stream is not at its end: what was joined so far is part
    // of a line that cannot be read whole.
    if (len == kPartFailed) return nullptr;
    if (len == kPartEnd) {
      at_end = true;
      break;
    }
    ++*counter;
    tam_input_line = *counter;
    if (nul_line == 0 && memchr(work, '\0', (size_t)len) != nullptr) {
      nul_line = *counter;
      dropped_escape = dropped_comment = false;
    }
    if (nul_line != 0) {
      // The line is dropped whole: the rest of a long physical line comes
      // with it (its parts still count as lines), and so does a line that a
      // final backslash joins to it.
      follow_escapes(work, len, &dropped_escape, &dropped_comment);
      if (work[len - 1] != '\n') continue;
      if (!dropped_escape) break;
      dropped_escape = dropped_comment = false;
      continue;
    }
    bool escape = false;
    bool too_long = false;
    for (int i = 0; i < len && work[i] != '\n';) {
      const unsigned char c = (unsigned char)work[i];
      bool fits;
      if (tam_two_byte && (c & 0x80)) {
        // A lead byte takes the byte after it along, whatever it is; a lead
        // byte at the end of what was read stands alone.
        int k = i + 1 < len ? 2 : 1;
        fits = put(work + i, k);
        i += k;
        escape = false;
      } else if (!escape) {
        if (c == '#') break;  // the rest of the physical line is a comment
        if (c == '\\') {
          escape = true;
          ++i;
          continue;
        }
        fits = put(work + i, 1);
        ++i;
      } else {
        escape = false;
        if (c == '#') {
          fits = put(work + i, 1);
        } else {
          const char pair[2] = {'\\', (char)c};
          fits = put(pair, 2);
        }
        ++i;
      }
      if (!fits || n >= limit) {
        TAMReport("Line too long", *counter, kTamWarning);
        too_long = true;
        break;
      }
    }
    if (too_long) break;
    // A backslash that ends the physical line (or the input) joins the next.
    if (!escape) break;
  }

  if (nul_line != 0) {
    // Reported like the toolkit's other faults of a line, and handed back
    // empty, so that every reader skips it as it skips a blank line.
    TAMReport("NUL byte in line", nul_line, kTamWarning);
    buffer[0] = '\0';
    return buffer;
  }
  if (n == 0 && at_end) return nullptr;
  buffer[n] = '\0';
  bool blank = true;
  for (int i = 0; i < n && blank; ++i) blank = isspace((unsigned char)buffer[i]) != 0;
  if (blank) buffer[0] = '\0';
  return buffer;
}

TamLineRead tam_read_line(FILE *input, std::string *line, size_t limit) {
  line->clear();
  // Characters are gathered in a block and appended a block at a time.
  char block[4096];
  size_t n = 0;
  try {
    for (int c; (c = getc_unlocked(input)) != EOF;) {
      if (c != '\n' && line->size() + n >= limit) return kTamLineTooLong;
      block[n++] = (char)c;
      if (c == '\n') {
        line->append(block, n);
        return kTamLineRead;
      }
      if (n == sizeof block) {
        line->append(block, n);
        n = 0;
      }
    }
    line->append(block, n);
  } catch (const std::bad_alloc &) {
    line->clear();
    line->shrink_to_fit();
    return kTamLineNoMemory;
  }
  if (ferror(input)) return kTamLineFailed;
  return line->empty() ? kTamLineEnd : kTamLineRead;
}

bool tam_read_input_line(FILE *input, std::string *line, const char *name, int lines_read) {
  const TamLineRead r = tam_read_line(input, line, std::string::npos);
  if (r == kTamLineRead) return true;
  if (r == kTamLineEnd) return false;
  if (r == kTamLineFailed) tam_reportf(lines_read, 1, "Can't read %s ", name);
  aut_fatalf("memory allocation failed");
}
