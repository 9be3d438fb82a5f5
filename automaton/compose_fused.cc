// Composition and trimming in one pass.
//
// Where A is stored ("basic") and B is read sorted by input, the trimmed
// composition is built directly: the same depth-first search from the start
// that the trim runs over the lazy machine, with the same arcs in the same
// order (the matching order of compose_rep.h, read from arrays), tuples
// numbered in the order the search first meets them (which is the lazy
// machine's numbering: a new tuple is always entered at once), and the kept
// states those from which a final state is reached, numbered rising. The
// result is the very machine AUTTrim makes of the lazy one, without a call
// through the classes per arc, the lazy machine's iterators or its trim's
// per-arc visitor.
//
// The search leaves out tuples that surely reach no final tuple (such
// tuples are trimmed anyway, and leaving them out changes neither which
// states are kept nor the order in which they are met): those whose two
// states can read no common label next and not both end, found from what
// each state met can read next; and, where B is small enough to be read
// whole before the search (kAutComposeWholeStates), those whose state of B
// and filter state reach no final tuple whatever A does. Everything else it
// keeps follows the states met: a state of either side is read when the
// search meets it, so that applying a large machine to a small one costs
// what their product reaches.
#include <algorithm>
#include <climits>
#include <vector>

#include "automaton/basic.h"
#include "automaton/bounds.h"
#include "automaton/compose_rep.h"
#include "automaton/layout.h"

namespace {

// What a state can read next (reach_of) as it is known: its mask, and
// where the search for it stands.
enum : int32_t { kReachVacant = -3, kReachUnseen = -2, kReachDone = -1 };  // else: its entry in ReachWork
struct ReachSlot {
  uint64_t mask;
  int32_t work;
};
inline bool compose_vacant(const ReachSlot &v) { return v.work == kReachVacant; }
inline void compose_vacate(ReachSlot *v) { v->work = kReachVacant; }

// B's state as the matching order reads it: its arcs sorted by input label
// (those below epsilon, the epsilons, the others), where its epsilons start
// and how many, its kind, its costs, the labels it reads and what it can
// read next.
struct FusedB {
  const AutArc *arcs;
  int count;
  int zero;  // the first arc with an input label of 0 or more
  int eps;   // arcs with input 0, from zero
  unsigned char kind;
  bool unsettled;  // B's own sorted array: a run sought is checked (compose_run_unsettled)
  float final, potential;
  uint64_t labels;    // reach_bit of its arcs' input labels but epsilon (all bits: not looked at)
  uint64_t seekable;  // bit (label & 63) of the same labels (all bits likewise)
  ReachSlot reach;    // what it can read next (reach_of)
};
inline bool compose_vacant(const FusedB &v) { return v.count == -1; }
inline void compose_vacate(FusedB *v) { v->count = -1; }

// The tuple an arc goes to, interned when the search reaches the arc.
struct FusedTarget {
  int a, b, f;
};

struct FusedFrame {
  size_t pos, end;  // the state's arcs still to follow
  size_t targets;   // where its arcs' targets start
  size_t base;      // where its arcs start
  int id;
};

// The scratch of one search for what a state can read next (reach_of),
// kept from one search to the next.
struct ReachWork {
  struct Entry {
    int state, number, low;
    uint64_t mask;
  };
  struct Frame {
    int entry, k;
  };
  std::vector<Entry> entries;
  std::vector<int32_t> open;  // the component stack, entries
  std::vector<Frame> frames;
};

struct FusedRun {
  ComposeRep *r;
  const BasicRep *A;
  Aut *B;
  ComposeStateMap<FusedB> b_info{};  // by state of B met
  Aut *in_place = nullptr;           // compose_sorted_in_place(B) where B is a view
  // Where B is read whole before the search: by (b, f), whether no tuple
  // (a, b, f) reaches a final tuple whatever a is; and by B's state and
  // label, where among the state's arcs those with that input label start
  // (labels 0 .. b_labels; empty where they are too many or one is below
  // epsilon).
  bool whole_b = false;
  std::vector<unsigned char> hopeless;
  std::vector<int32_t> b_label;
  int b_labels = 0;
  // What each state met can read next (reach_of), by side.
  ComposeStateMap<ReachSlot> a_reach{};  // B's stand in b_info
  // Where B is read whole: its states, and what each can read next, by
  // state; once the search has met a fair share of A (kAutComposeWholeShare),
  // what each state of A can read next, by state.
  std::vector<FusedB> b_all;
  std::vector<uint64_t> b_reach_all, a_all;
  ReachWork work;
  std::vector<float> finals;  // by id
  // Every state's arcs, in the order of the states' ids (a state lists all
  // its arcs when the search enters it): first[id] .. first[id + 1].
  std::vector<AutArc> arcs;
  // The targets of the arcs of the states on the search's stack, each
  // state's in a block that goes when the state is finished.
  std::vector<FusedTarget> targets;
  std::vector<size_t> first;
  // The search stops once it has recorded more arcs than this.
  size_t arc_limit = SIZE_MAX;
  bool a_kinds = false;  // A's class tells output epsilons apart

