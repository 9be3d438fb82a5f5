// Class "packed": the packer, the decoding iterator and mapped bodies.
#include "automaton/packed.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "automaton/bounds.h"

namespace {

constexpr int kIntWidth[4] = {0, 1, 2, 4};
constexpr int kCostWidth[4] = {0, 0, 2, 4};
constexpr double kGrid = 0.0009765625;  // 2^-10
constexpr int kGroupMax = 255;

PackedRep *rep_of(Aut *a) { return (PackedRep *)a->rep; }

// ---------------------------------------------------------------------------
// Coders. Values are read and written with memcpy: code bytes have no
// alignment.

inline int int_code(int32_t v) {
  if (v == 0) return 0;
  if (v > 0 && v < 256) return 1;
  if (v > 0 && v <= 65535) return 2;
  return 3;
}

inline int put_int(unsigned char *p, int code, int32_t v) {
  switch (code) {
    case 0:
      return 0;
    case 1:
      p[0] = (unsigned char)v;
      return 1;
    case 2: {
      uint16_t w = (uint16_t)v;
      memcpy(p, &w, 2);
      return 2;
    }
    default:
      memcpy(p, &v, 4);
      return 4;
  }
}

inline int32_t get_int(const unsigned char *p, int code) {
  switch (code) {
    case 0:
      return 0;
    case 1:
      return p[0];
    case 2: {
      uint16_t w;
      memcpy(&w, p, 2);
      return w;
    }
    default: {
      int32_t v;
      memcpy(&v, p, 4);
      return v;
    }
  }
}

inline int put_cost(unsigned char *p, int code, float c, float base) {
  switch (code) {
    case 0:
    case 1:
      return 0;
    case 2: {
      // The difference is formed in double: in float it could round across
      // a step of the grid.
      uint16_t w = c == base ? 0 : (uint16_t)std::trunc(((double)c - (double)base) * 1024.0);
      memcpy(p, &w, 2);
      return 2;
    }
    default:
      memcpy(p, &c, 4);
      return 4;
  }
}

inline float get_cost(const unsigned char *p, int code, float base) {
  switch (code) {
    case 0:
      return 0.0f;
    case 1:
      return kAutInfinity;
    case 2: {
      if (base == kAutInfinity) return kAutInfinity;
      uint16_t w;
      memcpy(&w, p, 2);
      return (float)((double)base + (double)w * kGrid);
    }
    default: {
      float c;
      memcpy(&c, p, 4);
      return c;
    }
  }
}

// The codes of a group's code byte and the bytes one of its arcs takes.
struct GroupCodes {
  int in, out, cost, dest;
  int arc_size;
};

inline GroupCodes group_codes(unsigned char code) {
  GroupCodes g;
  g.in = code & 3;
  g.out = (code >> 2) & 3;
  g.cost = (code >> 4) & 3;
  g.dest = (code >> 6) & 3;
  g.arc_size = kIntWidth[g.in] + kIntWidth[g.out] + kCostWidth[g.cost] + kIntWidth[g.dest];
  return g;
}

// The size of a state header from its first byte.
inline int header_size(unsigned char h) { return 1 + kCostWidth[h & 3] + kCostWidth[(h >> 2) & 3]; }

// ---------------------------------------------------------------------------
// Late checking of bodies read from files

bool is_checked(const PackedRep *r, int s) { return (r->checked[s >> 6] >> (s & 63)) & 1; }

[[noreturn]] void bad_state(const PackedRep *r, int s) {
  aut_fatalf("bad packed body at state %d, file=\"%s\" -- packed_read", s, r->source);
}

// Checks one state of a body read from a file: its bytes lie inside the
// code, its header and groups end exactly at its end, every group holds at
// least one arc, and every arc decodes to known ordinals with non-negative
// labels, a cost that is a number and a destination that is a state.
void check_state(Aut *a, PackedRep *r, int s) {
  const int64_t o0 = r->offsets[s], o1 = r->offsets[s + 1];
  if (o0 < 0 || o0 >= o1 || o1 > r->length) bad_state(r, s);
  const unsigned char *p = r->bytes + o0;
  const unsigned char *end = r->bytes + o1;
  const unsigned char h = p[0];
  if ((h & 0xf0) != 0 || header_size(h) > o1 - o0) bad_state(r, s);
  const float final = get_cost(p + 1, h & 3, r->base);
  const float potential = get_cost(p + 1 + kCostWidth[h & 3], (h >> 2) & 3, r->base);
  if (std::isnan(final) || std::isnan(potential)) bad_state(r, s);
  p += header_size(h);
  const bool transducer = a->type == 1;
  while (p < end) {
    if (end - p < 2) bad_state(r, s);
    const GroupCodes g = group_codes(p[0]);
    const int count = p[1];
    if (count == 0 || (!transducer && g.out != 0)) bad_state(r, s);
    p += 2;
    if ((int64_t)count * g.arc_size > end - p) bad_state(r, s);
    for (int k = 0; k < count; ++k) {
      const int32_t in = get_int(p, g.in);
      p += kIntWidth[g.in];
      const int32_t out = get_int(p, g.out);
      p += kIntWidth[g.out];
      const float cost = get_cost(p, g.cost, r->base);
      p += kCostWidth[g.cost];
      const int32_t dest = get_int(p, g.dest);
      p += kIntWidth[g.dest];
      if (in < 0 || in >= r->n_in || r->in_labels[in] < 0) bad_state(r, s);
      if (transducer && (out < 0 || out >= r->n_out || r->out_labels[out] < 0)) bad_state(r, s);
      if (std::isnan(cost) || dest < 0 || dest >= r->numstates) bad_state(r, s);
    }
  }
  r->checked[s >> 6] |= (uint64_t)1 << (s & 63);
}

// The first byte of s, checked first when the body came from a file.
inline const unsigned char *state_bytes(Aut *a, int s) {
  PackedRep *r = rep_of(a);
  if (r->checked && !is_checked(r, s)) check_state(a, r, s);
  return r->bytes + r->offsets[s];
}

// ---------------------------------------------------------------------------
// Slots

int packed_numstates(Aut *a) { return rep_of(a)->numstates; }
int packed_start(Aut *a) { return rep_of(a)->start; }

float packed_final(Aut *a, int s) {
  const unsigned char *p = state_bytes(a, s);
  return get_cost(p + 1, p[0] & 3, rep_of(a)->base);
}

float packed_potential(Aut *a, int s) {
  const unsigned char *p = state_bytes(a, s);
  return get_cost(p + 1 + kCostWidth[p[0] & 3], (p[0] >> 2) & 3, rep_of(a)->base);
}

// The sum of the group counts, jumping over each group's arcs.
int packed_numarcs(Aut *a, int s) {
  const unsigned char *p = state_bytes(a, s);
  PackedRep *r = rep_of(a);
  const unsigned char *end = r->bytes + r->offsets[s + 1];
  int n = 0;
  for (p += header_size(p[0]); p < end;) {
    const int count = p[1];
    n += count;
    p += 2 + (size_t)count * group_codes(p[0]).arc_size;
  }
  return n;
}

void packed_arcsopen(AutArcIter *result, Aut *a, int s) {
  const unsigned char *p = state_bytes(a, s);
  PackedRep *r = rep_of(a);
  PackedIterRep *x = (PackedIterRep *)DSTPoolAlloc(r->iter_pool);
  x->begin = x->cur = p + header_size(p[0]);
  x->end = r->bytes + r->offsets[s + 1];
  x->left = 0;
  x->aut = a;
  // A record iterator: the window stays empty and every arc is decoded by
  // nextarcs.
  result->begin = result->cur = result->end = nullptr;
  result->extra = x;
  result->cls = &packed_arcs_class;
}

inline void take_group(PackedIterRep *x) {
  const unsigned char code = x->cur[0];
  x->codes[0] = code & 3;
  x->codes[1] = (code >> 2) & 3;
  x->codes[2] = (code >> 4) & 3;
  x->codes[3] = (code >> 6) & 3;
  x->left = x->cur[1];
  x->cur += 2;
}

const AutArc *packed_nextarcs(AutArcIter *it) {
  PackedIterRep *x = (PackedIterRep *)it->extra;
  while (x->left == 0) {
    if (x->cur >= x->end) return &aut_arc_end;
    take_group(x);
  }
  const PackedRep *r = rep_of(x->aut);
  const unsigned char *p = x->cur;
  const int32_t in = get_int(p, x->codes[0]);
  p += kIntWidth[x->codes[0]];
  const int32_t out = get_int(p, x->codes[1]);
  p += kIntWidth[x->codes[1]];
  x->out.cost = get_cost(p, x->codes[2], r->base);
  p += kCostWidth[x->codes[2]];
  x->out.dest = get_int(p, x->codes[3]);
  p += kIntWidth[x->codes[3]];
  x->cur = p;
  x->out.in = r->in_labels[in];
  x->out.out = x->aut->type == 1 ? r->out_labels[out] : x->out.in;
  x->left--;
  return &x->out;
}

void packed_arcsclose(AutArcIter *it) {
  PackedIterRep *x = (PackedIterRep *)it->extra;
  DSTPoolRelease(rep_of(x->aut)->iter_pool, x);
}

void packed_arcsreset(AutArcIter *it) {
  PackedIterRep *x = (PackedIterRep *)it->extra;
  x->cur = x->begin;
  x->left = 0;
}

// To arc k: whole groups are jumped over, then k arcs into the group that
// holds it. At or beyond the last arc the iterator ends up at its end.
void packed_seekpos(AutArcIter *it, int k) {
  PackedIterRep *x = (PackedIterRep *)it->extra;
  x->cur = x->begin;
  x->left = 0;
  if (k < 0) k = 0;
  while (x->cur < x->end) {
    const GroupCodes g = group_codes(x->cur[0]);
    const int count = x->cur[1];
    if (k >= count) {
      x->cur += 2 + (size_t)count * g.arc_size;
      k -= count;
      continue;
    }
    take_group(x);
    x->cur += (size_t)k * g.arc_size;
    x->left = count - k;
    return;
  }
}

uint32_t packed_props(Aut *a, uint32_t *known) {
  PackedRep *r = rep_of(a);
  *known = r->known;
  return r->props;
}

void free_rep(PackedRep *r) {
  if (r->mapped) {
    if (r->block) r->block->release(r->block);
  } else {
    mem_hooks.free((void *)r->offsets);
    mem_hooks.free((void *)r->bytes);
    mem_hooks.free((void *)r->in_labels);
    mem_hooks.free((void *)r->out_labels);
  }
  aut_arcbuf_free(&r->arcbuf);
  if (r->iter_pool) DSTPoolFree(r->iter_pool);
  mem_hooks.free(r->checked);
  mem_hooks.free(r->source);
  mem_hooks.free(r);
}

void packed_free(Aut *a) {
  free_rep(rep_of(a));
  mem_hooks.free(a);
}

PackedRep *new_rep() {
  PackedRep *r = (PackedRep *)mem_hooks.calloc(1, sizeof(PackedRep));
  aut_arcbuf_init(&r->arcbuf);
  r->start = -1;
  r->base = kAutInfinity;
  return r;
}

// ---------------------------------------------------------------------------
// The packer

// Labels to their first-seen index: a direct table for the usual small
// labels, a hash for the others.
class LabelIndex {
 public:
  // The index of label, or -1.
  int find(int32_t label) const {
    if (label >= 0 && label < kAutDirectLabels)
      return (size_t)label < direct_.size() ? direct_[label] : -1;
    auto it = other_.find(label);
    return it == other_.end() ? -1 : it->second;
  }
  void add(int32_t label, int index) {
    if (label >= 0 && label < kAutDirectLabels) {
      if ((size_t)label >= direct_.size()) direct_.resize((size_t)label + 1, -1);
      direct_[label] = index;
    } else {
      other_[label] = index;
    }
  }

