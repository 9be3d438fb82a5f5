// The grammar machine united rule by rule: a registered graph of states,
// changed along the paths of each new rule.
//
// Every state is held by reference counts (its parents' arcs, the union's
// start, and the tables of a walk). A walk changes a state where it stands
// only when the walk's one path into it is the only reference to it; such a
// state is taken out of the register first and put back (or given up for an
// equal registered state) once changed. States whose count drops to zero
// are freed after each walk, not during it, so that a state met again in a
// walk's tables is still whole.
#include "rewrite/grammar_union.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "automaton/epsilon.h"
#include "rewrite/hashing.h"

namespace {

struct GArc {
  int in, out;
  float cost;  // never -0: costs are compared as the code keys compare them
  int child;
};

int triple_cmp(const GArc &a, int in, int out, float cost) {
  if (a.in != in) return a.in < in ? -1 : 1;
  if (a.out != out) return a.out < out ? -1 : 1;
  if (a.cost != cost) return a.cost < cost ? -1 : 1;
  return 0;
}

bool triple_less(const GArc &a, const GArc &b) { return triple_cmp(a, b.in, b.out, b.cost) < 0; }

bool same_labels(const GArc &a, const GArc &b) { return a.in == b.in && a.out == b.out; }

float plain_zero(float c) { return c == 0.0f ? 0.0f : c; }

uint64_t arc_hash(const GArc &a) {
  uint64_t labels = (uint64_t)(uint32_t)a.in << 32 | (uint32_t)a.out;
  uint64_t rest = (uint64_t)rwt_float_bits(a.cost) << 32 | (uint32_t)a.child;
  return rwt_hash_mix(labels ^ rwt_hash_mix(rest));
}

struct GState {
  std::vector<GArc> arcs;        // in triple order; no two with one triple
  std::vector<float> finals;     // ascending, distinct
  uint64_t arc_sum = 0;          // the sum of the arcs' hashes
  uint64_t hash = 0;             // the register key while registered
  std::vector<GArc> dirty_arcs;  // copies of the arcs into dirty states
  int refs = 0;
  int dirty_runs = 0;  // runs of equal labels in which two arcs share a target
  int next = -1;       // the register's chain
  bool registered = false;
  bool doomed = false;  // on the list of states to free

  // Decoding or arc merging would change the state or a state below it.
  bool dirty() const { return dirty_runs > 0 || finals.size() > 1 || !dirty_arcs.empty(); }
  uint64_t key() const {
    uint64_t h = arc_sum + 0x9e3779b97f4a7c15ull * (finals.size() + 1);
    for (float f : finals) h = rwt_hash_mix(h ^ rwt_float_bits(f));
    return h;
  }
};

// Whether two arcs of the run of equal labels [lo, hi) share a target.
bool run_shares_child(const std::vector<GArc> &arcs, size_t lo, size_t hi) {
  for (size_t i = lo; i + 1 < hi; ++i)
    for (size_t j = i + 1; j < hi; ++j)
      if (arcs[i].child == arcs[j].child) return true;
  return false;
}

// The run of arcs labelled in:out, as [*lo, *hi).
void run_bounds(const std::vector<GArc> &arcs, int in, int out, size_t *lo, size_t *hi) {
  auto first = std::lower_bound(arcs.begin(), arcs.end(), 0, [&](const GArc &a, int) {
    return a.in < in || (a.in == in && a.out < out);
  });
  auto last = first;
  while (last != arcs.end() && last->in == in && last->out == out) ++last;
  *lo = (size_t)(first - arcs.begin());
  *hi = (size_t)(last - arcs.begin());
}

// An arc's triple as a key.
struct TripleKey {
  int in, out;
  uint32_t cost;
  TripleKey(int i, int o, float c) : in(i), out(o), cost(rwt_float_bits(c)) {}
  explicit TripleKey(const GArc &a) : TripleKey(a.in, a.out, a.cost) {}
  bool operator==(const TripleKey &k) const { return in == k.in && out == k.out && cost == k.cost; }
};
struct TripleKeyHash {
  size_t operator()(const TripleKey &k) const {
    return (size_t)rwt_hash_mix(rwt_pair_key(k.in, k.out) ^ rwt_hash_mix(k.cost));
  }
};

// The entries of one walk by key: open addressing, kept from one walk to
// the next and emptied through the slots it used.
class WalkIndex {
 public:
  // The value of the key, or -1.
  int find(uint64_t key) const {
    if (slots_.empty()) return -1;
    for (size_t i = rwt_hash_mix(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].value == -1) return -1;
      if (slots_[i].key == key) return slots_[i].value;
    }
  }
  // Enters a key that is not there yet.
  void insert(uint64_t key, int value) {
    if ((used_.size() + 1) * 2 > slots_.size()) grow();
    size_t i = rwt_hash_mix(key) & (slots_.size() - 1);
    while (slots_[i].value != -1) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = {key, value};
    used_.push_back(i);
  }
  void clear() {
    for (size_t i : used_) slots_[i].value = -1;
    used_.clear();
  }

