// Grammar compilation: non-terminals, their dependency graph and its
// strongly connected components, classification of each component as right-
// or left-linear, and the construction of one automaton per component.
//
// Every walk over the grammar is a depth-first search (with its own stack)
// from the start state that stops when the start state is closed: an arc into
// a finished state is handled like an arc into a new one (only not entered
// again), and an arc back into the current path means a cycle. A walk for
// some non-terminals follows only their start arcs, so that the walks of all
// groups together cost what the grammar holds.
#include "rewrite/grammar.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rewrite/symtab.h"

namespace {

const char kCyclic[] = "Precompiled grammar is cyclic -- %s";

// State flags of the classification.
enum : unsigned char {
  kSourceOfMember = 1,  // the source of an arc whose output is a member
  kTargetOfMember = 2,  // the target of such an arc
  kTargetOfBody = 4,    // the target of any body arc
  kLeft = 8,            // an arc was seen leaving the state
};
// Group-wide flags of the classification.
enum : int {
  kNotLast = 1,   // a member occurs somewhere other than at the end of a body
  kNotFirst = 2,  // a member occurs somewhere other than at the start
};

// The searches of the grammar: depth first from its start state, stopped
// when the start is closed. Of the start's arcs only those at the positions
// in `roots` (ascending) are followed: the arcs a search passes over are
// never entered and never handed on. on_arc(src, arc, entered) sees every
// other arc (entered is false for an arc into a finished state) and returns
// 0 to stop, 1 to go on, 2 to go on without entering the arc's destination.
// A back arc is fatal with the operation's name. The colours are kept from
// one search to the next and cleared for the states a search touched, so
// that a search costs what it visits, however many others the grammar has.
struct Searcher {
  Aut *g = nullptr;
  int start = -1;
  std::vector<unsigned char> colour;
  std::vector<int> touched;

  enum : unsigned char { kNew, kOpen, kDone };

  struct Frame {
    int state;
    const AutArc *arcs;
    int count;
    int next;
  };
  std::vector<Frame> stack;

  template <class OnArc>
  void run(const std::vector<int> &roots, const char *op, OnArc &&on_arc) {
    AutClass *cls = g->cls;
    AutArc *start_arcs;
    cls->arcs(g, start, &start_arcs);
    colour[start] = kOpen;
    touched.push_back(start);
    size_t root_next = 0;
    stack.clear();
    for (;;) {
      int src;
      const AutArc *arc;
      if (stack.empty()) {
        if (root_next == roots.size()) break;
        src = start;
        arc = &start_arcs[roots[root_next++]];
      } else {
        Frame &f = stack.back();
        if (f.next == f.count) {
          colour[f.state] = kDone;
          stack.pop_back();
          continue;
        }
        src = f.state;
        arc = &f.arcs[f.next++];
      }
      const int d = arc->dest;
      if (colour[d] == kOpen) aut_fatalf(kCyclic, op);
      if (colour[d] == kDone) {
        if (on_arc(src, arc, false) == 0) break;
        continue;
      }
      const int r = on_arc(src, arc, true);
      if (r == 0) break;
      if (r == 2) continue;
      colour[d] = kOpen;
      touched.push_back(d);
      AutArc *arcs;
      const int n = cls->arcs(g, d, &arcs);
      stack.push_back({d, arcs, n > 0 ? n : 0, 0});
    }
    for (int s : touched) colour[s] = kNew;
    touched.clear();
  }
};

struct Compiler {
  Aut *g = nullptr;
  int start = -1;
  AutClass *gcls = nullptr;

  // Non-terminals: index by label and label by index. Labels go up to
  // 2147483647 while non-terminals are few: the index is a hash table.
  std::unordered_map<int, int> index_of;
  std::vector<int> label_of;
  int largest = 0;  // the largest label seen

  // Groups: the group of each non-terminal, the members of each group linked
  // in decreasing order of index (heads per group, next per member).
  std::vector<int> scc;
  std::vector<int> heads, next;
  std::vector<int> member_no;  // position of a member in its group's list
  std::vector<int> states;     // R state of each member while its group is built
  std::vector<int> positions;  // array slot of each non-terminal: its label
  int current = -1;            // the group being compiled

  AutArray *array = nullptr;

