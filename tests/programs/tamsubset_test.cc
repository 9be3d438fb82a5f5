// tamsubset end to end: the label files of the labels a machine uses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kUsage =
    "tamsubset: -l basicLabels\n\t-S superClassLabels\n\t[-d (debug)]\n\t[-2 (two byte)]\n"
    "\t[-[h?] (print this summary)]\n \t-f aut\n\t-n new name\n\t[-i (use input labels)]\n"
    "\t[-o (use output labels: default)]\n";

// Lines are copied exactly as read: odd spacing, trailing words, a last
// line without its newline.
const char kLab[] =
    "<epsilon>\t0\n"
    "a\t1\n"
    "\n"
    "b  2 trailing words\n"
    "# a comment-like line\n"
    "c\t3\n"
    "d\t4";
const char kScl[] =
    "zero 0\n"
    "<sigma>\t1\n<sigma>\t2\n<sigma>\t3\n<sigma>\t4\n"
    "letters\t1\nletters\t2\n"
    "odd 9\n";

class Tamsubset : public testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.file("t.lab"), kLab);
    write_file(dir.file("t.scl"), kScl);
    options.cwd = dir.path();
  }
  // Writes a machine from autcompile text into name.
  void machine(const std::string &name, const std::string &text, bool transducer = true) {
    write_file(dir.file(name + ".txt"), text);
    std::vector<std::string> args{"-i", "t.lab", "-F", name};
    if (transducer) args.insert(args.begin(), "-t");
    args.push_back(name + ".txt");
    RunResult r = run_program("autcompile", args, options);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  RunResult subset(std::vector<std::string> args) {
    return run_program("tamsubset", args, options);
  }
  TempDir dir;
  RunOptions options;
};

TEST_F(Tamsubset, SidesOfTheArcs) {
  machine("ab.aut", "0 1 a b\n1 2 <epsilon> d\n2\n");
  const struct {
    std::vector<std::string> side;
    std::string lab, scl;
  } cases[] = {
      {{}, "<epsilon>\t0\nb  2 trailing words\nd\t4",
       "zero 0\n<sigma>\t2\n<sigma>\t4\nletters\t2\n"},
      {{"-o"}, "<epsilon>\t0\nb  2 trailing words\nd\t4",
       "zero 0\n<sigma>\t2\n<sigma>\t4\nletters\t2\n"},
      {{"-i"}, "<epsilon>\t0\na\t1\n", "zero 0\n<sigma>\t1\nletters\t1\n"},
      {{"-i", "-o"}, "<epsilon>\t0\nb  2 trailing words\nd\t4",
       "zero 0\n<sigma>\t2\n<sigma>\t4\nletters\t2\n"},
      {{"-o", "-c", "-2", "-i"}, "<epsilon>\t0\na\t1\n", "zero 0\n<sigma>\t1\nletters\t1\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args{"-l", "t.lab", "-S", "t.scl", "-f", "ab.aut", "-n", "sub"};
    args.insert(args.end(), c.side.begin(), c.side.end());
    RunResult r = subset(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir.file("sub.lab")), c.lab);
    EXPECT_EQ(read_file(dir.file("sub.scl")), c.scl);
  }
}

TEST_F(Tamsubset, MachineWithoutArcsKeepsLabelZeroOnly) {
  machine("none.aut", "0\n", false);
  RunResult r = subset({"-l", "t.lab", "-S", "t.scl", "-f", "none.aut", "-n", "sub"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir.file("sub.lab")), "<epsilon>\t0\n");
  EXPECT_EQ(read_file(dir.file("sub.scl")), "zero 0\n");
}

TEST_F(Tamsubset, LabelsOutsideTheLabelFileAreIgnored) {
  // Label 9 is only a superclass member (above max = 4), label 1000 is
  // nowhere: neither is marked, nothing breaks.
  write_file(dir.file("n.txt"), "0 1 9\n0 1 1000\n0 1 1\n1\n");
  RunResult r = run_program("autcompile", {"-F", "n.aut", "n.txt"}, options);
  ASSERT_EQ(r.status, 0);
  r = subset({"-l", "t.lab", "-S", "t.scl", "-f", "n.aut", "-n", "sub"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir.file("sub.lab")), "<epsilon>\t0\na\t1\n");
  EXPECT_EQ(read_file(dir.file("sub.scl")), "zero 0\n<sigma>\t1\nletters\t1\n");
}

