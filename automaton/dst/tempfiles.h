// Temporary output files that a stopped or failed run never leaves behind.
//
// A program writes a whole file under a temporary name beside the target
// and renames it into place when it is complete (AUTDump, the label files of
// tamsymbols and tamsubset, tamnumerals' compiled fragments). Until then
// the temporary file is pending, and it is removed however the process ends
// before the rename:
// - on exit() (the fatal hook and TAMReport end the program so), by an exit
//   handler;
// - on SIGINT, SIGTERM, SIGHUP and SIGXFSZ (a write past the file size
//   limit), by a signal handler, which then ends the process by the same
//   signal with its default action, so that the caller sees the usual
//   status. A signal that the process ignores when the first file is made
//   stays ignored, and a handler of the program's own is left in place.
//
// The paths live in a fixed static table, prepared before the file exists,
// so that the signal handler only reads memory and calls unlink, signal and
// raise. The catchable stop signals are blocked while a file is made,
// renamed or removed, so that a signal never finds the table half changed
// nor a file made but not yet in the table.
#pragma once

#include <string>

// Makes a temporary file with mkstemp from the template (a path ending in
// "XXXXXX", replaced by the name made) and marks it pending. Returns the
// descriptor, or -1 with errno set (nothing made) when mkstemp fails, when
// the path is longer than the table holds, or when the table is full.
int aut_temp_create(std::string *path);
// Renames a pending file to target and ends its pending state; when the
// rename fails the file is removed and false returned.
bool aut_temp_commit(const std::string &path, const std::string &target);
// Removes a pending file (unlink) and ends its pending state.
void aut_temp_remove(const std::string &path);
