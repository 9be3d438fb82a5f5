// Runs stopped by a signal while they write their output: the temporary
// file beside the target is removed, the old output stays whole (for every
// output name, hard-linked or long), files put in place together are all old
// or all new, and the run ends by the signal, as a shell's ulimit -f or a
// Ctrl-C expects. (tamnumerals, stopped while its autcompile child runs, is
// tried in its own tests.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

// The environment that preloads the rename shim: every rename that succeeds
// is followed by a SIGTERM to the program. Under AddressSanitizer, whose
// runtime insists on being the first library loaded, that check is turned
// off (the shim only passes the call on).
std::vector<std::string> stop_after_every_rename() {
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + TAMSEL_STOP_AFTER_RENAME};
  if (kSanitized) {
    const char *inherited = getenv("ASAN_OPTIONS");
    std::string options = inherited && *inherited ? std::string(inherited) + ":" : "";
    env.push_back("ASAN_OPTIONS=" + options + "verify_asan_link_order=0");
  }
  return env;
}

// The two label files are put in place as a pair: a stop that comes right
// after the first rename (the preloaded shim sends one) is handled after the
// second, so both files are new, and no temporary file is left.
TEST(StoppedRun, AStopBetweenTheRenamesOfTheLabelFilesLeavesBothNew) {
  const struct {
    const char *program;
    std::vector<std::string> args;
    std::string stem;  // of the outputs
  } cases[] = {
      {"tamsymbols", {"-L", "t"}, "t"},
      {"tamsubset", {"-l", "in.lab", "-S", "in.scl", "-f", "m.aut", "-n", "sub"}, "sub"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    write_file(dir.file("t.sym"), "letters a b c d e\n");
    write_file(dir.file("in.sym"), "letters a b c d e\n");
    ASSERT_EQ(run_program("tamsymbols", {"in"}, options).status, 0);
    ASSERT_EQ(run_program("tamexpr", {"-l", "in.lab", "-F", "m.aut", "-s", "a b"}, options).status,
              0);
    const std::string lab = c.stem + ".lab", scl = c.stem + ".scl";
    write_file(dir.file(lab), "old");
    write_file(dir.file(scl), "old");
    const std::vector<std::string> before = list_dir(dir.path());
    options.env = stop_after_every_rename();
    RunResult r = run_program(c.program, c.args, options);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(list_dir(dir.path()), before);
    EXPECT_EQ(read_file(dir.file(lab)).substr(0, 11), "<epsilon>\t0");
    EXPECT_NE(read_file(dir.file(scl)).find("<sigma>\t"), std::string::npos);
  }
}

// An output that is hard-linked, or whose name leaves no room for a
// temporary name made from it, is still written beside it and renamed into
// place: a write stopped past the file size limit leaves the old file whole,
// and a run that ends well replaces the file (a hard link is replaced: the
// other name keeps the old contents) with the old permissions.
TEST(StoppedRun, AHardLinkedOrLongNamedOutputIsReplacedWhole) {
  const std::string long_stem(250, 'l');
  const struct {
    const char *program;
    std::vector<std::string> args;  // "@" stands for the stem
    std::vector<std::string> suffixes;  // of the outputs
  } writers[] = {
      {"tamexpr", {"-l", "t.lab", "-F", "@.aut", "-s", "(a|b|c|d|e)^40"}, {".aut"}},
      {"tamsymbols", {"-L", "@"}, {".lab", ".scl"}},
  };
  for (const auto &w : writers)
    for (bool linked : {true, false}) {
      SCOPED_TRACE(std::string(w.program) + (linked ? " hard link" : " long name"));
      TempDir dir;
      const std::string stem = linked ? "out" : long_stem;
      write_file(dir.file("t.lab"), "<epsilon>\t0\na\t1\nb\t2\nc\t3\nd\t4\ne\t5\n");
      write_file(dir.file(stem + ".sym"), "letters a b c d e\n");
      std::vector<std::string> args = w.args;
      for (std::string &a : args)
        if (a[0] == '@') a = stem + a.substr(1);
      for (const std::string &suffix : w.suffixes) {
        write_file(dir.file(stem + suffix), "old");
        chmod(dir.file(stem + suffix).c_str(), 0640);
        if (linked) {
          ASSERT_EQ(link(dir.file(stem + suffix).c_str(), dir.file("other" + suffix).c_str()), 0);
        }
      }
      const std::vector<std::string> before = list_dir(dir.path());
      RunOptions options;
      options.cwd = dir.path();
      options.file_size_limit = 1024;
      options.file_size_signal = true;
      RunResult r = run_program(w.program, args, options);
      EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
      EXPECT_EQ(list_dir(dir.path()), before);
      for (const std::string &suffix : w.suffixes)
        EXPECT_EQ(read_file(dir.file(stem + suffix)), "old") << suffix;

      options.file_size_limit = -1;
      r = run_program(w.program, args, options);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(list_dir(dir.path()), before);
      for (const std::string &suffix : w.suffixes) {
        SCOPED_TRACE(suffix);
        EXPECT_GT(read_file(dir.file(stem + suffix)).size(), 3u);
        struct stat st;
        ASSERT_EQ(stat(dir.file(stem + suffix).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_nlink, 1u);
        if (linked) {
          EXPECT_EQ(read_file(dir.file("other" + suffix)), "old");
        }
      }
    }
}

}  // namespace