 private:
  struct Slot {
    uint64_t key = 0;
    int value = -1;
  };
  std::vector<Slot> slots_;
  std::vector<size_t> used_;

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    used_.clear();
    for (const Slot &e : old)
      if (e.value != -1) insert(e.key, e.value);
  }
};

}  // namespace

struct RwtGrammarUnion {
  std::vector<GState> states;
  std::vector<int> free_ids;
  std::vector<int> buckets;  // the register: chains of states by key
  size_t registered = 0;
  std::vector<int> doomed;

  int root = -1;        // the union's start state (held once), -1 for no path
  bool decoded = true;  // root has had the last step's decoding and merging
  int rules = 0;
  int type = 0;
  Aut *first = nullptr;   // the first rule while it is the only one
  Aut *looped = nullptr;  // the first rule whose paths run through a loop

  // The number of each triple in the order of the rules that first show it,
  // which orders the targets of arcs with equal labels when the result is
  // numbered.
  std::unordered_map<TripleKey, int, TripleKeyHash> first_seen;

  // The working lists of reading a rule, kept from one rule to the next.
  struct ImportFrame {
    int s;
    int next;
  };
  struct {
    std::vector<unsigned char> colour, useful;
    std::vector<int> order, made;
    std::vector<GArc> arcs;
    std::vector<ImportFrame> stack;
  } scratch;

  ~RwtGrammarUnion() {
    if (first) aut_release(first);
    if (looped) aut_release(looped);
  }

  // -------------------------------------------------------------------------
  // States and references

  int new_state() {
    if (!free_ids.empty()) {
      int id = free_ids.back();
      free_ids.pop_back();
      return id;
    }
    states.emplace_back();
    return (int)states.size() - 1;
  }

  void hold(int s) {
    if (s >= 0) ++states[s].refs;
  }

  void drop(int s) {
    if (s < 0) return;
    GState &g = states[s];
    if (--g.refs == 0 && !g.doomed) {
      g.doomed = true;
      doomed.push_back(s);
    }
  }

  // Frees the states that nothing holds any more.
  void sweep() {
    while (!doomed.empty()) {
      int s = doomed.back();
      doomed.pop_back();
      states[s].doomed = false;
      if (states[s].refs > 0) continue;  // taken up again from the register
      if (states[s].registered) unregister(s);
      std::vector<GArc> arcs;
      arcs.swap(states[s].arcs);
      states[s] = GState{};
      for (const GArc &a : arcs) drop(a.child);
      free_ids.push_back(s);
    }
  }

  // Recomputes a state's hash sum and dirt from its arcs.
  void recount(int s) {
    GState &g = states[s];
    g.arc_sum = 0;
    g.dirty_arcs.clear();
    g.dirty_runs = 0;
    for (size_t i = 0; i < g.arcs.size();) {
      size_t j = i + 1;
      while (j < g.arcs.size() && same_labels(g.arcs[i], g.arcs[j])) ++j;
      if (j - i > 1 && run_shares_child(g.arcs, i, j)) ++g.dirty_runs;
      for (; i < j; ++i) {
        g.arc_sum += arc_hash(g.arcs[i]);
        if (states[g.arcs[i].child].dirty()) g.dirty_arcs.push_back(g.arcs[i]);
      }
    }
  }

