// Fuzz target: automaton files through AUTLoad, for every registered class.
//
// Each input is loaded twice: from a regular file (where bodies may be
// mapped and counts are bounded by the file's size) and from a pipe (read
// into memory in bounded steps). Both must give the same answer: the same
// message, or machines that dump the same bytes. A machine that loads is
// walked arc by arc, its properties are computed, and it is dumped, loaded
// again and dumped again: the two dumps must be identical.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "automaton/automaton.h"
#include "tests/fuzz/harness/guard.h"

namespace {

std::string input_path, dump_path, reload_path, pipe_dump_path;
size_t pipe_capacity = 0;

// The message with every mention of both paths taken out, so that the
// answers for the file and for the pipe can be compared (the input itself may
// hold either path, inside a class name for one).
std::string neutral(const char *message, const std::string &path, const std::string &other) {
  std::string m = message;
  for (const std::string *p : {&path, &other})
    for (size_t at; !p->empty() && (at = m.find(*p)) != std::string::npos;) m.erase(at, p->size());
  return m;
}

// Messages are cut at the size of the message buffer, and the two paths
// differ in length, so a cut message may end inside either path: such
// answers may differ only in their last `slack` bytes.
bool same_answer(const std::string &a, const std::string &b, bool cut, size_t slack) {
  if (!cut) return a == b;
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i + slack >= n;
}

// Visits every state and arc; a loaded machine has been verified, so every
// destination is a state.
void walk(Aut *a) {
  const int n = AUTStateCount(a);
  const int start = a->cls->start(a);
  if (start < -1 || start >= n) fuzz_finding("start %d of a machine of %d states", start, n);
  for (int s = 0; s < n; ++s) {
    (void)a->cls->final(a, s);
    (void)a->cls->potential(a, s);
    AutArcIter it = aut_arcs_open(a, s);
    for (const AutArc *arc = aut_arc_next(&it); !aut_arc_done(arc); arc = aut_arc_next(&it))
      if (arc->dest < 0 || arc->dest >= n)
        fuzz_finding("arc of state %d leads to %d in a machine of %d states", s, arc->dest, n);
    aut_arcs_close(&it);
  }
  AUTQueryProps(a, AUTPropAll);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  const std::string &dir = fuzz_scratch_dir();
  input_path = dir + "/input.aut";
  dump_path = dir + "/dump.aut";
  reload_path = dir + "/reload.aut";
  pipe_dump_path = dir + "/pipe.aut";
  // A pipe holds the whole input before the reader starts; inputs larger
  // than it can hold are read from the file only.
  int fds[2];
  if (pipe(fds) == 0) {
    int size = fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    if (size < 0) size = fcntl(fds[0], F_GETPIPE_SZ);
    pipe_capacity = size > 0 ? (size_t)size : 0;
    close(fds[0]);
    close(fds[1]);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_write_file(input_path, data, size);
  Aut *from_file = nullptr;
  const bool file_ok = fuzz_guard([&] { from_file = AUTLoad(input_path.c_str()); });
  const std::string file_message = fuzz_last_message();

  Aut *from_pipe = nullptr;
  bool piped = false, pipe_ok = false;
  std::string pipe_path, pipe_message;
  int fds[2];
  if (size <= pipe_capacity && pipe2(fds, O_CLOEXEC) == 0) {
    // A new pipe holds 64 KiB; more only for inputs that need it.
    if ((size <= 65536 || fcntl(fds[0], F_SETPIPE_SZ, (int)pipe_capacity) >= (int)size) &&
        (size == 0 || write(fds[1], data, size) == (ssize_t)size)) {
      close(fds[1]);
      pipe_path = "/proc/self/fd/" + std::to_string(fds[0]);
      piped = true;
      pipe_ok = fuzz_guard([&] { from_pipe = AUTLoad(pipe_path.c_str()); });
      pipe_message = fuzz_last_message();
    } else {
      close(fds[1]);
    }
    close(fds[0]);
  }

  if (piped) {
    const std::string file_answer = neutral(file_message.c_str(), input_path, pipe_path);
    const std::string pipe_answer = neutral(pipe_message.c_str(), input_path, pipe_path);
    if (file_ok != pipe_ok ||
        !same_answer(file_answer, pipe_answer,
                     std::max(file_message.size(), pipe_message.size()) + 1 >= kAutMessageSize,
                     std::max(input_path.size(), pipe_path.size()) + 32))
      fuzz_finding("file and pipe disagree: file %s \"%s\", pipe %s \"%s\"",
                   file_ok ? "loads" : "fails", file_message.c_str(),
                   pipe_ok ? "loads" : "fails", pipe_message.c_str());
  }
  if (!file_ok) return 0;

  // Whatever loads must walk, dump and load back without complaint.
  Aut *reloaded = nullptr;
  if (!fuzz_guard([&] {
        walk(from_file);
        AUTDump(dump_path.c_str(), from_file);
        reloaded = AUTLoad(dump_path.c_str());
        walk(reloaded);
        AUTDump(reload_path.c_str(), reloaded);
        if (from_pipe) AUTDump(pipe_dump_path.c_str(), from_pipe);
      }))
    fuzz_finding("a machine that loaded cannot be walked, dumped or reloaded: %s",
                 fuzz_last_message());
  const std::string first = fuzz_read_file(dump_path);
  if (fuzz_read_file(reload_path) != first)
    fuzz_finding("a dumped machine reloads to different bytes");
  if (from_pipe && fuzz_read_file(pipe_dump_path) != first)
    fuzz_finding("the machines loaded from the file and from the pipe dump differently");
  aut_release(reloaded);
  aut_release(from_file);
  if (from_pipe) aut_release(from_pipe);
  return 0;
}
