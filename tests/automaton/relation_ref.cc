// Naive references: random machines and relations by enumeration and search.
#include "tests/automaton/relation_ref.h"

#include <functional>
#include <queue>
#include <random>
#include <set>
#include <tuple>
#include <unordered_map>

namespace {

// Copies the state's arcs into a vector, so the iterator is already closed when the caller walks
// on or opens another state's arcs. The loop ends when aut_arc_done reports on the pointer that
// aut_arc_next returned.
std::vector<AutArc> arcs_of(Aut *a, int s) {
  std::vector<AutArc> v;
  AutArcIter it = aut_arcs_open(a, s);
  for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) v.push_back(*arc);
  aut_arcs_close(&it);
  return v;
}

// For example, {1, 2} gives "[1 2]" and an empty word gives "[]".
std::string word_text(const Word &w) {
  std::string s = "[";
  for (size_t i = 0; i < w.size(); ++i) s += (i ? " " : "") + std::to_string(w[i]);
  return s + "]";
}

// The first cost seen for a key is inserted. After that, only a strictly lower cost replaces it.
void keep_min(Relation &r, const std::pair<Word, Word> &key, float cost) {
  auto it = r.find(key);
  if (it == r.end() || cost < it->second) r[key] = cost;
}

}  // namespace

// Every draw comes from one mt19937 seeded by seed, in a fixed order, so a seed and spec always
// lead to the same sequence of calls. pct(p) holds with chance p/100. label gives 0 with chance
// eps_percent/100, and otherwise a label in 1..labels.
Aut *random_machine(uint32_t seed, const RandomSpec &spec) {
  std::mt19937 rng(seed);
  auto pct = [&](int p) { return (int)(rng() % 100) < p; };
  auto label = [&]() { return pct(spec.eps_percent) ? 0 : 1 + (int)(rng() % spec.labels); };
  Aut *a = AUTNewEmpty(spec.transducer ? 1 : 0, &aut_basic_class);
  a->cls->addstates(a, spec.states);
  a->cls->setstart(a, 0);
  for (int s = 0; s < spec.states; ++s) {
    // The last state is always final, so the machine has at least one final state. A cost is rng()
    // % 9 (0..8) times 0.25, which puts it on the grid 0, 0.25, ..., 2.
    if (s == spec.states - 1 || pct(spec.final_percent))
      a->cls->setfinal(a, s, spec.costs ? (float)(rng() % 9) * 0.25f : 0.0f);
    // The arc count is uniform over 0..2*arcs, so its mean is arcs. For example, arcs = 2 gives 0
    // to 4 arcs.
    int n = (int)(rng() % (2 * spec.arcs + 1));
    for (int k = 0; k < n; ++k) {
      int dest;
      if (spec.acyclic) {
        // In acyclic mode the last state has no higher state to go to, and stopping here also
        // avoids a modulo by zero below. For s = 2 of 5 states, dest is 3 or 4.
        if (s == spec.states - 1) break;
        dest = s + 1 + (int)(rng() % (spec.states - s - 1));
      } else {
        dest = (int)(rng() % spec.states);
      }
      int in = label();
      // An acceptor carries the same label on both sides.
      int out = spec.transducer ? label() : in;
      float cost = spec.costs ? (float)(rng() % 9) * 0.25f : 0.0f;
      AutArc arc = {in, out, cost, dest};
      a->cls->addarcs(a, s, &arc, 1);
    }
  }
  return a;
}

// A depth-first walk from the start. Each time it reaches a final state, it records the current
// (in, out) key at its least cost. The in and out words are shared and restored after each arc, so
// they always hold the current path's prefix.
Relation paths_relation(Aut *a, int max_arcs, int flush_from) {
  Relation r;
  int start = a->cls->start(a);
  // With no start state (-1), the relation is empty.
  if (start == -1) return r;
  Word in, out;
  std::function<void(int, int, float, bool)> walk = [&](int s, int depth, float cost, bool flushing) {
    float f = a->cls->final(a, s);
    if (f != kAutInfinity) keep_min(r, {in, out}, cost_add(cost, f));
    for (const AutArc &arc : arcs_of(a, s)) {
      bool flush = arc.in >= flush_from;
      // A regular arc is refused once a flush arc has been taken, or once max_arcs regular arcs
      // are on the path. After the first flush arc, only flush arcs continue.
      if (!flush && (flushing || depth == max_arcs)) continue;
      if (flush) {
        // A flush arc adds its non-zero output but no input, and it leaves depth unchanged.
        if (arc.out) out.push_back(arc.out);
        walk(arc.dest, depth, cost_add(cost, arc.cost), true);
        if (arc.out) out.pop_back();
        continue;
      }
      // The regular input label is kept even when it is 0. Outputs are kept only when non-zero.
      // The pops undo the pushes in reverse order, so the next arc starts from the same prefix.
      in.push_back(arc.in);
      if (arc.out) out.push_back(arc.out);
      walk(arc.dest, depth + 1, cost_add(cost, arc.cost), false);
      if (arc.out) out.pop_back();
      in.pop_back();
    }
  };
  walk(start, 0, 0.0f, false);
  return r;
}