  // Enters arc a of state g in g's list of arcs into dirty states, or takes
  // it out.
  static void note_dirty_arc(GState &g, const GArc &a, bool dirty) {
    auto it = std::find_if(g.dirty_arcs.begin(), g.dirty_arcs.end(),
                           [&](const GArc &d) { return triple_cmp(d, a.in, a.out, a.cost) == 0; });
    if (it != g.dirty_arcs.end()) {
      if (dirty)
        *it = a;
      else
        g.dirty_arcs.erase(it);
    } else if (dirty) {
      g.dirty_arcs.push_back(a);
    }
  }

  // Points arc pos of the unregistered state s at c (held), letting its old
  // target go.
  void retarget(int s, size_t pos, int c) {
    GState &g = states[s];
    GArc &arc = g.arcs[pos];
    const int old = arc.child;
    size_t lo, hi;
    run_bounds(g.arcs, arc.in, arc.out, &lo, &hi);
    const bool before = hi - lo > 1 && run_shares_child(g.arcs, lo, hi);
    g.arc_sum -= arc_hash(arc);
    arc.child = c;
    g.arc_sum += arc_hash(arc);
    const bool after = hi - lo > 1 && run_shares_child(g.arcs, lo, hi);
    g.dirty_runs += (int)after - (int)before;
    note_dirty_arc(g, arc, states[c].dirty());
    hold(c);
    drop(old);
  }

  // A new, unregistered state with the contents of s (its targets held).
  int copy_state(int s) {
    int t = new_state();
    states[t].arcs = states[s].arcs;
    states[t].finals = states[s].finals;
    for (const GArc &a : states[t].arcs) hold(a.child);
    recount(t);
    return t;
  }

  // -------------------------------------------------------------------------
  // The register

  bool same_contents(const GState &a, const GState &b) const {
    return a.finals == b.finals && a.arcs.size() == b.arcs.size() &&
           (a.arcs.empty() ||
            memcmp(a.arcs.data(), b.arcs.data(), a.arcs.size() * sizeof(GArc)) == 0);
  }

  void reg_insert(int s) {
    if (registered + 1 > buckets.size()) {
      std::vector<int> old;
      old.swap(buckets);
      buckets.assign(old.empty() ? 1024 : old.size() * 2, -1);
      for (int head : old)
        for (int t = head; t != -1;) {
          int after = states[t].next;
          size_t b = states[t].hash & (buckets.size() - 1);
          states[t].next = buckets[b];
          buckets[b] = t;
          t = after;
        }
    }
    GState &g = states[s];
    g.hash = g.key();
    size_t b = g.hash & (buckets.size() - 1);
    g.next = buckets[b];
    buckets[b] = s;
    g.registered = true;
    ++registered;
  }

  void unregister(int s) {
    GState &g = states[s];
    if (!g.registered) return;
    int *link = &buckets[g.hash & (buckets.size() - 1)];
    while (*link != s) link = &states[*link].next;
    *link = g.next;
    g.next = -1;
    g.registered = false;
    --registered;
  }

  // The registered state equal to the new or changed state s, or s itself,
  // registered. A new state given up for an equal one is freed at the next
  // sweep; a changed one when its holder lets it go.
  int settle(int s) {
    const uint64_t h = states[s].key();
    if (!buckets.empty())
      for (int t = buckets[h & (buckets.size() - 1)]; t != -1; t = states[t].next)
        if (t != s && states[t].hash == h && same_contents(states[t], states[s])) {
          if (states[s].refs == 0 && !states[s].doomed) {
            states[s].doomed = true;
            doomed.push_back(s);
          }
          return t;
        }
    reg_insert(s);
    return s;
  }

  // -------------------------------------------------------------------------
  // Walks: the union of two states' paths, and the decoding and arc merging
  // of a state's paths. A walk gathers its entries depth first from its
  // first one, then changes or copies each entry's state, children first,
  // and holds every entry's resulting state until it ends.

