// Weighted determinization: the lazy class "determinize" and its entry points.
#include "automaton/determinize.h"

#include "automaton/basic.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// The pseudo state of elements that only emit pending output.
constexpr int kPseudoState = INT_MAX;

// One weighted element of a subset.
struct DetElement {
  int state;   // input state, or kPseudoState
  int str;     // residual string id
  float cost;  // residual cost
};

// An interned label string: labels[0] is the length, the labels follow.
struct DetString {
  int id;
  int *labels;
};

// An interned subset: its elements in merge order. A subset whose every
// element has the empty residual and cost +0 (the common case of costless
// acceptors) keeps only its states, coded (`elements` null): each element is
// then {state, the empty string's id, 0}. The code gives each state as its
// distance from the one before (the first: from -1) in one byte when that is
// 1 to 254, else as 255 and the state's four bytes; equal subsets have equal
// codes, and subsets of states in ascending order take about a byte each.
struct DetSubset {
  int id;
  int count;
  DetElement *elements;
  uint8_t *code;
  size_t code_size;
  int older;  // the subset interned before it with the same hash key, -1 none
};

// Work areas of the C++ library kind, beside the record.
struct DetBuffers {
  std::vector<DetElement> view;   // the subset being expanded, decoded
  std::vector<DetElement> other;  // a subset whose final cost or potential is asked
  std::vector<DetElement> cmp;    // a stored subset compared with a probe
  std::vector<uint8_t> code;      // the probe's code: its first code_size bytes
  size_t code_size = 0;
};

// An entry of the arc heap: element number elem of the subset, with the
// labels and destination of its current arc and its residual's labels
// copied beside it, so that the heap compares entries without reaching
// into the arcs. The element's arc iterator and current arc are `iters[elem]`
// and `cur[elem]` of the record; its residual and cost, the subset's.
struct DetMergeItem {
  int in;
  int dest;
  int out;
  int elem;
  const int *labels;
};

// An entry of the flush heap: an element's pending string and the cost of
// ending there.
struct DetFlushItem {
  const int *labels;
  int str;
  float cost;
};

// The orders of the two heaps (defined with the sequences below).
struct DetHeapCmp {
  int operator()(const DetMergeItem &x, const DetMergeItem &y) const;
};
struct DetFlushCmp {
  int operator()(const DetFlushItem &x, const DetFlushItem &y) const;
};

// The arcs of an input state in merge order, read once and kept: the
// state's own array (arcs arrays stay valid while the input is unchanged),
// or a sorted copy of it (owned) when it is out of merge order. count -1:
// not read yet.
struct DetWindow {
  const AutArc *arcs;
  int count;
  bool owned;
};

// The subset table: open addressing over the subsets' hash keys, one slot
// per key holding the subset interned last with it; the others with that
// key follow it through their `older` links. A lookup answers the subset
// interned last among those equal to the probe, as a chained table that
// puts new records at the head of their chain would: two stored subsets can
// both be equal to one probe, since costs compare with a tolerance.
struct DetSubsetTable {
  uint64_t *keys;  // per slot
  int *ids;        // per slot, -1 empty
  size_t mask;     // slots - 1 (a power of two)
  size_t count;    // slots in use
};

// A group of the fast merge: its label, minimum and elements.
struct DetFastGroup {
  int label;
  int first;
  int count;
  float m;
};

struct DetRep {
  Aut *input;             // arcs grouped by input label, then destination
                          // (unless `windows` is set without `as_is`)
  // The input's arcs arrays stay valid while it is unchanged: each state's
  // arcs are read as one window of its own array, or of a sorted copy of it
  // when they are out of merge order (unless as_is: the input is known to be
  // in that order).
  bool windows;
  bool as_is;
  DetWindow *window_of;   // DSTVec, by input state (windows only)
  DetSubsetTable subset_table;
  DetSubset **subsets;    // DSTVec, by id
  DSTPool *subset_pool;
  DSTHash *string_table;  // DetString pointers
  DetString **strings;    // DSTVec, by id
  DSTPool *string_pool;
  DSTTypedHeap<DetMergeItem, DetHeapCmp> arc_heap;
  DSTTypedHeap<DetFlushItem, DetFlushCmp> flush_heap;
  AutArcIter *iters;      // DSTVec: per element of the state being expanded
  DSTArena *element_arena;
  DSTArena *label_arena;
  AutArc *out;            // DSTVec: the arcs of the cached state
  DetElement *group;      // DSTVec: elements of the group being collected
  int *scratch;           // DSTVec: a string being built ([0] = length)
  int *pending;           // DSTVec: per group element, its arc's output label
  // The fast merge: cursors' heap (keys and element numbers), the elements
  // and groups of the state being expanded.
  uint64_t *fast_keys;    // DSTVec
  int *fast_elems;        // DSTVec
  const AutArc **cur;     // DSTVec: per element, its current arc
  DetElement *fast_out;   // DSTVec
  DetFastGroup *fast_groups;  // DSTVec
  DSTArena *code_arena;   // the codes of subsets kept as states only, or null
  DetBuffers *buffers;
  int empty_str;          // the empty string's id once a subset is kept so, else -1
  struct DetFlat *flat;   // the flat merge's tables, null until first used
  bool flat_off;          // the flat merge cannot apply to this input
  int cached;             // state whose arcs are in out, -1 none
  int nstrings, nsubsets, nout;
  int flush_label;
};

