// autprint: prints an automaton file as text.
//
// The inverse of autcompile: any automaton file (every class, either byte
// order) becomes autcompile's text format, one arc or final state a line,
// with the labels named through label files, so that autcompile of the text
// gives the same machine back. With -n it lists the cheapest paths instead,
// as input and output strings with their costs: the way to see what a
// compiled machine makes of a string (compose the string with it first).
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "automaton/potentials.h"
#include "automaton/sssp.h"
#include "toolkit/toolkit.h"

namespace {

const char kUsage[] =
    "usage: %s [-i inlabels] [-o outlabels] [-n N] [automaton]\n"
    "\n"
    "Prints the automaton file (standard input when it is not given or is \"-\")\n"
    "in autcompile's text format: for every state in order, its arcs\n"
    "\"SRC DST LABEL [COST]\" (acceptors) or \"SRC DST IN OUT [COST]\" (transducers,\n"
    "compiled back with autcompile -t), then \"STATE [COST]\" when it is final.\n"
    "The first line, a comment, tells which. The start is state 0: when the file\n"
    "starts elsewhere, that state and state 0 trade numbers. Symbols are named\n"
    "through the label file of their side (-i input, -o output, the -i file\n"
    "when -o is not given); without one, labels are printed as numbers.\n"
    "\n"
    "-n N lists the N cheapest paths instead, one a line, cheapest first:\n"
    "\"STRING<TAB>COST\" for acceptors, \"INPUT<TAB>OUTPUT<TAB>COST\" for\n"
    "transducers. Strings skip epsilons and are written as symbol strings:\n"
    "one-character names as they are (\\ before [ ] < > \\), longer names in\n"
    "brackets, numbers separated by blanks without a label file; \"<epsilon>\"\n"
    "is the empty string.\n";

[[noreturn]] void usage(const char *program) {
  fprintf(stderr, kUsage, program);
  exit(1);
}

[[noreturn]] void fail(const std::string &message) {
  fprintf(stderr, "autprint: %s\n", message.c_str());
  exit(1);
}

// A side of the machine: its label set, or none for numeric labels.
struct Side {
  const char *path = nullptr;
  TamLabelSet *set = nullptr;
  std::unordered_map<int, std::string> text_names;    // cache of text_name
  std::unordered_map<int, std::string> string_names;  // cache of string_name
};

// The name under which autcompile reads the label back: the label file's
// name of the label, when that name stands for this label and is one
// autcompile's fields can carry.
const std::string &text_name(Side *side, int label) {
  auto found = side->text_names.find(label);
  if (found != side->text_names.end()) return found->second;
  std::string name;
  if (label == 0) {
    name = "<epsilon>";
  } else if (label < 0) {
    fail("label " + std::to_string(label) + " is negative and cannot be written");
  } else if (side->set == nullptr) {
    name = std::to_string(label);
  } else {
    TamLabelName *n = TAMFindLabel(label, side->set);
    if (n == nullptr)
      fail("label " + std::to_string(label) + " has no name in " + side->path);
    name = n->name;
    TamLabelEntry *e = TAMFindName(n->name, side->set);
    if (name[0] == '#' || name == "<epsilon>")
      fail("label " + std::to_string(label) + " is named \"" + name + "\" in " + side->path +
           ", which autcompile reads otherwise");
    if (e == nullptr || e->labels[0] != label)
      fail("label " + std::to_string(label) + " is an alternate encoding of \"" + name +
           "\" in " + side->path + ", which autcompile reads as " +
           std::to_string(e ? e->labels[0] : 0));
  }
  return side->text_names.emplace(label, std::move(name)).first->second;
}

// True when the name is one character: one byte, or one UTF-8 sequence.
bool one_character(const std::string &name) {
  if (name.size() == 1) return true;
  unsigned char lead = (unsigned char)name[0];
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length != name.size()) return false;
  for (size_t i = 1; i < length; ++i)
    if (((unsigned char)name[i] & 0xC0) != 0x80) return false;
  return true;
}

// The label as a piece of a symbol string.
const std::string &string_name(Side *side, int label) {
  auto found = side->string_names.find(label);
  if (found != side->string_names.end()) return found->second;
  std::string piece;
  TamLabelName *n = side->set ? TAMFindLabel(label, side->set) : nullptr;
  if (side->set == nullptr) {
    piece = std::to_string(label);
  } else if (n == nullptr) {
    piece = "[" + std::to_string(label) + "]";
  } else if (one_character(n->name)) {
    if (strchr("[]<>\\", n->name[0]) != nullptr && n->name[1] == '\0') piece = "\\";
    piece += n->name;
  } else {
    piece = std::string("[") + n->name + "]";
  }
  return side->string_names.emplace(label, std::move(piece)).first->second;
}

// The shortest decimal form that reads back as the same float.
std::string cost_text(float cost) {
  char buf[48];
  for (int digits = 6; digits <= 9; ++digits) {
    snprintf(buf, sizeof buf, "%.*g", digits, (double)cost);
    if (strtof(buf, nullptr) == cost) break;
  }
  return buf;
}

