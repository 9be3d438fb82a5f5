// tammoney: compiles currency specifications into one transducer that reads
// written amounts of money and writes them out in words.
//
// The digits are read by the number automaton of -n, which maps digit
// strings to number words. Each input line names one currency in five
// TAB-separated regular expressions: the currency symbol, the major unit,
// the decimal separator, the minor unit and a large-number word. A line
// yields the union of four readings:
//
//   symbol, major amount, major unit, separator, minor amount, minor unit
//   symbol, major amount, major unit
//   symbol, major amount, major unit, separator and two zeros (silent)
//   symbol, number, large-number word, major unit
//
// The optional filters of -M, -m and -L are composed onto the major part,
// the minor part and the large-number reading. The currencies are united,
// minimized through label encoding and written to -F or standard output.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "programs/common/frame.h"

namespace {

const char kOptions[] = "l:S:2F:dvn:h?M:m:L:";
const char kOptionsText[] =
    "\t[-F outputFile]\n\t[-M major filter]\n\t[-m minor filter]\n\t[-L large number "
    "filter]\n\t[-v (show stages of compilation)]\n\t-n number AUT\n\t[currency spec]";

// Digit strings with commas, the two minor digits (a zero before a nonzero
// digit deleted, two zeros both deleted) and two deleted zeros.
const char kMajorDigits[] = "([comma]|[digits])*";
const char kMinorDigits[] =
    "([zero]:[<epsilon>] ([digits]-[zero])) |(([zero]:[<epsilon>]) ([zero]:[<epsilon>])) "
    "|(([digits]-[zero])[digits])";
const char kTwoZeros[] = "([zero]:[<epsilon>])([zero]:[<epsilon>])";

// The names that the fixed patterns use, and what the user must define.
const char *const kNeededNames[] = {"digits", "zero", "comma", "<epsilon>", nullptr};
const char kNeeds[] =
    "tammoney needs the classes [digits] (the digits), [zero] (the digit 0) and [comma] (the "
    "thousands separator), and <epsilon>";

constexpr int kFields = 5;
// TAMEraseSide's sides: 0 erases the input labels, 1 the output labels.
constexpr int kEraseInput = 0;
constexpr int kEraseOutput = 1;

// An automaton named by an option, loaded when the option is met; a second
// use of the option replaces the first machine.
void load_option_machine(Aut **slot, const char *path) {
  Aut *a = AUTLoad(path);
  if (*slot) aut_release(*slot);
  *slot = a;
}

// The fixed machines and the filters, shared by every line.
struct Machines {
  Aut *number = nullptr;  // N (-n)
  Aut *major = nullptr;   // -M
  Aut *minor = nullptr;   // -m
  Aut *large = nullptr;   // -L
  Aut *digits = nullptr;  // G: digit strings with commas read as words
  Aut *cents = nullptr;   // Z: the two minor digits read as words
  Aut *zeros = nullptr;   // ZZ: two zeros deleted
};

// The currency of one line: the union of its four readings.
Aut *compile_currency(char *const field[kFields], const Machines &m) {
  Aut *symbol = TAMEraseSide(TAMCompileRegex(field[0], tam_label_set), kEraseOutput, AUTConsume);
  Aut *unit = TAMEraseSide(TAMCompileRegex(field[1], tam_label_set), kEraseInput, AUTConsume);
  Aut *separator = TAMCompileRegex(field[2], tam_label_set);
  Aut *minor_unit = TAMEraseSide(TAMCompileRegex(field[3], tam_label_set), kEraseInput, AUTConsume);
  Aut *large_word = TAMCompileRegex(field[4], tam_label_set);
  // The separator read and left silent.
  Aut *silent_separator =
      TAMEraseSide(AUTToAcceptor(separator, 1, AUTNorm), kEraseOutput, AUTConsume);

  // Symbol, major amount, major unit.
  Aut *major = AUTCatenate(symbol, m.digits, AUTNorm);
  major = AUTCatenate(major, unit, AUTConsume);
  if (m.major) major = AUTPipeMode(major, m.major, AUTConsume);

  // Minor amount, minor unit.
  Aut *minor = AUTCatenate(m.cents, minor_unit, AUTNorm);
  if (m.minor) minor = AUTPipeMode(minor, m.minor, AUTConsume);

  // The whole amount, or the major amount alone.
  Aut *currency = AUTCatenate(major, separator, AUTNorm);
  currency = AUTCatenate(currency, minor, AUTConsume);
  currency = AUTUnite(currency, major, AUTConsume);

  // The major amount followed by a separator and two zeros, which say nothing.
  major = AUTCatenate(major, silent_separator, AUTConsume);
  major = AUTCatenate(major, m.zeros, AUTConsume);
  currency = AUTUnite(currency, major, AUTConsume);

  // A number with a large-number word.
  Aut *large = AUTCatenate(symbol, m.number, AUTNorm);
  large = AUTCatenate(large, large_word, AUTConsume);
  large = AUTCatenate(large, unit, AUTConsume);
  if (m.large) large = AUTPipeMode(large, m.large, AUTConsume);
  currency = AUTUnite(currency, large, AUTConsume);

  for (Aut *a : {symbol, unit, separator, minor_unit, large_word, silent_separator, major, minor,
                 large})
    aut_release(a);
  return currency;
}

// The run's state lives to the end of the process.
TamFrame frame;
Machines machines;

}  // namespace

