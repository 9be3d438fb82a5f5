// Minimization of acyclic deterministic acceptors.
//
// Every state that can reach a final state gets a height: the length of the
// longest path from it to a final state. Equivalent states have equal
// heights, and the arcs of a state lead only to lower heights, so the heights
// are settled from 0 upward: each height is refined by bucket passes that
// split its states by finality, then by arc count, then arc by arc by label
// and by the (already settled) class of the destination. States still
// together after their last arc form one class. Every list is last-in
// first-out, and the first record of a class's list represents it; the
// passes are simulated exactly, since the representatives decide the state
// numbers that survive the trim.
#include <algorithm>
#include <vector>

#include "automaton/mergearcs.h"
#include "automaton/minimize.h"
#include "automaton/minimize_flat.h"

namespace {

// Record flags.
constexpr unsigned char kReached = 1;
constexpr unsigned char kFinal = 2;
constexpr unsigned char kMerged = 4;
constexpr unsigned char kExcluded = 8;

constexpr unsigned char kOpen = 16;  // on the search path

// Marks the states reached from the start and gives each its height, by a
// depth-first search over the flat arcs from the start only; a cycle reached
// from the start is fatal. The heights of reached states do not depend on
// the order of the search.
void heights_from_start(const MinFlat &f, int start, int *height, unsigned char *flags) {
  auto raise = [height](int src, int dest) {
    int h = height[dest];
    if (h >= 0 && h + 1 > height[src]) height[src] = h + 1;
  };
  struct Frame {
    int state;
    size_t next;  // the next arc to follow
  };
  std::vector<Frame> path{{start, f.off[start]}};
  flags[start] |= kReached | kOpen;
  while (!path.empty()) {
    Frame &top = path.back();
    int s = top.state;
    if (top.next < f.off[(size_t)s + 1]) {
      int d = f.dest[top.next++];
      if (!(flags[d] & kReached)) {
        flags[d] |= kReached | kOpen;
        path.push_back({d, f.off[d]});
      } else if (flags[d] & kOpen) {
        aut_fatalf("AUT has cycles -- autacycmin");
      } else {
        raise(s, d);
      }
    } else {
      flags[s] &= (unsigned char)~kOpen;
      path.pop_back();
      if (!path.empty()) raise(path.back().state, s);
    }
  }
}

struct Acycmin {
  Aut *aut;
  MinFlat flat;
  std::vector<int> link;  // next record of the list holding the record
  std::vector<int> rep;   // the representative of the record's class (itself at first)
  std::vector<unsigned char> flags;
  struct Slot {
    int head = -1;
    int count = 0;
  };
  std::vector<Slot> slots;
  std::vector<int> touched;
  int K = 0;  // the slot of "no arc at this position"

  // The first record of the list represents the class; the others merge
  // into it, and it takes the least potential of all.
  void class_potential(int head) {
    if (head == -1 || link[head] == -1) return;
    Aut *a = aut;
    float p0 = a->cls->potential(a, head), p = p0;
    for (int r = link[head]; r != -1; r = link[r]) {
      rep[r] = head;
      flags[r] |= kMerged;
      float q = a->cls->potential(a, r);
      if (q < p) p = q;
    }
    if (p < p0) a->cls->setpotential(a, head, p);
  }

  int slot_of(int s, long long k) const {
    if (k == -2) return (flags[s] & kFinal) ? 0 : 1;
    size_t first = flat.off[s], count = flat.off[s + 1] - first;
    if (k == -1) return (int)count;
    size_t j = (size_t)(k / 2);
    if (j >= count) return K;
    // An excluded destination is its own class.
    return (k % 2 == 0) ? flat.rank[first + j] : rep[flat.dest[first + j]];
  }

  // Refines the states of one height, given as one list.
  void refine(int list) {
    std::vector<int> groups{list}, next;
    for (long long k = -2; !groups.empty(); ++k) {
      next.clear();
      for (size_t g = groups.size(); g-- > 0;) {
        for (int r = groups[g]; r != -1;) {
          int after = link[r];
          int slot = slot_of(r, k);
          Slot &sl = slots[slot];
          if (sl.count++ == 0) touched.push_back(slot);
          link[r] = sl.head;
          sl.head = r;
          r = after;
        }
        for (size_t t = touched.size(); t-- > 0;) {
          int slot = touched[t];
          Slot &sl = slots[slot];
          if (slot == K)
            class_potential(sl.head);
          else if (sl.count > 1)
            next.push_back(sl.head);
          sl = Slot{};
        }
        touched.clear();
      }
      groups.swap(next);
    }
  }
};

}  // namespace

namespace {

Aut *acycmin(Aut *aut, bool drop_merged) {
  int n = aut->cls->numstates(aut);
  if (n == 0) return aut;
  std::vector<int> height((size_t)n);
  Acycmin m;
  m.aut = aut;
  m.flags.assign((size_t)n, 0);
  for (int s = 0; s < n; ++s) {
    bool final = aut->cls->final(aut, s) != kAutInfinity;
    height[s] = final ? 0 : -1;
    if (final) m.flags[s] = kFinal;
  }

  min_flat_build(aut, n, &m.flat);
  int start = aut->cls->start(aut);
  if (start != -1) heights_from_start(m.flat, start, height.data(), m.flags.data());
  int H = start == -1 ? -1 : height[start];
  if (H < 0) {
    aut_release(aut);
    return AUTNewEmpty(0, &aut_basic_class);
  }

  m.K = std::max({m.flat.labels, n, m.flat.maxarcs + 1, 2});
  m.slots.assign((size_t)m.K + 1, Acycmin::Slot{});
  m.link.assign((size_t)n, -1);
  m.rep.resize((size_t)n);
  for (int s = 0; s < n; ++s) m.rep[s] = s;

  // One list per height, each in descending state order.
  std::vector<int> by_height((size_t)H + 1, -1);
  for (int s = 0; s < n; ++s) {
    if ((m.flags[s] & kReached) && height[s] >= 0) {
      m.link[s] = by_height[height[s]];
      by_height[height[s]] = s;
    } else {
      m.flags[s] |= kExcluded;
    }
  }
  // Height 0: final states whose arcs lead nowhere useful, all alike.
  m.class_potential(by_height[0]);
  // The start is alone at height H.
  for (int h = 1; h < H; ++h) m.refine(by_height[h]);

  std::vector<int> map((size_t)n);
  for (int s = 0; s < n; ++s) map[s] = (m.flags[s] & kExcluded) ? -1 : m.rep[s];
  if (!drop_merged) {
    aut_collapse_states(aut, map.data());
    return aut;
  }
  // Every representative is reached (through the image of a path that
  // reached it) and reaches a final state, and the start represents itself:
  // the representatives are exactly the states a trim keeps.
  aut_collapse_and_drop(aut, map.data(), n);
  if (aut_class_flags(aut->cls, AUTClassHasSetprops))
    aut->cls->setprops(aut, AUTPropTrim | AUTPropAcyclic, AUTPropTrim | AUTPropAcyclic);
  return aut;
}

}  // namespace

Aut *autacycmin(Aut *aut) { return acycmin(aut, false); }

Aut *acycmin_trimmed(Aut *aut) { return acycmin(aut, true); }