 private:
  std::vector<int> direct_;
  std::unordered_map<int32_t, int> other_;
};

// A sort record: {key, value, first-seen index}; sorted by descending key.
struct CountRecord {
  int32_t key;
  int32_t value;
  int32_t first;
};

// Descending on the first int (the sort puts a after b when this is > 0).
int packed_indegree_cmp(const void *a, const void *b) {
  const int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
  return x < y ? 1 : (x > y ? -1 : 0);
}
// Descending on the count, the first int, like the in-degrees; labels of
// equal counts come in the order the heap sort leaves them.
int packed_frequency_cmp(const void *a, const void *b) { return packed_indegree_cmp(a, b); }

inline void count_up(int32_t *x) {
  if (*x < INT32_MAX) ++*x;
}

// The labels of one side: first-seen indices and counts, then ordinals.
struct LabelTable {
  LabelIndex index;
  std::vector<CountRecord> records;  // by first-seen index until sorted
  std::vector<int32_t> ordinal;      // first-seen index -> ordinal

  void count(int32_t label) {
    int i = index.find(label);
    if (i < 0) {
      i = (int)records.size();
      index.add(label, i);
      records.push_back({0, label, i});
    }
    count_up(&records[(size_t)i].key);
  }
  // Sorts by descending count; returns the label of each ordinal.
  int32_t *sort() {
    const size_t n = records.size();
    if (n == 0) return nullptr;
    DSTHeapSort(records.data(), (int)n, (int)sizeof(CountRecord), packed_frequency_cmp);
    ordinal.assign(n, 0);
    int32_t *labels = (int32_t *)mem_hooks.alloc(n * sizeof(int32_t));
    for (size_t k = 0; k < n; ++k) {
      ordinal[(size_t)records[k].first] = (int32_t)k;
      labels[k] = records[k].value;
    }
    return labels;
  }
  int32_t ordinal_of(int32_t label) const { return ordinal[(size_t)index.find(label)]; }
};

// Scratch space of the state encoder, sized by the largest state.
struct EncodeScratch {
  int buckets[256];
  std::vector<int> links;
  std::vector<unsigned char> combos;
};


// Writes state header and arc groups at out; returns the bytes used. The
// arcs carry ordinals and new state numbers. Arcs are grouped by code
// combination: combinations in the order in which their last arc comes
// reading backwards, each combination's arcs from its last to its first,
// in groups of at most 255.
size_t packed_encode_state(unsigned char *out, float final, float potential, const AutArc *arcs,
                           int n, bool transducer, float base, EncodeScratch *scratch) {
  const int fc = packed_cost_code(final, base), pc = packed_cost_code(potential, base);
  size_t pos = 0;
  out[pos++] = (unsigned char)(fc | pc << 2);
  pos += put_cost(out + pos, fc, final, base);
  pos += put_cost(out + pos, pc, potential, base);
  if (n == 0) return pos;

  int *buckets = scratch->buckets;
  for (int &b : scratch->buckets) b = -1;
  if (scratch->links.size() < (size_t)n) {
    scratch->links.resize((size_t)n);
    scratch->combos.resize((size_t)n);
  }
  int *links = scratch->links.data();
  unsigned char *combos = scratch->combos.data();
  for (int j = 0; j < n; ++j) {
    const AutArc &arc = arcs[j];
    const int combo = int_code(arc.in) | (transducer ? int_code(arc.out) : 0) << 2 |
                      packed_cost_code(arc.cost, base) << 4 | int_code(arc.dest) << 6;
    combos[j] = (unsigned char)combo;
    links[j] = buckets[combo];  // newest first
    buckets[combo] = j;
  }
  for (int j = n - 1; j >= 0; --j) {
    const unsigned char combo = combos[j];
    int k = buckets[combo];
    if (k == -1) continue;
    buckets[combo] = -1;
    const GroupCodes g = group_codes(combo);
    while (k != -1) {
      out[pos] = combo;
      size_t count_at = pos + 1;
      pos += 2;
      int count = 0;
      for (; k != -1 && count < kGroupMax; k = links[k], ++count) {
        const AutArc &arc = arcs[k];
        pos += put_int(out + pos, g.in, arc.in);
        pos += put_int(out + pos, g.out, arc.out);
        pos += put_cost(out + pos, g.cost, arc.cost, base);
        pos += put_int(out + pos, g.dest, arc.dest);
      }
      out[count_at] = (unsigned char)count;
    }
  }
  return pos;
}

[[noreturn]] void too_large() { aut_fatalf("memory allocation failed"); }

void pack(PackedRep *r, Aut *a, int n, int start) {
  AutClass *sc = a->cls;
  const bool transducer = a->type == 1;

  // Scan: the base cost, in-degrees, label counts.
  float base = kAutInfinity;
  std::vector<CountRecord> states((size_t)n);
  for (int i = 0; i < n; ++i) states[(size_t)i] = {0, i, i};
  LabelTable inputs, outputs;
  for (int i = 0; i < n; ++i) {
    const float f = sc->final(a, i), p = sc->potential(a, i);
    if (f < base) base = f;
    if (p < base) base = p;
    AutArc *arcs;
    const int m = sc->arcs(a, i, &arcs);
    for (int k = 0; k < m; ++k) {
      const AutArc &arc = arcs[k];
      if (arc.cost < base) base = arc.cost;
      if (arc.dest < 0 || arc.dest >= n)
        aut_fatalf("bad destination state %d from state %d -- packed_copy", arc.dest, i);
      count_up(&states[(size_t)arc.dest].key);
      inputs.count(arc.in);
      if (transducer) outputs.count(arc.out);
    }
  }

  // New state numbers: by descending in-degree.
  DSTHeapSort(states.data(), n, (int)sizeof(CountRecord), packed_indegree_cmp);
  std::vector<int32_t> renumber((size_t)n);
  for (int k = 0; k < n; ++k) renumber[(size_t)states[(size_t)k].value] = k;

  // Ordinals: by descending frequency.
  r->in_labels = inputs.sort();
  r->n_in = (int)inputs.records.size();
  if (transducer) {
    r->out_labels = outputs.sort();
    r->n_out = (int)outputs.records.size();
  }

  r->start = start >= 0 && start < n ? renumber[(size_t)start] : -1;
  r->base = base = aut_cost_quantize(base);

  // Encode the states in their new order.
  int32_t *offsets = (int32_t *)mem_hooks.alloc(mem_size_mul((size_t)n + 1, sizeof(int32_t)));
  size_t capacity = 1;
  unsigned char *bytes = (unsigned char *)mem_hooks.alloc(capacity);
  EncodeScratch scratch;
  std::vector<AutArc> work;
  offsets[0] = 0;
  for (int i = 0; i < n; ++i) {
    const int old = states[(size_t)i].value;
    AutArc *arcs;
    const int m = sc->arcs(a, old, &arcs);
    if ((size_t)m > work.size()) work.resize((size_t)m);
    for (int k = 0; k < m; ++k) {
      AutArc &w = work[(size_t)k];
      w.in = inputs.ordinal_of(arcs[k].in);
      w.out = transducer ? outputs.ordinal_of(arcs[k].out) : w.in;
      w.cost = arcs[k].cost;
      w.dest = renumber[(size_t)arcs[k].dest];
    }
    // The largest code a state of m arcs can take.
    const size_t need = (size_t)offsets[i] + 18 * (size_t)m + 9;
    if (capacity < need) {
      while (capacity < need) capacity *= 2;
      bytes = (unsigned char *)mem_hooks.realloc(bytes, capacity);
    }
    const size_t size = packed_encode_state(bytes + offsets[i], sc->final(a, old),
                                            sc->potential(a, old), work.data(), m, transducer,
                                            base, &scratch);
    if ((size_t)offsets[i] + size > (size_t)INT32_MAX) too_large();
    offsets[i + 1] = (int32_t)(offsets[i] + size);
  }
  r->offsets = offsets;
  r->bytes = bytes;
  r->length = offsets[n];
  r->iter_pool = DSTPoolCreate(sizeof(PackedIterRep), 8);
}

}  // namespace

