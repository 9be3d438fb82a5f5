// Symbol tables read strictly from two-column files, and the value parsers
// for tokens of such files.
#include "rewrite/symtab.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Size hint of a table's hash.
constexpr size_t kTableHint = 8;
// The longest line, without its newline, that the reader takes (lines are
// read through a 1024-byte buffer).
constexpr size_t kLineMax = 1022;
// Characters that separate fields.
constexpr const char *kSeparators = " \t\n\r\f";

bool is_separator(char c) { return c != '\0' && strchr(kSeparators, c) != nullptr; }

// The whole token as a number 0 .. INT_MAX in C notation.
bool parse_number(const char *token, int *value) {
  if (token[0] == '\0' || isspace((unsigned char)token[0])) return false;
  errno = 0;
  char *end;
  long v = strtol(token, &end, 0);
  if (end == token || *end != '\0' || errno == ERANGE || v < 0 || v > INT_MAX) return false;
  *value = (int)v;
  return true;
}

// Hands the message to the fatal hook whole: paths make these messages longer
// than the library's formatting buffer. Echoed lines and tokens are cut by
// aut_quote.
[[noreturn]] void fatal_text(const std::string &message) {
  error_hooks.fatal(message.c_str());
  exit(1);
}

[[noreturn]] void line_fault(const char *fault, int line, const char *path,
                             const std::string &text) {
  fatal_text(std::string(fault) + " on line " + std::to_string(line) + " of " + path + ":\t" +
             aut_quote(text.c_str()) + " -- RWTSymLoad");
}

}  // namespace

bool rwt_read_line(FILE *f, std::string *line, bool *too_long) {
  line->clear();
  *too_long = false;
  int c;
  while ((c = getc(f)) != EOF) {
    if (c == '\n') return true;
    line->push_back((char)c);
    if (line->size() > kLineMax) {
      *too_long = true;
      return true;
    }
  }
  // A line cut short by a failing read is no line.
  return !ferror(f) && !line->empty();
}

int rwt_two_fields(const std::string &text, std::string words[2]) {
  int n = 0;
  for (const char *p = text.c_str(); *p != '\0';) {
    while (is_separator(*p)) ++p;
    if (*p == '\0') break;
    const char *begin = p;
    while (*p != '\0' && !is_separator(*p)) ++p;
    if (n == 2) return 3;
    words[n++].assign(begin, (size_t)(p - begin));
  }
  return n;
}

RwtSymbolTable *rwt_symtab_create(size_t hint, size_t pair_size, DSTCompareFn compare,
                                  DSTHashFn hash) {
  RwtSymbolTable *t = (RwtSymbolTable *)mem_hooks.alloc(sizeof(RwtSymbolTable));
  t->table = DSTHashCreate(hint, pair_size, compare, hash);
  t->names = dst_vec_create<char *>((long)hint);
  t->count = 0;
  return t;
}

void rwt_symtab_free(RwtSymbolTable *table) {
  for (int i = 0; i < table->count; ++i) mem_hooks.free(table->names[i]);
  DSTVecFree(table->names);
  DSTHashFree(table->table);
  mem_hooks.free(table);
}

