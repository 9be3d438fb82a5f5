// Replacement lists: list files of labels and automaton files, and the two
// operations that change what a replace automaton holds.
#include "rewrite/lists.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "automaton/nested.h"
#include "automaton/replace.h"

namespace {

// The message goes to the fatal hook whole (a path may not fit the library's
// formatting buffer), never as a format; the echoed line is cut by aut_quote.
[[noreturn]] void line_fault(const char *fault, int line, const char *path,
                             const std::string &text) {
  const std::string message = std::string(fault) + " on line " + std::to_string(line) + " of " +
                              path + ":\t" + aut_quote(text.c_str()) + " -- RWTListLoad";
  aut_fatalf("%s", message.c_str());
}

}  // namespace

RwtList *RWTListLoad(const char *path, RwtSymbolTable *table) {
  FILE *f = path ? fopen(path, "r") : stdin;
  const char *name = path ? path : "standard input";
  if (f == nullptr) aut_fatalf("Can't open %s -- RWTListLoad", path);
  RwtList *list = (RwtList *)mem_hooks.alloc(sizeof(RwtList));
  list->entries = dst_vec_create<RwtListEntry>(8);
  list->count = 0;
  std::string text;
  bool too_long;
  for (int line = 1; rwt_read_line(f, &text, &too_long); ++line) {
    if (too_long) line_fault("line too long", line, name, text);
    // Fields end at a NUL byte as at the line's end.
    std::string fields[2];
    const int n = rwt_two_fields(text, fields);
    if (n != 2) line_fault("wrong number of columns", line, name, text);
    const int label = rwt_symbol_value_check(fields[0].c_str(), "RWTListLoad", line, 1, table);
    Aut *aut = AUTLoad(fields[1].c_str());
    dst_vec_set(&list->entries, (size_t)list->count, RwtListEntry{label, aut});
    ++list->count;
  }
  // A stream that fails while it is read (a folder, a device error) is no
  // complete list.
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) aut_fatalf("Can't read %s -- RWTListLoad", name);
  return list;
}

void RWTListRelease(RwtList *list) {
  for (int i = 0; i < list->count; ++i)
    if (list->entries[i].aut) aut_release(list->entries[i].aut);
  DSTVecFree(list->entries);
  mem_hooks.free(list);
}

Aut *RWTMutate(Aut *r, Aut *top, int mode) {
  if (r->cls != &aut_replace_class) aut_fatalf("Input Aut cannot be mutated -- RWTMutate");
  AutArray *array = RWTReplaceGetAutArray(r);
  switch (mode) {
    case AUTConsume:
      aut_array_retain(array);
      aut_release(r);
      return RWTMakeReplace(top, array, AUTConsume);
    case AUTNorm:
    case AUTDelay:
      return RWTMakeReplace(top, array, mode);
    default:
      return nullptr;
  }
}

Aut *RWTSubstitute(Aut *r, RwtList *list, int mode) {
  if (r->cls != &aut_replace_class)
    aut_fatalf("Input Aut cannot be substituted -- RWTSubstitute");
  Aut *top = RWTReplaceGetAut(r);
  AutArray *array = RWTReplaceGetAutArray(r);
  switch (mode) {
    case AUTConsume:
      aut_retain(top);
      aut_array_retain(array);
      break;
    case AUTNorm: {
      // One copy session, so that what the top and the array share stays
      // shared in the copies.
      rep_copy_begin();
      RepLevelGuard guard;
      top = rep_copy_by_class(top);
      array = rep_copy_array(array);
      guard.dismiss();
      rep_copy_end();
      break;
    }
    case AUTDelay:
      aut_retain(top);
      array = rep_copy_array(array);
      break;
    default:
      return nullptr;
  }
  aut_release(r);
  for (int i = 0; i < list->count; ++i) {
    const RwtListEntry &e = list->entries[i];
    if (e.label <= 0 || e.label >= array->count || e.aut == nullptr) continue;
    aut_array_set(array, e.label, aut_retain(e.aut));
  }
  return RWTMakeReplace(top, array, AUTConsume);
}
