// Replacement lists and substitution: operations on replace automata after
// they are built.
//
// RWTMutate gives a replace automaton a new top while keeping its components
// (grammar compilation leaves an empty top, which the start symbol replaces).
// A list file pairs labels with automaton files, one pair a line:
//
//   SYMBOL PATH
//
// where the fields are separated by runs of blanks, tabs, newlines, carriage
// returns and form feeds, every line holds exactly two fields (no empty
// lines, no comments) and at most 1022 characters besides its newline.
// SYMBOL is a name of the given symbol table or, without one, a
// non-negative number in C notation; PATH is an automaton file. RWTSubstitute
// puts the listed automata into the component slots of their labels.
#pragma once

#include "automaton/automaton.h"
#include "rewrite/symtab.h"

struct RwtListEntry {
  int label;
  Aut *aut;  // one reference, owned by the list
};

struct RwtList {
  RwtListEntry *entries;  // DSTVec, in file order
  int count;
};

// Reads the list file at path (standard input for null), resolving symbols
// through table (keyed by name) or, without one, as numbers. Fatal: a file
// that cannot be opened ("Can't open %s -- RWTListLoad") or read ("Can't
// read %s -- RWTListLoad": a folder, a device error), a line too long or
// without exactly two fields ("<fault> on line <n> of <path>:\t<line> --
// RWTListLoad"), an unknown symbol, a bad automaton file.
RwtList *RWTListLoad(const char *path, RwtSymbolTable *table);
// Releases every listed automaton and frees the list.
void RWTListRelease(RwtList *list);

// A new replace automaton with r's components under the new top. AUTConsume
// uses up r and the caller's reference to top; AUTNorm copies top and the
// array and leaves r and top alone; AUTDelay shares them. Null for any other
// mode. Fatal when r is not of class "replace".
Aut *RWTMutate(Aut *r, Aut *top, int mode);

// A new replace automaton with r's top and array, where every list entry
// whose label has a slot (0 < label < the array's count) and whose automaton
// is not null takes that slot; a later entry for a label wins. r is used up.
// AUTConsume changes r's own array (every holder sees the new components);
// AUTNorm works on copies of the top and the array; AUTDelay shares the top
// and copies the array. Null for any other mode (r is then left alone).
// Fatal when r is not of class "replace".
Aut *RWTSubstitute(Aut *r, RwtList *list, int mode);
