/*
 * Determinizes a weighted machine by subset construction, as a separate implementation whose
 * output is compared bit for bit with the library's. Reference copies each state's arcs in
 * det_arc_cmp order. run() then numbers subsets of (state, output string still to emit, cost above
 * the subset's minimum) in the order they are found, starting from the start state with an empty
 * string and cost 0. For each subset, expand merges all members' arcs through one heap, grouped by
 * input label, and flushes the strings of final members through a second heap. finish renormalises
 * each group and reuses an earlier subset whose costs match within tolerance; bitwise_diff reports
 * the first field where two machines differ.
 */
#include "tests/automaton/determinize_reference.h"

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// Marks an element that stands for a flushed output string rather than a source state: it has no
// arcs, and its cost already includes the final cost.
constexpr int kPseudo = INT_MAX;

// A subset member: a source state or kPseudo, the id of the output string still to emit, and its
// cost above the subset's minimum.
struct Element {
  int state;
  int str;
  float cost;
};

// A heap entry of the arc merge: an element with its current arc, or of the
// flush merge: a pending string and the cost of ending there.
struct Entry {
  int str;
  // Points at a string held by a unique_ptr in strings_, so the pointer stays valid while strings_
  // grows.
  const std::vector<int> *labels;
  float cost;
  int elem;
  int pos;
  AutArc arc;
};

// The labels of u = (residual, then the arc's output when it is not 0).
std::vector<int> sequence(const std::vector<int> &residual, int extra) {
  std::vector<int> u = residual;
  if (extra != 0) u.push_back(extra);
  return u;
}

int compare_sequences(const std::vector<int> &u, const std::vector<int> &v) {
  if (u == v) return 0;
  return u < v ? -1 : 1;  // dictionary order, a proper prefix first
}

// x leaves the arc heap before y: smaller input label, then destination,
// then sequence.
int arc_order(const void *a, const void *b) {
  const Entry &x = *(const Entry *)a, &y = *(const Entry *)b;
  // The heap removes its maximum, so each comparison is reversed: the smaller input label returns
  // 1.
  if (x.arc.in != y.arc.in) return x.arc.in < y.arc.in ? 1 : -1;
  if (x.arc.dest != y.arc.dest) return x.arc.dest < y.arc.dest ? 1 : -1;
  return -compare_sequences(sequence(*x.labels, x.arc.out), sequence(*y.labels, y.arc.out));
}

int flush_order(const void *a, const void *b) {
  const Entry &x = *(const Entry *)a, &y = *(const Entry *)b;
  return -compare_sequences(*x.labels, *y.labels);
}

float smaller(float kept, float other) { return other < kept ? other : kept; }

bool costs_differ(float x, float y) {
  if (x == kAutInfinity || y == kAutInfinity) return x != y;
  // Finite costs compare in double within kAutCostTolerance, so 1.0 and 1.0 plus half the
  // tolerance count as equal; +Infinity equals only itself.
  return (double)x + kAutCostTolerance < (double)y || (double)y + kAutCostTolerance < (double)x;
}

class Reference {
 public:
  Reference(Aut *a, int flush_label) : a_(a), flush_label_(flush_label) {
    const int n = AUTStateCount(a);
    // An input-sorted acceptor's arcs are taken as they stand, even where they break the finer
    // order used below.
    const bool as_is = a->type == 0 && AUTQueryProps(a, AUTPropInputSorted);
    arcs_.resize((size_t)n);
    for (int s = 0; s < n; ++s) {
      AutArc *p;
      const int m = a->cls->arcs(a, s, &p);
      std::vector<AutArc> v(p, p + m);
      // The merge reads every state's arcs in (input, destination, output,
      // cost) order: as they stand when they are in that order already.
      bool sorted = true;
      for (int k = 1; k < m && sorted; ++k) sorted = det_arc_cmp(&v[k - 1], &v[k]) <= 0;
      if (!as_is && !sorted) DSTHeapSort(v.data(), m, (int)sizeof(AutArc), det_arc_cmp);
      arcs_[s] = v;
    }
  }

