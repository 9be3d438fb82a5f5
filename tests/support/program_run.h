// Test support: runs a built program (from build/bin) and collects its
// standard output, standard error and exit status.
#pragma once

#include <string>
#include <vector>

struct RunOptions {
  std::string cwd;         // working folder ("" keeps the test's own)
  std::string stdin_text;  // standard input (empty: an empty input)
  // Extra "NAME=value" entries, in order, each replacing inherited and
  // earlier entries of the same name; a bare "NAME" removes the variable.
  std::vector<std::string> env;
  long file_size_limit = -1;     // RLIMIT_FSIZE in bytes, -1 for none
  // With a file size limit: a write past it stops the run with SIGXFSZ, as
  // under a shell's ulimit, instead of failing with EFBIG.
  bool file_size_signal = false;
  long memory_limit = -1;        // RLIMIT_AS in bytes, -1 for none
  unsigned umask_value = 022;
  // Signals the program starts with ignored, as under nohup (SIGHUP); the
  // other stop signals (SIGHUP, SIGINT, SIGTERM) start with their default
  // action, whatever the tests themselves inherited.
  std::vector<int> ignored_signals;
  // Run as the unprivileged user nobody (65534) when the tests run as the
  // superuser, who may write any folder; as the tests' own user otherwise.
  bool unprivileged = false;
};

// Built with AddressSanitizer, whose programs cannot start under a memory
// limit (RunOptions::memory_limit): tests that need one skip.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct RunResult {
  int status;  // exit status, or 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

// The path of a built program: $TAMSEL_BIN_DIR (or the build's bin folder)
// followed by the name; a name that holds a slash is a path already.
std::string program_path(const std::string &name);

// Runs the program with argv[0] = name and the given arguments.
RunResult run_program(const std::string &name, const std::vector<std::string> &args,
                      const RunOptions &options = {});

// Starts the program as run_program does, but in the background, with
// standard input, output and error on /dev/null, and returns its process id
// (-1, with a test failure, when it cannot be started). The caller ends it
// with wait_program.
int start_program(const std::string &name, const std::vector<std::string> &args,
                  const RunOptions &options = {});
// Waits for a started program; its exit status, or 128 + the signal that
// killed it (-1 when it cannot be waited for).
int wait_program(int pid);