  struct Entry {
    int m;          // a state of the union so far
    int r;          // the state of a rule's paths to unite with m; -1 in a decoding
    int result;     // the resulting state (held by the walk)
    bool in_place;  // m may be changed where it stands
  };
  struct WalkFrame {
    int entry;
    size_t next;  // the entry's next arc
  };
  // The working lists of a walk, kept from one walk to the next.
  struct {
    std::vector<Entry> entries;
    WalkIndex index;         // entries by rwt_pair_key(m, r)
    std::vector<int> order;  // children before parents
    std::vector<WalkFrame> stack;
  } walk;

  // m may be changed where it stands when it is held only by the state of
  // the entry above, which is changed where it stands itself; such a state
  // leaves the register at once, so that no state settled before it is
  // changed may be given up for it.
  void add_entry(int m, int r, bool parent_in_place) {
    const bool in_place = parent_in_place && states[m].refs == 1;
    if (in_place) unregister(m);
    walk.index.insert(rwt_pair_key(m, r), (int)walk.entries.size());
    walk.entries.push_back({m, r, -1, in_place});
  }

  // Gathers the walk's entries from {m, r}: candidate(entry, k, &m, &r)
  // looks at the entry's k-th arc and returns -1 when there is none, 0 when
  // the arc leads to no entry, 1 when it leads to the entry {m, r}.
  template <class Candidate>
  void gather(int m, int r, bool in_place, Candidate candidate) {
    walk.entries.clear();
    walk.index.clear();
    walk.order.clear();
    add_entry(m, r, in_place);
    std::vector<WalkFrame> &stack = walk.stack;
    stack.assign(1, {0, 0});
    while (!stack.empty()) {
      const int e = stack.back().entry;
      const size_t k = stack.back().next++;
      int cm, cr;
      const int found = candidate(walk.entries[e], k, &cm, &cr);
      if (found < 0) {
        walk.order.push_back(e);
        stack.pop_back();
      } else if (found > 0 && walk.index.find(rwt_pair_key(cm, cr)) == -1) {
        add_entry(cm, cr, walk.entries[e].in_place);
        stack.push_back({(int)walk.entries.size() - 1, 0});
      }
    }
  }

  // The state that entry {m, r} resulted in.
  int result_of(int m, int r) const {
    return walk.entries[walk.index.find(rwt_pair_key(m, r))].result;
  }

  // Settles the state entry i resulted in.
  void settle_entry(size_t i, int t) {
    const int res = settle(t);
    hold(res);
    walk.entries[i].result = res;
  }

  // The first entry's result, held once for the caller.
  int finish_walk() {
    const int result = walk.entries[0].result;
    hold(result);
    for (const Entry &e : walk.entries) drop(e.result);
    return result;
  }

  // The state whose paths are those of m and those of r, held once for the
  // caller. With top_in_place, m is held only by the caller, whose
  // reference the result replaces; m and the states that only it holds may
  // then be changed.
  int unite(int m, int r, bool top_in_place) {
    if (m < 0 || m == r) {
      int s = m < 0 ? r : m;
      hold(s);
      return s;
    }
    if (r < 0) {
      hold(m);
      return m;
    }
    // The pairs that the triples common to both sides reach.
    gather(m, r, top_in_place, [&](const Entry &p, size_t k, int *cm, int *cr) {
      const GState &rs = states[p.r];
      if (k == rs.arcs.size()) return -1;
      const GArc &ra = rs.arcs[k];
      const std::vector<GArc> &marcs = states[p.m].arcs;
      auto it = std::lower_bound(marcs.begin(), marcs.end(), ra, triple_less);
      if (it == marcs.end() || triple_cmp(*it, ra.in, ra.out, ra.cost) != 0 ||
          it->child == ra.child)
        return 0;
      *cm = it->child;
      *cr = ra.child;
      return 1;
    });
    for (int i : walk.order) {
      const Entry p = walk.entries[i];
      const int t = p.in_place ? p.m : copy_state(p.m);
      absorb(t, p.r);
      settle_entry((size_t)i, t);
    }
    return finish_walk();
  }

