// Region memory allocator: the standard allocation functions of the process
// and their one-time configuration from the environment.
//
// The exported functions (malloc, free, ...; allocator/malloc.cc) run the
// set-up once, take the process lock and call the rgn_std_* functions here,
// which serve rgn_malloc_region: the heap region (Rgnbest, unchecked) unless
// RGNMETHOD, RGNDEBUG or RGNPROFILE choose another method.  RGNTRACE turns
// on one trace line per operation.
#ifndef TAMSEL_ALLOCATOR_INTERFACE_H
#define TAMSEL_ALLOCATOR_INTERFACE_H

#include "allocator/region.h"

// --- configuration ----------------------------------------------------------

// Process-wide values of the set-up.
extern int rgn_configured;           // the done flag
extern uintptr_t rgn_check_period;   // 0: no periodic region check
extern uintptr_t rgn_call_count;
extern int rgn_profile_fd;           // -1 until a report destination is known

// The values of RGNMETHOD, RGNDEBUG, RGNPROFILE and RGNTRACE (NULL: unset).
struct RgnEnvironment {
  const char* method;
  const char* debug;
  const char* profile;
  const char* trace;
};

// The one-time set-up: reads the environment and configures the allocator.
void rgn_configure_from_environment();
// The set-up proper; new regions draw on `source`.
void rgn_configure(const RgnEnvironment& env, const RgnMemorySource* source);
// Reads a decimal number, or a hexadecimal one after 0x or 0X, and moves the
// cursor past it.  No digit gives 0.
uintptr_t rgn_parse_number(const char** cursor);
// Writes the process id in decimal at destination; the new end, or NULL when
// it does not fit before limit.
char* rgn_put_pid(char* destination, char* limit);
// Creates the file named after expanding every "%p" to the process id,
// without following a symbolic link at the final name, close-on-exec and
// never on descriptors 0 to 2; the descriptor or -1.
int rgn_create_named_file(const char* name);
// The exit handler that writes the profile report.
void rgn_report_at_exit();

// --- the standard functions on rgn_malloc_region -------------------------

// The periodic check of a debug region, counted by every call.
void rgn_std_count_call();
void* rgn_std_malloc(size_t n);
int rgn_std_free(void* address);
void* rgn_std_calloc(size_t count, size_t size);
void* rgn_std_realloc(void* address, size_t n);
void* rgn_std_memalign(size_t alignment, size_t n);
void* rgn_std_valloc(size_t n);
// The ten ints of struct mallinfo, in its order.
void rgn_std_mallinfo(int info[10]);
// The usable bytes of a block of the region; 0 for anything else.
size_t rgn_std_usable_size(void* address);
// The region holds the address as a block in use (as the standard functions
// accept it).
bool rgn_std_holds(RgnRegion* region, void* address);

// Back to start-up state (tests).
void rgn_configure_reset();

#endif  // TAMSEL_ALLOCATOR_INTERFACE_H
