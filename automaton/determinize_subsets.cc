// Residual strings and weighted subsets of determinization: how they are
// kept, compared, hashed and interned.
//
// Strings are interned in a chained hash table; subsets in an open-addressed
// table keyed by a 64-bit hash of their states and strings (costs, which
// compare with a tolerance, stay out of the key). A subset whose elements
// all have the empty residual and cost +0 is kept as its states alone, coded
// a byte apart; any other as its elements. Ids count up from 0 in order of
// first interning, strings and subsets each: they are the numbering of the
// result, whatever merge found the subset.
#include "automaton/bounds.h"
#include "automaton/determinize_rep.h"

namespace {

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
      const DetElement &e = p.elements[i];
      return (uint64_t)(uint32_t)e.state + ((uint64_t)(uint32_t)e.str << 32);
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

// Equal subsets: the same count, and position by position the same states,
// the same strings and costs equal within the tolerance. Elements equal to
// the bit (the common case) need no cost comparison; nor do two subsets of
// coded states (the probe's code is r->buffers->code when `coded`).
bool det_subset_equal(const DetRep *r, const DetSubset *x, const DetProbe &p, bool coded) {
  const int count = p.count;
  if (x->count != count) return false;
  if (!x->coded && p.elements != nullptr &&
      memcmp(x->elements, p.elements, (size_t)count * sizeof(DetElement)) == 0)
    return true;
  if (x->coded && coded) {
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

// The number of arena items that hold n bytes.
size_t arena_items(const DSTArena *arena, size_t bytes) {
  return (bytes + arena->item_size - 1) / arena->item_size;
}

// Whether the subset can be kept as its states alone: every residual empty,
// every cost +0 (a probe of states alone always has them), and a code
// within kAutSubsetCodeBytes (at most 5 bytes a state).
bool det_states_only(DetRep *r, const DetProbe &p) {
  if ((uint64_t)p.count * 5 > kAutSubsetCodeBytes) return false;
  if (p.elements == nullptr) return true;
  for (int i = 0; i < p.count; ++i)
    if (!det_zero_bits(p.elements[i].cost) || det_string_labels(r, p.elements[i].str)[0] != 0)
      return false;
  return true;
}

}  // namespace

DetSubset det_view(const DetRep *r, const DetSubset *x, std::vector<DetElement> *buf) {
  if (!x->coded) return *x;
  det_decode(r, x, buf);
  DetSubset v = *x;
  v.elements = buf->data();
  v.code_size = 0;
  v.coded = false;
  return v;
}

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
  s->code_size = 0;
  s->coded = det_states_only(r, p);
  if (s->coded) {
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
    s->code_size = (uint32_t)b->code_size;
  } else {
    size_t bytes = mem_size_mul((size_t)count, sizeof(DetElement));
    DetElement *copy =
        (DetElement *)DSTArenaAlloc(r->element_arena, arena_items(r->element_arena, bytes));
    if (p.elements != nullptr) {
      memcpy(copy, p.elements, bytes);
    } else {
      // A probe of states alone whose code would be too long.
      for (int i = 0; i < count; ++i) copy[i] = det_probe_element(p, i);
    }
    s->elements = copy;
  }
  const int id = r->nsubsets++;
  s->count = count;
  s->older = t->ids[slot];
  dst_vec_set(&r->subsets, (size_t)id, s);
  if (s->older == -1) {
    det_table_grow(t);
    slot = det_table_slot(t, key);
    t->keys[slot] = key;
    ++t->count;
  }
  t->ids[slot] = id;
  return id;
}

DetSubset *det_subset_of(DetRep *r, int id) {
  if (id < 0 || id >= r->nsubsets) aut_fatalf("bad state %d -- AUTDeterminize", id);
  return r->subsets[id];
}

void det_tables_init(DetRep *r, size_t slots) {
  det_table_init(&r->subset_table, slots);
  r->subsets = dst_vec_create<DetSubset *>(8);
  r->subset_pool = DSTPoolCreate(sizeof(DetSubset), 8);
  r->string_table = DSTHashCreate(8, sizeof(DetString *), det_string_cmp, det_string_hash);
  r->strings = dst_vec_create<DetString *>(8);
  r->string_pool = DSTPoolCreate(sizeof(DetString), 8);
  r->element_arena = DSTArenaCreate(sizeof(DetElement), 128);
  r->label_arena = DSTArenaCreate(sizeof(int), 128);
  r->code_arena = nullptr;
  r->buffers = new DetBuffers;
  r->empty_str = -1;
}

void det_tables_free(DetRep *r) {
  det_table_free(&r->subset_table);
  DSTVecFree(r->subsets);
  DSTPoolFree(r->subset_pool);
  DSTHashFree(r->string_table);
  DSTVecFree(r->strings);
  DSTPoolFree(r->string_pool);
  DSTArenaFree(r->element_arena);
  DSTArenaFree(r->label_arena);
  if (r->code_arena) DSTArenaFree(r->code_arena);
  delete r->buffers;
}