int main(int argc, char **argv) {
  machines = Machines();  // none loaded yet, also when main is driven more than once
  tam_frame_init(&frame, argv, kOptionsText);
  for (int c; (c = tam_frame_getopt(&frame, argc, argv, kOptions)) != -1;) {
    switch (c) {
      case 'h':
        break;  // accepted without effect: only -? prints the usage
      case 'n':
        load_option_machine(&machines.number, optarg);
        break;
      case 'M':
        load_option_machine(&machines.major, optarg);
        break;
      case 'm':
        load_option_machine(&machines.minor, optarg);
        break;
      case 'L':
        load_option_machine(&machines.large, optarg);
        break;
      default:
        tam_frame_option(&frame, c);
    }
  }
  tam_frame_require_labels(&frame);
  if (machines.number == nullptr) tam_frame_usage(&frame);
  tam_frame_open_input(&frame, argc, argv);
  tam_frame_load_labels(&frame);
  tam_frame_require_names(kNeededNames, kNeeds);

  machines.digits =
      AUTPipeMode(TAMCompileRegex(kMajorDigits, tam_label_set), machines.number, AUTConsume);
  machines.cents =
      AUTPipeMode(TAMCompileRegex(kMinorDigits, tam_label_set), machines.number, AUTConsume);
  machines.zeros = TAMCompileRegex(kTwoZeros, tam_label_set);

  Aut *total = nullptr;
  while (char *line = tam_frame_next_line(&frame)) {
    // The fields are cut in place; the message about a short line shows the
    // line as it was read.
    std::string whole = line;
    char *field[kFields];
    int fields = 0;
    for (char *p = strtok(line, "\t"); p != nullptr && fields < kFields; p = strtok(nullptr, "\t"))
      field[fields++] = p;
    if (fields < kFields) {
      fprintf(stderr, "Too few fields (%d) on line %d: \"%s\"\n", fields, frame.line_number,
              whole.c_str());
      fprintf(stderr, "Please check to see that your fields are TAB separated.\n");
      continue;
    }
    Aut *currency = compile_currency(field, machines);
    if (total == nullptr) {
      total = currency;
    } else {
      total = AUTUnite(total, currency, AUTConsume);
      aut_release(currency);
    }
  }

  if (total) {
    total = AUTMinimizeEncoded(total, AUTConsume);
    if (frame.verbose) fprintf(stderr, "Dumping.\n");
    tam_frame_write(&frame, total, false);
    aut_release(total);
  }
  tam_frame_finish(&frame, false);
  for (Aut *a : {machines.digits, machines.cents, machines.zeros, machines.number, machines.major,
                 machines.minor, machines.large})
    if (a) aut_release(a);
  return 0;
}
