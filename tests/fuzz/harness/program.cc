// Driving a program's main from a fuzz target.
#include "tests/fuzz/harness/program.h"

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "automaton/automaton.h"
#include "tests/fuzz/harness/guard.h"
#include "toolkit/toolkit.h"

namespace {

// The labels of every program target, numbered from 1 in this order.
const char *const kNames[] = {
    "a", "b", "c", "d", "e", "s", "t",                                   // 1-7
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ",", ".", "$",     // 8-20
    "one", "two", "five", "ten", "thousand", "million", "dollars",      // 21-27
    "cents", "and", "S", "NP", "VP", "+pl", "+sg", "Nreg", "Vreg",      // 28-36
    "\xc3\xa9", "a",                                                    // 37-38
    "<bos>", "<eos>",                                                   // 39-40
};
// Labels 39 and 40 are "<bos>" and "<eos>", so a set without the boundaries stops at label 38.
constexpr int kBoundaryFrom = 39;  // the labels from here on are the boundaries
constexpr int kLabels = sizeof kNames / sizeof kNames[0];

// Opened once by fuzz_program_init and kept open; it stays -1 until then. Listing, lookups,
// removal of the output and FuzzInScratch all work relative to it.
int scratch_fd = -1;  // the scratch folder, the working folder of every run

// The label file and the superclass file, with or without the boundaries.
void write_label_files(const std::string &lab, const std::string &scl, bool boundaries) {
  // For example, with boundaries last is 40 (every name). Without them last is 38, which is what
  // makes "plain.lab" lack "<bos>" and "<eos>".
  const int last = boundaries ? kLabels : kBoundaryFrom - 1;
  std::string labels = "<epsilon>\t0\n", classes;
  // Label k takes the name kNames[k - 1]. For example, k = 8 gives the line "0\t8". Every label
  // also joins "<sigma>".
  for (int k = 1; k <= last; ++k) {
    labels += std::string(kNames[k - 1]) + "\t" + std::to_string(k) + "\n";
    classes += "<sigma>\t" + std::to_string(k) + "\n";
  }
  // Labels 8 to 17 are the names "0" to "9".
  for (int k = 8; k <= 17; ++k) classes += "digits\t" + std::to_string(k) + "\n";
  // Members are given by number as laid out in kNames: 8 is "0", 18 is ",", 35 and 36 are "Nreg"
  // and "Vreg".
  classes += "zero\t8\ncomma\t18\nVowel\t1\nVowel\t5\nVowel\t38\nN\t35\nV\t36\n";
  fuzz_write_scratch(lab, labels);
  fuzz_write_scratch(scl, classes);
}

// The toolkit's globals as a fresh process has them. What they pointed to
// was taken back with the run.
void reset_toolkit_globals() {
  // Called both before and after each run, so a run neither inherits nor leaves behind settings
  // such as the rule direction or the two-byte mode.
  tam_basic_labels_file = nullptr;
  tam_superclass_file = nullptr;
  tam_label_set = nullptr;
  tam_debug = 0;
  tam_two_byte = 0;
  tam_regex_labels = nullptr;
  tam_input_line = 0;
  tam_rule_direction = 1;
  tam_rule_optional = 0;
  tam_mapping_rule = 0;
}

std::set<std::string> scratch_entries() {
  std::set<std::string> names;
  // fdopendir takes over its descriptor and closedir closes it, so a duplicate is listed and
  // scratch_fd stays open.
  int fd = dup(scratch_fd);
  DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) fuzz_finding("cannot list the scratch folder");
  // A dup shares its file offset with scratch_fd, so a listing must rewind, or it would start
  // where the previous listing ended.
  rewinddir(dir);
  while (const dirent *e = readdir(dir)) names.insert(e->d_name);
  closedir(dir);
  return names;
}

bool scratch_has(const std::string &name) {
  struct stat st;
  return fstatat(scratch_fd, name.c_str(), &st, 0) == 0;
}

// The written machine must load, and every arc lead to a state.
void check_output(const std::string &output) {
  // fuzz_guard yields false when the body fails; the reason is then read from fuzz_last_message.
  if (!fuzz_guard([&] {
        Aut *a = AUTLoad(output.c_str());
        const int n = AUTStateCount(a);
        for (int s = 0; s < n; ++s) {
          AutArcIter it = aut_arcs_open(a, s);
          for (const AutArc *arc = aut_arc_next(&it); !aut_arc_done(arc); arc = aut_arc_next(&it))
            if (arc->dest < 0 || arc->dest >= n)
              fuzz_finding("arc to %d of %d states in %s", arc->dest, n, output.c_str());
          aut_arcs_close(&it);
        }
        aut_release(a);
      }))
    fuzz_finding("the program wrote a file that does not load: %s", fuzz_last_message());
}

}  // namespace

void fuzz_write_scratch(const std::string &name, const uint8_t *data, size_t size) {
  fuzz_write_file(fuzz_scratch_dir() + "/" + name, data, size);
}

