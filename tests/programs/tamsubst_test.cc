// tamsubst end to end: automata substituted for the labels of a topology.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/aut_lang.h"
#include "tests/support/aut_text.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kUsage =
    "Tamsel Version 3.0\n\n\nUSAGE: tamsubst: -l basicLabels\n\t[-S superClassLabels]\n\t[-d "
    "(debug)]\n\t[-2 (two byte)]\n\t[-[h?] (print this summary)]\n \t-t topology aut\n\t[-v "
    "(report stages of compilation)]\n\t[-F (outFile)]\n\t[replacement specifications]\n";

// Labels of the fixture: 1 2 3 k g m at 1 to 6, NUM 7 and UNIT 8 (spelled N
// and U below); BIG and HUGE are far above them.
const std::string kSymbols = "123kgmNU";

std::string spell(const Labels &labels) {
  std::string s;
  for (int l : labels) s += kSymbols.at((size_t)l - 1);
  return s;
}

typedef std::map<std::string, float> Language;
Language language(Aut *a, int max_length = 4) {
  Language out;
  for (const auto &[input, cost] : aut_language(a, max_length)) out[spell(input)] = cost;
  return out;
}

// Machines of the fixture, written as automaton files.
const std::map<std::string, std::string> kMachines = {
    // NUM UNIT
    {"top.aut", "0 -> 1 7\n1 -> 2 8\nfinal 2\n"},
    // NUM<1> UNIT, final cost 0.25
    {"topcost.aut", "0 -> 1 7/1\n1 -> 2 8\nfinal 2 0.25\n"},
    // 1|2|3
    {"num.aut", "0 -> 1 1\n0 -> 1 2\n0 -> 1 3\nfinal 1\n"},
    // k g | m
    {"unit.aut", "0 -> 1 4\n1 -> 2 5\n0 -> 2 6\nfinal 2\n"},
    // 1<0.5>, final cost 0.125
    {"onecost.aut", "0 -> 1 1/0.5\nfinal 1 0.125\n"},
    // 1 UNIT: a label inside a component stays
    {"inner.aut", "0 -> 1 1\n1 -> 2 8\nfinal 2\n"},
    // no states and no start: nothing can pass through it
    {"nostart.aut", "start -1\n"},
    // k:m, a transducer
    {"trans.aut", "transducer\n0 -> 1 4:6\nfinal 1\n"},
    // HUGE, then BIG
    {"tophuge.aut", "0 -> 1 2000000000\n1 -> 2 2147483647\nfinal 2\n"},
    // HUGE UNIT
    {"tophugeunit.aut", "0 -> 1 2000000000\n1 -> 2 8\nfinal 2\n"},
};

