// tamnumerals end to end: a number grammar and the installed fragments to
// the transducer from digit strings to number words. autcompile runs
// through a logging wrapper placed first on PATH, which can also be told to
// fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/aut_lang.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kUsage =
    "Tamsel Version 3.0\n\n\nUSAGE: tamnumerals: -l basicLabels\n\t[-S superClassLabels]\n\t[-d "
    "(debug)]\n\t[-2 (two byte)]\n\t[-[h?] (print this summary)]\n \t[-v (show stages of "
    "compilation)]\n\t[-c commaaut]\n\t[-g (German swap)]\n\t[-L linguistic filter AUT]\n\t[-i "
    "(dump intermediate file)]\n\t[-D decimal model aut]\n\t[compiled grammar]\n";

const std::string kFragments = std::string(TAMSEL_SOURCE_DIR) + "/programs/tamnumerals/fragments";

const char kSymbols[] =
    "digits 0 1 2 3 4 5 6 7 8 9\n"
    "zero 0\n"
    "comma ,\n"
    "point .\n"
    "words one two three five twenty thirty hundred thousand und\n";

// English: the units, twenty and thirty with an optional unit, and a
// hundred with an optional "one" and an optional five, two thousand.
// Positions that the words leave out are filled with zeros by the power
// fragment. (Concatenation binds loosest: each alternative is grouped.)
const char kGrammar[] =
    "(([twenty][2*][10^1]|[thirty][3*][10^1])([one][1*][10^0]|[two][2*][10^0])?)"
    "|([one][1*][10^0])|([two][2*][10^0])|([three][3*][10^0])|([five][5*][10^0])"
    "|(([one]?[hundred][1*][10^2])([five][5*][10^0])?)"
    "|([two][thousand][2*][10^3])";

// German order: the unit before the decade.
const char kGermanGrammar[] =
    "([one][1*][10^0][und][twenty][2*][10^1])|[twenty][2*][10^1]|[one][1*][10^0]";

// Logs each run's arguments, then runs the real autcompile, unless
// $FAIL_ON names a word of the arguments: then it fails as $FAIL_HOW says.
// "HUP", "TERM" or "INT" ends it by that signal. "stall" makes the file
// $STALL_READY and waits (at most ten seconds) for a stop signal or the file
// $STALL_READY.go; then it compiles all the same, as a compiler that is slow
// to stop would, and makes $STALL_READY.done as it ends, holding the name of
// the signal that reached it (empty when none did).
const char kWrapper[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$*\" >> \"$AUTCOMPILE_LOG\"\n"
    "if [ -n \"$FAIL_ON\" ]; then\n"
    "  case \"$*\" in *\"$FAIL_ON\"*)\n"
    "    case \"$FAIL_HOW\" in\n"
    "      kill) kill -9 $$ ;;\n"
    "      HUP|TERM|INT) kill -$FAIL_HOW $$ ;;\n"
    "      silent) exit 0 ;;\n"
    "      stall)\n"
    "        stopped=\n"
    "        trap 'stopped=INT' INT; trap 'stopped=TERM' TERM; trap 'stopped=HUP' HUP\n"
    "        : > \"$STALL_READY\"\n"
    "        i=0\n"
    "        while [ -z \"$stopped\" ] && [ ! -e \"$STALL_READY.go\" ] && [ $i -lt 200 ]; do\n"
    "          sleep 0.05; i=$((i+1))\n"
    "        done\n"
    "        \"$REAL_AUTCOMPILE\" \"$@\"; rc=$?\n"
    "        printf '%s' \"$stopped\" > \"$STALL_READY.done\"; exit $rc ;;\n"
    "      *) exit 3 ;;\n"
    "    esac ;;\n"
    "  esac\n"
    "fi\n"
    "exec \"$REAL_AUTCOMPILE\" \"$@\"\n";

Labels to_labels(const std::map<std::string, int> &numbers, const std::string &text) {
  Labels out;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    auto it = numbers.find(w);
    if (it == numbers.end()) ADD_FAILURE() << "no symbol " << w;
    out.push_back(it == numbers.end() ? -1 : it->second);
  }
  return out;
}

class Tamnumerals : public testing::Test {
 protected:
  TempDir dir;
  std::map<std::string, int> number;  // label numbers of t.lab

