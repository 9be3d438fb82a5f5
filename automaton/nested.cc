// Nested automata in files and copies: the session, references to automata
// and arrays, and the checks made when the outermost read ends.
#include "automaton/nested.h"

#include <climits>
#include <cstring>
#include <unordered_map>

#include "automaton/edit.h"
#include "automaton/replace.h"

AutRepSession rep_session = {nullptr, nullptr, 0, 0, AUTRepNoSession, nullptr, {}};
int aut_nest_depth = 0;

namespace {

constexpr int32_t kEndMarker = 0x7fffffff;

// by_pointer records: the object's address as a full pointer-sized key.
struct PointerRecord {
  uintptr_t key;
  int index;
};

int compare_pointer(const void *a, const void *b) {
  uintptr_t x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x < y ? -1 : x > y ? 1 : 0;
}

size_t hash_pointer(const void *record, size_t n) {
  uintptr_t key;
  memcpy(&key, record, sizeof key);
  uint64_t h = (uint64_t)key * 0x9E3779B97F4A7C15ull;
  return (size_t)((h ^ (h >> 32)) % n);
}

const char *session_op(int kind) {
  return kind == AUTRepReadSession ? "rep_read" : kind == AUTRepWriteSession ? "rep_write" : "rep_copy";
}

void enter(int kind) {
  AutRepSession &s = rep_session;
  if (s.depth > 0 && s.kind != kind)
    aut_fatalf("sessions of different kinds inside one another -- %s", session_op(kind));
  if (s.depth >= kRepMaxDepth) {
    if (kind == AUTRepReadSession)
      aut_fatalf("automata nested too deep, file=\"%s\" -- rep_read", s.source);
    aut_fatalf("automata nested too deep -- %s", session_op(kind));
  }
  if (s.depth == 0) {
    s.kind = kind;
    s.next = 0;
    s.made.clear();
    if (kind != AUTRepReadSession)
      s.by_pointer = DSTHashCreate(8, sizeof(PointerRecord), compare_pointer, hash_pointer);
    if (kind != AUTRepWriteSession) {
      const AutRepEntry none = {nullptr, 0};
      s.by_index = dst_vec_create<AutRepEntry>(8, &none);
    }
  }
  ++s.depth;
}

void free_tables() {
  AutRepSession &s = rep_session;
  if (s.by_pointer) DSTHashFree(s.by_pointer);
  if (s.by_index) DSTVecFree(s.by_index);
  s.by_pointer = nullptr;
  s.by_index = nullptr;
  s.next = 0;
  s.depth = 0;
  s.kind = AUTRepNoSession;
}

int lookup_pointer(const void *object) {
  PointerRecord probe = {(uintptr_t)object, 0};
  PointerRecord *found = (PointerRecord *)DSTHashLookup(rep_session.by_pointer, &probe);
  return found ? found->index : -1;
}

int enter_pointer(const void *object) {
  if (rep_session.next == INT_MAX) aut_fatalf("too many nested automata -- %s", session_op(rep_session.kind));
  int index = rep_session.next++;
  PointerRecord record = {(uintptr_t)object, index};
  DSTHashInsert(rep_session.by_pointer, &record);
  return index;
}

void put_entry(int index, void *object, int kind) {
  AutRepEntry entry = {object, kind};
  dst_vec_set(&rep_session.by_index, (size_t)index, entry);
}

// The placeholder that stood for an object while its body was read or copied
// takes over the finished object, so that the references handed out to it
// meanwhile (from components back to their container) now hold the object.
Aut *transplant(Aut *placeholder, Aut *made) {
  placeholder->rep = made->rep;
  placeholder->type = made->type;
  placeholder->cls = made->cls;
  placeholder->refcount += made->refcount - 1;
  placeholder->held += made->held;
  // The read and copy slots note their result last of all they make.
  std::vector<Aut *> &list = rep_session.made;
  if (!list.empty() && list.back() == made) list.back() = placeholder;
  mem_hooks.free(made);
  return placeholder;
}

bool is_edit(const Aut *a) { return a->cls == &aut_edit_class; }
bool is_replace(const Aut *a) { return a->cls == &aut_replace_class; }

// ---------------------------------------------------------------------------
// Checks when the outermost read ends

[[noreturn]] void bad_nested(const char *what, const char *source) {
  aut_fatalf("%s, file=\"%s\" -- rep_read", what, source);
}

struct ReadCheck {
  const char *source;
  // Per edit and replace automaton read: 0 unseen, 1 on the current chain,
  // 2 done; and the bound of the state numbers it accepts.
  struct Info {
    int mark;
    int64_t bound;
  };
  std::unordered_map<const Aut *, Info> info;

