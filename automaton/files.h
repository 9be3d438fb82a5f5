// Automaton files and the class registry.
//
// A file is a header that names the storage class, then a body in that
// class's own layout, written and read by the class's write and read slots.
// The binary header is "AUT\n" and an int32 type code 1..18 in the writer's
// byte order (the reader accepts both orders and tells them apart by the
// code); the text header is "AUT/<class name>\n" and carries no byte order.
// The registry maps class names to class records; `AUTImportClass` finds the
// class a header names.
//
// The generic body (classes "basic" and "prune", and every machine whose class
// cannot write itself) is, in 4-byte fields: type, state count N, start, for
// classes other than "basic" the property values and known mask, then per
// state its potential, final cost, arc count M and M arcs (in, out, cost,
// dest). Nothing may follow the body.
//
// Reading is safe on hostile input: every read is checked, counts are bounded
// by the bytes left in the file before anything is allocated, and a file cut
// anywhere fails with a message. Writing checks every write and the close.
#pragma once

#include <string>

#include "automaton/automaton.h"

// Byte order of the body being read.
enum : int {
  AUTOrderUnknown = 0,  // text header: the body must carry its own order
  AUTOrderNative = 1,   // written in the reader's byte order
  AUTOrderSwapped = 2,  // written in the opposite byte order
};

struct AutReadCtx {
  const char *source;  // the path or "stdin", for messages
  int order;
};

struct AutWriteCtx {
  const char *source;
  // The largest finite cost (of an arc or a final state) that the generic
  // body wrote, and whether it wrote one: AUTDump looks for paths whose
  // costs add up past the largest float without reading the costs again.
  bool costs_seen;
  float largest_cost;
};

// {"<unknown file>", AUTOrderUnknown} and {"<unknown file>", no costs seen}.
void aut_read_ctx_init(AutReadCtx *ctx);
void aut_write_ctx_init(AutWriteCtx *ctx);

// The class name of each binary type code ("" at 0; "backoff" at 17 names no
// class; "replace" at 19 and "edit" at 20 are never used by headers).
extern const char *const aut_type_names[21];

// Creates the registry (once) and registers the built-in classes in their
// fixed order. Called on the first registration or import.
void aut_register_builtins();
// Registers cls under a private copy of name; a lookup finds the most recent
// registration of a name.
void AUTRegisterClass(const char *name, AutClass *cls);
// The class registered under name; an unknown name ends the program with
// "unknown AUT class: "name", source="source" -- AUTImportClass".
AutClass *AUTImportClass(const char *name, const char *source);

// Reads a header; returns the class it names, or null for a bad header. Sets
// ctx's byte order.
AutClass *aut_read_header(FILE *file, AutReadCtx *ctx);
// Writes the header for cls and returns the class whose write slot must write
// the body: cls, or "basic" when cls cannot write itself.
AutClass *aut_write_header(FILE *file, AutClass *cls, AutWriteCtx *ctx);

// The machine in the file (standard input for null or "-"), with refcount 1.
// Every failure ends the program with a message naming the file.
Aut *AUTLoad(const char *path);
// Writes the machine (standard output for null). aut is not released.
void AUTDump(const char *path, Aut *aut);
// The file that output named path is written to: the end of the chain of
// symbolic links that path names, or path itself when it is no link. Writers
// that put a new file in place by a rename rename onto this, so the link
// stays and leads to the new contents.
std::string aut_output_target(const char *path);
// Opens the output whose file is target (a path that is no symbolic link:
// see aut_output_target) for writing. A regular file, however many names
// (hard links) it has, or a name not yet taken, is written under a
// temporary name in the same folder, returned in *temp and pending (see
// automaton/dst/tempfiles.h) until the caller renames it onto target with
// aut_temp_commit: the old file stays whole until then, whatever stops the
// run, and a hard link is replaced (its other names keep the old
// contents). The temporary name is "NAME.XXXXXX", or a shorter one in the
// same folder when that would be too long. The new file gets the old one's
// permissions, a new one 0666 less the umask. Anything else (a device, a
// pipe), a file that the user may not write (the open fails as it would),
// and a file in a folder that takes no new file, is opened and written
// where it stands, with *temp left empty. Null,
// with errno set, when the output cannot be opened.
FILE *aut_output_open(const std::string &target, std::string *temp);

// The read and write slots of the generic body.
Aut *aut_generic_read(FILE *file, AutClass *cls, AutReadCtx *ctx);
void aut_generic_write(FILE *file, Aut *aut, AutClass *cls, AutWriteCtx *ctx);

// Helpers for the bodies of other classes.
// The bytes behind the stream's position for a regular file, else -1.
int64_t aut_file_bytes_left(FILE *file);
// The next n (> 0) bytes of a body that is used in place: mapped from a
// regular file, read in steps from any other stream, and moved to memory of
// its own when its address is not a multiple of align (after a text header a
// body can start at any offset). Null when the stream holds fewer than n
// bytes.
MemBlock *aut_read_body_block(FILE *file, uint64_t n, size_t align);
// Reads n 4-byte fields into dst, each byte-reversed under AUTOrderSwapped;
// false on a short read.
bool aut_read_words(FILE *file, const AutReadCtx *ctx, void *dst, size_t n);
// Writes n 4-byte fields in native order; false on a failed write.
bool aut_write_words(FILE *file, const void *src, size_t n);