namespace {

// Words of the searches are packed one label a byte (labels 1 to 255, at
// most 7 of them), so that nodes are three integers.
uint64_t push_label(uint64_t w, int label) { return label == 0 ? w : (w << 8) | (uint64_t)label; }
// Counts bytes up to the highest non-zero one. Labels 1..255 leave no zero bytes, so this equals
// the label count: packed [2, 5] is 0x0205, length 2.
int word_length(uint64_t w) {
  int n = 0;
  for (; w; w >>= 8) ++n;
  return n;
}
// The lowest byte is the last label pushed, so each byte is inserted at the front. 0x0205 gives
// [2, 5].
Word unpack(uint64_t w) {
  Word v;
  for (; w; w >>= 8) v.insert(v.begin(), (int)(w & 0xff));
  return v;
}

// A node: the state (or pair of states), the input and the output so far.
struct Node {
  // q is a state, or two states packed 32 bits each. x and z are packed input and output words.
  uint64_t q, x, z;
  bool operator==(const Node &o) const { return q == o.q && x == o.x && z == o.z; }
  // Orders nodes lexicographically by (q, x, z). std::greater on the queue's (cost, node) pairs
  // needs this ordering to break ties between equal costs.
  bool operator<(const Node &o) const {
    return q != o.q ? q < o.q : x != o.x ? x < o.x : z < o.z;
  }
};
struct NodeHash {
  size_t operator()(const Node &n) const {
    return (size_t)(n.q * 0x9e3779b97f4a7c15ull ^ n.x * 0xff51afd7ed558ccdull ^ (n.z + 0x632be59bd9b4e019ull));
  }
};

// Dijkstra over nodes (costs are non-negative); expand(node, push) offers
// the successors with their arc costs, final_cost(q) ends a path.
template <class Expand, class Final>
Relation search(const Node &start, int len, Expand expand, Final final_cost) {
  std::unordered_map<Node, float, NodeHash> dist;
  using Item = std::pair<float, Node>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
  dist[start] = 0.0f;
  queue.push({0.0f, start});
  std::map<std::pair<uint64_t, uint64_t>, float> best;
  while (!queue.empty()) {
    auto [d, node] = queue.top();
    queue.pop();
    // A queue entry costlier than the node's recorded distance is stale, because a cheaper push
    // came later, and it is skipped.
    if (d > dist[node]) continue;
    float f = final_cost(node.q);
    // Keys are only the two words, so finals of different states that reach the same pair compete
    // for the same least cost.
    if (f != kAutInfinity) {
      float c = cost_add(d, f);
      auto it = best.find({node.x, node.z});
      if (it == best.end() || c < it->second) best[{node.x, node.z}] = c;
    }
    expand(node, [&](uint64_t q, int in, int out, float cost) {
      // Arcs with infinite cost are never followed.
      if (cost == kAutInfinity) return;
      Node next = {q, push_label(node.x, in), push_label(node.z, out)};
      // Epsilon labels leave a word unchanged. Words beyond len labels are cut, which bounds the
      // node set, so the search ends even on cyclic machines.
      if (word_length(next.x) > len || word_length(next.z) > len) return;
      float nd = cost_add(d, cost);
      auto it = dist.find(next);
      if (it == dist.end() || nd < it->second) {
        dist[next] = nd;
        queue.push({nd, next});
      }
    });
  }
  Relation r;
  for (auto &[key, cost] : best) r[{unpack(key.first), unpack(key.second)}] = cost;
  return r;
}

}  // namespace

Relation bounded_relation(Aut *a, int len) {
  int start = a->cls->start(a);
  if (start == -1) return {};
  return search(
      Node{(uint64_t)start, 0, 0}, len,
      [&](const Node &n, auto push) {
        for (const AutArc &arc : arcs_of(a, (int)n.q)) push((uint64_t)arc.dest, arc.in, arc.out, arc.cost);
      },
      [&](uint64_t q) { return a->cls->final(a, (int)q); });
}

