// tamcascade end to end: rule files to one transducer.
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

const std::string kUsage =
    "Tamsel Version 3.0\n\n\nUSAGE: tamcascade: -l basicLabels\n\t[-S superClassLabels]\n\t[-d "
    "(debug)]\n\t[-2 (two byte)]\n\t[-[h?] (print this summary)]\n \t[-v (show lines being "
    "compiled)]\t[rule file]\n\n";

// Labels of the fixtures: a 1, b 2, c 3, d 4; with boundaries also <bos> 5
// and <eos> 6, all six in <sigma>.
const std::map<char, int> kLabel = {{'a', 1}, {'b', 2}, {'c', 3}, {'d', 4}};

Labels labels(const std::string &s) {
  Labels out;
  for (char c : s) out.push_back(kLabel.at(c));
  return out;
}

typedef std::map<Labels, float> Outputs;

Outputs only(const std::vector<std::string> &strings) {
  Outputs o;
  for (const std::string &s : strings) o[labels(s)] = 0.0f;
  return o;
}

class Tamcascade : public testing::Test {
 protected:
  TempDir dir;
  Tamcascade() {
    write_file(dir.file("t.lab"), "<epsilon>\t0\na\t1\nb\t2\nc\t3\nd\t4\n");
    write_file(dir.file("b.lab"),
               "<epsilon>\t0\na\t1\nb\t2\nc\t3\nd\t4\n<bos>\t5\n<eos>\t6\n");
    write_file(dir.file("b.scl"), "<sigma>\t1\n<sigma>\t2\n<sigma>\t3\n<sigma>\t4\n<sigma>\t5\n"
                                  "<sigma>\t6\n");
    // <bos> without <eos>.
    write_file(dir.file("h.lab"), "<epsilon>\t0\na\t1\nb\t2\nc\t3\nd\t4\n<bos>\t5\n");
  }
  RunResult run(std::vector<std::string> args, const std::string &input = "") {
    RunOptions options;
    options.cwd = dir.path();
    options.stdin_text = input;
    return run_program("tamcascade", args, options);
  }
  // Compiles the rules with the label files into c.aut and loads it; fails
  // the test when the run does not succeed quietly.
  AutRef compile(const std::string &rules, std::vector<std::string> labels = {"-l", "t.lab"}) {
    write_file(dir.file("rules.txt"), rules);
    labels.insert(labels.end(), {"-F", "c.aut", "rules.txt"});
    RunResult r = run(labels);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    return AutRef(AUTLoad(dir.file("c.aut").c_str()));
  }
};

TEST_F(Tamcascade, RulesApplyInFileOrder) {
  AutRef c = compile("a -> b\nb -> c\n");
  EXPECT_EQ(aut_outputs(c.get(), labels("a")), only({"c"}));
  EXPECT_EQ(aut_outputs(c.get(), labels("abd")), only({"ccd"}));
  // The whole file, exactly: one state, each label mapped, condensed.
  EXPECT_EQ(aut_to_text(c.get()),
            "transducer\nstates 1\nstart 0\n0 -> 0 1:3\n0 -> 0 2:3\n0 -> 0 3:3\n0 -> 0 4:4\n"
            "final 0\n");
  c = compile("b -> c\na -> b\n");
  EXPECT_EQ(aut_outputs(c.get(), labels("a")), only({"b"}));
  EXPECT_EQ(aut_outputs(c.get(), labels("ab")), only({"bc"}));
}

TEST_F(Tamcascade, KeywordLinesSetTheModeOfLaterRules) {
  AutRef c = compile("optional\na -> b / c _ d\n");
  EXPECT_EQ(aut_outputs(c.get(), labels("cad")), only({"cad", "cbd"}));
  c = compile("a -> b / a _\n");
  EXPECT_EQ(aut_outputs(c.get(), labels("aaa")), only({"aba"}));
  c = compile("SIMULTANEOUS\na -> b / a _\n");
  EXPECT_EQ(aut_outputs(c.get(), labels("aaa")), only({"abb"}));
  c = compile("right-to-left\na -> b / _ a\nleft-to-right\nc -> d / _ c\n");
  EXPECT_EQ(aut_outputs(c.get(), labels("aaaccc")), only({"abaddc"}));
}

