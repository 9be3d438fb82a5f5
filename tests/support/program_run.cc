// Running built programs in tests.
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

std::string program_path(const std::string &name) {
  if (name.find('/') != std::string::npos) return name;  // a path of its own
  const char *dir = getenv("TAMSEL_BIN_DIR");
#ifdef TAMSEL_BIN_DIR
  if (dir == nullptr || *dir == '\0') dir = TAMSEL_BIN_DIR;
#endif
  if (dir == nullptr || *dir == '\0') dir = "build/bin";
  return std::string(dir) + "/" + name;
}

RunResult run_program(const std::string &name, const std::vector<std::string> &args,
                      const RunOptions &options) {
  TempDir io;
  const std::string in = io.file("stdin"), out = io.file("stdout"), err = io.file("stderr");
  write_file(in, options.stdin_text);
  const std::string path = program_path(name);
  std::vector<std::string> words{name};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The extra entries replace inherited ones, and earlier extra ones, of
  // the same name; an entry without "=" removes the variable.
  std::vector<std::string> env_strings;
  for (char **e = environ; *e; ++e) env_strings.push_back(*e);
  auto name_of = [](const std::string &e) { return e.substr(0, e.find('=')); };
  for (const std::string &x : options.env) {
    std::erase_if(env_strings, [&](const std::string &e) { return name_of(e) == name_of(x); });
    if (x.find('=') != std::string::npos) env_strings.push_back(x);
  }
  std::vector<char *> envp;
  for (std::string &e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd_in = open(in.c_str(), O_RDONLY);
    int fd_out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd_in < 0 || fd_out < 0 || fd_err < 0) _exit(126);
    dup2(fd_in, 0);
    dup2(fd_out, 1);
    dup2(fd_err, 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.file_size_limit >= 0) {
      // A write past the limit then fails with EFBIG instead of a signal,
      // unless the signal is asked for.
      signal(SIGXFSZ, options.file_size_signal ? SIG_DFL : SIG_IGN);
      struct rlimit r = {(rlim_t)options.file_size_limit, (rlim_t)options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    if (options.memory_limit >= 0) {
      struct rlimit r = {(rlim_t)options.memory_limit, (rlim_t)options.memory_limit};
      setrlimit(RLIMIT_AS, &r);
    }
    umask((mode_t)options.umask_value);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  RunResult result{-1, "", ""};
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << path;
    return result;
  }
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  result.out = read_file(out);
  result.err = read_file(err);
  if (result.status == 127 && result.err.empty()) ADD_FAILURE() << "cannot execute " << path;
  return result;
}
