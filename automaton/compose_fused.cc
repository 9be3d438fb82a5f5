// Composition and trimming in one pass.
//
// Where A is stored ("basic") and B is read through an input-indexed store,
// the trimmed composition is built directly: the same depth-first search from
// the start that the trim runs over the lazy machine, with the same arcs in
// the same order (the matching order of compose_rep.h, read from arrays),
// tuples numbered in the order the search first meets them (which is the
// lazy machine's numbering: a new tuple is always entered at once), and the
// kept states those from which a final state is reached, numbered rising.
// The result is the very machine AUTTrim makes of the lazy one, without a
// call through the classes per arc, the lazy machine's iterators or its
// trim's per-arc visitor.
//
// Before the search, two facts are found that let it leave out tuples that
// surely reach no final tuple (such tuples are trimmed anyway, and leaving
// them out changes neither which states are kept nor the order in which they
// are met): the pairs (state of B, filter state) that reach none whatever A
// does, and what each state of either side can read next. Both are found in
// time linear in the operands' states and arcs, whatever their numbering.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "automaton/basic.h"
#include "automaton/bounds.h"
#include "automaton/compose_rep.h"

namespace {

// B's state as the matching order reads it: its arcs in the store's order
// (sorted by input label, epsilons first), how many read epsilon, its kind
// and its costs.
struct FusedB {
  int first = -1;  // into FusedRun::b_arcs; -1 until read
  int count = 0;
  int eps = 0;
  unsigned char kind = 3;
  float final = 0, potential = 0;
};

// The tuple an arc goes to, interned when the search reaches the arc.
struct FusedTarget {
  int a, b, f;
};

// A link of a chain of tuples: the id + 1 of a tuple (0: the chain ends)
// and its (b, f) as b * 3 + f, so that a chain is followed without reading
// the tuples themselves.
struct FusedLink {
  int32_t id;
  int32_t key;
};

struct FusedFrame {
  size_t pos, end;  // the state's arcs still to follow
  size_t targets;   // where its arcs' targets start
  size_t base;      // where its arcs start
  int id;
};

struct FusedRun {
  ComposeRep *r;
  const BasicRep *A;
  std::vector<FusedB> b_info;
  std::vector<AutArc> b_arcs;
  // The tuples met: where B has few states (kAutComposeChainStates), a
  // chain for each state of A, head[a] the link to its last tuple (id 0:
  // none) and next[id] the link to the one before it; else the ids + 1 by
  // (a, f, b) (0: not met), a row of 3 |B| slots for each state of A.
  std::vector<FusedLink> head;
  std::vector<FusedLink> next;
  std::vector<int32_t> ids;
  // By (b, f): no tuple (a, b, f) reaches a final tuple, whatever a is.
  std::vector<unsigned char> hopeless;
  // What each side can read next (find_reach): by state of A, and by state
  // of B.
  std::vector<uint64_t> a_reach;
  std::vector<uint64_t> b_reach;
  std::vector<ComposeTuple> tuples;  // by id
  std::vector<float> finals;  // by id
  // Every state's arcs, in the order of the states' ids (a state lists all
  // its arcs when the search enters it): first[id] .. first[id + 1].
  std::vector<AutArc> arcs;
  // The targets of the arcs of the states on the search's stack, each
  // state's in a block that goes when the state is finished.
  std::vector<FusedTarget> targets;
  std::vector<size_t> first;
  // By B's state and label: where, among the state's arcs, those with that
  // input label start (labels 0 .. b_labels; empty where they are too many).
  std::vector<int32_t> b_label;
  int b_labels = 0;
  // The search stops once it has recorded more arcs than this.
  size_t arc_limit = SIZE_MAX;
  bool a_kinds = false;  // A's class tells output epsilons apart
  bool a_potentials_zero = false;  // every state of A has a potential of +0
};

// What the search found: by id, whether a tuple reaches a final one (or is
// not kept), and whether a kept component has a cycle.
struct FusedFound {
  std::vector<unsigned char> mark;
  bool cyclic = false;
  bool over = false;  // stopped past run.arc_limit
};

inline bool positive_zero(float x) { return x == 0.0f && !std::signbit(x); }

const FusedB &fused_b(FusedRun &run, int b) {
  FusedB &info = run.b_info[(size_t)b];
  if (info.first != -1) return info;
  ComposeRep *r = run.r;
  Aut *B = r->B;
  info.first = (int)run.b_arcs.size();
  AutArcIter it = aut_arcs_open(B, b);
  for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) {
    run.b_arcs.push_back(*arc);
    if (arc->in == 0) info.eps++;
  }
  aut_arcs_close(&it);
  info.count = (int)run.b_arcs.size() - info.first;
  info.final = B->cls->final(B, b);
  info.potential = B->cls->potential(B, b);
  int n;
  info.kind = kind_of_b(r, b, &n);
  return info;
}