class Tamsubst : public testing::Test {
 protected:
  TempDir dir;
  Tamsubst() {
    write_file(dir.file("t.lab"),
               "<epsilon>\t0\n1\t1\n2\t2\n3\t3\nk\t4\ng\t5\nm\t6\nNUM\t7\nUNIT\t8\n"
               "HUGE\t2000000000\nBIG\t2147483647\n");
    for (const auto &[name, text] : kMachines) {
      AutRef a(aut_from_text(text));
      AUTDump(dir.file(name).c_str(), a.get());
    }
  }
  RunResult run(std::vector<std::string> args, const std::string &input = "") {
    RunOptions options;
    options.cwd = dir.path();
    options.stdin_text = input;
    return run_program("tamsubst", args, options);
  }
  // Substitutes by the specifications on standard input into o.aut and
  // loads it.
  AutRef substitute(const std::string &top, const std::string &specs, const std::string &err) {
    RunResult r = run({"-l", "t.lab", "-t", top, "-F", "o.aut"}, specs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
    return AutRef(AUTLoad(dir.file("o.aut").c_str()));
  }
};

TEST_F(Tamsubst, LanguagesOfSubstitutions) {
  struct Case {
    const char *what, *top, *specs, *err;
    Language expected;
  } cases[] = {
      {"each label its file", "top.aut", "num.aut [NUM]\nunit.aut [UNIT]\n", "",
       {{"1kg", 0}, {"1m", 0}, {"2kg", 0}, {"2m", 0}, {"3kg", 0}, {"3m", 0}}},
      {"a later line wins", "top.aut", "num.aut [NUM]\nunit.aut [UNIT]\nunit.aut [NUM]\n",
       "Label 7 is already assigned, and is now beingreassigned to unit.aut\n (input line 3)\n",
       {{"kgkg", 0}, {"kgm", 0}, {"mkg", 0}, {"mm", 0}}},
      {"no lines: the topology itself", "top.aut", "# nothing\n\n", "", {{"NU", 0}}},
      {"one file for several labels", "top.aut", "num.aut [NUM]|[UNIT]\n", "",
       {{"11", 0}, {"12", 0}, {"13", 0}, {"21", 0}, {"22", 0}, {"23", 0}, {"31", 0}, {"32", 0},
        {"33", 0}}},
      {"a label on two arcs is reported at the second", "top.aut", "num.aut [NUM][NUM]\n",
       "Label 7 is already assigned, and is now beingreassigned to num.aut\n (input line 1)\n",
       {{"1U", 0}, {"2U", 0}, {"3U", 0}}},
      {"costs of topology and component add", "topcost.aut", "onecost.aut [NUM]\n", "",
       {{"1U", 1.875f}}},
      {"labels inside a component stay", "top.aut", "inner.aut [NUM]\nunit.aut [UNIT]\n", "",
       {{"1Ukg", 0}, {"1Um", 0}}},
      {"a component without a start blocks its arcs", "top.aut", "nostart.aut [NUM]\n", "", {}},
      {"a label the topology lacks changes nothing", "top.aut", "num.aut [m]\n", "", {{"NU", 0}}},
      {"ill-formed lines are skipped", "top.aut", "num.aut\n  num.aut   \nunit.aut [UNIT]\n",
       "Warning: ill-formed line num.aut\n (input line 1)\n"
       "Warning: ill-formed line   num.aut   \n (input line 2)\n",
       {{"Nkg", 0}, {"Nm", 0}}},
      {"huge labels the topology lacks need no slots", "top.aut",
       "num.aut [BIG]|[HUGE]|[NUM]\n", "", {{"1U", 0}, {"2U", 0}, {"3U", 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AutRef a = substitute(c.top, c.specs, c.err);
    EXPECT_EQ(a->type, 0);
    EXPECT_EQ(language(a.get()), c.expected);
  }
}

// A label far above the others is replaced where the topology carries it:
// the table holds the slots in use, not one for every label below them.
TEST_F(Tamsubst, HugeLabelsAreReplaced) {
  AutRef a = substitute("tophugeunit.aut", "num.aut [HUGE]\nunit.aut [UNIT]\n", "");
  EXPECT_EQ(language(a.get()), (Language{{"1kg", 0}, {"1m", 0}, {"2kg", 0}, {"2m", 0}, {"3kg", 0}, {"3m", 0}}));
}

TEST_F(Tamsubst, ResultIsMinimizedBasic) {
  // The epsilon arcs into and out of the components stay: minimization
  // works over arcs as they are.
  AutRef a = substitute("top.aut", "num.aut [NUM]\nunit.aut [UNIT]\n", "");
  EXPECT_STREQ(a->cls->name, "basic");
  EXPECT_EQ(aut_to_text(a.get()),
            "acceptor\nstates 8\nstart 0\n0 -> 1 0\n1 -> 2 1\n1 -> 2 2\n1 -> 2 3\n2 -> 3 0\n"
            "3 -> 4 0\n4 -> 5 4\n4 -> 6 6\n5 -> 6 5\n6 -> 7 0\nfinal 7\n");
}

TEST_F(Tamsubst, TransducerComponents) {
  AutRef a = substitute("top.aut", "trans.aut [NUM]\n", "");
  EXPECT_EQ(a->type, 1);
  EXPECT_EQ(aut_outputs(a.get(), {4, 8}), (std::map<Labels, float>{{{6, 8}, 0.0f}}));
}

TEST_F(Tamsubst, ProgressWithV) {
  RunResult r = run({"-v", "-l", "t.lab", "-t", "top.aut", "-F", "o.aut"}, "num.aut [NUM]\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Computing replacements...done\nDumping...done\n");
  // Without -F the same file goes to standard output; the operand is read.
  write_file(dir.file("specs"), "num.aut [NUM]\n");
  RunResult out = run({"-l", "t.lab", "-t", "top.aut", "specs"});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.out, read_file(dir.file("o.aut")));
}

TEST_F(Tamsubst, FailuresStopWithoutOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string specs, err;
  } cases[] = {
      {{"-l", "t.lab"}, "", kUsage},
      {{"-t", "top.aut"}, "", kUsage},
      {{"-l", "t.lab", "-t", "top.aut", "-h"}, "", kUsage},
      {{"-l", "t.lab", "-t", "missing.aut"}, "",
       "ERROR: open failed, file=\"missing.aut\" -- AUTLoad.\n"},
      {{"-l", "t.lab", "-t", "top.aut", "missing.txt"}, "",
       "Can't open missing.txt  (input line 0)\nExiting.\n"},
      {{"-l", "t.lab", "-t", "top.aut"}, "num.aut [NUM]\nmissing.aut [UNIT]\n",
       "ERROR: open failed, file=\"missing.aut\" -- AUTLoad.\n"},
      {{"-l", "t.lab", "-t", "top.aut"}, "t.lab [NUM]\n",
       "ERROR: bad AUT header, file=\"t.lab\" -- AUTLoad.\n"},
      {{"-l", "t.lab", "-t", "top.aut"}, "num.aut [NUM]||\n",
       "parse error line 1, approximately 7 characters from the beginning of string:\n"
       "[NUM]||\n-------^\n"
       "Too many errors: compiled machines are probably not what you want.\nExiting.\n"},
      {{"-l", "t.lab", "-t", "tophuge.aut"}, "num.aut [BIG]\n",
       "Label 2147483647 is too large to be replaced (input line 1)\nExiting.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-F", "o.aut"});
    RunResult r = run(args, c.specs);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir.file("o.aut")));
  }
}

}  // namespace
