// Region memory allocator: text output.  Three small functions that
// rgn_common holds for every method (appending a text with a separator,
// turning a number into text, writing one trace line per operation) and the
// call that installs them together with the trace descriptor.
#ifndef TAMSEL_ALLOCATOR_TRACE_H
#define TAMSEL_ALLOCATOR_TRACE_H

#include "allocator/region.h"

// Copies text (without its NUL) and writes the separator after it; returns
// the position after the separator, or at it when the separator is NUL.
char* rgn_text_append(char* destination, const char* text, int separator);
// format 0: unsigned hexadecimal with 0x (0 is 0x0); above 0: unsigned
// decimal; below 0: signed decimal.  The text lives in one static buffer
// that the next conversion overwrites.
const char* rgn_number_text(uintptr_t value, int format);
// old:new:size:region:method: [file,line:] and a newline, in one write.
void rgn_trace_write_line(RgnRegion* region, const void* old_address, const void* new_address,
                          size_t size);
// Installs the text functions and sets the trace descriptor; the previous one.
int rgn_trace_set_descriptor(int descriptor);

#endif  // TAMSEL_ALLOCATOR_TRACE_H