RwtSymbolTable *RWTSymLoad(const char *path, int key_kind, RwtSymbolFile *file) {
  FILE *f = path ? fopen(path, "r") : nullptr;
  if (f == nullptr)
    fatal_text(std::string("can't open ") + (path ? path : "(null)") + " -- RWTSymLoad");
  const bool by_number = key_kind == RWTKeyByNumber;
  RwtSymbolTable *t =
      by_number
          ? rwt_symtab_create(kTableHint, sizeof(RwtSymbolByNumber), DSTCompareInt, DSTHashInt)
          : rwt_symtab_create(kTableHint, sizeof(RwtSymbolByName), DSTCompareString, DSTHashString);
  if (file != nullptr) {
    file->numbers = dst_vec_create<int>((long)kTableHint);
    file->largest = 0;
  }
  std::string text;
  bool too_long;
  int line = 0;
  for (; rwt_read_line(f, &text, &too_long); ++line) {
    if (too_long) line_fault("line too long", line + 1, path, text);
    // The line as a C string: fields end at a NUL byte as at the line's end.
    const char *fields[2];
    std::string words[2];
    const int nfields = rwt_two_fields(text, words);
    if (nfields != 2) line_fault("Wrong number of columns", line + 1, path, text);
    fields[0] = words[0].c_str();
    fields[1] = words[1].c_str();
    int number;
    if (!parse_number(fields[1], &number))
      line_fault("bad non-negative number in col 2", line + 1, path, text);
    char *name = memstrdup(fields[0]);
    dst_vec_set(&t->names, (size_t)t->count, name);
    ++t->count;
    if (by_number) {
      RwtSymbolByNumber r{number, name};
      DSTHashInsert(t->table, &r);
    } else {
      RwtSymbolByName r{name, number};
      DSTHashInsert(t->table, &r);
    }
    if (file != nullptr) {
      dst_vec_set(&file->numbers, (size_t)line, number);
      if (number > file->largest) file->largest = number;
    }
  }
  // A stream that fails while it is read (a folder, a device error) cannot be
  // taken for a complete file.
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) fatal_text(std::string("can't read ") + path + " -- RWTSymLoad");
  if (file != nullptr) file->lines = line;
  return t;
}

const char *RWTSymNameOf(int number, RwtSymbolTable *table) {
  if (table == nullptr) return nullptr;
  RwtSymbolByNumber probe{number, nullptr};
  const RwtSymbolByNumber *r = (const RwtSymbolByNumber *)DSTHashLookup(table->table, &probe);
  return r ? r->name : nullptr;
}

int rwt_symbol_value(const char *token, RwtSymbolTable *table) {
  if (table != nullptr) {
    RwtSymbolByName probe{const_cast<char *>(token), 0};
    const RwtSymbolByName *r = (const RwtSymbolByName *)DSTHashLookup(table->table, &probe);
    return r ? r->number : -1;
  }
  int value;
  return parse_number(token, &value) ? value : -1;
}

int rwt_symbol_value_check(const char *token, const char *caller, int line, int column,
                           RwtSymbolTable *table) {
  int v = rwt_symbol_value(token, table);
  if (v == -1)
    fatal_text("unmatched symbol or bad non-negative integer -- line " + std::to_string(line) +
               ", col " + std::to_string(column) + ":\t'" + aut_quote(token) + "' -- " + caller);
  return v;
}

float rwt_cost_value_check(const char *token, const char *caller, int line, int column) {
  if (strcmp(token, "Infinity") == 0) return kAutInfinity;
  if (strcmp(token, "-Infinity") == 0) return -kAutInfinity;
  char *end = const_cast<char *>(token);
  double v = 0;
  if (token[0] != '\0' && !isspace((unsigned char)token[0])) v = strtod(token, &end);
  if (end == token || *end != '\0' || std::isnan(v))
    fatal_text("bad cost -- line " + std::to_string(line) + ", col " + std::to_string(column) +
               ":\t'" + aut_quote(token) + "' -- " + caller);
  return (float)v;
}

int RWTLargestInputLabel(Aut *aut) {
  int largest = 0;
  AutStateIter it;
  state_iter_open(&it, aut);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    AutArcIter ai = aut_arcs_open(aut, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&ai));)
      if (arc->in > largest) largest = arc->in;
    aut_arcs_close(&ai);
  }
  state_iter_close(&it);
  return largest;
}

void RWTSymFileRead(RwtSymbolFile *file, const char *path) {
  file->table = RWTSymLoad(path, RWTKeyByName, file);
}

void RWTSymFileRelease(RwtSymbolTable *table, int *numbers) {
  if (table != nullptr) rwt_symtab_free(table);
  if (numbers != nullptr) DSTVecFree(numbers);
}