// A line that holds a NUL byte is reported by the label set's reader and
// copied nowhere: cut at the NUL, "a 1\0x" would be copied as a used line
// that the label set never read.
TEST_F(Tamsubset, LinesWithANulByteAreReportedAndNotCopied) {
  using namespace std::string_literals;
  write_file(dir.file("t.lab"), "<epsilon> 0\na 1\0x\nab\0cd 2\nb 2\n"s);
  write_file(dir.file("t.scl"), "C 2\nC 1\0\n"s);
  write_file(dir.file("n.txt"), "0 1 1\n0 1 2\n1\n");
  ASSERT_EQ(run_program("autcompile", {"-F", "n.aut", "n.txt"}, options).status, 0);
  RunResult r = subset({"-l", "t.lab", "-S", "t.scl", "-f", "n.aut", "-n", "sub"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "NUL byte in line (input line 2)\nNUL byte in line (input line 3)\n"
            "NUL byte in line (input line 2)\n");
  EXPECT_EQ(read_file(dir.file("sub.lab")), "<epsilon> 0\nb 2\n");
  EXPECT_EQ(read_file(dir.file("sub.scl")), "C 2\n");
}

// Label numbers go up to 2147483647: only the labels met are marked, so a
// label file numbered that high costs no more than any other (a table of
// every number would not fit under the memory limit).
TEST_F(Tamsubset, LabelsUpToTheLargest) {
  write_file(dir.file("t.lab"), "<epsilon> 0\na 1\nb 2\nbig 2147483647\n");
  write_file(dir.file("t.scl"), "C 2147483647\nC 2\n");
  machine("ab.aut", "0 1 a big\n1\n");
  RunOptions limited = options;
  if (!kSanitized) limited.memory_limit = 400L << 20;
  RunResult r = run_program("tamsubset", {"-l", "t.lab", "-S", "t.scl", "-f", "ab.aut", "-n", "sub"},
                            limited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("sub.lab")), "<epsilon> 0\nbig 2147483647\n");
  EXPECT_EQ(read_file(dir.file("sub.scl")), "C 2147483647\n");
}

TEST_F(Tamsubset, OutputNamedLikeTheInputs) {
  machine("ab.aut", "0 1 a b\n1\n");
  RunResult r = subset({"-d", "-l", "t.lab", "-S", "t.scl", "-f", "ab.aut", "-n", "t"});
  EXPECT_EQ(r.status, 0);
  const std::string note = " [function: TAMAddString2Int()]: (input line ";
  EXPECT_EQ(r.err,
            "Building label set t.\nLoading labels from t.lab...done.\n"
            "Loading superclass definitions from t.scl..."
            "Adding 2 as alternate encoding for <sigma>" + note + "3)\n"
            "Adding 3 as alternate encoding for <sigma>" + note + "4)\n"
            "Adding 4 as alternate encoding for <sigma>" + note + "5)\n"
            "Adding 2 as alternate encoding for letters" + note + "7)\n"
            "done.\n");
  EXPECT_EQ(read_file(dir.file("t.lab")), "<epsilon>\t0\nb  2 trailing words\n");
  EXPECT_EQ(read_file(dir.file("t.scl")), "zero 0\n<sigma>\t2\nletters\t2\n");
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"ab.aut", "ab.aut.txt", "t.lab", "t.scl"}));
}

// The path of a copy of the built program that the user nobody may run, in
// the folder bin of dir (which nobody may enter): the build folder may lie
// where nobody may not go (a clone inside a folder of mode 700). Empty, with
// the reason in *why, when nobody cannot reach dir either (a TMPDIR inside a
// closed folder).
std::string copy_for_nobody(const TempDir &dir, const std::string &program, std::string *why) {
  const std::string bin = dir.file("bin"), copy = bin + "/" + program;
  if (mkdir(bin.c_str(), 0755) != 0) {
    *why = "cannot make " + bin;
    return "";
  }
  write_file(copy, read_file(program_path(program)));
  chmod(copy.c_str(), 0755);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const bool reached =
        setgid(65534) == 0 && setuid(65534) == 0 && access(copy.c_str(), X_OK) == 0;
    _exit(reached ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    *why = "the user nobody cannot reach " + copy + " (a folder above it is closed to others)";
    return "";
  }
  return copy;
}