  // Adds r's arcs and final costs to the unregistered state t; an arc whose
  // triple t has already leads to the union of the two targets, found among
  // the walk's entries.
  void absorb(int t, int r) {
    GState &g = states[t];
    const GState &rs = states[r];
    for (const GArc &ra : rs.arcs) {
      auto it = std::lower_bound(g.arcs.begin(), g.arcs.end(), ra, triple_less);
      if (it != g.arcs.end() && triple_cmp(*it, ra.in, ra.out, ra.cost) == 0) {
        const int c = it->child;
        if (c == ra.child) continue;
        const int nc = result_of(c, ra.child);
        if (nc == c)  // changed where it stands: only its dirt may differ
          note_dirty_arc(g, *it, states[c].dirty());
        else
          retarget(t, (size_t)(it - g.arcs.begin()), nc);
      } else {
        size_t lo, hi;
        run_bounds(g.arcs, ra.in, ra.out, &lo, &hi);
        const bool before = hi - lo > 1 && run_shares_child(g.arcs, lo, hi);
        g.arcs.insert(it, ra);
        const bool after = run_shares_child(g.arcs, lo, hi + 1);
        g.dirty_runs += (int)after - (int)before;
        g.arc_sum += arc_hash(ra);
        note_dirty_arc(g, ra, states[ra.child].dirty());
        hold(ra.child);
      }
    }
    if (!rs.finals.empty()) {
      std::vector<float> both;
      std::set_union(g.finals.begin(), g.finals.end(), rs.finals.begin(), rs.finals.end(),
                     std::back_inserter(both));
      g.finals.swap(both);
    }
  }

  // -------------------------------------------------------------------------
  // Decoding and arc merging

  // The state whose paths are those that decoding and arc merging leave of
  // top's: each state keeps its least final cost, and of the arcs with
  // equal labels into one state the cheapest. Held once for the caller;
  // top_in_place as for unite.
  int decode_merge(int top, bool top_in_place) {
    if (!states[top].dirty()) {
      hold(top);
      return top;
    }
    // The dirty states below top.
    gather(top, -1, top_in_place, [&](const Entry &j, size_t k, int *cm, int *cr) {
      const GState &g = states[j.m];
      if (k == g.dirty_arcs.size()) return -1;
      *cm = g.dirty_arcs[k].child;
      *cr = -1;
      return 1;
    });
    std::vector<GArc> kept;
    for (int i : walk.order) {
      const Entry job = walk.entries[i];
      int t;
      if (job.in_place) {
        t = job.m;
        if (states[t].dirty_runs == 0 && states[t].finals.size() <= 1) {
          // Nothing to merge here: only the arcs into dirty states change.
          const std::vector<GArc> targets = states[t].dirty_arcs;
          for (const GArc &d : targets) {
            const int c = result_of(d.child, -1);
            const std::vector<GArc> &arcs = states[t].arcs;
            const size_t pos =
                (size_t)(std::lower_bound(arcs.begin(), arcs.end(), d, triple_less) - arcs.begin());
            if (c == d.child)
              note_dirty_arc(states[t], d, states[c].dirty());
            else
              retarget(t, pos, c);
          }
          settle_entry((size_t)i, t);
          continue;
        }
      } else {
        t = copy_state(job.m);
      }
      const std::vector<GArc> &arcs = states[t].arcs;
      kept.clear();
      for (size_t a = 0; a < arcs.size();) {
        size_t b = a + 1;
        while (b < arcs.size() && same_labels(arcs[a], arcs[b])) ++b;
        for (size_t x = a; x < b; ++x) {
          bool cheaper_twin = false;
          for (size_t y = a; y < b; ++y)
            if (y != x && arcs[y].child == arcs[x].child && arcs[y].cost < arcs[x].cost)
              cheaper_twin = true;
          if (cheaper_twin) continue;
          GArc e = arcs[x];
          const int found = walk.index.find(rwt_pair_key(e.child, -1));
          if (found != -1) e.child = walk.entries[found].result;
          kept.push_back(e);
        }
        a = b;
      }
      for (const GArc &e : kept) hold(e.child);
      std::vector<GArc> old;
      old.swap(states[t].arcs);
      states[t].arcs = kept;
      for (const GArc &e : old) drop(e.child);
      if (states[t].finals.size() > 1) states[t].finals.resize(1);
      recount(t);
      settle_entry((size_t)i, t);
    }
    return finish_walk();
  }