  // The states an automaton can be asked about are below its bound: a
  // stored machine's state count, the states a replace automaton has
  // numbered, a view's wrapped automaton's bound.
  int64_t bound(Aut *a) {
    auto it = info.find(a);
    if (it != info.end()) return it->second.bound;
    if (aut_class_flags(a->cls, AUTClassHasNumstates)) return a->cls->numstates(a);
    return INT64_MAX;  // a class that cannot say: its own slots answer
  }

  static Aut *held(Aut *a) {
    if (is_edit(a)) return ((EditRep *)a->rep)->wrapped;
    return ((ReplaceRep *)a->rep)->top;
  }

  // Follows the chain view -> wrapped, replace -> top from each automaton;
  // a chain that comes back to itself would make start and final costs
  // recurse forever. Bounds are set from the end of each chain backward.
  void chains(const std::vector<Aut *> &made) {
    for (Aut *a : made) info[a] = {0, INT64_MAX};
    std::vector<Aut *> path;
    for (Aut *a : made) {
      if (info[a].mark == 2) continue;
      path.clear();
      Aut *x = a;
      for (;;) {
        auto it = info.find(x);
        if (it == info.end() || it->second.mark == 2) break;
        if (it->second.mark == 1) bad_nested("cyclic nested automata", source);
        it->second.mark = 1;
        path.push_back(x);
        x = held(x);
      }
      int64_t b = bound(x);
      for (size_t k = path.size(); k-- > 0;) {
        Aut *y = path[k];
        Info &in = info[y];
        in.bound = is_replace(y) ? ((ReplaceRep *)y->rep)->count : b;
        in.mark = 2;
        b = in.bound;
      }
    }
  }

  void edit(Aut *a) {
    EditRep *r = (EditRep *)a->rep;
    int64_t b = bound(a);
    if (r->start >= b || r->final_state >= b) bad_nested("bad edit state", source);
  }

  void replace(Aut *a) {
    ReplaceRep *r = (ReplaceRep *)a->rep;
    const int64_t top_bound = bound(r->top);
    for (int k = 0; k < r->count; ++k) {
      const ReplaceTriple t = r->triples[k];
      if (t.return_state >= top_bound) bad_nested("bad replace state", source);
      if (t.component == -1) {
        if (t.state >= top_bound) bad_nested("bad replace state", source);
        continue;
      }
      Aut *c = aut_array_get(r->array, t.component);
      if (!c || t.state >= bound(c)) bad_nested("bad replace state", source);
    }
  }
};

// Edit views take the type of what they wrap, replace automata that of their
// top or of a transducer among their components. Objects made while what
// they hold was still being read or copied may have taken a type too early:
// raise types until nothing changes.
void fix_types(const std::vector<Aut *> &made) {
  std::unordered_map<const AutArray *, bool> memo;
  for (bool changed = true; changed;) {
    changed = false;
    memo.clear();
    for (Aut *a : made) {
      int type;
      if (is_edit(a)) {
        type = ((EditRep *)a->rep)->wrapped->type;
      } else {
        ReplaceRep *r = (ReplaceRep *)a->rep;
        type = replace_type(r->top, r->array, &memo);
      }
      if (type != a->type) {
        a->type = type;
        changed = true;
      }
    }
  }
}

// Leaves a level; the outermost one frees the tables, then checks and types
// what the session made.
void leave(int kind) {
  AutRepSession &s = rep_session;
  if (s.depth <= 0 || s.kind != kind) aut_fatalf("no session open -- %s", session_op(kind));
  if (--s.depth > 0) return;
  std::vector<Aut *> made;
  made.swap(s.made);
  const char *source = s.source;
  free_tables();
  s.source = nullptr;
  if (kind == AUTRepReadSession && !made.empty()) {
    ReadCheck check{source, {}};
    check.chains(made);
    for (Aut *a : made) {
      if (is_edit(a))
        check.edit(a);
      else
        check.replace(a);
    }
    for (Aut *a : made)
      if (is_replace(a) && !replace_calls_bounded(a)) bad_nested("replace automaton recurses without bound", source);
  }
  if (!made.empty()) fix_types(made);
}

}  // namespace

