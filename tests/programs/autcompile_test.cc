// autcompile end to end: text automata to automaton files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "tests/support/aut_text.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs autcompile in the folder on the text in "in.txt".
RunResult compile(const TempDir &dir, const std::string &text, std::vector<std::string> args) {
  // The text goes into in.txt inside the temporary folder, and autcompile runs with that folder as
  // its working directory, so relative names in args such as "t.lab" or "out.aut" resolve there.
  // The input file is appended last, after every option, as the one operand.
  write_file(dir.file("in.txt"), text);
  RunOptions options;
  options.cwd = dir.path();
  args.push_back("in.txt");
  return run_program("autcompile", args, options);
}

// Loads an automaton file and renders it with aut_to_text, so tests compare readable text instead
// of bytes. The machine is released before returning, so only the string outlives the call.
std::string machine_text(const std::string &path) {
  Aut *a = AUTLoad(path.c_str());
  std::string text = aut_to_text(a);
  aut_release(a);
  return text;
}

// Appends a value's four bytes in this machine's own byte order, which is the order the expected
// file must match byte for byte.
void put_word(std::string *bytes, uint32_t w) { bytes->append((const char *)&w, 4); }
void put_float(std::string *bytes, float f) { bytes->append((const char *)&f, 4); }

// Text "0 1 a" with "a" numbered 5 in t.lab, then "1" as a final line with no cost. The result is
// two states, one arc and state 1 final at cost 0, written in class "basic".
TEST(Autcompile, AcceptorFileBytes) {
  TempDir dir;
  write_file(dir.file("t.lab"), "<epsilon>\t0\na\t5\n");
  RunResult r = compile(dir, "0 1 a\n1\n", {"-i", "t.lab", "-F", "out.aut"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string expected = "AUT\n";
  put_word(&expected, 2);  // class "basic"
  for (uint32_t w : {0u, 2u, 0u}) put_word(&expected, w);  // acceptor, 2 states, start 0
  put_float(&expected, 0);
  put_float(&expected, kAutInfinity);
  // The one arc of state 0: its count, then input and output label both 5 (an acceptor's label
  // stored twice), cost 0 since the text gave none, and destination 1. State 0 is not final, and
  // its record above carries kAutInfinity.
  put_word(&expected, 1);
  put_word(&expected, 5);
  put_word(&expected, 5);
  put_float(&expected, 0);
  put_word(&expected, 1);
  // State 1, made final by the line "1", carries two zero floats and an arc count of 0.
  put_float(&expected, 0);
  put_float(&expected, 0);
  put_word(&expected, 0);
  EXPECT_EQ(read_file(dir.file("out.aut")), expected);
}

TEST(Autcompile, AcceptorWithNamesCostsCommentsAndFinals) {
  TempDir dir;
  // t.lab names "a" twice, as 1 and as 7. The arc below comes out with label 1, so the first
  // number given to a name is the one used.
  write_file(dir.file("t.lab"), "<epsilon>\t0\na\t1\nb\t2\na\t7\n");
  // Comment lines, blank lines, tabs and runs of spaces are all skipped or taken as separators.
  // "<epsilon>" becomes label 0. An arc without a cost prints with no "/" part.
  RunResult r = compile(dir,
                        "# a small machine\n"
                        "0 1 a 1.5\n"
                        "\n"
                        "0\t2 b   # trailing comment\n"
                        "1 2 <epsilon>\n"
                        "2 0.25\n"
                        "1\n"
                        "1 3\n",  // a later final line replaces the cost
                        {"-i", "t.lab", "-F", "out.aut"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(machine_text(dir.file("out.aut")),
            "acceptor\nstates 3\nstart 0\n"
            "0 -> 1 1/1.5\n0 -> 2 2\n"
            "1 -> 2 0\nfinal 1 3\n"
            "final 2 0.25\n");
}

TEST(Autcompile, TransducerWithTwoLabelFiles) {
  TempDir dir;
  write_file(dir.file("in.lab"), "x 3\n");
  write_file(dir.file("out.lab"), "y 9\nx 4\n");
  // Input labels come from in.lab and output labels from out.lab: "x" is 3 as input but 4 as
  // output. "<epsilon>" maps to 0 even though neither file names it.
  RunResult r = compile(dir, "0 1 x y 2\n1 0 <epsilon> x\n1\n",
                        {"-t", "-i", "in.lab", "-o", "out.lab", "-F", "out.aut"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(machine_text(dir.file("out.aut")),
            "transducer\nstates 2\nstart 0\n0 -> 1 3:9/2\n1 -> 0 0:4\nfinal 1\n");
}

TEST(Autcompile, NumbersWithoutLabelFilesAndOutputLabelsFromTheInputFile) {
  TempDir dir;
  // Without label files every label is a number taken as it stands, so "12 0" gives 12:0. State 3
  // names the machine's size, which makes it four states.
  RunResult r = compile(dir, "0 3 12 0\n3 1\n", {"-t", "-F", "out.aut"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(machine_text(dir.file("out.aut")),
            "transducer\nstates 4\nstart 0\n0 -> 3 12:0\nfinal 3 1\n");
  write_file(dir.file("t.lab"), "p 1\nq 2\n");
  // With only -i, output labels are also looked up in the input label file, so "q" becomes 2.
  r = compile(dir, "0 1 p q\n1\n", {"-t", "-i", "t.lab", "-F", "out.aut"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(machine_text(dir.file("out.aut")),
            "transducer\nstates 2\nstart 0\n0 -> 1 1:2\nfinal 1\n");
}

TEST(Autcompile, EmptyTextAndStandardOutput) {
  TempDir dir;
  // Without -F the machine goes to standard output. A text holding only a comment yields an
  // acceptor with no states and start -1.
  RunResult r = compile(dir, "# nothing\n", {});
  EXPECT_EQ(r.status, 0);
  write_file(dir.file("stdout.aut"), r.out);
  EXPECT_EQ(machine_text(dir.file("stdout.aut")), "acceptor\nstates 0\nstart -1\n");
}

// A cost reads as the float nearest to its text, the largest finite ones
// included: also a text a hair on either side of a point halfway between two
// floats, which a reading through a double would round to the halfway point
// and then, as a tie, the other way (or, past the largest float, to
// +Infinity).
TEST(Autcompile, CostsReadAsTheNearestFloat) {
  // Each cost is written as the final cost of state 0 and read back. "1e-45" must give the
  // smallest subnormal rather than zero.
  const struct {
    const char *text;
    float cost;
  } cases[] = {
      {"3.4028235e38", 0x1.fffffep+127f},
      {"340282356779733661637539395458142568447.9", 0x1.fffffep+127f},
      {"-340282356779733661637539395458142568447.9", -0x1.fffffep+127f},
      {"1.00000005960464477539062501", 0x1.000002p+0f},
      {"1.00000005960464477539062499", 1.0f},
      {"-0", -0.0f},
      {"1e-45", 0x1p-149f},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    RunResult r = compile(dir, std::string("0 ") + c.text + "\n", {"-F", "out.aut"});
    ASSERT_EQ(r.status, 0) << r.err;
    Aut *a = AUTLoad(dir.file("out.aut").c_str());
    const float f = a->cls->final(a, 0);
    aut_release(a);
    // memcmp compares the bits, so "-0" must come back with its sign set; a float comparison would
    // count -0 and +0 as equal.
    EXPECT_EQ(memcmp(&f, &c.cost, sizeof f), 0) << f;
  }
}

// One failing case: the text, the options placed before "-F out.aut", and the message expected
// after the "autcompile: " prefix.
struct BadText {
  std::string text;
  std::vector<std::string> args;
  std::string message;
};

class AutcompileErrors : public testing::TestWithParam<BadText> {};

TEST_P(AutcompileErrors, NameFileAndLineAndLeaveNoOutput) {
  const BadText &c = GetParam();
  TempDir dir;
  write_file(dir.file("t.lab"), "a 1\n");
  // out.aut already holds "old". After the failure it must still hold "old", and the folder must
  // list only the three files the test wrote, so a failed compile neither changes the output nor
  // leaves a temporary file behind.
  write_file(dir.file("out.aut"), "old");
  std::vector<std::string> args = c.args;
  args.push_back("-F");
  args.push_back("out.aut");
  RunResult r = compile(dir, c.text, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "autcompile: " + c.message + "\n");
  EXPECT_EQ(read_file(dir.file("out.aut")), "old");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"in.txt", "out.aut", "t.lab"}));
}

// Each message names the text file and the line of the fault. The state limit 16777215 is 2^24 − 1
// and the label limit 2147483647 is the largest int32. In the long-line case, "0 1 a" plus 65532
// spaces makes 65537 characters, one over the limit.
INSTANTIATE_TEST_SUITE_P(
    Table, AutcompileErrors,
    testing::Values(
        BadText{"0 1 a\n0 1 zz\n", {"-i", "t.lab"},
                "in.txt:2: unknown input symbol \"zz\" (not in t.lab)"},
        BadText{"0 1 a zz\n", {"-t", "-i", "t.lab"},
                "in.txt:1: unknown output symbol \"zz\" (not in t.lab)"},
        BadText{"x 1 a\n", {"-i", "t.lab"}, "in.txt:1: bad state \"x\" (a number 0..16777215)"},
        BadText{"0 -1 a\n", {"-i", "t.lab"}, "in.txt:1: bad state \"-1\" (a number 0..16777215)"},
        BadText{"16777216\n", {}, "in.txt:1: bad state \"16777216\" (a number 0..16777215)"},
        BadText{"0 1 a abc\n", {"-i", "t.lab"}, "in.txt:1: bad cost \"abc\""},
        BadText{"1 nan\n", {}, "in.txt:1: bad cost \"nan\""},
        BadText{"1 inf\n", {}, "in.txt:1: bad cost \"inf\""},
        BadText{"1 1e39\n", {}, "in.txt:1: bad cost \"1e39\""},
        // Costs are decimal numbers: no hexadecimal float.
        BadText{"0 1 1 0x1p3\n", {}, "in.txt:1: bad cost \"0x1p3\""},
        BadText{"1 -0X1P3\n", {}, "in.txt:1: bad cost \"-0X1P3\""},
        // Halfway between the largest float and the next power of two.
        BadText{"1 340282356779733661637539395458142568448\n", {},
                "in.txt:1: bad cost \"340282356779733661637539395458142568448\""},
        BadText{"0 1 a 1 2\n", {"-i", "t.lab"},
                "in.txt:1: expected SRC DST LABEL [COST] or STATE [COST]"},
        BadText{"0 1 a\n", {"-t", "-i", "t.lab"},
                "in.txt:1: expected SRC DST IN OUT [COST] or STATE [COST]"},
        BadText{"0 1 a\n", {},
                "in.txt:1: bad input label \"a\" (a number 0..2147483647 without a label file)"},
        BadText{"0 1 -3\n", {},
                "in.txt:1: bad input label \"-3\" (a number 0..2147483647 without a label file)"},
        BadText{"0 1 2147483648\n", {},
                "in.txt:1: bad input label \"2147483648\" (a number 0..2147483647 without a "
                "label file)"},
        // Words quoted in messages are cut after 40 characters.
        BadText{"0 1 " + std::string(300, 'z') + "\n", {"-i", "t.lab"},
                "in.txt:1: unknown input symbol \"" + std::string(40, 'z') +
                    "...\" (not in t.lab)"},
        // No line of a text automaton needs more than 65536 characters, not
        // even a comment.
        BadText{"0 1 a\n0 1 a" + std::string(65532, ' ') + "\n", {"-i", "t.lab"},
                "in.txt:2: line longer than 65536 characters"},
        BadText{"1\n# " + std::string(100000, 'c') + "\n1\n", {},
                "in.txt:2: line longer than 65536 characters"},
        BadText{std::string("0\n1 \0\n", 6), {}, "in.txt:2: NUL byte in line"}));

TEST(Autcompile, LinesOfTheLongestLength) {
  TempDir dir;
  // "0 1 5 # " is 8 characters, and with 65528 more the line is exactly 65536 long, which is
  // accepted. The last line "1" has no newline and still counts.
  RunResult r = compile(dir, "0 1 5 # " + std::string(65528, 'c') + "\n1", {"-F", "out.aut"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(machine_text(dir.file("out.aut")), "acceptor\nstates 2\nstart 0\n0 -> 1 5\nfinal 1\n");
}

// Inputs that cannot be read, or that never end a line, are refused: a
// folder as the text or a label file, and an endless stream of NUL bytes.
TEST(Autcompile, UnreadableAndEndlessInputs) {
  TempDir dir;
  mkdir(dir.file("folder").c_str(), 0700);
  write_file(dir.file("in.txt"), "0\n");
  RunOptions options;
  options.cwd = dir.path();
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"folder"}, "autcompile: folder:0: cannot read: Is a directory\n"},
      {{"-i", "folder", "in.txt"}, "Can't read folder  (input line 0)\nExiting.\n"},
      {{"-o", "folder", "-t", "in.txt"}, "Can't read folder  (input line 0)\nExiting.\n"},
      {{"/dev/zero"}, "autcompile: /dev/zero:1: line longer than 65536 characters\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args{"-F", "out.aut"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run_program("autcompile", args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"folder", "in.txt"}));
  }
}

TEST(Autcompile, MissingFilesAndUsage) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  RunResult r = run_program("autcompile", {"-F", "out.aut", "none.txt"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "autcompile: none.txt:0: cannot open: No such file or directory\n");
  write_file(dir.file("in.txt"), "0\n");
  r = run_program("autcompile", {"-i", "none.lab", "-F", "out.aut", "in.txt"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Can't open none.lab  (input line 0)\nExiting.\n");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"in.txt"});
  // No operand, two operands, or an unknown option each exit 1 with the usage line and the SRC DST
  // IN OUT [COST] form of a line.
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        std::vector<std::string>{"a", "b"},
                                        std::vector<std::string>{"-q", "in.txt"}}) {
    r = run_program("autcompile", args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("usage: autcompile [-i inlabels] [-o outlabels] [-t] [-F output] textfile\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("SRC DST IN OUT [COST]"), std::string::npos);
  }
}

}  // namespace
