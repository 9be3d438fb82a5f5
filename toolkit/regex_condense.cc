// Condensing between the expression operators.
#include "toolkit/regex_condense.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "toolkit/regex_bounds.h"
#include "toolkit/regex_steps.h"

namespace {

uint64_t hash_states(const int *states, size_t n) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ (uint64_t)n;
  for (size_t i = 0; i < n; ++i) {
    h = (h ^ (uint32_t)states[i]) * 0xff51afd7ed558ccdull;
    h ^= h >> 29;
  }
  return h;
}

// Subsets numbered in order of first creation: those of one state by a
// table indexed by the state, the others interned by open addressing.
class SubsetTable {
 public:
  explicit SubsetTable(size_t states) : slots_(16, -1), single_(states, -1) {}

  // The number of the subset, new ones appended; -1 once the subsets would
  // hold more than budget states in all.
  int intern(const std::vector<int> &set, int64_t budget) {
    if (set.size() == 1) {
      int &id = single_[(size_t)set[0]];
      if (id == -1 && (int64_t)elements_.size() + 1 <= budget) id = add(set, 0);
      return id;
    }
    const uint64_t h = hash_states(set.data(), set.size());
    size_t i = (size_t)h & (slots_.size() - 1);
    for (; slots_[i] != -1; i = (i + 1) & (slots_.size() - 1)) {
      const int id = slots_[i];
      if (hashes_[(size_t)id] == h && size(id) == set.size() &&
          std::equal(set.begin(), set.end(), members(id)))
        return id;
    }
    if ((int64_t)(elements_.size() + set.size()) > budget) return -1;
    const int id = add(set, h);
    slots_[i] = id;
    if (2 * ++hashed_ > slots_.size()) grow();
    return id;
  }

  size_t count() const { return hashes_.size(); }
  const int *members(int id) const { return elements_.data() + first_[(size_t)id]; }
  size_t size(int id) const { return first_[(size_t)id + 1] - first_[(size_t)id]; }

 private:
  std::vector<int> elements_;
  std::vector<size_t> first_{0};
  std::vector<uint64_t> hashes_;  // of each subset (0 for one of one state)
  std::vector<int> slots_;        // the subsets of two states and more
  size_t hashed_ = 0;
  std::vector<int> single_;       // by state: the subset of it alone, -1 none yet

  int add(const std::vector<int> &set, uint64_t h) {
    const int id = (int)hashes_.size();
    elements_.insert(elements_.end(), set.begin(), set.end());
    first_.push_back(elements_.size());
    hashes_.push_back(h);
    return id;
  }

  void grow() {
    std::vector<int> slots(slots_.size() * 2, -1);
    for (size_t id = 0; id < hashes_.size(); ++id) {
      if (size((int)id) == 1) continue;
      size_t i = (size_t)hashes_[id] & (slots.size() - 1);
      while (slots[i] != -1) i = (i + 1) & (slots.size() - 1);
      slots[i] = (int)id;
    }
    slots_.swap(slots);
  }
};

// The machine regex_subsets_within reads, read once: its labels ascending,
// every state's steps (the rank of the label among them << 32 |
// destination), whether it is final, its potential as a subset passes it
// on, its start, and whether its potentials are known to be its distances
// to a final state (which its determinization keeps).
struct SubsetInput {
  std::vector<int> labels;
  std::vector<uint64_t> steps;
  std::vector<size_t> first;  // state s's steps are [first[s], first[s + 1])
  std::vector<char> final;
  std::vector<float> potential;
  int start = -1;
  bool potentials_to_final = false;
};

