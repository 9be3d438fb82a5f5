// Reports, the usage text and the logical-line reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

namespace {

using testing::ExitedWithCode;

TEST(Report, WarningPrintsMessageWithLineAndReturns) {
  testing::internal::CaptureStderr();
  TAMReport("Can't find %s ", 7, kTamWarning);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't find %s  (input line 7)\n");
}

TEST(Report, ErrorPrintsExitingAndEndsWithTheStatus) {
  EXPECT_EXIT(TAMReport("Can't open x.lab ", 0, 1), ExitedWithCode(1),
              testing::Eq(std::string("Can't open x.lab  (input line 0)\nExiting.\n")));
}

TEST(Report, FormattedMessagesHaveNoLengthLimit) {
  std::string name(5000, 'n');
  testing::internal::CaptureStderr();
  tam_reportf(3, kTamWarning, "Can't open %s ", name.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Can't open " + name + "  (input line 3)\n");
}

TEST(Usage, PrintsBannerCommonAndProgramOptionsThenExits) {
  const std::string expected =
      "Tamsel Version 3.0\n\n\n"
      "USAGE: tamexpr: -l basicLabels\n\t[-S superClassLabels]\n\t[-d (debug)]\n"
      "\t[-2 (two byte)]\n\t[-[h?] (print this summary)]\n \t-s expr %s\n";
  EXPECT_EXIT(TAMPrintUsage("tamexpr", "\t-s expr %s"), ExitedWithCode(1),
              testing::Eq(expected));
}

// Reads every logical line of the text with the given buffer size; each
// result is the line (or "<null>") with the counter after the call.
struct Read {
  std::string line;
  int counter;
};

std::vector<Read> read_all(const std::string &text, int size = kTamLineSize, int max_calls = 10) {
  FILE *f = text.empty() ? fopen("/dev/null", "r")
                         : fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  std::vector<char> buffer((size_t)size);
  std::vector<Read> out;
  int counter = 0;
  for (int i = 0; i < max_calls; ++i) {
    char *r = TAMReadLogicalLine(f, buffer.data(), size, &counter);
    out.push_back({r ? std::string(r) : "<null>", counter});
    if (!r) break;
  }
  fclose(f);
  return out;
}

struct LineCase {
  const char *what;
  std::string text;
  std::vector<std::string> lines;  // up to and including the final "<null>"
  int last_counter;
};

TEST(LogicalLine, Table) {
  const LineCase cases[] = {
      {"escaped number sign, comment, trailing blank kept", "x \\# y # z\n", {"x # y ", "<null>"}, 1},
      {"continuation joins lines", "ab\\\ncd\n", {"abcd", "<null>"}, 2},
      {"other escapes keep the backslash", "a\\b\\|c\n", {"a\\b\\|c", "<null>"}, 1},
      {"empty and comment lines are empty strings", "\n# note\n   # c\n  \t \nx\n",
       {"", "", "", "", "x", "<null>"}, 5},
      {"last line without newline", "abc", {"abc", "<null>"}, 1},
      {"continuation at the end of input", "ab\\", {"ab", "<null>"}, 1},
      {"continuation then nothing", "\\\n", {"<null>"}, 1},
      {"empty input", "", {"<null>"}, 0},
      {"escaped backslash", "a\\\\b\n", {"a\\\\b", "<null>"}, 1},
      {"comment ends a continued line", "ab\\\n#x\n", {"ab", "<null>"}, 2},
      {"three joined lines", "a\\\nb\\\nc\nd\n", {"abc", "d", "<null>"}, 4},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Read> got = read_all(c.text);
    ASSERT_EQ(got.size(), c.lines.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].line, c.lines[i]) << "line " << i;
    EXPECT_EQ(got.back().counter, c.last_counter);
  }
}

TEST(LogicalLine, InputLineNamesTheLastPhysicalLine) {
  std::string text = "a\nb\\\nc\n";
  FILE *f = fmemopen(text.data(), text.size(), "r");
  char buffer[64];
  int counter = 0;
  TAMReadLogicalLine(f, buffer, sizeof buffer, &counter);
  EXPECT_EQ(tam_input_line, 1);
  TAMReadLogicalLine(f, buffer, sizeof buffer, &counter);
  EXPECT_STREQ(buffer, "bc");
  EXPECT_EQ(counter, 3);
  EXPECT_EQ(tam_input_line, 3);
  fclose(f);
}

TEST(LogicalLine, TwoByteCharactersTakeTheNextByteAlong) {
  tam_two_byte = 1;
  // The byte after a lead byte is copied whatever it is: a number sign, a
  // backslash, even the newline.
  std::vector<Read> got = read_all("\xc3#x # c\n\xc3\\\n\xc3\nz\n");
  tam_two_byte = 0;
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].line, "\xc3#x ");
  EXPECT_EQ(got[1].line, "\xc3\\");
  EXPECT_EQ(got[2].line, "\xc3\n");
  EXPECT_EQ(got[3].line, "z");
  // Without the flag the same high byte is an ordinary character.
  got = read_all("\xc3#x\n");
  EXPECT_EQ(got[0].line, "\xc3");
}

TEST(LogicalLine, TooLongLineIsCutWithOneWarning) {
  testing::internal::CaptureStderr();
  std::vector<Read> got = read_all("abcdefghij\nxy\n", 8);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Line too long (input line 1)\n");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].line, "abcdefg");  // the rest of the part read is dropped
  EXPECT_EQ(got[1].line, "xy");
  EXPECT_EQ(got[1].counter, 2);
}

TEST(LogicalLine, LimitReachedOnAContinuedLineNamesThatLine) {
  testing::internal::CaptureStderr();
  std::vector<Read> got = read_all("abc\\\ndefgh\n", 6);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Line too long (input line 2)\n");
  EXPECT_EQ(got[0].line, "abcde");
}

TEST(LogicalLine, PairThatWouldCrossTheLimitIsNotSplit) {
  testing::internal::CaptureStderr();
  std::vector<Read> got = read_all("ab\\c\n", 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Line too long (input line 1)\n");
  EXPECT_EQ(got[0].line, "ab");
  tam_two_byte = 1;
  testing::internal::CaptureStderr();
  got = read_all("ab\xc3\xa9\n", 4);
  tam_two_byte = 0;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Line too long (input line 1)\n");
  EXPECT_EQ(got[0].line, "ab");
}

TEST(LogicalLine, PhysicalLineLongerThanTheWorkAreaComesInParts) {
  // 3000 characters: the first 2047 fill the line (with the warning), the
  // rest comes back as the next line, counted on its own.
  std::string text = std::string(3000, 'a') + "\n";
  testing::internal::CaptureStderr();
  std::vector<Read> got = read_all(text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Line too long (input line 1)\n");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].line.size(), 2047u);
  EXPECT_EQ(got[1].line.size(), 953u);
  EXPECT_EQ(got[1].counter, 2);
}

}  // namespace
