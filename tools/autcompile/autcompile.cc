// autcompile: compiles a text automaton into an automaton file.
//
// The outside automaton compiler that tamnumerals runs on its fragment
// files, and the readable way to write automaton fixtures. The text format
// is told in the usage text below; every error names the file and the line,
// ends the program with status 1 and leaves no output file.
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "automaton/cost_text.h"
#include "toolkit/toolkit.h"

namespace {

const char kUsage[] =
    "usage: %s [-i inlabels] [-o outlabels] [-t] [-F output] textfile\n"
    "\n"
    "Compiles the text automaton in textfile into a \"basic\" automaton file\n"
    "(standard output without -F). One item a line, fields separated by\n"
    "blanks or TABs; a word beginning with \"#\" starts a comment:\n"
    "\n"
    "  SRC DST LABEL [COST]      an arc of an acceptor\n"
    "  SRC DST IN OUT [COST]     an arc of a transducer (with -t)\n"
    "  STATE [COST]              a final state (cost 0 when omitted)\n"
    "\n"
    "States are numbers from 0 to 16777215; state 0 is the start. A later\n"
    "final line for a state replaces its cost; arcs keep the order of the\n"
    "lines. Symbols are names of the label file of their side: -i for the\n"
    "input side, -o for the output side (the -i file when -o is not given);\n"
    "a side without a label file takes label numbers instead. \"<epsilon>\"\n"
    "is always label 0. Costs are decimal numbers (such as 1.5, -2 or 1e-3)\n"
    "that a float holds: no hexadecimal, inf or nan. A line holds at most\n"
    "65536 characters.\n";

// State numbers stay below this, so a stray number cannot make the machine
// allocate gigabytes.
constexpr long kStateLimit = 1L << 24;
// No line of a text automaton needs more: five fields of names from label
// files (whose reader cuts lines at 399 characters) and numbers. A longer
// line, or a stream that never ends its line (/dev/zero), is refused before
// it can take the memory.
constexpr size_t kLineLimit = 65536;

[[noreturn]] void usage(const char *program) {
  fprintf(stderr, kUsage, program);
  exit(1);
}

struct Source {
  std::string path;
  int line = 0;
};

[[noreturn]] void fail(const Source &src, const std::string &message) {
  fprintf(stderr, "autcompile: %s:%d: %s\n", src.path.c_str(), src.line, message.c_str());
  exit(1);
}

// A side of the machine: its label set, or none for numeric labels.
struct Side {
  const char *path = nullptr;
  TamLabelSet *set = nullptr;
};

int label_of(const Side &side, const std::string &word, const char *what, const Source &src) {
  if (word == "<epsilon>") return 0;
  if (side.set == nullptr) {
    char *end;
    errno = 0;
    long v = strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || errno != 0 || v < 0 || v > INT_MAX || word[0] == '+' ||
        word[0] == '-')
      fail(src, std::string("bad ") + what + " label \"" + aut_quote(word) +
                    "\" (a number 0..2147483647 without a label file)");
    return (int)v;
  }
  TamLabelEntry *e = TAMFindName(word.c_str(), side.set);
  if (e == nullptr)
    fail(src, std::string("unknown ") + what + " symbol \"" + aut_quote(word) + "\" (not in " +
                  side.path +
                  ")");
  return e->labels[0];
}

int state_of(const std::string &word, const Source &src) {
  char *end;
  errno = 0;
  long v = strtol(word.c_str(), &end, 10);
  if (word.empty() || *end != '\0' || errno != 0 || !isdigit((unsigned char)word[0]) ||
      v >= kStateLimit)
    fail(src, "bad state \"" + aut_quote(word) + "\" (a number 0..16777215)");
  return (int)v;
}

float cost_of(const std::string &word, const Source &src) {
  float v = 0.0f;
  if (!aut_read_cost(word, &v)) fail(src, "bad cost \"" + aut_quote(word) + "\"");
  return v;
}