// A cost that the text must show: anything but +0 (an omitted cost is +0).
bool shown(float cost) { return cost != 0.0f || std::signbit(cost); }

void print_text(Aut *a, Side *in, Side *out) {
  const bool transducer = a->type != 0;
  std::vector<int> states;
  AutStateIter it;
  state_iter_open(&it, a);
  for (int s; (s = state_iter_next(&it)) != -1;) states.push_back(s);
  state_iter_close(&it);
  const int start = a->cls->start(a);
  printf("# %s\n", transducer ? "transducer: compile with autcompile -t" : "acceptor");
  if (start < 0) {
    // autcompile starts every machine at state 0: without a start, the
    // machine accepts nothing, which the empty text says.
    if (!states.empty()) printf("# no start state: the machine accepts nothing\n");
    return;
  }
  // State 0 is the start; the start and state 0 trade numbers.
  auto number = [start](int s) { return s == start ? 0 : s == 0 ? start : s; };
  if (start != 0) printf("# the start is state %d of the file; its state 0 is %d here\n", start, start);
  std::vector<std::pair<int, int>> order;  // (printed number, state)
  order.reserve(states.size());
  for (int s : states) order.emplace_back(number(s), s);
  std::sort(order.begin(), order.end());
  std::string line;
  for (const auto &[printed, s] : order) {
    AutArcIter arcs = aut_arcs_open(a, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&arcs));) {
      line = std::to_string(printed) + " " + std::to_string(number(arc->dest)) + " " +
             text_name(in, arc->in);
      if (transducer) line += " " + text_name(out, arc->out);
      if (shown(arc->cost)) line += " " + cost_text(arc->cost);
      puts(line.c_str());
    }
    aut_arcs_close(&arcs);
    float f = a->cls->final(a, s);
    if (f == kAutInfinity) continue;
    if (shown(f))
      printf("%d %s\n", printed, cost_text(f).c_str());
    else
      printf("%d\n", printed);
  }
}

// One side of a path as a symbol string.
std::string path_string(Side *side, const std::vector<int> &labels) {
  std::string text;
  for (int label : labels) {
    if (label == 0) continue;
    if (side->set == nullptr && !text.empty()) text += ' ';
    text += string_name(side, label);
  }
  return text.empty() ? "<epsilon>" : text;
}

void print_paths(Aut *a, Side *in, Side *out, int n) {
  // Potentials toward the final costs make the search's estimates exact, so
  // that the paths come out cheapest first whatever the costs' signs.
  Aut *view = AUTComputePotentials(a, AUTPotentialToFinal, AUTDelay);
  DSTPool *pool = DSTPoolCreate(sizeof(SsspEntry), 1024);
  std::vector<int> ins, outs;
  for (SsspEntry *e = sssp(view, nullptr, n, kAutInfinity, INT_MAX, pool); e; e = e->next) {
    ins.clear();
    outs.clear();
    for (SsspEntry *p = e->pred; p != nullptr && p->pred != nullptr; p = p->pred) {
      ins.push_back(p->arc.in);
      outs.push_back(p->arc.out);
    }
    std::reverse(ins.begin(), ins.end());
    std::reverse(outs.begin(), outs.end());
    if (a->type != 0)
      printf("%s\t%s\t%s\n", path_string(in, ins).c_str(), path_string(out, outs).c_str(),
             cost_text(e->distance).c_str());
    else
      printf("%s\t%s\n", path_string(in, ins).c_str(), cost_text(e->distance).c_str());
  }
  DSTPoolFree(pool);
  aut_release(view);
}

int parse_count(const char *program, const char *text) {
  char *end;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno != 0 || v < 1 || v > 1000000) {
    fprintf(stderr, "autprint: bad path count \"%s\" (a number 1..1000000)\n", text);
    usage(program);
  }
  return (int)v;
}

}  // namespace

int main(int argc, char **argv) {
  const char *program = argv[0];
  Side in, out;
  int paths = 0;
  for (int c; (c = getopt(argc, argv, "+i:o:n:h?")) != -1;) {
    switch (c) {
      case 'i':
        in.path = optarg;
        break;
      case 'o':
        out.path = optarg;
        break;
      case 'n':
        paths = parse_count(program, optarg);
        break;
      default:
        usage(program);
    }
  }
  if (argc > optind + 1) usage(program);
  const char *file = argc == optind + 1 ? argv[optind] : nullptr;
  // Run bare at a terminal, the program would wait for a machine typed in.
  if (file == nullptr && argc == 1 && isatty(0)) usage(program);

  if (in.path) TAMBuildLabelSet(in.path, nullptr, &in.set, in.path);
  if (out.path) TAMBuildLabelSet(out.path, nullptr, &out.set, out.path);
  Side *out_side = out.path ? &out : &in;

  Aut *a = AUTLoad(file);
  if (paths > 0)
    print_paths(a, &in, out_side, paths);
  else
    print_text(a, &in, out_side);
  aut_release(a);
  if (fflush(stdout) != 0 || ferror(stdout)) fail("cannot write standard output");
  TAMDestroyLabelSet(in.set);
  TAMDestroyLabelSet(out.set);
  return 0;
}
