// tamwords end to end: lexicons to automata and maps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/aut_lang.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kBanner =
    "Tamsel Version 3.0\n\n\nUSAGE: tamwords: -l basicLabels\n\t[-S superClassLabels]\n\t[-d "
    "(debug)]\n\t[-2 (two byte)]\n\t[-[h?] (print this summary)]\n \t[-m (buildMap)]\n\t[-M "
    "(use context-dependent compiler to build map)]\n\t[-F outputFile]\n\t[-v (show lines being "
    "compiled)]\n";
const std::string kUsage =
    kBanner + "\t[-s entries in lines are strings, not regexps]\n\t[lexicon file]\n\n";
const std::string kUsageWithoutLabels =
    kBanner + "\t[-s (entries in lines are strings, not regexps)]\n\t[lexicon file]\n\n";

// Labels of the fixture: one-character names, and "xy" 20.
const std::map<char, int> kLabel = {{'a', 1}, {'c', 2},  {'d', 3},  {'g', 4}, {'o', 5},
                                    {'r', 6}, {'s', 7},  {'t', 8},  {'x', 9}, {'.', 10}};
const char kLabels[] =
    "<epsilon>\t0\na\t1\nc\t2\nd\t3\ng\t4\no\t5\nr\t6\ns\t7\nt\t8\nx\t9\n.\t10\nxy\t20\n";

Labels labels(const std::string &s) {
  Labels out;
  for (char c : s) out.push_back(kLabel.at(c));
  return out;
}

typedef std::map<Labels, float> Outputs;

Outputs costs(const std::map<std::string, float> &strings) {
  Outputs o;
  for (const auto &[s, w] : strings) o[labels(s)] = w;
  return o;
}

