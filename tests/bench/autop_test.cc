// autop end to end: every operation on small machines written with
// autcompile, the result file read back and compared as text; the reports of
// sssp and info; -t; and the errors of the command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "tests/support/aut_text.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

// A weighted acceptor with an epsilon arc, a loop and an unreachable state.
const char kWeighted[] =
    "0 1 1 1\n0 2 1 2\n0 3 0 0.5\n1 4 2\n2 4 2 0.25\n2 2 3 1\n3 4 3\n4 0\n5 4 1\n";
// A costless deterministic acceptor of {12, 23}.
const char kWords[] = "0 1 1\n0 2 2\n1 3 2\n2 3 3\n3\n";
// Transducers: 1:2 2:3 or 3:0 then final 1.5; a one-state rewrite 2->4, 3->5.
const char kTransducer[] = "0 1 1 2 0.5\n1 2 2 3\n0 2 3 0\n2 1.5\n";
const char kRewrite[] = "0 0 2 4\n0 0 3 5 0.25\n0 0 0 6\n0\n";
// The largest label.
const char kLargestLabel[] = "0 1 2147483647\n1\n";
// 1 at cost 3, and the empty string: the start is final.
const char kFinalStart[] = "0 1 1 3\n0\n1\n";
// {12}, for the difference.
const char kOne[] = "0 1 1\n1 2 2\n2\n";
// Two paths on label 1 that determinization joins: 1 2 / 2 and 1 3 / 2.
const char kNondet[] = "0 1 1 1\n0 2 1 2\n1 3 2 1\n2 3 3 0\n3\n";
// {12, 32}: states 1 and 2 are equivalent.
const char kRedundant[] = "0 1 1\n0 2 3\n1 3 2\n2 3 2\n3\n";
// A weighted transducer whose states 1 and 2 have equal futures.
const char kEqualFutures[] = "0 1 1 2 1\n0 2 3 4 2\n1 3 5 6 0.5\n2 3 5 6 0.5\n3 1\n";
// (12|32)*: a cycle through two equivalent states, for the cyclic minimizer.
const char kCycle[] = "0 1 1\n1 0 2\n0 2 3\n2 0 2\n0\n";
// {12, 32} with an arc into a dead state, which minimization drops.
const char kDeadEnd[] = "0 1 1\n0 2 3\n1 3 2\n2 3 2\n0 4 4\n3\n";