  ~FusedRun() {
    compose_map_free(&b_info);
    compose_map_free(&a_reach);
  }
};

// What the search found: by id, whether a tuple reaches a final one (or is
// not kept), and whether a kept component has a cycle.
struct FusedFound {
  std::vector<unsigned char> mark;
  bool cyclic = false;
  bool over = false;  // stopped past run.arc_limit
};

// What a side can read next, as a mask: bit (label mod 63) for every label
// other than epsilon on its side (A's output, B's input) of an arc of a state
// reached from the state by epsilon moves on that side (the state itself
// included), and bit 63 when one of those states is final. A tuple whose
// two masks share no label bit and not both bit 63 reaches no final tuple:
// every path from it moves both sides on epsilons until they read the same
// label or both end, whatever the filter lets them do first.
constexpr uint64_t kReachFinal = (uint64_t)1 << 63;

inline uint64_t reach_bit(int label) { return (uint64_t)1 << ((unsigned)label % 63u); }

// No label bit in common and not both final.
inline bool unreachable(uint64_t a, uint64_t b) { return (a & b) == 0; }

// The bits of the labels, but epsilon, of a state's arcs on one side; all
// bits (it can read anything, which leaves out no tuple) where the state has
// more than kManyArcs arcs, so that a state of hundreds (a lexicon's state
// after a word) is not read whole for it.
constexpr int kManyArcs = 16;
template <class Label>
uint64_t label_bits(const AutArc *arcs, int n, Label label) {
  if (n > kManyArcs) return ~(uint64_t)0;
  uint64_t m = 0;
  for (int k = 0; k < n; ++k)
    if (label(arcs[k]) != 0) m |= reach_bit(label(arcs[k]));
  return m;
}

// Reads B's state b into info.
[[gnu::noinline]] void fused_b_read(FusedRun &run, int b, FusedB *info) {
  Aut *B = run.B;
  FusedB got;
  int eps;  // arcs with input 0, as the class counts them
  got.unsettled = false;
  Aut *own = run.in_place;
  if (own != nullptr || !compose_is_sorted_view(B)) {
    // Arcs read as they stand: a sorted array the view would read in place,
    // or a class that keeps them sorted.
    Aut *src = own != nullptr ? own : B;
    AutArc *arcs;
    got.count = src->cls->arcs(src, b, &arcs);
    got.arcs = arcs;
    got.final = src->cls->final(src, b);
    got.potential = src->cls->potential(src, b);
    eps = -1;  // below
    // B's own array holds the arcs in the sort's order but for arcs equal
    // but for their costs, which the sort may order otherwise: where the
    // state has some, its arcs as the view sorts them. A state of many arcs
    // read as the search meets B is checked run by run, as they are sought.
    if (own != nullptr && got.count > 1) {
      if (!run.whole_b && got.count > kManyArcs)
        got.unsettled = true;
      else if (compose_run_unsettled(got.arcs, 0, got.count))
        got.arcs = compose_sorted_run(B, compose_sorted_state(B, b), 0, got.count);
    }
  } else {
    const ComposeSortedState *st = compose_sorted_read(B, b);
    got.arcs = st->arcs;
    got.count = st->narcs;
    got.final = st->final;
    got.potential = st->potential;
    eps = st->neps;
  }
  // The epsilons stand after the labels below epsilon, which sort first.
  got.zero = got.count > 0 && got.arcs[0].in < 0 ? compose_first_input(got.arcs, 0, got.count, 0) : 0;
  if (eps == -1) eps = compose_first_input(got.arcs, 0, got.count, 1) - got.zero;
  got.eps = eps;
  // The kind as kind_of_b finds it through B's class.
  const uint32_t flags = run.r->flags_b;
  ComposeKind kind = kOtherKind;
  if ((flags & AUTClassHasNumarcs) && (flags & AUTClassHasNuminputeps))
    kind = kind_of_counts(got.count, eps, got.final);
  got.kind = kAAloneColumn[kind];
  // The labels it can read (all, unread, where it has many arcs and B is
  // read as the search meets it).
  got.labels = got.seekable = ~(uint64_t)0;
  if (run.whole_b || got.count <= kManyArcs) {
    got.labels = got.seekable = 0;
    for (int k = 0; k < got.count; ++k) {
      const int in = got.arcs[k].in;
      if (in != 0) got.labels |= reach_bit(in);
      got.seekable |= (uint64_t)1 << (in & 63);
    }
  }
  got.reach = ReachSlot{0, kReachUnseen};
  *info = got;  // reading B inserted nothing into the map
}

// B's state b, read on first sight; the pointer holds until the next state
// is read.
inline FusedB *fused_b(FusedRun &run, int b) {
  if (!run.b_all.empty()) return &run.b_all[(size_t)b];
  bool fresh;
  FusedB *info = compose_map_insert(&run.b_info, b, &fresh);
  if (fresh) fused_b_read(run, b, info);
  return info;
}

void read_a_whole(FusedRun &run);

// The id of the tuple (a, b, f); *fresh says whether it is new.
int fused_intern(FusedRun &run, int a, int b, int f, bool *fresh) {
  const int id = compose_tuple_intern(run.r, a, b, f, fresh);
  if (*fresh || run.finals.size() < (size_t)run.r->ntuples) {
    while (run.finals.size() < (size_t)run.r->ntuples) {
      const ComposeTuple t = run.r->tuples[run.finals.size()];
      run.finals.push_back(cost_add(run.A->states[t.a].final, fused_b(run, t.b)->final));
    }
    if (run.a_all.empty() && (uint64_t)run.r->ntuples * kAutComposeWholeShare >=
                                 (uint64_t)run.A->nstates)
      read_a_whole(run);
  }
  return id;
}

// The pairs (b, f) from which no tuple reaches a final one, whatever state
// of A stands beside them, over all of B (nb states, read). A pair reaches
// one when b is final, or when a move the filter lets B make from there
// (alone, with A, or staying while A moves alone, A of any kind its class
// can report) leads to a pair that does. Those that do are found from the
// final ones backwards, each pair taken once from a worklist over B's
// reversed arcs.
void find_hopeless(FusedRun &run, size_t nb) {
  ComposeRep *r = run.r;
  // B's arcs reversed: for each state, the sources of the arcs into it, as
  // source * 2 + (1 for an epsilon).
  std::vector<int32_t> from_first(nb + 1, 0);
  for (size_t b = 0; b < nb; ++b) {
    const FusedB *info = fused_b(run, (int)b);
    for (int k = 0; k < info->count; ++k) from_first[(size_t)info->arcs[k].dest + 1]++;
  }
  for (size_t b = 0; b < nb; ++b) from_first[b + 1] += from_first[b];
  std::vector<int32_t> from((size_t)from_first[nb]);
  {
    std::vector<int32_t> fill(from_first.begin(), from_first.end() - 1);
    for (size_t b = 0; b < nb; ++b) {
      const FusedB *info = fused_b(run, (int)b);
      for (int k = 0; k < info->count; ++k) {
        const AutArc &arc = info->arcs[k];
        from[(size_t)fill[(size_t)arc.dest]++] = (int32_t)b * 2 + (arc.in == 0 ? 1 : 0);
      }
    }
  }
  // The filter states f from which a move leads to filter state g, as bits
  // by g: B on a label with A (moves[0]), B on an epsilon (moves[1]: with
  // A, alone while A stays, A of any kind its class can report), and B
  // staying while A moves alone, by the column of B's kind (stays[column]).
  unsigned char moves[2][3] = {}, stays[AUTFilterColumns][3] = {};
  for (int f = 0; f < 3; ++f) {
    const int *row = (*r->filter)[f];
    for (int g = 0; g < 3; ++g) {
      const unsigned char bit = (unsigned char)(1u << f);
      if (row[AUTFilterMatch] == g) moves[0][g] |= bit;
      if (row[AUTFilterBothEps] == g || row[AUTFilterBAloneAOther] == g ||
          (run.a_kinds && (row[AUTFilterBAloneAEpsOnly] == g || row[AUTFilterBAloneANoEps] == g)))
        moves[1][g] |= bit;
      for (unsigned char column : kAAloneColumn)
        if (row[column] == g) stays[column][g] |= bit;
    }
  }
  // By state of B, the filter states whose pair reaches no final one yet.
  std::vector<unsigned char> hopeless(nb, 7);
  std::vector<int32_t> todo;  // pairs found to reach a final one, as b * 3 + f
  auto reaches = [&](size_t b, unsigned char fs) {
    fs &= hopeless[b];
    if (fs == 0) return;
    hopeless[b] &= (unsigned char)~fs;
    for (int f = 0; f < 3; ++f)
      if (fs & (1u << f)) todo.push_back((int32_t)(b * 3 + (size_t)f));
  };
  for (size_t b = 0; b < nb; ++b)
    if (fused_b(run, (int)b)->final != kAutInfinity) reaches(b, 7);
  while (!todo.empty()) {
    const size_t d = (size_t)todo.back() / 3;
    const int g = todo.back() % 3;
    todo.pop_back();
    reaches(d, stays[fused_b(run, (int)d)->kind][g]);
    for (int32_t i = from_first[d]; i < from_first[d + 1]; ++i)
      reaches((size_t)(from[(size_t)i] >> 1), moves[from[(size_t)i] & 1][g]);
  }
  run.hopeless.resize(nb * 3);
  for (size_t b = 0; b < nb; ++b)
    for (int f = 0; f < 3; ++f) run.hopeless[b * 3 + (size_t)f] = (hopeless[b] >> f) & 1;
}

// The mask of state s of one side, found when first asked and kept in memo.
// own(v) gives v's own labels and ending; eps(v, k) the destination of v's
// next epsilon move at or after place k, moving k past it, or -1 when there
// is none. Where s has epsilon moves, the states they reach, however far,
// are joined: the components of the moves' graph among the states not yet
// known (Tarjan's algorithm, without recursion) close after every component
// they reach, so each takes the union of its members' masks and of theirs.
// Linear in the states and moves met.
template <class Memo, class Own, class Eps>
uint64_t reach_of(Memo slot, ReachWork &w, int s, Own own, Eps eps) {
  if (slot(s)->work == kReachDone) return slot(s)->mask;
  int k0 = 0;
  const uint64_t mine = own(s);
  // Without epsilon moves, or with every bit already: its own mask.
  if (mine == ~(uint64_t)0 || eps(s, k0) == -1) {
    *slot(s) = ReachSlot{mine, kReachDone};
    return mine;
  }
  w.entries.clear();
  w.open.clear();
  w.frames.clear();
  auto enter = [&](int v) {
    const int e = (int)w.entries.size();
    w.entries.push_back(ReachWork::Entry{v, e, e, own(v)});
    slot(v)->work = e;
    w.open.push_back(e);
    w.frames.push_back(ReachWork::Frame{e, 0});
  };
  enter(s);
  while (!w.frames.empty()) {
    const int e = w.frames.back().entry;
    const int d = eps(w.entries[(size_t)e].state, w.frames.back().k);
    if (d != -1) {
      const ReachSlot y = *slot(d);
      if (y.work == kReachDone) {
        w.entries[(size_t)e].mask |= y.mask;
      } else if (y.work >= 0) {
        // On the component stack: the states done are those closed.
        ReachWork::Entry &x = w.entries[(size_t)e];
        x.low = std::min(x.low, w.entries[(size_t)y.work].number);
      } else {
        enter(d);
      }
      continue;
    }
    w.frames.pop_back();
    const ReachWork::Entry x = w.entries[(size_t)e];
    if (x.low == x.number) {
      // e heads a component: the open entries from the top down to e.
      size_t at = w.open.size();
      uint64_t m = 0;
      do m |= w.entries[(size_t)w.open[--at]].mask;
      while (w.open[at] != e);
      for (size_t i = at; i < w.open.size(); ++i)
        *slot(w.entries[(size_t)w.open[i]].state) = ReachSlot{m, kReachDone};
      w.open.resize(at);
    }
    if (!w.frames.empty()) {
      ReachWork::Entry &parent = w.entries[(size_t)w.frames.back().entry];
      parent.low = std::min(parent.low, x.low);
      const ReachSlot closed = *slot(x.state);
      if (closed.work == kReachDone) parent.mask |= closed.mask;
    }
  }
  return slot(s)->mask;
}

// A's state's mask: all bits where it has many arcs (label_bits), found from
// its arcs each time where it has no output epsilon (which costs less than
// keeping it), else found once.
uint64_t a_reach(FusedRun &run, int a) {
  if (!run.a_all.empty()) return run.a_all[(size_t)a];
  const BasicState *states = run.A->states;
  const BasicState &st = states[a];
  if (st.narcs > kManyArcs) return ~(uint64_t)0;
  {
    uint64_t mine = st.final == kAutInfinity ? 0 : kReachFinal;
    bool eps = false;
    for (int j = 0; j < st.narcs; ++j) {
      if (st.arcs[j].out != 0)
        mine |= reach_bit(st.arcs[j].out);
      else
        eps = true;
    }
    if (!eps) return mine;
  }
  ComposeStateMap<ReachSlot> *memo = &run.a_reach;
  if (const ReachSlot *known = compose_map_find(memo, a))
    if (known->work == kReachDone) return known->mask;
  return reach_of(
      [memo](int v) {
        bool fresh;
        ReachSlot *x = compose_map_insert(memo, v, &fresh);
        if (fresh) *x = ReachSlot{0, kReachUnseen};
        return x;
      },
      run.work, a,
      [states](int v) {
        const BasicState &x = states[v];
        return (x.final == kAutInfinity ? 0 : kReachFinal) |
               label_bits(x.arcs, x.narcs, [](const AutArc &y) { return y.out; });
      },
      [states](int v, int &k) {
        const BasicState &x = states[v];
        while (k < x.narcs)
          if (x.arcs[k++].out == 0) return x.arcs[k - 1].dest;
        return -1;
      });
}

uint64_t b_reach(FusedRun &run, int b) {
  if (!run.b_reach_all.empty()) return run.b_reach_all[(size_t)b];
  FusedB *info = fused_b(run, b);
  if (info->reach.work == kReachDone) return info->reach.mask;
  if (info->eps == 0 || info->labels == ~(uint64_t)0) {
    // No epsilon move, or every label already: its own.
    info->reach = ReachSlot{(info->final == kAutInfinity ? 0 : kReachFinal) | info->labels,
                            kReachDone};
    return info->reach.mask;
  }
  return reach_of(
      [&run](int v) { return &fused_b(run, v)->reach; }, run.work, b,
      [&run](int v) {
        const FusedB *x = fused_b(run, v);
        return (x->final == kAutInfinity ? 0 : kReachFinal) | x->labels;
      },
      [&run](int v, int &k) {
        const FusedB *x = fused_b(run, v);
        return k < x->eps ? x->arcs[x->zero + k++].dest : -1;
      });
}

// Joins each state's mask with the masks of the states its epsilon moves
// reach, however far, where a first pass from the last state down (enough
// where every move goes to a higher number, as in a product, which numbers
// states as met) found a move that goes lower: the pass left each mask
// between the state's own and its whole join. The components of the moves'
// graph are found (Tarjan's algorithm, without recursion): a component
// closes after every component it reaches, so it takes the union of its
// members' masks and of theirs. Linear in states and moves. moves(v, k)
// gives the destination of v's next epsilon move at or after place k and
// moves k past it, or -1 when there is none.
template <class Moves>
void join_components(std::vector<uint64_t> &mask, Moves moves) {
  const size_t n = mask.size();
  std::vector<int> number(n, -1), low(n, 0), open;
  std::vector<unsigned char> closed(n, 0);
  struct Frame {
    int v, k;
  };
  std::vector<Frame> stack;
  int counter = 0;
  auto enter = [&](int v) {
    number[(size_t)v] = low[(size_t)v] = counter++;
    open.push_back(v);
    stack.push_back(Frame{v, 0});
  };
  for (size_t root = 0; root < n; ++root) {
    if (number[root] != -1) continue;
    enter((int)root);
    while (!stack.empty()) {
      Frame &top = stack.back();
      const int v = top.v;
      const int d = moves(v, top.k);
      if (d != -1) {
        if (number[(size_t)d] == -1) {
          enter(d);
        } else if (!closed[(size_t)d]) {
          low[(size_t)v] = std::min(low[(size_t)v], number[(size_t)d]);
        } else {
          mask[(size_t)v] |= mask[(size_t)d];
        }
        continue;
      }
      stack.pop_back();
      if (low[(size_t)v] == number[(size_t)v]) {
        // v heads a component: the open states from the top down to v.
        size_t at = open.size();
        uint64_t m = 0;
        do m |= mask[(size_t)open[--at]];
        while (open[at] != v);
        for (size_t i = at; i < open.size(); ++i) {
          mask[(size_t)open[i]] = m;
          closed[(size_t)open[i]] = 1;
        }
        open.resize(at);
      }
      if (!stack.empty()) {
        const int parent = stack.back().v;
        low[(size_t)parent] = std::min(low[(size_t)parent], low[(size_t)v]);
        if (closed[(size_t)v]) mask[(size_t)parent] |= mask[(size_t)v];
      }
    }
  }
}

// The masks of all the n states of one side: each state's own labels and
// ending, joined in one pass from the last state down with the masks of the
// states its epsilon moves reach (arcs whose label on the side is 0), and by
// their components where a move goes lower. state(v, &arcs, &final) gives
// v's arcs and their count, and its final cost.
template <class Label, class State>
void whole_reach(std::vector<uint64_t> &reach, size_t n, Label label, State state) {
  reach.assign(n, 0);
  bool lower = false;
  for (size_t v = n; v-- > 0;) {
    const AutArc *arcs;
    float final;
    const int count = state((int)v, &arcs, &final);
    uint64_t m = final == kAutInfinity ? 0 : kReachFinal;
    for (int k = 0; k < count; ++k) {
      if (label(arcs[k]) != 0) {
        m |= reach_bit(label(arcs[k]));
      } else {
        m |= reach[(size_t)arcs[k].dest];
        lower = lower || (size_t)arcs[k].dest < v;
      }
    }
    reach[v] = m;
  }
  if (lower)
    join_components(reach, [&](int v, int &k) {
      const AutArc *arcs;
      float final;
      const int count = state(v, &arcs, &final);
      while (k < count)
        if (label(arcs[k++]) == 0) return arcs[k - 1].dest;
      return -1;
    });
}

// The masks of all of B's states, where B is read whole.
void read_b_reach_whole(FusedRun &run) {
  whole_reach(run.b_reach_all, run.b_all.size(), [](const AutArc &x) { return x.in; },
              [&run](int b, const AutArc **arcs, float *final) {
                const FusedB &info = run.b_all[(size_t)b];
                *arcs = info.arcs;
                *final = info.final;
                return info.count;
              });
}

// The masks of all of A's states: the search has met so much of A that one
// pass over it costs less than finding them state by state. Where A is
// large, the arrays of the search take room for a product of about A's size
// (as most that meet this much are), so that they are not copied as they
// grow.
void read_a_whole(FusedRun &run) {
  const BasicRep *A = run.A;
  whole_reach(run.a_all, (size_t)A->nstates, [](const AutArc &x) { return x.out; },
              [A](int a, const AutArc **arcs, float *final) {
                const BasicState &st = A->states[a];
                *arcs = st.arcs;
                *final = st.final;
                return st.narcs;
              });
  size_t arcs = 0;
  for (int a = 0; a < A->nstates; ++a) arcs += (size_t)A->states[a].narcs;
  run.arcs.reserve(2 * arcs + 16);
  run.targets.reserve(arcs + 16);
  run.finals.reserve(2 * (size_t)A->nstates + 16);
  run.first.reserve(2 * (size_t)A->nstates + 16);
}

// A's arcs of one state, stepped in their order.
struct StoredSide {
  const AutArc *cur, *end;
  const AutArc *next() { return cur < end ? cur++ : nullptr; }
};

// B's arcs of one state, sought by label: through the label index where
// there is one, else by binary search; next() gives the arcs of the run
// sought (all that can match).
struct SoughtSide {
  const AutArc *arcs;
  int count, zero, eps;
  uint64_t seekable;
  int pos, end;
  const int32_t *by_label;  // or null
  int labels;               // the index's largest label
  bool unsettled;           // runs sought are checked (FusedB)
  Aut *view;                // B, where they are
  int state;                // B's
  const AutArc *next() { return pos < end ? &arcs[pos++] : nullptr; }
  bool seek(int label) {
    int lo, hi;
    if (label != 0 && !(seekable >> (label & 63) & 1)) return false;
    if (label == 0) {
      lo = zero;
      hi = zero + eps;
    } else if (by_label != nullptr) {
      if (label < 0 || label > labels) return false;
      lo = by_label[label];
      hi = by_label[label + 1];
    } else {
      // Below epsilon among the first arcs, above it after the epsilons.
      lo = compose_first_input(arcs, label < 0 ? 0 : zero + eps, label < 0 ? zero : count, label);
      hi = lo;
      while (hi < count && arcs[hi].in == label) ++hi;
    }
    if (lo == hi) {
      if (label != 0) return false;
    } else if (unsettled && compose_run_unsettled(arcs, lo, hi)) {
      arcs = compose_sorted_run(view, compose_sorted_state(view, state), lo, hi);
    }
    pos = lo;
    end = hi;
    return true;
  }
};

// Appends the arcs of tuple (a, b, f) in the matching order (A steps, B is
// sought), but those into tuples that surely reach no final tuple.
void fused_expand(FusedRun &run, int a, int b, int f) {
  ComposeRep *r = run.r;
  int na;
  const unsigned char kind_a = run.a_kinds ? kind_of_a(r, a, &na) : (unsigned char)AUTFilterBAloneAOther;
  const FusedB *info = fused_b(run, b);
  const BasicState &st = run.A->states[a];
  ComposeMatch<StoredSide, SoughtSide, 0> m;
  m.step = StoredSide{st.arcs, st.arcs + st.narcs};
  const int32_t *by_label =
      run.b_label.empty() ? nullptr : run.b_label.data() + (size_t)b * (size_t)(run.b_labels + 2);
  m.sought = SoughtSide{info->arcs, info->count, info->zero, info->eps, info->seekable,
                        0, 0, by_label, run.b_labels, info->unsettled, run.B, b};
  m.start(0, a, b, kind_a, info->kind, (*r->filter)[f]);
  const unsigned char *hopeless = run.hopeless.empty() ? nullptr : run.hopeless.data();
  const AutArc *x, *y;
  int g;
  while (m.next(&x, &y, &g)) {
    if (hopeless != nullptr && hopeless[(size_t)y->dest * 3 + (size_t)g]) continue;
    if (unreachable(a_reach(run, x->dest), b_reach(run, y->dest))) continue;
    run.arcs.push_back(AutArc{x->in, y->out, cost_add(x->cost, y->cost), 0});
    run.targets.push_back(FusedTarget{x->dest, y->dest, g});
  }
}

// Reads every state of B (nb of them), and indexes its arcs by label where
// its labels are few and none is below epsilon.
void fused_read_b(FusedRun &run, size_t nb) {
  int top = 0;
  for (size_t b = 0; b < nb; ++b) {
    const FusedB info = *fused_b(run, (int)b);
    if (info.count == 0) continue;
    if (info.zero > 0) return;
    top = std::max(top, info.arcs[info.count - 1].in);
  }
  if ((uint64_t)nb * ((uint64_t)top + 2) > kAutComposeLabelSlots) return;
  run.b_labels = top;
  run.b_label.assign(nb * (size_t)(top + 2), 0);
  for (size_t b = 0; b < nb; ++b) {
    const FusedB info = *fused_b(run, (int)b);
    int32_t *row = run.b_label.data() + b * (size_t)(top + 2);
    // row[l]: the first arc with a label of l or more; labels are sorted.
    int k = 0;
    for (int l = 0; l <= top + 1; ++l) {
      while (k < info.count && info.arcs[k].in < l) ++k;
      row[l] = k;
    }
  }
}

// Whether the one-pass route makes exactly what the trim of the lazy machine
// makes: A stored, B sorted by input and numbering its states as stored
// machines do (so that the order in which its states are read changes
// nothing), A stepping, no tuple met yet beyond the start, and a filter
// whose every value is a filter state (a match is never refused).
bool fused_applies(const ComposeRep *r) {
  if (r->A->cls != &aut_basic_class || !r->b_indexed || r->strategy != kStepA) return false;
  if (r->ntuples > 1 || !aut_class_flags(r->B->cls, AUTClassHasNumstates)) return false;
  if (r->B->cls->numstates(r->B) <= 0) return false;
  for (int f = 0; f < 3; ++f) {
    if ((*r->filter)[f][AUTFilterMatch] == -1) return false;
    for (int k = 0; k < AUTFilterColumns; ++k)
      if ((*r->filter)[f][k] < -1 || (*r->filter)[f][k] > 2) return false;
  }
  return true;
}

// Where B is small (kAutComposeWholeStates), reads it whole and finds the
// pairs of B's state and filter state that reach no final tuple.
void fused_prepare(FusedRun &run) {
  ComposeRep *r = run.r;
  const int nb = r->B->cls->numstates(r->B);
  compose_map_init(&run.b_info, nb);
  compose_map_init(&run.a_reach, run.A->nstates);
  run.a_kinds = (r->flags_a & (AUTClassHasNumarcs | AUTClassHasNumoutputeps)) ==
                (AUTClassHasNumarcs | AUTClassHasNumoutputeps);
  if ((uint64_t)nb <= kAutComposeWholeStates) {
    run.whole_b = true;
    std::vector<FusedB> all((size_t)nb);
    for (int b = 0; b < nb; ++b) fused_b_read(run, b, &all[(size_t)b]);
    run.b_all = std::move(all);
    fused_read_b(run, (size_t)nb);
    find_hopeless(run, (size_t)nb);
    read_b_reach_whole(run);
  }
}

// The search from the start tuple (sa, sb, 0): entering a state lists its
// arcs; following an arc interns its tuple, and a new tuple is entered at
// once. Its components (Tarjan's algorithm; ids are the order of entry) tell
// which states reach a final one: a component does when one of its states
// is final or has an arc to a finished component that does. What a state
// reaches is passed up to the state it was entered from when it is
// finished. Afterwards mark[id] has kReaches for the states kept.
constexpr unsigned char kOpen = 1, kReaches = 2, kLoop = 4;  // kLoop: an arc to itself

FusedFound fused_search(FusedRun &run, int sa, int sb) {
  FusedFound found;
  std::vector<unsigned char> &mark = found.mark;  // by id: kOpen while on the component stack
  std::vector<FusedFrame> stack;
  std::vector<int> low;   // by id
  std::vector<int> open;  // the component stack
  bool fresh;
  fused_intern(run, sa, sb, 0, &fresh);
  auto enter = [&](int id) {
    const ComposeTuple t = run.r->tuples[id];
    const size_t base = run.arcs.size(), targets = run.targets.size();
    run.first.push_back(base);
    low.push_back(id);
    mark.push_back(run.finals[(size_t)id] != kAutInfinity ? kOpen | kReaches : kOpen);
    open.push_back(id);
    fused_expand(run, t.a, t.b, t.f);
    stack.push_back(FusedFrame{base, run.arcs.size(), targets, base, id});
  };
  enter(0);
  while (!stack.empty()) {
    if (run.arcs.size() > run.arc_limit) {
      found.over = true;
      return found;
    }
    FusedFrame &top = stack.back();
    const int top_id = top.id;
    if (top.pos < top.end) {
      const size_t k = top.pos++;
      const FusedTarget t = run.targets[top.targets + (k - top.base)];
      const int id = fused_intern(run, t.a, t.b, t.f, &fresh);
      run.arcs[k].dest = id;
      if (fresh) {
        enter(id);
      } else if (mark[(size_t)id] & kOpen) {
        if (id < low[(size_t)top_id]) low[(size_t)top_id] = id;
        if (id == top_id) mark[(size_t)id] |= kLoop;
      } else {
        mark[(size_t)top_id] |= mark[(size_t)id] & kReaches;
      }
      continue;
    }
    // The state is finished: it closes its component if it heads one, and
    // passes what it knows to the state it was entered from.
    const int done = top_id;
    run.targets.resize(top.targets);
    stack.pop_back();
    if (low[(size_t)done] == done) {
      // Its members are the states entered after it in its subtree, whose
      // marks have all come up to it. A component that is kept and holds a
      // cycle makes the result cyclic.
      const unsigned char reaches = mark[(size_t)done] & kReaches;
      const bool loop = (mark[(size_t)done] & kLoop) != 0;
      size_t members = 0;
      while (!open.empty() && open.back() >= done) {
        mark[(size_t)open.back()] = reaches;
        open.pop_back();
        ++members;
      }
      if (reaches && (members > 1 || loop)) found.cyclic = true;
    }
    if (stack.empty()) break;
    const int parent = stack.back().id;
    if (low[(size_t)done] < low[(size_t)parent]) low[(size_t)parent] = low[(size_t)done];
    mark[(size_t)parent] |= mark[(size_t)done] & kReaches;
  }
  run.first.push_back(run.arcs.size());
  run.targets = std::vector<FusedTarget>();
  return found;
}

// What AUTExtractStates makes of the kept states, written state by state in
// their new order (kept states keep their relative order).
Aut *fused_write(FusedRun &run, int type, const FusedFound &found) {
  const size_t n = (size_t)run.r->ntuples;
  const std::vector<AutArc> &record = run.arcs;
  const std::vector<size_t> &first = run.first;
  std::vector<int> map(n, -1);
  int kept = 0;
  for (size_t s = 0; s < n; ++s)
    if (found.mark[s] & kReaches) map[s] = kept++;
  Aut *result = AUTNewEmpty(type, &aut_basic_class);
  result->cls->setprops(result, AUTPropTrim, AUTPropTrim);
  if (kept == 0) return result;
  BasicRep *out = (BasicRep *)result->rep;
  // Room for the kept states at once; their arcs go into blocks as they come
  // (each state takes room for its recorded arcs and gives back what its arcs
  // to states not kept leave over).
  basic_reserve_states(out, kept);
  out->values = out->known = 0;
  for (size_t s = 0; s < n; ++s) {
    if (map[s] == -1) continue;
    const ComposeTuple t = run.r->tuples[s];
    const float potential =
        cost_add(run.A->states[t.a].potential, fused_b(run, t.b)->potential);
    AutArc *arcs = basic_push_open(out, run.finals[s], potential, (int)(first[s + 1] - first[s]));
    int m = 0;
    for (size_t k = first[s]; k < first[s + 1]; ++k) {
      const int dest = map[(size_t)record[k].dest];
      if (dest == -1) continue;
      arcs[m] = record[k];
      arcs[m++].dest = dest;
    }
    basic_push_close(out, m);
  }
  out->start = map[0];
  result->cls->setprops(result, AUTPropTrim | (found.cyclic ? 0u : (uint32_t)AUTPropAcyclic),
                        AUTPropTrim | AUTPropAcyclic);
  return result;
}

}  // namespace

Aut *compose_fused_trimmed(Aut *c, size_t arc_limit, bool *over) {
  ComposeRep *r = (ComposeRep *)c->rep;
  if (!fused_applies(r)) return nullptr;
  FusedRun run;
  run.r = r;
  run.arc_limit = arc_limit;
  run.A = (const BasicRep *)r->A->rep;
  run.B = r->B;
  if (compose_is_sorted_view(run.B)) run.in_place = compose_sorted_in_place(run.B);
  fused_prepare(run);
  const int sa = r->A->cls->start(r->A), sb = r->B->cls->start(r->B);
  if (sa == -1 || sb == -1) {
    Aut *empty = AUTNewEmpty(c->type, &aut_basic_class);
    empty->cls->setprops(empty, AUTPropTrim, AUTPropTrim);
    return empty;
  }
  const FusedFound found = fused_search(run, sa, sb);
  if (found.over) {
    if (over != nullptr) *over = true;
    return nullptr;
  }
  return fused_write(run, c->type, found);
}