int fused_new(FusedRun &run, int a, int b, int f) {
  if (run.tuples.size() >= (size_t)INT_MAX) aut_fatalf("memory allocation failed");
  const int id = (int)run.tuples.size();
  run.tuples.push_back(ComposeTuple{a, b, f});
  run.finals.push_back(cost_add(run.A->states[a].final, fused_b(run, b).final));
  return id;
}

// The id of the tuple; *fresh says whether it is new.
int fused_intern(FusedRun &run, int a, int b, int f, bool *fresh) {
  if (!run.head.empty()) {
    // A chain holds at most 3 |B| tuples, and in a product one or two.
    const int32_t key = b * 3 + f;
    for (FusedLink k = run.head[(size_t)a]; k.id != 0; k = run.next[(size_t)k.id - 1]) {
      if (k.key == key) {
        *fresh = false;
        return k.id - 1;
      }
    }
    const int id = fused_new(run, a, b, f);
    run.next.push_back(run.head[(size_t)a]);
    run.head[(size_t)a] = FusedLink{id + 1, key};
    *fresh = true;
    return id;
  }
  int32_t &slot = run.ids[((size_t)a * 3 + (size_t)f) * run.b_info.size() + (size_t)b];
  *fresh = slot == 0;
  if (*fresh) slot = fused_new(run, a, b, f) + 1;
  return slot - 1;
}

