// Huge and deep generated inputs: each reader ends with its message (or its
// result) in memory bounded by what the input actually holds, whatever sizes
// the input announces.
//
// Each case runs in a child process whose peak resident size is read back
// when it ends; the bound is the size of the test process when it forked
// plus an allowance for the case.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/temp_dir.h"
#include "toolkit/toolkit.h"

extern "C" void __lsan_disable() __attribute__((weak));

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Memory allowed to a case on top of the forked process, in MiB: the
// sanitizers' allocator keeps up to 256 MiB of freed memory and doubles the
// size of small blocks.
long allowance_mb(long plain_mb) { return kSanitized ? 3 * plain_mb + 300 : plain_mb; }

struct ChildResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error, its first MiB
  std::string err_tail;  // the last bytes of standard error
  long grown_mb = 0;  // peak resident size above the parent's at the fork
};

long resident_kb() {
  FILE *f = fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void fatal_exit(const char *message) {
  fprintf(stderr, "ERROR: %s.\n", message);
  fflush(stderr);
  _exit(1);
}

// Runs body in a child with the given standard input. The fatal hook prints
// its message and ends the child at once; a toolkit report ends it through
// exit(). What the library holds at that moment is not reported as leaked:
// ending there is the design.
// An error report may repeat a huge input: what is kept of its output.
constexpr size_t kKeptOutput = 1u << 20;
constexpr size_t kKeptTail = 4096;

ChildResult run_child(const std::function<void()> &body, const std::string &input = "") {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) abort();
  fflush(nullptr);
  const long before_kb = resident_kb();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (__lsan_disable) __lsan_disable();
    error_hooks.fatal = fatal_exit;
    body();
    fflush(nullptr);
    _exit(0);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feed the input and collect both outputs together, so that no side can
  // block another.
  void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
  ChildResult r;
  size_t fed = 0;
  bool feeding = !input.empty();
  if (!feeding) close(in[1]);
  int open_outputs = 2;
  while (open_outputs > 0 || feeding) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {feeding ? in[1] : -1, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (feeding && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k = write(in[1], input.data() + fed, std::min<size_t>(input.size() - fed, 65536));
      if (k > 0) fed += (size_t)k;
      if (k <= 0 || fed == input.size()) {
        close(in[1]);
        feeding = false;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t k = read(fds[i].fd, buf, sizeof buf);
      if (k > 0) {
        std::string &kept = i == 0 ? r.out : r.err;
        if (kept.size() < kKeptOutput) kept.append(buf, std::min((size_t)k, kKeptOutput - kept.size()));
        if (i == 1) {
          r.err_tail.append(buf, (size_t)k);
          if (r.err_tail.size() > 2 * kKeptTail) r.err_tail.erase(0, r.err_tail.size() - kKeptTail);
        }
      } else {
        close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --open_outputs;
      }
    }
  }
  if (feeding) close(in[1]);
  if (out[0] >= 0) close(out[0]);
  if (err[0] >= 0) close(err[0]);
  signal(SIGPIPE, old_pipe);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.grown_mb = (usage.ru_maxrss - before_kb) / 1024;
  return r;
}

std::string word(int32_t v) { return std::string((const char *)&v, 4); }
std::string fword(float v) { return std::string((const char *)&v, 4); }

// A basic header and body start: type, state count, start.
std::string basic_head(int32_t states) { return "AUT\n" + word(2) + word(0) + word(states) + word(0); }
std::string empty_state() { return fword(0) + fword(0) + word(0); }
// A "const" header and body start: type, states, start, arcs, properties.
std::string const_head(int32_t states, int32_t arcs) {
  return "AUT\n" + word(7) + word(0) + word(states) + word(0) + word(arcs) + word(0) + word(0);
}

// ---------------------------------------------------------------------------
// Automaton files that announce far more than they hold

TEST(HugeInputs, AutomatonFileAnnouncingTwoToTheThirtyFirstStates) {
  TempDir dir;
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"largest count", basic_head(INT32_MAX) + empty_state()},
      {"count 2^31", basic_head(INT32_MIN) + empty_state()},
      {"largest arc count", basic_head(1) + fword(0) + fword(0) + word(INT32_MAX) +
                                word(1) + word(1) + fword(0) + word(0)},
      {"const body", const_head(INT32_MAX, INT32_MAX) + empty_state() + word(0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("huge.aut");
    write_file(path, c.bytes);
    // From a file, whose size bounds every count, and from a pipe, which is
    // read in steps.
    ChildResult r = run_child([&] { AUTLoad(path.c_str()); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: read failed, file=\"" + path + "\" -- AUTLoad.\n");
    EXPECT_LT(r.grown_mb, allowance_mb(16));
    r = run_child([] { AUTLoad("-"); }, c.bytes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: read failed, file=\"stdin\" -- AUTLoad.\n");
    EXPECT_LT(r.grown_mb, allowance_mb(16));
  }
}

TEST(HugeInputs, PipeHoldingMillionsOfStatesOfAnAnnouncedTwoToTheThirtyOne) {
  // Megabytes of empty states behind a count of 2^31 - 1: the reader takes what
  // arrives and fails at the end of the stream, holding memory in proportion
  // to the states actually read.
  const size_t size = (kSanitized ? 2u : 8u) << 20;
  std::string bytes = basic_head(INT32_MAX);
  const std::string state = empty_state();
  while (bytes.size() < size) bytes += state;
  ChildResult r = run_child([] { AUTLoad(nullptr); }, bytes);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: read failed, file=\"stdin\" -- AUTLoad.\n");
  EXPECT_LT(r.grown_mb, allowance_mb(128));

  // The same with the arcs of one state.
  bytes = basic_head(1) + fword(0) + fword(0) + word(INT32_MAX);
  const std::string arc = word(1) + word(1) + fword(0) + word(0);
  while (bytes.size() < size) bytes += arc;
  r = run_child([] { AUTLoad(nullptr); }, bytes);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: read failed, file=\"stdin\" -- AUTLoad.\n");
  EXPECT_LT(r.grown_mb, allowance_mb(64));

  // And with the one block of a "const" body.
  bytes = const_head(INT32_MAX, 0);
  bytes.resize(size, '\0');
  r = run_child([] { AUTLoad(nullptr); }, bytes);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: read failed, file=\"stdin\" -- AUTLoad.\n");
  EXPECT_LT(r.grown_mb, allowance_mb(64));
}