int packed_cost_code(float c, float base) {
  if (c == 0.0f) return 0;
  if (c == kAutInfinity) return 1;
  if (c > 0.0f) {
    if (c == base) return 2;
    const double d = (double)c - (double)base;
    if (d >= 0.0 && d < 64.0) return 2;
  }
  return 3;
}

Aut *packed_copy(Aut *source, AutClass *cls) {
  PackedRep *r = new_rep();
  const int start = source->cls->start(source);
  r->start = start;
  const int n = AUTStateCount(source);
  if (n > 0) {
    r->numstates = n;
    pack(r, source, n, start);
  }
  Aut *a = aut_object_new(r, source->type, cls);
  r->props = AUTQueryProps(a, AUTPropAll);
  r->known = AUTPropAll;
  return a;
}

// ---------------------------------------------------------------------------
// Reading

Aut *packed_read(FILE *file, AutClass *cls, AutReadCtx *ctx) {
  if (ctx->order != AUTOrderNative)
    aut_fatalf("wrong byte order, file=\"%s\" -- packed_read", ctx->source);
  int32_t head[9];
  if (!aut_read_words(file, ctx, head, 9)) return nullptr;
  const int32_t type = head[0], n = head[1], start = head[2], length = head[3];
  const int32_t n_in = head[5], n_out = head[6];
  float base;
  uint32_t props, known;
  memcpy(&base, &head[4], 4);
  memcpy(&props, &head[7], 4);
  memcpy(&known, &head[8], 4);
  if (type != 0 && type != 1) return nullptr;
  if (n < 0 || length < 0 || n_in < 0 || n_out < 0 || std::isnan(base)) return nullptr;
  if (start < -1 || start >= n) return nullptr;
  // Without states the body ends here: nothing else can be counted.
  if (n == 0 && (length != 0 || n_in != 0 || n_out != 0)) return nullptr;

  PackedRep *r = new_rep();
  r->start = start;
  r->numstates = n;
  r->length = length;
  r->n_in = n_in;
  r->n_out = n_out;
  r->base = base;
  // Values outside the known mask would be taken for facts.
  r->props = props & known;
  r->known = known;
  r->mapped = 1;
  if (n > 0) {
    const uint64_t words = (uint64_t)n + 1 + (uint64_t)n_in + (uint64_t)n_out;
    const uint64_t size = 4 * words + (uint64_t)length;
    MemBlock *block = aut_read_body_block(file, size, alignof(int32_t));
    if (!block) {
      free_rep(r);
      return nullptr;
    }
    r->block = block;
    const int32_t *words_at = (const int32_t *)block->data;
    r->offsets = words_at;
    if (n_in > 0) r->in_labels = words_at + n + 1;
    if (n_out > 0) r->out_labels = words_at + n + 1 + n_in;
    r->bytes = (const unsigned char *)(words_at + words);
    r->checked = (uint64_t *)mem_hooks.calloc(((size_t)n + 63) / 64, sizeof(uint64_t));
    r->source = memstrdup(ctx->source);
    r->iter_pool = DSTPoolCreate(sizeof(PackedIterRep), 8);
    // The ends of the offsets; each state's own are checked when it is
    // first used.
    if (r->offsets[0] != 0 || r->offsets[n] != length) {
      free_rep(r);
      return nullptr;
    }
  }
  return aut_object_new(r, type, cls);
}

