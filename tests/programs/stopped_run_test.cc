// Runs stopped by a signal while they write their output: the temporary
// file beside the target is removed, the old output stays whole, and the run
// ends by the signal, as a shell's ulimit -f or a Ctrl-C expects.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(StoppedRun, AWritePastTheFileSizeLimitLeavesNoTemporaryFile) {
  const struct {
    const char *program;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> outputs;  // each holds "old" before the run
  } cases[] = {
      // An automaton file (AUTDump): an expression, and a word list.
      {"tamexpr", {"-l", "t.lab", "-F", "old.aut", "-s", "(a|b|c|d|e)^40"}, "", {"old.aut"}},
      {"tamwords", {"-l", "t.lab", "-F", "old.aut"}, "(a|b|c|d|e)^40\n", {"old.aut"}},
      // Label files, written by tamsymbols side by side.
      {"tamsymbols", {"-L", "t"}, "", {"t.lab", "t.scl"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    write_file(dir.file("t.sym"), "letters a b c d e\n");
    if (std::string(c.program) != "tamsymbols")
      write_file(dir.file("t.lab"), "<epsilon>\t0\na\t1\nb\t2\nc\t3\nd\t4\ne\t5\n");
    for (const std::string &out : c.outputs) write_file(dir.file(out), "old");
    const std::vector<std::string> before = list_dir(dir.path());
    RunOptions options;
    options.cwd = dir.path();
    options.stdin_text = c.input;
    options.file_size_limit = 1024;
    options.file_size_signal = true;
    RunResult r = run_program(c.program, c.args, options);
    EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
    EXPECT_EQ(list_dir(dir.path()), before);
    for (const std::string &out : c.outputs) EXPECT_EQ(read_file(dir.file(out)), "old") << out;
  }
}

}  // namespace