DetRep *rep_of(Aut *a) { return (DetRep *)a->rep; }

// ---------------------------------------------------------------------------
// Hashing and comparing subsets and strings

// A subset being looked up: its elements, or (elements null) its states,
// each with the residual str, which is then the empty string, and cost 0.
struct DetProbe {
  int count;
  const DetElement *elements;
  const int *states;
  int str;
};

inline uint64_t det_mix(uint64_t h, uint64_t word) {
  h ^= word;
  h *= 0xff51afd7ed558ccdull;
  return h ^ (h >> 29);
}

// Four lanes, every fourth element each, so that the multiplications of
// neighbouring elements overlap instead of waiting for each other.
template <class Word>
uint64_t det_key_lanes(int count, Word word) {
  uint64_t h0 = (uint64_t)(uint32_t)count * 0x9e3779b97f4a7c15ull;
  uint64_t h1 = 0x6a09e667f3bcc909ull, h2 = 0xbb67ae8584caa73bull, h3 = 0x3c6ef372fe94f82bull;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    h0 = det_mix(h0, word(i));
    h1 = det_mix(h1, word(i + 1));
    h2 = det_mix(h2, word(i + 2));
    h3 = det_mix(h3, word(i + 3));
  }
  for (; i < count; ++i) h0 = det_mix(h0, word(i));
  return det_mix(det_mix(det_mix(h0, h1), h2), h3);
}

// The hash key of a subset: subsets that compare equal have the same count,
// states and string ids, so they have the same key; costs, compared with a
// tolerance, cannot enter it. The key decides only where a subset is
// filed, never which subset a lookup answers.
uint64_t det_subset_key(const DetProbe &p) {
  if (p.elements != nullptr)
    return det_key_lanes(p.count, [&](int i) {
      return (uint64_t)(uint32_t)p.elements[i].state + ((uint64_t)(uint32_t)p.elements[i].str << 32);
    });
  const uint64_t high = (uint64_t)(uint32_t)p.str << 32;
  return det_key_lanes(p.count, [&](int i) { return (uint64_t)(uint32_t)p.states[i] + high; });
}

// Costs differ when one exceeds the other by more than the tolerance;
// +Infinity equals only +Infinity.
bool det_costs_differ(float x, float y) {
  if (x == kAutInfinity || y == kAutInfinity) return x != y;
  return (double)x + kAutCostTolerance < (double)y || (double)y + kAutCostTolerance < (double)x;
}

inline DetElement det_probe_element(const DetProbe &p, int i) {
  return p.elements != nullptr ? p.elements[i] : DetElement{p.states[i], p.str, 0.0f};
}

// The code of n states, into o; the end of the code.
template <class State>
uint8_t *det_encode_states(int n, State state, uint8_t *o) {
  int64_t prev = -1;
  for (int i = 0; i < n; ++i) {
    const int st = state(i);
    const int64_t d = (int64_t)st - prev;
    prev = st;
    if (d >= 1 && d <= 254) {
      *o++ = (uint8_t)d;
    } else {
      *o++ = 255;
      memcpy(o, &st, sizeof st);
      o += sizeof st;
    }
  }
  return o;
}

// The code of the states of the probe, into the first *size bytes of `out`.
void det_encode(const DetProbe &p, std::vector<uint8_t> *out, size_t *size) {
  const size_t most = mem_size_mul((size_t)p.count, 5);
  if (out->size() < most) out->resize(most);
  uint8_t *o = out->data(), *end;
  if (p.elements == nullptr) {
    const int *states = p.states;
    end = det_encode_states(p.count, [states](int i) { return states[i]; }, o);
  } else {
    const DetElement *elements = p.elements;
    end = det_encode_states(p.count, [elements](int i) { return elements[i].state; }, o);
  }
  *size = (size_t)(end - o);
}

// The elements of a subset kept as coded states, into `out`.
void det_decode(const DetRep *r, const DetSubset *x, std::vector<DetElement> *out) {
  if (out->size() < (size_t)x->count) out->resize((size_t)x->count);
  const uint8_t *c = x->code;
  int64_t prev = -1;
  for (int i = 0; i < x->count; ++i) {
    if (*c != 255) {
      prev += *c++;
    } else {
      int state;
      memcpy(&state, c + 1, sizeof state);
      c += 1 + sizeof state;
      prev = state;
    }
    (*out)[(size_t)i] = DetElement{(int)prev, r->empty_str, 0.0f};
  }
}

