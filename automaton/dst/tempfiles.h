// Temporary output files that a stopped or failed run never leaves behind.
//
// A program writes a whole file under a temporary name beside the target
// and renames it into place when it is complete (AUTDump, the label files of
// tamsymbols and tamsubset). Until then the temporary file is pending, and it
// is removed however the process ends before the rename:
// - on exit() (the fatal hook and TAMReport end the program so), by an exit
//   handler;
// - on SIGINT, SIGTERM, SIGHUP and SIGXFSZ (a write past the file size
//   limit), by a signal handler, which then ends the process by the same
//   signal with its default action, so that the caller sees the usual
//   status. A signal that the process ignores when the first file is made
//   stays ignored, and a handler of the program's own is left in place.
//
// A folder can be pending as well (tamnumerals' private folder, into which
// its autcompile child writes); it is removed after the pending files in it.
// While a child started by aut_child_spawn runs, the signal handler first
// passes the signal on to the child and waits for it to end, so that nothing
// the child writes appears after the pending files are removed.
//
// The paths live in a fixed static table, prepared before the file exists,
// so that the signal handler only reads memory and calls unlink, rmdir,
// kill, waitpid, signal and raise. The catchable stop signals are blocked
// while a file is made, renamed or removed and while a child is started or
// reaped, so that a signal never finds the table half changed nor a file
// made but not yet in the table.
//
// All of this assumes a program of one thread. The table and the recorded
// child are global to the process and guarded only by signal masks, which
// belong to a thread: two threads making, committing or removing temporary
// files (or starting children) at once could corrupt the table, and a stop
// handled on another thread could find it half changed.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

// Makes a temporary file with mkstemp from the template (a path ending in
// "XXXXXX", replaced by the name made) and marks it pending. Returns the
// descriptor, or -1 with errno set (nothing made) when mkstemp fails, when
// the path is longer than the table holds, or when the table is full.
int aut_temp_create(std::string *path);
// Makes a temporary folder with mkdtemp from the template and marks it
// pending; false with errno set when nothing was made.
bool aut_temp_create_dir(std::string *path);
// Marks a path that another process is to create (a child's output) as
// pending; false with errno set when the table cannot take it.
bool aut_temp_expect(const std::string &path);
// Renames a pending file to target and ends its pending state; when the
// rename fails the file is removed and false returned.
bool aut_temp_commit(const std::string &path, const std::string &target);
// Removes a pending file (unlink) or folder (rmdir) and ends its pending
// state.
void aut_temp_remove(const std::string &path);

// Holds the catchable stop signals for the life of the object: a stop that
// comes meanwhile is handled when the object goes. A program that puts
// several files in place as one (tamsymbols' .lab and .scl) commits them all
// under one of these, so that a stop leaves all old or all new.
class AutStopSignalsHeld {
 public:
  AutStopSignalsHeld();
  ~AutStopSignalsHeld();
  AutStopSignalsHeld(const AutStopSignalsHeld &) = delete;
  AutStopSignalsHeld &operator=(const AutStopSignalsHeld &) = delete;
  // The signal mask before the object was made.
  const sigset_t &previous() const { return old_; }

 private:
  sigset_t old_;
};

// Starts a child process (posix_spawnp when search, else posix_spawn) with
// the caller's signal mask, and records it: a stop signal that ends this
// process while the child runs is passed on to it and waits for its end.
// One child at a time. Returns 0, or the error number of the spawn.
int aut_child_spawn(pid_t *pid, const char *file, bool search, char *const argv[],
                    char *const envp[]);
// Waits for the recorded child to end, forgets it and returns its wait
// status; -1 with errno set when it cannot be waited for.
int aut_child_wait(pid_t pid);

// Ends the process as a stop signal does: the pending files removed, then
// sig with its default action (status 128 + sig should it be blocked).
[[noreturn]] void aut_temp_stop(int sig);