void fuzz_write_scratch(const std::string &name, const std::string &text) {
  fuzz_write_scratch(name, (const uint8_t *)text.data(), text.size());
}

void fuzz_program_init() {
  scratch_fd = open(fuzz_scratch_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scratch_fd < 0) fuzz_finding("cannot open the scratch folder");
  // A program that reads standard input (a machine named "-") meets its end.
  if (!freopen("/dev/null", "r", stdin)) fuzz_finding("cannot empty standard input");
  write_label_files("prog.lab", "prog.scl", true);
  write_label_files("plain.lab", "plain.scl", false);
}

void fuzz_write_machine(const std::string &name, const char *expression) {
  const std::string dir = fuzz_scratch_dir() + "/";
  TamLabelSet *set = nullptr;
  if (!fuzz_guard([&] {
        TAMBuildLabelSet((dir + "prog.lab").c_str(), (dir + "prog.scl").c_str(), &set, "prog");
        Aut *a = TAMCompileRegex(expression, set);
        AUTDump((dir + name).c_str(), a);
        aut_release(a);
        TAMDestroyLabelSet(set);
      }))
    fuzz_finding("the fixture %s does not compile: %s", name.c_str(), fuzz_last_message());
}

FuzzProgramRun fuzz_run_program(int (*main)(int, char **), const std::vector<std::string> &args,
                                const std::string &output, size_t budget) {
  // Removing the output before the "before" listing means any output found afterwards was written
  // by this run.
  unlinkat(scratch_fd, output.c_str(), 0);
  const std::set<std::string> before = scratch_entries();
  // argv needs mutable char pointers, so the arguments are copied. The copy must outlive the call
  // to main.
  std::vector<std::string> words = args;
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  // The vector ends with a null pointer, as a C argv does; argc does not count it.
  argv.push_back(nullptr);

  FuzzProgramRun run = {false, -1};
  {
    FuzzInScratch in_scratch;
    reset_toolkit_globals();
    // With glibc, an optind of 0 makes getopt reinitialize fully, not just restart the scan.
    optind = 0;  // getopt starts afresh
    fuzz_set_budget(budget);
    run.returned = fuzz_guard_all([&] { run.status = main((int)words.size(), argv.data()); });
    // The cap is lifted before the checks below, so the harness's own allocations are not limited.
    fuzz_set_budget(0);
    reset_toolkit_globals();
    fflush(stdout);
  }

  if (!run.returned) run.status = fuzz_last_exit_status();
  // A return must give 0, and an exit must give 1, or -1 after a fatal error. For example, exit(2)
  // or a return of 1 is a finding.
  if (run.returned ? run.status != 0 : run.status != 1 && run.status != -1)
    fuzz_finding("%s %s %d", args[0].c_str(), run.returned ? "returned" : "exited with",
                 run.status);
  // Whatever the run wrote is the output, or nothing.
  for (const std::string &name : scratch_entries())
    if (!before.count(name) && name != output)
      fuzz_finding("%s left the file %s behind", args[0].c_str(), name.c_str());
  // A failed run may not leave its output behind; only a run that returned has its output loaded
  // and walked.
  if (!run.returned && scratch_has(output))
    fuzz_finding("%s failed (%s) and left its output", args[0].c_str(), fuzz_last_message());
  if (run.returned && scratch_has(output)) check_output(fuzz_scratch_dir() + "/" + output);
  return run;
}

void fuzz_run_program_on_input(int (*main)(int, char **), std::vector<std::string> args,
                               const std::vector<std::vector<std::string>> &flags,
                               const uint8_t *data, size_t size, size_t budget) {
  // Byte 0 is the mode byte, so the input file holds only the bytes after it.
  if (size < 1) return;
  fuzz_write_scratch("input.txt", data + 1, size - 1);
  // For example, mode 0x03 with flags {{"-2"}, {"-v"}} appends "-2" and then "-v".
  fuzz_add_options(&args, data[0], flags);
  args.push_back("input.txt");
  fuzz_run_program(main, args, "out.aut", budget);
}

// The current folder is opened before the change of folder, so the destructor can return to it.
FuzzInScratch::FuzzInScratch() : home_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (home_ < 0 || fchdir(scratch_fd) != 0) fuzz_finding("cannot enter the scratch folder");
}

FuzzInScratch::~FuzzInScratch() {
  if (fchdir(home_) != 0) fuzz_finding("cannot leave the scratch folder");
  close(home_);
}

void fuzz_add_options(std::vector<std::string> *args, uint8_t mode,
                      const std::vector<std::vector<std::string>> &flags) {
  // A mode byte has 8 bits, so flags beyond the eighth are never chosen.
  for (size_t i = 0; i < flags.size() && i < 8; ++i)
    if (mode & (1u << i)) args->insert(args->end(), flags[i].begin(), flags[i].end());
}

bool fuzz_names_outside(const uint8_t *data, size_t size) {
  // Any '/' counts, so absolute paths and paths into subfolders are both reported.
  return memchr(data, '/', size) != nullptr;
}
