// tamexpr: compiles one regular expression, or with -x one plain string,
// given by -s into an automaton file.
//
// It runs the compilers' common frame for its options, label set, output and
// exit, and reads no input: operands after the options are ignored.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "programs/common/frame.h"

namespace {

const char kOptions[] = "l:S:d2?hs:F:x";
const char kOptionsText[] = "\t-s regexp\n\t[-x (compile as string, not regexp)]\n\t[-F outputFile]\n";

// The run's state lives to the end of the process: the machine is not
// released before the exit, and what stays reachable is no leak.
TamFrame frame;
char *text = nullptr;
Aut *machine = nullptr;

}  // namespace

int main(int argc, char **argv) {
  tam_frame_init(&frame, argv, kOptionsText);
  bool plain = false;
  for (int c; (c = tam_frame_getopt(&frame, argc, argv, kOptions)) != -1;) {
    switch (c) {
      case 's':
        text = tam_copy_argument(text, optarg);
        break;
      case 'x':
        plain = true;
        break;
      default:
        tam_frame_option(&frame, c);
    }
  }
  if (text == nullptr) tam_frame_usage(&frame);
  tam_frame_require_labels(&frame);
  tam_frame_load_labels(&frame);

  if (plain) {
    // A plain string: its characters are symbols, brackets name
    // multi-character symbols and angle brackets hold costs.
    tam_regex_labels = tam_label_set;
    tam_encode_plain_string(text);
    machine = TAMCompileString(text);
  } else {
    machine = TAMCompileRegex(text, tam_label_set);
  }
  tam_frame_write(&frame, machine, true);
  tam_frame_finish(&frame, false);
  return 0;
}