void packed_write(FILE *file, Aut *a, AutClass *, AutWriteCtx *ctx) {
  // Verifying also checks every state of a body read from a file.
  AUTVerify(a, ctx->source);
  PackedRep *r = rep_of(a);
  uint32_t known;
  const uint32_t values = a->cls->props(a, &known);
  const int n = a->cls->numstates(a);
  int32_t head[9] = {a->type, n, a->cls->start(a), r->length, 0, r->n_in, r->n_out, 0, 0};
  memcpy(&head[4], &r->base, 4);
  memcpy(&head[7], &values, 4);
  memcpy(&head[8], &known, 4);
  if (!aut_write_words(file, head, 9) || n < 1) return;
  if (!aut_write_words(file, r->offsets, (size_t)n + 1)) return;
  if (!aut_write_words(file, r->in_labels, (size_t)r->n_in)) return;
  if (!aut_write_words(file, r->out_labels, (size_t)r->n_out)) return;
  if (r->length > 0) fwrite(r->bytes, 1, (size_t)r->length, file);
}

const AutArcIterClass packed_arcs_class = {
    .name = "packed arcs",
    .nextarcs = packed_nextarcs,
    .arcsclose = packed_arcsclose,
    .arcsreset = packed_arcsreset,
    .seekpos = packed_seekpos,
};

AutClass aut_packed_class = {
    .name = "packed",
    .type_code = 3,
    .numstates = packed_numstates,
    .start = packed_start,
    .final = packed_final,
    .potential = packed_potential,
    .numarcs = packed_numarcs,
    .arcs = aut_generic_arcs,
    .arcsopen = packed_arcsopen,
    .free = packed_free,
    .props = packed_props,
    .copy = packed_copy,
    .read = packed_read,
    .write = packed_write,
    .flags = AUTClassBit16 | AUTClassRenumbersStates | AUTClassReordersArcs,
};
