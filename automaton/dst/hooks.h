// The lowest layer of the automaton library: the memory hooks through which
// every library allocation goes, the error hooks through which every fatal
// error goes, blocks of file bytes (mapped read-only or read into memory), and
// byte-order helpers for files written on a machine of the other byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

struct MemBlock;

// The one table of memory functions of the library (`mem_hooks`). Library code
// always calls through these slots, never the defaults by name.
struct MemHooks {
  void *(*alloc)(size_t n);
  void *(*calloc)(size_t count, size_t size);
  void *(*realloc)(void *p, size_t n);
  void (*free)(void *p);
  MemBlock *(*mapalloc)(FILE *file, size_t n);
};

// The one record of error functions (`error_hooks`). Library code formats its
// message and hands it to `fatal`, which never returns to the caller.
struct ErrorHooks {
  const char *program_name;    // printed instead of the prefix when set
  const char *error_prefix;    // "ERROR"
  const char *warning_prefix;  // "WARNING"
  void (*fatal)(const char *message);
  void (*warning)(const char *message);
};

extern MemHooks mem_hooks;
extern ErrorHooks error_hooks;

// A block of file bytes. `release` frees the block and this record; the owner
// calls it once. `priv` is the mapping record of a mapped block, or all bits
// set for a block read into memory.
struct MemBlock {
  const void *data;
  void (*release)(MemBlock *block);
  void *priv;
};

// Default memory hooks: the standard allocation functions; a null result
// (other than for a zero-byte request) is fatal: "memory allocation failed".
// Operator new fails the same way (the hooks install its new handler), and a
// std::bad_alloc that escapes every caller ends with that message too.
void *memalloc(size_t n);
void *memcalloc(size_t count, size_t size);
void *memrealloc(void *p, size_t n);
void memfree(void *p);

// Default error hooks: "%s: %s.\n" on standard error with the program name or
// the prefix; error_fatal then exits with status 1.
[[noreturn]] void error_fatal(const char *message);
void error_warning(const char *message);

// Formats a message into the 1024-byte buffer (cut, never overrun) and hands
// it to the fatal hook. This is the library's one path for fatal errors.
[[noreturn]] void aut_fatalf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Input as a message quotes it: whole when it holds at most kAutQuoteLength
// bytes, else its first kAutQuoteLength bytes (never ending inside a UTF-8
// character) followed by "...". A name or a line of a megabyte then costs a
// message line, not a megabyte of standard error.
constexpr size_t kAutQuoteLength = 40;
std::string aut_quote(std::string_view text);

// Size of the message buffer handed to the fatal hook.
constexpr size_t kAutMessageSize = 1024;

// Multiplies two sizes, ending the program with "memory allocation failed"
// when the product does not fit in a size_t.
size_t mem_size_mul(size_t a, size_t b);
size_t mem_size_add(size_t a, size_t b);

// The next n bytes of an open stream: a regular file is mapped read-only from
// the page boundary at or below its position (the stream moves n bytes on);
// any other stream is read into memory. A stream that holds fewer than n bytes
// behind its position is fatal ("unexpected end of file -- memmapalloc").
MemBlock *memmapalloc(FILE *file, size_t n);
void memmapfree(MemBlock *block);
void memreadfree(MemBlock *block);

// A copy of the string in memory of mem_hooks.alloc.
char *memstrdup(const char *s);

// Stores count consecutive copies of the size-byte element at dst.
void memfill(void *dst, size_t count, const void *element, size_t size);

// Reverses the n bytes at src into dst (in place when dst == src).
void swap_bytes(void *dst, const void *src, size_t n);
inline uint32_t swap_uint(uint32_t v) { return __builtin_bswap32(v); }
inline int32_t swap_int(int32_t v) { return (int32_t)__builtin_bswap32((uint32_t)v); }