  Aut *run() {
    // Interning the empty string first gives it id 0, which the start element uses.
    intern_string({});
    subsets_.push_back({{a_->cls->start(a_), 0, 0.0f}});
    keyed_[key_of(subsets_[0])].push_back(0);
    Aut *d = AUTNewEmpty(a_->type, &aut_basic_class);
    // subsets_ grows as expand interns new subsets, and each pass adds exactly one state, so a
    // state's id equals its subset index and arcs may point at states added later.
    for (size_t id = 0; id < subsets_.size(); ++id) {
      std::vector<AutArc> out = expand(subsets_[id]);
      d->cls->addstates(d, 1);
      d->cls->setfinal(d, (int)id, final_of(subsets_[id]));
      d->cls->setpotential(d, (int)id, potential_of(subsets_[id]));
      if (!out.empty()) d->cls->setarcs(d, (int)id, out.data(), (int)out.size());
    }
    d->cls->setstart(d, 0);
    return d;
  }

 private:
  Aut *a_;
  int flush_label_;
  std::vector<std::vector<AutArc>> arcs_;
  std::vector<std::unique_ptr<std::vector<int>>> strings_;
  std::map<std::vector<int>, int> string_ids_;
  std::vector<std::vector<Element>> subsets_;
  // Subsets by (states, strings): their ids in the order interned.
  std::map<std::vector<std::pair<int, int>>, std::vector<int>> keyed_;

  int intern_string(const std::vector<int> &labels) {
    auto [it, fresh] = string_ids_.insert({labels, (int)strings_.size()});
    if (fresh) strings_.push_back(std::make_unique<std::vector<int>>(labels));
    return it->second;
  }

  static std::vector<std::pair<int, int>> key_of(const std::vector<Element> &sub) {
    std::vector<std::pair<int, int>> key;
    for (const Element &e : sub) key.push_back({e.state, e.str});
    return key;
  }

  // The last interned subset equal to sub (costs within the tolerance).
  int intern_subset(const std::vector<Element> &sub) {
    // Equal keys mean old has the same length as sub and the elements align position by position;
    // the newest match wins.
    std::vector<int> &ids = keyed_[key_of(sub)];
    for (size_t i = ids.size(); i-- > 0;) {
      const std::vector<Element> &old = subsets_[(size_t)ids[i]];
      bool equal = true;
      for (size_t k = 0; k < sub.size() && equal; ++k)
        equal = !costs_differ(sub[k].cost, old[k].cost);
      if (equal) return ids[i];
    }
    ids.push_back((int)subsets_.size());
    subsets_.push_back(sub);
    return ids.back();
  }

  float final_of(const std::vector<Element> &sub) {
    float best = kAutInfinity;
    for (const Element &e : sub) {
      // Only elements with no output left to emit can end here.
      if (!strings_[(size_t)e.str]->empty()) continue;
      float v = e.state == kPseudo ? e.cost : cost_add(a_->cls->final(a_, e.state), e.cost);
      if (v < best) best = v;
    }
    return best;
  }

  float potential_of(const std::vector<Element> &sub) {
    float best = kAutInfinity;
    for (const Element &e : sub) {
      float v = e.state == kPseudo ? e.cost : cost_add(a_->cls->potential(a_, e.state), e.cost);
      if (v < best) best = v;
    }
    return best;
  }