// Reads aut when regex_subsets_within can take it: a costless acceptor with
// a start, every arc labelled alike on both sides, no epsilon arc, no arc of
// cost +Infinity.
bool read_subset_input(Aut *aut, SubsetInput *in) {
  if (aut->type != 0 || !aut_class_flags(aut->cls, AUTClassHasNumstates)) return false;
  in->start = aut->cls->start(aut);
  if (in->start == -1) return false;
  const int n = aut->cls->numstates(aut);
  // The arcs counted first, so that the steps are written once; the labels
  // ranked through a table indexed by label while they are small
  // (kRegexLabelTableSlack), else through a hash map.
  size_t arcs_in_all = 0;
  int smallest = 0, largest = 0;
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    const int m = aut->cls->arcs(aut, s, &arcs);
    arcs_in_all += (size_t)m;
    for (int k = 0; k < m; ++k) {
      smallest = std::min(smallest, arcs[k].in);
      largest = std::max(largest, arcs[k].in);
    }
  }
  const bool small = smallest >= 0 && (size_t)largest <= 4 * arcs_in_all + kRegexLabelTableSlack;
  std::vector<int> rank_of(small ? (size_t)largest + 1 : 0, -1);
  std::unordered_map<int, int> ranks;
  in->first.assign(1, 0);
  in->first.reserve((size_t)n + 1);
  in->final.resize((size_t)n);
  in->potential.resize((size_t)n);
  in->steps.reserve(arcs_in_all);
  in->labels.clear();
  for (int s = 0; s < n; ++s) {
    const float f = aut->cls->final(aut, s);
    if (f != 0.0f && f != kAutInfinity) return false;
    in->final[(size_t)s] = f != kAutInfinity;
    in->potential[(size_t)s] = cost_add(aut->cls->potential(aut, s), 0.0f);
    AutArc *arcs;
    const int m = aut->cls->arcs(aut, s, &arcs);
    for (int k = 0; k < m; ++k) {
      if (arcs[k].in != arcs[k].out || arcs[k].in == 0 || arcs[k].cost != 0.0f) return false;
      int &r = small ? rank_of[(size_t)arcs[k].in] : ranks.emplace(arcs[k].in, -1).first->second;
      if (r == -1) {
        r = 0;
        in->labels.push_back(arcs[k].in);
      }
      in->steps.push_back((uint64_t)(uint32_t)arcs[k].in << 32 | (uint32_t)arcs[k].dest);
    }
    in->first.push_back(in->steps.size());
  }
  std::sort(in->labels.begin(), in->labels.end());
  for (size_t i = 0; i < in->labels.size(); ++i)
    (small ? rank_of[(size_t)in->labels[i]] : ranks[in->labels[i]]) = (int)i;
  for (uint64_t &step : in->steps) {
    const int label = (int)(step >> 32);
    const int rank = small ? rank_of[(size_t)label] : ranks[label];
    step = (uint64_t)(uint32_t)rank << 32 | (uint32_t)step;
  }
  uint32_t known;
  const uint32_t props = aut->cls->props(aut, &known);
  in->potentials_to_final = (props & known & AUTPropPotentialsToFinal) != 0;
  return true;
}

// The minimal machine of the deterministic costless acceptor det (its
// reference consumed) with its final states without arcs kept apart: each
// gets an arc with a label of its own into one new final state while the
// machine is minimized, and loses it afterwards. nullptr (det released)
// when those labels would pass the largest int.
Aut *minimized_ends_apart(Aut *det, RegexBudget *work) {
  const int n = det->cls->numstates(det);
  int largest = 0;
  std::vector<int> ends;
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    const int m = det->cls->arcs(det, s, &arcs);
    for (int k = 0; k < m; ++k) largest = std::max(largest, arcs[k].in);
    if (m == 0 && det->cls->final(det, s) != kAutInfinity) ends.push_back(s);
  }
  if (ends.size() < 2) return regex_minimized(det, work);
  if ((int64_t)largest + (int64_t)ends.size() >= INT_MAX) {
    aut_release(det);
    return nullptr;
  }
  det = regex_editable(det);
  const int sink = det->cls->addstates(det, 1);
  det->cls->setfinal(det, sink, 0.0f);
  for (size_t i = 0; i < ends.size(); ++i) {
    const int label = largest + 1 + (int)i;
    const AutArc mark = {label, label, 0.0f, sink};
    det->cls->addarcs(det, ends[i], &mark, 1);
  }
  Aut *min = regex_minimized(det, work);
  const int k = min->cls->numstates(min);
  int end = -1;
  std::vector<AutArc> kept;
  for (int s = 0; s < k; ++s) {
    AutArc *arcs;
    const int m = min->cls->arcs(min, s, &arcs);
    kept.clear();
    for (int j = 0; j < m; ++j) {
      if (arcs[j].in > largest)
        end = arcs[j].dest;
      else
        kept.push_back(arcs[j]);
    }
    if ((int)kept.size() != m) min->cls->setarcs(min, s, kept.data(), (int)kept.size());
  }
  if (end != -1) min->cls->deletestates(min, &end, 1);
  return min;
}

