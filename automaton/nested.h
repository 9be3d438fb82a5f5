// Nested automata in files and copies: the layer under the classes "edit"
// and "replace", whose bodies hold other automata and automaton arrays.
//
// Such objects may be shared (one automaton wrapped by many edit views, one
// array held by several replace automata) and may even refer back to the
// object that holds them (grammar components are views of the replace
// automaton whose array holds them). Writing, reading and copying therefore
// go through one process-wide session that gives every nested object an
// index the first time it is met, so that it is written, read or copied once
// and every further occurrence is a reference to it, cycles included.
//
// File encoding (int32 fields in the writer's byte order):
//   format word       1 (the reader takes the byte order from it)
//   automaton ref     index; when new: the automaton's file header and body
//   array ref         format word, index; when new: count, then for every
//                     non-null slot in ascending order its position and its
//                     automaton ref, then 0x7fffffff
// Indices are shared by automata and arrays and numbered 0, 1, 2, ... in the
// order in which objects are first met; an object takes its index before its
// body, and the outermost object of a file or copy has none.
//
// Reading is safe on hostile input: an index is accepted only when it names
// the next new object or one of the same kind defined before, positions must
// rise inside the array, nesting is bounded in depth (kRepMaxDepth levels),
// and when the outermost read ends every edit and replace automaton read is
// checked against what it holds (states inside the automata they name, no
// cycle of views without an array between them, no replace automaton whose
// calls recurse without bound) before anything uses it.
// Failures end the program with a message naming the file.
#pragma once

#include <vector>

#include "automaton/array.h"
#include "automaton/files.h"

struct AutArray;

// Levels of nesting of one read, write or copy.
constexpr int kRepMaxDepth = 1000;

enum : int {
  AUTRepAutomaton = 1,
  AUTRepArray = 2,
};

struct AutRepEntry {
  void *object;  // an Aut or an AutArray, by kind
  int kind;
};

enum : int {
  AUTRepNoSession = 0,
  AUTRepReadSession = 1,
  AUTRepWriteSession = 2,
  AUTRepCopySession = 3,
};

// The one session (`rep_session`). The three kinds never run inside one
// another; a read, write or copy of one outermost object opens levels of its
// own kind only.
struct AutRepSession {
  DSTHash *by_pointer;    // write, copy: {object address, index}
  AutRepEntry *by_index;  // read, copy: DSTVec, index -> object; owns nothing
  int next;               // the next index to hand out (read: objects defined)
  int depth;              // levels open
  int kind;               // AUTRep*Session while depth > 0
  const char *source;     // read: the file, for messages
  std::vector<Aut *> made;  // read, copy: edit and replace automata made
};

extern AutRepSession rep_session;

// Reads the format word (1 in either byte order, else fatal "wrong format,
// file=\"%s\" -- rep_read"), sets ctx's byte order from it and enters a read
// level. rep_read_end leaves it; leaving the outermost level checks what was
// read and frees the session's tables.
void rep_read(FILE *file, AutReadCtx *ctx);
void rep_read_end();
// Writes the format word and enters a write level; rep_write_end leaves it.
void rep_write(FILE *file, AutWriteCtx *ctx);
void rep_write_end();
void rep_copy_begin();
void rep_copy_end();

// One new reference for the caller. Inside a read session.
Aut *rep_read_aut(FILE *file, AutReadCtx *ctx);
// Inside a write session.
void rep_write_aut(FILE *file, Aut *aut, AutWriteCtx *ctx);
// Each opens and closes a level of its own; the read returns one new reference.
AutArray *rep_read_array(FILE *file, AutReadCtx *ctx);
void rep_write_array(FILE *file, AutArray *array, AutWriteCtx *ctx);
// Inside a copy session only; one new reference.
Aut *rep_copy_aut(Aut *aut);
// Opens and closes a copy level of its own, so it also serves outside a
// session; one new reference.
AutArray *rep_copy_array(AutArray *array);

// For the read and copy slots of "edit" and "replace": records an automaton
// they made inside the session, to be checked and typed when it ends.
void rep_note_made(Aut *aut);
// Reads n 4-byte fields (byte-reversed under AUTOrderSwapped); a short read
// ends the program with "read failed, file=\"%s\" -- <op>".
void rep_read_words(FILE *file, AutReadCtx *ctx, void *dst, size_t n, const char *op);
// A copy of aut made by its own class, or by "basic" when the class cannot
// copy (lazy classes).
Aut *rep_copy_by_class(Aut *aut);

// Ends the whole session without checks. Only reached when a fatal error
// unwinds through an open level (the fatal hook of test harnesses throws).
void rep_session_abandon();

// Dismissed by a level's normal end; abandons the session when a fatal
// error unwinds through the level instead.
class RepLevelGuard {
 public:
  RepLevelGuard() = default;
  RepLevelGuard(const RepLevelGuard &) = delete;
  RepLevelGuard &operator=(const RepLevelGuard &) = delete;
  ~RepLevelGuard() {
    if (armed_) rep_session_abandon();
  }
  void dismiss() { armed_ = false; }

 private:
  bool armed_ = true;
};

// Calls that pass from an edit or replace automaton to the automata it holds
// count their depth, so that a structure nested too deep, or a crafted one
// that leads back into itself, ends with "automata nested too deep -- <op>"
// instead of overflowing the stack.
constexpr int kAutMaxNest = 4000;
extern int aut_nest_depth;

class AutNestGuard {
 public:
  explicit AutNestGuard(const char *op) {
    if (aut_nest_depth >= kAutMaxNest) aut_fatalf("automata nested too deep -- %s", op);
    ++aut_nest_depth;
  }
  AutNestGuard(const AutNestGuard &) = delete;
  AutNestGuard &operator=(const AutNestGuard &) = delete;
  ~AutNestGuard() { --aut_nest_depth; }
};
