// Reports, the usage text and the logical-line reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

// A NUL byte would cut the line short and lose what follows it: the whole
// logical line is reported with the physical line of its first NUL byte and
// comes back empty (so that readers skip it), the joined lines and the rest
// of a long physical line included; the counter still counts every line.
TEST(LogicalLine, LineHoldingANulByteIsReportedAndDropped) {
  using namespace std::string_literals;
  const struct {
    const char *what;
    std::string text;
    std::vector<std::string> lines;
    std::string warnings;
    int last_counter;
  } cases[] = {
      {"inside a word", "cat\0dog\nbox\n"s, {"", "box", "<null>"},
       "NUL byte in line (input line 1)\n", 2},
      {"at the end of input", "ab\0"s, {"", "<null>"}, "NUL byte in line (input line 1)\n", 1},
      {"in a comment", "a # \0\nb\n"s, {"", "b", "<null>"}, "NUL byte in line (input line 1)\n",
       2},
      {"joined lines go with it", "ab\\\ncd\0e\\\nfg\nh\n"s, {"", "h", "<null>"},
       "NUL byte in line (input line 2)\n", 4},
      {"an escaped backslash joins nothing", "a\0\\\\\nb\n"s, {"", "b", "<null>"},
       "NUL byte in line (input line 1)\n", 2},
      {"a backslash in a comment joins nothing", "a\0#\\\nb\n"s, {"", "b", "<null>"},
       "NUL byte in line (input line 1)\n", 2},
      {"two lines", "\0\n\0\nc\n"s, {"", "", "c", "<null>"},
       "NUL byte in line (input line 1)\nNUL byte in line (input line 2)\n", 3},
      // 100,000 bytes come in 49 parts of at most 2047: one line dropped.
      {"a long physical line", std::string(100000, '\0') + "\nz\n", {"", "z", "<null>"},
       "NUL byte in line (input line 1)\n", 50},
      {"in the second part of a long line", std::string(3000, 'a') + "\0\nz\n"s,
       {std::string(2047, 'a'), "", "z", "<null>"},
       "Line too long (input line 1)\nNUL byte in line (input line 2)\n", 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    std::vector<Read> got = read_all(c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
    ASSERT_EQ(got.size(), c.lines.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].line, c.lines[i]) << "line " << i;
    EXPECT_EQ(got.back().counter, c.last_counter);
  }
  // With two-byte characters a lead byte takes a NUL along: still dropped.
  tam_two_byte = 1;
  testing::internal::CaptureStderr();
  std::vector<Read> got = read_all("\xc3\0b\nc\n"s);
  tam_two_byte = 0;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "NUL byte in line (input line 1)\n");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].line, "");
  EXPECT_EQ(got[1].line, "c");
}

// A stream that yields the text, then fails to read (as a device does).
FILE *failing_stream(const std::string &text) {
  struct Source {
    std::string text;
    size_t at = 0;
  };
  cookie_io_functions_t io = {};
  io.read = [](void *cookie, char *buf, size_t n) -> ssize_t {
    Source *src = (Source *)cookie;
    if (src->at == src->text.size()) {
      errno = EIO;
      return -1;
    }
    size_t k = std::min(n, src->text.size() - src->at);
    memcpy(buf, src->text.data() + src->at, k);
    src->at += k;
    return (ssize_t)k;
  };
  io.close = [](void *cookie) {
    delete (Source *)cookie;
    return 0;
  };
  return fopencookie(new Source{text}, "r", io);
}

// A read error is no end of input: the logical line it cuts short, joined
// or not, is not returned, and ferror tells the caller.
TEST(LogicalLine, ReadErrorDropsTheLineItCuts) {
  for (const std::string text : {"ab\ncd", "ab\ncd\\\nef"}) {
    SCOPED_TRACE(text);
    FILE *f = failing_stream(text);
    char buffer[kTamLineSize];
    int counter = 0;
    ASSERT_NE(TAMReadLogicalLine(f, buffer, kTamLineSize, &counter), nullptr);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(TAMReadLogicalLine(f, buffer, kTamLineSize, &counter), nullptr);
    EXPECT_TRUE(ferror(f));
    fclose(f);
  }
}

// Physical lines of any length, up to a limit, told apart from the end of
// input and from a failing stream.
TEST(PhysicalLine, LinesEndAndFailures) {
  struct Case {
    std::string text;
    bool fails;    // the stream fails after the text
    size_t limit;
    std::vector<std::string> lines;  // read before the last outcome
    TamLineRead last;
  } cases[] = {
      {"", false, 100, {}, kTamLineEnd},
      {"a\nbc", false, 100, {"a\n", "bc"}, kTamLineEnd},
      {std::string("a\0b\n\n", 5), false, 100, {std::string("a\0b\n", 4), "\n"}, kTamLineEnd},
      {std::string(5000, 'x') + "\n", false, std::string::npos, {std::string(5000, 'x') + "\n"},
       kTamLineEnd},
      {"abcd\nabcde\n", false, 4, {"abcd\n"}, kTamLineTooLong},
      {"abcd", false, 4, {"abcd"}, kTamLineEnd},
      {"a\nbc", true, 100, {"a\n"}, kTamLineFailed},
      {"", true, 100, {}, kTamLineFailed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    FILE *f = c.fails ? failing_stream(c.text)
                      : fmemopen(const_cast<char *>(c.text.data()), c.text.size(), "r");
    if (c.text.empty() && !c.fails) f = fopen("/dev/null", "r");
    std::string line;
    std::vector<std::string> got;
    TamLineRead r;
    while ((r = tam_read_line(f, &line, c.limit)) == kTamLineRead) got.push_back(line);
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(r, c.last);
    fclose(f);
  }
}

TEST(PhysicalLine, AFailingInputFileEndsTheProgram) {
  FILE *f = failing_stream("a\nb\nc");
  std::string line;
  EXPECT_TRUE(tam_read_input_line(f, &line, "in.txt", 0));
  EXPECT_TRUE(tam_read_input_line(f, &line, "in.txt", 1));
  EXPECT_EXIT(tam_read_input_line(f, &line, "in.txt", 2), ExitedWithCode(1),
              testing::Eq(std::string("Can't read in.txt  (input line 2)\nExiting.\n")));
  fclose(f);
}

}  // namespace