  // Renormalises the group on its minimum m, interns it and appends its arc.
  void finish(std::vector<Element> &group, std::vector<int> &pending, bool arc_group, int label,
              int out, float m, std::vector<AutArc> *arcs) {
    // A group whose least cost is +Infinity makes no arc and no subset.
    if (m == kAutInfinity) return;
    for (size_t j = 0; j < group.size(); ++j) {
      Element &e = group[j];
      if (arc_group) {
        // Residual [5] under an arc with output 7 becomes [7] when 5 is emitted, or [5, 7] when
        // nothing is emitted; an empty residual whose arc emits 7 stays empty.
        std::vector<int> labels = *strings_[(size_t)e.str];
        const bool emitted = out != 0;
        if (emitted && !labels.empty()) {
          labels.erase(labels.begin());
          if (pending[j] != 0) labels.push_back(pending[j]);
        } else if (!emitted && pending[j] != 0) {
          labels.push_back(pending[j]);
        }
        e.str = intern_string(labels);
      }
      const float c = e.cost;
      // With m 0.25, a cost of 1.0 becomes 0.75, the minimum itself becomes exactly 0, and
      // +Infinity stays +Infinity.
      if (c == m)
        e.cost = 0.0f;
      else if (c == kAutInfinity || m == -kAutInfinity)
        e.cost = kAutInfinity;
      else
        e.cost = (float)((double)c - (double)m);
    }
    arcs->push_back(AutArc{label, out, m, intern_subset(group)});
  }

  // sub is taken by value because interning in finish can grow subsets_ and move the vector it
  // came from, while the loop still reads sub.
  std::vector<AutArc> expand(std::vector<Element> sub) {
    std::vector<AutArc> result;
    DSTHeap *heap = DSTHeapCreate(8, (int)sizeof(Entry), arc_order, 0);
    DSTHeap *flush = DSTHeapCreate(8, (int)sizeof(Entry), flush_order, 0);
    for (size_t i = 0; i < sub.size(); ++i) {
      const Element e = sub[i];
      const std::vector<int> *labels = strings_[(size_t)e.str].get();
      // Each element with arcs enters the heap with its first arc; its later arcs follow one at a
      // time as it is popped.
      if (e.state != kPseudo && !arcs_[(size_t)e.state].empty()) {
        Entry entry = {e.str, labels, e.cost, (int)i, 0, arcs_[(size_t)e.state][0]};
        DSTHeapInsert(heap, &entry);
      }
      if (labels->empty()) continue;
      float cost = e.cost;
      // Elements with output left enter the flush heap only where their state is final, with the
      // final cost added; pseudo elements bring their own cost.
      if (e.state != kPseudo) {
        const float f = a_->cls->final(a_, e.state);
        if (f == kAutInfinity) continue;
        cost = cost_add(e.cost, f);
      }
      Entry entry = {e.str, labels, cost, (int)i, 0, AutArc{0, 0, 0.0f, kPseudo}};
      DSTHeapInsert(flush, &entry);
    }

    std::vector<Element> group;
    std::vector<int> pending;
    int label = 0, out = 0;
    float m = kAutInfinity;
    while (heap->count > 0) {
      Entry t;
      memcpy(&t, heap->array, sizeof t);
      DSTHeapDeleteMax(heap);
      const float c = cost_add(t.cost, t.arc.cost);
      const std::vector<int> u = sequence(*t.labels, t.arc.out);
      const int first = u.empty() ? 0 : u[0];
      // A new input label closes the previous group, because each input label gets a single
      // outgoing arc.
      if (!group.empty() && t.arc.in != label) {
        finish(group, pending, true, label, out, m, &result);
        group.clear();
        pending.clear();
      }
      if (group.empty()) {
        label = t.arc.in;
        out = first;
        m = c;
      }
      // Heap order puts equal destinations with equal sequences next to each other, so such
      // duplicates merge into one element with the lesser cost.
      if (!group.empty() && group.back().state == t.arc.dest &&
          sequence(*strings_[(size_t)group.back().str], pending.back()) == u) {
        group.back().cost = smaller(group.back().cost, c);
        m = smaller(m, group.back().cost);
      } else {
        if (!group.empty()) {
          // out keeps the first output label only while every sequence in the group begins with
          // it; otherwise the arc emits nothing.
          if (first != out) out = 0;
          m = smaller(m, c);
        }
        group.push_back({t.arc.dest, t.str, c});
        pending.push_back(t.arc.out);
      }
      const std::vector<AutArc> &list = arcs_[(size_t)sub[(size_t)t.elem].state];
      if (++t.pos < (int)list.size()) {
        t.arc = list[(size_t)t.pos];
        DSTHeapInsert(heap, &t);
      }
    }
    if (!group.empty()) finish(group, pending, true, label, out, m, &result);
    group.clear();
    pending.clear();

    // Pending strings are grouped by their first label: [3], [3, 4] and [5] give an arc with
    // output 3 to {[], [4]} and one with output 5 to {[]}, with inputs flush_label and flush_label
    // + 1, or both 0 when flush_label is 0.
    if (flush->count > 0) {
      Entry top;
      memcpy(&top, flush->array, sizeof top);
      label = flush_label_;
      out = (*top.labels)[0];
      m = top.cost;
      while (flush->count > 0) {
        Entry f;
        memcpy(&f, flush->array, sizeof f);
        DSTHeapDeleteMax(flush);
        const int first = (*f.labels)[0];
        if (first != out && !group.empty()) {
          finish(group, pending, false, label, out, m, &result);
          group.clear();
          pending.clear();
          if (flush_label_ != 0) ++label;
          out = first;
          m = f.cost;
        }
        // The element keeps its string without the first label, which the flush arc emits.
        const int str = intern_string(std::vector<int>(f.labels->begin() + 1, f.labels->end()));
        // Equal remaining strings sit next to each other in flush order and merge with the lesser
        // cost.
        if (!group.empty() && group.back().str == str) {
          group.back().cost = smaller(group.back().cost, f.cost);
          m = smaller(m, group.back().cost);
        } else {
          if (!group.empty()) m = smaller(m, f.cost);
          group.push_back({kPseudo, str, f.cost});
          pending.push_back(0);
        }
      }
      if (!group.empty()) finish(group, pending, false, label, out, m, &result);
    }
    DSTHeapFree(heap);
    DSTHeapFree(flush);
    return result;
  }
};