// The most states that the subsets of a machine of n states may hold in all
// for the purpose; 0 for none.
int64_t subset_budget(RegexCondensePurpose purpose, int64_t n) {
  switch (purpose) {
    case kRegexResult:
    case kRegexUnion: return kRegexResultOverlap * n;
    case kRegexOperand: return std::max(kRegexOperandOverlap * n, kRegexOperandFloor);
    case kRegexBesideLarge: return kRegexBesideLargeFloor;
    default: return INT64_MAX;
  }
}

}  // namespace

namespace {

// The subset construction of regex_subsets_within on its input read: the
// deterministic machine, or nullptr with over set once the subsets pass the
// budget (or the work is spent), or nullptr with over clear when they share
// what check says they must not.
Aut *subsets_of(const SubsetInput &in, int64_t budget, RegexShared check, bool &over,
                bool arcs_too, RegexBudget *work) {
  over = false;
  if (!regex_charge(work, (int64_t)(in.final.size() + in.steps.size()))) {
    over = true;
    return nullptr;
  }
  SubsetTable table(in.final.size());
  // The states of aut met in a subset of the kind checked.
  std::vector<char> met(check != RegexShared::kUnchecked ? in.final.size() : 0, 0);
  auto end = [&](size_t q) { return in.final[q] && in.first[q] == in.first[q + 1]; };
  std::vector<int> set{in.start};
  if (table.intern(set, budget) == -1) {
    over = true;
    return nullptr;
  }
  // The arcs read are bounded as the states held are: the same multiple of
  // the machine's own (a subset of few states with many arcs each costs its
  // arcs).
  const double states = (double)std::max<size_t>(in.final.size(), 1);
  const double arcs_budget =
      budget == INT64_MAX ? 1e300
      : arcs_too          ? (double)budget
                          : (double)budget / states * ((double)in.steps.size() + states);
  double arcs_read = 0;
  // The destinations of a subset's steps, one bucket a label.
  std::vector<std::vector<int>> buckets(in.labels.size());
  // The last (subset, label) pair each state was put in a bucket for: a
  // destination that many members share enters its bucket about once, so
  // that the sorts do not work on its repeats.
  std::vector<uint64_t> last(in.final.size(), UINT64_MAX);
  const uint64_t label_count = in.labels.size();
  std::vector<uint32_t> touched;
  std::vector<AutArc> arcs;
  Aut *r = AUTNewEmpty(0, &aut_basic_class);
  for (size_t id = 0; id < table.count(); ++id) {
    float final_cost = kAutInfinity, potential = kAutInfinity;
    const size_t size = table.size((int)id);
    const int *members = table.members((int)id);
    touched.clear();
    // The work of this subset: the arcs of its members read, and the states
    // of the subsets it leads to looked up.
    int64_t units = 0;
    bool ends_only = check == RegexShared::kEnds;
    for (size_t i = 0; i < size && ends_only; ++i) ends_only = end((size_t)members[i]);
    for (size_t i = 0; i < size; ++i) {
      const size_t q = (size_t)members[i];
      if ((check == RegexShared::kFinals && in.final[q]) || ends_only) {
        if (met[q]) {
          aut_release(r);
          return nullptr;
        }
        met[q] = 1;
      }
      arcs_read += (double)(in.first[q + 1] - in.first[q]);
      units += (int64_t)(in.first[q + 1] - in.first[q]);
      if (arcs_read > arcs_budget) {
        over = true;
        aut_release(r);
        return nullptr;
      }
      if (in.final[q]) final_cost = 0.0f;
      if (in.potential[q] < potential) potential = in.potential[q];
      for (size_t k = in.first[q]; k < in.first[q + 1]; ++k) {
        const uint32_t rank = (uint32_t)(in.steps[k] >> 32);
        if (buckets[rank].empty()) touched.push_back(rank);
        const int dest = (int)(uint32_t)in.steps[k];
        const uint64_t key = (uint64_t)id * label_count + rank;
        if (last[(size_t)dest] == key) continue;
        last[(size_t)dest] = key;
        buckets[rank].push_back(dest);
      }
    }
    if (!std::is_sorted(touched.begin(), touched.end())) std::sort(touched.begin(), touched.end());
    arcs.clear();
    for (uint32_t rank : touched) {
      std::vector<int> &dests = buckets[rank];
      if (!std::is_sorted(dests.begin(), dests.end())) std::sort(dests.begin(), dests.end());
      dests.erase(std::unique(dests.begin(), dests.end()), dests.end());
      units += (int64_t)dests.size();
      const int dest = table.intern(dests, budget);
      dests.clear();
      if (dest == -1) {
        over = true;
        for (std::vector<int> &b : buckets) b.clear();
        aut_release(r);
        return nullptr;
      }
      arcs.push_back(AutArc{in.labels[rank], in.labels[rank], 0.0f, dest});
    }
    if (!regex_charge(work, units)) {
      over = true;
      aut_release(r);
      return nullptr;
    }
    // The states met so far are added at once, so that the result grows by
    // chunks.
    const int have = r->cls->numstates(r);
    if ((int64_t)table.count() > have) r->cls->addstates(r, (int)table.count() - have);
    r->cls->setfinal(r, (int)id, final_cost);
    r->cls->setpotential(r, (int)id, potential);
    if (!arcs.empty()) r->cls->setarcs(r, (int)id, arcs.data(), (int)arcs.size());
  }
  r->cls->setstart(r, 0);
  uint32_t props = AUTPropInputDeterministic;
  if (in.potentials_to_final) props |= AUTPropPotentialsToFinal;
  r->cls->setprops(r, props, props);
  return r;
}

}  // namespace

