// Word lists to minimal acceptors: the incremental construction over sorted
// strings, and the numbering of the result.
#include "automaton/wordlist.h"

#include <algorithm>
#include <climits>

namespace {

// Folds x into h with the golden-ratio constant and two shifts of h, so the order of the folded
// values matters.
uint64_t mix(uint64_t h, uint64_t x) {
  h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

// Compares two label strings: label by label, a proper prefix first.
int compare_words(const int *a, size_t na, const int *b, size_t nb) {
  // A shared prefix decides by length: {1, 2} sorts before {1, 2, 3}, and {1, 3} sorts after both.
  size_t n = std::min(na, nb);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

}  // namespace

// The register has 1024 empty (-1) slots, a power of two for the masks; path_ holds the root's
// open state.
AutWordListBuilder::AutWordListBuilder() : register_(1024, -1), path_(1) {}

// Hash of a state from its finality and arcs; closed and open states hash
// alike.
template <class Arc>
static uint64_t state_hash(bool final, const Arc *arcs, size_t n) {
  // Final and non-final states use different seeds; arcs are folded in order, then the bits are
  // mixed.
  uint64_t h = final ? 0x51ed27u : 0x2545f491u;
  for (size_t i = 0; i < n; ++i)
    h = mix(h, ((uint64_t)(uint32_t)arcs[i].label << 32) | (uint32_t)arcs[i].dest);
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 32;
  return h;
}

// Doubles the register and re-inserts every closed state with linear probing; the size stays a
// power of two, so the mask still works.
void AutWordListBuilder::grow_register() {
  std::vector<int> bigger(register_.size() * 2, -1);
  const size_t mask = bigger.size() - 1;
  const int n = (int)final_.size();
  for (int s = 0; s < n; ++s) {
    const size_t f = first_[s];
    size_t i = state_hash(final_[s] != 0, closed_.data() + f, first_[s + 1] - f) & mask;
    while (bigger[i] != -1) i = (i + 1) & mask;
    bigger[i] = s;
  }
  register_.swap(bigger);
}

// The closed state equal to o: found in the register, or made and
// registered.
int AutWordListBuilder::close(const Open &o) {
  // Linear probing from the hash slot; a match needs the same finality and the same labels and
  // destinations in order, so equal states share one id.
  const size_t mask = register_.size() - 1;
  const size_t n = o.arcs.size();
  size_t i = state_hash(o.final, o.arcs.data(), n) & mask;
  for (;; i = (i + 1) & mask) {
    const int s = register_[i];
    if (s == -1) break;
    const size_t f = first_[s];
    if ((final_[s] != 0) != o.final || first_[s + 1] - f != n) continue;
    bool same = true;
    for (size_t k = 0; k < n && same; ++k)
      same = closed_[f + k].label == o.arcs[k].label && closed_[f + k].dest == o.arcs[k].dest;
    if (same) return s;
  }
  // A new state's arcs are appended to closed_, with first_[id] .. first_[id + 1] marking them.
  if (final_.size() >= (size_t)INT_MAX) aut_fatalf("memory allocation failed");
  const int id = (int)final_.size();
  if (first_.empty()) first_.push_back(0);
  closed_.insert(closed_.end(), o.arcs.begin(), o.arcs.end());
  first_.push_back(closed_.size());
  final_.push_back(o.final ? 1 : 0);
  register_[i] = id;
  // Keeping the load at most one half leaves empty slots, so every probe ends.
  if (++registered_ * 2 > register_.size()) grow_register();
  return id;
}

// Closes the open states deeper than depth, deepest first.
void AutWordListBuilder::close_down_to(size_t depth) {
  // Open state d hangs off the last arc of open state d - 1. That arc gets the closed id, and
  // state d is cleared for reuse.
  for (size_t d = previous_.size(); d > depth; --d) {
    path_[d - 1].arcs.back().dest = close(path_[d]);
    path_[d].final = false;
    path_[d].arcs.clear();
  }
}

// p is the length of the prefix shared with the previous string. After {1, 2, 3}, adding {1, 2, 5}
// gives p = 2: open state 3 is closed, open state 2 gets an arc labelled 5, and open state 3 is
// marked final again.
void AutWordListBuilder::add(const int *labels, size_t n) {
  size_t p = 0;
  const size_t m = previous_.size();
  while (p < n && p < m && labels[p] == previous_[p]) ++p;
  if (any_) {
    if (p == n && p == m) return;  // a repeat
    // A proper prefix of the previous string, or a string smaller at the first difference, sorts
    // earlier and is refused.
    if (p == n || (p < m && labels[p] < previous_[p]))
      aut_fatalf("strings out of order -- AutWordListBuilder");
  }
  any_ = true;
  close_down_to(p);
  if (path_.size() < n + 1) path_.resize(n + 1);
  for (size_t i = p; i < n; ++i) path_[i].arcs.push_back(OpenArc{labels[i], -1});
  path_[n].final = true;
  previous_.assign(labels, labels + n);
}

Aut *AutWordListBuilder::finish() {
  Aut *a = AUTNewEmpty(0, &aut_basic_class);
  if (!any_) return a;
  close_down_to(0);
  // The root is closed last, and its id is the start.
  const int start = close(path_[0]);
  const int n = (int)final_.size();

  // Breadth-first numbering from the start; the final state without arcs
  // (there is at most one) is held back for the last number.
  int leaf = -1;
  for (int s = 0; s < n && leaf == -1; ++s)
    if (final_[s] && first_[s + 1] == first_[s] && s != start) leaf = s;
  std::vector<int> order;
  order.reserve((size_t)n);
  std::vector<int> number((size_t)n, -1);
  number[start] = 0;
  order.push_back(start);
  // order doubles as the queue: each state gets the next number when it is first reached.
  for (size_t q = 0; q < order.size(); ++q) {
    const int s = order[q];
    for (size_t k = first_[s]; k < first_[s + 1]; ++k) {
      const int d = closed_[k].dest;
      if (number[d] != -1 || d == leaf) continue;
      number[d] = (int)order.size();
      order.push_back(d);
    }
  }
  if (leaf != -1) {
    number[leaf] = (int)order.size();
    order.push_back(leaf);
  }

  a->cls->addstates(a, n);
  a->cls->setstart(a, 0);
  std::vector<AutArc> arcs;
  for (int t = 0; t < n; ++t) {
    const int s = order[t];
    if (final_[s]) a->cls->setfinal(a, t, 0.0f);
    arcs.clear();
    for (size_t k = first_[s]; k < first_[s + 1]; ++k) {
      const int l = closed_[k].label;
      arcs.push_back(AutArc{l, l, 0.0f, number[closed_[k].dest]});
    }
    if (!arcs.empty()) a->cls->setarcs(a, t, arcs.data(), (int)arcs.size());
  }
  // Strings arrive sorted, so each state's arcs were appended in rising label order. Every arc has
  // equal input and output labels and cost 0.
  const uint32_t facts = AUTPropInputSorted | AUTPropOutputSorted | AUTPropTrim | AUTPropAcyclic |
                         AUTPropNoEps | AUTPropNoInputEps | AUTPropNoOutputEps |
                         AUTPropCostless | AUTPropNonNegative | AUTPropInputDeterministic;
  a->cls->setprops(a, facts, facts);

  *this = AutWordListBuilder();
  return a;
}

void AutWordList::add(const int *labels, size_t n) {
  // All labels share one vector; ends_[i] is the end offset of word i.
  labels_.insert(labels_.end(), labels, labels + n);
  ends_.push_back(labels_.size());
}

const int *AutWordList::word(size_t i, size_t *n) const {
  const size_t begin = i == 0 ? 0 : ends_[i - 1];
  *n = ends_[i] - begin;
  return labels_.data() + begin;
}

Aut *AutWordList::acceptor() {
  const size_t count = size();
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  auto less = [this](size_t x, size_t y) {
    size_t nx, ny;
    const int *wx = word(x, &nx), *wy = word(y, &ny);
    return compare_words(wx, nx, wy, ny) < 0;
  };
  // The sort is skipped when the words are already in order. Duplicates are passed on, and
  // builder.add ignores repeats.
  if (!std::is_sorted(order.begin(), order.end(), less))
    std::sort(order.begin(), order.end(), less);
  AutWordListBuilder builder;
  for (size_t i : order) {
    size_t n;
    const int *w = word(i, &n);
    builder.add(w, n);
  }
  // The strings are no longer needed: their memory serves the machine.
  std::vector<size_t>().swap(order);
  *this = AutWordList();
  return builder.finish();
}
