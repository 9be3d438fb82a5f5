// tammoney end to end: currency lines and a number automaton to the
// transducer that reads amounts of money and writes them in words.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/aut_lang.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

// The usage text expected whenever -l or -n is missing, or on -? or an unknown option.
const std::string kUsage =
    "Tamsel Version 3.0\n\n\nUSAGE: tammoney: -l basicLabels\n\t[-S superClassLabels]\n\t[-d "
    "(debug)]\n\t[-2 (two byte)]\n\t[-[h?] (print this summary)]\n \t[-F outputFile]\n\t[-M major "
    "filter]\n\t[-m minor filter]\n\t[-L large number filter]\n\t[-v (show stages of "
    "compilation)]\n\t-n number AUT\n\t[currency spec]\n";

// The symbols of the fixture: the digits, the punctuation, the currency
// symbols and the words, numbered in this order from 1.
const std::vector<std::string> kSymbols = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ",", ".", "$", "%",
    "one", "two", "five", "ten", "thousand", "dollars", "euros", "cents", "and", "million",
    "deux", "cinq", "bucks"};

// Returns the 1-based position of name, which matches the label numbers the fixture writes to
// t.lab; an unknown name records a failure and returns 0, the <epsilon> label.
int label_of(const std::string &name) {
  for (size_t i = 0; i < kSymbols.size(); ++i)
    if (kSymbols[i] == name) return (int)i + 1;
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

// An amount: one label per character, but a word after a blank is one
// label ("$2 million").
Labels chars(const std::string &s) {
  // "$2 million" gives the labels of "$" and "2", then "million" as one label: a token of more
  // than one character that starts with a letter is a word, any other token is split into
  // characters.
  Labels out;
  std::istringstream in(s);
  for (std::string w; in >> w;) {
    // The cast keeps isalpha defined for bytes above 127.
    if (w.size() > 1 && isalpha((unsigned char)w[0])) {
      out.push_back(label_of(w));
      continue;
    }
    for (char c : w) out.push_back(label_of(std::string(1, c)));
  }
  return out;
}

// "two dollars" as one label per word.
Labels words(const std::string &s) {
  Labels out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(label_of(w));
  return out;
}

// Five TAB-separated fields: the currency symbol, the major unit, an expression turning "." into
// "and", the minor unit and the word for large amounts, as the readings of FourReadingsOfACurrency
// bear out.
const char kDollars[] = "$\t[dollars]\t(.):([and])\t[cents]\t[million]\n";

class Tammoney : public testing::Test {
 protected:
  TempDir dir;
  Tammoney() {
    // <epsilon> is label 0 and the symbols follow from 1 in kSymbols order, so "0" is label 1 and
    // "," label 11.
    std::string lab = "<epsilon>\t0\n";
    for (size_t i = 0; i < kSymbols.size(); ++i)
      lab += kSymbols[i] + "\t" + std::to_string(i + 1) + "\n";
    write_file(dir.file("t.lab"), lab);
    // zero is label 1, the digit 0; comma is label 11; digits covers labels 1 to 10, the ten
    // digits.
    std::string scl = "zero\t1\ncomma\t11\n";
    for (int d = 1; d <= 10; ++d) scl += "digits\t" + std::to_string(d) + "\n";
    write_file(dir.file("t.scl"), scl);
    // The number machine reads only 1, 2, 5, 10 and 2,000, so any amount outside these has no
    // reading.
    expr("n.aut",
         "(1):([one])|(2):([two])|(5):([five])|(1 0):([ten])|(2 , 0 0 0):([two][thousand])");
  }
  // Compiles an expression over the fixture's labels into a file.
  void expr(const std::string &file, const std::string &text) {
    RunResult r = run_in_dir("tamexpr", {"-l", "t.lab", "-S", "t.scl", "-F", file, "-s", text});
    // ASSERT inside a void helper returns from the helper only; the calling test goes on and fails
    // later on a missing or stale file.
    ASSERT_EQ(r.status, 0) << r.err;
  }
  RunResult run_in_dir(const std::string &program, const std::vector<std::string> &args,
                       const std::string &input = "") {
    RunOptions options;
    options.cwd = dir.path();
    options.stdin_text = input;
    return run_program(program, args, options);
  }
  // tammoney with the fixture's labels and number automaton, more options,
  // and the specification as the one operand.
  RunResult run(const std::string &spec, std::vector<std::string> more = {}) {
    write_file(dir.file("spec.txt"), spec);
    // The specification file is always the last operand, after any options in more.
    std::vector<std::string> args = {"-l", "t.lab", "-S", "t.scl", "-n", "n.aut", "-F", "m.aut"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("spec.txt");
    return run_in_dir("tammoney", args);
  }
  // The outputs of the written machine for an amount, as word strings.
  std::map<Labels, float> outputs(const std::string &amount) {
    AutRef a(AUTLoad(dir.file("m.aut").c_str()));
    return aut_outputs(a.get(), chars(amount));
  }
  void expect_readings(const std::map<std::string, std::vector<std::string>> &cases) {
    AutRef a(AUTLoad(dir.file("m.aut").c_str()));
    EXPECT_EQ(a->type, 1);
    for (const auto &[amount, readings] : cases) {
      std::map<Labels, float> expected;
      // Every expected reading costs 0; an empty list means the amount must have no reading at
      // all.
      for (const std::string &r : readings) expected[words(r)] = 0.0f;
      EXPECT_EQ(aut_outputs(a.get(), chars(amount)), expected) << amount;
    }
  }
};

TEST_F(Tammoney, FourReadingsOfACurrency) {
  RunResult r = run(kDollars);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  // "$10.01" gives "one cents" because the minor part 01 is read through the number machine as 1;
  // "$2.5" and "$2." fail because the minor part needs two digits, and "$2.50" because 50 is not
  // in the number machine.
  expect_readings({
      {"$2", {"two dollars"}},
      {"$2,000", {"two thousand dollars"}},
      {"$2.05", {"two dollars and five cents"}},
      {"$2.10", {"two dollars and ten cents"}},
      {"$10.01", {"ten dollars and one cents"}},
      // The separator and two zeros say nothing.
      {"$2.00", {"two dollars"}},
      {"$2 million", {"two million dollars"}},
      {"$2,000 million", {"two thousand million dollars"}},
      // What the number automaton cannot read, and malformed minor parts.
      {"$3", {}},
      {"$2.5", {}},
      {"$2.50", {}},
      {"$2.", {}},
      {"2", {}},
      {"$2.05 million", {}},
  });
}

TEST_F(Tammoney, CurrenciesOfAllLinesAreUnited) {
  // The comment line and the blank line are skipped, and each remaining line adds its currency to
  // one machine.
  RunResult r = run(std::string("# currencies\n") + kDollars + "\n" +
                    "%\t[euros]\t\t\t(.):([and])\t[cents]\t\t[million]\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Runs of TABs count as one separator.
  expect_readings({
      {"$5", {"five dollars"}},
      {"%5", {"five euros"}},
      {"%5.10", {"five euros and ten cents"}},
      {"%1 million", {"one million euros"}},
  });
}

// Each filter is built by tamexpr over the word labels and restricts and rewrites only its own
// part: with -M, "$1" loses its reading because the major filter accepts only two dollars, while
// the minor part and the large amounts pass through untouched.
TEST_F(Tammoney, FiltersOnTheMajorMinorAndLargeParts) {
  expr("major.aut", "([two]:[deux]) [dollars]");
  expr("minor.aut", "([five]:[cinq]) [cents]");
  expr("large.aut", "[two][million]([dollars]:[bucks])");
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::vector<std::string>> readings;
  } cases[] = {
      {{"-M", "major.aut"},
       {{"$2", {"deux dollars"}},
        {"$1", {}},
        {"$2.00", {"deux dollars"}},
        {"$2.05", {"deux dollars and five cents"}},
        {"$1 million", {"one million dollars"}}}},
      {{"-m", "minor.aut"},
       {{"$2", {"two dollars"}},
        {"$2.05", {"two dollars and cinq cents"}},
        {"$2.10", {}},
        {"$2.00", {"two dollars"}}}},
      {{"-L", "large.aut"},
       {{"$2 million", {"two million bucks"}}, {"$1 million", {}}, {"$1", {"one dollars"}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options[0]);
    RunResult r = run(kDollars, c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_readings(c.readings);
  }
}

TEST_F(Tammoney, LinesWithTooFewFieldsAreSkipped) {
  struct Case {
    std::string spec, err;
    bool written;
  } cases[] = {
      // Blanks do not separate fields.
      {"# comment\n$ [dollars] . [cents] [million]\n",
       "Too few fields (1) on line 2: \"$ [dollars] . [cents] [million]\"\n"
       "Please check to see that your fields are TAB separated.\n",
       false},
      {"$\t[dollars]\t.\t[cents]\n" + std::string(kDollars),
       "Too few fields (4) on line 1: \"$\t[dollars]\t.\t[cents]\"\n"
       "Please check to see that your fields are TAB separated.\n",
       true},
      // A sixth and later fields are never compiled.
      {"$\t[dollars]\t(.):([and])\t[cents]\t[million]\t((\t[nosuch]\n", "", true},
      {"", "", false},
      {"\n# only comments\n\n", "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.spec);
    // Removes the file of the earlier case, so the check below reflects this run alone.
    remove(dir.file("m.aut").c_str());
    RunResult r = run(c.spec);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(file_exists(dir.file("m.aut")), c.written);
    if (c.written) {
      // Whenever a file is written, the one valid kDollars line alone decides the reading.
      EXPECT_EQ(outputs("$2.05"),
                (std::map<Labels, float>{{words("two dollars and five cents"), 0.0f}}));
    }
  }
}

TEST_F(Tammoney, StandardStreamsAndProgress) {
  ASSERT_EQ(run(kDollars).status, 0);
  const std::string file = read_file(dir.file("m.aut"));
  // No operand: the specification comes from standard input; no -F: the
  // machine goes to standard output. -h does nothing; -v says "Dumping.".
  RunResult r = run_in_dir("tammoney", {"-h", "-v", "-l", "t.lab", "-S", "t.scl", "-n", "n.aut"},
                           kDollars);
  EXPECT_EQ(r.status, 0);
  // The progress text goes to standard error, so standard output carries only the machine.
  EXPECT_EQ(r.err, "Dumping.\n");
  EXPECT_EQ(r.out, file);
  // Two operands: both ignored, standard input read.
  r = run_in_dir("tammoney", {"-l", "t.lab", "-S", "t.scl", "-n", "n.aut", "no1", "no2"},
                 kDollars);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, file);
}

TEST_F(Tammoney, UsageAndFatalErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-n", "n.aut", "spec.txt"}, kUsage},
      {{"-l", "t.lab", "spec.txt"}, kUsage},
      {{"-?", "-l", "t.lab", "-n", "n.aut"}, kUsage},
      {{"-l", "t.lab", "-n", "n.aut", "-F", "m.aut", "nosuch.txt"},
       "Can't open nosuch.txt  (input line 0)\nExiting.\n"},
      {{"-l", "t.lab", "-n", "nosuch.aut", "spec.txt"},
       "ERROR: open failed, file=\"nosuch.aut\" -- AUTLoad.\n"},
      {{"-l", "t.lab", "-n", "n.aut", "-M", "t.lab", "spec.txt"},
       "ERROR: bad AUT header, file=\"t.lab\" -- AUTLoad.\n"},
      {{"-l", "t.lab", "-n", "n.aut", "-m", "", "spec.txt"},
       "ERROR: open failed, file=\"\" -- AUTLoad.\n"},
  };
  // The specification is valid, so each failure below comes from the arguments alone.
  write_file(dir.file("spec.txt"), kDollars);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = run_in_dir("tammoney", c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // None of the fatal errors may leave a partial output file behind.
    EXPECT_FALSE(file_exists(dir.file("m.aut")));
  }
  // An unknown letter: getopt's complaint, then the usage.
  RunResult r = run_in_dir("tammoney", {"-x", "-l", "t.lab", "-n", "n.aut"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(kUsage), std::string::npos);
}

TEST_F(Tammoney, LabelSetWithoutTheDigitClassesStopsAtOnce) {
  const std::string needs =
      ": tammoney needs the classes [digits] (the digits), [zero] (the digit 0) and [comma] (the "
      "thousands separator), and <epsilon>  (input line 0)\nExiting.\n";
  struct Case {
    std::string scl;
    std::string missing;
  } cases[] = {
      {"digits\t1\ncomma\t11\n", "[zero]"},
      {"zero\t1\n", "[digits] [comma]"},
      {"", "[digits] [zero] [comma]"},
  };
  write_file(dir.file("spec.txt"), kDollars);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.missing);
    // Replaces the superclass file for this case only; n.aut, built by the fixture with the full
    // classes, stays as it was.
    write_file(dir.file("t.scl"), c.scl);
    RunResult r = run_in_dir("tammoney", {"-l", "t.lab", "-S", "t.scl", "-n", "n.aut", "-F",
                                          "m.aut", "spec.txt"});
    EXPECT_EQ(r.status, 1);
    // The missing classes are named in the order digits, zero, comma, followed by the fixed
    // explanation.
    EXPECT_EQ(r.err, "Label set t lacks " + c.missing + needs);
    EXPECT_FALSE(file_exists(dir.file("m.aut")));
  }
}

TEST_F(Tammoney, BadFieldExpressionEndsTheRun) {
  // The second line leaves "(." unclosed; its parse error ends the run even though the first line
  // is valid, and nothing is written.
  RunResult r = run(std::string(kDollars) + "$\t[dollars]\t(.\t[cents]\t[million]\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("parse error line 2"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Exiting.\n"), std::string::npos);
  EXPECT_FALSE(file_exists(dir.file("m.aut")));
}

}  // namespace