Aut *regex_subsets_within(Aut *aut, int64_t budget, RegexShared check, bool *exceeded,
                          bool arcs_too, RegexBudget *work) {
  bool ignored;
  bool &over = exceeded != nullptr ? *exceeded : ignored;
  over = false;
  SubsetInput in;
  if (!read_subset_input(aut, &in)) return nullptr;
  return subsets_of(in, budget, check, over, arcs_too, work);
}

Aut *regex_word_trie(const std::vector<RegexWord> &words) {
  // The words sorted: those that share a prefix stand together, and below a
  // prefix its ways on stand in the order of their labels, the words that
  // end there first.
  std::vector<int> order(words.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = (int)i;
  auto begin = [&](int w) { return words[(size_t)w].labels; };
  auto end = [&](int w) { return words[(size_t)w].labels + words[(size_t)w].n; };
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    return std::lexicographical_compare(begin(x), end(x), begin(y), end(y));
  });
  // A state: the words [first, last) of the order that share its prefix of
  // length depth; states numbered as they are met.
  struct Prefix {
    size_t first, last;
    int depth;
  };
  std::vector<Prefix> states{{0, order.size(), 0}};
  Aut *r = AUTNewEmpty(0, &aut_basic_class);
  std::vector<AutArc> arcs;
  for (size_t id = 0; id < states.size(); ++id) {
    const Prefix p = states[id];
    size_t i = p.first;
    bool ends = false;
    for (; i < p.last && words[(size_t)order[i]].n == p.depth; ++i) ends = true;
    arcs.clear();
    while (i < p.last) {
      const int label = words[(size_t)order[i]].labels[p.depth];
      size_t j = i + 1;
      while (j < p.last && words[(size_t)order[j]].labels[p.depth] == label) ++j;
      arcs.push_back(AutArc{label, label, 0.0f, (int)states.size()});
      states.push_back(Prefix{i, j, p.depth + 1});
      i = j;
    }
    const int have = r->cls->numstates(r);
    if ((int64_t)states.size() > have) r->cls->addstates(r, (int)states.size() - have);
    r->cls->setfinal(r, (int)id, ends ? 0.0f : kAutInfinity);
    r->cls->setpotential(r, (int)id, 0.0f);
    if (!arcs.empty()) r->cls->setarcs(r, (int)id, arcs.data(), (int)arcs.size());
  }
  r->cls->setstart(r, 0);
  r->cls->setprops(r, AUTPropInputDeterministic, AUTPropInputDeterministic);
  return r;
}