// ---------------------------------------------------------------------------
// Sessions

void rep_session_abandon() {
  if (rep_session.depth == 0) return;
  free_tables();
  rep_session.made.clear();
  rep_session.source = nullptr;
}

void rep_read_words(FILE *file, AutReadCtx *ctx, void *dst, size_t n, const char *op) {
  if (!aut_read_words(file, ctx, dst, n)) aut_fatalf("read failed, file=\"%s\" -- %s", ctx->source, op);
}

void rep_read(FILE *file, AutReadCtx *ctx) {
  uint32_t word;
  if (fread(&word, 4, 1, file) != 1) aut_fatalf("read failed, file=\"%s\" -- rep_read", ctx->source);
  if (word == 1)
    ctx->order = AUTOrderNative;
  else if (swap_uint(word) == 1)
    ctx->order = AUTOrderSwapped;
  else
    aut_fatalf("wrong format, file=\"%s\" -- rep_read", ctx->source);
  if (rep_session.depth == 0) rep_session.source = ctx->source;
  enter(AUTRepReadSession);
}

void rep_read_end() { leave(AUTRepReadSession); }

void rep_write(FILE *file, AutWriteCtx *) {
  const int32_t one = 1;
  aut_write_words(file, &one, 1);
  enter(AUTRepWriteSession);
}

void rep_write_end() { leave(AUTRepWriteSession); }

void rep_copy_begin() { enter(AUTRepCopySession); }

void rep_copy_end() { leave(AUTRepCopySession); }

void rep_note_made(Aut *aut) {
  if (rep_session.depth > 0) rep_session.made.push_back(aut);
}

Aut *rep_copy_by_class(Aut *aut) {
  AutClass *cls = aut_class_flags(aut->cls, AUTClassHasCopy) ? aut->cls : &aut_basic_class;
  return cls->copy(aut, cls);
}

// ---------------------------------------------------------------------------
// Automaton references

Aut *rep_read_aut(FILE *file, AutReadCtx *ctx) {
  AutRepSession &s = rep_session;
  if (s.depth == 0 || s.kind != AUTRepReadSession) aut_fatalf("no session open -- rep_read_aut");
  int32_t index;
  rep_read_words(file, ctx, &index, 1, "rep_read");
  if (index < 0 || index > s.next) bad_nested("bad nested index", ctx->source);
  if (index < s.next) {
    const AutRepEntry &e = s.by_index[index];
    if (e.kind != AUTRepAutomaton) bad_nested("bad nested index", ctx->source);
    return aut_retain((Aut *)e.object);
  }
  if (s.next == INT_MAX) bad_nested("bad nested index", ctx->source);
  ++s.next;
  // The nested body has its own header and order; the enclosing body goes on
  // in its own order afterwards.
  const int order = ctx->order;
  AutClass *cls = aut_read_header(file, ctx);
  if (ferror(file)) aut_fatalf("read failed, file=\"%s\" -- rep_read", ctx->source);
  if (!cls) aut_fatalf("bad AUT header, file=\"%s\" -- rep_read", ctx->source);
  Aut *placeholder = aut_object_new(nullptr, 0, cls);
  put_entry(index, placeholder, AUTRepAutomaton);
  Aut *a = cls->read(file, cls, ctx);
  if (!a || ferror(file)) aut_fatalf("read failed, file=\"%s\" -- rep_read", ctx->source);
  ctx->order = order;
  return transplant(placeholder, a);
}

