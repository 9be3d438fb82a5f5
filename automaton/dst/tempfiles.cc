// Temporary output files removed on exit and on the catchable stop signals.
#include "automaton/dst/tempfiles.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A process has at most a few outputs under way at once (tamsymbols two,
// tamnumerals a fragment and its result).
constexpr int kSlots = 16;

// One pending file. The path is written before `used` is set, with the stop
// signals blocked, so the handler reads only whole paths.
struct Slot {
  volatile sig_atomic_t used;
  char path[PATH_MAX];
};
Slot slots[kSlots];

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

void remove_pending() {
  for (Slot &s : slots)
    if (s.used) unlink(s.path);
}

// Removes the pending files, then ends the process by the same signal with
// its default action. Only async-signal-safe calls.
void on_stop_signal(int sig) {
  remove_pending();
  signal(sig, SIG_DFL);
  raise(sig);  // delivered at once: the handler runs with SA_NODEFER
  _exit(128 + sig);
}

void at_exit() {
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

// Blocks the stop signals for the life of the object.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~StopSignalsBlocked() {
    const int saved = errno;
    sigprocmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  StopSignalsBlocked(const StopSignalsBlocked &) = delete;
  StopSignalsBlocked &operator=(const StopSignalsBlocked &) = delete;

 private:
  sigset_t old_;
};

// The slot of a pending path, or null.
Slot *find(const std::string &path) {
  for (Slot &s : slots)
    if (s.used && strcmp(s.path, path.c_str()) == 0) return &s;
  return nullptr;
}

}  // namespace

int aut_temp_create(std::string *path) {
  install_handlers();
  if (path->size() >= sizeof slots[0].path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  StopSignalsBlocked blocked;
  Slot *free_slot = nullptr;
  for (Slot &s : slots)
    if (!s.used) {
      free_slot = &s;
      break;
    }
  if (free_slot == nullptr) {
    errno = EMFILE;
    return -1;
  }
  memcpy(free_slot->path, path->c_str(), path->size() + 1);
  const int fd = mkstemp(free_slot->path);
  if (fd < 0) return -1;
  free_slot->used = 1;
  *path = free_slot->path;
  return fd;
}

bool aut_temp_commit(const std::string &path, const std::string &target) {
  StopSignalsBlocked blocked;
  const bool ok = rename(path.c_str(), target.c_str()) == 0;
  const int saved = errno;
  if (!ok) unlink(path.c_str());
  if (Slot *s = find(path)) s->used = 0;
  errno = saved;
  return ok;
}

void aut_temp_remove(const std::string &path) {
  StopSignalsBlocked blocked;
  unlink(path.c_str());
  if (Slot *s = find(path)) s->used = 0;
}