  // -------------------------------------------------------------------------
  // Rules

  // The registered state of the paths of a rule, held once; -1 when it has
  // none. *loop is set, and nothing made, when the paths run through a loop.
  int import(Aut *rule, bool *loop) {
    AutRef own;
    Aut *a = rule;
    if (!aut_class_flags(a->cls, AUTClassHasNumstates)) {
      own.reset(aut_basic_class.copy(a, &aut_basic_class));
      a = own.get();
    }
    if (has_epsilon_arcs(a)) {
      own.reset(AUTDropEpsilonsMode(a, AUTNorm));
      a = own.get();
    }
    const int n = a->cls->numstates(a);
    const int start = a->cls->start(a);
    if (n <= 0 || start < 0) return -1;

    // The states on some path (reached from the start, reaching a final
    // cost), children first. A loop outside them does not count.
    std::vector<unsigned char> &colour = scratch.colour, &useful = scratch.useful;
    std::vector<int> &order = scratch.order;
    colour.assign((size_t)n, 0);
    useful.assign((size_t)n, 0);
    order.clear();
    bool back = post_order(a, start, nullptr);
    if (!back) {
      for (int s : order) {
        useful[s] = a->cls->final(a, s) != kAutInfinity;
        AutArc *arcs;
        const int na = a->cls->arcs(a, s, &arcs);
        for (int i = 0; i < na && !useful[s]; ++i)
          if (arcs[i].cost != kAutInfinity && useful[arcs[i].dest]) useful[s] = 1;
      }
    } else {
      mark_useful(a, order, &useful);
      std::fill(colour.begin(), colour.end(), 0);
      order.clear();
      if (useful[start] && post_order(a, start, &useful)) {
        *loop = true;
        return -1;
      }
    }
    if (!useful[start]) return -1;

    // Triples in the order the rules first show them, each rule read state
    // by state.
    for (int q = 0; q < n; ++q) {
      if (!useful[q]) continue;
      AutArc *arcs;
      const int na = a->cls->arcs(a, q, &arcs);
      for (int i = 0; i < na; ++i)
        if (arcs[i].cost != kAutInfinity && useful[arcs[i].dest])
          first_seen.emplace(TripleKey(arcs[i].in, arcs[i].out, plain_zero(arcs[i].cost)),
                             (int)first_seen.size());
    }
    std::vector<int> &made = scratch.made;
    std::vector<GArc> &arcs_of = scratch.arcs;
    made.assign((size_t)n, -1);
    for (int s : order) {
      if (!useful[s]) continue;
      arcs_of.clear();
      AutArc *arcs;
      int na = a->cls->arcs(a, s, &arcs);
      for (int i = 0; i < na; ++i) {
        const AutArc &e = arcs[i];
        if (e.cost == kAutInfinity || !useful[e.dest]) continue;
        arcs_of.push_back({e.in, e.out, plain_zero(e.cost), made[e.dest]});
      }
      std::sort(arcs_of.begin(), arcs_of.end(), [](const GArc &x, const GArc &y) {
        int c = triple_cmp(x, y.in, y.out, y.cost);
        return c != 0 ? c < 0 : x.child < y.child;
      });
      // One arc per triple: arcs that share one lead to the union of their
      // targets (a rule machine that is not deterministic over triples).
      size_t w = 0;
      for (size_t i = 0; i < arcs_of.size(); ++i) {
        if (w > 0 &&
            triple_cmp(arcs_of[w - 1], arcs_of[i].in, arcs_of[i].out, arcs_of[i].cost) == 0) {
          int u = unite(arcs_of[w - 1].child, arcs_of[i].child, false);
          drop(arcs_of[w - 1].child);  // the hold taken below for the first
          arcs_of[w - 1].child = u;
          continue;
        }
        arcs_of[w] = arcs_of[i];
        hold(arcs_of[w].child);
        ++w;
      }
      arcs_of.resize(w);
      const int t = new_state();
      states[t].arcs = arcs_of;
      const float f = a->cls->final(a, s);
      if (f != kAutInfinity) states[t].finals.push_back(plain_zero(f));
      recount(t);
      // The new state holds its targets; the holds taken above pass to it.
      int res = settle(t);
      hold(res);
      made[s] = res;
    }
    int result = made[start];
    hold(result);
    for (int s : order) drop(made[s]);
    return result;
  }

