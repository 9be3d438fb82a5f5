// Fuzz target: the text automaton format of autcompile.
//
// The input is a text automaton. autcompile compiles it twice, as from the
// command line: as an acceptor with numeric labels, and as a transducer whose
// symbols are names of two fixed label files. Whatever it accepts must have
// written an automaton file that loads and walks.
//
// A state number makes the machine that many states big, by design (up to
// 16777215): inputs naming states of 65536 and above are left out, since
// each would build hundreds of megabytes and stall the search; the tests of
// autcompile cover them.
#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "tests/fuzz/harness/guard.h"
#include "tests/fuzz/harness/program.h"

// autcompile's main, compiled under this name for the target.
int autcompile_main(int argc, char **argv);

namespace {

std::string text_path, in_labels, out_labels, acceptor_path, transducer_path;

constexpr long kLargestState = 65535;

// True when a line names a state above kLargestState that autcompile would
// accept: a word of digits alone as its first or second field.
bool names_large_state(const uint8_t *data, size_t size) {
  size_t i = 0;
  while (i < size) {
    int field = 0;
    while (i < size && data[i] != '\n') {
      while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r')) ++i;
      if (i == size || data[i] == '\n' || data[i] == '#') break;
      size_t start = i;
      while (i < size && data[i] != ' ' && data[i] != '\t' && data[i] != '\r' && data[i] != '\n')
        ++i;
      if (field++ < 2) {
        bool digits = true;
        long value = 0;
        for (size_t k = start; k < i && digits; ++k) {
          digits = data[k] >= '0' && data[k] <= '9';
          if (value <= kLargestState) value = value * 10 + (data[k] - '0');
        }
        if (digits && value > kLargestState) return true;
      }
    }
    while (i < size && data[i] != '\n') ++i;
    ++i;
  }
  return false;
}

int run_autcompile(std::vector<std::string> args) {
  std::vector<char *> argv;
  std::string program = "autcompile";
  argv.push_back(program.data());
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  optind = 0;  // getopt starts afresh
  return autcompile_main((int)argv.size() - 1, argv.data());
}

void compile(const std::vector<std::string> &args, const std::string &output) {
  unlink(output.c_str());
  int status = -1;
  if (!fuzz_guard([&] { status = run_autcompile(args); })) return;  // a message, status 1
  if (status != 0) fuzz_finding("autcompile returned %d", status);
  fuzz_check_written(output, "autcompile");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  const std::string &dir = fuzz_scratch_dir();
  text_path = dir + "/input.txt";
  in_labels = dir + "/in.lab";
  out_labels = dir + "/out.lab";
  acceptor_path = dir + "/acceptor.aut";
  transducer_path = dir + "/transducer.aut";
  static const char in_text[] = "<epsilon>\t0\na\t1\nb\t2\nc\t3\nnoun\t4\na\t9\n";
  static const char out_text[] = "<epsilon>\t0\nA\t1\nB\t2\nC\t3\nNOUN\t4\n";
  fuzz_write_file(in_labels, (const uint8_t *)in_text, sizeof in_text - 1);
  fuzz_write_file(out_labels, (const uint8_t *)out_text, sizeof out_text - 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (names_large_state(data, size)) return 0;
  fuzz_write_file(text_path, data, size);
  compile({"-F", acceptor_path, text_path}, acceptor_path);
  compile({"-t", "-i", in_labels, "-o", out_labels, "-F", transducer_path, text_path},
          transducer_path);
  return 0;
}
