// The defined merge of determinization: the arcs of a subset found by a
// k-way merge of its elements' arc lists through a heap, each element
// keeping one entry on the heap at a time. The entries leave ordered by
// input label, then destination, then pending sequence, and are grouped by
// input label; the output a group can emit (the first label that all its
// sequences share) goes on the arc, the rest stays in the residuals. Pending
// strings that could end are flushed in a second pass, grouped by their
// first label. This merge takes every subset; the others take the ones
// whose shape lets them find the same arcs with less work.
#include "automaton/determinize_rep.h"

namespace {

// ---------------------------------------------------------------------------
// Sequences: a residual string followed by a pending label when it is not 0.

inline int seq_length(const int *labels, int extra) { return labels[0] + (extra != 0); }
inline int seq_at(const int *labels, int extra, int i) {
  return i < labels[0] ? labels[i + 1] : extra;
}
// The first label of a sequence; 0 for an empty one.
inline int seq_first(const int *labels, int extra) { return labels[0] > 0 ? labels[1] : extra; }

// Dictionary order, a proper prefix before its extensions.
int seq_compare(const int *xl, int xe, const int *yl, int ye) {
  int nx = seq_length(xl, xe), ny = seq_length(yl, ye);
  int n = nx < ny ? nx : ny;
  for (int i = 0; i < n; ++i) {
    int a = seq_at(xl, xe, i), b = seq_at(yl, ye, i);
    if (a != b) return a < b ? -1 : 1;
  }
  return nx == ny ? 0 : (nx < ny ? -1 : 1);
}

}  // namespace

// The heaps put first what compares greater: the smaller input label, then
// the smaller destination, then the smaller sequence.
int DetHeapCmp::operator()(const DetMergeItem &x, const DetMergeItem &y) const {
  if (x.in != y.in) return x.in < y.in ? 1 : -1;
  if (x.dest != y.dest) return x.dest < y.dest ? 1 : -1;
  return -seq_compare(x.labels, x.out, y.labels, y.out);
}

int DetFlushCmp::operator()(const DetFlushItem &x, const DetFlushItem &y) const {
  return -seq_compare(x.labels, 0, y.labels, 0);
}

