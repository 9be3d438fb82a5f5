// The fast merge of determinization.
//
// When every element of a subset has an empty residual and every arc met
// has equal labels on both sides (an acceptor's arcs), every sequence is
// empty or the arc's one label, no residual changes, and the heap's order
// comes down to (input label, destination). The arcs are then merged by
// these two numbers alone, as one 64-bit key, through a heap of keys whose
// top is replaced in one step. Arcs with equal keys may leave it in another
// order than the defined heap's; merging them keeps the cheapest cost
// whatever the order, unless two of them compare equal with different bits
// or one is a NaN. At that point, as at an arc with two different labels,
// the state is given up and merged the defined way. Nothing is interned
// before the merge is complete, so giving up leaves no trace.
#include "automaton/determinize_rep.h"

namespace {

inline uint64_t det_key(const AutArc *arc) {
  return ((uint64_t)((uint32_t)arc->in ^ 0x80000000u) << 32) |
         (uint64_t)((uint32_t)arc->dest ^ 0x80000000u);
}

// Sinks the entry at position i of the key heap (smallest key on top).
void det_key_down(uint64_t *keys, int *elems, int count, int i) {
  const uint64_t key = keys[i];
  const int elem = elems[i];
  for (;;) {
    int c = 2 * i + 1;
    if (c >= count) break;
    if (c + 1 < count && keys[c + 1] < keys[c]) ++c;
    if (keys[c] >= key) break;
    keys[i] = keys[c];
    elems[i] = elems[c];
    i = c;
  }
  keys[i] = key;
  elems[i] = elem;
}

bool same_bits(float x, float y) { return memcmp(&x, &y, sizeof x) == 0; }

}  // namespace

bool det_fast_fits(const DetRep *r, const DetSubset *sub) {
  for (int i = 0; i < sub->count; ++i)
    if (det_string_labels(r, sub->elements[i].str)[0] != 0) return false;
  return true;
}

bool det_fast_arcs(DetRep *r, const DetSubset *sub) {
  dst_vec_grow(&r->fast_keys, (size_t)sub->count);
  dst_vec_grow(&r->fast_elems, (size_t)sub->count);
  dst_vec_grow(&r->cur, (size_t)sub->count);
  dst_vec_grow(&r->iters, (size_t)sub->count);
  uint64_t *keys = r->fast_keys;
  int *elems = r->fast_elems;
  int k = 0;
  for (int i = 0; i < sub->count; ++i) {
    const int state = sub->elements[i].state;
    if (state == kDetPseudoState) continue;
    AutArcIter *it = &r->iters[i];
    det_open(r, state, it);
    const AutArc *arc = aut_arc_next(it);
    if (aut_arc_done(arc)) {
      aut_arcs_close(it);
      continue;
    }
    r->cur[i] = arc;
    // Sift up.
    const uint64_t key = det_key(arc);
    int j = k++;
    while (j > 0 && keys[(j - 1) / 2] > key) {
      keys[j] = keys[(j - 1) / 2];
      elems[j] = elems[(j - 1) / 2];
      j = (j - 1) / 2;
    }
    keys[j] = key;
    elems[j] = i;
  }

  int ngroups = 0, nout = 0, first = 0, label = 0;
  float m = kAutInfinity;
  bool ok = true;
  while (k > 0) {
    const int i = elems[0];
    const AutArc *arc = r->cur[i];
    if (arc->in != arc->out) {
      ok = false;
      break;
    }
    const float c = cost_add(sub->elements[i].cost, arc->cost);
    if (nout > first && arc->in != label) {
      dst_vec_set(&r->fast_groups, (size_t)ngroups++, DetFastGroup{label, first, nout - first, m});
      first = nout;
    }
    if (nout == first) {
      label = arc->in;
      m = c;
    }
    DetElement *last = nout > first ? &r->fast_out[nout - 1] : nullptr;
    if (last && last->state == arc->dest) {
      if (c != c || last->cost != last->cost || (c == last->cost && !same_bits(c, last->cost))) {
        ok = false;
        break;
      }
      if (c < last->cost) last->cost = c;
      if (last->cost < m) m = last->cost;
    } else {
      if (nout > first && c < m) m = c;
      dst_vec_set(&r->fast_out, (size_t)nout++, DetElement{arc->dest, sub->elements[i].str, c});
    }
    AutArcIter *it = &r->iters[i];
    const AutArc *next = aut_arc_next(it);
    if (aut_arc_done(next)) {
      aut_arcs_close(it);
      if (--k > 0) {
        keys[0] = keys[k];
        elems[0] = elems[k];
        det_key_down(keys, elems, k, 0);
      }
    } else {
      r->cur[i] = next;
      keys[0] = det_key(next);
      det_key_down(keys, elems, k, 0);
    }
  }
  if (!ok) {
    for (int j = 0; j < k; ++j) aut_arcs_close(&r->iters[elems[j]]);
    return false;
  }
  if (nout > first)
    dst_vec_set(&r->fast_groups, (size_t)ngroups++, DetFastGroup{label, first, nout - first, m});
  // Acceptor groups emit their label and keep every residual empty.
  for (int g = 0; g < ngroups; ++g) {
    const DetFastGroup &group = r->fast_groups[g];
    det_finish_group(r, r->fast_out + group.first, nullptr, group.count, group.label, group.label,
                     group.m, false);
  }
  return true;
}
