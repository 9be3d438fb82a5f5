// Symbol tables: loading by name and by number, C-notation numbers, the file
// record, the value parsers, and every kind of bad line or file.
#include "rewrite/symtab.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/aut_text.h"
#include "tests/support/fatal_child.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test gets its own temporary directory; write stores bytes in a named file there and returns
// its path.
class SymbolTables : public testing::Test {
 protected:
  TempDir dir;
  std::string write(const std::string &name, const std::string &bytes) {
    std::string path = dir.file(name);
    write_file(path, bytes);
    return path;
  }
};

// A label file as the label-set builder writes it.
const char *kLabels = "<epsilon>\t0\na\t1\nb\t2\n[bos]\t10\n";

TEST_F(SymbolTables, ByNameAndByNumber) {
  std::string path = write("l.lab", kLabels);
  // Keyed by name, the table looks values up by symbol name.
  RwtSymbolTable *by_name = RWTSymLoad(path.c_str(), RWTKeyByName, nullptr);
  EXPECT_EQ(by_name->count, 4);
  EXPECT_EQ(rwt_symbol_value("[bos]", by_name), 10);
  EXPECT_EQ(rwt_symbol_value("<epsilon>", by_name), 0);
  // With a table, numbers are not read as numbers.
  EXPECT_EQ(rwt_symbol_value("2", by_name), -1);
  // A name that is not in the table gives -1.
  EXPECT_EQ(rwt_symbol_value("c", by_name), -1);
  rwt_symtab_free(by_name);

  // Keyed by number, the table maps values to names; a number that has no line (3), a negative
  // number and a null table all give nullptr.
  RwtSymbolTable *by_number = RWTSymLoad(path.c_str(), RWTKeyByNumber, nullptr);
  EXPECT_STREQ(RWTSymNameOf(2, by_number), "b");
  EXPECT_STREQ(RWTSymNameOf(0, by_number), "<epsilon>");
  EXPECT_EQ(RWTSymNameOf(3, by_number), nullptr);
  EXPECT_EQ(RWTSymNameOf(-1, by_number), nullptr);
  EXPECT_EQ(RWTSymNameOf(2, nullptr), nullptr);
  // names keeps file order, so index 3 is the fourth line's name even though the number 3 has no
  // name.
  EXPECT_STREQ(by_number->names[3], "[bos]");
  rwt_symtab_free(by_number);
}

// Blanks, tabs, carriage returns and form feeds separate the fields; the last
// line may lack its newline; numbers are in C notation.
TEST_F(SymbolTables, SeparatorsAndNumbers) {
  // "0x1F" is hexadecimal 31 with a carriage return after it, "  y\t \f010" has leading blanks and
  // a form feed before octal 010 = 8, and the last line ends at the end of the file.
  std::string path = write("s.lab", "x 0x1F\r\n  y\t \f010\nz 7\nw 2147483647");
  RwtSymbolFile file{};
  RWTSymFileRead(&file, path.c_str());
  ASSERT_NE(file.table, nullptr);
  EXPECT_EQ(file.lines, 4);
  // largest is the biggest number on any line.
  EXPECT_EQ(file.largest, INT_MAX);
  // numbers holds each line's number in file order.
  std::vector<int> numbers(file.numbers, file.numbers + 4);
  EXPECT_EQ(numbers, (std::vector<int>{31, 8, 7, INT_MAX}));
  EXPECT_EQ(rwt_symbol_value("y", file.table), 8);
  RWTSymFileRelease(file.table, file.numbers);
  // Releasing a null table and a null number array is accepted.
  RWTSymFileRelease(nullptr, nullptr);
}

// Two lines for one name both enter the table.
TEST_F(SymbolTables, RepeatedNames) {
  std::string path = write("r.lab", "a 1\na 2\n");
  RwtSymbolTable *t = RWTSymLoad(path.c_str(), RWTKeyByName, nullptr);
  // Both lines count, and the test accepts either value for the repeated name.
  EXPECT_EQ(t->count, 2);
  EXPECT_EQ(t->table->count, 2u);
  int v = rwt_symbol_value("a", t);
  EXPECT_TRUE(v == 1 || v == 2);
  rwt_symtab_free(t);
  // An empty file loads as an empty table rather than an error.
  std::string empty = write("e.lab", "");
  t = RWTSymLoad(empty.c_str(), RWTKeyByNumber, nullptr);
  EXPECT_EQ(t->count, 0);
  rwt_symtab_free(t);
}

