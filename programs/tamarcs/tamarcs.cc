// tamarcs: builds one transducer from an arc list.
//
//   SRC DST EXPR    an arc from state SRC to state DST labelled by the
//                   regular expression EXPR (the rest of the line)
//   STATE [COST]    STATE is final with COST (0 when omitted)
//
// States are named; names are numbered in the order in which they are first
// mentioned, and the first name mentioned is the start. Each expression is
// compiled into a small machine whose states are appended to the result and
// joined to SRC and DST by epsilon arcs. The result is minimized, checked and
// written.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "automaton/cost_text.h"
#include "programs/common/frame.h"

namespace {

const char kOptions[] = "l:S:d2?hvF:";
const char kOptionsText[] = "\t[-F outputFile]\n\t[-v (show lines being compiled)]\t[arclist file]\n";

// Longest state name, in bytes.
constexpr size_t kMaxNameLength = 99;

// A record of the state table: the name (own copy, the key) and the state's
// number in the result.
struct StateName {
  char *name;
  int state;
};

// The run's state lives to the end of the process (the state names until
// the table is freed); the result is not released before the exit.
TamFrame frame;
Aut *result = nullptr;
DSTHash *states = nullptr;
int state_count = 0;  // always the number of states of the result

// One field of a line: a run of non-blank characters after blanks, as
// "%s" reads it. Returns false when the line holds no more fields.
bool next_word(const char *&p, std::string *word) {
  while (*p && isspace((unsigned char)*p)) ++p;
  if (*p == '\0') return false;
  const char *start = p;
  while (*p && !isspace((unsigned char)*p)) ++p;
  word->assign(start, (size_t)(p - start));
  return true;
}

// Adds n states to the result, keeping the counter equal to its state count.
int add_states(int n) {
  if ((long long)state_count + n > INT_MAX)
    tam_reportf(frame.line_number, 1, "Too many states in the arc list");
  int first = result->cls->addstates(result, n);
  state_count += n;
  return first;
}

// The number of the named state; a new name gets the next number and a new
// state of the result.
int state_of(const std::string &name) {
  if (name.size() > kMaxNameLength)
    tam_reportf(frame.line_number, 1, "State name longer than %zu bytes: %s", kMaxNameLength,
                aut_quote(name).c_str());
  StateName probe = {const_cast<char *>(name.c_str()), 0};
  if (auto *found = (StateName *)DSTHashLookup(states, &probe)) return found->state;
  StateName record;
  record.name = (char *)mem_hooks.alloc(name.size() + 1);
  memcpy(record.name, name.c_str(), name.size() + 1);
  record.state = add_states(1);
  DSTHashInsert(states, &record);
  return record.state;
}

// Whether the word reads as +Infinity, as "%f" reads it: "inf" or
// "infinity" in any case, with or without "+", or a decimal numeral past the
// largest float (1e40). Hexadecimal is no cost in any case.
bool reads_as_infinity(const std::string &word) {
  if (word.empty() || isspace((unsigned char)word[0]) ||
      word.find_first_of("xX") != std::string::npos)
    return false;
  char *end = nullptr;
  const float v = strtof(word.c_str(), &end);
  return end == word.c_str() + word.size() && v == kAutInfinity;
}

// Reads a final cost as every program reads a cost (automaton/cost_text.h):
// a decimal number that a float holds, as 1.5, -2 or 1e-3. A cost that reads
// as +Infinity ("inf", 1e40) is taken as written: a final cost of +Infinity
// means not final, so the state is left not final, with a warning since the
// line asks for a final state (cost 0, the cheapest, would read "never" as
// "always"). Any other word (hexadecimal, "nan", minus infinity, characters
// after the number) is no cost: it gets the "Bad cost" warning and cost 0.
float read_cost(const std::string &word) {
  float cost = 0.0f;
  if (aut_read_cost(word, &cost)) return cost;
  if (reads_as_infinity(word)) {
    tam_reportf(frame.line_number, kTamWarning, "Infinite cost: %s; the state is not final ",
                aut_quote(word).c_str());
    return kAutInfinity;
  }
  tam_reportf(frame.line_number, kTamWarning, "Bad cost: %s ", aut_quote(word).c_str());
  return 0.0f;
}

void final_line(const std::string &name, const std::string *cost_word) {
  int s = state_of(name);
  float cost = cost_word != nullptr ? read_cost(*cost_word) : 0.0f;
  result->cls->setfinal(result, s, cost);
}

// Appends the states of the expression's machine to the result: state s of
// the machine becomes state o+s, and each of its final states gets an
// epsilon arc with its final cost to dst. An epsilon arc leads from src to
// the machine's start.
void arc_line(int src, int dst, const char *expr) {
  Aut *e = TAMCompileRegex(expr, tam_label_set);
  if (e == nullptr) {
    TAMReport("Warning: no analysis", frame.line_number, kTamWarning);
    return;
  }
  // Dense state numbers and the mutators; an acceptor's labels then map to
  // themselves.
  e = AUTAsClass(e, &aut_basic_class);
  if (e->type == 0) e->cls->settype(e, 1);
  int n = e->cls->numstates(e);
  int o = state_count;
  if (n > 0) add_states(n);
  std::vector<AutArc> arc_buffer;  // reused for every state that is copied
  for (int s = 0; s < n; ++s) {
    arc_buffer.clear();
    AutArcIter it = aut_arcs_open(e, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) {
      AutArc moved = *arc;
      moved.dest += o;
      arc_buffer.push_back(moved);
    }
    aut_arcs_close(&it);
    float final = e->cls->final(e, s);
    if (final != kAutInfinity) arc_buffer.push_back(AutArc{0, 0, final, dst});
    if (!arc_buffer.empty())
      result->cls->addarcs(result, o + s, arc_buffer.data(), (int)arc_buffer.size());
  }
  int start = e->cls->start(e);
  if (start >= 0) {
    AutArc enter = {0, 0, 0.0f, o + start};
    result->cls->addarcs(result, src, &enter, 1);
  }
  aut_release(e);
}

void compile_line(const char *line) {
  const char *p = line;
  std::string first, second;
  next_word(p, &first);  // the frame hands over lines that hold something
  if (!next_word(p, &second)) return final_line(first, nullptr);
  while (*p && isspace((unsigned char)*p)) ++p;
  if (*p == '\0') return final_line(first, &second);
  // The rest of the line, up to a newline, is the expression.
  std::string expr(p, strcspn(p, "\n"));
  int src = state_of(first);
  int dst = state_of(second);
  arc_line(src, dst, expr.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  state_count = 0;  // a fresh count also when main is driven more than once
  tam_frame_init(&frame, argv, kOptionsText);
  for (int c; (c = tam_frame_getopt(&frame, argc, argv, kOptions)) != -1;)
    tam_frame_option(&frame, c);  // -v is accepted and has no effect
  tam_frame_require_labels(&frame);
  tam_frame_open_input(&frame, argc, argv);
  tam_frame_load_labels(&frame);

  result = AUTNewEmpty(1, &aut_basic_class);
  states = DSTHashCreate(1024, sizeof(StateName), DSTCompareString, DSTHashString);
  while (const char *line = tam_frame_next_line(&frame)) compile_line(line);

  if (state_count == 0) {
    // No state was named: there is no start to give the machine.
    tam_frame_no_machine(&frame);
  } else {
    result->cls->setstart(result, 0);
    result = AUTMinimizeEncoded(result, AUTConsume);
    tam_frame_write(&frame, result, true);
  }
  DSTHashIter it = DSTHashIterInit(states);
  while (auto *record = (StateName *)DSTHashIterNext(&it)) mem_hooks.free(record->name);
  DSTHashIterDone(&it);
  DSTHashFree(states);
  tam_frame_finish(&frame, true);
  return 0;
}
