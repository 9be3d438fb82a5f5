// Region memory allocator: the debug method Rgndebug, a checking method for
// finding memory errors.  Its blocks live in best-fit blocks of its own region
// with a header of their own and guard bytes around the user bytes:
//
//   data word 0   file: interned source file name, or NULL
//   data word 1   size: the requested size n
//   data word 2   segment: copy of the best-fit header's segment word
//   data word 3   guard bytes 0xAD
//   user bytes    n bytes at data + 32 (the address handed out)
//   guard bytes   0xAD up to the last data word
//   last word     line: the source line (1 without a file), negated once a
//                 corruption of the block has been reported
//
// Every problem is one diagnostic line on standard error; with
// RGNModeAbortOnError the process aborts right after it.
#ifndef TAMSEL_ALLOCATOR_DEBUG_H
#define TAMSEL_ALLOCATOR_DEBUG_H

#include "allocator/region.h"

void* rgn_debug_allocate(RgnRegion* region, size_t n);
void* rgn_debug_resize(RgnRegion* region, void* address, size_t n, int flags);
int rgn_debug_release(RgnRegion* region, void* address);
// Nested: 0 for the user address of an in-use block, -2 for one that is
// pending or free, -1 otherwise.  From outside: the offset inside the user
// bytes of an in-use block, or -1.
intptr_t rgn_debug_locate(RgnRegion* region, void* address);
intptr_t rgn_debug_locate_nested(RgnRegion* region, void* address);
intptr_t rgn_debug_block_size(RgnRegion* region, void* address);
int rgn_debug_trim(RgnRegion* region);
void* rgn_debug_allocate_aligned(RgnRegion* region, size_t n, size_t alignment);

// Blocks with bad guard bytes (found now or before); -1 for another kind.
intptr_t rgn_debug_check_region(RgnRegion* region);
// Adds an address to the watch list (NULL empties it); the address dropped
// to make room, or 0.
uintptr_t rgn_debug_watch_address(uintptr_t address);
// An alert diagnostic when the address is watched.
void rgn_debug_check_watch(RgnRegion* region, void* address, const char* file, int line, int type);
void rgn_debug_stamp_block(void* user_address, size_t n, const char* file, int line);
// Diagnostic kinds.
inline constexpr int RGNDebugCorrupted = 0;
inline constexpr int RGNDebugAllocError = 1;
inline constexpr int RGNDebugFreeError = 2;
inline constexpr int RGNDebugResizeError = 3;
inline constexpr int RGNDebugAlert = 4;
void rgn_debug_report(RgnRegion* region, void* address, intptr_t type, const char* file, int line,
                      int kind);
void rgn_debug_write(RgnRegion* region, const char* text, size_t length);

// Bytes in front of and behind the user bytes of a debug block.
inline constexpr size_t kRgnDebugFront = 2 * kRgnGranule;
inline constexpr size_t kRgnDebugExtra = 4 * kRgnGranule;
inline constexpr size_t kRgnDebugGuard = kRgnWord;
inline constexpr int kRgnDebugWatchMax = 32;

// Back to start-up state (tests).
void rgn_debug_reset();

#endif  // TAMSEL_ALLOCATOR_DEBUG_H
