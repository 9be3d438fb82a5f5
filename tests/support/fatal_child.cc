// Many possibly fatal calls in one child process.
#include "tests/support/fatal_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "automaton/automaton.h"

namespace {

// Carries the exact text the default fatal hook would have printed, "ERROR: <msg>.\n", so the
// parent can compare it byte for byte.
struct FatalThrown {
  std::string message;
};

// Installed as the fatal hook in the child only: it throws instead of ending the process, so the
// stack unwinds out of the running case into the catch below and the next case still runs.
void throwing_fatal(const char *message) {
  throw FatalThrown{std::string("ERROR: ") + message + ".\n"};
}

// Appends the int in native byte order; the parent reads it back with memcpy on the same machine,
// so the order matches.
void put(std::string *out, int32_t v) { out->append((const char *)&v, 4); }

}  // namespace

std::vector<FatalOutcome> run_cases_in_child(const std::vector<std::function<void()>> &cases,
                                             std::string *crash) {
  int results[2];
  if (pipe(results) != 0) abort();
  // Flushes buffered output before forking so that the child does not write the parent's pending
  // text a second time.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(results[0]);
    error_hooks.fatal = throwing_fatal;
    for (const auto &run : cases) {
      std::string record;
      try {
        run();
        put(&record, 0);
        put(&record, 0);
      } catch (const FatalThrown &e) {
        put(&record, 1);
        put(&record, (int32_t)e.message.size());
        record += e.message;
      }
      // Each record (flag, length, message; a normal case is 8 zero bytes) is written as soon as
      // its case ends, so a later crash cannot lose it.
      if (write(results[1], record.data(), record.size()) != (ssize_t)record.size()) _exit(92);
    }
    // Leave without exit handlers: the cases may have left things behind.
    _exit(0);
  }
  // The parent must close its own write end, or the read below would never see end of input after
  // the child exits.
  close(results[1]);
  std::string data;
  char buf[4096];
  for (ssize_t k; (k = read(results[0], buf, sizeof buf)) > 0;) data.append(buf, (size_t)k);
  close(results[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<FatalOutcome> outcomes;
  for (size_t pos = 0; pos + 8 <= data.size();) {
    int32_t head[2];
    memcpy(head, data.data() + pos, 8);
    FatalOutcome o;
    o.fatal = head[0] != 0;
    o.message = data.substr(pos + 8, (size_t)head[1]);
    outcomes.push_back(o);
    pos += 8 + (size_t)head[1];
  }
  crash->clear();
  // The crash names outcomes.size(), the count of complete records: a crash in the third case
  // leaves two records and reports "in case 2", counting from zero.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    *crash = "child ended with status " + std::to_string(status) + " in case " +
             std::to_string(outcomes.size());
  return outcomes;
}