Aut *regex_condensed_words(const std::vector<RegexWord> &words, RegexCondenseForm form,
                           RegexBudget *work) {
  // The union's machine keeps every state of the words' chains but their
  // starts, beside its own start: at least as many states as letters.
  int64_t letters = 0;
  std::vector<int> first;
  for (const RegexWord &w : words) {
    letters += w.n;
    if (w.n > 0) first.push_back(w.labels[0]);
  }
  std::sort(first.begin(), first.end());
  const bool deterministic = std::adjacent_find(first.begin(), first.end()) == first.end();
  if (form == RegexCondenseForm::kFinalsApart || deterministic ||
      letters < kRegexCondenseFromStates)
    return nullptr;
  // Each state of the union is in one subset, which holds no two ends of
  // one chain: the subsets fit every bound of the condensing, and share
  // no end.
  Aut *det = regex_word_trie(words);
  if (!regex_charge_size(work, det)) {
    aut_release(det);
    return nullptr;
  }
  return form == RegexCondenseForm::kPlain ? regex_minimized(det, work)
                                           : minimized_ends_apart(det, work);
}

Aut *regex_determinized(Aut *aut, RegexBudget *work) {
  SubsetInput in;
  if (!read_subset_input(aut, &in)) {
    Aut *det = AUTDeterminizeMode(aut, AUTConsume);
    regex_charge_size(work, det);
    return regex_within(work, det);
  }
  // The input is no longer needed once read.
  aut_release(aut);
  bool over = false;
  return subsets_of(in, INT64_MAX, RegexShared::kUnchecked, over, false, work);
}

Aut *regex_determinized_within(Aut *aut, int64_t most, bool arcs_count, int64_t *counted,
                               RegexBudget *work) {
  Aut *d = AUTDeterminizeMode(aut, AUTDelay);
  // Under a budget, the work of the lazy determinization's merges is read
  // from it as each state is expanded: the subsets' elements and the input
  // arcs they read.
  if (work != nullptr && d->cls != &aut_determinize_class) {
    aut_release(d);
    return nullptr;
  }
  Aut *r = AUTNewEmpty(aut->type, &aut_basic_class);
  const int start = d->cls->start(d);
  int64_t known = start + 1, arcs_made = 0, done = 0;
  for (int64_t s = 0; s < known; ++s) {
    AutArc *arcs;
    const int n = d->cls->arcs(d, (int)s, &arcs);
    for (int k = 0; k < n; ++k)
      if ((int64_t)arcs[k].dest >= known) known = (int64_t)arcs[k].dest + 1;
    if (arcs_count) arcs_made += n;
    if (work != nullptr) {
      const DetMergeCounts c = determinize_merge_counts(d);
      const int64_t now = (int64_t)c.elements + (int64_t)c.arcs;
      if (!work->charge(now - done + 1 + n)) {
        aut_release(r);
        aut_release(d);
        return nullptr;
      }
      done = now;
    }
    if (known + arcs_made > most) {
      if (counted != nullptr) *counted = known + arcs_made;
      aut_release(r);
      aut_release(d);
      return nullptr;
    }
    const int have = r->cls->numstates(r);
    if (known > have) r->cls->addstates(r, (int)(known - have));
    r->cls->setfinal(r, (int)s, d->cls->final(d, (int)s));
    r->cls->setpotential(r, (int)s, d->cls->potential(d, (int)s));
    if (n > 0) r->cls->setarcs(r, (int)s, arcs, n);
  }
  if (counted != nullptr) *counted = known + arcs_made;
  if (start != -1) r->cls->setstart(r, start);
  uint32_t known_props;
  const uint32_t values = d->cls->props(d, &known_props);
  r->cls->setprops(r, values & known_props, known_props);
  aut_release(d);
  return r;
}

Aut *regex_minimized(Aut *det, RegexBudget *work) {
  regex_charge_size(work, det, kRegexMinimizePasses);
  return AUTMinimize(det, AUTConsume);
}

Aut *regex_minimized_encoded(Aut *aut, int mode, int64_t most, RegexBudget *work) {
  struct Bounds {
    int64_t most;
    RegexBudget *work;
  } bounds{most, work};
  // The codes determinized by the toolkit's subsets, where they take them
  // (else by the library's determinization, its machine counted), the
  // minimization counted too. With nothing to count or bound, by the
  // library's determinization, which gives the same machine and takes a
  // costless input whole.
  auto determinize = [](Aut *coded, void *context) -> Aut * {
    const Bounds &b = *(const Bounds *)context;
    if (b.work == nullptr && b.most == INT64_MAX) return AUTDeterminizeMode(coded, AUTConsume);
    bool over = false;
    Aut *det =
        regex_subsets_within(coded, b.most, RegexShared::kUnchecked, &over, false, b.work);
    if (det == nullptr && !over && b.most == INT64_MAX) {
      det = AUTDeterminizeMode(coded, AUTConsume);
      regex_charge_size(b.work, det);
    } else {
      aut_release(coded);
    }
    if (det != nullptr) regex_charge_size(b.work, det, kRegexMinimizePasses);
    return det;
  };
  return aut_minimize_encoded_by(aut, mode, determinize, &bounds);
}

