// The common frame of the compilers, run in process.
#include "programs/common/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using testing::ExitedWithCode;

const char kOptionsText[] = "\t[-x]\n\t[input]";

// The frame's usage text with kOptionsText at its end. Every usage exit below must print exactly
// this, after any complaint from getopt.
const std::string kUsage =
    "Tamsel Version 3.0\n\n\nUSAGE: prog: -l basicLabels\n\t[-S superClassLabels]\n"
    "\t[-d (debug)]\n\t[-2 (two byte)]\n\t[-[h?] (print this summary)]\n \t[-x]\n\t[input]\n";

// A command line with writable words, as main receives it.
class Args {
 public:
  // argv_ points into the strings of words_, which are moved in before the pointers are taken and
  // never resized, so the pointers stay valid. The trailing nullptr stands at argv[argc].
  explicit Args(std::vector<std::string> words) : words_(std::move(words)) {
    for (std::string &w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
  }
  int argc() const { return (int)words_.size(); }
  char **argv() { return argv_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char *> argv_;
};

class Frame : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Frees and clears the globals the frame fills. It runs in both SetUp and TearDown so no test
  // sees labels or flags left by another.
  static void reset() {
    mem_hooks.free(tam_basic_labels_file);
    mem_hooks.free(tam_superclass_file);
    tam_basic_labels_file = tam_superclass_file = nullptr;
    tam_debug = tam_two_byte = 0;
    TAMDestroyLabelSet(tam_label_set);
    tam_label_set = nullptr;
  }
  // Parses the options; returns the program's own letters in order.
  std::string parse(Args &args, TamFrame *f) {
    tam_frame_init(f, args.argv(), kOptionsText);
    std::string own;
    // Only 'x' belongs to the program. Every other result goes to tam_frame_option, including the
    // common letters and getopt's '?' for a bad option or a missing argument.
    for (int c; (c = tam_frame_getopt(f, args.argc(), args.argv(), "l:S:d2?hvF:xs")) != -1;) {
      if (c == 'x')
        own += 'x';
      else
        tam_frame_option(f, c);
    }
    return own;
  }
};

TEST_F(Frame, CommonOptionsSetTheGlobals) {
  // "-Sb.scl" gives an argument attached to its letter, and "-d2x" bundles three flags. "-l"
  // appears twice, and parsing stops with optind on "in.txt".
  Args args({"prog", "-l", "a.lab", "-Sb.scl", "-d2x", "-F", "out.aut", "-v", "-s", "-l", "c.lab",
             "in.txt"});
  TamFrame f;
  EXPECT_EQ(parse(args, &f), "x");
  EXPECT_STREQ(tam_basic_labels_file, "c.lab");  // the last value counts
  EXPECT_STREQ(tam_superclass_file, "b.scl");
  EXPECT_EQ(tam_debug, 1);
  EXPECT_EQ(tam_two_byte, 1);
  EXPECT_STREQ(f.output_path, "out.aut");
  EXPECT_EQ(f.verbose, 1);
  EXPECT_EQ(optind, args.argc() - 1);
  // The test frees output_path itself; reset clears only the globals.
  mem_hooks.free(f.output_path);
}

TEST_F(Frame, UsageCases) {
  const struct {
    std::vector<std::string> words;
    std::string complaint;
  } cases[] = {
      {{"prog", "-h"}, ""},
      {{"prog", "-l", "a.lab", "-?"}, ""},
      {{"prog", "-q"}, "prog: invalid option -- 'q'\n"},
      {{"prog", "-l"}, "prog: option requires an argument -- 'l'\n"},
  };
  for (const auto &c : cases) {
    Args args(c.words);
    TamFrame f;
    // "-h" and "-?" print the bare usage. Getopt errors print their complaint first. Every case
    // exits with code 1.
    EXPECT_EXIT(parse(args, &f), ExitedWithCode(1), testing::Eq(c.complaint + kUsage));
  }
}

TEST_F(Frame, MissingLabelsGiveTheUsageBeforeTheInputIsOpened) {
  // Options stop at the first operand: "-l" after it is an operand.
  Args args({"prog", "/nonexistent/input", "-l", "a.lab"});
  TamFrame f;
  parse(args, &f);
  EXPECT_EQ(tam_basic_labels_file, nullptr);
  // tam_frame_require_labels exits with the bare usage first, so the missing input is never opened
  // and no "Can't open" line appears.
  EXPECT_EXIT(
      {
        tam_frame_require_labels(&f);
        tam_frame_open_input(&f, args.argc(), args.argv());
      },
      ExitedWithCode(1), testing::Eq(kUsage));
}

TEST_F(Frame, InputIsTheOneOperandOrStandardInput) {
  TempDir dir;
  write_file(dir.file("in.txt"), "a\n");
  {
    Args args({"prog", "-l", "x", dir.file("in.txt")});
    TamFrame f;
    parse(args, &f);
    tam_frame_open_input(&f, args.argc(), args.argv());
    EXPECT_NE(f.input, stdin);
    EXPECT_EQ(tam_frame_finish(&f, true), 0);
  }
  // Only exactly one operand is opened. No operand, or two, leaves the input on stdin.
  for (std::vector<std::string> words :
       {std::vector<std::string>{"prog", "-l", "x"},
        std::vector<std::string>{"prog", "-l", "x", dir.file("in.txt"), "other"}}) {
    Args args(words);
    TamFrame f;
    parse(args, &f);
    tam_frame_open_input(&f, args.argc(), args.argv());
    EXPECT_EQ(f.input, stdin);
  }
  const std::string missing = dir.file("missing.txt");
  Args args({"prog", "-l", "x", missing});
  TamFrame f;
  parse(args, &f);
  EXPECT_EXIT(tam_frame_open_input(&f, args.argc(), args.argv()), ExitedWithCode(1),
              testing::Eq("Can't open " + missing + "  (input line 0)\nExiting.\n"));
}

TEST_F(Frame, LabelSetIsNamedAfterTheLabelFile) {
  TempDir dir;
  write_file(dir.file("t.lab"), "<epsilon> 0\na 1\n");
  write_file(dir.file("t.scl"), "C 1\n");
  const std::string lab = dir.file("t.lab"), scl = dir.file("t.scl");
  Args args({"prog", "-l", lab, "-S", scl});
  TamFrame f;
  parse(args, &f);
  tam_frame_load_labels(&f);
  ASSERT_NE(tam_label_set, nullptr);
  // The set's name is the label file's path with ".lab" dropped, and the names from the -S file
  // are found in it too. Finishing with false destroys the set and clears the global.
  EXPECT_EQ(std::string(tam_label_set->name), dir.file("t"));
  EXPECT_NE(TAMFindName("C", tam_label_set), nullptr);
  tam_frame_finish(&f, false);
  EXPECT_EQ(tam_label_set, nullptr);
}

TEST_F(Frame, LinesSkipBlanksAndCommentsAndCountPhysicalLines) {
  TempDir dir;
  write_file(dir.file("in.txt"), "\n# only a comment\nab # c\n  \ncd\\\nef\n\n");
  Args args({"prog", "-l", "x", dir.file("in.txt")});
  TamFrame f;
  parse(args, &f);
  tam_frame_open_input(&f, args.argc(), args.argv());
  std::vector<std::pair<std::string, int>> got;
  while (char *line = tam_frame_next_line(&f)) got.emplace_back(line, f.line_number);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"ab ", 3}, {"cdef", 6}}));
  EXPECT_EQ(f.line_number, 7);
  testing::internal::CaptureStderr();
  tam_frame_no_machine(&f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No machine built  (input line 7)\n");
  tam_frame_finish(&f, true);
}

// A stream that fails to read (here a directory) ends the run: every program
// that reads lines through the frame stops instead of building from part of
// its input.
TEST_F(Frame, ReadFailureIsNoEndOfInput) {
  TempDir dir;
  Args args({"prog", "-l", "x", dir.path()});
  TamFrame f;
  parse(args, &f);
  tam_frame_open_input(&f, args.argc(), args.argv());
  ASSERT_NE(f.input, nullptr);
  EXPECT_EXIT(tam_frame_next_line(&f), ExitedWithCode(1),
              testing::Eq("Can't read " + dir.path() + "  (input line 0)\nExiting.\n"));
  tam_frame_finish(&f, true);
}

TEST_F(Frame, ProgressCarriesTheCursorBack) {
  testing::internal::CaptureStderr();
  tam_progress(0, "Rule %d", 1);
  // Before its text, each call writes as many backspaces as its first argument: 0 for the first
  // call and 11 for the second, even though "Rule 1" is only 6 characters.
  tam_progress(11, "Rule %d", 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Rule 1" + std::string(11, '\b') + "Rule 2");
}

}  // namespace
