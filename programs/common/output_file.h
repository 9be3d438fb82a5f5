// Output files written completely or not at all.
//
// The text goes to a temporary file made with mkstemp in the target's own
// folder (aut_output_open, as AUTDump writes), with the permissions of the
// file it replaces (a new file those a new file would get: 0666 less the
// umask); commit flushes it, checks the close, and renames it over the
// target. A symbolic link named as the output stays: the file it leads to is
// the target. A hard link is replaced: the file's other names keep the old
// contents.
// A file that is never committed is removed: by discard, by the destructor,
// or, when the program ends through exit() on an error or is stopped by
// SIGINT, SIGTERM, SIGHUP or SIGXFSZ, by the handlers of
// automaton/dst/tempfiles.h.
// So a failed run never leaves a half-written file, and a program may name
// its output like one of its inputs without truncating what it still reads.
// A target that exists and is not a regular file (a device, a pipe), a file
// that the user may not write, and a file in a folder that takes no new
// file, are opened in place instead.
#pragma once

#include <cstdio>
#include <string>

class TamOutputFile {
 public:
  TamOutputFile() = default;
  ~TamOutputFile();
  TamOutputFile(const TamOutputFile &) = delete;
  TamOutputFile &operator=(const TamOutputFile &) = delete;

  // Makes the temporary file for the target path; false when it cannot.
  bool open(const std::string &path);
  // The stream to write; valid between open and commit or discard.
  FILE *stream() const { return stream_; }
  const std::string &path() const { return path_; }
  // Writes the bytes; false when the write failed.
  bool write(const std::string &bytes);
  // The system's reason for the last step that failed, as ": REASON"
  // (strerror), or "" when the system gave none: for the messages that
  // name the file.
  std::string reason() const;
  // Flushes and closes the temporary file;
  // false (and the temporary file removed) when a write or the close failed.
  // A program writing several files closes them all before it commits any.
  bool close();
  // Closes the file when still open, then renames it into place; false (and
  // the temporary file removed) when any step failed.
  bool commit();
  // Closes and removes the temporary file.
  void discard();

 private:
  std::string path_;    // as named, for messages
  std::string target_;  // where the links of path_ lead
  std::string temp_;
  FILE *stream_ = nullptr;
  bool closed_ = false;  // closed and not yet renamed
  bool direct_ = false;  // writing the target itself
  int error_ = 0;        // errno of the last step that failed
};

// Commits two files that belong together (a label file and its class file)
// with the stop signals held, so that a stop between the two renames waits
// for the second and leaves both old or both new; the run ends, if it must,
// once the signals are no longer held. The second is not renamed when the
// first fails. Returns the file that failed, or nullptr.
const TamOutputFile *tam_commit_together(TamOutputFile &first, TamOutputFile &second);
