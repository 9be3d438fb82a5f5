// The driver programs run with chosen environments, each case in a process
// of its own (the configuration is read once, at the first allocation).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The exit code, or 128 plus the signal number for a killed child, both captured streams, and the
// pid, which finds files named with %p.
struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  pid_t pid = 0;
};

class Environment : public ::testing::Test {
 protected:
  // Each test gets a new folder, and it is the child's working directory, so files() sees only
  // what runs in this test created.
  void SetUp() override {
    snprintf(dir_, sizeof dir_, "/tmp/rgnenvXXXXXX");
    ASSERT_NE(mkdtemp(dir_), nullptr);
  }
  void TearDown() override {
    // The whole folder is removed through the shell, and a nonzero exit fails the test.
    std::string cmd = std::string("rm -rf ") + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir() const { return dir_; }
  std::string file(const std::string& name) const { return dir() + "/" + name; }

  // A missing file reads as an empty string, since nothing is copied from a stream that failed to
  // open.
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The files the run left in the folder, besides its captured output.
  std::vector<std::string> files() const {
    // Dot entries and the .out and .err capture files are skipped, and the names are sorted so
    // they can be compared with a fixed vector.
    std::vector<std::string> names;
    DIR* d = opendir(dir_);
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && n != ".out" && n != ".err") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs a driver in the folder with exactly the given environment.
  Outcome run(const char* program, const char* what, std::vector<std::string> env) {
    std::string path = std::string(TAMSEL_BIN_DIR) + "/" + program;
    std::string out = file(".out"), err = file(".err");
    // envp points into the strings of env, the by-value copy, so env must not change before
    // execve. Only these variables reach the driver.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    Outcome r;
    // The child moves into the folder so relative output lands there, then sends stdout and stderr
    // to the capture files. A failed chdir exits 120 and a failed execve exits 127, and both show
    // up as the status.
    r.pid = fork();
    if (r.pid == 0) {
      if (chdir(dir_) != 0) _exit(120);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      close(o);
      close(e);
      char* argv[] = {const_cast<char*>(program), const_cast<char*>(what), nullptr};
      execve(path.c_str(), argv, envp.data());
      _exit(127);
    }
    int status = 0;
    waitpid(r.pid, &status, 0);
    // A killed child maps to 128 plus the signal, so an abort gives 128 + SIGABRT as
    // DebugAbortsWhenAsked expects.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The capture files are read only after the child has ended, so they are complete.
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }
  Outcome driver(const char* what, std::vector<std::string> env = {}) { return run("rgn_driver", what, env); }
  Outcome cdriver(const char* what, std::vector<std::string> env = {}) { return run("rgn_cdriver", what, env); }

 private:
  char dir_[64];
};

// regex_match needs the whole line, and the pattern ends after the method name, so a line with a
// "file,line:" part would not match.
const std::regex kTraceLine("0x[0-9a-f]+:0x[0-9a-f]+:[0-9]+:0x[0-9a-f]+:(best|last|pool|profile|debug):");

TEST_F(Environment, WithoutEnvironmentEverythingWorksQuietly) {
  // With no variables set, even the cases that make mistakes exit 0 with empty stderr and leave no
  // file.
  for (const char* what : {"basic", "strdup", "profile", "double-free", "stray", "overrun"}) {
    SCOPED_TRACE(what);
    Outcome r = driver(what);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(files().empty());
  }
  Outcome c = cdriver("basic");
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "ok\n");
}

TEST_F(Environment, TraceWritesOneLinePerOperation) {
  // %p in the trace name becomes the child's pid, so the file is found through r.pid.
  Outcome r = driver("strdup", {"RGNTRACE=" + file("t.%p")});
  ASSERT_EQ(r.status, 0);
  std::string trace = slurp(file("t." + std::to_string(r.pid)));
  ASSERT_FALSE(trace.empty());
  std::istringstream lines(trace);
  std::string line, dup_line;
  size_t count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, kTraceLine)) << line;
    // strdup("abc") asks for 4 bytes, so an allocation line with size 4 marks its block.
    if (line.rfind("0x0:", 0) == 0 && line.find(":4:") != std::string::npos) dup_line = line;
  }
  EXPECT_GT(count, 1u);
  // The C library's strdup came here: its block, and its release.
  ASSERT_FALSE(dup_line.empty()) << trace;
  // The address starts after "0x0:" (4 characters) and runs to the next ':'.
  std::string address = dup_line.substr(4, dup_line.find(':', 4) - 4);
  // The search starts with "\n" so it matches only at the start of a line. The release of the
  // 4-byte block reports 16.
  EXPECT_NE(trace.find("\n" + address + ":0x0:16:"), std::string::npos) << trace;
  EXPECT_EQ(r.err, "");
}