  Tamnumerals() {
    write_file(dir.file("t.sym"), kSymbols);
    RunOptions options;
    options.cwd = dir.path();
    RunResult r = run_program("tamsymbols", {"-L", "t"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lab(read_file(dir.file("t.lab")));
    std::string name;
    for (int n; lab >> name >> n;) number[name] = n;
    expr("g.aut", kGrammar);
    mkdir(dir.file("bin").c_str(), 0700);
    mkdir(dir.file("tmp").c_str(), 0700);
    write_file(dir.file("bin/autcompile"), kWrapper);
    chmod(dir.file("bin/autcompile").c_str(), 0700);
  }
  void expr(const std::string &file, const std::string &text) {
    RunOptions options;
    options.cwd = dir.path();
    RunResult r =
        run_program("tamexpr", {"-l", "t.lab", "-S", "t.scl", "-F", file, "-s", text}, options);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The environment of a run: the wrapper first on PATH, the test's
  // temporary and fragment folders; more entries replace these.
  RunOptions options(const std::vector<std::string> &env = {}) {
    RunOptions options;
    options.cwd = dir.path();
    const char *path = getenv("PATH");
    options.env = {"PATH=" + dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin"),
                   "TMPDIR=" + dir.file("tmp"), "TAMFRAGDIR=" + kFragments,
                   "AUTCOMPILE_LOG=" + dir.file("log"),
                   "REAL_AUTCOMPILE=" + program_path("autcompile"), "FAIL_ON", "FAIL_HOW"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    return options;
  }
  RunResult run(std::vector<std::string> args, std::vector<std::string> env = {},
                const std::string &input = "") {
    RunOptions o = options(env);
    o.stdin_text = input;
    return run_program("tamnumerals", args, o);
  }
  // The runs of autcompile, one line of arguments each.
  std::vector<std::string> log() {
    std::vector<std::string> lines;
    if (!file_exists(dir.file("log"))) return lines;
    std::istringstream in(read_file(dir.file("log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  Labels labels(const std::string &text) { return to_labels(number, text); }
  // digits (one label per character) to the word strings read from n.aut.
  void expect_words(const std::string &file,
                    const std::map<std::string, std::vector<std::string>> &cases) {
    AutRef a(AUTLoad(dir.file(file).c_str()));
    EXPECT_EQ(a->type, 1);
    for (const auto &[digits, readings] : cases) {
      std::string spaced;
      for (char c : digits) spaced += std::string(1, c) + " ";
      std::map<Labels, float> expected;
      for (const std::string &w : readings) expected[labels(w)] = 0.0f;
      EXPECT_EQ(aut_outputs(a.get(), labels(spaced)), expected) << digits;
    }
  }
};

TEST_F(Tamnumerals, DigitStringsToWords) {
  RunResult r = run({"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  expect_words("n.aut", {
                            {"21", {"twenty one"}},
                            {"20", {"twenty"}},
                            {"32", {"thirty two"}},
                            {"1", {"one"}},
                            {"5", {"five"}},
                            {"100", {"one hundred", "hundred"}},
                            {"105", {"one hundred five", "hundred five"}},
                            {"2000", {"two thousand"}},
                            {"4", {}},
                            {"3", {"three"}},
                            {"021", {}},
                            {"200", {}},
                            {"215", {}},
                            {"1005", {}},
                            {"", {}},
                        });
  // Two fragments compiled, each into a fresh temporary folder, all removed.
  std::vector<std::string> runs = log();
  ASSERT_EQ(runs.size(), 2u);
  const std::string head = "-i t.lab -o t.lab -t -F " + dir.file("tmp") + "/tamnb.";
  const char *fragments[] = {"NBPowerInterp.asc", "NBFactors.asc"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(runs[i].substr(0, head.size()), head);
    const std::string tail = "/fragment.aut " + kFragments + "/" + fragments[i];
    ASSERT_GT(runs[i].size(), head.size() + tail.size());
    EXPECT_EQ(runs[i].substr(runs[i].size() - tail.size()), tail);
  }
  EXPECT_EQ(list_dir(dir.file("tmp")), std::vector<std::string>{});
}

TEST_F(Tamnumerals, GermanSwapCompilesTheInvertingFragmentFirst) {
  expr("de.aut", kGermanGrammar);
  RunResult r = run({"-g", "-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "de.aut"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_words("n.aut", {{"21", {"one und twenty"}}, {"20", {"twenty"}}, {"1", {"one"}},
                         {"12", {}}});
  std::vector<std::string> runs = log();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_NE(runs[0].find("/NBGmcFlip.asc"), std::string::npos);
  EXPECT_NE(runs[1].find("/NBPowerInterp.asc"), std::string::npos);
  EXPECT_NE(runs[2].find("/NBFactors.asc"), std::string::npos);
  EXPECT_EQ(list_dir(dir.file("tmp")), std::vector<std::string>{});
  // Without -g the unit-first order reads nothing.
  r = run({"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "de.aut"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_words("n.aut", {{"21", {}}, {"20", {"twenty"}}});
}

TEST_F(Tamnumerals, IntermediateFileInertLetterAndStandardStreams) {
  ASSERT_EQ(run({"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"}).status, 0);
  const std::string plain = read_file(dir.file("n.aut"));
  // -s changes nothing; -i writes the bimorphism and the run goes on.
  RunResult r = run({"-s", "-i", "bi.aut", "-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("n.aut")), plain);
  AutRef bi(AUTLoad(dir.file("bi.aut").c_str()));
  EXPECT_EQ(aut_outputs(bi.get(), labels("twenty one")),
            (std::map<Labels, float>{{labels("2* 10^1 1* 10^0"), 0.0f}}));
  EXPECT_EQ(aut_outputs(bi.get(), labels("one hundred five")),
            (std::map<Labels, float>{{labels("1* 10^2 5* 10^0"), 0.0f}}));
  // The grammar from standard input, the machine to standard output.
  r = run({"-l", "t.lab", "-S", "t.scl"}, {}, read_file(dir.file("g.aut")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, plain);
}

TEST_F(Tamnumerals, CommaFilterAndDecimalMachines) {
  // Numbers of one to three digits pass; 2000 is written 2,000.
  expr("comma.aut", "((2):(2 ,) 0 0 0)|[digits]|[digits][digits]|[digits][digits][digits]");
  expr("filter.aut", "[twenty]([one]|[two])?");
  expr("decimal.aut", "((.):([..]))[digits]*");
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::vector<std::string>> words;
  } cases[] = {
      {{"-c", "comma.aut"},
       {{"2,000", {"two thousand"}}, {"2000", {}}, {"21", {"twenty one"}}}},
      {{"-L", "filter.aut"}, {{"21", {"twenty one"}}, {"32", {}}, {"1", {}}, {"20", {"twenty"}}}},
      {{"-D", "decimal.aut"},
       {{"2.5", {"two .. five"}},
        {"21.1", {"twenty one .. one"}},
        {"2", {"two"}},
        {"2.", {}},
        {".5", {}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options[0]);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"});
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_words("n.aut", c.words);
  }
}

TEST_F(Tamnumerals, ProgressOfEveryStage) {
  expr("comma.aut", "[digits]*");
  expr("filter.aut", "[<sigma>]*");
  expr("decimal.aut", "((.):([..]))[digits]*");
  RunResult r = run({"-v", "-g", "-i", "bi.aut", "-c", "comma.aut", "-L", "filter.aut", "-D",
                     "decimal.aut", "-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "Computing bimorphism ... done.\n"
            "Dumping intermediate file.\n"
            "Compiling unit/decade inverting transducer ...done\n"
            "Compiling power interpreting transducer ...done\n"
            "Compiling number factorization transducer ...done\n"
            "Compiling multiplier expression ...done.\n"
            "Composing comma aut...done.\n"
            "Composing linguistic filter aut...done.\n"
            "Compiling decimal expression ... done.\n"
            "Dumping ... done.\n");
}

// Unset, TMPDIR falls back to /usr/tmp where that folder exists, else to the
// platform's temporary folder.
std::string default_temp_folder() {
  struct stat st;
  return stat("/usr/tmp", &st) == 0 && S_ISDIR(st.st_mode) ? "/usr/tmp" : P_tmpdir;
}

// The folder of the installation (or build) whose bin/ holds the programs.
std::string prefix_of_programs() {
  char *bin = realpath(program_path("tamnumerals").c_str(), nullptr);
  std::string path = bin ? bin : "";
  free(bin);
  for (int i = 0; i < 2 && path.rfind('/') != std::string::npos; ++i)
    path.erase(path.rfind('/'));
  return path;
}

TEST_F(Tamnumerals, DefaultFragmentFolderFollowsTheProgram) {
  // Unset, TAMFRAGDIR falls back to lib/tamsel-3/Fragments beside the bin/
  // folder of the program: the build folder has that layout.
  RunResult r = run({"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"}, {"TAMFRAGDIR"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_words("n.aut", {{"21", {"twenty one"}}});
  std::vector<std::string> runs = log();
  ASSERT_EQ(runs.size(), 2u);
  const std::string tail = " " + prefix_of_programs() + "/lib/tamsel-3/Fragments/NBFactors.asc";
  ASSERT_GT(runs[1].size(), tail.size());
  EXPECT_EQ(runs[1].substr(runs[1].size() - tail.size()), tail);
  // A copy of the program with no such folder beside it looks in the
  // configured installation's folder.
  mkdir(dir.file("alone").c_str(), 0700);
  write_file(dir.file("alone/tamnumerals"), read_file(program_path("tamnumerals")));
  chmod(dir.file("alone/tamnumerals").c_str(), 0700);
  RunOptions options;
  options.cwd = dir.path();
  const char *path = getenv("PATH");
  options.env = {"PATH=" + dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin"),
                 "TMPDIR=" + dir.file("tmp"), "TAMFRAGDIR", "AUTCOMPILE_LOG=" + dir.file("log2"),
                 "REAL_AUTCOMPILE=" + program_path("autcompile"), "FAIL_ON", "FAIL_HOW"};
  run_program(dir.file("alone/tamnumerals"), {"-l", "t.lab", "-S", "t.scl", "-F", "m.aut", "g.aut"},
              options);
  std::string first = read_file(dir.file("log2"));
  const std::string configured = "/lib/tamsel-3/Fragments/NBPowerInterp.asc\n";
  ASSERT_GT(first.size(), configured.size());
  EXPECT_EQ(first.substr(first.size() - configured.size()), configured);
  // The temporary file is the one path inside the test's folder.
  EXPECT_EQ(first.find(dir.path()), first.rfind(dir.path())) << first;
}

TEST_F(Tamnumerals, DefaultFolders) {
  // Unset (or empty), TMPDIR falls back to /usr/tmp or the platform's
  // temporary folder and TAMFRAGDIR to the folder beside the program: the
  // run compiles, and its temporary files are gone.
  for (const char *tmpdir : {"TMPDIR", "TMPDIR="}) {
    SCOPED_TRACE(tmpdir);
    unlink(dir.file("log").c_str());
    RunResult r = run({"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"}, {"TAMFRAGDIR", tmpdir});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> runs = log();
    ASSERT_EQ(runs.size(), 2u);
    const std::string head = "-i t.lab -o t.lab -t -F " + default_temp_folder() + "/tamnb.";
    EXPECT_EQ(runs[0].substr(0, head.size()), head);
    const std::string tail =
        " " + prefix_of_programs() + "/lib/tamsel-3/Fragments/NBPowerInterp.asc";
    EXPECT_EQ(runs[0].substr(runs[0].size() - tail.size()), tail);
    for (const std::string &line : runs) {
      const size_t at = line.find(" -F ") + 4;
      const std::string temp = line.substr(at, line.find(' ', at) - at);
      EXPECT_FALSE(file_exists(temp)) << temp;
      EXPECT_FALSE(file_exists(temp.substr(0, temp.rfind('/')))) << temp;
    }
    expect_words("n.aut", {{"21", {"twenty one"}}});
  }
}

// Whatever keeps the search of PATH from starting an autcompile, the one
// beside the program runs, as a shell goes on to the next folder: none on
// PATH, a folder that may not be entered (the superuser may), a file of
// that name that may not be run (no execute bit, which stops the superuser
// too), a folder of that name.
TEST_F(Tamnumerals, AutcompileBesideTheProgramWhenPathStartsNone) {
  mkdir(dir.file("closed").c_str(), 0);
  mkdir(dir.file("noexec").c_str(), 0700);
  write_file(dir.file("noexec/autcompile"), kWrapper);
  chmod(dir.file("noexec/autcompile").c_str(), 0600);
  mkdir(dir.file("folder").c_str(), 0700);
  mkdir(dir.file("folder/autcompile").c_str(), 0700);
  const std::string paths[] = {
      dir.file("nowhere"),
      dir.file("closed"),
      dir.file("noexec"),
      dir.file("folder"),
      dir.file("closed") + ":" + dir.file("noexec") + ":" + dir.file("folder"),
  };
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    unlink(dir.file("n.aut").c_str());
    RunResult r = run({"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"}, {"PATH=" + path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(log().empty());
    expect_words("n.aut", {{"21", {"twenty one"}}});
  }
  // A copy of the program with no autcompile beside it says why the search
  // failed.
  mkdir(dir.file("alone").c_str(), 0700);
  write_file(dir.file("alone/tamnumerals"), read_file(program_path("tamnumerals")));
  chmod(dir.file("alone/tamnumerals").c_str(), 0700);
  const struct {
    std::string path, why;
  } alone[] = {{dir.file("nowhere"), "No such file or directory"},
               {dir.file("noexec"), "Permission denied"}};
  for (const auto &c : alone) {
    SCOPED_TRACE(c.path);
    RunResult r = run_program(dir.file("alone/tamnumerals"),
                              {"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"},
                              options({"PATH=" + c.path}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't run autcompile: " + c.why + "  (input line 0)\nExiting.\n");
  }
}

TEST_F(Tamnumerals, FailingAutcompileEndsTheRun) {
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> options;
    std::string err;  // the end of standard error
  } cases[] = {
      {{"FAIL_ON=NBPowerInterp"},
       {},
       "autcompile failed (exit status 3) on " + kFragments +
           "/NBPowerInterp.asc  (input line 0)\nExiting.\n"},
      // The inverting fragment compiled before must not stand in for it.
      {{"FAIL_ON=NBPowerInterp"},
       {"-g"},
       "autcompile failed (exit status 3) on " + kFragments +
           "/NBPowerInterp.asc  (input line 0)\nExiting.\n"},
      {{"FAIL_ON=NBFactors", "FAIL_HOW=kill"},
       {},
       "autcompile was killed by signal 9 on " + kFragments +
           "/NBFactors.asc  (input line 0)\nExiting.\n"},
      // A run that says it succeeded but wrote nothing.
      {{"FAIL_ON=NBFactors", "FAIL_HOW=silent"}, {}, "-- AUTLoad.\n"},
      // Fragments that are not there: autcompile's own message, then ours.
      {{"TAMFRAGDIR=" + std::string("nowhere")},
       {},
       "autcompile failed (exit status 1) on nowhere/NBPowerInterp.asc  (input line 0)\n"
       "Exiting.\n"},
      {{"TMPDIR=" + std::string("/nonexistent/folder")},
       {},
       "Can't create a temporary folder in /nonexistent/folder: No such file or directory  (input "
       "line 0)\nExiting.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.env[0]);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"});
    RunResult r = run(args, c.env);
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.err.size(), c.err.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err);
    EXPECT_FALSE(file_exists(dir.file("n.aut")));
    EXPECT_EQ(list_dir(dir.file("tmp")), std::vector<std::string>{});
  }
}

// The stop signals, each with the name a shell gives it.
const struct StopSignal {
  int number;
  const char *name;
} kStopSignals[] = {{SIGHUP, "HUP"}, {SIGINT, "INT"}, {SIGTERM, "TERM"}};

// A stop while autcompile runs is passed on to it, the same signal, and
// waits for its end (here the stalled wrapper then compiles, as a compiler
// slow to stop would): nothing the child wrote outlives the run, which ends
// by the signal.
TEST_F(Tamnumerals, AStopWhileAutcompileRunsIsPassedOnAndLeavesNothing) {
  const std::string ready = dir.file("ready");
  for (const StopSignal &sig : kStopSignals) {
    SCOPED_TRACE(sig.name);
    unlink(ready.c_str());
    unlink((ready + ".done").c_str());
    const int pid = start_program(
        "tamnumerals", {"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"},
        options({"FAIL_ON=NBPowerInterp", "FAIL_HOW=stall", "STALL_READY=" + ready}));
    for (int i = 0; i < 3000 && !file_exists(ready); ++i) usleep(10000);
    ASSERT_TRUE(file_exists(ready));
    kill(pid, sig.number);
    EXPECT_EQ(wait_program(pid), 128 + sig.number);
    // The child ended first, and the signal reached it.
    ASSERT_TRUE(file_exists(ready + ".done"));
    EXPECT_EQ(read_file(ready + ".done"), sig.name);
    EXPECT_EQ(list_dir(dir.file("tmp")), std::vector<std::string>{});
    EXPECT_FALSE(file_exists(dir.file("n.aut")));
  }
}

// autcompile ended by a stop signal (a user's Ctrl-C reaches the whole
// foreground group, a hangup its session) ends the run by the same signal,
// as a shell expects (status 128 + N), not with an error of its own.
TEST_F(Tamnumerals, AutcompileEndedByAStopSignalEndsTheRunByIt) {
  for (const StopSignal &sig : kStopSignals) {
    SCOPED_TRACE(sig.name);
    RunResult r = run({"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"},
                      {"FAIL_ON=NBPowerInterp", std::string("FAIL_HOW=") + sig.name});
    EXPECT_EQ(r.status, 128 + sig.number) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(dir.file("tmp")), std::vector<std::string>{});
    EXPECT_FALSE(file_exists(dir.file("n.aut")));
  }
}

// Started with SIGHUP ignored (as under nohup), the program and its child
// keep ignoring it: a hangup while autcompile runs changes nothing.
TEST_F(Tamnumerals, AnIgnoredHangupStaysIgnored) {
  const std::string ready = dir.file("ready");
  RunOptions o = options({"FAIL_ON=NBPowerInterp", "FAIL_HOW=stall", "STALL_READY=" + ready});
  o.ignored_signals = {SIGHUP};
  const int pid =
      start_program("tamnumerals", {"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"}, o);
  for (int i = 0; i < 3000 && !file_exists(ready); ++i) usleep(10000);
  ASSERT_TRUE(file_exists(ready));
  // An ignored signal is dropped as it is sent.
  kill(pid, SIGHUP);
  write_file(ready + ".go", "");
  EXPECT_EQ(wait_program(pid), 0);
  expect_words("n.aut", {{"21", {"twenty one"}}});
  EXPECT_EQ(list_dir(dir.file("tmp")), std::vector<std::string>{});
}

// autcompile stopped past the file size limit ends the run by the same
// signal, and its temporary folder is gone.
TEST_F(Tamnumerals, AutcompilePastTheFileSizeLimitEndsTheRunByTheSignal) {
  RunOptions o = options({"AUTCOMPILE_LOG=/dev/null"});
  o.file_size_limit = 256;
  o.file_size_signal = true;
  RunResult r = run_program("tamnumerals", {"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "g.aut"},
                            o);
  EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_dir(dir.file("tmp")), std::vector<std::string>{});
  EXPECT_FALSE(file_exists(dir.file("n.aut")));
}

TEST_F(Tamnumerals, UsageAndBadInput) {
  write_file(dir.file("empty.aut"), "");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"g.aut"}, kUsage},
      {{"-h", "-l", "t.lab", "g.aut"}, kUsage},
      {{"-?"}, kUsage},
      {{"-l", "t.lab", "-F", "n.aut", "nosuch.aut"},
       "Can't open nosuch.aut  (input line 0)\nExiting.\n"},
      {{"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "t.lab"},
       "ERROR: bad AUT header, file=\"t.lab\" -- AUTLoad.\n"},
      {{"-l", "t.lab", "-S", "t.scl", "-F", "n.aut", "empty.aut"},
       "ERROR: bad AUT header, file=\"empty.aut\" -- AUTLoad.\n"},
      {{"-c", "nosuch.aut", "-l", "t.lab", "g.aut"},
       "ERROR: open failed, file=\"nosuch.aut\" -- AUTLoad.\n"},
      {{"-L", "t.lab", "-l", "t.lab", "g.aut"},
       "ERROR: bad AUT header, file=\"t.lab\" -- AUTLoad.\n"},
      {{"-D", "", "-l", "t.lab", "g.aut"}, "ERROR: open failed, file=\"\" -- AUTLoad.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir.file("n.aut")));
    EXPECT_TRUE(log().empty());
  }
}

TEST_F(Tamnumerals, LabelSetWithoutTheNeededNamesStopsAtOnce) {
  const std::string needs =
      ": tamnumerals needs the class digits (the digits 0 to 9, in this order) and the special "
      "symbols of tamsymbols -L (numval, multiplier, <sigma>, <boundary>), and <epsilon>  (input "
      "line 0)\nExiting.\n";
  struct Case {
    std::string symbols;
    std::vector<std::string> tamsymbols;
    std::string missing;
  } cases[] = {
      {"words one two\n", {"-L", "u"}, "[digits]"},
      {kSymbols, {"u"}, "[numval] [multiplier] [<boundary>]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.missing);
    write_file(dir.file("u.sym"), c.symbols);
    RunOptions options;
    options.cwd = dir.path();
    ASSERT_EQ(run_program("tamsymbols", c.tamsymbols, options).status, 0);
    RunResult r = run({"-l", "u.lab", "-S", "u.scl", "-F", "n.aut", "g.aut"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Label set u lacks " + c.missing + needs);
    EXPECT_FALSE(file_exists(dir.file("n.aut")));
    EXPECT_TRUE(log().empty());
  }
}

}  // namespace