// The pairs (b, f) from which no tuple reaches a final one, whatever state
// of A stands beside them. A pair reaches one when b is final, or when a
// move the filter lets B make from there (alone, with A, or staying while A
// moves alone, A of any kind its class can report) leads to a pair that
// does. Those that do are found from the final ones backwards, each pair
// taken once from a worklist over B's reversed arcs.
void find_hopeless(FusedRun &run) {
  ComposeRep *r = run.r;
  const size_t nb = run.b_info.size();
  // B's arcs reversed: for each state, the sources of the arcs into it, as
  // source * 2 + (1 for an epsilon).
  std::vector<int32_t> from_first(nb + 1, 0);
  for (size_t b = 0; b < nb; ++b) {
    const FusedB &info = run.b_info[b];
    for (int k = 0; k < info.count; ++k)
      from_first[(size_t)run.b_arcs[(size_t)(info.first + k)].dest + 1]++;
  }
  for (size_t b = 0; b < nb; ++b) from_first[b + 1] += from_first[b];
  std::vector<int32_t> from((size_t)from_first[nb]);
  {
    std::vector<int32_t> fill(from_first.begin(), from_first.end() - 1);
    for (size_t b = 0; b < nb; ++b) {
      const FusedB &info = run.b_info[b];
      for (int k = 0; k < info.count; ++k) {
        const AutArc &arc = run.b_arcs[(size_t)(info.first + k)];
        from[(size_t)fill[(size_t)arc.dest]++] = (int32_t)b * 2 + (arc.in == 0 ? 1 : 0);
      }
    }
  }
  // The filter states f from which a move leads to filter state g, as bits
  // by g: B on a label with A (moves[0]), B on an epsilon (moves[1]: with
  // A, alone while A stays, A of any kind its class can report), and B
  // staying while A moves alone, by B's kind (stays[kind]).
  unsigned char moves[2][3] = {}, stays[4][3] = {};
  for (int f = 0; f < 3; ++f) {
    const int *row = (*r->filter)[f];
    for (int g = 0; g < 3; ++g) {
      const unsigned char bit = (unsigned char)(1u << f);
      if (row[0] == g) moves[0][g] |= bit;
      if (row[7] == g || row[6] == g || (run.a_kinds && (row[4] == g || row[5] == g)))
        moves[1][g] |= bit;
      for (int kind = 1; kind <= 3; ++kind)
        if (row[kind] == g) stays[kind][g] |= bit;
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
    if (run.b_info[b].final != kAutInfinity) reaches(b, 7);
  while (!todo.empty()) {
    const size_t d = (size_t)todo.back() / 3;
    const int g = todo.back() % 3;
    todo.pop_back();
    reaches(d, stays[run.b_info[d].kind][g]);
    for (int32_t i = from_first[d]; i < from_first[d + 1]; ++i)
      reaches((size_t)(from[(size_t)i] >> 1), moves[from[(size_t)i] & 1][g]);
  }
  run.hopeless.resize(nb * 3);
  for (size_t b = 0; b < nb; ++b)
    for (int f = 0; f < 3; ++f) run.hopeless[b * 3 + (size_t)f] = (hopeless[b] >> f) & 1;
}

// What a side can read next, as a mask: bit (label mod 63) for every label
// other than epsilon on its side (A's output, B's input) of an arc of a state
// reached from the state by epsilon moves on that side (the state itself
// included), and bit 63 when one of those states is final. A tuple whose
// two masks share no label bit and not both bit 63 reaches no final tuple:
// every path from it moves both sides on epsilons until they read the same
// label or both end, whatever the filter lets them do first.
constexpr uint64_t kReachFinal = (uint64_t)1 << 63;

inline uint64_t reach_bit(int label) { return (uint64_t)1 << ((unsigned)label % 63u); }

inline bool unreachable(uint64_t a, uint64_t b) {
  return (a & b & ~kReachFinal) == 0 && !((a & b) & kReachFinal);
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

// The masks of both sides, and whether every state of A has a potential of
// +0: each state's own labels and ending, joined in one pass from the last
// state down with the masks of the states its epsilon moves reach, and by
// their components where a move goes lower.
void find_reach(FusedRun &run) {
  const size_t nb = run.b_info.size();
  run.b_reach.assign(nb, 0);
  bool lower = false;
  for (size_t b = nb; b-- > 0;) {
    const FusedB &info = run.b_info[b];
    const AutArc *arcs = run.b_arcs.data() + info.first;
    uint64_t m = info.final == kAutInfinity ? 0 : kReachFinal;
    for (int k = 0; k < info.eps; ++k) {
      m |= run.b_reach[(size_t)arcs[k].dest];
      lower = lower || (size_t)arcs[k].dest < b;
    }
    for (int k = info.eps; k < info.count; ++k) m |= reach_bit(arcs[k].in);
    run.b_reach[b] = m;
  }
  if (lower)
    join_components(run.b_reach, [&](int b, int &k) {
      const FusedB &info = run.b_info[(size_t)b];
      return k < info.eps ? run.b_arcs[(size_t)(info.first + k++)].dest : -1;
    });
  const BasicRep *A = run.A;
  run.a_reach.assign((size_t)A->nstates, 0);
  bool zero = true;
  lower = false;
  for (size_t a = (size_t)A->nstates; a-- > 0;) {
    const BasicState &st = A->states[a];
    zero = zero && positive_zero(st.potential);
    uint64_t m = st.final == kAutInfinity ? 0 : kReachFinal;
    for (int j = 0; j < st.narcs; ++j) {
      const AutArc &x = st.arcs[j];
      if (x.out != 0) {
        m |= reach_bit(x.out);
      } else {
        m |= run.a_reach[(size_t)x.dest];
        lower = lower || (size_t)x.dest < a;
      }
    }
    run.a_reach[a] = m;
  }
  run.a_potentials_zero = zero;
  if (lower)
    join_components(run.a_reach, [&](int a, int &k) {
      const BasicState &st = A->states[a];
      while (k < st.narcs)
        if (st.arcs[k++].out == 0) return st.arcs[k - 1].dest;
      return -1;
    });
}

// A's arcs of one state, stepped in their order.
struct StoredSide {
  const AutArc *cur, *end;
  const AutArc *next() { return cur < end ? cur++ : nullptr; }
};

// B's arcs of one state, sought by label: through the label index where
// there is one, else by binary search (epsilons stand first).
struct SoughtSide {
  const AutArc *arcs;
  int count, eps, pos;
  const int32_t *by_label;  // or null
  int labels;               // the index's largest label
  const AutArc *next() { return pos < count ? &arcs[pos++] : nullptr; }
  bool seek(int label) {
    if (label == 0) {
      pos = 0;
      return true;
    }
    int lo;
    if (by_label != nullptr) {
      if (label < 0 || label > labels) return false;
      lo = by_label[label];
    } else {
      lo = eps;
      int hi = count;
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (arcs[mid].in < label)
          lo = mid + 1;
        else
          hi = mid;
      }
    }
    if (lo >= count || arcs[lo].in != label) return false;
    pos = lo;
    return true;
  }
};

// Appends the arcs of tuple (a, b, f) in the matching order (A steps, B is
// sought), but those into tuples that surely reach no final tuple.
void fused_expand(FusedRun &run, int a, int b, int f) {
  ComposeRep *r = run.r;
  int na;
  const unsigned char kind_a = run.a_kinds ? kind_of_a(r, a, &na) : 6;
  const FusedB &info = run.b_info[(size_t)b];
  const BasicState &st = run.A->states[a];
  ComposeMatch<StoredSide, SoughtSide, 0> m;
  m.step = StoredSide{st.arcs, st.arcs + st.narcs};
  const int32_t *by_label =
      run.b_label.empty() ? nullptr : run.b_label.data() + (size_t)b * (size_t)(run.b_labels + 2);
  m.sought = SoughtSide{run.b_arcs.data() + info.first, info.count, info.eps, 0, by_label, run.b_labels};
  m.start(0, a, b, kind_a, info.kind, (*r->filter)[f]);
  const unsigned char *hopeless = run.hopeless.data();
  const uint64_t *a_reach = run.a_reach.data();
  const uint64_t *b_reach = run.b_reach.data();
  const AutArc *x, *y;
  int g;
  while (m.next(&x, &y, &g)) {
    if (hopeless[(size_t)y->dest * 3 + (size_t)g]) continue;
    if (unreachable(a_reach[x->dest], b_reach[y->dest])) continue;
    run.arcs.push_back(AutArc{x->in, y->out, cost_add(x->cost, y->cost), 0});
    run.targets.push_back(FusedTarget{x->dest, y->dest, g});
  }
}

// Reads every state of B, and indexes its arcs by label where B's labels
// are few. False where an input label is below epsilon: the search takes a
// state's epsilons to stand first, as they do in every other store.
bool fused_read_b(FusedRun &run) {
  const size_t nb = run.b_info.size();
  int top = 0;
  for (size_t b = 0; b < nb; ++b) {
    const FusedB &info = fused_b(run, (int)b);
    if (info.count == 0) continue;
    if (run.b_arcs[(size_t)info.first].in < 0) return false;
    top = std::max(top, run.b_arcs[(size_t)(info.first + info.count - 1)].in);
  }
  if ((uint64_t)nb * ((uint64_t)top + 2) > kAutComposeLabelSlots) return true;
  run.b_labels = top;
  run.b_label.assign(nb * (size_t)(top + 2), 0);
  for (size_t b = 0; b < nb; ++b) {
    const FusedB &info = run.b_info[b];
    int32_t *row = run.b_label.data() + b * (size_t)(top + 2);
    // row[l]: the first arc with a label of l or more; labels are sorted.
    int k = 0;
    for (int l = 0; l <= top + 1; ++l) {
      while (k < info.count && run.b_arcs[(size_t)(info.first + k)].in < l) ++k;
      row[l] = k;
    }
  }
  return true;
}

// Whether the one-pass route makes exactly what the trim of the lazy machine
// makes: A stored, B sorted by input, A stepping, no tuple met yet beyond
// the start, B within kAutComposeChainStates states or a row of ids for
// each state of A within kAutComposeFusedSlots, and a filter whose every
// value is a filter state (a match is never refused).
bool fused_applies(const ComposeRep *r) {
  if (r->A->cls != &aut_basic_class || !r->b_indexed || r->strategy != kStepA) return false;
  if (r->ntuples > 1 || !aut_class_flags(r->B->cls, AUTClassHasNumstates)) return false;
  const int nb = r->B->cls->numstates(r->B);
  if (nb <= 0) return false;
  if (nb > kAutComposeChainStates &&
      (uint64_t)((const BasicRep *)r->A->rep)->nstates * 3 * (uint64_t)nb > kAutComposeFusedSlots)
    return false;
  for (int f = 0; f < 3; ++f) {
    if ((*r->filter)[f][0] == -1) return false;
    for (int k = 0; k < 8; ++k)
      if ((*r->filter)[f][k] < -1 || (*r->filter)[f][k] > 2) return false;
  }
  return true;
}

// Reads B and finds what lets the search leave tuples out; false where B's
// labels do not suit the search.
bool fused_prepare(FusedRun &run) {
  ComposeRep *r = run.r;
  run.b_info.resize((size_t)r->B->cls->numstates(r->B));
  if (run.b_info.size() <= (size_t)kAutComposeChainStates)
    run.head.assign((size_t)run.A->nstates, FusedLink{0, 0});
  else
    run.ids.assign((size_t)run.A->nstates * 3 * run.b_info.size(), 0);
  run.a_kinds = (r->flags_a & (AUTClassHasNumarcs | AUTClassHasNumoutputeps)) ==
                (AUTClassHasNumarcs | AUTClassHasNumoutputeps);
  if (!fused_read_b(run)) return false;
  find_hopeless(run);
  find_reach(run);
  // Room for a product about the size of A, as most are, so that the
  // arrays are not copied as they grow.
  size_t a_arcs = 0;
  for (int a = 0; a < run.A->nstates; ++a) a_arcs += (size_t)run.A->states[a].narcs;
  run.arcs.reserve(2 * a_arcs + 16);
  run.tuples.reserve(2 * (size_t)run.A->nstates + 16);
  run.finals.reserve(2 * (size_t)run.A->nstates + 16);
  run.first.reserve(2 * (size_t)run.A->nstates + 16);
  if (!run.head.empty()) run.next.reserve(2 * (size_t)run.A->nstates + 16);
  return true;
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
    const ComposeTuple t = run.tuples[(size_t)id];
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
  const size_t n = run.tuples.size();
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
  // Where every state of either side has a potential of +0 (find_reach
  // looked at A's), so has every state of the result, and A's states need
  // not be read again.
  bool no_potentials = run.a_potentials_zero;
  for (size_t b = 0; b < run.b_info.size() && no_potentials; ++b)
    no_potentials = positive_zero(run.b_info[b].potential);
  out->values = out->known = 0;
  for (size_t s = 0; s < n; ++s) {
    if (map[s] == -1) continue;
    const ComposeTuple t = run.tuples[s];
    const float potential =
        no_potentials ? 0.0f
                      : cost_add(run.A->states[t.a].potential, run.b_info[(size_t)t.b].potential);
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
  if (!fused_prepare(run)) return nullptr;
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