// ---------------------------------------------------------------------------
// Label files

TEST(HugeInputs, LabelFileOfAMillionLines) {
  // A million labels (a tenth of them under the sanitizers, which make the
  // load several times slower), and a class of a hundred thousand members.
  TempDir dir;
  const int kLines = kSanitized ? 100000 : 1000000;
  const int kMembers = 100000;
  std::string text = "<epsilon>\t0\n";
  text.reserve(16u * kLines);
  for (int i = 1; i < kLines; ++i) text += "s" + std::to_string(i) + "\t" + std::to_string(i) + "\n";
  write_file(dir.file("big.lab"), text);
  std::string classes;
  classes.reserve(20u * kMembers);
  for (int i = 1; i <= kMembers; ++i) classes += "<sigma>\t" + std::to_string(i) + "\n";
  write_file(dir.file("big.scl"), classes);
  ChildResult r = run_child([&] {
    TamLabelSet *set = nullptr;
    TAMBuildLabelSet(dir.file("big.lab").c_str(), dir.file("big.scl").c_str(), &set, "big");
    TamLabelEntry *sigma = TAMFindName("<sigma>", set);
    TamLabelName *last = TAMFindLabel(kLines - 1, set);
    printf("%d %d %d %s\n", set->count, set->max, sigma ? sigma->count : -1,
           last ? last->name : "-");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string n = std::to_string(kLines - 1);
  EXPECT_EQ(r.out, n + " " + n + " " + std::to_string(kMembers) + " s" + n + "\n");
  EXPECT_LT(r.grown_mb, allowance_mb(256));
}

TEST(HugeInputs, LabelFileOfOneTenMegabyteLine) {
  // Read in chunks of 399 characters, each counted as a line: one name and
  // then numbers that are no numbers, so every chunk but the first is skipped
  // or warned about, and memory stays small.
  TempDir dir;
  std::string text = "a 1 ";
  while (text.size() < (10u << 20)) text += "xyzzy 99999999999 ";
  write_file(dir.file("line.lab"), text);
  ChildResult r = run_child([&] {
    TamLabelSet *set = nullptr;
    TAMBuildLabelSet(dir.file("line.lab").c_str(), nullptr, &set, "line");
    printf("%d\n", set->count);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_LT(r.grown_mb, allowance_mb(64));
}

// ---------------------------------------------------------------------------
// Logical lines

TEST(HugeInputs, LogicalLinesOfTenMegabytes) {
  // One physical line of 10 MiB, then a million lines joined by backslashes:
  // each logical line is cut at the buffer with one warning, and the reader
  // keeps no more than its buffers.
  TempDir dir;
  std::string text(10u << 20, 'a');
  text += "\n";
  for (int i = 0; i < 1000000; ++i) text += "b\\\n";
  text += "end\n";
  write_file(dir.file("lines.txt"), text);
  ChildResult r = run_child([&] {
    FILE *f = fopen(dir.file("lines.txt").c_str(), "r");
    char buffer[kTamLineSize];
    int counter = 0, lines = 0;
    while (TAMReadLogicalLine(f, buffer, sizeof buffer, &counter)) ++lines;
    fclose(f);
    printf("%d %d\n", lines, counter);
  });
  EXPECT_EQ(r.status, 0);
  // 5123 parts of the long line, 488 lines of 2047 joined lines, and the
  // rest joined with "end".
  EXPECT_EQ(r.out, "5612 1005124\n");
  EXPECT_NE(r.err.find("Line too long (input line 1)\n"), std::string::npos);
  EXPECT_LT(r.grown_mb, allowance_mb(16));
}

// ---------------------------------------------------------------------------
// Expressions

// Compiles the expression over a set of two labels, a and x.
void compile(const std::string &text) {
  TamLabelSet *set = nullptr;
  TAMCreateLabelSet(&set, "tiny");
  TAMAddString2Int("a", 1, set, 0, TAMBasicLabel);
  TAMAddInt2String(1, "a", set, 0);
  TAMAddString2Int("x", 2, set, 0, TAMBasicLabel);
  TAMAddInt2String(2, "x", set, 0);
  Aut *result = TAMCompileRegex(text.c_str(), set);
  printf("compiled %d states\n", AUTStateCount(result));
}

bool starts_with(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(HugeInputs, HundredThousandNestedParentheses) {
  const std::string text = std::string(100000, '(') + "a" + std::string(100000, ')');
  ChildResult r = run_child([&] { compile(text); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(starts_with(r.err, "parser stack overflow line 0, approximately 10000 characters from "
                                 "the beginning of string:\n"))
      << r.err.substr(0, 200);
  EXPECT_TRUE(ends_with(r.err_tail, "^\nToo many errors: compiled machines are probably not what "
                                    "you want.\nExiting.\n"));
  EXPECT_LT(r.grown_mb, allowance_mb(32));
}

TEST(HugeInputs, TenMegabyteExpressions) {
  const size_t kSize = 10u << 20;
  struct Case {
    const char *name;
    std::function<std::string()> text;
    std::string message;  // the message on standard error
  } cases[] = {
      {"complements", [&] { return std::string(kSize, '!') + "a"; },
       "parser stack overflow line 0, approximately 10000 characters "},
      {"blanks, then an operator", [&] { return std::string(kSize, ' ') + "|"; },
       "parse error line 0, approximately " + std::to_string(kSize + 1) + " characters "},
      {"a token", [&] { return "[" + std::string(kSize, 'x') + "]"; },
       "Multicharacter token \"" + std::string(101, 'x') + "\" is too long"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.text();
    ChildResult r = run_child([&] { compile(text); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 300);
    EXPECT_TRUE(ends_with(r.err_tail, "Exiting.\n"));
    EXPECT_LT(r.grown_mb, allowance_mb(64));
  }
}

}  // namespace