// The subset with its elements at hand: x itself, or a copy of its record
// whose elements are decoded into `buf` (valid until `buf` is used again).
DetSubset det_view(const DetRep *r, const DetSubset *x, std::vector<DetElement> *buf) {
  if (x->elements != nullptr) return *x;
  det_decode(r, x, buf);
  DetSubset v = *x;
  v.elements = buf->data();
  v.code = nullptr;
  return v;
}

// Equal subsets: the same count, and position by position the same states,
// the same strings and costs equal within the tolerance. Elements equal to
// the bit (the common case) need no cost comparison; nor do two subsets of
// coded states (the probe's code is r->buffers->code when `coded`).
bool det_subset_equal(const DetRep *r, const DetSubset *x, const DetProbe &p, bool coded) {
  const int count = p.count;
  if (x->count != count) return false;
  if (x->elements != nullptr && p.elements != nullptr &&
      memcmp(x->elements, p.elements, (size_t)count * sizeof(DetElement)) == 0)
    return true;
  if (x->elements == nullptr && coded) {
    const DetBuffers *b = r->buffers;
    return x->code_size == b->code_size && memcmp(x->code, b->code.data(), b->code_size) == 0;
  }
  const DetSubset v = det_view(r, x, &r->buffers->cmp);
  for (int i = 0; i < count; ++i) {
    const DetElement a = v.elements[i], b = det_probe_element(p, i);
    if (a.state != b.state || a.str != b.str || det_costs_differ(a.cost, b.cost)) return false;
  }
  return true;
}

void det_table_init(DetSubsetTable *t, size_t slots) {
  t->keys = (uint64_t *)mem_hooks.alloc(mem_size_mul(slots, sizeof(uint64_t)));
  t->ids = (int *)mem_hooks.alloc(mem_size_mul(slots, sizeof(int)));
  for (size_t i = 0; i < slots; ++i) t->ids[i] = -1;
  t->mask = slots - 1;
  t->count = 0;
}

void det_table_free(DetSubsetTable *t) {
  mem_hooks.free(t->keys);
  mem_hooks.free(t->ids);
}

// The slot of the key, or the empty slot where it would go.
size_t det_table_slot(const DetSubsetTable *t, uint64_t key) {
  size_t i = (size_t)key & t->mask;
  while (t->ids[i] != -1 && t->keys[i] != key) i = (i + 1) & t->mask;
  return i;
}

// Doubles the slots once half of them are in use.
void det_table_grow(DetSubsetTable *t) {
  if (2 * (t->count + 1) <= t->mask + 1) return;
  DetSubsetTable old = *t;
  det_table_init(t, mem_size_mul(old.mask + 1, 2));
  for (size_t i = 0; i <= old.mask; ++i)
    if (old.ids[i] != -1) {
      const size_t j = det_table_slot(t, old.keys[i]);
      t->keys[j] = old.keys[i];
      t->ids[j] = old.ids[i];
      ++t->count;
    }
  det_table_free(&old);
}

size_t det_string_hash(const void *record, size_t n) {
  const int *labels = (*(const DetString *const *)record)->labels;
  uint64_t h = (uint64_t)(uint32_t)labels[0] * 0x9e3779b97f4a7c15ull;
  for (int i = 1; i <= labels[0]; ++i) {
    h ^= (uint32_t)labels[i];
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 29;
  }
  return (size_t)(h % n);
}