  // G state -> R state (DSTVec, default -1), and the G states mapped so far.
  int *map = nullptr;
  std::vector<int> mapped;
  // Classification flags per G state (DSTVec, default 0) and the states
  // flagged so far.
  unsigned char *flags = nullptr;
  std::vector<int> flagged;

  const char *labels_path = nullptr;
  int single_scc = 0;

  // The searches, and the positions among the start's arcs of each
  // non-terminal's start arcs and of the start's arcs with input 0 (which
  // every search follows).
  Searcher searcher;
  std::vector<std::vector<int>> start_arcs_of;
  std::vector<int> plain_start_arcs;
  std::vector<int> roots;

  int index(int label) const {
    auto it = label > 0 ? index_of.find(label) : index_of.end();
    return it == index_of.end() ? -1 : it->second;
  }
  bool is_member(int label) const {
    const int i = index(label);
    return i != -1 && scc[i] == current;
  }
  // A start arc: an arc with a non-terminal input leaving the start state.
  bool is_start_arc(int src, const AutArc *arc) const { return src == start && arc->in != 0; }

  ~Compiler() {
    if (map) DSTVecFree(map);
    if (flags) DSTVecFree(flags);
  }

  void collect_nonterminals();
  void build_dependencies();
  int classify();
  void compile_right_linear();
  void compile_left_linear();
  [[noreturn]] void fail_unclassifiable();

  // The start's arcs that a search follows: those with input 0 and the start
  // arcs of the listed non-terminals, in arc order.
  template <class Each>
  const std::vector<int> &roots_of(Each &&each) {
    roots = plain_start_arcs;
    each([&](int i) {
      roots.insert(roots.end(), start_arcs_of[i].begin(), start_arcs_of[i].end());
    });
    std::sort(roots.begin(), roots.end());
    return roots;
  }
  const std::vector<int> &roots_of_member(int i) {
    return roots_of([&](auto add) { add(i); });
  }
  const std::vector<int> &roots_of_group() {
    return roots_of([&](auto add) {
      for (int m = heads[current]; m != -1; m = next[m]) add(m);
    });
  }