// In a folder that takes no new file (the user may write the files, not the
// folder) the outputs are written in place: every line is read before its
// output is opened, so NAME may still be the stem of the inputs.
TEST_F(Tamsubset, OutputsWrittenInPlaceMayBeTheInputs) {
  machine("ab.aut", "0 1 a b\n1\n");
  const std::string closed = dir.file("closed");
  ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
  for (const char *name : {"t.lab", "t.scl", "ab.aut"})
    write_file(closed + "/" + name, read_file(dir.file(name)));
  // The files belong to the user who runs the program (nobody, for the
  // superuser), the folder too, but it takes no new file. Nobody runs a copy
  // of the program from a folder of the test's own.
  const bool superuser = geteuid() == 0;
  std::string program = "tamsubset";
  chmod(dir.path().c_str(), 0711);
  if (superuser) {
    for (const char *name : {"", "/t.lab", "/t.scl", "/ab.aut"}) {
      const std::string p = closed + name;
      ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    }
    std::string why;
    program = copy_for_nobody(dir, program, &why);
    if (program.empty()) GTEST_SKIP() << why;
  }
  chmod(closed.c_str(), 0555);
  RunOptions in_place = options;
  in_place.cwd = closed;
  in_place.unprivileged = true;
  RunResult r = run_program(program, {"-l", "t.lab", "-S", "t.scl", "-f", "ab.aut", "-n", "t"},
                            in_place);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(closed + "/t.lab"), "<epsilon>\t0\nb  2 trailing words\n");
  EXPECT_EQ(read_file(closed + "/t.scl"), "zero 0\n<sigma>\t2\nletters\t2\n");
  EXPECT_EQ(list_dir(closed), (std::vector<std::string>{"ab.aut", "t.lab", "t.scl"}));
  chmod(closed.c_str(), 0700);
}

TEST_F(Tamsubset, MissingOptionsGiveTheUsage) {
  machine("ab.aut", "0 1 a b\n1\n");
  const std::vector<std::string> all{"-l", "t.lab", "-S", "t.scl", "-f", "ab.aut", "-n", "sub"};
  for (size_t drop = 0; drop < all.size(); drop += 2) {
    std::vector<std::string> args;
    for (size_t i = 0; i < all.size(); i += 2)
      if (i != drop) args.insert(args.end(), {all[i], all[i + 1]});
    RunResult r = subset(args);
    EXPECT_EQ(r.status, 1) << all[drop];
    EXPECT_EQ(r.err, kUsage) << all[drop];
  }
  for (const char *letter : {"-h", "-?"}) {
    RunResult r = subset({letter});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kUsage);  // both letters stand in the option string: no complaint
  }
  RunResult r = subset({"-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tamsubset: invalid option -- 'x'\n" + kUsage);
  EXPECT_FALSE(file_exists(dir.file("sub.lab")));
}

TEST_F(Tamsubset, FilesThatCannotBeOpenedOrRead) {
  machine("ab.aut", "0 1 a b\n1\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-l", "none.lab", "-S", "t.scl", "-f", "ab.aut", "-n", "sub"},
       "Can't open none.lab  (input line 0)\nExiting.\n"},
      {{"-l", "t.lab", "-S", "none.scl", "-f", "ab.aut", "-n", "sub"},
       "Can't open none.scl  (input line 0)\nExiting.\n"},
      {{"-l", "t.lab", "-S", "t.scl", "-f", "none.aut", "-n", "sub"},
       "ERROR: open failed, file=\"none.aut\" -- AUTLoad.\n"},
      {{"-l", "t.lab", "-S", "t.scl", "-f", "ab.aut", "-n", "nodir/sub"},
       "Can't open nodir/sub.lab: No such file or directory  (input line 0)\nExiting.\n"},
  };
  for (const auto &c : cases) {
    RunResult r = subset(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(dir.file("sub.lab")));
  }
  // A label file that opens but cannot be read (a folder) is no empty one:
  // the run stops and the old outputs stay.
  mkdir(dir.file("folder").c_str(), 0700);
  write_file(dir.file("sub.lab"), "old lab\n");
  write_file(dir.file("sub.scl"), "old scl\n");
  for (const std::vector<std::string> &files :
       {std::vector<std::string>{"folder", "t.scl"}, std::vector<std::string>{"t.lab", "folder"}}) {
    RunResult r = subset({"-l", files[0], "-S", files[1], "-f", "ab.aut", "-n", "sub"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't read folder  (input line 0)\nExiting.\n");
    EXPECT_EQ(read_file(dir.file("sub.lab")), "old lab\n");
    EXPECT_EQ(read_file(dir.file("sub.scl")), "old scl\n");
  }
  rmdir(dir.file("folder").c_str());
  unlink(dir.file("sub.lab").c_str());
  unlink(dir.file("sub.scl").c_str());
  // A write that fails leaves no file behind (the used line outgrows the
  // file size limit, the message does not).
  write_file(dir.file("t.lab"), "<epsilon> 0\na 1 " + std::string(200, 'x') + "\nb 2\n");
  RunOptions limited = options;
  limited.file_size_limit = 100;
  RunResult r = run_program("tamsubset",
                            {"-l", "t.lab", "-S", "t.scl", "-f", "ab.aut", "-n", "sub", "-i"},
                            limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Can't write sub.lab: File too large  (input line 0)\nExiting.\n");
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"ab.aut", "ab.aut.txt", "t.lab", "t.scl"}));
}

}  // namespace
