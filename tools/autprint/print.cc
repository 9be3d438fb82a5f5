// autprint's printing: the text of a machine and the listing of its paths.
#include "tools/autprint/print.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "automaton/potentials.h"
#include "automaton/sssp.h"

namespace {

[[noreturn]] void fail(const std::string &message) {
  fprintf(stderr, "autprint: %s\n", message.c_str());
  exit(1);
}

typedef AutprintSide Side;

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

// The label as a piece of a symbol string. A label that the label file does
// not name ends the program, as in the text: "[70]" would read back as the
// symbol named "70", another label or none.
const std::string &string_name(Side *side, int label) {
  auto found = side->string_names.find(label);
  if (found != side->string_names.end()) return found->second;
  std::string piece;
  TamLabelName *n = side->set ? TAMFindLabel(label, side->set) : nullptr;
  if (side->set == nullptr) {
    piece = std::to_string(label);
  } else if (n == nullptr) {
    fail("label " + std::to_string(label) + " has no name in " + side->path);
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

// The listing of -n N. Each complete path is printed as soon as the search
// settles it. The search's entries form a tree through their back pointers,
// rooted at the start entry, and consecutive paths share most of their
// prefix: the printer keeps the entries of the last path printed, from the
// start down, with the length of each side's text after each one, so that a
// path costs the walk from its end up to where it leaves the last one, then
// the copying of its text, instead of a walk over its whole length. The
// printer holds one path at a time: its memory is bounded by the search's.
class PathPrinter {
 public:
  PathPrinter(Side *in, Side *out, bool transducer, FILE *file)
      : in_(in), out_(out), transducer_(transducer), file_(file) {}

  // Prints the complete path that ends in the super-final entry e.
  void print(const SsspEntry *e) {
    // Up from the path's last entry to the first one that the last path
    // printed holds; the first path meets the start entry instead.
    fresh_.clear();
    const SsspEntry *p = e->pred;
    size_t junction;
    for (;;) {
      auto held = depth_.find(p);
      if (held != depth_.end()) {
        junction = held->second;
        break;
      }
      if (p->pred == nullptr) {
        steps_.clear();
        depth_.clear();
        steps_.push_back({p, 0, 0});
        depth_.emplace(p, 0);
        junction = 0;
        break;
      }
      fresh_.push_back(p);
      p = p->pred;
    }
    for (size_t i = junction + 1; i < steps_.size(); ++i) depth_.erase(steps_[i].entry);
    steps_.resize(junction + 1);
    in_text_.resize(steps_[junction].in_length);
    out_text_.resize(steps_[junction].out_length);
    for (size_t i = fresh_.size(); i-- > 0;) {
      const SsspEntry *step = fresh_[i];
      append(in_, step->arc.in, &in_text_);
      if (transducer_) append(out_, step->arc.out, &out_text_);
      depth_.emplace(step, steps_.size());
      steps_.push_back({step, in_text_.size(), out_text_.size()});
    }
    put_side(in_text_);
    if (transducer_) put_side(out_text_);
    if (!have_cost_ || memcmp(&cost_, &e->distance, sizeof cost_) != 0) {
      cost_ = e->distance;
      cost_text_ = cost_text(cost_) + "\n";
      have_cost_ = true;
    }
    fwrite(cost_text_.data(), 1, cost_text_.size(), file_);
  }

 private:
  struct Step {
    const SsspEntry *entry;
    size_t in_length, out_length;  // the sides' text up to this entry
  };

  // A label appended to one side's text as a piece of a symbol string.
  static void append(Side *side, int label, std::string *text) {
    if (label == 0) return;
    if (side->set == nullptr && !text->empty()) *text += ' ';
    *text += string_name(side, label);
  }

  void put_side(const std::string &text) {
    if (text.empty())
      fputs("<epsilon>", file_);
    else
      fwrite(text.data(), 1, text.size(), file_);
    putc('\t', file_);
  }

  Side *in_, *out_;
  const bool transducer_;
  FILE *file_;
  std::vector<Step> steps_;  // the last path printed; steps_[0] is the start
  std::unordered_map<const SsspEntry *, size_t> depth_;  // entry to its index in steps_
  std::vector<const SsspEntry *> fresh_;                 // entries below the junction
  std::string in_text_, out_text_;
  float cost_ = 0.0f;  // the last cost printed, and its text
  std::string cost_text_;
  bool have_cost_ = false;
};

// A path whose costs add up past the largest float costs +Infinity, which
// is no path: it is not printed, and since the paths come cheapest first,
// neither is any after it.
bool print_path(SsspEntry *path, void *printer) {
  if (path->distance == kAutInfinity) return false;
  static_cast<PathPrinter *>(printer)->print(path);
  return true;
}

}  // namespace

void autprint_text(Aut *a, AutprintSide *in, AutprintSide *out, FILE *file) {
  const bool transducer = a->type != 0;
  std::vector<int> states;
  AutStateIter it;
  state_iter_open(&it, a);
  for (int s; (s = state_iter_next(&it)) != -1;) states.push_back(s);
  state_iter_close(&it);
  const int start = a->cls->start(a);
  fprintf(file, "# %s\n", transducer ? "transducer: compile with autcompile -t" : "acceptor");
  if (start < 0) {
    // autcompile starts every machine at state 0: without a start, the
    // machine accepts nothing, which the empty text says.
    if (!states.empty()) fprintf(file, "# no start state: the machine accepts nothing\n");
    return;
  }
  // State 0 is the start; the start and state 0 trade numbers.
  auto number = [start](int s) { return s == start ? 0 : s == 0 ? start : s; };
  if (start != 0)
    fprintf(file, "# the start is state %d of the file; its state 0 is %d here\n", start, start);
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
      line += '\n';
      fwrite(line.data(), 1, line.size(), file);
    }
    aut_arcs_close(&arcs);
    float f = a->cls->final(a, s);
    if (f == kAutInfinity) continue;
    if (shown(f))
      fprintf(file, "%d %s\n", printed, cost_text(f).c_str());
    else
      fprintf(file, "%d\n", printed);
  }
}

void autprint_paths(Aut *a, AutprintSide *in, AutprintSide *out, int n, FILE *file) {
  // Potentials toward the final costs make the search's estimates exact, so
  // that the paths come out cheapest first whatever the costs' signs.
  Aut *view = AUTComputePotentials(a, AUTPotentialToFinal, AUTDelay);
  DSTPool *pool = DSTPoolCreate(sizeof(SsspEntry), 1024);
  PathPrinter printer(in, out, a->type != 0, file);
  sssp_visit_paths(view, n, kAutInfinity, INT_MAX, pool, print_path, &printer);
  DSTPoolFree(pool);
  aut_release(view);
}

