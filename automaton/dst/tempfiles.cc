// Temporary output files removed on exit and on the catchable stop signals.
#include "automaton/dst/tempfiles.h"

#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A process has at most a few outputs under way at once (tamsymbols two,
// tamnumerals a folder, the child's file in it and its own result).
constexpr int kSlots = 16;

// One pending file or folder. The path is written before `used` is set,
// with the stop signals blocked, so the handler reads only whole paths.
struct Slot {
  volatile sig_atomic_t used;
  volatile sig_atomic_t folder;  // removed with rmdir, after the files
  char path[PATH_MAX];
};
Slot slots[kSlots];

// The running child of aut_child_spawn, 0 when there is none.
volatile sig_atomic_t child = 0;

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// Passes sig on to the running child and waits for its end (the child
// removes its own temporary files, or has put its output in place, so the
// pending names are final). Async-signal-safe.
void end_child(int sig) {
  const pid_t pid = (pid_t)child;
  if (pid <= 0) return;
  const int saved = errno;
  kill(pid, sig);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child = 0;
  errno = saved;
}

void remove_pending() {
  for (Slot &s : slots)
    if (s.used && !s.folder) unlink(s.path);
  for (Slot &s : slots)
    if (s.used && s.folder) rmdir(s.path);
}

// Removes the pending files, then ends the process by the same signal with
// its default action. Only async-signal-safe calls.
void on_stop_signal(int sig) {
  end_child(sig);
  remove_pending();
  signal(sig, SIG_DFL);
  raise(sig);  // delivered at once: the handler runs with SA_NODEFER
  _exit(128 + sig);
}

void at_exit() {
  end_child(SIGTERM);
  remove_pending();
  for (Slot &s : slots) s.used = 0;
}

// The exit handler and the signal handlers, installed once, when the
// program starts (below), or else before the first temporary file is made.
// A signal that is ignored, or that has a handler of its own, is left alone.
// Installing them at the start keeps the C library's record of exit
// handlers from growing later (an exit handler registered inside a fuzz
// target's guard would be freed by the guard and again at exit).
void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  atexit(at_exit);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_NODEFER;
  sigemptyset(&action.sa_mask);
  // The other stop signals wait while one is handled.
  for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kStopSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction mine = action;
    sigdelset(&mine.sa_mask, sig);
    sigaction(sig, &mine, nullptr);
  }
}

// Installs the handlers as the program starts.
struct InstallAtStart {
  InstallAtStart() { install_handlers(); }
} install_at_start;

// The slot of a pending path, or null.
Slot *find(const std::string &path) {
  for (Slot &s : slots)
    if (s.used && strcmp(s.path, path.c_str()) == 0) return &s;
  return nullptr;
}

// A free slot holding a copy of path (not yet in use), or null with errno
// set. Called with the stop signals held.
Slot *take_slot(const std::string &path) {
  if (path.size() >= sizeof slots[0].path) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  for (Slot &s : slots)
    if (!s.used) {
      memcpy(s.path, path.c_str(), path.size() + 1);
      return &s;
    }
  errno = EMFILE;
  return nullptr;
}

}  // namespace

AutStopSignalsHeld::AutStopSignalsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &old_);
}

AutStopSignalsHeld::~AutStopSignalsHeld() {
  const int saved = errno;
  sigprocmask(SIG_SETMASK, &old_, nullptr);
  errno = saved;
}

int aut_temp_create(std::string *path) {
  install_handlers();
  AutStopSignalsHeld held;
  Slot *slot = take_slot(*path);
  if (slot == nullptr) return -1;
  const int fd = mkstemp(slot->path);
  if (fd < 0) return -1;
  slot->folder = 0;
  slot->used = 1;
  *path = slot->path;
  return fd;
}

bool aut_temp_create_dir(std::string *path) {
  install_handlers();
  AutStopSignalsHeld held;
  Slot *slot = take_slot(*path);
  if (slot == nullptr || mkdtemp(slot->path) == nullptr) return false;
  slot->folder = 1;
  slot->used = 1;
  *path = slot->path;
  return true;
}

bool aut_temp_expect(const std::string &path) {
  install_handlers();
  AutStopSignalsHeld held;
  Slot *slot = take_slot(path);
  if (slot == nullptr) return false;
  slot->folder = 0;
  slot->used = 1;
  return true;
}

bool aut_temp_commit(const std::string &path, const std::string &target) {
  AutStopSignalsHeld held;
  const bool ok = rename(path.c_str(), target.c_str()) == 0;
  const int saved = errno;
  if (!ok) unlink(path.c_str());
  if (Slot *s = find(path)) s->used = 0;
  errno = saved;
  return ok;
}

void aut_temp_remove(const std::string &path) {
  AutStopSignalsHeld held;
  Slot *s = find(path);
  if (s != nullptr && s->folder)
    rmdir(path.c_str());
  else
    unlink(path.c_str());
  if (s != nullptr) s->used = 0;
}

int aut_child_spawn(pid_t *pid, const char *file, bool search, char *const argv[],
                    char *const envp[]) {
  install_handlers();
  AutStopSignalsHeld held;
  posix_spawnattr_t attr;
  int rc = posix_spawnattr_init(&attr);
  if (rc != 0) return rc;
  // The child starts with the mask the caller had, not the held one.
  rc = posix_spawnattr_setsigmask(&attr, &held.previous());
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  if (rc == 0)
    rc = search ? posix_spawnp(pid, file, nullptr, &attr, argv, envp)
                : posix_spawn(pid, file, nullptr, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  if (rc == 0) child = *pid;
  return rc;
}

int aut_child_wait(pid_t pid) {
  // The child is waited for without being reaped: until it is reaped below
  // its process id cannot be taken by another process, so a stop handled
  // meanwhile signals (and reaps) the right one.
  siginfo_t info;
  while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) != 0)
    if (errno != EINTR) return -1;
  AutStopSignalsHeld held;
  int status;
  const pid_t got = waitpid(pid, &status, 0);
  const int saved = errno;
  if (child == pid) child = 0;
  errno = saved;
  return got == pid ? status : -1;
}

void aut_temp_stop(int sig) {
  {
    AutStopSignalsHeld held;
    end_child(sig);
    remove_pending();
    for (Slot &s : slots) s.used = 0;
    signal(sig, SIG_DFL);
    raise(sig);  // pending until the signals are no longer held
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + sig);
}
