// Names of outputs that every program refuses: an empty name names no file.
// Taken as given, it would make hidden files (tamsubset -n "" writes .lab
// and .scl) or fail only once the work is done ("write failed, file=\"\"").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(OutputNames, AnEmptyNameIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  write_file(dir.file("t.sym"), "letters a b\n");
  ASSERT_EQ(run_program("tamsymbols", {"-L", "t"}, options).status, 0);
  ASSERT_EQ(run_program("tamexpr", {"-l", "t.lab", "-F", "ab.aut", "-s", "a b"}, options).status,
            0);
  write_file(dir.file("in.txt"), "0 1 a\n1\n");
  const std::string refused = "  (input line 0)\nExiting.\n";
  // A file named .sym that an empty name would read.
  write_file(dir.file(".sym"), "letters a b\n");
  const struct {
    const char *program;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"tamsymbols", {""}, "Empty name for the symbol file" + refused},
      {"tamsubset", {"-l", "t.lab", "-S", "t.scl", "-f", "ab.aut", "-n", ""},
       "Empty name for -n" + refused},
      // The compilers' common -F.
      {"tamexpr", {"-l", "t.lab", "-F", "", "-s", "a"}, "Empty name for -F" + refused},
      {"tamwords", {"-l", "t.lab", "-F", ""}, "Empty name for -F" + refused},
      {"tamarcs", {"-F", "", "-l", "t.lab"}, "Empty name for -F" + refused},
      // tamnumerals' intermediate file.
      {"tamnumerals", {"-l", "t.lab", "-S", "t.scl", "-i", "", "ab.aut"},
       "Empty name for -i" + refused},
      {"autcompile", {"-i", "t.lab", "-F", "", "in.txt"}, "autcompile: empty name for -F\n"},
  };
  const std::vector<std::string> before = list_dir(dir.path());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    RunResult r = run_program(c.program, c.args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(list_dir(dir.path()), before);
  }
}

}  // namespace
