// Determinization of a costless acceptor, whole and at once.
//
// When every arc of a "basic" acceptor has equal labels on both sides, a
// label of 0 or more and cost +0 (the bits of +0), every element of every
// subset keeps the empty residual and cost +0: a subset is a set of states,
// and a state's arcs are, label by label in ascending order, the distinct
// destinations of that label among its states' arcs, with cost 0. This is
// what the lazy class computes through its merges; here the subsets are
// kept as the codes of their sorted states in one array (a state alone also
// by a table per state), expanded in the order they are met, and the result
// is written straight into a new "basic" machine. States are numbered as the
// lazy class numbers them (the start, then each new subset as the expansions
// in id order meet it, label by label), final costs and potentials are its
// least sums over the elements, and the properties are the ones it reports:
// the same machine to the bit.
//
// A subset's arcs are gathered one of four ways, chosen by its counted size
// (its states, and the arcs they hold together) so that neither small nor
// large subsets pay for the other kind:
// - few arcs: their (label, destination) pairs sorted;
// - labels too large to index: the states' ordered arc lists merged k-way
//   through a heap of (label, destination) keys;
// - many arcs over few labels and states: a bitmap of destinations per
//   label, read label by label (arcs that repeat a pair cost one OR each);
// - otherwise the destinations put into one run per label (a counting
//   sort by label), each run's repeats dropped by a bitmap of states and
//   its destinations ordered by a scan of that bitmap or a sort.
// Each costs about as much as the lazy class's merges of the same subset or
// less (they read every arc of every state too); none depends on how the
// input's states are numbered beyond the span of a label's destinations.
#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "automaton/basic.h"
#include "automaton/determinize_rep.h"

namespace {

// A subset whose states hold at most this many arcs together sorts their
// (label, destination) pairs: a few dozen pairs sort faster than the other
// ways set up their tables. Measured (instructions of the determinization
// of the largest machine the 300 mixed8 rules minimize, 625,000 states and
// 1.6 million arcs, whose larger subsets have about 50 arcs over 40
// labels): 598 million with 32, 581 with 64, 576 with 128; the cascade's
// and the nested powers' machines the same with each.
constexpr size_t kCostlessSortedPairs = 64;

// Labels are indexed directly (a row or a run per label up to the largest)
// when every label of the input is below this bound: at most 512 KiB for
// the runs' counts. Inputs with larger labels merge their subsets' arc
// lists through a heap.
constexpr int kCostlessDirectLabels = 1 << 16;

// The bitmap of destinations per label is used while it takes at most this
// many 64-bit words (256 KiB: labels x input states / 64), so that it stays
// in a fast cache and large inputs do not size it by their states; its
// tables per state then take at most a quarter of the arcs they stand for.
// Measured against the runs alone (CPU time of the determinization): the
// machine the 140 first rules of a costless cascade over eight letters
// minimize last (2,629 states, 386,000 arcs over 108 labels, subsets of 125
// states and 27,000 arcs on average) 0.14 s against 0.45 s; the nested
// powers (((a<1>)?)^30)^30 (902 states, 406,000 arcs over 2 labels) 0.009 s
// against 0.21 s.
constexpr size_t kCostlessRowWords = size_t{1} << 15;

// The subsets' codes are written into blocks that grow from the first size
// by doubling up to the largest (a longer code takes a block of its own
// size), so that their room grows without copying what is written: one
// growing array of codes peaked at three times the codes while it doubled
// (a chain of 80,000 states reached from its start every 40 states: 72 MB
// against 43 MB for the merges), and a small determinization takes little.
constexpr size_t kCostlessFirstCodeBlock = size_t{1} << 12;
constexpr size_t kCostlessCodeBlock = size_t{1} << 20;

DetCostlessCounts costless_counts = {0, 0, 0, 0};

inline bool merge_ordered(const AutArc &x, const AutArc &y) {
  return x.in < y.in || (x.in == y.in && x.dest <= y.dest);
}

inline uint64_t pair_key(const AutArc &a) { return (uint64_t)(uint32_t)a.in << 32 | (uint32_t)a.dest; }

class CostlessDeterminizer {
 public:
  // With in_place, arcs out of order are sorted in the input's own arrays
  // (an input about to be released); otherwise in copies. Kept per input
  // state from the start: the table of states alone (and, once a state's
  // arcs are out of order, the number of its copy), so that inputs of
  // millions of states pay 4 to 8 bytes a state; the tables of the bitmap
  // per label are made only where that way is taken, which bounds them.
  // max_label is the largest label of the input's arcs (-1 for none).
  CostlessDeterminizer(BasicRep *in, bool in_place, int max_label)
      : in_(in), max_label_(max_label), single_((size_t)in->nstates, -1) {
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
    slots_.assign(1024, Slot{0, -1});
  }