int det_string_cmp(const void *probe, const void *stored) {
  const int *x = (*(const DetString *const *)probe)->labels;
  const int *y = (*(const DetString *const *)stored)->labels;
  if (x[0] != y[0]) return x[0] - y[0];
  for (int i = 1; i <= x[0]; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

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

// The heaps put first what compares greater: the smaller input label, then
// the smaller destination, then the smaller sequence.
inline int DetHeapCmp::operator()(const DetMergeItem &x, const DetMergeItem &y) const {
  if (x.in != y.in) return x.in < y.in ? 1 : -1;
  if (x.dest != y.dest) return x.dest < y.dest ? 1 : -1;
  return -seq_compare(x.labels, x.out, y.labels, y.out);
}

inline int DetFlushCmp::operator()(const DetFlushItem &x, const DetFlushItem &y) const {
  return -seq_compare(x.labels, 0, y.labels, 0);
}

// ---------------------------------------------------------------------------
// Interning

// The number of arena items that hold n bytes.
size_t arena_items(const DSTArena *arena, size_t bytes) {
  return (bytes + arena->item_size - 1) / arena->item_size;
}

// The id of the string in rep->scratch, interned on first sight.
int det_string_intern(DetRep *r) {
  DetString probe = {-1, r->scratch};
  DetString *pp = &probe;
  DetString **found = (DetString **)DSTHashLookup(r->string_table, &pp);
  if (found) return (*found)->id;
  size_t words = (size_t)r->scratch[0] + 1;
  int *labels = (int *)DSTArenaAlloc(r->label_arena,
                                     arena_items(r->label_arena, mem_size_mul(words, sizeof(int))));
  memcpy(labels, r->scratch, words * sizeof(int));
  DetString *s = (DetString *)DSTPoolAlloc(r->string_pool);
  s->id = r->nstrings++;
  s->labels = labels;
  dst_vec_set(&r->strings, (size_t)s->id, s);
  DSTHashInsert(r->string_table, &s);
  return s->id;
}

const int *string_labels(DetRep *r, int id);

inline bool det_zero_bits(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof bits);
  return bits == 0;
}

// Whether the subset can be kept as its states alone: every residual empty,
// every cost +0 (a probe of states alone always can).
bool det_states_only(DetRep *r, const DetProbe &p) {
  if (p.elements == nullptr) return true;
  for (int i = 0; i < p.count; ++i)
    if (!det_zero_bits(p.elements[i].cost) || string_labels(r, p.elements[i].str)[0] != 0)
      return false;
  return true;
}

int det_subset_intern(DetRep *r, const DetProbe &p) {
  const uint64_t key = det_subset_key(p);
  DetSubsetTable *t = &r->subset_table;
  size_t slot = det_table_slot(t, key);
  // A probe of states alone (its residual the empty string) is coded once,
  // so that it compares with the coded subsets byte for byte.
  const bool coded = p.elements == nullptr;
  DetBuffers *b = r->buffers;
  if (coded) det_encode(p, &b->code, &b->code_size);
  for (int id = t->ids[slot]; id != -1; id = r->subsets[id]->older)
    if (det_subset_equal(r, r->subsets[id], p, coded)) return id;
  const int count = p.count;
  DetSubset *s = (DetSubset *)DSTPoolAlloc(r->subset_pool);
  s->elements = nullptr;
  s->code = nullptr;
  s->code_size = 0;
  if (det_states_only(r, p)) {
    // Every empty residual is the one interned empty string.
    if (count > 0) r->empty_str = p.elements != nullptr ? p.elements[0].str : p.str;
    if (!coded) det_encode(p, &b->code, &b->code_size);
    uint8_t *copy = nullptr;
    if (b->code_size > 0) {
      // Made on first use: small determinizations need none.
      if (r->code_arena == nullptr) r->code_arena = DSTArenaCreate(1, 1 << 13);
      copy = (uint8_t *)DSTArenaAlloc(r->code_arena, arena_items(r->code_arena, b->code_size));
      memcpy(copy, b->code.data(), b->code_size);
    }
    s->code = copy;
    s->code_size = b->code_size;
  } else {
    size_t bytes = mem_size_mul((size_t)count, sizeof(DetElement));
    DetElement *copy =
        (DetElement *)DSTArenaAlloc(r->element_arena, arena_items(r->element_arena, bytes));
    memcpy(copy, p.elements, bytes);
    s->elements = copy;
  }
  s->id = r->nsubsets++;
  s->count = count;
  s->older = t->ids[slot];
  dst_vec_set(&r->subsets, (size_t)s->id, s);
  if (s->older == -1) {
    det_table_grow(t);
    slot = det_table_slot(t, key);
    t->keys[slot] = key;
    ++t->count;
  }
  t->ids[slot] = s->id;
  return s->id;
}

int det_subset_intern(DetRep *r, int count, const DetElement *elements) {
  return det_subset_intern(r, DetProbe{count, elements, nullptr, -1});
}

const int *string_labels(DetRep *r, int id) { return r->strings[id]->labels; }

DetSubset *subset_of(DetRep *r, int id) {
  if (id < 0 || id >= r->nsubsets) aut_fatalf("bad state %d -- AUTDeterminize", id);
  return r->subsets[id];
}

// ---------------------------------------------------------------------------
// Slots

int determinize_start(Aut *a) {
  DetRep *r = rep_of(a);
  int s = r->input->cls->start(r->input);
  if (s == -1) return -1;
  r->scratch[0] = 0;
  DetElement e = {s, det_string_intern(r), 0.0f};
  return det_subset_intern(r, 1, &e);
}

float determinize_final(Aut *a, int id) {
  DetRep *r = rep_of(a);
  const DetSubset view = det_view(r, subset_of(r, id), &r->buffers->other);
  const DetSubset *sub = &view;
  float best = kAutInfinity;
  for (int i = 0; i < sub->count; ++i) {
    const DetElement &e = sub->elements[i];
    if (string_labels(r, e.str)[0] != 0) continue;  // pending output is flushed instead
    float v = e.state == kPseudoState ? e.cost
                                      : cost_add(r->input->cls->final(r->input, e.state), e.cost);
    if (v < best) best = v;
  }
  return best;
}

float determinize_potential(Aut *a, int id) {
  DetRep *r = rep_of(a);
  const DetSubset view = det_view(r, subset_of(r, id), &r->buffers->other);
  const DetSubset *sub = &view;
  float best = kAutInfinity;
  for (int i = 0; i < sub->count; ++i) {
    const DetElement &e = sub->elements[i];
    float v = e.state == kPseudoState
                  ? e.cost
                  : cost_add(r->input->cls->potential(r->input, e.state), e.cost);
    if (v < best) best = v;
  }
  return best;
}

// Input-deterministic only for acceptors: a transducer's flush arcs can share
// input label 0 with each other and with the label-0 group, and flush labels
// above 0 can meet real labels.
uint32_t determinize_props(Aut *a, uint32_t *known) {
  DetRep *r = rep_of(a);
  uint32_t values = 0, mask = 0;
  if (a->type == 0) {
    values |= AUTPropInputDeterministic;
    mask |= AUTPropInputDeterministic;
  }
  uint32_t inner_known;
  uint32_t inner = r->input->cls->props(r->input, &inner_known);
  if (inner & inner_known & AUTPropPotentialsToFinal) {
    values |= AUTPropPotentialsToFinal;
    mask |= AUTPropPotentialsToFinal;
  }
  *known = mask;
  return values;
}


// The new residual of an arc-group element: its old residual without the
// emitted first label, then its pending label. When the old residual is
// empty and something was emitted, the pending label was what was emitted.
int det_arc_residual(DetRep *r, int str, int pending, int emitted) {
  const int *old = string_labels(r, str);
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

// Finishes a group of n elements (elems, with their pending labels) with
// the given label, emitted output and minimum m: a group whose minimum is
// +Infinity is dropped; otherwise every element gets its new residual (arc
// groups only) and its cost less m, the elements are interned as a subset
// and the arc {label, out, m, subset} is appended to the state's arcs.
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

void det_append(DetRep *r, int n, const DetElement &e, int pending) {
  dst_vec_set(&r->group, (size_t)n, e);
  dst_vec_set(&r->pending, (size_t)n, pending);
}

// Arcs in merge order: `det_arc_cmp` never finds one greater than the next.
bool det_arcs_sorted(const AutArc *arcs, int n) {
  for (int i = 1; i < n; ++i) {
    const AutArc &x = arcs[i - 1], &y = arcs[i];
    if (x.in != y.in) {
      if (x.in > y.in) return false;
      continue;
    }
    if (x.dest != y.dest) {
      if (x.dest > y.dest) return false;
      continue;
    }
    if (x.out != y.out) {
      if (x.out > y.out) return false;
      continue;
    }
    if (x.cost > y.cost) return false;
  }
  return true;
}

// An iterator over one window of arcs, for an input whose arcs arrays are
// stable: the state's own array when its arcs are in merge order (or the
// input is known to be), else a sorted copy made on its first visit. Either
// is kept for the next visits.
void det_window(DetRep *r, int s, AutArcIter *it) {
  DetWindow &w = dst_vec_slot(&r->window_of, (size_t)s);
  if (w.count < 0) {
    AutArc *arcs;
    int n = r->input->cls->arcs(r->input, s, &arcs);
    w = DetWindow{arcs, n, false};
    if (!r->as_is && !det_arcs_sorted(arcs, n)) {
      size_t bytes = mem_size_mul((size_t)n, sizeof(AutArc));
      AutArc *copy = (AutArc *)mem_hooks.alloc(bytes);
      memcpy(copy, arcs, bytes);
      DSTHeapSort(copy, n, (int)sizeof(AutArc), det_arc_cmp);
      w = DetWindow{copy, n, true};
    }
  }
  it->extra = nullptr;
  it->cls = &basic_arcs_class;
  if (w.count > 0) {
    it->begin = it->cur = w.arcs;
    it->end = w.arcs + w.count;
  } else {
    it->begin = it->cur = it->end = nullptr;
  }
}

// The arcs of an element's input state, in merge order.
void det_open(DetRep *r, int state, AutArcIter *it) {
  if (r->windows)
    det_window(r, state, it);
  else
    *it = aut_arcs_open(r->input, state);
}

// Seeding: one entry per element on the arc heap, and one per element whose
// pending output could end on the flush heap.
void det_seed(DetRep *r, const DetSubset *sub) {
  Aut *in = r->input;
  for (int i = 0; i < sub->count; ++i) {
    const DetElement e = sub->elements[i];
    const int *labels = string_labels(r, e.str);
    if (e.state != kPseudoState) {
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
    if (e.state == kPseudoState) {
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
        seq_compare(string_labels(r, last->str), r->pending[n - 1], t.labels, arc->out) == 0) {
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
      det_append(r, n, DetElement{kPseudoState, str, f.cost}, 0);
      if (n > 0 && f.cost < m) m = f.cost;
      ++n;
    }
  }
  if (n > 0) det_finish_group(r, r->group, r->pending, n, label, out, m, false);
}

// ---------------------------------------------------------------------------
// The fast merge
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

// The arcs of the subset by the fast merge; false, with nothing changed,
// when it does not apply.
bool det_fast_arcs(DetRep *r, const DetSubset *sub) {
  for (int i = 0; i < sub->count; ++i)
    if (string_labels(r, sub->elements[i].str)[0] != 0) return false;
  dst_vec_grow(&r->fast_keys, (size_t)sub->count);
  dst_vec_grow(&r->fast_elems, (size_t)sub->count);
  dst_vec_grow(&r->cur, (size_t)sub->count);
  dst_vec_grow(&r->iters, (size_t)sub->count);
  uint64_t *keys = r->fast_keys;
  int *elems = r->fast_elems;
  int k = 0;
  for (int i = 0; i < sub->count; ++i) {
    const int state = sub->elements[i].state;
    if (state == kPseudoState) continue;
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

// ---------------------------------------------------------------------------
// The flat merge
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

constexpr int kFlatLabels = 1 << 16;  // labels 0 .. kFlatLabels - 1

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
  AutArcIter it;
  det_window(r, s, &it);
  const AutArc *first = it.cur, *end = it.end ? it.end : it.cur;
  aut_arcs_close(&it);
  fits = 0;
  for (const AutArc *a = first; a < end; ++a)
    if (a->in != a->out || !det_zero_bits(a->cost) || a->in < 0 || a->in >= kFlatLabels ||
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
  if (bucket->size <= 64) {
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

// The arcs of the subset by the flat merge; false, with nothing changed, when
// it does not apply.
bool det_flat_arcs(DetRep *r, const DetSubset *sub) {
  if (sub->count == 0) return false;
  DetFlat *f = det_flat(r);
  if (f == nullptr) return false;
  int str = r->empty_str;
  for (int i = 0; i < sub->count; ++i) {
    const DetElement &e = sub->elements[i];
    if (e.state == kPseudoState || !det_flat_state(r, f, e.state)) return false;
    if (!det_zero_bits(e.cost) || string_labels(r, e.str)[0] != 0) return false;
    str = e.str;
  }
  f->touched.clear();
  DetFlatBucket *buckets = f->buckets.data();
  const int *slot_of = f->slot_of.data();
  for (int i = 0; i < sub->count; ++i) {
    const DetWindow &w = r->window_of[(size_t)sub->elements[i].state];
    for (const AutArc *a = w.arcs, *end = w.arcs + w.count; a < end; ++a) {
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
  return true;
}

// One arc per input label in ascending order (label 0 included), then the
// flush arcs in the order of the pending strings. The array is the record's
// and stays valid until the arcs of another state are asked for.
int determinize_arcs(Aut *a, int id, AutArc **array) {
  DetRep *r = rep_of(a);
  if (id != r->cached || id == -1) {
    const DetSubset view = det_view(r, subset_of(r, id), &r->buffers->view);
    const DetSubset *sub = &view;
    r->cached = -1;
    r->nout = 0;
    if (!det_flat_arcs(r, sub) && !det_fast_arcs(r, sub)) {
      det_seed(r, sub);
      det_arc_groups(r, sub);
      det_flush_groups(r);
    }
    r->cached = id;
  }
  *array = r->out;
  return r->nout;
}

void determinize_free(Aut *a) {
  DetRep *r = rep_of(a);
  det_table_free(&r->subset_table);
  DSTVecFree(r->subsets);
  DSTPoolFree(r->subset_pool);
  DSTHashFree(r->string_table);
  DSTVecFree(r->strings);
  DSTPoolFree(r->string_pool);
  r->arc_heap.release();
  r->flush_heap.release();
  DSTVecFree(r->iters);
  DSTArenaFree(r->element_arena);
  DSTArenaFree(r->label_arena);
  DSTVecFree(r->out);
  DSTVecFree(r->group);
  DSTVecFree(r->scratch);
  DSTVecFree(r->pending);
  if (r->window_of) {
    for (size_t s = 0; s < DSTVecCapacity(r->window_of); ++s)
      if (r->window_of[s].owned) mem_hooks.free((void *)r->window_of[s].arcs);
    DSTVecFree(r->window_of);
  }
  DSTVecFree(r->fast_keys);
  DSTVecFree(r->fast_elems);
  DSTVecFree(r->cur);
  DSTVecFree(r->fast_out);
  DSTVecFree(r->fast_groups);
  if (r->code_arena) DSTArenaFree(r->code_arena);
  delete r->buffers;
  delete r->flat;
  aut_release(r->input);
  mem_hooks.free(r);
  mem_hooks.free(a);
}

// The input with its arcs in the order the merge needs. An acceptor sorted
// by input label already has it (*as_is set: its output labels equal its
// input labels); a transducer sorted by (input, output, destination) does
// not, so its arcs are always put in `det_arc_cmp` order. An input whose
// arcs arrays are stable is read as it is (*windows set), state by state in
// merge order.
Aut *det_sorted_input(Aut *aut, bool *windows, bool *as_is) {
  *as_is = aut->type == 0 && AUTQueryProps(aut, AUTPropInputSorted);
  *windows = aut_class_flags(aut->cls, AUTClassStableArcs) != 0;
  if (*as_is || *windows) return aut_retain(aut);
  Aut *s = AUTOrderArcs(aut, det_arc_cmp, AUTDelay);
  Aut *c = AUTCache(s, &aut_basic_class, INT_MAX);
  aut_release(s);
  return c;
}

// A deterministic costless acceptor of class "basic", which only its caller
// holds, is its own determinization but for the numbering: the lazy class
// would hold one singleton subset per state reached, number them in the
// order a walk over the states in that order and their arcs by ascending
// label meets them, leave out the arcs of cost +Infinity (and the states
// only they reach), and write every cost as the sum of 0 and itself. The
// same is done here in place, on the machine's own arrays: no subsets and no
// second machine. nullptr, with nothing changed, for any other input.
Aut *det_renumbered(Aut *aut) {
  if (aut->type != 0 || aut->refcount != 1 || aut->cls != &aut_basic_class) return nullptr;
  const uint32_t wanted = AUTPropCostless | AUTPropInputDeterministic;
  if (AUTQueryProps(aut, wanted) != wanted) return nullptr;
  BasicRep *rep = (BasicRep *)aut->rep;
  const int n = rep->nstates;
  for (int q = 0; q < n; ++q) {
    const BasicState &st = rep->states[q];
    for (int k = 0; k < st.narcs; ++k)
      if (st.arcs[k].in != st.arcs[k].out) return nullptr;
  }
  // A subset's final cost and potential: the least over its one element.
  auto least = [](float x) {
    const float v = cost_add(x, 0.0f);
    return v < kAutInfinity ? v : kAutInfinity;
  };
  for (int q = 0; q < n; ++q) {
    BasicState &st = rep->states[q];
    st.final = least(st.final);
    st.potential = least(st.potential);
    // One arc per label: the label alone orders them.
    std::sort(st.arcs, st.arcs + st.narcs,
              [](const AutArc &x, const AutArc &y) { return x.in < y.in; });
    int kept = 0;
    for (int k = 0; k < st.narcs; ++k)
      if (st.arcs[k].cost != kAutInfinity) {
        st.arcs[kept] = st.arcs[k];
        st.arcs[kept++].cost = cost_add(0.0f, st.arcs[k].cost);
      }
    st.narcs = kept;
  }
  // The walk: map[q] is q's new number, -1 while unmet.
  std::vector<int> map((size_t)n, -1), order;
  map[(size_t)rep->start] = 0;
  order.push_back(rep->start);
  for (size_t i = 0; i < order.size(); ++i) {
    const BasicState &st = rep->states[order[i]];
    for (int k = 0; k < st.narcs; ++k)
      if (map[(size_t)st.arcs[k].dest] == -1) {
        map[(size_t)st.arcs[k].dest] = (int)order.size();
        order.push_back(st.arcs[k].dest);
      }
  }
  const int reached = (int)order.size();
  BasicState *states =
      (BasicState *)mem_hooks.alloc(mem_size_mul((size_t)reached, sizeof(BasicState)));
  for (int i = 0; i < reached; ++i) {
    BasicState &st = states[i] = rep->states[order[(size_t)i]];
    for (int k = 0; k < st.narcs; ++k) st.arcs[k].dest = map[(size_t)st.arcs[k].dest];
  }
  for (int q = 0; q < n; ++q)
    if (map[(size_t)q] == -1 && rep->states[q].arccap != 0) mem_hooks.free(rep->states[q].arcs);
  mem_hooks.free(rep->states);
  rep->states = states;
  rep->nstates = rep->capacity = reached;
  rep->start = 0;
  // What the lazy class reports, and its stored copy keeps.
  uint32_t mask = AUTPropInputDeterministic;
  if (rep->values & rep->known & AUTPropPotentialsToFinal) mask |= AUTPropPotentialsToFinal;
  rep->values = rep->known = mask;
  return aut;
}

}  // namespace

int det_arc_cmp(const void *a, const void *b) {
  const AutArc *x = (const AutArc *)a, *y = (const AutArc *)b;
  if (x->in != y->in) return x->in < y->in ? -1 : 1;
  if (x->dest != y->dest) return x->dest < y->dest ? -1 : 1;
  if (x->out != y->out) return x->out < y->out ? -1 : 1;
  if (x->cost < y->cost) return -1;
  if (x->cost > y->cost) return 1;
  return 0;
}

AutClass aut_determinize_class = {
    .name = "determinize",
    .type_code = 0,
    .start = determinize_start,
    .final = determinize_final,
    .potential = determinize_potential,
    .arcs = determinize_arcs,
    .arcsopen = aut_generic_arcsopen,
    .free = determinize_free,
    .props = determinize_props,
};

Aut *determinize_create(Aut *aut, const AutDeterminizeOpts *opts) {
  DetRep *r = (DetRep *)mem_hooks.calloc(1, sizeof(DetRep));
  r->input = det_sorted_input(aut, &r->windows, &r->as_is);
  if (r->windows) {
    const DetWindow unread = {nullptr, -1, false};
    r->window_of = dst_vec_create<DetWindow>(8, &unread);
  }
  det_table_init(&r->subset_table, 16);
  r->subsets = dst_vec_create<DetSubset *>(8);
  r->subset_pool = DSTPoolCreate(sizeof(DetSubset), 8);
  r->string_table = DSTHashCreate(8, sizeof(DetString *), det_string_cmp, det_string_hash);
  r->strings = dst_vec_create<DetString *>(8);
  r->string_pool = DSTPoolCreate(sizeof(DetString), 8);
  r->iters = dst_vec_create<AutArcIter>(8);
  r->element_arena = DSTArenaCreate(sizeof(DetElement), 128);
  r->label_arena = DSTArenaCreate(sizeof(int), 128);
  r->out = dst_vec_create<AutArc>(8);
  r->group = dst_vec_create<DetElement>(8);
  r->scratch = dst_vec_create<int>(8);
  r->pending = dst_vec_create<int>(8);
  r->fast_keys = dst_vec_create<uint64_t>(8);
  r->fast_elems = dst_vec_create<int>(8);
  r->cur = dst_vec_create<const AutArc *>(8);
  r->fast_out = dst_vec_create<DetElement>(8);
  r->fast_groups = dst_vec_create<DetFastGroup>(8);
  r->code_arena = nullptr;
  r->buffers = new DetBuffers;
  r->empty_str = -1;
  r->flat = nullptr;
  r->flat_off = false;
  r->cached = -1;
  r->flush_label = opts->flush_label;
  return aut_object_new(r, aut->type, &aut_determinize_class);
}

AutDeterminizeOpts *AUTDeterminizeOptsInit(AutDeterminizeOpts *opts) {
  opts->mode = AUTNorm;
  opts->flush_label = 0;
  opts->threshold = kAutInfinity;
  opts->limit = INT_MAX;
  return opts;
}

Aut *AUTDeterminizeMode(Aut *aut, int mode) {
  AutDeterminizeOpts opts;
  AUTDeterminizeOptsInit(&opts);
  opts.mode = mode;
  return AUTDeterminize(aut, &opts);
}

Aut *AUTDeterminize(Aut *aut, const AutDeterminizeOpts *opts) {
  if (aut->cls->start(aut) == -1)
    return opts->mode == AUTConsume ? aut : AUTNewEmpty(aut->type, &aut_basic_class);

  if (opts->threshold < kAutInfinity || opts->limit != INT_MAX) {
    // Pruned: the lazy result is memoised and explored only as far as the
    // threshold and the state limit allow, guided by the potentials, which
    // the lazy result passes on from its input.
    Aut *p = AUTQueryProps(aut, AUTPropPotentialsToFinal)
                 ? aut
                 : AUTComputePotentials(aut, AUTPotentialToFinal, AUTDelay);
    Aut *d = determinize_create(p, opts);
    Aut *c = AUTCache(d, &aut_basic_class, INT_MAX);
    aut_release(d);
    Aut *result = AUTPrune(c, opts->threshold, opts->limit, AUTNorm);
    aut_release(c);
    if (p != aut) aut_release(p);
    if (opts->mode == AUTConsume) aut_release(aut);
    return result;
  }

  if (opts->mode == AUTConsume)
    if (Aut *r = det_renumbered(aut)) return r;
  Aut *d = determinize_create(aut, opts);
  if (opts->mode == AUTDelay) return d;
  if (opts->mode == AUTConsume) aut_release(aut);
  return AUTAsClass(d, &aut_basic_class);
}