  int members() const {
    int n = 0;
    for (int m = heads[current]; m != -1; m = next[m]) ++n;
    return n;
  }
  void set_flag(int s, unsigned char bits) {
    unsigned char &f = dst_vec_slot(&flags, (size_t)s);
    if (f == 0) flagged.push_back(s);
    f |= bits;
  }
  unsigned char flag(int s) const { return dst_vec_get(flags, (size_t)s); }
  int mapped_state(int s) const { return dst_vec_get(map, (size_t)s); }
  void set_map(int s, int r) {
    dst_vec_set(&map, (size_t)s, r);
    mapped.push_back(s);
  }
  void clear_map() {
    for (int s : mapped) dst_vec_set(&map, (size_t)s, -1);
    mapped.clear();
  }
};

// R entered through the component array, which it shares. R and every
// component compilation puts into the array are acceptors, so the view is
// one too, without a look through the array (which would make the groups
// together cost their number times the array's size).
Aut *scc_view(Aut *R, AutArray *array) {
  return replace_new(aut_retain(R), aut_array_retain(array), 0);
}

void check_label(int label) {
  if (label < 0) aut_fatalf("Bad label %d in grammar -- RWTCompile", label);
}

void add_arc(Aut *r, int src, int in, int out, float cost, int dest) {
  const AutArc arc{in, out, cost, dest};
  r->cls->addarcs(r, src, &arc, 1);
}

// A new state of the basic machine r.
int add_state(Aut *r) { return r->cls->addstates(r, 1); }

// The non-terminals: the distinct nonzero input labels of the start arcs, in
// arc order. An arc from the start back to it is a cycle.
void Compiler::collect_nonterminals() {
  if (start == -1) return;
  AutArc *arcs;
  const int n = gcls->arcs(g, start, &arcs);
  for (int k = 0; k < n; ++k) {
    const AutArc &arc = arcs[k];
    if (arc.dest == start) aut_fatalf(kCyclic, "RWTCompile");
    if (arc.in == 0) {
      plain_start_arcs.push_back(k);
      continue;
    }
    check_label(arc.in);
    if (index(arc.in) == -1) {
      // Slot positions are below the array count, an int.
      if (arc.in == INT_MAX) aut_fatalf("Label %d too large -- RWTCompile", arc.in);
      index_of.emplace(arc.in, (int)label_of.size());
      label_of.push_back(arc.in);
      start_arcs_of.emplace_back();
      if (arc.in > largest) largest = arc.in;
    }
    start_arcs_of[index(arc.in)].push_back(k);
  }
}

// The dependency graph D (one state per non-terminal, an arc i -> j when j
// occurs in a body of i) and its components; also the largest output label.
void Compiler::build_dependencies() {
  const int n = (int)label_of.size();
  AutRef d(AUTNewEmpty(0, &aut_basic_class));
  d->cls->addstates(d.get(), n);
  d->cls->setstart(d.get(), 0);
  for (int i = 0; i < n; ++i) {
    searcher.run(roots_of_member(i), "RWTCompile", [&](int, const AutArc *arc, bool) -> int {
      if (arc->out > largest) largest = arc->out;
      const int j = index(arc->out);
      if (j != -1) add_arc(d.get(), i, 1, 1, 0.0f, j);
      return 1;
    });
  }
  scc.assign(n, 0);
  int groups = 1;
  if (!single_scc) {
    AutDfsAnalyzeOpts opts = aut_dfs_analyze_defaults;
    int *numbers = nullptr;
    opts.scc = &numbers;
    AutDfsAnalysis analysis;
    AUTDfsAnalyze(d.get(), &opts, &analysis);
    for (int i = 0; i < n; ++i) scc[i] = numbers[i];
    groups = analysis.scc_count;
    mem_hooks.free(numbers);
  }
  heads.assign(groups, -1);
  next.assign(n, -1);
  for (int i = 0; i < n; ++i) {
    next[i] = heads[scc[i]];
    heads[scc[i]] = i;
  }
  member_no.assign(n, -1);
  states.assign(n, -1);
  positions.assign(label_of.begin(), label_of.end());
}

// 1 when the group is right-linear or not recursive, 0 when it is
// left-linear; fatal when it is neither.
int Compiler::classify() {
  if (start == -1) aut_fatalf("Precompiled grammar is empty -- RWTCompile");
  int group_flags = 0;
  searcher.run(roots_of_group(), "RWTCompile", [&](int s, const AutArc *arc, bool) -> int {
    const int t = arc->dest;
    if (is_start_arc(s, arc)) {
      if (flag(s) & kTargetOfMember) group_flags |= kNotLast;
      set_flag(s, kLeft);
    } else if (is_member(arc->out)) {
      if (flag(s) & kTargetOfBody) group_flags |= kNotFirst;
      if (flag(s) & kTargetOfMember) group_flags |= kNotLast | kNotFirst;
      set_flag(s, kLeft | kSourceOfMember);
      if (flag(t) & kLeft) group_flags |= kNotLast;
      if (flag(t) & kSourceOfMember) group_flags |= kNotLast | kNotFirst;
      set_flag(t, kTargetOfMember | kTargetOfBody);
    } else {
      if (flag(s) & kTargetOfMember) group_flags |= kNotLast;
      set_flag(s, kLeft);
      if (flag(t) & kSourceOfMember) group_flags |= kNotFirst;
      set_flag(t, kTargetOfBody);
    }
    return group_flags == (kNotLast | kNotFirst) ? 0 : 1;
  });
  for (int s : flagged) dst_vec_set(&flags, (size_t)s, (unsigned char)0);
  flagged.clear();
  if (group_flags == (kNotLast | kNotFirst)) fail_unclassifiable();
  return (group_flags & kNotLast) ? 0 : 1;
}

// The names of labels for the message of a group that cannot be compiled.
// A label file that the symbol-table reader takes is read by it; one that it
// would refuse (a blank line, a third column: what the label-set loader
// reads without a word) is read as that loader reads it, the first name of a
// number winning, so that the grammar's own fault is what the message
// reports. Labels without a name, or a file that cannot be read, leave the
// numbers.
struct LabelNames {
  RwtSymbolTable *strict = nullptr;
  std::map<int, std::string> lenient;