  // Every state of the result into out, numbered from the start's subset.
  void run(BasicRep *out) {
    const int s0 = in_->start;
    intern(&s0, 1);
    for (int id = 0; id < (int)code_at_.size(); ++id) {
      decode(id);
      expand();
      // The least sums over the elements, in their order, as the lazy class
      // forms them (a NaN never counts).
      float final = kAutInfinity, potential = kAutInfinity;
      for (const int s : members_) {
        const BasicState &q = in_->states[s];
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

  // ---------------------------------------------------------------------
  // Subsets, kept as codes: each state as its distance from the one before
  // (the first: from -1) in one byte when that is 1 to 255, else as a 0 byte
  // and the state's four bytes. Equal subsets have equal codes; states close
  // together take a byte each.

  // The next state of a code at c (after prev), c moved past it.
  static int next_state(const uint8_t *&c, int prev) {
    if (*c != 0) return prev + *c++;
    int state;
    memcpy(&state, c + 1, sizeof state);
    c += 1 + sizeof state;
    return state;
  }

  // The states of subset id into members_.
  void decode(int id) {
    members_.clear();
    const uint8_t *c = code_at_[(size_t)id], *end = c + code_len_[(size_t)id];
    for (int prev = -1; c < end;) members_.push_back(prev = next_state(c, prev));
  }

  // Whether subset id holds exactly the given states.
  bool holds(int id, const int *states, size_t count) const {
    const uint8_t *c = code_at_[(size_t)id], *end = c + code_len_[(size_t)id];
    // Every state takes a byte at least.
    if ((size_t)(end - c) < count) return false;
    int prev = -1;
    for (size_t i = 0; i < count; ++i)
      if (c == end || (prev = next_state(c, prev)) != states[i]) return false;
    return c == end;
  }

  // A hash of the states, in two lanes so that neighbouring states'
  // multiplications overlap.
  static uint64_t hash_of(const int *states, size_t count) {
    uint64_t h0 = 0x9E3779B97F4A7C15ull ^ count, h1 = 0xC2B2AE3D27D4EB4Full;
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
      h0 = (h0 ^ (uint32_t)states[i]) * 0xBF58476D1CE4E5B9ull;
      h1 = (h1 ^ (uint32_t)states[i + 1]) * 0x94D049BB133111EBull;
      h0 ^= h0 >> 31;
      h1 ^= h1 >> 29;
    }
    if (i < count) h0 = (h0 ^ (uint32_t)states[i]) * 0xBF58476D1CE4E5B9ull;
    const uint64_t h = (h0 ^ (h1 >> 32) ^ (h1 << 32)) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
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
    for (int id; (id = slots_[i].id) != -1; i = (i + 1) & mask)
      if (slots_[i].hash == h && holds(id, states, count)) return id;
    const int id = add(states, count);
    slots_[i] = Slot{h, id};
    if (++used_ * 2 > slots_.size()) grow();
    return id;
  }

  // A new subset of the states, its code written at the current block's
  // room.
  int add(const int *states, size_t count) {
    const int id = (int)code_at_.size();
    // A code takes at most 5 bytes a state; its length is kept in 32 bits
    // (a subset of 858 million states would need an input of tens of GB).
    if (id == INT_MAX || count > UINT32_MAX / 5) aut_fatalf("memory allocation failed");
    if ((size_t)(room_end_ - room_) < 5 * count) {
      block_size_ = block_size_ == 0 ? kCostlessFirstCodeBlock
                                     : std::min(2 * block_size_, kCostlessCodeBlock);
      const size_t size = std::max(block_size_, 5 * count);
      blocks_.emplace_back(new uint8_t[size]);
      room_ = blocks_.back().get();
      room_end_ = room_ + size;
    }
    uint8_t *const start = room_;
    uint8_t *o = start;
    int64_t prev = -1;
    for (size_t i = 0; i < count; ++i) {
      const int64_t d = (int64_t)states[i] - prev;
      prev = states[i];
      if (d <= 255) {
        *o++ = (uint8_t)d;
      } else {
        *o++ = 0;
        memcpy(o, &states[i], sizeof states[i]);
        o += sizeof states[i];
      }
    }
    code_at_.push_back(start);
    code_len_.push_back((uint32_t)(o - start));
    room_ = o;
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

  // ---------------------------------------------------------------------
  // Expansion

  // The arcs of the subset in members_ into out_arcs_, new subsets interned
  // label by label.
  void expand() {
    out_arcs_.clear();
    if (members_.size() == 1) {
      // One state: its label groups in place, repeats dropped.
      const StateArcs sa = arcs_of(members_[0]);
      for (int k = 0; k < sa.count;) {
        const int label = sa.arcs[k].in;
        group_.clear();
        for (; k < sa.count && sa.arcs[k].in == label; ++k)
          if (group_.empty() || group_.back() != sa.arcs[k].dest) group_.push_back(sa.arcs[k].dest);
        emit(label);
      }
      return;
    }
    size_t pairs = 0;
    for (const int s : members_) pairs += (size_t)in_->states[s].narcs;
    if (pairs <= kCostlessSortedPairs) {
      ++costless_counts.sorted;
      expand_sorted();
    } else if (max_label_ >= kCostlessDirectLabels) {
      ++costless_counts.merged;
      expand_merged();
    } else {
      // A row (and a run) per label up to the largest.
      const size_t labels = (size_t)max_label_ + 1, words = ((size_t)in_->nstates + 63) / 64;
      // The bitmap costs a step a pair, the labels' masks of the states, and
      // the words of the rows of the labels met (at most min(labels, pairs)
      // of them); the runs cost about two steps a pair more than that.
      if (labels * words <= kCostlessRowWords &&
          members_.size() * ((labels + 63) / 64) + std::min(labels, pairs) * words <= 2 * pairs) {
        ++costless_counts.rows;
        expand_rows();
      } else {
        ++costless_counts.runs;
        expand_runs(pairs);
      }
    }
  }

  // Few arcs: the (label, destination) pairs in order, repeats dropped.
  void expand_sorted() {
    keys_.clear();
    for (const int s : members_) {
      const StateArcs sa = arcs_of(s);
      for (int k = 0; k < sa.count; ++k) keys_.push_back(pair_key(sa.arcs[k]));
    }
    std::sort(keys_.begin(), keys_.end());
    for (size_t k = 0; k < keys_.size();) {
      const uint32_t label = (uint32_t)(keys_[k] >> 32);
      group_.clear();
      for (; k < keys_.size() && (uint32_t)(keys_[k] >> 32) == label; ++k)
        if (group_.empty() || group_.back() != (int)(uint32_t)keys_[k])
          group_.push_back((int)(uint32_t)keys_[k]);
      emit((int)label);
    }
  }

  // Labels too large to index: the members' arc lists, each in (label,
  // destination) order, merged through a heap of their current keys.
  void expand_merged() {
    keys_.clear();
    heap_.clear();
    cursors_.clear();
    for (const int s : members_) {
      const StateArcs sa = arcs_of(s);
      if (sa.count == 0) continue;
      heap_.push_back((int)cursors_.size());
      cursors_.push_back(Cursor{sa.arcs, sa.arcs + sa.count});
      keys_.push_back(pair_key(sa.arcs[0]));
    }
    // keys_[i] is cursor i's key; heap_ orders the cursors, least key first.
    const auto sink = [this](size_t i) {
      const size_t n = heap_.size();
      const int c = heap_[i];
      const uint64_t key = keys_[(size_t)c];
      for (;;) {
        size_t j = 2 * i + 1;
        if (j >= n) break;
        if (j + 1 < n && keys_[(size_t)heap_[j + 1]] < keys_[(size_t)heap_[j]]) ++j;
        if (keys_[(size_t)heap_[j]] >= key) break;
        heap_[i] = heap_[j];
        i = j;
      }
      heap_[i] = c;
    };
    for (size_t i = heap_.size() / 2; i-- > 0;) sink(i);
    int label = -1;
    group_.clear();
    while (!heap_.empty()) {
      const int c = heap_[0];
      const uint64_t key = keys_[(size_t)c];
      const int l = (int)(key >> 32), dest = (int)(uint32_t)key;
      if (l != label) {
        if (!group_.empty()) emit(label);
        group_.clear();
        label = l;
      }
      if (group_.empty() || group_.back() != dest) group_.push_back(dest);
      Cursor &cur = cursors_[(size_t)c];
      if (++cur.at == cur.end) {
        heap_[0] = heap_.back();
        heap_.pop_back();
      } else {
        keys_[(size_t)c] = pair_key(*cur.at);
      }
      if (!heap_.empty()) sink(0);
    }
    if (!group_.empty()) emit(label);
  }

  // Many arcs over few labels and states: a bit per (label, destination),
  // the rows of the labels the subset's states have read in label order and
  // cleared as read. Each state's arcs are read as words of that bitmap: a
  // word with one of its bits as the bit's number (4 bytes), a word with
  // more as its number and mask, repeats dropped; and its labels as a mask
  // of rows. Made for every state on first need, they take about a quarter
  // of the arcs they stand for (much less where a state's destinations lie
  // close together), so that a subset's arcs are read from a fast cache.
  void expand_rows() {
    const size_t labels = (size_t)max_label_ + 1, words = ((size_t)in_->nstates + 63) / 64;
    const size_t label_words = (labels + 63) / 64;
    if (rows_.empty()) make_rows();
    uint64_t *rows = rows_.data(), *touched = touched_.data();
    const uint64_t *state_labels = state_labels_.data(), *mask = multi_mask_.data();
    const uint32_t *single = single_bit_.data(), *multi = multi_word_.data();
    for (const int s : members_) {
      const uint64_t *l = state_labels + (size_t)s * label_words;
      for (size_t w = 0; w < label_words; ++w) touched[w] |= l[w];
      for (uint32_t k = single_at_[(size_t)s], end = single_at_[(size_t)s + 1]; k < end; ++k)
        rows[single[k] >> 6] |= 1ull << (single[k] & 63);
      for (uint32_t k = multi_at_[(size_t)s], end = multi_at_[(size_t)s + 1]; k < end; ++k)
        rows[multi[k]] |= mask[k];
    }
    for (size_t tw = 0; tw < label_words; ++tw) {
      for (uint64_t t = touched[tw]; t != 0; t &= t - 1) {
        const size_t r = tw * 64 + (size_t)__builtin_ctzll(t);
        group_.clear();
        take_bits(rows + r * words, 0, words);
        emit((int)r);
      }
      touched[tw] = 0;
    }
  }

  // The tables of expand_rows.
  void make_rows() {
    const size_t n = (size_t)in_->nstates, labels = (size_t)max_label_ + 1;
    const size_t words = (n + 63) / 64, label_words = (labels + 63) / 64;
    rows_.assign(labels * words, 0);
    touched_.assign(label_words, 0);
    state_labels_.assign(n * label_words, 0);
    single_at_.reserve(n + 1);
    multi_at_.reserve(n + 1);
    single_at_.push_back(0);
    multi_at_.push_back(0);
    for (size_t q = 0; q < n; ++q) {
      const StateArcs sa = arcs_of((int)q);
      uint64_t *l = state_labels_.data() + q * label_words;
      // In (label, destination) order the bits of one word stand together.
      for (int k = 0; k < sa.count;) {
        const size_t r = (size_t)sa.arcs[k].in;
        l[r / 64] |= 1ull << (r % 64);
        const size_t word = r * words + (size_t)sa.arcs[k].dest / 64;
        uint64_t m = 0;
        for (; k < sa.count && (size_t)sa.arcs[k].in == r &&
               (size_t)sa.arcs[k].dest / 64 == word - r * words;
             ++k)
          m |= 1ull << (sa.arcs[k].dest % 64);
        if ((m & (m - 1)) == 0) {
          single_bit_.push_back((uint32_t)(word * 64 + (size_t)__builtin_ctzll(m)));
        } else {
          multi_word_.push_back((uint32_t)word);
          multi_mask_.push_back(m);
        }
      }
      single_at_.push_back((uint32_t)single_bit_.size());
      multi_at_.push_back((uint32_t)multi_word_.size());
    }
  }

  // Otherwise: the destinations in one run per label, counted first; each
  // run's repeats dropped through a bitmap of the input's states, and its
  // destinations put in order by reading that bitmap over their span when
  // the span is short, else by a sort.
  void expand_runs(size_t pairs) {
    if (count_.empty()) count_.assign((size_t)max_label_ + 1, 0);
    if (seen_.empty()) seen_.assign(((size_t)in_->nstates + 63) / 64, 0);
    size_t *count = count_.data();
    touched_rows_.clear();
    for (const int s : members_) {
      const StateArcs sa = arcs_of(s);
      for (const AutArc *a = sa.arcs, *end = sa.arcs + sa.count; a < end; ++a) {
        const int r = a->in;
        if (count[r]++ == 0) touched_rows_.push_back(r);
      }
    }
    std::sort(touched_rows_.begin(), touched_rows_.end());
    // count[r] becomes the start of row r's run, then its end.
    size_t at = 0;
    for (const int r : touched_rows_) {
      const size_t c = count[r];
      count[r] = at;
      at += c;
    }
    run_.resize(pairs);
    int *run = run_.data();
    for (const int s : members_) {
      const StateArcs sa = arcs_of(s);
      for (const AutArc *a = sa.arcs, *end = sa.arcs + sa.count; a < end; ++a)
        run[count[a->in]++] = a->dest;
    }
    uint64_t *seen = seen_.data();
    size_t begin = 0;
    for (const int r : touched_rows_) {
      const size_t end = count[r];
      count[r] = 0;
      group_.clear();
      int low = INT_MAX, high = -1;
      for (size_t k = begin; k < end; ++k) {
        const int d = run[k];
        uint64_t &word = seen[(uint32_t)d >> 6];
        const uint64_t bit = 1ull << (d & 63);
        if (word & bit) continue;
        word |= bit;
        group_.push_back(d);
        low = std::min(low, d);
        high = std::max(high, d);
      }
      begin = end;
      const size_t first = (size_t)low >> 6, last = (size_t)high >> 6;
      if (last - first + 1 <= 4 * group_.size()) {
        group_.clear();
        take_bits(seen, first, last + 1);
      } else {
        for (const int d : group_) seen[(uint32_t)d >> 6] = 0;
        std::sort(group_.begin(), group_.end());
      }
      emit(r);
    }
  }

  // The numbers of the bits set in words [first, end) of bits, in order,
  // appended to group_; the words are cleared.
  void take_bits(uint64_t *bits, size_t first, size_t end) {
    for (size_t w = first; w < end; ++w) {
      uint64_t v = bits[w];
      if (v == 0) continue;
      bits[w] = 0;
      for (; v != 0; v &= v - 1) group_.push_back((int)(w * 64 + (size_t)__builtin_ctzll(v)));
    }
  }

  void emit(int label) {
    const int dest = intern(group_.data(), group_.size());
    out_arcs_.push_back(AutArc{label, label, 0.0f, dest});
  }

  // A subset of two states and more in the table: its hash and id.
  struct Slot {
    uint64_t hash;
    int id;  // -1 empty
  };

  struct Cursor {
    const AutArc *at, *end;
  };

  BasicRep *in_;
  int max_label_;
  std::vector<int> copy_of_;     // per input state, once a copy exists: its copy, -1 none
  std::vector<std::vector<AutArc>> copies_;
  std::vector<int> single_;      // per input state: the id of its subset alone, -1 none
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;  // the codes, subset after subset
  uint8_t *room_ = nullptr, *room_end_ = nullptr;   // the last block's room
  size_t block_size_ = 0;                           // the last block's planned size
  std::vector<const uint8_t *> code_at_;  // subset id's code: code_len_[id] bytes there
  std::vector<uint32_t> code_len_;
  std::vector<Slot> slots_;      // subsets of two states and more, by hash
  size_t used_ = 0;
  std::vector<int> members_;     // the states of the subset being expanded
  std::vector<AutArc> out_arcs_;
  std::vector<int> group_;       // one label's destinations
  // The sorted pairs and the heap merge.
  std::vector<uint64_t> keys_;
  std::vector<int> heap_;
  std::vector<Cursor> cursors_;
  // Rows and runs: a row per distinct label.
  std::vector<uint64_t> rows_;     // rows x words of the input's states
  std::vector<uint64_t> touched_;  // a bit by row
  std::vector<uint64_t> state_labels_;  // by state: a mask of its labels' rows
  std::vector<uint32_t> single_bit_;    // by state: its words of one bit, as the bit
  std::vector<uint32_t> single_at_;     // state q's: single_bit_[single_at_[q] ...[q + 1])
  std::vector<uint32_t> multi_word_;    // by state: its words of more bits, and their
  std::vector<uint64_t> multi_mask_;    // masks
  std::vector<uint32_t> multi_at_;
  std::vector<size_t> count_;      // by row: arcs, then a run's place
  std::vector<int> touched_rows_;
  std::vector<int> run_;
  std::vector<uint64_t> seen_;     // a bit per input state
};

}  // namespace

DetCostlessCounts det_costless_counts() { return costless_counts; }

Aut *det_costless_expanded(Aut *aut, bool consumed) {
  if (aut->type != 0 || aut->cls != &aut_basic_class) return nullptr;
  BasicRep *rep = (BasicRep *)aut->rep;
  const int n = rep->nstates;
  if (rep->start < 0 || rep->start >= n) return nullptr;
  int max_label = -1;
  for (int q = 0; q < n; ++q) {
    const BasicState &st = rep->states[q];
    for (int k = 0; k < st.narcs; ++k) {
      const AutArc &a = st.arcs[k];
      if (a.in != a.out || a.in < 0 || !det_zero_bits(a.cost) || a.dest < 0 || a.dest >= n)
        return nullptr;
      max_label = std::max(max_label, a.in);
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
    CostlessDeterminizer det(rep, consumed && aut->refcount == 1, max_label);
    det.run(b);
  }
  // What the lazy class reports.
  uint32_t known;
  const uint32_t values = aut->cls->props(aut, &known);
  b->values = b->known = AUTPropInputDeterministic;
  if (values & known & AUTPropPotentialsToFinal) b->values = b->known |= AUTPropPotentialsToFinal;
  return out;
}
