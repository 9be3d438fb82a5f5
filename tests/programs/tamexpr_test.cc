// tamexpr end to end: expressions and plain strings to automaton files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/aut_lang.h"
#include "tests/support/aut_text.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

// The exact usage text the program must print on standard error when it stops for want of -l or
// -s, or on -h, -? or an unknown option; tests compare it byte for byte, so any change to the
// program's summary must be made here too.
const std::string kUsage =
    "Tamsel Version 3.0\n\n\nUSAGE: tamexpr: -l basicLabels\n\t[-S superClassLabels]\n\t[-d "
    "(debug)]\n\t[-2 (two byte)]\n\t[-[h?] (print this summary)]\n \t-s regexp\n\t[-x (compile "
    "as string, not regexp)]\n\t[-F outputFile]\n\n";

// Labels of the fixture: a 1, b 2, c 3, d 4, e-acute (two bytes) 5, the
// class V of a and b.
const std::map<char, int> kLabel = {{'a', 1}, {'b', 2}, {'c', 3}, {'d', 4}};

// Maps each character through kLabel, so "abc" becomes {1, 2, 3}; at() throws std::out_of_range
// for any character outside a to d, which gtest reports as a failure of the calling test.
Labels labels(const std::string &s) {
  Labels out;
  for (char c : s) out.push_back(kLabel.at(c));
  return out;
}

// Each test gets a fresh temporary directory holding t.lab and t.scl, and runs tamexpr with that
// directory as working directory, so the relative file names in the arguments resolve there.
class Tamexpr : public testing::Test {
 protected:
  TempDir dir;
  Tamexpr() {
    // <epsilon> takes label 0, which the program needs for empty arcs; the last line gives the
    // two-byte character the label 5, which only the -2 run of PlainStrings reads as one symbol.
    write_file(dir.file("t.lab"), "<epsilon>\t0\na\t1\nb\t2\nc\t3\nd\t4\n\xc3\xa9\t5\n");
    // Two lines with the same class name put labels 1 and 2 in one class, so [V] in an expression
    // reads a or b.
    write_file(dir.file("t.scl"), "V\t1\nV\t2\n");
  }
  RunResult run(std::vector<std::string> args) {
    RunOptions options;
    options.cwd = dir.path();
    return run_program("tamexpr", args, options);
  }
  // Compiles the expression into e.aut and loads it; fails the test when
  // the run does not succeed quietly.
  AutRef compile(const std::string &expr, std::vector<std::string> more = {}) {
    // The expression follows -s, and the extra options from more go after it, as -x does in
    // PlainStrings.
    std::vector<std::string> args = {"-l", "t.lab", "-S", "t.scl", "-F", "e.aut", "-s", expr};
    args.insert(args.end(), more.begin(), more.end());
    RunResult r = run(args);
    // These are expectations, not assertions: after a failed run the load below still happens, so
    // later checks in the same test may fail as well.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    return AutRef(AUTLoad(dir.file("e.aut").c_str()));
  }
};