  // Depth first from start over the arcs of finite cost into states that
  // `within` marks (all states when null), appending the states to the
  // scratch order children first (colours in the scratch colours, all new
  // at the call). Returns whether an arc led back into the current path.
  bool post_order(Aut *a, int start, const std::vector<unsigned char> *within) {
    enum : unsigned char { kNew, kOpen, kDone };
    std::vector<unsigned char> &colour = scratch.colour;
    std::vector<int> *order = &scratch.order;
    std::vector<ImportFrame> &stack = scratch.stack;
    bool back = false;
    stack.assign(1, {start, 0});
    colour[start] = kOpen;
    while (!stack.empty()) {
      const int s = stack.back().s;
      const int k = stack.back().next;
      AutArc *arcs;
      const int na = a->cls->arcs(a, s, &arcs);
      if (k >= na) {
        colour[s] = kDone;
        order->push_back(s);
        stack.pop_back();
        continue;
      }
      stack.back().next = k + 1;
      const AutArc &e = arcs[k];
      if (e.cost == kAutInfinity || (within && !(*within)[e.dest])) continue;
      if (colour[e.dest] == kOpen) back = true;
      if (colour[e.dest] != kNew) continue;
      colour[e.dest] = kOpen;
      stack.push_back({e.dest, 0});
    }
    return back;
  }

  // Marks the states of `reached` from which a final cost can be reached.
  static void mark_useful(Aut *a, const std::vector<int> &reached,
                          std::vector<unsigned char> *useful) {
    // The arcs reversed, gathered by destination.
    const size_t n = useful->size();
    std::vector<int> first(n + 1, 0), from;
    for (int pass = 0; pass < 2; ++pass) {
      for (int s : reached) {
        AutArc *arcs;
        const int na = a->cls->arcs(a, s, &arcs);
        for (int i = 0; i < na; ++i) {
          if (arcs[i].cost == kAutInfinity) continue;
          if (pass == 0)
            ++first[(size_t)arcs[i].dest + 1];
          else
            from[(size_t)first[arcs[i].dest]++] = s;
        }
      }
      if (pass == 0) {
        for (size_t d = 0; d < n; ++d) first[d + 1] += first[d];
        from.resize((size_t)first[n]);
      } else {
        // The fill moved every start one group on.
        for (size_t d = n; d > 0; --d) first[d] = first[d - 1];
        first[0] = 0;
      }
    }
    std::vector<int> work;
    for (int s : reached)
      if (a->cls->final(a, s) != kAutInfinity) {
        (*useful)[s] = 1;
        work.push_back(s);
      }
    while (!work.empty()) {
      const int s = work.back();
      work.pop_back();
      for (int i = first[s]; i < first[s + 1]; ++i)
        if (!(*useful)[from[i]]) {
          (*useful)[from[i]] = 1;
          work.push_back(from[i]);
        }
    }
  }

  static bool has_epsilon_arcs(Aut *a) {
    const int n = a->cls->numstates(a);
    for (int s = 0; s < n; ++s) {
      AutArc *arcs;
      int na = a->cls->arcs(a, s, &arcs);
      for (int i = 0; i < na; ++i)
        if (arcs[i].in == 0 && arcs[i].out == 0) return true;
    }
    return false;
  }