class Autop : public testing::Test {
 protected:
  void SetUp() override {
    options.cwd = dir.path();
    compile("wa.aut", kWeighted, false);
    compile("b.aut", kWords, false);
    compile("t.aut", kTransducer, true);
    compile("r.aut", kRewrite, true);
    compile("one.aut", kOne, false);
    compile("nd.aut", kNondet, false);
    compile("red.aut", kRedundant, false);
    compile("ef.aut", kEqualFutures, true);
    compile("cyc.aut", kCycle, false);
    compile("dead.aut", kDeadEnd, false);
    compile("fs.aut", kFinalStart, false);
    compile("big.aut", kLargestLabel, false);
  }
  void compile(const std::string &name, const std::string &text, bool transducer) {
    write_file(dir.file(name + ".txt"), text);
    std::vector<std::string> args{"-F", name, name + ".txt"};
    if (transducer) args.insert(args.begin(), "-t");
    RunResult r = run_program("autcompile", args, options);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  RunResult autop(const std::vector<std::string> &args) {
    return run_program("autop", args, options);
  }
  // The machine in a file of the folder, as text.
  std::string machine(const std::string &name) {
    Aut *a = AUTLoad(dir.file(name).c_str());
    std::string text = aut_to_text(a);
    aut_release(a);
    return text;
  }
  TempDir dir;
  RunOptions options;
};

struct OpCase {
  std::vector<std::string> args;  // "-F out.aut" is added after the operation
  const char *expected;           // the result as text
};

const OpCase kOpCases[] = {
    {{"copy", "wa.aut"}, R"(acceptor
states 6
start 0
0 -> 1 1/1
0 -> 2 1/2
0 -> 3 0/0.5
1 -> 4 2
2 -> 4 2/0.25
2 -> 2 3/1
3 -> 4 3
final 4
5 -> 4 1
)"},
    {{"copy", "-c", "const", "b.aut"}, R"(acceptor
states 4
start 0
0 -> 1 1
0 -> 2 2
1 -> 3 2
2 -> 3 3
final 3
)"},
    // The packed class lays the states out anew.
    {{"copy", "-c", "packed", "b.aut"}, R"(acceptor
states 4
start 3
final 0
1 -> 0 3
2 -> 0 2
3 -> 1 2
3 -> 2 1
)"},
    {{"union", "b.aut", "wa.aut"}, R"(acceptor
states 10
start 0
0 -> 1 1
0 -> 2 2
0 -> 4 0
1 -> 3 2
2 -> 3 3
final 3
4 -> 5 1/1
4 -> 6 1/2
4 -> 7 0/0.5
5 -> 8 2
6 -> 8 2/0.25
6 -> 6 3/1
7 -> 8 3
final 8
9 -> 8 1
)"},
    {{"concat", "b.aut", "one.aut"}, R"(acceptor
states 7
start 0
0 -> 1 1
0 -> 2 2
1 -> 3 2
2 -> 3 3
3 -> 4 0
4 -> 5 1
5 -> 6 2
final 6
)"},
    {{"closure", "b.aut"}, R"(acceptor
states 5
start 4
0 -> 1 1
0 -> 2 2
1 -> 3 2
2 -> 3 3
3 -> 0 0
final 3
4 -> 0 0
final 4
)"},
    {{"closure", "-p", "b.aut"}, R"(acceptor
states 4
start 0
0 -> 1 1
0 -> 2 2
1 -> 3 2
2 -> 3 3
3 -> 0 0
final 3
)"},
    {{"rmeps", "wa.aut"}, R"(acceptor
states 4
start 0
0 -> 1 1/1
0 -> 2 1/2
0 -> 3 3/0.5
1 -> 3 2
2 -> 3 2/0.25
2 -> 2 3/1
final 3
)"},
    {{"determinize", "nd.aut"}, R"(acceptor
states 3
start 0
0 -> 1 1/1
1 -> 2 2/1
1 -> 2 3/1
final 2
)"},
    {{"minimize", "red.aut"}, R"(acceptor
states 3
start 0
0 -> 1 1
0 -> 1 3
1 -> 2 2
final 2
)"},
    {{"minimize", "cyc.aut"}, R"(acceptor
states 2
start 0
0 -> 1 1
0 -> 1 3
final 0
1 -> 0 2
)"},
    {{"minimize", "dead.aut"}, R"(acceptor
states 3
start 0
0 -> 1 1
0 -> 1 3
1 -> 2 2
final 2
)"},
    {{"minimize-encoded", "ef.aut"}, R"(transducer
states 3
start 0
0 -> 1 1:2/1
0 -> 1 3:4/2
1 -> 2 5:6/0.5
final 2 1
)"},
    {{"push", "t.aut"}, R"(transducer
states 3
start 0
0 -> 1 1:2/0.5
0 -> 2 3:0
potential 0 1.5
1 -> 2 2:3
potential 1 1.5
final 2 1.5
potential 2 1.5
)"},
    {{"push", "-p", "nd.aut"}, R"(acceptor
states 4
start 0
0 -> 1 1
0 -> 2 1
1 -> 3 2
potential 1 1
2 -> 3 3
potential 2 2
final 3 2
potential 3 2
)"},
    {{"prune", "-w", "1", "wa.aut"}, R"(acceptor
states 4
start 0
0 -> 1 1/1
0 -> 2 0/0.5
1 -> 3 2
2 -> 3 3
final 3
)"},
    // Within 2^-10 of the best path counts as on it; below that no path is
    // within a negative threshold, the start not even: nothing stays.
    {{"prune", "-w", "-0.0009765625", "wa.aut"}, R"(acceptor
states 3
start 0
0 -> 1 0/0.5
1 -> 2 3
final 2
)"},
    {{"prune", "-w", "-0.001", "wa.aut"}, R"(acceptor
states 0
start -1
)"},
    // The search settles three states (the super-final pseudo state takes
    // no place): the best path alone stays, its final cost with it.
    {{"prune", "-n", "4", "wa.aut"}, R"(acceptor
states 3
start 0
0 -> 1 0/0.5
1 -> 2 3
final 2
)"},
    // One state: the empty string at the start, the best path, stays.
    {{"prune", "-n", "2", "fs.aut"}, R"(acceptor
states 1
start 0
final 0
)"},
    {{"minimize-encoded", "big.aut"}, R"(acceptor
states 2
start 0
0 -> 1 2147483647
final 1
)"},
    {{"trim", "wa.aut"}, R"(acceptor
states 5
start 0
0 -> 1 1/1
0 -> 2 1/2
0 -> 3 0/0.5
1 -> 4 2
2 -> 4 2/0.25
2 -> 2 3/1
3 -> 4 3
final 4
)"},
    {{"compose", "t.aut", "r.aut"}, R"(transducer
states 7
start 0
0 -> 1 0:6
0 -> 2 1:4/0.5
0 -> 6 3:0
0 -> 4 3:6
1 -> 1 0:6
1 -> 2 1:4/0.5
2 -> 3 0:6
2 -> 4 2:5/0.25
3 -> 3 0:6
3 -> 4 2:5/0.25
4 -> 5 0:6
final 4 1.5
5 -> 5 0:6
final 5 1.5
final 6 1.5
)"},
    {{"intersect", "wa.aut", "b.aut"}, R"(acceptor
states 4
start 0
0 -> 1 1/1
0 -> 3 1/2
1 -> 2 2
final 2
3 -> 2 2/0.25
)"},
    {{"difference", "b.aut", "one.aut"}, R"(acceptor
states 3
start 0
0 -> 1 2
1 -> 2 3
final 2
)"},
    {{"arcsort", "wa.aut"}, R"(acceptor
states 6
start 0
0 -> 3 0/0.5
0 -> 1 1/1
0 -> 2 1/2
1 -> 4 2
2 -> 4 2/0.25
2 -> 2 3/1
3 -> 4 3
final 4
5 -> 4 1
)"},
    {{"arcsort", "-s", "output", "t.aut"}, R"(transducer
states 3
start 0
0 -> 2 3:0
0 -> 1 1:2/0.5
1 -> 2 2:3
final 2 1.5
)"},
    {{"arcsort", "-s", "cost", "wa.aut"}, R"(acceptor
states 6
start 0
0 -> 3 0/0.5
0 -> 1 1/1
0 -> 2 1/2
1 -> 4 2
2 -> 4 2/0.25
2 -> 2 3/1
3 -> 4 3
final 4
5 -> 4 1
)"},
};

TEST_F(Autop, EveryOperationWritesItsResult) {
  for (const OpCase &c : kOpCases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"-F", "out.aut"});
    std::string line;
    for (const std::string &a : args) line += a + " ";
    SCOPED_TRACE(line);
    RunResult r = autop(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(machine("out.aut"), c.expected);
  }
}