// Without a table, a token must be a whole non-negative C-notation integer that fits in an int:
// "08" is not octal, "0x" has no digits, a blank at either end is rejected and 2147483648
// overflows.
TEST(SymbolValues, WithoutTable) {
  struct {
    const char *token;
    int value;
  } cases[] = {
      {"0x1F", 31},
      {"010", 8},
      {"0", 0},
      {"42", 42},
      {"2147483647", INT_MAX},
      {"-1", -1},
      {"12a", -1},
      {"", -1},
      {"0x", -1},
      {"08", -1},
      {"2147483648", -1},
      {"99999999999999999999", -1},
      {" 5", -1},
      {"5 ", -1},
      {"abc", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(rwt_symbol_value(c.token, nullptr), c.value) << c.token;
}

// The name, line and column arguments are used only in the error message; infinity is accepted
// with either sign.
TEST(SymbolValues, Costs) {
  EXPECT_EQ(rwt_cost_value_check("1.5", "T", 1, 1), 1.5f);
  EXPECT_EQ(rwt_cost_value_check("-2", "T", 1, 1), -2.0f);
  EXPECT_EQ(rwt_cost_value_check("Infinity", "T", 1, 1), kAutInfinity);
  EXPECT_EQ(rwt_cost_value_check("-Infinity", "T", 1, 1), -kAutInfinity);
}

// The largest input label is 7 from the labels 3, 7 and 2 (the output 9 is not counted), and a
// machine with no arcs gives 0.
TEST(SymbolValues, LargestInputLabel) {
  AutRef m(aut_from_text("transducer\n0 -> 1 3:9\n1 -> 2 7:1\n1 -> 0 2:2\nfinal 2\n"));
  EXPECT_EQ(RWTLargestInputLabel(m.get()), 7);
  AutRef e(AUTNewEmpty(0, &aut_basic_class));
  EXPECT_EQ(RWTLargestInputLabel(e.get()), 0);
}

TEST_F(SymbolTables, BadInput) {
  // 1020 characters plus " 1" makes a 1022-character line; the "too long" case below uses " 12",
  // making 1023.
  const std::string long_name(1020, 'n');
  // A line of 1022 characters is read; one more is too long.
  std::string ok = write("ok.lab", long_name + " 1\n");
  RwtSymbolTable *t = RWTSymLoad(ok.c_str(), RWTKeyByName, nullptr);
  EXPECT_EQ(rwt_symbol_value(long_name.c_str(), t), 1);
  rwt_symtab_free(t);

  // $ in a message stands for the path of the written file.
  struct Case {
    std::string name, bytes, message;
  };
  // In "long third" the line has 41 characters, so the echo keeps "a 1 " and 36 x's and then adds
  // "..."; in "nul" the echo stops at the NUL, which leaves a single column.
  std::vector<Case> cases = {
      {"blank", "a 1\n\nb 2\n", "Wrong number of columns on line 2 of $:\t -- RWTSymLoad"},
      {"comment", "# a comment\n",
       "Wrong number of columns on line 1 of $:\t# a comment -- RWTSymLoad"},
      {"third", "a 1\nb 2 x\n", "Wrong number of columns on line 2 of $:\tb 2 x -- RWTSymLoad"},
      {"alone", "a\n", "Wrong number of columns on line 1 of $:\ta -- RWTSymLoad"},
      {"blanks only", " \t\r\n", "Wrong number of columns on line 1 of $:\t \t\r -- RWTSymLoad"},
      {"negative", "a -1\n",
       "bad non-negative number in col 2 on line 1 of $:\ta -1 -- RWTSymLoad"},
      {"trailing", "a 12a\n",
       "bad non-negative number in col 2 on line 1 of $:\ta 12a -- RWTSymLoad"},
      {"overflow", "a 2147483648\n",
       "bad non-negative number in col 2 on line 1 of $:\ta 2147483648 -- RWTSymLoad"},
      {"huge", "a 0x1000000000000000000\n",
       "bad non-negative number in col 2 on line 1 of $:\ta 0x1000000000000000000 -- RWTSymLoad"},
      {"name as number", "1 a\n",
       "bad non-negative number in col 2 on line 1 of $:\t1 a -- RWTSymLoad"},
      {"nul", std::string("a\0 1\n", 5),
       "Wrong number of columns on line 1 of $:\ta -- RWTSymLoad"},
      // Echoed lines are cut after 40 characters.
      {"too long", "a 1\n" + long_name + " 12\n",
       "line too long on line 2 of $:\t" + std::string(40, 'n') + "... -- RWTSymLoad"},
      {"very long", std::string(100000, 'x') + " 1\n",
       "line too long on line 1 of $:\t" + std::string(40, 'x') + "... -- RWTSymLoad"},
      {"long third", "a 1 " + std::string(37, 'x') + "\n",
       "Wrong number of columns on line 1 of $:\ta 1 " + std::string(36, 'x') +
           "... -- RWTSymLoad"},
  };
  // runs[i] must match cases[i]; each case appended later adds one run as well.
  std::vector<std::function<void()>> runs;
  for (Case &c : cases) {
    std::string path = write(c.name + ".lab", c.bytes);
    // Turns each message into the full printed form: the "ERROR: " prefix, the real path and a
    // closing ".\n".
    c.message = "ERROR: " + c.message.replace(c.message.find('$'), 1, path) + ".\n";
    runs.push_back([path] { RWTSymLoad(path.c_str(), RWTKeyByNumber, nullptr); });
  }
  const std::string missing = dir.file("missing.lab");
  // For these cases the bytes field stays empty and no file is written.
  cases.push_back({"missing", "", "ERROR: can't open " + missing + " -- RWTSymLoad.\n"});
  runs.push_back([missing] { RWTSymLoad(missing.c_str(), RWTKeyByName, nullptr); });
  cases.push_back({"null", "", "ERROR: can't open (null) -- RWTSymLoad.\n"});
  runs.push_back([] { RWTSymLoad(nullptr, RWTKeyByName, nullptr); });
  const std::string folder = dir.path();
  // The directory exists but can't be read as a label file.
  cases.push_back({"folder", "", "ERROR: can't read " + folder + " -- RWTSymLoad.\n"});
  runs.push_back([folder] { RWTSymLoad(folder.c_str(), RWTKeyByName, nullptr); });
  cases.push_back({"symbol", "",
                   "ERROR: unmatched symbol or bad non-negative integer -- line 3, col 1:\t'zz' "
                   "-- RWTListLoad.\n"});
  // With a null table, a token that is neither a table name nor a number is fatal, and the message
  // names the caller, line and column.
  runs.push_back([] { rwt_symbol_value_check("zz", "RWTListLoad", 3, 1, nullptr); });
  cases.push_back({"long symbol", "",
                   "ERROR: unmatched symbol or bad non-negative integer -- line 1, col 1:\t'" +
                       std::string(40, 'z') + "...' -- T.\n"});
  // The 5000-character token is echoed as its first 40 characters followed by "...".
  runs.push_back([] { rwt_symbol_value_check(std::string(5000, 'z').c_str(), "T", 1, 1, nullptr); });
  // The bad costs are trailing text, nan, the empty string and a trailing blank.
  for (const char *bad : {"2x", "nan", "", "1.5 "}) {
    cases.push_back(
        {"cost", "", std::string("ERROR: bad cost -- line 1, col 2:\t'") + bad + "' -- T.\n"});
    runs.push_back([bad] { rwt_cost_value_check(bad, "T", 1, 2); });
  }

  std::string crash;
  std::vector<FatalOutcome> got = run_cases_in_child(runs, &crash);
  // crash must stay empty and every run must report a fatal outcome with exactly its case's
  // message.
  EXPECT_EQ(crash, "");
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].fatal) << cases[i].name;
    EXPECT_EQ(got[i].message, cases[i].message) << cases[i].name;
  }
  // The successful path returns the number: 0x10 is 16.
  EXPECT_EQ(rwt_symbol_value_check("0x10", "T", 1, 1, nullptr), 16);

  // Through the default hook the program ends with status 1.
  std::string blank = write("exit.lab", "a 1\n\n");
  // The regular expression is anchored at both ends, so the whole printed output must match.
  EXPECT_EXIT(RWTSymLoad(blank.c_str(), RWTKeyByName, nullptr), testing::ExitedWithCode(1),
              "^ERROR: Wrong number of columns on line 2 of .*exit\\.lab:\t -- RWTSymLoad\\.\n$");
}

}  // namespace
