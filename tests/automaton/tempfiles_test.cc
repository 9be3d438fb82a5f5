// Temporary output files: removed on exit and on the stop signals, kept
// once renamed into place.
#include "automaton/dst/tempfiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Runs body in a child process and returns its wait status.
template <typename Body>
int in_child(Body body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

TEST(TempFiles, CommitRenamesAndRemoveUnlinks) {
  TempDir dir;
  std::string path = dir.file("out.XXXXXX");
  int fd = aut_temp_create(&path);
  ASSERT_GE(fd, 0);
  EXPECT_NE(path, dir.file("out.XXXXXX"));  // the name mkstemp made
  ASSERT_EQ(write(fd, "new", 3), 3);
  close(fd);
  EXPECT_TRUE(aut_temp_commit(path, dir.file("out")));
  EXPECT_EQ(read_file(dir.file("out")), "new");

  std::string other = dir.file("x.XXXXXX");
  fd = aut_temp_create(&other);
  ASSERT_GE(fd, 0);
  close(fd);
  aut_temp_remove(other);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out"}));

  // A rename that fails removes the file.
  other = dir.file("x.XXXXXX");
  fd = aut_temp_create(&other);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_FALSE(aut_temp_commit(other, dir.file("no/such/folder")));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"out"}));
}

TEST(TempFiles, ACommittedFileOutlivesTheExit) {
  TempDir dir;
  int status = in_child([&] {
    std::string kept = dir.file("kept.XXXXXX"), dropped = dir.file("dropped.XXXXXX");
    close(aut_temp_create(&kept));
    close(aut_temp_create(&dropped));
    aut_temp_commit(kept, dir.file("kept"));
    exit(3);  // as the fatal hook ends a run
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"kept"}));
}

// Each stop signal removes the pending files, and the process still ends by
// that signal, as without the handler.
TEST(TempFiles, AStopSignalRemovesThePendingFilesAndEndsByTheSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    write_file(dir.file("old"), "old");
    int status = in_child([&] {
      std::string a = dir.file("old.XXXXXX"), b = dir.file("other.XXXXXX");
      int fd = aut_temp_create(&a);
      if (write(fd, "half", 4) != 4) _exit(2);
      close(aut_temp_create(&b));
      kill(getpid(), sig);
      _exit(1);  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"old"}));
    EXPECT_EQ(read_file(dir.file("old")), "old");
  }
}

// A committed file is pending no more: a later stop leaves it in place.
TEST(TempFiles, ASignalAfterTheCommitLeavesTheFile) {
  TempDir dir;
  int status = in_child([&] {
    std::string a = dir.file("new.XXXXXX");
    close(aut_temp_create(&a));
    aut_temp_commit(a, dir.file("new"));
    raise(SIGTERM);
    _exit(1);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"new"}));
}

// A child started through aut_child_spawn is waited for, and its status
// told.
TEST(TempFiles, AChildIsWaitedFor) {
  char *argv[] = {(char *)"sh", (char *)"-c", (char *)"exit 7", nullptr};
  pid_t pid;
  ASSERT_EQ(aut_child_spawn(&pid, "sh", true, argv, environ), 0);
  const int status = aut_child_wait(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(aut_child_spawn(&pid, "/no/such/program", false, argv, environ), ENOENT);
}

// A stop while a child runs is passed on to the child and waits for its
// end; only then are the pending files removed, and a pending folder after
// the files in it. Here the child writes its output as it is stopped.
TEST(TempFiles, AStopEndsTheChildThenRemovesWhatItWrote) {
  TempDir dir;
  const std::string ready = dir.file("ready");
  int status = in_child([&] {
    std::string folder = dir.file("f.XXXXXX");
    if (!aut_temp_create_dir(&folder)) _exit(2);
    const std::string out = folder + "/out";
    if (!aut_temp_expect(out)) _exit(2);
    std::string script = "trap 'echo late > \"" + out + "\"; exit 0' TERM; : > \"" + ready +
                         "\"; i=0; while [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done";
    char *argv[] = {(char *)"sh", (char *)"-c", script.data(), nullptr};
    pid_t pid;
    if (aut_child_spawn(&pid, "/bin/sh", false, argv, environ) != 0) _exit(3);
    for (int i = 0; i < 5000 && access(ready.c_str(), F_OK) != 0; ++i) usleep(1000);
    raise(SIGTERM);
    _exit(1);  // not reached
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"ready"}));
}

}  // namespace