Aut *regex_condensed_in_walk_order(Aut *aut, int64_t budget, RegexBudget *work) {
  Aut *det = regex_subsets_within(aut, budget, RegexShared::kUnchecked, nullptr, false, work);
  return det == nullptr ? nullptr : regex_minimized(det, work);
}

Aut *regex_condensed_or_null(Aut *aut, RegexCondensePurpose purpose, RegexCondenseForm form,
                             RegexBudget *work) {
  if (aut->type != 0 || !aut_class_flags(aut->cls, AUTClassHasNumstates)) return nullptr;
  const int n = aut->cls->numstates(aut);
  const int from = purpose == kRegexBesideLarge ? 2 : kRegexCondenseFromStates;
  if (n < from || aut->cls->start(aut) == -1) return nullptr;
  // A result of a closure or power known to be acyclic that is not
  // deterministic is left as it is: the final condensing determinizes it
  // once, and determinized between the operators too it would only lose the
  // states that minimization merges. (Asked alone, determinism is decided at
  // the first state that lacks it.) A union is condensed once its run is
  // complete, which spares every later step the fan-out of its operands'
  // starts.
  uint32_t known;
  const uint32_t values = aut->cls->props(aut, &known);
  if (purpose == kRegexResult && (known & values & AUTPropAcyclic) &&
      AUTQueryProps(aut, AUTPropInputDeterministic) == 0)
    return nullptr;
  const uint32_t wanted = AUTPropCostless | AUTPropNoEps | AUTPropInputDeterministic;
  uint32_t props = AUTQueryProps(aut, wanted);
  if ((props & (AUTPropCostless | AUTPropNoEps)) != (AUTPropCostless | AUTPropNoEps))
    return nullptr;
  const bool deterministic = (props & AUTPropInputDeterministic) != 0;
  if (purpose == kRegexResult && !deterministic && AUTQueryProps(aut, AUTPropAcyclic) != 0)
    return nullptr;
  Aut *min;
  // Kept apart, a machine is condensed where its subsets hardly overlap (a
  // list of words: each state in one subset), which the first subsets tell,
  // and only a sparse one (a list of words has about one arc a state): where
  // each state has many arcs, the first subsets alone cost a read of it.
  const int64_t apart_budget = kRegexApartOverlap * (int64_t)n;
  if (form != RegexCondenseForm::kPlain) {
    int64_t arcs = 0;
    for (int s = 0; s < n; ++s) {
      AutArc *a;
      arcs += aut->cls->arcs(aut, s, &a);
    }
    if (arcs > kRegexApartArcsPerState * (int64_t)n) return nullptr;
  }
  if (form == RegexCondenseForm::kFinalsApart) {
    // A deterministic machine is its own subsets: nothing to gain.
    if (deterministic) return nullptr;
    min = regex_subsets_within(aut, apart_budget, RegexShared::kFinals, nullptr, false, work);
  } else if (purpose == kRegexDeterminizedAnyway && !deterministic) {
    // Determinized in any case: as the defined steps determinize it, then
    // minimized (counted as the toolkit's subsets, which are the same).
    Aut *det = work == nullptr
                   ? AUTDeterminizeMode(aut, AUTNorm)
                   : regex_subsets_within(aut, INT64_MAX, RegexShared::kUnchecked, nullptr, false,
                                          work);
    min = det == nullptr ? nullptr : regex_minimized(det, work);
  } else {
    const bool plain = form == RegexCondenseForm::kPlain;
    if (plain && deterministic && purpose != kRegexBesideLarge && aut->refcount == 1) {
      // Minimized in place: no one else holds it.
      return regex_minimized(aut, work);
    }
    // Else on a copy (or on the subsets): a machine that someone else holds
    // too, such as an operand that stays the caller's, is left as it is.
    const RegexShared check = plain ? RegexShared::kUnchecked : RegexShared::kEnds;
    const int64_t most = plain ? subset_budget(purpose, n) : apart_budget;
    Aut *det = deterministic ? regex_basic_copy(aut)
                             : regex_subsets_within(aut, most, check, nullptr, false, work);
    // Results whose subsets are few but large: the library's
    // determinization, whose merges take them faster.
    if (det == nullptr && plain && purpose == kRegexResult && !regex_spent(work))
      det = regex_determinized_within(aut, kRegexPowerSubsets * (int64_t)n, false, nullptr, work);
    min = det == nullptr ? nullptr
          : plain        ? regex_minimized(det, work)
                         : minimized_ends_apart(det, work);
  }
  if (min == nullptr) return nullptr;
  if (purpose == kRegexBesideLarge && min->cls->numstates(min) > n) {
    aut_release(min);
    return nullptr;
  }
  aut_release(aut);
  return min;
}

