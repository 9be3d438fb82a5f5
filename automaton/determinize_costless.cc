// Determinization of a costless acceptor, whole and at once.
//
// When every arc of a "basic" acceptor has equal labels on both sides, a
// label of 0 or more and cost +0 (the bits of +0), every element of every
// subset keeps the empty residual and cost +0: a subset is a set of states,
// and a state's arcs are, label by label in ascending order, the distinct
// destinations of that label among its states' arcs, with cost 0. This is
// what the lazy class computes through its merges; here the subsets are
// kept as sorted lists of states in one array (a state alone by a table per
// state), expanded in the order they are met, and the result is written
// straight into a new "basic" machine. States are numbered as the lazy class
// numbers them (the start, then each new subset as the expansions in id
// order meet it, label by label), final costs and potentials are its least
// sums over the elements, and the properties are the ones it reports: the
// same machine to the bit.
#include <algorithm>
#include <vector>

#include "automaton/basic.h"
#include "automaton/determinize_rep.h"

namespace {

inline bool merge_ordered(const AutArc &x, const AutArc &y) {
  return x.in < y.in || (x.in == y.in && x.dest <= y.dest);
}

class CostlessDeterminizer {
 public:
  // With in_place, arcs out of order are sorted in the input's own arrays
  // (an input about to be released); otherwise in copies. Nothing is kept
  // per input state but the table of states alone (and, once a state's arcs
  // are out of order, the number of its copy): inputs of millions of states
  // pay 4 to 8 bytes a state.
  CostlessDeterminizer(BasicRep *in, bool in_place) : in_(in), single_((size_t)in->nstates, -1) {
    const int n = in->nstates;
    const auto by_label_dest = [](const AutArc &x, const AutArc &y) {
      return x.in != y.in ? x.in < y.in : x.dest < y.dest;
    };
    for (int q = 0; q < n; ++q) {
      BasicState &st = in->states[q];
      bool ordered = true;
      for (int k = 1; k < st.narcs && ordered; ++k)
        ordered = merge_ordered(st.arcs[k - 1], st.arcs[k]);
      if (ordered) continue;
      if (in_place) {
        std::sort(st.arcs, st.arcs + st.narcs, by_label_dest);
        continue;
      }
      if (copy_of_.empty()) copy_of_.assign((size_t)n, -1);
      copy_of_[(size_t)q] = (int)copies_.size();
      copies_.emplace_back(st.arcs, st.arcs + st.narcs);
      std::sort(copies_.back().begin(), copies_.back().end(), by_label_dest);
    }
    off_.push_back(0);
    slots_.assign(1024, Slot{0, -1});
  }

  // Every state of the result into out, numbered from the start's subset.
  void run(BasicRep *out) {
    const int s0 = in_->start;
    intern(&s0, 1);
    for (int id = 0; id < (int)off_.size() - 1; ++id) {
      expand(id);
      const int *states = pool_.data() + off_[(size_t)id];
      const size_t count = off_[(size_t)id + 1] - off_[(size_t)id];
      // The least sums over the elements, in their order, as the lazy class
      // forms them (a NaN never counts).
      float final = kAutInfinity, potential = kAutInfinity;
      for (size_t i = 0; i < count; ++i) {
        const BasicState &q = in_->states[states[i]];
        const float f = cost_add(q.final, 0.0f), p = cost_add(q.potential, 0.0f);
        if (f < final) final = f;
        if (p < potential) potential = p;
      }
      basic_push_state(out, final, potential, out_arcs_.data(), (int)out_arcs_.size());
    }
    out->start = 0;
  }

 private:
  // One state's arcs in (label, destination) order.
  struct StateArcs {
    const AutArc *arcs;
    int count;
  };
  StateArcs arcs_of(int q) const {
    if (!copy_of_.empty() && copy_of_[(size_t)q] >= 0) {
      const std::vector<AutArc> &c = copies_[(size_t)copy_of_[(size_t)q]];
      return StateArcs{c.data(), (int)c.size()};
    }
    return StateArcs{in_->states[q].arcs, in_->states[q].narcs};
  }

  static uint64_t hash_of(const int *states, size_t count) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ count;
    for (size_t i = 0; i < count; ++i) {
      h ^= (uint32_t)states[i];
      h *= 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    return h;
  }

  // The id of the subset of the given states (ascending, distinct), a new
  // one on first sight.
  int intern(const int *states, size_t count) {
    if (count == 1) {
      int &id = single_[(size_t)states[0]];
      if (id == -1) id = add(states, count);
      return id;
    }
    const uint64_t h = hash_of(states, count);
    size_t mask = slots_.size() - 1;
    size_t i = (size_t)h & mask;
    for (int id; (id = slots_[i].id) != -1; i = (i + 1) & mask) {
      if (slots_[i].hash != h) continue;
      const size_t at = off_[(size_t)id];
      if (off_[(size_t)id + 1] - at == count &&
          std::equal(states, states + count, pool_.begin() + (ptrdiff_t)at))
        return id;
    }
    const int id = add(states, count);
    slots_[i] = Slot{h, id};
    if (++used_ * 2 > slots_.size()) grow();
    return id;
  }