// Prints the value with its raw 32-bit pattern, so costs that print alike can be told apart.
std::string bits(float x) {
  uint32_t u;
  memcpy(&u, &x, sizeof u);
  return std::to_string(x) + " (0x" + std::to_string(u) + ")";
}

}  // namespace

Aut *reference_determinize(Aut *a, int flush_label) { return Reference(a, flush_label).run(); }

// memcmp makes 0.0 and -0.0 differ; the first difference is reported, checking type, state count
// and start, then each state's final cost, potential and arcs.
std::string bitwise_diff(Aut *x, Aut *y) {
  if (x->type != y->type) return "types differ";
  const int n = AUTStateCount(x);
  if (n != AUTStateCount(y))
    return "states " + std::to_string(n) + " and " + std::to_string(AUTStateCount(y));
  if (x->cls->start(x) != y->cls->start(y)) return "starts differ";
  for (int s = 0; s < n; ++s) {
    const std::string at = "state " + std::to_string(s) + ": ";
    float fx = x->cls->final(x, s), fy = y->cls->final(y, s);
    if (memcmp(&fx, &fy, sizeof fx) != 0) return at + "final " + bits(fx) + " and " + bits(fy);
    float px = x->cls->potential(x, s), py = y->cls->potential(y, s);
    if (memcmp(&px, &py, sizeof px) != 0)
      return at + "potential " + bits(px) + " and " + bits(py);
    AutArc *ax, *ay;
    const int mx = x->cls->arcs(x, s, &ax);
    std::vector<AutArc> vx(ax, ax + mx);
    const int my = y->cls->arcs(y, s, &ay);
    if (mx != my) return at + std::to_string(mx) + " and " + std::to_string(my) + " arcs";
    for (int k = 0; k < mx; ++k)
      if (memcmp(&vx[(size_t)k], &ay[k], sizeof(AutArc)) != 0) {
        const AutArc &p = vx[(size_t)k], &q = ay[k];
        return at + "arc " + std::to_string(k) + ": " + std::to_string(p.in) + ":" +
               std::to_string(p.out) + "/" + bits(p.cost) + " -> " + std::to_string(p.dest) +
               " and " + std::to_string(q.in) + ":" + std::to_string(q.out) + "/" +
               bits(q.cost) + " -> " + std::to_string(q.dest);
      }
  }
  return "";
}
