// The flat merge of determinization.
//
// When every element of a subset has the empty residual and cost +0, and the
// arcs of each of its states have equal labels on both sides, cost +0, and
// stand in (label, destination) order, the fast merge's groups are, label by
// label in ascending order, the distinct destinations in ascending order,
// each with cost 0 (the sums 0 + 0), and the arcs carry cost 0. Those groups
// are gathered here without a merge: the destinations are dropped into one
// bucket per label, and each bucket in turn is put in order through a bitmap
// of the input's states, which is cleared as it is read. Large subsets of
// states with many arcs (the encoded rule machines) cost a few steps per arc
// instead of a heap step, and every step stays within a small, hot area.
#include <algorithm>

#include "automaton/bounds.h"
#include "automaton/determinize_rep.h"

// A label's destinations in the expansion under way.
struct DetFlatBucket {
  std::vector<uint32_t> dests;
  size_t size = 0;
};

// What the flat merge keeps from one expansion to the next.
struct DetFlat {
  int nstates;                  // the input's states
  std::vector<int8_t> fits;     // per input state: -1 not looked at, 0 no, 1 yes
  std::vector<int> slot_of;     // per label up to the largest met: its bucket, -1 none yet
  std::vector<DetFlatBucket> buckets;
  std::vector<int> touched;     // labels with a destination in this expansion
  std::vector<uint64_t> bits;   // a bit per input state
  std::vector<uint64_t> sum;    // a bit per word of bits
  std::vector<int> states;      // a group's states
};

namespace {

// The flat merge's tables, made on first use; null (and not tried again)
// when the input cannot tell its number of states.
DetFlat *det_flat(DetRep *r) {
  if (r->flat != nullptr || r->flat_off) return r->flat;
  Aut *in = r->input;
  const int n = aut_class_flags(in->cls, AUTClassHasNumstates) ? in->cls->numstates(in) : 0;
  if (!r->windows || n <= 0) {
    r->flat_off = true;
    return nullptr;
  }
  DetFlat *f = new DetFlat;
  f->nstates = n;
  f->fits.assign((size_t)n, -1);
  f->bits.assign(((size_t)n + 63) / 64, 0);
  f->sum.assign((f->bits.size() + 63) / 64, 0);
  r->flat = f;
  return f;
}

// Whether the arcs of input state s fit the flat merge, read in its window;
// on the first look their labels get buckets.
bool det_flat_state(DetRep *r, DetFlat *f, int s) {
  if (s < 0 || s >= f->nstates) return false;
  int8_t &fits = f->fits[(size_t)s];
  if (fits >= 0) return fits != 0;
  const AutArc *first;
  const int n = det_window_arcs(r, s, &first);
  const AutArc *end = first + n;
  fits = 0;
  for (const AutArc *a = first; a < end; ++a)
    if (a->in != a->out || !det_zero_bits(a->cost) || a->in < 0 || a->in >= kAutFlatMergeLabels ||
        a->dest < 0 || a->dest >= f->nstates ||
        (a != first && (a[-1].in > a->in || (a[-1].in == a->in && a[-1].dest > a->dest))))
      return false;
  for (const AutArc *a = first; a < end; ++a) {
    if ((size_t)a->in >= f->slot_of.size()) f->slot_of.resize((size_t)a->in + 1, -1);
    if (f->slot_of[(size_t)a->in] >= 0) continue;
    f->slot_of[(size_t)a->in] = (int)f->buckets.size();
    f->buckets.emplace_back();
  }
  fits = 1;
  return true;
}

// The destinations of a bucket in ascending order without repeats, into
// f->states; the bucket is emptied.
void det_flat_sorted(DetFlat *f, DetFlatBucket *bucket) {
  f->states.clear();
  // A small bucket is sorted directly: the bitmap's summary is read whole,
  // a word per 4,096 states, which large inputs make longer than a sort.
  if (bucket->size <= kAutFlatSortedBucket ||
      f->sum.size() > bucket->size * kAutFlatSummaryPerDest) {
    uint32_t *d = bucket->dests.data();
    std::sort(d, d + bucket->size);
    for (size_t k = 0; k < bucket->size; ++k)
      if (k == 0 || d[k] != d[k - 1]) f->states.push_back((int)d[k]);
    bucket->size = 0;
    return;
  }
  uint64_t *bits = f->bits.data(), *sum = f->sum.data();
  for (size_t k = 0; k < bucket->size; ++k) {
    const uint32_t d = bucket->dests[k];
    bits[d >> 6] |= 1ull << (d & 63);
    sum[d >> 12] |= 1ull << ((d >> 6) & 63);
  }
  bucket->size = 0;
  for (size_t j = 0, sums = f->sum.size(); j < sums; ++j) {
    uint64_t m = sum[j];
    if (m == 0) continue;
    sum[j] = 0;
    while (m != 0) {
      const size_t wi = j * 64 + (size_t)__builtin_ctzll(m);
      m &= m - 1;
      uint64_t v = bits[wi];
      bits[wi] = 0;
      while (v != 0) {
        f->states.push_back((int)(wi * 64 + (size_t)__builtin_ctzll(v)));
        v &= v - 1;
      }
    }
  }
}

}  // namespace

bool det_flat_fits(DetRep *r, const DetSubset *sub) {
  if (sub->count == 0) return false;
  DetFlat *f = det_flat(r);
  if (f == nullptr) return false;
  for (int i = 0; i < sub->count; ++i) {
    const DetElement &e = sub->elements[i];
    if (e.state == kDetPseudoState || !det_flat_state(r, f, e.state)) return false;
    if (!det_zero_bits(e.cost) || det_string_labels(r, e.str)[0] != 0) return false;
  }
  return true;
}

void det_flat_arcs(DetRep *r, const DetSubset *sub) {
  DetFlat *f = r->flat;
  // Every element's residual is the empty string.
  const int str = sub->elements[0].str;
  f->touched.clear();
  DetFlatBucket *buckets = f->buckets.data();
  const int *slot_of = f->slot_of.data();
  for (int i = 0; i < sub->count; ++i) {
    const AutArc *a;
    const int n = det_window_arcs(r, sub->elements[i].state, &a);
    r->counts.arcs += n;
    for (const AutArc *end = a + n; a < end; ++a) {
      DetFlatBucket &bucket = buckets[slot_of[a->in]];
      if (bucket.size == bucket.dests.size()) {
        if (bucket.size == 0) f->touched.push_back(a->in);
        bucket.dests.resize(std::max<size_t>(16, 2 * bucket.size));
      } else if (bucket.size == 0) {
        f->touched.push_back(a->in);
      }
      bucket.dests[bucket.size++] = (uint32_t)a->dest;
    }
  }
  std::sort(f->touched.begin(), f->touched.end());
  for (int label : f->touched) {
    det_flat_sorted(f, &buckets[f->slot_of[(size_t)label]]);
    const int id =
        det_subset_intern(r, DetProbe{(int)f->states.size(), nullptr, f->states.data(), str});
    dst_vec_set(&r->out, (size_t)r->nout++, AutArc{label, label, 0.0f, id});
  }
}

void det_flat_free(DetFlat *f) { delete f; }
