// Grammar compilation: non-terminals, their dependency graph and its
// strongly connected components, classification of each component as right-
// or left-linear, and the construction of one automaton per component.
//
// Every walk over the grammar is a depth-first search (AUTDfs, which keeps its
// own stack) from the start state that stops when the start state is closed:
// an arc into a finished state is handled like an arc into a new one (only
// not entered again), and an arc back into the current path means a cycle.
#include "rewrite/grammar.h"

#include <climits>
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

template <class F>
int visit_thunk(int event, int src, const AutArc *arc, void *data) {
  return (*(F *)data)(event, src, arc);
}

// The search of the grammar from its start state, stopped when the start is
// closed. skip(src, arc) tells the arcs to pass over (never entered, never
// handed on); arc(src, arc, entered) sees every other arc (entered is false
// for an arc into a finished state) and returns 0 to stop, 1 to go on, 2 to
// go on without entering the arc's destination. A back arc is fatal with the
// operation's name.
template <class Skip, class OnArc>
void search(Aut *g, const char *op, Skip &&skip, OnArc &&on_arc) {
  auto visitor = [&](int event, int src, const AutArc *arc) -> int {
    switch (event) {
      case AUTDfsDiscover:
        if (src == -1) return 1;  // the root, the grammar's start
        if (skip(src, arc)) return 2;
        return on_arc(src, arc, true);
      case AUTDfsToClosed:
        if (skip(src, arc)) return 1;
        return on_arc(src, arc, false) == 0 ? 0 : 1;
      case AUTDfsToOpen:
        if (skip(src, arc)) return 1;
        aut_fatalf(kCyclic, op);
      case AUTDfsClose:
        return src == -1 ? 0 : 1;
    }
    return 1;
  };
  AUTDfs(g, visit_thunk<decltype(visitor)>, &visitor);
}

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
// the order the search meets them. The search never leaves the start state.
void Compiler::collect_nonterminals() {
  search(
      g, "RWTCompile", [](int, const AutArc *) { return false; },
      [&](int src, const AutArc *arc, bool) -> int {
        if (src != start || arc->in == 0) return 2;
        check_label(arc->in);
        if (index(arc->in) == -1) {
          // Slot positions are below the array count, an int.
          if (arc->in == INT_MAX) aut_fatalf("Label %d too large -- RWTCompile", arc->in);
          index_of.emplace(arc->in, (int)label_of.size());
          label_of.push_back(arc->in);
          if (arc->in > largest) largest = arc->in;
        }
        return 2;
      });
}

// The dependency graph D (one state per non-terminal, an arc i -> j when j
// occurs in a body of i) and its components; also the largest output label.
void Compiler::build_dependencies() {
  const int n = (int)label_of.size();
  AutRef d(AUTNewEmpty(0, &aut_basic_class));
  d->cls->addstates(d.get(), n);
  d->cls->setstart(d.get(), 0);
  for (int i = 0; i < n; ++i) {
    const int own = label_of[i];
    search(
        g, "RWTCompile",
        [&](int src, const AutArc *arc) { return is_start_arc(src, arc) && arc->in != own; },
        [&](int, const AutArc *arc, bool) -> int {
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
  search(
      g, "RWTCompile",
      [&](int src, const AutArc *arc) { return is_start_arc(src, arc) && !is_member(arc->in); },
      [&](int s, const AutArc *arc, bool) -> int {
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

void Compiler::fail_unclassifiable() {
  RwtSymbolTable *names = labels_path ? RWTSymLoad(labels_path, RWTKeyByNumber, nullptr) : nullptr;
  // The list is built apart and handed over whole: the fatal hook cuts what
  // does not fit its buffer.
  std::string list;
  for (int m = heads[current]; m != -1; m = next[m]) {
    const char *name = RWTSymNameOf(label_of[m], names);
    list += name ? std::string(name) : std::to_string(label_of[m]);
    list += ' ';
  }
  aut_fatalf("SCC grammar not right or left recursive -- grammar of non-terminals: \n"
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
  search(
      g, "RWTCfCompile",
      [&](int src, const AutArc *arc) { return is_start_arc(src, arc) && !is_member(arc->in); },
      [&](int s, const AutArc *arc, bool) -> int {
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
  AutRef view(RWTMakeReplace(R, array, AUTDelay));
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
    const int own = label_of[a];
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
    search(
        g, "RWTCompile",
        [&](int src, const AutArc *arc) { return is_start_arc(src, arc) && arc->in != own; },
        [&](int s, const AutArc *arc, bool) -> int {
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
  AutRef view(RWTMakeReplace(R, array, AUTDelay));
  replace_scc_components(view.get(), array, positions.data(), heads.data(), next.data(),
                         states.data(), current, 0.0f);
}

}  // namespace

Aut *RWTCompile(Aut *grammar, const char *labels_path, int single_scc, int mode) {
  if (grammar->type != 1) aut_fatalf("Input AUT is not a transducer -- RWTCompile");
  Compiler c;
  c.g = mode == AUTNorm ? aut_basic_class.copy(grammar, &aut_basic_class) : grammar;
  c.gcls = c.g->cls;
  c.start = c.gcls->start(c.g);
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