Relation compose_reference(Aut *a, Aut *b, int len) {
  int sa = a->cls->start(a), sb = b->cls->start(b);
  if (sa == -1 || sb == -1) return {};
  // Packs a's state in the high 32 bits and b's state in the low 32 bits.
  auto pair = [](int x, int y) { return ((uint64_t)(uint32_t)x << 32) | (uint32_t)y; };
  return search(
      Node{pair(sa, sb), 0, 0}, len,
      [&](const Node &n, auto push) {
        int qa = (int)(n.q >> 32), qb = (int)(uint32_t)n.q;
        std::vector<AutArc> aa = arcs_of(a, qa), bb = arcs_of(b, qb);
        // An output epsilon of a moves a alone, and an input epsilon of b moves b alone. When a's
        // non-zero output equals b's input, both move and their costs add. For example, x =
        // 1:3/0.5 and y = 3:4/1 give 1:4/1.5.
        for (const AutArc &x : aa)
          if (x.out == 0) push(pair(x.dest, qb), x.in, 0, x.cost);
        for (const AutArc &y : bb)
          if (y.in == 0) push(pair(qa, y.dest), 0, y.out, y.cost);
        for (const AutArc &x : aa)
          for (const AutArc &y : bb)
            if (x.out != 0 && x.out == y.in)
              push(pair(x.dest, y.dest), x.in, y.out, cost_add(x.cost, y.cost));
      },
      [&](uint64_t q) {
        // The pair's final cost is cost_add of a's and b's final costs.
        return cost_add(a->cls->final(a, (int)(q >> 32)), b->cls->final(b, (int)(uint32_t)q));
      });
}

namespace {

// Calls visit with the epsilon-free input and output of each path that ends at a final state,
// including the empty path at a final start. The walk has no bound, so it ends only when the
// reachable part of the machine is acyclic.
void all_paths(Aut *a, const std::function<void(const Word &, const Word &)> &visit) {
  int start = a->cls->start(a);
  if (start == -1) return;
  Word in, out;
  std::function<void(int)> walk = [&](int s) {
    if (a->cls->final(a, s) != kAutInfinity) visit(in, out);
    for (const AutArc &arc : arcs_of(a, s)) {
      if (arc.cost == kAutInfinity) continue;
      if (arc.in) in.push_back(arc.in);
      if (arc.out) out.push_back(arc.out);
      walk(arc.dest);
      if (arc.out) out.pop_back();
      if (arc.in) in.pop_back();
    }
  };
  walk(start);
}

}  // namespace

std::map<std::pair<Word, Word>, long> path_counts(Aut *a) {
  std::map<std::pair<Word, Word>, long> counts;
  all_paths(a, [&](const Word &x, const Word &z) { counts[{x, z}]++; });
  return counts;
}

// Pairs each path of a with each path of b whose input equals a's output. Two such paths of a and
// three of b on the same middle string give a count of 6.
std::map<std::pair<Word, Word>, long> pair_counts(Aut *a, Aut *b) {
  std::vector<std::pair<Word, Word>> pa, pb;
  all_paths(a, [&](const Word &x, const Word &y) { pa.push_back({x, y}); });
  all_paths(b, [&](const Word &y, const Word &z) { pb.push_back({y, z}); });
  std::map<std::pair<Word, Word>, long> counts;
  for (auto &p : pa)
    for (auto &q : pb)
      if (p.second == q.first) counts[{p.first, q.second}]++;
  return counts;
}

// Returns the first difference found. Missing keys and cost mismatches are checked in expected's
// key order, then extra keys in actual. The result is empty when the two relations match.
std::string relation_diff(const Relation &expected, const Relation &actual) {
  for (auto &[key, cost] : expected) {
    auto it = actual.find(key);
    if (it == actual.end())
      return "missing " + word_text(key.first) + ":" + word_text(key.second) + "/" +
             std::to_string(cost);
    if (!cost_equal(cost, it->second))
      return "cost of " + word_text(key.first) + ":" + word_text(key.second) + " expected " +
             std::to_string(cost) + " got " + std::to_string(it->second);
  }
  for (auto &[key, cost] : actual)
    if (!expected.count(key))
      return "extra " + word_text(key.first) + ":" + word_text(key.second) + "/" +
             std::to_string(cost);
  return "";
}

bool accepts(Aut *a, const Word &w) {
  std::set<int> cur;
  int start = a->cls->start(a);
  if (start == -1) return false;
  cur.insert(start);
  // Steps all current states together on each label. An arc labelled 0 matches only a 0 in w. If
  // no state remains after a step, the result is false.
  for (int l : w) {
    std::set<int> next;
    for (int s : cur)
      for (const AutArc &arc : arcs_of(a, s))
        if (arc.in == l) next.insert(arc.dest);
    cur = next;
  }
  for (int s : cur)
    if (a->cls->final(a, s) != kAutInfinity) return true;
  return false;
}
