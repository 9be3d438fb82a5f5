// Fuzz target: TAMReadLogicalLine on arbitrary text.
//
// The first byte chooses the mode (bit 0: two-byte characters) and the
// second the size of the caller's buffer (0: the programs' 2048 bytes; with
// bit 1 of the first byte, 2048 less the second byte; else the second byte
// itself, down to a single byte); the rest is the text. Every logical line is
// read into a heap buffer of exactly that size, so that any write past it is
// caught, until the reader answers that the input is over.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/fuzz/harness/guard.h"
#include "toolkit/toolkit.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int mode = data[0];
  int buffer_size = data[1] == 0 ? kTamLineSize : (mode & 2) ? kTamLineSize - data[1] : data[1];
  const size_t text_size = size - 2;
  // The stream reads a private copy of the text, exactly sized.
  char *text = (char *)malloc(text_size ? text_size : 1);
  memcpy(text, data + 2, text_size);
  FILE *input = text_size ? fmemopen(text, text_size, "r") : fopen("/dev/null", "r");
  if (input == nullptr) fuzz_finding("cannot open the text as a stream");
  char *buffer = (char *)malloc((size_t)buffer_size);
  tam_two_byte = mode & 1;
  int counter = 0;
  // Each call that returns a line reads at least one physical line, and a
  // physical line takes at least one byte of the text.
  const size_t max_calls = text_size + 2;
  size_t calls = 0;
  bool over = false;
  if (!fuzz_guard([&] {
        for (; calls < max_calls; ++calls) {
          const int before = counter;
          char *line = TAMReadLogicalLine(input, buffer, buffer_size, &counter);
          if (line == nullptr) {
            over = true;
            break;
          }
          if (line != buffer) fuzz_finding("the line is not in the caller's buffer");
          if (strnlen(buffer, (size_t)buffer_size) >= (size_t)buffer_size)
            fuzz_finding("a line of %d bytes or more in a buffer of %d", buffer_size,
                         buffer_size);
          if (counter <= before || tam_input_line != counter)
            fuzz_finding("line counter %d after %d, input line %d", counter, before,
                         tam_input_line);
        }
      }))
    fuzz_finding("the line reader ended the run: %s", fuzz_last_message());
  if (!over) fuzz_finding("the line reader never reached the end of %zu bytes", text_size);
  fclose(input);
  free(buffer);
  free(text);
  tam_two_byte = 0;
  return 0;
}
