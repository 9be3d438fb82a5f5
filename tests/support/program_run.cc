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

namespace {

// The argument and environment vectors of a run; the pointers lead into the
// strings.
struct Command {
  std::string path;
  std::vector<std::string> words, env_strings;
  std::vector<char *> argv, envp;
};

void make_command(const std::string &name, const std::vector<std::string> &args,
                  const RunOptions &options, Command *c) {
  c->path = program_path(name);
  c->words = {name};
  c->words.insert(c->words.end(), args.begin(), args.end());
  for (std::string &w : c->words) c->argv.push_back(w.data());
  c->argv.push_back(nullptr);
  // The extra entries replace inherited ones, and earlier extra ones, of
  // the same name; an entry without "=" removes the variable.
  for (char **e = environ; *e; ++e) c->env_strings.push_back(*e);
  auto name_of = [](const std::string &e) { return e.substr(0, e.find('=')); };
  for (const std::string &x : options.env) {
    std::erase_if(c->env_strings,
                  [&](const std::string &e) { return name_of(e) == name_of(x); });
    if (x.find('=') != std::string::npos) c->env_strings.push_back(x);
  }
  for (std::string &e : c->env_strings) c->envp.push_back(e.data());
  c->envp.push_back(nullptr);
}

// In the forked child: the standard streams, the folder, the limits, the
// signals and the umask of the options, then the program.
[[noreturn]] void exec_command(const Command &c, const RunOptions &options, const char *in,
                               const char *out, const char *err) {
  int fd_in = open(in, O_RDONLY);
  int fd_out = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int fd_err = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
  // The stop signals start with their default action whatever the tests
  // inherited (run under nohup, SIGHUP would stay ignored), then as asked.
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) signal(sig, SIG_DFL);
  for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
  umask((mode_t)options.umask_value);
  if (options.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
    _exit(126);
  execve(c.path.c_str(), c.argv.data(), c.envp.data());
  _exit(127);
}

}  // namespace

RunResult run_program(const std::string &name, const std::vector<std::string> &args,
                      const RunOptions &options) {
  TempDir io;
  const std::string in = io.file("stdin"), out = io.file("stdout"), err = io.file("stderr");
  write_file(in, options.stdin_text);
  Command c;
  make_command(name, args, options, &c);
  const std::string &path = c.path;

  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) exec_command(c, options, in.c_str(), out.c_str(), err.c_str());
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

int start_program(const std::string &name, const std::vector<std::string> &args,
                  const RunOptions &options) {
  Command c;
  make_command(name, args, options, &c);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) exec_command(c, options, "/dev/null", "/dev/null", "/dev/null");
  if (pid < 0) ADD_FAILURE() << "cannot start " << c.path;
  return pid;
}

int wait_program(int pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