  int add(const int *states, size_t count) {
    const int id = (int)off_.size() - 1;
    if (id == INT_MAX) aut_fatalf("memory allocation failed");
    pool_.insert(pool_.end(), states, states + count);
    off_.push_back(pool_.size());
    return id;
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, Slot{0, -1});
    const size_t mask = slots_.size() - 1;
    for (const Slot &slot : old) {
      if (slot.id == -1) continue;
      size_t i = (size_t)slot.hash & mask;
      while (slots_[i].id != -1) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  // The arcs of subset id into out_arcs_, new subsets interned label by
  // label.
  void expand(int id) {
    out_arcs_.clear();
    const size_t first = off_[(size_t)id], count = off_[(size_t)id + 1] - first;
    if (count == 1) {
      // One state: its label groups in place, repeats dropped.
      const StateArcs sa = arcs_of(pool_[first]);
      for (int k = 0; k < sa.count;) {
        const int label = sa.arcs[k].in;
        group_.clear();
        for (; k < sa.count && sa.arcs[k].in == label; ++k)
          if (group_.empty() || group_.back() != sa.arcs[k].dest) group_.push_back(sa.arcs[k].dest);
        emit(label);
      }
      return;
    }
    // Several states: their (label, destination) pairs in order, repeats
    // dropped.
    pairs_.clear();
    for (size_t i = 0; i < count; ++i) {
      const StateArcs sa = arcs_of(pool_[first + i]);
      for (int k = 0; k < sa.count; ++k)
        pairs_.push_back((uint64_t)(uint32_t)sa.arcs[k].in << 32 | (uint32_t)sa.arcs[k].dest);
    }
    std::sort(pairs_.begin(), pairs_.end());
    for (size_t k = 0; k < pairs_.size();) {
      const uint32_t label = (uint32_t)(pairs_[k] >> 32);
      group_.clear();
      for (; k < pairs_.size() && (uint32_t)(pairs_[k] >> 32) == label; ++k)
        if (group_.empty() || group_.back() != (int)(uint32_t)pairs_[k])
          group_.push_back((int)(uint32_t)pairs_[k]);
      emit((int)label);
    }
  }

  void emit(int label) {
    // pool_ may move while the new subset is added: group_ is its own.
    const int dest = intern(group_.data(), group_.size());
    out_arcs_.push_back(AutArc{label, label, 0.0f, dest});
  }

  // A subset of two states and more in the table: its hash and id.
  struct Slot {
    uint64_t hash;
    int id;  // -1 empty
  };

  BasicRep *in_;
  std::vector<int> copy_of_;     // per input state, once a copy exists: its copy, -1 none
  std::vector<std::vector<AutArc>> copies_;
  std::vector<int> single_;      // per input state: the id of its subset alone, -1 none
  std::vector<int> pool_;        // every subset's states, subset after subset
  std::vector<size_t> off_;      // subset id's states: pool_[off_[id], off_[id + 1])
  std::vector<Slot> slots_;      // subsets of two states and more, by hash
  size_t used_ = 0;
  std::vector<AutArc> out_arcs_;
  std::vector<int> group_;
  std::vector<uint64_t> pairs_;
};

}  // namespace

Aut *det_costless_expanded(Aut *aut, bool consumed) {
  if (aut->type != 0 || aut->cls != &aut_basic_class) return nullptr;
  BasicRep *rep = (BasicRep *)aut->rep;
  const int n = rep->nstates;
  if (rep->start < 0 || rep->start >= n) return nullptr;
  for (int q = 0; q < n; ++q) {
    const BasicState &st = rep->states[q];
    for (int k = 0; k < st.narcs; ++k) {
      const AutArc &a = st.arcs[k];
      if (a.in != a.out || a.in < 0 || !det_zero_bits(a.cost) || a.dest < 0 || a.dest >= n)
        return nullptr;
    }
  }
  // The lazy class asks this of its input first, and the machine keeps the
  // answer; so does this way.
  AUTQueryProps(aut, AUTPropInputSorted);
  BasicRep *b = (BasicRep *)mem_hooks.calloc(1, sizeof(BasicRep));
  Aut *out = aut_object_new(b, 0, &aut_basic_class);
  {
    // A consumed input that no one else holds may have its arcs put in
    // order where they stand.
    CostlessDeterminizer det(rep, consumed && aut->refcount == 1);
    det.run(b);
  }
  // What the lazy class reports.
  uint32_t known;
  const uint32_t values = aut->cls->props(aut, &known);
  b->values = b->known = AUTPropInputDeterministic;
  if (values & known & AUTPropPotentialsToFinal) b->values = b->known |= AUTPropPotentialsToFinal;
  return out;
}