// Each case lists strings the compiled machine must read at cost 0 and strings it must reject with
// cost kAutInfinity; "abc*" accepting "" and "abcabc" but not "abcc" shows that * takes the whole
// run before it, while "ab(c)*" repeats only c.
TEST_F(Tamexpr, LanguagesOfExpressions) {
  struct Case {
    const char *expr;
    std::vector<std::string> accepts, rejects;
  } cases[] = {
      {"(a|b)*c", {"c", "abac", "bbc"}, {"ab", "", "cc"}},
      {"abc*", {"", "abcabc"}, {"abcc"}},
      {"ab(c)*", {"ab", "abcc"}, {"a"}},
      {"(a)(b)|(c)", {"ab", "ac"}, {"c"}},
      {"a|b-a", {"a", "b"}, {""}},
      {"a&b|b", {"b"}, {"a"}},
      {"!a*", {"", "aa", "bd"}, {"a"}},
      {"(a)^3", {"aaa"}, {"aa", "aaaa"}},
      {"(a)?b", {"b", "ab"}, {"a"}},
      {"[V]+", {"a", "ab", "bba"}, {"", "c"}},
      {"(a|b|c)*-(a|b)*", {"c", "abc"}, {"", "ab"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expr);
    AutRef a = compile(c.expr);
    // Every expression here must give a machine of type 0; the ':' expressions of
    // TransducersAndTheirOutputs give type 1.
    EXPECT_EQ(a->type, 0);
    for (const std::string &s : c.accepts) EXPECT_EQ(aut_best_cost(a.get(), labels(s)), 0.0f) << s;
    for (const std::string &s : c.rejects)
      EXPECT_EQ(aut_best_cost(a.get(), labels(s)), kAutInfinity) << s;
  }
}

TEST_F(Tamexpr, CheapestCosts) {
  struct Case {
    const char *expr, *input;
    float cost;
  } cases[] = {
      {"a<1>b<2>", "ab", 3.0f},
      {"(a<1>)|(a<2>)", "a", 1.0f},
      {"(a<0.25>)*b", "aab", 0.5f},
      {"(a<1.5>)?", "", 0.0f},
      {"(a|b<2>)(c<0.5>)", "bc", 2.5f},
      // The largest float, and a numeral that rounds to it, are costs.
      {"a<340282356779733661637539395458142568447>", "a", 0x1.fffffep+127f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expr);
    AutRef a = compile(c.expr);
    EXPECT_FLOAT_EQ(aut_best_cost(a.get(), labels(c.input)), c.cost);
  }
}

// Each case maps one input to every output with its cheapest cost; "(a:b)@(b:c)" composes the two,
// a going to b and b to c, so "a" yields only "c".
TEST_F(Tamexpr, TransducersAndTheirOutputs) {
  struct Case {
    const char *expr, *input;
    std::map<std::string, float> outputs;
  } cases[] = {
      {"(a):(b)", "a", {{"b", 0}}},
      {"(a):(b c)", "a", {{"bc", 0}}},
      {"(a):(b|c<1>)", "a", {{"b", 0}, {"c", 1}}},
      {"((a):(b))*", "aaa", {{"bbb", 0}}},
      {"(a:b)@(b:c)", "a", {{"c", 0}}},
      {"(ab):([<epsilon>])", "ab", {{"", 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expr);
    AutRef a = compile(c.expr);
    EXPECT_EQ(a->type, 1);
    std::map<Labels, float> expected;
    // Turns the character outputs into label strings so the map compares directly with
    // aut_outputs; "" stands for the empty output of the epsilon case.
    for (const auto &[s, w] : c.outputs) expected[labels(s)] = w;
    EXPECT_EQ(aut_outputs(a.get(), labels(c.input)), expected);
  }
}

// Costs that add up past the largest float make a path cost +Infinity,
// which is no path: the run says so once on standard error and still
// succeeds, whether the path is dropped (an intersection or composition adds
// the costs of its operands' arcs) or written with costs that add up to
// +Infinity (a concatenation). Costs that stay below it say nothing.
TEST_F(Tamexpr, PathsWhoseCostsAddUpPastTheLargestFloatAreWarnedAbout) {
  // One such cost stays a finite float, but any two on one path sum past the largest float.
  const std::string m = "<340282346638528859811704183484516925440>";
  const std::string warning =
      "WARNING: costs add up past the largest float (3.4028235e38) on some paths: those paths "
      "are lost.\n";
  const struct {
    std::string expr;
    bool warned;
    std::map<Labels, float> language;  // up to two symbols
  } cases[] = {
      {"(b" + m + ")(c" + m + ")", true, {}},
      {"(b" + m + ")&(b" + m + ")", true, {}},
      {"(b" + m + ")@(b" + m + ")", true, {}},
      {"((b" + m + ")|(a))&((b" + m + ")|(a))", true, {{labels("a"), 0.0f}}},
      {"(b" + m + ")(c<1>)", false, {{labels("bc"), 0x1.fffffep+127f}}},
      {"(b" + m + ")|(c" + m + ")", false,
       {{labels("b"), 0x1.fffffep+127f}, {labels("c"), 0x1.fffffep+127f}}},
  };
  // The first three cases lose every path and leave an empty language; the fourth loses the b
  // branch but keeps a at 0; in the fifth, m plus 1 rounds back to m in float arithmetic, so
  // nothing is lost and no warning appears.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expr);
    // No superclass file is given, since these expressions use plain labels only.
    RunResult r = run({"-l", "t.lab", "-F", "e.aut", "-s", c.expr});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.warned ? warning : "");
    // The file is loaded even after a warning, because the run still succeeds and writes it.
    AutRef a(AUTLoad(dir.file("e.aut").c_str()));
    EXPECT_EQ(aut_language(a.get(), 2), c.language);
  }
}

// Two equal languages united and then determinized and minimized leave 2 states: the start,
// looping on a and b and moving on c to a final state with no arcs, which makes 3 arcs.
TEST_F(Tamexpr, CostlessAcceptorIsWrittenDeterminizedAndMinimized) {
  AutRef a = compile("((a|b)*c)|((b|a)*c)");
  EXPECT_EQ(AUTStateCount(a.get()), 2);
  int arcs = 0;
  // Counts the arcs leaving each of the two states; each iterator that is opened is closed before
  // the next state.
  for (int s = 0; s < 2; ++s) {
    AutArcIter it = aut_arcs_open(a.get(), s);
    while (!aut_arc_done(aut_arc_next(&it))) ++arcs;
    aut_arcs_close(&it);
  }
  EXPECT_EQ(arcs, 3);
  // Masking the answer with the queried bits checks that both properties hold at once.
  EXPECT_EQ(AUTQueryProps(a.get(), AUTPropInputDeterministic | AUTPropCostless),
            AUTPropInputDeterministic | AUTPropCostless);
  // Without -F the same file goes to standard output.
  RunResult r = run({"-l", "t.lab", "-S", "t.scl", "-s", "((a|b)*c)|((b|a)*c)"});
  EXPECT_EQ(r.status, 0);
  // Equality with the file written by compile shows -F changes only where the machine goes, not
  // its content.
  EXPECT_EQ(r.out, read_file(dir.file("e.aut")));
}

TEST_F(Tamexpr, EmptyExpressionIsTheEmptyString) {
  AutRef a = compile("");
  // One state that is both start and final, with no arcs, so only the empty string is accepted.
  EXPECT_EQ(aut_to_text(a.get()), "acceptor\nstates 1\nstart 0\nfinal 0\n");
}

TEST_F(Tamexpr, PlainStrings) {
  // Every character is a symbol; the machine is the chain as built.
  AutRef a = compile("[V]b<1.5>c", {"-x"});
  // [V] becomes two parallel arcs from 0 to 1 for labels 1 and 2, and the cost 1.5 of b shows up
  // as the final cost of state 3 in the text.
  EXPECT_EQ(aut_to_text(a.get()),
            "acceptor\nstates 4\nstart 0\n0 -> 1 1\n0 -> 1 2\n1 -> 2 2\n2 -> 3 3\nfinal 3 1.5\n");
  // Operators are ordinary characters, which the set lacks.
  RunResult r = run({"-x", "-l", "t.lab", "-F", "x.aut", "-s", "a|b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Can't find label \"|\" in label set t (input line 0)\n");
  AutRef x(AUTLoad(dir.file("x.aut").c_str()));
  // The unknown '|' is warned about and skipped rather than ending the run, so the written machine
  // reads "ab" alone.
  EXPECT_EQ(aut_language(x.get(), 3), (std::map<Labels, float>{{labels("ab"), 0.0f}}));
  // An escaped bracket is a character; a trailing backslash is dropped.
  r = run({"-x", "-l", "t.lab", "-F", "x.aut", "-s", "a\\[b\\"});
  EXPECT_EQ(r.err, "Can't find label \"[\" in label set t (input line 0)\n");
  AutRef y(AUTLoad(dir.file("x.aut").c_str()));
  // a, then the unknown '[' that is skipped, then b: a chain of 3 states.
  EXPECT_EQ(AUTStateCount(y.get()), 3);
  // With -2, a two-byte character is one symbol and its second byte is
  // never mapped.
  r = run({"-2", "-x", "-l", "t.lab", "-F", "x.aut", "-s", "\xc3\xa9" "a"});
  // No warning: both bytes are read together as label 5, followed by a as label 1, as the text
  // below shows.
  EXPECT_EQ(r.err, "");
  AutRef z(AUTLoad(dir.file("x.aut").c_str()));
  EXPECT_EQ(aut_to_text(z.get()), "acceptor\nstates 3\nstart 0\n0 -> 1 5\n1 -> 2 1\nfinal 2\n");
}

TEST_F(Tamexpr, SyntaxErrorReportAndStatus) {
  // "a||b" fails at its third character; the report echoes the string with a caret under that
  // place, and nothing is written.
  RunResult r = run({"-l", "t.lab", "-F", "e.aut", "-s", "a||b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "parse error line 0, approximately 3 characters from the beginning of string:\n"
            "a||b\n"
            "---^\n"
            "Too many errors: compiled machines are probably not what you want.\n"
            "Exiting.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(file_exists(dir.file("e.aut")));
  r = run({"-l", "t.lab", "-s", "(a"});
  EXPECT_EQ(r.status, 1);
  // Only the start of the report for the unclosed parenthesis is compared, its first 65
  // characters.
  EXPECT_EQ(r.err.substr(0, 65),
            "parse error line 0, approximately 2 characters from the beginning");
}

TEST_F(Tamexpr, DeepNestingStopsWithTheStackMessage) {
  // 100,000 open parentheses; the parser gives up at the 10,000th, as the line of 10,000 dashes
  // before the caret shows, but echoes the whole text.
  std::string text(100000, '(');
  RunResult r = run({"-l", "t.lab", "-F", "e.aut", "-s", text});
  EXPECT_EQ(r.status, 1);
  const std::string head =
      "parser stack overflow line 0, approximately 10000 characters from the beginning of "
      "string:\n" + text + "\n" + std::string(10000, '-') + "^\n";
  EXPECT_EQ(r.err, head + "Too many errors: compiled machines are probably not what you want.\n"
                          "Exiting.\n");
  EXPECT_FALSE(file_exists(dir.file("e.aut")));
}

// A power that cannot be numbered stops at once, writing nothing; one that
// can is built (here 40,000 copies, 120,001 states).
TEST_F(Tamexpr, PowersTooLargeAreRefusedAtOnce) {
  // The repeated operand has 4 states, and a billion copies of it are refused before anything is
  // built.
  RunResult r = run({"-l", "t.lab", "-S", "t.scl", "-F", "e.aut", "-s", "[V]ab^1000000000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERROR: Power 1000000000 of a machine of 4 states has too many states to number -- "
            "TAMRepeat.\n");
  EXPECT_FALSE(file_exists(dir.file("e.aut")));
  // 40,000 copies of a 3-state chain share their joining states: 3 × 40,000 + 1 = 120,001.
  AutRef a = compile("(abc)^40000");
  EXPECT_EQ(AUTStateCount(a.get()), 120001);
}

TEST_F(Tamexpr, UndefinedSymbolsAreWarnings) {
  // The unknown z is skipped, so "azb" reads as "ab", and the bracketed [zz] becomes the empty
  // string, giving the language {"", "ab"}.
  RunResult r = run({"-l", "t.lab", "-F", "e.aut", "-s", "azb|[zz]"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Can't find label \"z\" in label set t (input line 0)\n"
            "Can't find label \"zz\" in label set t (input line 0)\n");
  AutRef a(AUTLoad(dir.file("e.aut").c_str()));
  EXPECT_EQ(aut_language(a.get(), 3), (std::map<Labels, float>{{{}, 0.0f}, {labels("ab"), 0.0f}}));
}

// Every case must exit 1 and leave no file: costs must be plain numerals without blanks, not nan
// or inf, finite as floats, not adding past the largest float within one string, and not 101
// characters long, while @, - and ! each refuse the operands named in their errors.
TEST_F(Tamexpr, BadCostsAndBadOperands) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-s", "a<1x>"}, "Illegal character in cost: 'x' (input line 0)\nExiting.\n"},
      {{"-s", "a< 1>"}, "Illegal character in cost: ' ' (input line 0)\nExiting.\n"},
      {{"-x", "-s", "a<nan>"}, "Ill-formed cost: nan (input line 0)\nExiting.\n"},
      {{"-x", "-s", "a<inf>"}, "Ill-formed cost: inf (input line 0)\nExiting.\n"},
      {{"-x", "-s", "<>"}, "Ill-formed cost:  (input line 0)\nExiting.\n"},
      // A cost too large for a float would read as +Infinity: no path at all.
      {{"-s", "a<" + std::string(42, '9') + ">"},
       "Ill-formed cost: " + std::string(42, '9') + " (input line 0)\nExiting.\n"},
      {{"-s", "a<340282356779733661637539395458142568448>"},
       "Ill-formed cost: 340282356779733661637539395458142568448 (input line 0)\nExiting.\n"},
      {{"-x", "-s", "a<340282356779733661637539395458142568448>"},
       "Ill-formed cost: 340282356779733661637539395458142568448 (input line 0)\nExiting.\n"},
      {{"-s", "a<-340282356779733661637539395458142568448>"},
       "Ill-formed cost: -340282356779733661637539395458142568448 (input line 0)\nExiting.\n"},
      // Costs that a float holds each, whose sum it does not.
      {{"-s", "a<340282000000000000000000000000000000000>b<340282000000000000000000000000000000000>"},
       "Ill-formed cost: 340282000000000000000000000000000000000 (the costs of the string add up "
       "past the largest float) (input line 0)\nExiting.\n"},
      {{"-x", "-s", "a<-3.4e38>b<-3.4e38>"},
       "Ill-formed cost: -3.4e38 (the costs of the string add up past the largest float) (input "
       "line 0)\nExiting.\n"},
      {{"-s", "a<" + std::string(101, '1') + ">"},
       "Cost \"11111111111111111111111111111111111111111111111111111111111111111111111111111111"
       "111111111111111111111\" is too long. There is probably an error (input line 0)\n"
       "Exiting.\n"},
      {{"-s", "(a:b)@b:c"}, "ERROR: AUT1 must be an acceptor -- TAMCrossProduct.\n"},
      {{"-s", "(a)-(b<1>)"}, "ERROR: AUT2 must be a costless acceptor -- TAMSubtract.\n"},
      {{"-s", "!(a:b)"}, "ERROR: AUT1 must be an acceptor -- TAMComplement.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    // -F is always given so that the check below shows the failing run created no file.
    std::vector<std::string> args = {"-l", "t.lab", "-F", "e.aut"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(dir.file("e.aut")));
  }
}

TEST_F(Tamexpr, UsageWithoutExpressionOrLabels) {
  // A missing -s, a missing -l, -h and -? each print only the usage and exit 1, with nothing on
  // standard output.
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"-l", "t.lab"}, {"-s", "a"}, {"-h", "-l", "t.lab", "-s", "a"}, {"-?"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
  }
  // -v is no option of tamexpr.
  RunResult r = run({"-v", "-l", "t.lab", "-s", "a"});
  EXPECT_EQ(r.status, 1);
  // A search rather than equality, since other text may come before the usage.
  EXPECT_NE(r.err.find(kUsage), std::string::npos);
}

// A label or superclass file that opens but cannot be read (a folder) ends
// the run: a machine over an empty label set would be of no use.
TEST_F(Tamexpr, UnreadableLabelFilesEndTheRun) {
  // A directory opens but cannot be read; it is tried first as the label file and then as the
  // superclass file, and both give the same message.
  mkdir(dir.file("L").c_str(), 0700);
  for (const std::vector<std::string> &files :
       {std::vector<std::string>{"L", "t.scl"}, std::vector<std::string>{"t.lab", "L"}}) {
    RunResult r = run({"-l", files[0], "-S", files[1], "-F", "e.aut", "-s", "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't read L  (input line 0)\nExiting.\n");
    EXPECT_FALSE(file_exists(dir.file("e.aut")));
  }
}

TEST_F(Tamexpr, OperandsAreIgnoredAndNothingIsRead) {
  RunOptions options;
  options.cwd = dir.path();
  options.stdin_text = "b\n";
  // The stray operand names a missing file, yet no error appears, and the standard input "b"
  // leaves no trace in the machine, which reads only "a".
  RunResult r =
      run_program("tamexpr", {"-l", "t.lab", "-F", "e.aut", "-s", "a", "missing.txt"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  AutRef a(AUTLoad(dir.file("e.aut").c_str()));
  EXPECT_EQ(aut_language(a.get(), 2), (std::map<Labels, float>{{labels("a"), 0.0f}}));
}

TEST_F(Tamexpr, TextIsNeverAFormat) {
  // With -x each of the six characters is looked up as a label and warned about as plain text,
  // showing the warnings print it literally.
  RunResult r = run({"-x", "-l", "t.lab", "-F", "e.aut", "-s", "%n%s%s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Can't find label \"%\" in label set t (input line 0)\n"
            "Can't find label \"n\" in label set t (input line 0)\n"
            "Can't find label \"%\" in label set t (input line 0)\n"
            "Can't find label \"s\" in label set t (input line 0)\n"
            "Can't find label \"%\" in label set t (input line 0)\n"
            "Can't find label \"s\" in label set t (input line 0)\n");
  // The label file name is reported literally when it cannot be opened, and the run ends before
  // the expression is read.
  r = run({"-l", "%s%n.lab", "-s", "[%s%n]<%n>"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Can't open %s%n.lab  (input line 0)\nExiting.\n");
  r = run({"-l", "t.lab", "-s", "a<%n>"});
  EXPECT_EQ(r.err, "Illegal character in cost: '%' (input line 0)\nExiting.\n");
}

}  // namespace
