// Symbol tables: the names of a two-column text file mapped to numbers, or
// numbers mapped to names.
//
// The file is a label file (a name and a non-negative number per line) read
// strictly: every line holds exactly two fields separated by runs of blanks,
// tabs, newlines, carriage returns and form feeds; the second is a number in
// C notation (decimal, 0x hexadecimal, leading 0 octal) from 0 to 2147483647
// that fills the whole field; a line holds at most 1022 characters besides
// its newline. There are no empty lines or comments. Every fault ends the
// program through the fatal hook, naming the fault, the line (from 1), the
// path and the line's text: "<fault> on line <n> of <path>:\t<line> --
// RWTSymLoad" (lines and tokens quoted in messages are cut by aut_quote). A
// file that fails to read is fatal too: "can't read %s -- RWTSymLoad".
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "automaton/automaton.h"

// How a table is keyed.
enum : int {
  RWTKeyByName = 0,    // records {name, number}
  RWTKeyByNumber = 1,  // records {number, name}
};

// The records of the two kinds of table. The names belong to the table's
// name list.
struct RwtSymbolByName {
  char *name;
  int number;
};
struct RwtSymbolByNumber {
  int number;
  char *name;
};

struct RwtSymbolTable {
  DSTHash *table;  // RwtSymbolByName or RwtSymbolByNumber records
  char **names;    // DSTVec of the owned names, in file order
  int count;       // the number of lines read
};

// What a file holds besides its table: the numbers of column 2 in file order.
struct RwtSymbolFile {
  RwtSymbolTable *table;  // keyed by name (set by RWTSymFileRead)
  int *numbers;           // DSTVec of int
  int lines;
  int largest;
};

// Loads the file at path keyed by number (RWTKeyByNumber) or by name (any
// other kind). With a file record, also fills its numbers, line count and
// largest number. A file that cannot be opened is fatal: "can't open %s --
// RWTSymLoad" (a null path counts as one). When a name or a number appears on
// two lines both records are stored; a lookup finds one of them.
RwtSymbolTable *RWTSymLoad(const char *path, int key_kind, RwtSymbolFile *file);

// The name of the number in a table keyed by number; null without a table or
// without an entry (callers then print the number).
const char *RWTSymNameOf(int number, RwtSymbolTable *table);

// With a table keyed by name: the number of the name, -1 when it has none
// (numeric tokens are not read as numbers then). Without a table: the token as
// a number 0 .. 2147483647 in C notation when it is one entirely, else -1.
int rwt_symbol_value(const char *token, RwtSymbolTable *table);
// rwt_symbol_value; -1 is fatal: "unmatched symbol or bad non-negative
// integer -- line %d, col %d:\t'%s' -- %s" (line, column, token, caller).
int rwt_symbol_value_check(const char *token, const char *caller, int line, int column,
                           RwtSymbolTable *table);
// The token as a cost: "Infinity", "-Infinity" or a decimal number. Anything
// else (characters after the number, no number at all, NaN) is fatal: "bad
// cost -- line %d, col %d:\t'%s' -- %s".
float rwt_cost_value_check(const char *token, const char *caller, int line, int column);

// An empty table over records of pair_size bytes.
RwtSymbolTable *rwt_symtab_create(size_t hint, size_t pair_size, DSTCompareFn compare,
                                  DSTHashFn hash);
// Frees the names, the name list, the hash table and the record.
void rwt_symtab_free(RwtSymbolTable *table);

// The largest input label over all arcs of all states (0 when there is none).
int RWTLargestInputLabel(Aut *aut);

// Loads the file at path keyed by name into the record (its table, numbers,
// line count and largest number).
void RWTSymFileRead(RwtSymbolFile *file, const char *path);
// Frees whichever of the two is not null.
void RWTSymFileRelease(RwtSymbolTable *table, int *numbers);

// The line reader and field splitter of the two-column files (symbol tables
// and replacement lists).
// One physical line without its newline; false at the end of input when
// nothing was read, and when the stream failed (callers then tell the two
// apart with ferror). A line longer than 1022 characters sets *too_long and
// is kept only up to 1023 characters; the rest is not read.
bool rwt_read_line(FILE *f, std::string *line, bool *too_long);
// Splits the line at " \t\n\r\f" (a NUL byte ends it as its end does) into
// at most two words; returns how many it holds, or 3 when there are more.
int rwt_two_fields(const std::string &text, std::string words[2]);