  explicit LabelNames(const char *path) {
    if (path == nullptr) return;
    FILE *f = fopen(path, "r");
    if (f == nullptr) return;
    bool strict_ok = true;
    std::string line, words[2];
    bool too_long;
    while (rwt_read_line(f, &line, &too_long)) {
      const int n = rwt_two_fields(line, words);
      if (too_long || n != 2 || rwt_symbol_value(words[1].c_str(), nullptr) == -1)
        strict_ok = false;
      if (n < 2) continue;
      // A decimal number, maybe signed, at the start of the second word.
      const char *digits = words[1].c_str();
      char *end;
      errno = 0;
      const long number = strtol(digits, &end, 10);
      if (end != digits && errno == 0 && number >= 0 && number <= INT_MAX)
        lenient.emplace((int)number, words[0]);
    }
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
      lenient.clear();
    } else if (strict_ok) {
      lenient.clear();
      strict = RWTSymLoad(path, RWTKeyByNumber, nullptr);
    }
  }
  ~LabelNames() {
    if (strict) rwt_symtab_free(strict);
  }
  std::string of(int label) const {
    if (strict) {
      const char *name = RWTSymNameOf(label, strict);
      if (name) return name;
    } else {
      auto it = lenient.find(label);
      if (it != lenient.end()) return it->second;
    }
    return std::to_string(label);
  }
};

void Compiler::fail_unclassifiable() {
  // The list is built apart and handed over whole: the fatal hook cuts what
  // does not fit its buffer.
  std::string list;
  {
    LabelNames names(labels_path);
    for (int m = heads[current]; m != -1; m = next[m]) list += names.of(label_of[m]) + ' ';
  }
  aut_fatalf(
      "SCC grammar not right or left recursive -- grammar of non-terminals: \n"
      "              %s -- RWTCfCompile",
      list.c_str());
}

// Right-linear: R has one state per member; the bodies are copied, a member
// at the end of a body becoming an epsilon arc into the member's state. Each
// member's component is R (expanded) entered at the member's state.
void Compiler::compile_right_linear() {
  if (start == -1) aut_fatalf("Precompiled grammar is empty -- RWTCompile");
  AutRef r(AUTNewEmpty(0, &aut_basic_class));
  Aut *R = r.get();
  R->cls->addstates(R, members());
  for (int m = heads[current]; m != -1; m = next[m]) states[m] = member_no[m];
  auto copy_of = [&](int s) {
    int q = mapped_state(s);
    if (q == -1) {
      q = add_state(R);
      R->cls->setfinal(R, q, gcls->final(g, s));
      set_map(s, q);
    }
    return q;
  };
  searcher.run(roots_of_group(), "RWTCfCompile", [&](int s, const AutArc *arc, bool) -> int {
    const AutArc e = *arc;
    if (is_start_arc(s, &e)) {
      const int from = member_no[index(e.in)];
      add_arc(R, from, e.out, e.out, e.cost, copy_of(e.dest));
    } else if (is_member(e.out)) {
      // The member ends the body: the body's final cost goes onto the
      // arc into the member's state (the target itself is not copied).
      const float cost = cost_add(e.cost, gcls->final(g, e.dest));
      const int from = copy_of(s);
      if (cost != kAutInfinity) add_arc(R, from, 0, 0, cost, member_no[index(e.out)]);
    } else {
      const int from = copy_of(s);
      add_arc(R, from, e.out, e.out, e.cost, copy_of(e.dest));
    }
    return 1;
  });
  clear_map();
  AutRef view(scc_view(R, array));
  replace_scc_components(view.get(), array, positions.data(), heads.data(), next.data(),
                         states.data(), current, kAutInfinity);
}