TEST_F(Tamcascade, BoundariesLetRulesNameTheEnds) {
  AutRef c = compile("a -> b / [<bos>] _\n", {"-l", "b.lab", "-S", "b.scl"});
  EXPECT_EQ(aut_outputs(c.get(), labels("aa")), only({"ba"}));
  EXPECT_EQ(aut_outputs(c.get(), labels("ba")), only({"ba"}));
  c = compile("a -> b / _ [<eos>]\na -> c / [<bos>] _\n", {"-l", "b.lab", "-S", "b.scl"});
  EXPECT_EQ(aut_outputs(c.get(), labels("aa")), only({"cb"}));
  EXPECT_EQ(aut_outputs(c.get(), labels("a")), only({"b"}));
  // The boundary symbols never reach the output.
  EXPECT_EQ(aut_outputs(c.get(), labels("")), only({""}));
  // A set with <bos> but no <eos> gets no boundary machines: the rule is
  // compiled bare and finds no <bos> in the input.
  c = compile("a -> b / [<bos>] _\n", {"-l", "h.lab"});
  EXPECT_EQ(aut_outputs(c.get(), labels("aa")), only({"aa"}));
  EXPECT_EQ(aut_outputs(c.get(), {5, 1}), (Outputs{{{5, 2}, 0.0f}}));
}

TEST_F(Tamcascade, MappingRulePairsEncodings) {
  write_file(dir.file("m.lab"), "<epsilon>\t0\na\t1\na\t7\nb\t2\nb\t8\n");
  AutRef c = compile("a => b\n", {"-l", "m.lab"});
  EXPECT_EQ(aut_outputs(c.get(), {1, 7}), (Outputs{{{2, 8}, 0.0f}}));
  c = compile("a -> b\n", {"-l", "m.lab"});
  EXPECT_EQ(aut_outputs(c.get(), {7}), (Outputs{{{2}, 0.0f}, {{8}, 0.0f}}));
}