TEST_F(Environment, AnUncreatableTraceIsNoTrace) {
  Outcome r = driver("basic", {"RGNTRACE=" + file("no/such/t")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(files().empty());
}

TEST_F(Environment, ProfileReportsAtExit) {
  // The "nothing" run counts what the runtime allocates on its own. Subtracting it leaves
  // malloc(10), malloc(30) and one free: 2 allocations, 1 release, 40 bytes allocated and 10
  // freed.
  Outcome base = driver("nothing", {"RGNMETHOD=Rgnprofile"});
  Outcome r = driver("profile", {"RGNMETHOD=Rgnprofile"});
  ASSERT_EQ(r.status, 0);
  const std::regex header("ALLOCATION USAGE SUMMARY:n_alloc=([0-9]+):n_free=([0-9]+):s_alloc=([0-9]+):s_free=([0-9]+):\n");
  std::smatch mb, mr;
  ASSERT_TRUE(std::regex_search(base.err, mb, header)) << base.err;
  ASSERT_TRUE(std::regex_search(r.err, mr, header)) << r.err;
  auto delta = [&](int i) { return std::stol(mr[i]) - std::stol(mb[i]); };
  EXPECT_EQ(delta(1), 2);
  EXPECT_EQ(delta(2), 1);
  EXPECT_EQ(delta(3), 40);
  EXPECT_EQ(delta(4), 10);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("\nregion=0x[0-9a-f]+:n_alloc=[0-9]+:n_free=[0-9]+:s_alloc=[0-9]+:"
                                                  "s_free=[0-9]+:max_busy=[0-9]+:extent=[0-9]+:\n")))
      << r.err;
  EXPECT_NE(r.err.find("\nfile=<>:"), std::string::npos);
  EXPECT_NE(r.err.find("\n\tline=0:region=0x"), std::string::npos);
  // Without RGNPROFILE the report goes to stderr and no file is made.
  EXPECT_TRUE(files().empty());
}

TEST_F(Environment, ProfileFileAloneChoosesTheProfileMethod) {
  // RGNPROFILE alone selects the profile method and writes the report to its file, so stderr stays
  // empty.
  Outcome r = driver("basic", {"RGNPROFILE=" + file("p.%p")});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string report = slurp(file("p." + std::to_string(r.pid)));
  EXPECT_EQ(report.rfind("ALLOCATION USAGE SUMMARY:", 0), 0u) << report;
  // With RGNDEBUG set the debug method wins and no report is made.
  Outcome d = driver("basic", {"RGNPROFILE=" + file("q"), "RGNDEBUG=1"});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.err, "");
  // Only the first run's file exists, so the RGNDEBUG run never created "q".
  EXPECT_EQ(files(), std::vector<std::string>{"p." + std::to_string(r.pid)});
}