Aut *regex_condensed(Aut *aut, RegexCondensePurpose purpose, RegexCondenseForm form,
                     RegexBudget *work) {
  Aut *min = regex_condensed_or_null(aut, purpose, form, work);
  return min != nullptr ? min : aut;
}

bool regex_same_machine(Aut *x, Aut *y) {
  const int n = x->cls->numstates(x);
  if (y->cls->numstates(y) != n || x->cls->start(x) != y->cls->start(y)) return false;
  for (int s = 0; s < n; ++s) {
    const float fx = x->cls->final(x, s), fy = y->cls->final(y, s);
    if (memcmp(&fx, &fy, sizeof fx) != 0) return false;
    AutArc *ax, *ay;
    const int m = x->cls->arcs(x, s, &ax);
    if (y->cls->arcs(y, s, &ay) != m) return false;
    for (int k = 0; k < m; ++k)
      if (ax[k].in != ay[k].in || ax[k].out != ay[k].out || ax[k].dest != ay[k].dest ||
          memcmp(&ax[k].cost, &ay[k].cost, sizeof(float)) != 0)
        return false;
  }
  return true;
}

bool regex_isomorphic(Aut *x, Aut *y) {
  const int n = x->cls->numstates(x);
  if (y->cls->numstates(y) != n) return false;
  const int sx = x->cls->start(x), sy = y->cls->start(y);
  if ((sx == -1) != (sy == -1)) return false;
  if (sx == -1) return true;
  std::vector<int> to((size_t)n, -1), from((size_t)n, -1);
  std::vector<int> todo{sx};
  to[(size_t)sx] = sy;
  from[(size_t)sy] = sx;
  auto key = [](const AutArc &a) { return std::tuple(a.in, a.out, a.cost); };
  auto by_key = [&](const AutArc &p, const AutArc &q) { return key(p) < key(q); };
  std::vector<AutArc> ax, ay;
  while (!todo.empty()) {
    const int p = todo.back(), q = to[(size_t)todo.back()];
    todo.pop_back();
    const float fp = x->cls->final(x, p), fq = y->cls->final(y, q);
    if (memcmp(&fp, &fq, sizeof fp) != 0) return false;
    AutArc *arcs;
    int m = x->cls->arcs(x, p, &arcs);
    ax.assign(arcs, arcs + m);
    if (y->cls->arcs(y, q, &arcs) != m) return false;
    ay.assign(arcs, arcs + m);
    std::sort(ax.begin(), ax.end(), by_key);
    std::sort(ay.begin(), ay.end(), by_key);
    for (int k = 0; k < m; ++k) {
      const AutArc &a = ax[(size_t)k], &b = ay[(size_t)k];
      if (a.in != b.in || a.out != b.out || memcmp(&a.cost, &b.cost, sizeof a.cost) != 0)
        return false;
      if (k > 0 && key(ax[(size_t)k - 1]) == key(a)) return false;  // not deterministic
      if (to[(size_t)a.dest] == -1 && from[(size_t)b.dest] == -1) {
        to[(size_t)a.dest] = b.dest;
        from[(size_t)b.dest] = a.dest;
        todo.push_back(a.dest);
      } else if (to[(size_t)a.dest] != b.dest) {
        return false;
      }
    }
  }
  return true;
}
