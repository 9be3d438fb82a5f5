// Fuzz target: automaton files through AUTLoad, for every registered class.
//
// Each input is loaded twice: from a regular file (where bodies may be
// mapped and counts are bounded by the file's size) and from a pipe (read
// into memory in bounded steps). Each machine that loads is walked arc by arc,
// its properties are computed, and it is dumped. Both sources must give the
// same answer: the same message, or the same dumped bytes. The dump must then
// load, walk and dump again to the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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

// Lazy machines (no state count of their own, "replace" among them) may be
// infinite: a grammar that recurses numbers new states for as long as it is
// walked. They are walked from the start up to this many states, and their
// properties are computed only when the walk reached the end.
constexpr int kLazyStates = 1024;

// Visits every state and arc (the first kLazyStates of a lazy machine); a
// loaded machine has been verified, so every destination is a state.
void walk(Aut *a) {
  if (!aut_class_flags(a->cls, AUTClassHasNumstates)) {
    AutStateIter states;
    state_iter_open(&states, a);
    int seen = 0, s;
    while (seen < kLazyStates && (s = state_iter_next(&states)) != -1) {
      ++seen;
      AutArcIter it = aut_arcs_open(a, s);
      for (const AutArc *arc = aut_arc_next(&it); !aut_arc_done(arc); arc = aut_arc_next(&it))
        if (arc->dest < 0) fuzz_finding("arc of state %d leads to %d", s, arc->dest);
      aut_arcs_close(&it);
    }
    state_iter_close(&states);
    if (seen == kLazyStates) return;
  }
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

// Loads the machine at path, walks it and dumps it to out. The machine is
// released inside the guard, so that a rejection at any step (some classes
// check their body state by state on first use) takes back all it made.
bool load_walk_dump(const std::string &path, const std::string &out) {
  return fuzz_guard([&] {
    Aut *a = AUTLoad(path.c_str());
    walk(a);
    AUTDump(out.c_str(), a);
    // A loaded machine goes with its release, also one whose components
    // refer back to the replace machine holding their array.
    aut_release(a);
  });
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
  for (const std::string *p : {&dump_path, &pipe_dump_path, &reload_path}) unlink(p->c_str());
  const bool file_ok = load_walk_dump(input_path, dump_path);
  const std::string file_message = fuzz_last_message();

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
      pipe_ok = load_walk_dump(pipe_path, pipe_dump_path);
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

  // What loaded and walked must dump, and the dump must load back to the
  // same bytes.
  const std::string first = fuzz_read_file(dump_path);
  if (piped && fuzz_read_file(pipe_dump_path) != first)
    fuzz_finding("the machines loaded from the file and from the pipe dump differently");
  if (!load_walk_dump(dump_path, reload_path))
    fuzz_finding("a dumped machine does not load back: %s", fuzz_last_message());
  if (fuzz_read_file(reload_path) != first)
    fuzz_finding("a dumped machine reloads to different bytes");
  return 0;
}