TEST_F(Environment, MisspelledMethodsChooseNothing) {
  // Each name differs from an accepted one in more than the first letter's case: rgnprofile and
  // rgnpool are accepted later. So no report appears.
  for (const char* name : {"RGNPROFILE", "rgnprofile ", "Profile"}) {
    Outcome r = driver("profile", {std::string("RGNMETHOD=") + name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << name;
  }
  // An explicit RGNMETHOD=Rgnbest takes precedence over RGNDEBUG, so the double release goes
  // unreported.
  Outcome best = driver("double-free", {"RGNMETHOD=Rgnbest", "RGNDEBUG=5"});
  EXPECT_EQ(best.status, 0);
  EXPECT_EQ(best.err, "");
}

TEST_F(Environment, DebugReportsDoubleAndStrayReleases) {
  const std::string block = "region=0x[0-9a-f]+:block=0x[0-9a-f]+:";
  Outcome d = driver("double-free", {"RGNDEBUG=1"});
  EXPECT_EQ(d.status, 0);
  EXPECT_TRUE(std::regex_match(d.err, std::regex("free error:" + block + "already freed:\n"))) << d.err;
  Outcome s = driver("stray", {"RGNDEBUG=1"});
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(std::regex_match(s.err, std::regex("free error:" + block + "unallocated block:\n"))) << s.err;
}

TEST_F(Environment, DebugReportsOverrunsOnce) {
  const std::string block = "corrupted data:region=0x[0-9a-f]+:block=0x[0-9a-f]+:";
  Outcome o = driver("overrun", {"RGNDEBUG=1"});
  EXPECT_EQ(o.status, 0);
  // The bad byte's offset is from the block's start: 10 is the first byte past a 10-byte block and
  // -1 the byte before it. regex_match on all of stderr shows one report despite five later
  // malloc/free pairs.
  EXPECT_TRUE(std::regex_match(o.err, std::regex(block + "bad byte at=10:\n"))) << o.err;
  Outcome u = driver("underrun", {"RGNDEBUG=1"});
  EXPECT_EQ(u.status, 0);
  EXPECT_TRUE(std::regex_match(u.err, std::regex(block + "bad byte at=-1:\n"))) << u.err;
  // Without a period the region is not checked.
  Outcome quiet = driver("overrun", {"RGNMETHOD=Rgndebug"});
  EXPECT_EQ(quiet.err, "");
}

TEST_F(Environment, DebugAbortsWhenAsked) {
  // "a" makes the report abort the process, so "ok" is never written.
  Outcome d = driver("double-free", {"RGNDEBUG=a"});
  EXPECT_EQ(d.status, 128 + SIGABRT);
  EXPECT_TRUE(std::regex_match(d.err, std::regex("free error:region=0x[0-9a-f]+:block=0x[0-9a-f]+:already freed:\n")))
      << d.err;
  EXPECT_EQ(d.out, "");
}

TEST_F(Environment, EveryMethodServesAWholeProgram) {
  for (const char* method : {"Rgndebug", "rgnprofile", "Rgnbest"}) {
    // The profile method writes its report to stderr, so stderr is checked only for the others.
    Outcome r = driver("basic", {std::string("RGNMETHOD=") + method, "RGNDEBUG=100"});
    EXPECT_EQ(r.status, 0) << method;
    EXPECT_EQ(r.out, "ok\n") << method;
    if (std::string(method) != "rgnprofile") {
      EXPECT_EQ(r.err, "") << method;
    }
  }
  // The trace shows the C driver's 24-byte elements coming from a pool region.
  Outcome pool = cdriver("pool", {"RGNMETHOD=rgnpool", "RGNTRACE=" + file("t")});
  EXPECT_EQ(pool.status, 0);
  EXPECT_EQ(pool.out, "ok\n");
  EXPECT_EQ(pool.err, "");
  EXPECT_NE(slurp(file("t")).find(":24:"), std::string::npos);
  EXPECT_NE(slurp(file("t")).find(":pool:\n"), std::string::npos);
  Outcome last = cdriver("last", {"RGNMETHOD=Rgnlast"});
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(last.out, "ok\n");
  EXPECT_EQ(last.err, "");
}

TEST_F(Environment, TraceOfTheDebugMethod) {
  Outcome r = driver("basic", {"RGNMETHOD=Rgndebug", "RGNTRACE=" + file("t")});
  ASSERT_EQ(r.status, 0);
  std::string trace = slurp(file("t"));
  std::istringstream lines(trace);
  std::string line;
  size_t count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_TRUE(std::regex_match(line, kTraceLine)) << line;
    ASSERT_NE(line.find(":debug:"), std::string::npos) << line;
  }
  // The driver's loops make well over 1000 operations, and every line names the debug method.
  EXPECT_GT(count, 1000u);
}

}  // namespace