// Left-linear: R has one state per member and a common start; each member's
// bodies are copied, entered from the common start by an epsilon arc that
// carries the cost of the rule's start arc; a member at the start of a body
// becomes an epsilon arc out of that member's state, and every body end an
// epsilon arc into the state of the rule's own member. Each member's
// component is R (expanded) from the common start, final at the member's
// state.
//
// The bodies are entered through copies of the states the start arcs reach,
// not from the common start itself: after minimisation such a state may also
// be reached inside another body, or by two start arcs of different costs,
// and the arcs leaving it must then not leave the common start.
void Compiler::compile_left_linear() {
  if (start == -1) aut_fatalf("Precompiled grammar is empty -- RWTCompile");
  AutRef r(AUTNewEmpty(0, &aut_basic_class));
  Aut *R = r.get();
  R->cls->addstates(R, members());
  R->cls->setstart(R, -1);  // adding states made state 0 the start
  int common = -1;
  for (int m = heads[current]; m != -1; m = next[m]) states[m] = member_no[m];
  // The cheapest start arc into each G state (DSTVec, default +Infinity).
  float *entry = dst_vec_create<float>(16, &kAutInfinity);
  std::vector<int> entered;
  for (int a = heads[current]; a != -1; a = next[a]) {
    const int own_state = member_no[a];
    // The copy of a G state; a new copy of a final state ends a rule of the
    // member: an epsilon arc into its state with the final cost.
    auto copy_of = [&](int t) {
      int q = mapped_state(t);
      if (q == -1) {
        q = add_state(R);
        set_map(t, q);
        const float end = gcls->final(g, t);
        if (end != kAutInfinity) add_arc(R, q, 0, 0, end, own_state);
      }
      return q;
    };
    searcher.run(roots_of_member(a), "RWTCompile", [&](int s, const AutArc *arc, bool) -> int {
      const AutArc e = *arc;
      if (is_start_arc(s, &e)) {
        if (common == -1) {
          common = add_state(R);
          R->cls->setstart(R, common);
        }
        add_arc(R, common, 0, 0, e.cost, copy_of(e.dest));
        float &cheapest = dst_vec_slot(&entry, (size_t)e.dest);
        if (cheapest == kAutInfinity) entered.push_back(e.dest);
        if (e.cost < cheapest) cheapest = e.cost;
        return 1;
      }
      const int from = copy_of(s);
      const int to = copy_of(e.dest);
      if (is_member(e.out)) {
        // Only a state right after a start arc can lead on with a member
        // (anything else is not left-linear): the member, once
        // recognised, continues the rule at the cost of its start arc.
        const float at = dst_vec_get(entry, (size_t)s);
        add_arc(R, member_no[index(e.out)], 0, 0, cost_add(e.cost, at == kAutInfinity ? 0.0f : at),
                to);
      } else {
        add_arc(R, from, e.out, e.out, e.cost, to);
      }
      return 1;
    });
    clear_map();
    for (int t : entered) dst_vec_set(&entry, (size_t)t, kAutInfinity);
    entered.clear();
  }
  DSTVecFree(entry);
  AutRef view(scc_view(R, array));
  replace_scc_components(view.get(), array, positions.data(), heads.data(), next.data(),
                         states.data(), current, 0.0f);
}

}  // namespace

Aut *RWTCompile(Aut *grammar, const char *labels_path, int single_scc, int mode) {
  if (grammar->type != 1) aut_fatalf("Input AUT is not a transducer -- RWTCompile");
  Compiler c;
  // The searches read the arcs of a state while they search below it: a
  // "basic" machine keeps them in place.
  c.g = mode == AUTNorm ? aut_basic_class.copy(grammar, &aut_basic_class)
                        : AUTAsClass(grammar, &aut_basic_class);
  c.gcls = c.g->cls;
  c.start = c.gcls->start(c.g);
  c.searcher.g = c.g;
  c.searcher.start = c.start;
  c.searcher.colour.assign((size_t)c.gcls->numstates(c.g), Searcher::kNew);
  c.labels_path = labels_path;
  c.single_scc = single_scc;

  c.collect_nonterminals();
  if (c.label_of.empty()) {
    aut_release(c.g);
    return RWTMakeReplace(AUTNewEmpty(0, &aut_basic_class), aut_array_new(0), AUTConsume);
  }
  c.build_dependencies();
  // A body label of 2147483647 is never a non-terminal: the slots below it
  // are enough.
  c.array = aut_array_new(c.largest == INT_MAX ? INT_MAX : c.largest + 1);
  const int minus_one = -1;
  const unsigned char zero = 0;
  c.map = dst_vec_create<int>(16, &minus_one);
  c.flags = dst_vec_create<unsigned char>(16, &zero);

  for (c.current = (int)c.heads.size() - 1; c.current >= 0; --c.current) {
    int k = 0;
    for (int m = c.heads[c.current]; m != -1; m = c.next[m]) c.member_no[m] = k++;
    if (k == 0) continue;
    if (c.classify())
      c.compile_right_linear();
    else
      c.compile_left_linear();
  }
  aut_release(c.g);
  return RWTMakeReplace(AUTNewEmpty(0, &aut_basic_class), c.array, AUTConsume);
}