void rep_write_aut(FILE *file, Aut *aut, AutWriteCtx *ctx) {
  if (rep_session.depth == 0 || rep_session.kind != AUTRepWriteSession)
    aut_fatalf("no session open -- rep_write_aut");
  int32_t index = lookup_pointer(aut);
  if (index >= 0) {
    aut_write_words(file, &index, 1);
    return;
  }
  index = enter_pointer(aut);
  aut_write_words(file, &index, 1);
  AutClass *cls = aut_write_header(file, aut->cls, ctx);
  cls->write(file, aut, cls, ctx);
}

Aut *rep_copy_aut(Aut *aut) {
  AutRepSession &s = rep_session;
  if (s.depth == 0 || s.kind != AUTRepCopySession) aut_fatalf("no session open -- rep_copy_aut");
  int index = lookup_pointer(aut);
  if (index >= 0) return aut_retain((Aut *)s.by_index[index].object);
  index = enter_pointer(aut);
  Aut *placeholder = aut_object_new(nullptr, 0, &aut_basic_class);
  put_entry(index, placeholder, AUTRepAutomaton);
  return transplant(placeholder, rep_copy_by_class(aut));
}

// ---------------------------------------------------------------------------
// Array references

AutArray *rep_read_array(FILE *file, AutReadCtx *ctx) {
  rep_read(file, ctx);
  RepLevelGuard guard;
  AutRepSession &s = rep_session;
  int32_t index;
  rep_read_words(file, ctx, &index, 1, "rep_read_array");
  if (index < 0 || index > s.next || index == INT_MAX) bad_nested("bad nested index", ctx->source);
  AutArray *array;
  if (index < s.next) {
    const AutRepEntry &e = s.by_index[index];
    if (e.kind != AUTRepArray) bad_nested("bad nested index", ctx->source);
    array = aut_array_retain((AutArray *)e.object);
  } else {
    ++s.next;
    int32_t count;
    rep_read_words(file, ctx, &count, 1, "rep_read_array");
    // Empty slots are not stored, so the count is not bounded by the file;
    // but an array sets aside room only for the slots that hold an
    // automaton, and each of those is in the file.
    if (count < 0) bad_nested("bad array count", ctx->source);
    array = aut_array_new(count);
    put_entry(index, array, AUTRepArray);
    int64_t last = -1;
    for (;;) {
      int32_t position;
      rep_read_words(file, ctx, &position, 1, "rep_read_array");
      if (position == kEndMarker) break;
      if (position <= last || position >= count) bad_nested("bad array position", ctx->source);
      last = position;
      aut_array_exchange(array, position, rep_read_aut(file, ctx));
    }
  }
  guard.dismiss();
  rep_read_end();
  return array;
}

void rep_write_array(FILE *file, AutArray *array, AutWriteCtx *ctx) {
  rep_write(file, ctx);
  RepLevelGuard guard;
  int32_t index = lookup_pointer(array);
  if (index >= 0) {
    aut_write_words(file, &index, 1);
  } else {
    index = enter_pointer(array);
    int32_t head[2] = {index, array->count};
    aut_write_words(file, head, 2);
    for (int32_t position : aut_array_positions(array)) {
      aut_write_words(file, &position, 1);
      rep_write_aut(file, aut_array_get(array, position), ctx);
    }
    aut_write_words(file, &kEndMarker, 1);
  }
  guard.dismiss();
  rep_write_end();
}

AutArray *rep_copy_array(AutArray *array) {
  rep_copy_begin();
  RepLevelGuard guard;
  AutRepSession &s = rep_session;
  AutArray *copy;
  int index = lookup_pointer(array);
  if (index >= 0) {
    copy = aut_array_retain((AutArray *)s.by_index[index].object);
  } else {
    index = enter_pointer(array);
    copy = aut_array_new(array->count);
    put_entry(index, copy, AUTRepArray);
    for (int position : aut_array_positions(array))
      aut_array_exchange(copy, position, rep_copy_aut(aut_array_get(array, position)));
  }
  guard.dismiss();
  rep_copy_end();
  return copy;
}