TEST_F(Autop, CopyWritesTheClassAsked) {
  ASSERT_EQ(autop({"copy", "-c", "const", "-F", "c.aut", "wa.aut"}).status, 0);
  RunResult r = autop({"info", "c.aut"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "states 6\narcs 8\ntype acceptor\nclass const\n");
  EXPECT_EQ(machine("c.aut"), machine("wa.aut"));
}

TEST_F(Autop, ReportsAndStandardOutput) {
  const struct {
    std::vector<std::string> args;
    const char *out;
  } cases[] = {
      {{"sssp", "wa.aut"}, "0.5\n"},
      {{"sssp", "t.aut"}, "1.5\n"},
      {{"sssp", "one.aut"}, "0\n"},
      {{"info", "t.aut"}, "states 3\narcs 3\ntype transducer\nclass basic\n"},
      {{"info", "wa.aut"}, "states 6\narcs 8\ntype acceptor\nclass basic\n"},
  };
  for (const auto &c : cases) {
    RunResult r = autop(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "");
  }
  // A final cost that no path reaches.
  compile("dead.aut", "0 1 1\n2\n", false);
  EXPECT_EQ(autop({"sssp", "dead.aut"}).out, "inf\n");
  // Without -F the machine goes to standard output.
  RunResult r = autop({"trim", "b.aut"});
  ASSERT_EQ(r.status, 0);
  write_file(dir.file("stdout.aut"), r.out);
  EXPECT_EQ(machine("stdout.aut"), machine("b.aut"));
}

// An operation whose result loses a path to costs that add up past the
// largest float (a composition or intersection drops the arc whose costs
// overflow; a concatenation writes a path whose costs add up to +Infinity)
// says so once, and still succeeds; costs below it say nothing.
TEST_F(Autop, PathsWhoseCostsAddUpPastTheLargestFloatAreWarnedAbout) {
  compile("m.aut", "0 1 1 3.4028235e38\n1\n", false);
  compile("half.aut", "0 1 1 1.5e38\n1\n", false);
  const std::string warning =
      "autop: costs add up past the largest float (3.4028235e38) on some paths: those paths are "
      "lost.\n";
  const struct {
    const char *op, *a, *b;
    bool warned;
  } cases[] = {
      {"compose", "m.aut", "m.aut", true},      {"intersect", "m.aut", "m.aut", true},
      {"concat", "m.aut", "m.aut", true},       {"union", "m.aut", "m.aut", false},
      {"compose", "half.aut", "half.aut", false}, {"concat", "half.aut", "half.aut", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.a);
    RunResult r = autop({c.op, "-F", "out.aut", c.a, c.b});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.warned ? warning : "");
  }
  // A threshold that puts the bound past the largest float loses no path.
  RunResult r = autop({"prune", "-w", "3.4e38", "-F", "out.aut", "m.aut"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(machine("out.aut"), machine("m.aut"));
}

TEST_F(Autop, TimesTheOperationOnStandardError) {
  RunResult r = autop({"rmeps", "-t", "-F", "out.aut", "wa.aut"});
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(testing::internal::RE::FullMatch(r.err, "rmeps: [0-9]+\\.[0-9]{6} s\n")) << r.err;
}

TEST_F(Autop, BadCommandLines) {
  const struct {
    std::vector<std::string> args;
    const char *err;  // the start of standard error
  } cases[] = {
      {{}, "usage: autop OP"},
      {{"frobnicate", "wa.aut"}, "autop: unknown operation: frobnicate\nusage:"},
      {{"union", "wa.aut"}, "autop: union takes 2 input files, not 1\nusage:"},
      {{"trim", "wa.aut", "b.aut"}, "autop: trim takes 1 input file, not 2\nusage:"},
      {{"compose", "-F", "out.aut"}, "autop: compose takes 2 input files, not 0\nusage:"},
      {{"trim", "-x", "wa.aut"}, "autop: invalid option"},
      {{"arcsort", "-s", "sideways", "wa.aut"}, "autop: bad side: sideways\n"},
      {{"prune", "-w", "cheap", "wa.aut"}, "autop: bad cost: cheap\n"},
      // What autcompile refuses as a cost.
      {{"prune", "-w", "inf", "wa.aut"}, "autop: bad cost: inf\n"},
      {{"prune", "-w", "-inf", "wa.aut"}, "autop: bad cost: -inf\n"},
      {{"prune", "-w", "nan", "wa.aut"}, "autop: bad cost: nan\n"},
      {{"prune", "-w", "1e39", "wa.aut"}, "autop: bad cost: 1e39\n"},
      {{"prune", "-w", "0x10", "wa.aut"}, "autop: bad cost: 0x10\n"},
      {{"prune", "-w", " 1", "wa.aut"}, "autop: bad cost:  1\n"},
      {{"prune", "-w", "1.5x", "wa.aut"}, "autop: bad cost: 1.5x\n"},
      {{"prune", "-n", "0", "wa.aut"}, "autop: bad state count: 0\n"},
      // An empty name names no file.
      {{"trim", "-F", "", "wa.aut"}, "autop: empty name for -F\n"},
      {{"copy", "-c", "nosuch", "wa.aut"}, "autop: unknown AUT class: \"nosuch\""},
      {{"trim", "missing.aut"}, "autop: "},
      {{"minimize", "wa.aut"}, "autop: AUT must be a deterministic acceptor -- AUTMinimize.\n"},
      {{"difference", "b.aut", "wa.aut"},
       "autop: AUT2 must be a costless, deterministic (epsilon-free) acceptor -- AUTDifference.\n"},
  };
  for (const auto &c : cases) {
    RunResult r = autop(c.args);
    std::string line;
    for (const std::string &a : c.args) line += a + " ";
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_EQ(r.err.substr(0, strlen(c.err)), c.err) << line << "\n" << r.err;
    EXPECT_EQ(r.out, "") << line;
  }
  EXPECT_FALSE(file_exists(dir.file("out.aut")));
}

}  // namespace