// A mapping rule whose sides have no strings of equal length pairs nothing:
// its machine (and the cascade's) is empty, as the rule defines it, and the
// run says so at the rule's line. Sides of equal length are not warned about.
TEST_F(Tamcascade, MappingRuleThatPairsNothingIsWarnedAbout) {
  const std::string warning = "Mapping rule maps nothing: its sides have no strings of equal "
                              "length to pair symbol by symbol: ";
  const struct {
    const char *rules;
    std::string err;
  } cases[] = {
      {"a -> b\n(a b) => c\n", warning + "(a b) => c  (input line 2)\n"},
      {"a => (c d)\n", warning + "a => (c d)  (input line 1)\n"},
      {"# contexts\n\n(a b) => c / d _ d\n", warning + "(a b) => c / d _ d  (input line 3)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rules);
    write_file(dir.file("rules.txt"), c.rules);
    RunResult r = run({"-l", "t.lab", "-F", "c.aut", "rules.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    AutRef m(AUTLoad(dir.file("c.aut").c_str()));
    EXPECT_EQ(AUTStateCount(m.get()), 0);
  }
  AutRef c = compile("(a b) => (c d)\n");
  EXPECT_EQ(aut_outputs(c.get(), labels("ab")), only({"cd"}));
}

TEST_F(Tamcascade, ProgressCountsRulesOnly) {
  write_file(dir.file("rules.txt"),
             "# two rules, two keywords and a bad line\noptional\na -> b\nbad line\n"
             "obligatory\nb -> c\n");
  RunResult r = run({"-v", "-l", "t.lab", "-F", "c.aut", "rules.txt"});
  EXPECT_EQ(r.status, 0);
  const std::string b11(11, '\b'), b19(19, '\b');
  EXPECT_EQ(r.err, b11 + "Rule 1" +
                       "Missing \"->\" in rule starting: bad line  (input line 4)\n" + b11 +
                       "Rule 2" + b19 + "Dumping...Done\n");
}

TEST_F(Tamcascade, NoRuleNoMachine) {
  RunResult r = run({"-l", "t.lab", "-F", "c.aut"}, "# nothing\n\nright-to-left\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "No machine built  (input line 3)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(file_exists(dir.file("c.aut")));
}

TEST_F(Tamcascade, MalformedLinesAreSkippedWithWarnings) {
  RunResult r = run({"-l", "t.lab", "-F", "c.aut"}, "a -> b / c\nx y\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Missing \"_\" in rule starting: a  (input line 1)\n"
            "Missing \"->\" in rule starting: x y  (input line 2)\n"
            "No machine built  (input line 2)\n");
  EXPECT_FALSE(file_exists(dir.file("c.aut")));
  // Between good rules a bad line changes nothing.
  write_file(dir.file("rules.txt"), "a -> b\na->c\nb -> c\n");
  r = run({"-l", "t.lab", "-F", "c.aut", "rules.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Missing \"->\" in rule starting: a->c  (input line 2)\n");
  AutRef c(AUTLoad(dir.file("c.aut").c_str()));
  EXPECT_EQ(aut_outputs(c.get(), labels("ab")), only({"cc"}));
}

// A rule line that holds a NUL byte is reported and skipped as a whole,
// not compiled without what follows the NUL (here: its context).
TEST_F(Tamcascade, RuleLinesWithNulBytesAreReportedAndSkipped) {
  using namespace std::string_literals;
  RunResult r = run({"-l", "t.lab", "-F", "c.aut"}, "a -> b\0 / _ c\nc -> d\n"s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "NUL byte in line (input line 1)\n");
  AutRef c(AUTLoad(dir.file("c.aut").c_str()));
  EXPECT_EQ(aut_outputs(c.get(), labels("ac")), only({"ad"}));
}

TEST_F(Tamcascade, CostsAddAlongTheCascade) {
  AutRef c = compile("a -> b<1>\nb -> c<0.5>\n");
  EXPECT_EQ(aut_outputs(c.get(), labels("a")), (Outputs{{labels("c"), 1.5f}}));
  EXPECT_EQ(aut_outputs(c.get(), labels("ab")), (Outputs{{labels("cc"), 2.0f}}));
  // An optional rule keeps the input at no cost.
  c = compile("optional\na -> b<1>\n");
  EXPECT_EQ(aut_outputs(c.get(), labels("a")), (Outputs{{labels("a"), 0.0f}, {labels("b"), 1.0f}}));
}

TEST_F(Tamcascade, StandardInputAndOutput) {
  AutRef c = compile("a -> b\n");
  // Rules from standard input (two operands are ignored), the machine to
  // standard output: the same bytes.
  RunResult r = run({"-l", "t.lab", "x.txt", "y.txt"}, "a -> b\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, read_file(dir.file("c.aut")));
}

TEST_F(Tamcascade, FailuresStopWithStatusOne) {
  mkdir(dir.file("folder").c_str(), 0700);
  struct Case {
    std::vector<std::string> args;
    std::string rules, err;
  } cases[] = {
      {{"-l", "t.lab", "-F", "c.aut", "missing.txt"}, "",
       "Can't open missing.txt  (input line 0)\nExiting.\n"},
      {{"-F", "c.aut", "rules.txt"}, "a -> b\n", kUsage},
      {{"-h", "-l", "t.lab"}, "", kUsage},
      {{"-l", "t.lab", "-F", "c.aut", "rules.txt"}, "a -> b\na<1> -> b\n",
       "ERROR: aut1 must be a costless acceptor -- RWTRewrite.\n"},
      {{"-l", "t.lab", "-F", "c.aut", "rules.txt"}, "a -> (b\n",
       "parse error line 1, approximately 3 characters from the beginning of string:\n (b\n"
       "---^\nToo many errors: compiled machines are probably not what you want.\nExiting.\n"},
      // With <bos> and <eos> every rule is bracketed by a machine over the
      // class <sigma>: without the class file the cascade would map nothing.
      {{"-l", "b.lab", "-F", "c.aut", "rules.txt"}, "a -> b\n",
       "Can't find label \"<sigma>\" in label set b: with <bos> and <eos> the rules need the "
       "class file (-S) that defines <sigma> (input line 0)\nExiting.\n"},
      // A folder opens but cannot be read: no rules is not what it holds.
      {{"-l", "t.lab", "-F", "c.aut", "folder"}, "", "Can't read folder  (input line 0)\nExiting.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    write_file(dir.file("rules.txt"), c.rules);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir.file("c.aut")));
  }
}

}  // namespace