namespace {

// The new residual of an arc-group element: its old residual without the
// emitted first label, then its pending label. When the old residual is
// empty and something was emitted, the pending label was what was emitted.
int det_arc_residual(DetRep *r, int str, int pending, int emitted) {
  const int *old = det_string_labels(r, str);
  int len = old[0];
  int skip = emitted != 0 && len > 0 ? 1 : 0;
  bool add = pending != 0 && !(len == 0 && emitted != 0);
  if (skip == 0 && !add) return str;
  size_t n = (size_t)(len - skip) + (add ? 1 : 0);
  dst_vec_grow(&r->scratch, n + 1);
  r->scratch[0] = (int)n;
  memcpy(r->scratch + 1, old + 1 + skip, (size_t)(len - skip) * sizeof(int));
  if (add) r->scratch[n] = pending;
  return det_string_intern(r);
}

// The residual without its first label.
int det_flush_residual(DetRep *r, const int *old) {
  size_t n = (size_t)old[0] - 1;
  dst_vec_grow(&r->scratch, n + 1);
  r->scratch[0] = (int)n;
  memcpy(r->scratch + 1, old + 2, n * sizeof(int));
  return det_string_intern(r);
}

void det_append(DetRep *r, int n, const DetElement &e, int pending) {
  dst_vec_set(&r->group, (size_t)n, e);
  dst_vec_set(&r->pending, (size_t)n, pending);
}

// Seeding: one entry per element on the arc heap, and one per element whose
// pending output could end on the flush heap.
void det_seed(DetRep *r, const DetSubset *sub) {
  Aut *in = r->input;
  for (int i = 0; i < sub->count; ++i) {
    const DetElement e = sub->elements[i];
    const int *labels = det_string_labels(r, e.str);
    if (e.state != kDetPseudoState) {
      AutArcIter &it = dst_vec_slot(&r->iters, (size_t)i);
      det_open(r, e.state, &it);
      const AutArc *arc = aut_arc_next(&it);
      if (aut_arc_done(arc))
        aut_arcs_close(&it);
      else {
        dst_vec_set(&r->cur, (size_t)i, arc);
        r->arc_heap.insert(DetMergeItem{arc->in, arc->dest, arc->out, i, labels});
      }
    }
    if (labels[0] == 0) continue;
    float cost;
    if (e.state == kDetPseudoState) {
      cost = e.cost;
    } else {
      float f = in->cls->final(in, e.state);
      if (f == kAutInfinity) continue;
      cost = cost_add(e.cost, f);
    }
    r->flush_heap.insert(DetFlushItem{labels, e.str, cost});
  }
}

// Arc groups: the merged arcs leave the heap ordered by input label, then
// destination, then sequence, so elements with equal destination and
// sequence leave one after the other and merge with the group's last one.
void det_arc_groups(DetRep *r, const DetSubset *sub) {
  int n = 0, label = 0, out = 0;
  float m = kAutInfinity;
  while (!r->arc_heap.empty()) {
    DetMergeItem t = r->arc_heap.top();
    r->arc_heap.delete_max();
    const AutArc *arc = r->cur[t.elem];
    const DetElement &e = sub->elements[t.elem];
    float c = cost_add(e.cost, arc->cost);
    int first = seq_first(t.labels, arc->out);
    if (n > 0 && arc->in != label) {
      det_finish_group(r, r->group, r->pending, n, label, out, m, true);
      n = 0;
    }
    if (n == 0) {
      label = arc->in;
      out = first;
      m = c;
    }
    DetElement *last = n > 0 ? &r->group[n - 1] : nullptr;
    if (last && last->state == arc->dest &&
        seq_compare(det_string_labels(r, last->str), r->pending[n - 1], t.labels, arc->out) == 0) {
      if (c < last->cost) last->cost = c;
      if (last->cost < m) m = last->cost;
    } else {
      det_append(r, n, DetElement{arc->dest, e.str, c}, arc->out);
      if (n > 0) {
        if (first != out) out = 0;
        if (c < m) m = c;
      }
      ++n;
    }
    AutArcIter *it = &r->iters[t.elem];
    const AutArc *next = aut_arc_next(it);
    if (aut_arc_done(next)) {
      aut_arcs_close(it);
    } else {
      r->cur[t.elem] = next;
      t.in = next->in;
      t.dest = next->dest;
      t.out = next->out;
      r->arc_heap.insert(t);
    }
  }
  if (n > 0) det_finish_group(r, r->group, r->pending, n, label, out, m, true);
}

// Flush groups: the pending strings leave the heap in dictionary order and
// are grouped by their first label, which the group's arc emits; with a flush
// label above 0 the groups of one state get consecutive input labels.
void det_flush_groups(DetRep *r) {
  if (r->flush_heap.empty()) return;
  const DetFlushItem *top = &r->flush_heap.top();
  int label = r->flush_label;
  int out = top->labels[1];
  float m = top->cost;
  int n = 0;
  while (!r->flush_heap.empty()) {
    DetFlushItem f = r->flush_heap.top();
    r->flush_heap.delete_max();
    int first = f.labels[1];
    if (first != out && n > 0) {
      det_finish_group(r, r->group, r->pending, n, label, out, m, false);
      if (r->flush_label != 0) ++label;
      n = 0;
      out = first;
      m = f.cost;
    }
    int str = det_flush_residual(r, f.labels);
    if (n > 0 && r->group[n - 1].str == str) {
      DetElement &last = r->group[n - 1];
      if (f.cost < last.cost) last.cost = f.cost;
      if (last.cost < m) m = last.cost;
    } else {
      det_append(r, n, DetElement{kDetPseudoState, str, f.cost}, 0);
      if (n > 0 && f.cost < m) m = f.cost;
      ++n;
    }
  }
  if (n > 0) det_finish_group(r, r->group, r->pending, n, label, out, m, false);
}

}  // namespace

void det_finish_group(DetRep *r, DetElement *elems, const int *pending, int n, int label, int out,
                      float m, bool arc_group) {
  if (m == kAutInfinity) return;
  for (int j = 0; j < n; ++j) {
    DetElement &e = elems[j];
    if (arc_group) e.str = det_arc_residual(r, e.str, pending[j], out);
    float c = e.cost;
    float a;
    if (c == m)
      a = 0.0f;
    else if (c == kAutInfinity || m == -kAutInfinity)
      a = kAutInfinity;
    else
      a = (float)((double)c - (double)m);
    // The residual must give the element's cost back; a difference that
    // single precision cannot hold would silently change path costs.
    float s = cost_add(m, a);
    double bound = c == kAutInfinity ? (double)kAutInfinity : (double)c + kAutCostTolerance;
    if ((double)s + kAutCostTolerance < (double)c || (double)s > bound)
      aut_fatalf("Bad cost -- AUTDeterminize");
    e.cost = a;
  }
  int id = det_subset_intern(r, n, elems);
  AutArc arc = {label, out, m, id};
  dst_vec_set(&r->out, (size_t)r->nout++, arc);
}

void det_defined_arcs(DetRep *r, const DetSubset *sub) {
  det_seed(r, sub);
  det_arc_groups(r, sub);
  det_flush_groups(r);
}