  void add(Aut *rule) {
    ++rules;
    if (rule->type == 1) type = 1;
    if (looped) return;
    if (rules == 1) {
      first = aut_retain(rule);
      return;
    }
    if (first) {
      // The first rule is the fold's machine as it stands: its own paths.
      bool loop = false;
      root = import(first, &loop);
      if (loop) {
        looped = first;
        first = nullptr;
        return;
      }
      aut_release(first);
      first = nullptr;
      decoded = true;
    }
    bool loop = false;
    int r = import(rule, &loop);
    if (loop) {
      looped = aut_retain(rule);
      drop(r);
      sweep();
      return;
    }
    if (!decoded && root >= 0) replace_root(decode_merge(root, true));
    replace_root(unite(root, r, true));
    decoded = false;
    drop(r);
    sweep();
  }

  void replace_root(int s) {
    drop(root);
    root = s;
  }

  // The fold's machine: the union's states breadth first from the start
  // (targets of arcs with equal labels in the order their triples were
  // first seen), with the fold's decoding and arc merging.
  Aut *machine() {
    Aut *g = AUTNewEmpty(type, &aut_basic_class);
    if (root < 0) return g;
    std::vector<int> number(states.size(), -1);
    std::vector<int> order{root};
    number[root] = 0;
    std::vector<GArc> run;
    for (size_t i = 0; i < order.size(); ++i) {
      const std::vector<GArc> &arcs = states[order[i]].arcs;
      for (size_t a = 0; a < arcs.size();) {
        size_t b = a + 1;
        while (b < arcs.size() && same_labels(arcs[a], arcs[b])) ++b;
        run.assign(arcs.begin() + (ptrdiff_t)a, arcs.begin() + (ptrdiff_t)b);
        if (run.size() > 1)
          std::sort(run.begin(), run.end(), [&](const GArc &x, const GArc &y) {
            return first_seen.at(TripleKey(x)) < first_seen.at(TripleKey(y));
          });
        for (const GArc &e : run)
          if (number[e.child] == -1) {
            number[e.child] = (int)order.size();
            order.push_back(e.child);
          }
        a = b;
      }
    }
    AutClass *k = g->cls;
    k->addstates(g, (int)order.size());
    k->setstart(g, 0);
    std::vector<AutArc> out;
    for (size_t i = 0; i < order.size(); ++i) {
      const GState &st = states[order[i]];
      if (!st.finals.empty()) k->setfinal(g, (int)i, st.finals[0]);
      out.clear();
      for (size_t a = 0; a < st.arcs.size();) {
        size_t b = a + 1;
        while (b < st.arcs.size() && same_labels(st.arcs[a], st.arcs[b])) ++b;
        // Of the arcs with equal labels into one state the cheapest stays;
        // within a run the arcs come in ascending cost.
        for (size_t x = a; x < b; ++x) {
          bool seen = false;
          for (size_t y = a; y < x; ++y)
            if (st.arcs[y].child == st.arcs[x].child) seen = true;
          if (!seen)
            out.push_back(
                {st.arcs[x].in, st.arcs[x].out, st.arcs[x].cost, number[st.arcs[x].child]});
        }
        a = b;
      }
      std::sort(out.begin(), out.end(), [](const AutArc &x, const AutArc &y) {
        if (x.in != y.in) return x.in < y.in;
        if (x.out != y.out) return x.out < y.out;
        return x.dest < y.dest;
      });
      if (!out.empty()) k->setarcs(g, (int)i, out.data(), (int)out.size());
    }
    return g;
  }
};

// Storage that runs out inside the union ends the program as the memory
// hooks end it; no exception leaves the library.
template <class F>
auto guarded(F &&f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    aut_fatalf("memory allocation failed");
  }
}

RwtGrammarUnion *RWTGrammarUnionCreate() {
  return guarded([] { return new RwtGrammarUnion; });
}

void RWTGrammarUnionAdd(RwtGrammarUnion *u, Aut *rule) {
  guarded([&] { u->add(rule); });
}

Aut *RWTGrammarUnionResult(RwtGrammarUnion *u) {
  if (u->rules == 0) return nullptr;
  if (u->first) return aut_retain(u->first);
  if (u->looped) return aut_retain(u->looped);
  return guarded([&] { return u->machine(); });
}

void RWTGrammarUnionFree(RwtGrammarUnion *u) { delete u; }
