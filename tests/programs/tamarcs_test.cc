// tamarcs end to end: arc lists to transducers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/aut_lang.h"
#include "tests/support/aut_text.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kUsage =
    "Tamsel Version 3.0\n\n\nUSAGE: tamarcs: -l basicLabels\n\t[-S superClassLabels]\n\t[-d "
    "(debug)]\n\t[-2 (two byte)]\n\t[-[h?] (print this summary)]\n \t[-F outputFile]\n\t[-v "
    "(show lines being compiled)]\t[arclist file]\n\n";

// Labels of the fixture: a 1, b 2, c 3, x 4.
const std::string kLetters = "abcx";

std::string spell(const Labels &labels) {
  std::string s;
  for (int l : labels) s += kLetters.at((size_t)l - 1);
  return s;
}

// The machine's relation: "input:output" for every input of at most
// max_length labels, with its cheapest cost.
typedef std::map<std::string, float> Relation;
Relation relation(Aut *a, int max_length = 3) {
  Relation out;
  for (const auto &[input, cost] : aut_language(a, max_length))
    for (const auto &[output, w] : aut_outputs(a, input)) out[spell(input) + ":" + spell(output)] = w;
  return out;
}

class Tamarcs : public testing::Test {
 protected:
  TempDir dir;
  Tamarcs() { write_file(dir.file("t.lab"), "<epsilon>\t0\na\t1\nb\t2\nc\t3\nx\t4\n"); }
  RunResult run(std::vector<std::string> args, const std::string &input = "") {
    RunOptions options;
    options.cwd = dir.path();
    options.stdin_text = input;
    return run_program("tamarcs", args, options);
  }
  // Compiles the arc list from standard input into o.aut and loads it.
  AutRef compile(const std::string &arcs, const std::string &err = "") {
    RunResult r = run({"-l", "t.lab", "-F", "o.aut"}, arcs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
    return AutRef(AUTLoad(dir.file("o.aut").c_str()));
  }
};

TEST_F(Tamarcs, RelationsOfArcLists) {
  struct Case {
    const char *what, *arcs;
    Relation expected;
  } cases[] = {
      {"one arc, final cost on its destination", "a b x\nb 1.5\n", {{"x:x", 1.5f}}},
      {"transducer expressions and a chain", "q0 q1 (a):(b c)\nq1 q2 c\nq2 0.5\n",
       {{"ac:bcc", 0.5f}}},
      {"the first name mentioned is the start", "q1 q2 a\nq2\n", {{"a:a", 0}}},
      {"a start that is only final", "q2\nq1 q2 a\n", {{":", 0}}},
      {"a loop on one state", "s s a\ns\n", {{":", 0}, {"a:a", 0}, {"aa:aa", 0}, {"aaa:aaa", 0}}},
      {"names denote the same state on every line", "s t a\ns t b<1>\nt\n",
       {{"a:a", 0}, {"b:b", 1}}},
      {"expression costs and final costs add", "s t (a<1>)(b<0.25>)\nt 0.5\n", {{"ab:ab", 1.75f}}},
      {"a later final line overrides", "s t a\nt 1\nt 2\n", {{"a:a", 2}}},
      {"a final state that arcs pass through", "s t a\nt 1\nt u b\nu\n",
       {{"a:a", 1}, {"ab:ab", 0}}},
      {"a start that is final in the expression", "s t a*\nt\n",
       {{":", 0}, {"a:a", 0}, {"aa:aa", 0}, {"aaa:aaa", 0}}},
      {"an expression that accepts nothing adds no path", "s t (a)-(a)\ns t b\nt\n",
       {{"b:b", 0}}},
      {"blanks, tabs and comments", "  s\tt   a  b  # an arc\n\n# only a comment\nt\n",
       {{"ab:ab", 0}}},
      {"names that look like huge numbers are names",
       "2147483647 99999999999999999999 a\n99999999999999999999 -3\n", {{"a:a", -3}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AutRef a = compile(c.arcs);
    EXPECT_EQ(a->type, 1);
    EXPECT_EQ(relation(a.get()), c.expected);
  }
}

TEST_F(Tamarcs, UnconnectedStatesDisappear) {
  // The epsilon arcs that join the pieces stay: minimization does not
  // remove them. States that no path from the start reaches, or that reach
  // no final state, are gone: the file is the one of the connected part.
  AutRef a = compile("s t a\nt\nu 3\nv w b\n");
  EXPECT_EQ(aut_to_text(a.get()),
            "transducer\nstates 4\nstart 0\n0 -> 1 0:0\n1 -> 2 1:1\n2 -> 3 0:0\nfinal 3\n");
  const std::string with_strays = read_file(dir.file("o.aut"));
  compile("s t a\nt\n");
  EXPECT_EQ(read_file(dir.file("o.aut")), with_strays);
}

// A final cost is read as every program reads a cost (autcompile's text,
// autop -w): a decimal number that a float holds. A cost that "%f" reads as
// +Infinity (inf, a numeral past the largest float) means "not final": the
// state is left so, with a warning. Any other word is a bad cost, with a
// warning, and the state is final with cost 0: hexadecimal (which "%f" would
// read), minus infinity and NaN, characters after the number.
TEST_F(Tamarcs, FinalCostsReadAsEveryProgramReadsACost) {
  const float largest = 0x1.fffffep+127f;
  struct Case {
    std::string word;
    float cost;
  } read[] = {
      {"1.5", 1.5f},
      {"-2", -2.0f},
      {"1e-3", 1e-3f},
      {".25", 0.25f},
      {"+4", 4.0f},
      {"3.4028235e38", largest},
      {"340282356779733661637539395458142568447.9", largest},
      {"-3.4028235e38", -largest},
  };
  for (const Case &c : read) {
    SCOPED_TRACE(c.word);
    AutRef a = compile("a b x\nb " + c.word + "\n");
    EXPECT_EQ(relation(a.get()), (Relation{{"x:x", c.cost}}));
  }
  // The state b is not final: only the path to c is left.
  const std::string infinite[] = {
      "inf", "Infinity", "INF", "+inf", "1e40", "1e99", "340282356779733661637539395458142568448",
  };
  for (const std::string &word : infinite) {
    SCOPED_TRACE(word);
    AutRef a = compile("a b x\na c b\nc\nb " + word + "\n",
                       "Infinite cost: " + word + "; the state is not final  (input line 4)\n");
    EXPECT_EQ(relation(a.get()), (Relation{{"b:b", 0.0f}}));
  }
  const std::string refused[] = {
      "0x10", "0x1p-2", "0X1", "0x1p200", "1.5abc", "infx", "-inf", "nan", "-nan(1)",
      "-1e40", "two", "0x", "1.5.2",
  };
  for (const std::string &word : refused) {
    SCOPED_TRACE(word);
    AutRef a = compile("a b x\nb " + word + "\n", "Bad cost: " + word + "  (input line 2)\n");
    EXPECT_EQ(relation(a.get()), (Relation{{"x:x", 0.0f}}));
  }
  // A long word is quoted in part.
  const std::string zeros(39, '0');
  AutRef a = compile("a b x\nb 1" + std::string(60, '0') + "x\n",
                     "Bad cost: 1" + zeros + "...  (input line 2)\n");
  EXPECT_EQ(relation(a.get()), (Relation{{"x:x", 0.0f}}));
  a = compile("a b x\nb 1" + std::string(60, '0') + "\n",
              "Infinite cost: 1" + zeros + "...; the state is not final  (input line 2)\n");
  EXPECT_EQ(relation(a.get()), Relation{});
}

// A later final line for a state replaces its cost, a bad cost too; an
// infinite one leaves the state no longer final.
TEST_F(Tamarcs, ALaterFinalLineReplacesTheCost) {
  AutRef a = compile("s t a\ns u b\nt 1\nu 2\nt 0x10\nu 3\n",
                     "Bad cost: 0x10  (input line 5)\n");
  EXPECT_EQ(relation(a.get()), (Relation{{"a:a", 0.0f}, {"b:b", 3.0f}}));
  a = compile("s t a\ns u b\nt 1\nu 2\nt inf\n",
              "Infinite cost: inf; the state is not final  (input line 5)\n");
  EXPECT_EQ(relation(a.get()), (Relation{{"b:b", 2.0f}}));
}

// An arc line that holds a NUL byte is reported and skipped, not read as
// the arc of what stands before the NUL.
TEST_F(Tamarcs, LinesWithNulBytesAreReportedAndSkipped) {
  using namespace std::string_literals;
  AutRef a = compile("s e a\0b\ns e b\ne\n"s, "NUL byte in line (input line 1)\n");
  EXPECT_EQ(relation(a.get()), (Relation{{"b:b", 0}}));
}

TEST_F(Tamarcs, NoStatesNoMachine) {
  RunResult r = run({"-l", "t.lab", "-F", "o.aut"}, "# nothing\n\n   \n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "No machine built  (input line 3)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(file_exists(dir.file("o.aut")));
}

TEST_F(Tamarcs, StateNamesUpTo99Bytes) {
  const std::string fits(99, 'n');
  AutRef a = compile(fits + " b x\nb\n");
  EXPECT_EQ(relation(a.get()), (Relation{{"x:x", 0}}));
  const std::string over(100, 'n');
  unlink(dir.file("o.aut").c_str());
  struct Case {
    std::string arcs;
    int line;
  } cases[] = {{over + " b x\nb\n", 1}, {"a " + over + " x\n", 1}, {"a b x\n" + over + "\n", 2}};
  for (const Case &c : cases) {
    RunResult r = run({"-l", "t.lab", "-F", "o.aut"}, c.arcs);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "State name longer than 99 bytes: " + std::string(40, 'n') +
                         "... (input line " + std::to_string(c.line) + ")\nExiting.\n");
    EXPECT_FALSE(file_exists(dir.file("o.aut")));
  }
}

TEST_F(Tamarcs, ErrorsInExpressionsStopTheRun) {
  RunResult r = run({"-l", "t.lab", "-F", "o.aut"}, "s t a\ns t a||b\nt\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "parse error line 2, approximately 3 characters from the beginning of string:\n"
            "a||b\n---^\n"
            "Too many errors: compiled machines are probably not what you want.\nExiting.\n");
  EXPECT_FALSE(file_exists(dir.file("o.aut")));
  r = run({"-l", "t.lab", "-F", "o.aut"}, "s t a<1q>\nt\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Illegal character in cost: 'q' (input line 1)\nExiting.\n");
  EXPECT_FALSE(file_exists(dir.file("o.aut")));
}

TEST_F(Tamarcs, UnknownSymbolsWarn) {
  AutRef a = compile("s t a z b\nt\n", "Can't find label \"z\" in label set t (input line 1)\n");
  EXPECT_EQ(relation(a.get()), (Relation{{"ab:ab", 0}}));
}

TEST_F(Tamarcs, InputOutputAndOptions) {
  write_file(dir.file("arcs.txt"), "a b x\nb 1.5\n");
  // The operand is read; -v is accepted and says nothing; without -F the
  // file goes to standard output.
  RunResult from_file = run({"-v", "-l", "t.lab", "arcs.txt"}, "a b c\nb\n");
  EXPECT_EQ(from_file.status, 0);
  EXPECT_EQ(from_file.err, "");
  RunResult from_stdin = run({"-l", "t.lab"}, "a b x\nb 1.5\n");
  EXPECT_EQ(from_stdin.status, 0);
  EXPECT_EQ(from_file.out, from_stdin.out);
  // Two operands: standard input is read.
  RunResult two = run({"-l", "t.lab", "-F", "o.aut", "arcs.txt", "missing.txt"}, "a b c\nb\n");
  EXPECT_EQ(two.status, 0);
  AutRef a(AUTLoad(dir.file("o.aut").c_str()));
  EXPECT_EQ(relation(a.get()), (Relation{{"c:c", 0}}));

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"arcs.txt"}, kUsage},
      {{"-l", "t.lab", "-h"}, kUsage},
      {{"-l", "t.lab", "-q"}, "tamarcs: invalid option -- 'q'\n" + kUsage},
      {{"-l", "t.lab", "missing.txt"}, "Can't open missing.txt  (input line 0)\nExiting.\n"},
      {{"-l", "none.lab", "arcs.txt"}, "Can't open none.lab  (input line 0)\nExiting.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