class Tamwords : public testing::Test {
 protected:
  TempDir dir;
  Tamwords() { write_file(dir.file("w.lab"), kLabels); }
  RunResult run(std::vector<std::string> args, const std::string &input = "") {
    RunOptions options;
    options.cwd = dir.path();
    options.stdin_text = input;
    return run_program("tamwords", args, options);
  }
  // Compiles the lexicon with the options into w.aut and loads it; fails the
  // test when the run does not succeed with the expected standard error.
  AutRef compile(const std::string &lexicon, std::vector<std::string> options = {},
                 const std::string &err = "") {
    write_file(dir.file("lex.txt"), lexicon);
    std::vector<std::string> args = {"-l", "w.lab", "-F", "w.aut"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("lex.txt");
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
    return AutRef(AUTLoad(dir.file("w.aut").c_str()));
  }
};

TEST_F(Tamwords, LexiconOfExpressions) {
  AutRef w = compile("cat\ndog<1.5>\n# nouns\nc a t s\n\n(d|c)o g\n");
  EXPECT_EQ(w->type, 0);
  EXPECT_EQ(aut_language(w.get(), 5),
            costs({{"cat", 0}, {"dog", 0}, {"cats", 0}, {"cog", 0}}));
  // A costless acceptor is written determinized and minimized.
  EXPECT_EQ(AUTQueryProps(w.get(), AUTPropInputDeterministic), AUTPropInputDeterministic);
  w = compile("cat\ndog<1.5>\n");
  EXPECT_EQ(aut_language(w.get(), 4), costs({{"cat", 0}, {"dog", 1.5f}}));
}

TEST_F(Tamwords, PlainStrings) {
  // Operators and blanks are characters; brackets name a symbol unless
  // escaped.
  AutRef w = compile("cat\nc[xy]\n\\[x\ng|o\n", {"-s"},
                     "Can't find label \"[\" in label set w (input line 3)\n"
                     "Can't find label \"|\" in label set w (input line 4)\n");
  std::map<Labels, float> expected = costs({{"cat", 0}, {"x", 0}, {"go", 0}});
  expected[{2, 20}] = 0;
  EXPECT_EQ(aut_language(w.get(), 3), expected);
}

TEST_F(Tamwords, MapsOverWholeTexts) {
  const std::string lexicon = "(d r .):(d o c t o r)\n";
  // The lexicon alone maps only its own entries.
  AutRef w = compile(lexicon);
  EXPECT_EQ(aut_outputs(w.get(), labels("dr.")), costs({{"doctor", 0}}));
  EXPECT_EQ(aut_outputs(w.get(), labels("dr.x")), Outputs{});
  // -m: the closure with every other single label; the entry is optional.
  w = compile(lexicon, {"-m"});
  EXPECT_EQ(aut_outputs(w.get(), labels("dr.x")), costs({{"doctorx", 0}, {"dr.x", 0}}));
  EXPECT_EQ(aut_outputs(w.get(), labels("xdr.dr.")).count(labels("xdoctordoctor")), 1u);
  // -M: the rewrite rule applies wherever the entry matches.
  w = compile(lexicon, {"-M"});
  EXPECT_EQ(aut_outputs(w.get(), labels("dr.x")), costs({{"doctorx", 0}}));
  EXPECT_EQ(aut_outputs(w.get(), labels("xdr.dr.")), costs({{"xdoctordoctor", 0}}));
  // -M implies -m: the same file.
  const std::string alone = read_file(dir.file("w.aut"));
  w = compile(lexicon, {"-m", "-M"});
  EXPECT_EQ(read_file(dir.file("w.aut")), alone);
}

TEST_F(Tamwords, MapKeepsTheCostsOfEntries) {
  AutRef w = compile("(c a t):(d o g)<1>\n", {"-m"});
  EXPECT_EQ(aut_outputs(w.get(), labels("catx")), costs({{"dogx", 1}, {"catx", 0}}));
  w = compile("(c a t):(d o g)<1>\n", {"-M"});
  EXPECT_EQ(aut_outputs(w.get(), labels("catx")), costs({{"dogx", 1}}));
}

TEST_F(Tamwords, MapOverALexiconOfEverySingleLabel) {
  // Every label is an entry: nothing is added and the map is the closure.
  write_file(dir.file("s.lab"), "<epsilon>\t0\na\t1\nc\t2\n");
  write_file(dir.file("lex.txt"), "a\nc\n");
  RunResult r = run({"-m", "-l", "s.lab", "-F", "w.aut", "lex.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  AutRef w(AUTLoad(dir.file("w.aut").c_str()));
  EXPECT_EQ(aut_language(w.get(), 2), costs({{"", 0},
                                              {"a", 0},
                                              {"c", 0},
                                              {"aa", 0},
                                              {"ac", 0},
                                              {"ca", 0},
                                              {"cc", 0}}));
}

TEST_F(Tamwords, ProgressOnStandardError) {
  // 250 lines, line 100 blank: the count shows 200 only.
  std::string lexicon;
  for (int i = 1; i <= 250; ++i) lexicon += i == 100 ? "\n" : "(c a t):(d o g)\n";
  write_file(dir.file("lex.txt"), lexicon);
  const std::string b(26, '\b');
  const std::string tail = b + "Compacting..." + b + "Dumping...Done\n";
  struct Case {
    const char *option;
    std::string err;
  } cases[] = {
      {"-2", b + "200" + tail},  // no map
      {"-m", b + "200" + "Building map...done\n" + tail},
      {"-M", b + "200" + b + "Compacting..." + b + "Compiling rewrite rule...done\n" + tail},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    RunResult r = run({c.option, "-v", "-l", "w.lab", "-F", "w.aut", "lex.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Tamwords, ProgressCountsPhysicalLines) {
  // A logical line that ends on line 100 shows 100; one that starts on
  // line 200 and ends on 201 shows nothing.
  std::string lexicon;
  for (int i = 1; i <= 201; ++i) lexicon += i == 99 || i == 200 ? "c a\\\n" : "t\n";
  write_file(dir.file("lex.txt"), lexicon);
  RunResult r = run({"-v", "-l", "w.lab", "-F", "w.aut", "lex.txt"});
  EXPECT_EQ(r.status, 0);
  const std::string b(26, '\b');
  EXPECT_EQ(r.err, b + "100" + b + "Compacting..." + b + "Dumping...Done\n");
  AutRef w(AUTLoad(dir.file("w.aut").c_str()));
  EXPECT_EQ(aut_language(w.get(), 3), costs({{"t", 0}, {"cat", 0}}));
}

TEST_F(Tamwords, NoEntryNoMachine) {
  RunResult r = run({"-l", "w.lab", "-F", "w.aut"}, "# nothing\n\n   \n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "No machine built  (input line 3)\n");
  EXPECT_FALSE(file_exists(dir.file("w.aut")));
  // Standard input and output otherwise.
  r = run({"-l", "w.lab"}, "cat\n");
  EXPECT_EQ(r.status, 0);
  compile("cat\n");
  EXPECT_EQ(r.out, read_file(dir.file("w.aut")));
}

TEST_F(Tamwords, FailuresStopWithStatusOne) {
  mkdir(dir.file("folder").c_str(), 0700);
  write_file(dir.file("lex.txt"), "cat\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-F", "w.aut", "-m", "lex.txt"}, kUsageWithoutLabels},
      {{"-h", "-l", "w.lab"}, kUsage},
      {{"-l", "w.lab", "-F", "w.aut", "missing.txt"},
       "Can't open missing.txt  (input line 0)\nExiting.\n"},
      {{"-l", "w.lab", "-F", "w.aut", "folder"}, "Can't read folder  (input line 0)\nExiting.\n"},
      // The rule compiler needs a mapping transducer.
      {{"-M", "-l", "w.lab", "-F", "w.aut", "lex.txt"},
       "ERROR: aut5 must be a transducer -- RWTRewrite.\n"},
      // Plain strings are acceptors: refused before anything is compiled.
      {{"-s", "-M", "-l", "w.lab", "-F", "w.aut", "lex.txt"},
       "tamwords: -s and -M cannot be combined: plain strings give -M no mapping\n" + kUsage},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir.file("w.aut")));
  }
  // A syntax error ends the run at its line.
  write_file(dir.file("lex.txt"), "cat\nc||a\n");
  RunResult r = run({"-l", "w.lab", "-F", "w.aut", "lex.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, 24), "parse error line 2, appr");
  EXPECT_FALSE(file_exists(dir.file("w.aut")));
  // An unknown letter: getopt's complaint, then the usage.
  r = run({"-x", "-l", "w.lab"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tamwords: invalid option -- 'x'\n" + kUsage);
}

}  // namespace
