// Label sets: the toolkit's vocabulary, mapping the symbol names users write
// to the integer labels automata carry, and labels back to names.
//
// Every compiler builds one set at start-up from the basic label file (-l)
// and, optionally, the superclass file (-S). Both are plain text: each line
// holds a name (a run of non-blank characters), blanks and a decimal number;
// anything after the number is ignored and a line without both is skipped
// silently. In a basic label file NAME NUMBER gives NAME the label NUMBER
// (several lines with one name give it alternate encodings, the first being
// primary); label 0 is the empty string ("<epsilon>" by convention). In a
// superclass file CLASS NUMBER adds NUMBER to the members of CLASS. Numbers
// are 0 .. 2147483647: a line whose number lies outside that range (a
// negative one, or one too large for an int) is refused with a warning
// naming the line, and so is a line that holds a NUL byte ("NUL byte in
// line").
#pragma once

#include <cstddef>

#include "automaton/automaton.h"
#include "toolkit/globals.h"
#include "toolkit/messages.h"

// The kind of a name.
enum TamLabelKind : int {
  TAMBasicLabel = 0,       // a name of the basic label file
  TAMSuperClassLabel = 1,  // a class name of the superclass file
  TAMTag = 2,              // a tag category (made by tamsymbols)
  TAMFeature = 3,          // a feature (named in messages only)
};

// "TAMBasicLabel", "TAMSuperClassLabel", "TAMTag", "TAMFeature".
extern const char *const tam_label_kind_names[4];

// A record of the number table: the first name recorded for a label.
struct TamLabelName {
  int label;
  char *name;  // owned
};

// A record of the name table. `labels[0]` is the name's primary label; the
// further numbers are alternate encodings (basic labels), members
// (superclasses), or the attributes of a tag category (names beginning with
// "_"), in the order they were added.
struct TamLabelEntry {
  char *name;   // owned
  int *labels;  // owned
  int count;
  int capacity;  // slots allocated behind labels
  int kind;      // a TamLabelKind
};

struct TamLabelSet {
  char *name;        // the set's name, used in messages
  DSTHash *numbers;  // TamLabelName records keyed by label
  DSTHash *names;    // TamLabelEntry records keyed by name
  // The distinct nonzero labels of the basic label file, ascending once the
  // file is loaded.
  int *labels;
  int next;      // append position in labels
  int max;       // largest label of the basic label file (0 before any)
  int count;     // labels in the list
  int capacity;  // the list's capacity: 200, growing by 200 (the rewrite
                 // markers are placed just above it, so it stays exact)
  Aut *any_string;  // the machine of all labels, built on first use; owned
  size_t storage;   // ints allocated behind labels (grows geometrically)
};

// Logical capacity of a new label list and its growth step.
constexpr int kTamLabelListStep = 200;

// Stores in *place a new empty set named by a copy of name.
void TAMCreateLabelSet(TamLabelSet **place, const char *name);
// Frees the set, its tables, names and list, and releases its cached
// machine. A null set is ignored.
void TAMDestroyLabelSet(TamLabelSet *set);
// The number-table record of the label, or null.
TamLabelName *TAMFindLabel(int label, TamLabelSet *set);
// The entry of the name (exact match), or null.
TamLabelEntry *TAMFindName(const char *name, TamLabelSet *set);
// Records label -> name and appends the label to the list. A label that
// already has a name keeps it (with a warning naming line).
void TAMAddInt2String(int label, const char *name, TamLabelSet *set, int line);
// Adds label to the name's entry, creating it with the kind. A kind clash
// (unless the name begins with "_") is a warning and adds nothing.
void TAMAddString2Int(const char *name, int label, TamLabelSet *set, int line, int kind);
// Creates the set named set_name in *place and fills it from the basic label
// file and, when superclass_path is not null, the superclass file. A file
// that cannot be opened ends the program ("Can't open %s ", status 1), and
// so does one that fails to read ("Can't read %s ", a folder for one).
// Names and words quoted in warnings are cut by aut_quote.
void TAMBuildLabelSet(const char *labels_path, const char *superclass_path, TamLabelSet **place,
                      const char *set_name);
// A new string (free it with mem_hooks.free) holding the path cut before its
// first ".lab"; the whole path when it holds none; null for a null path.
char *TAMLabelSetName(const char *path);
// Ascending comparison of two ints.
int tam_int_compare(const void *a, const void *b);

// One line of a label file, as scanned: the name (not terminated) and the
// number, or the second word when it is not a usable number.
struct TamLabelLine {
  const char *name;
  size_t name_length;
  int number;
  const char *word;  // the second word, for messages
  size_t word_length;
};

enum TamLabelLineResult {
  kTamLabelLineNone,       // no name, a name alone, or a second word that is
                           // no number: not an entry
  kTamLabelLineEntry,      // a name and a number 0 .. 2147483647
  kTamLabelLineBadNumber,  // a number outside 0 .. 2147483647
};

// Scans one line (or chunk) of a label file.
TamLabelLineResult tam_scan_label_line(const char *text, TamLabelLine *out);