std::vector<std::string> fields_of(const std::string &line) {
  std::vector<std::string> fields;
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    if (i == n || line[i] == '#') break;
    size_t start = i;
    while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') ++i;
    fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

struct StateText {
  std::vector<AutArc> arcs;
  float final = kAutInfinity;
};

void grow(std::vector<StateText> *states, int s) {
  if ((size_t)s >= states->size()) states->resize((size_t)s + 1);
}

// Reads the text into the states; every fault ends the program.
void read_text(FILE *text, bool transducer, const Side &in, const Side &out, Source &src,
               std::vector<StateText> *states) {
  const size_t arc_fields = transducer ? 4 : 3;
  std::string line;
  for (;;) {
    switch (tam_read_line(text, &line, kLineLimit)) {
      case kTamLineRead:
        break;
      case kTamLineEnd:
        return;
      case kTamLineFailed:
        fail(src, std::string("cannot read: ") + strerror(errno));
      case kTamLineNoMemory:
        fail(src, "memory allocation failed");
      case kTamLineTooLong:
        ++src.line;
        fail(src, "line longer than " + std::to_string(kLineLimit) + " characters");
    }
    ++src.line;
    if (line.find('\0') != std::string::npos) fail(src, "NUL byte in line");
    std::vector<std::string> f = fields_of(line);
    if (f.empty()) continue;
    if (f.size() <= 2) {
      int s = state_of(f[0], src);
      grow(states, s);
      (*states)[(size_t)s].final = f.size() == 2 ? cost_of(f[1], src) : 0.0f;
      continue;
    }
    if (f.size() < arc_fields || f.size() > arc_fields + 1)
      fail(src, transducer ? "expected SRC DST IN OUT [COST] or STATE [COST]"
                           : "expected SRC DST LABEL [COST] or STATE [COST]");
    AutArc arc;
    int s = state_of(f[0], src);
    arc.dest = state_of(f[1], src);
    arc.in = label_of(in, f[2], "input", src);
    arc.out = transducer ? label_of(out, f[3], "output", src) : arc.in;
    arc.cost = f.size() > arc_fields ? cost_of(f[arc_fields], src) : 0.0f;
    grow(states, s);
    grow(states, arc.dest);
    (*states)[(size_t)s].arcs.push_back(arc);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const char *program = argv[0];
  Side in, out;
  const char *output = nullptr;
  bool transducer = false;
  for (int c; (c = getopt(argc, argv, "+i:o:tF:")) != -1;) {
    switch (c) {
      case 'i':
        in.path = optarg;
        break;
      case 'o':
        out.path = optarg;
        break;
      case 't':
        transducer = true;
        break;
      case 'F':
        // An empty name names no file.
        if (*optarg == '\0') {
          fprintf(stderr, "autcompile: empty name for -F\n");
          exit(1);
        }
        output = optarg;
        break;
      default:
        usage(program);
    }
  }
  if (argc != optind + 1) usage(program);
  Source src;
  src.path = argv[optind];

  if (in.path) TAMBuildLabelSet(in.path, nullptr, &in.set, in.path);
  if (out.path)
    TAMBuildLabelSet(out.path, nullptr, &out.set, out.path);
  else
    out = in;

  FILE *text = fopen(src.path.c_str(), "r");
  if (text == nullptr) fail(src, std::string("cannot open: ") + strerror(errno));
  std::vector<StateText> states;
  try {
    read_text(text, transducer, in, out, src, &states);
  } catch (const std::bad_alloc &) {
    fail(src, "memory allocation failed");
  }
  fclose(text);

  Aut *machine = AUTNewEmpty(transducer ? 1 : 0, &aut_basic_class);
  if (!states.empty()) {
    machine->cls->addstates(machine, (int)states.size());
    for (size_t s = 0; s < states.size(); ++s) {
      const StateText &st = states[s];
      if (!st.arcs.empty())
        machine->cls->addarcs(machine, (int)s, st.arcs.data(), (int)st.arcs.size());
      if (st.final != kAutInfinity) machine->cls->setfinal(machine, (int)s, st.final);
    }
    machine->cls->setstart(machine, 0);
  }
  AUTDump(output, machine);
  aut_release(machine);
  TAMDestroyLabelSet(in.set);
  if (out.set != in.set) TAMDestroyLabelSet(out.set);
  return 0;
}
