// Class "basic": a growable array of states, each with its own growable
// array of arcs, or its arcs in a block shared with the other states that
// a writer pushed whole (see basic.h). Every algorithm that changes a
// machine in place works on it.
#include <algorithm>
#include <climits>
#include <cstring>

#include "automaton/automaton.h"
#include "automaton/basic.h"

namespace {

BasicRep *rep_of(Aut *a) { return (BasicRep *)a->rep; }

void clear_props(BasicRep *r) {
  r->values = 0;
  r->known = 0;
}

// Capacity growth used by states and arcs: max(2 x capacity, needed), kept
// within the int range of state ids and arc counts.
int grown_capacity(int capacity, int64_t needed) {
  int64_t c = (int64_t)capacity * 2;
  if (c < needed) c = needed;
  if (c > INT_MAX) {
    if (needed > INT_MAX) aut_fatalf("memory allocation failed");
    c = INT_MAX;
  }
  return (int)c;
}

// Sets the room for states to capacity slots (at least the count).
void resize_states(BasicRep *r, int capacity) {
  r->capacity = capacity;
  const size_t bytes = mem_size_mul((size_t)capacity, sizeof(BasicState));
  r->states = (BasicState *)(r->states == nullptr ? mem_hooks.alloc(bytes)
                                                  : mem_hooks.realloc(r->states, bytes));
}

// A shared block of arcs (BasicRep::blocks): this header, then cap arcs,
// used of them taken.
struct ArcBlock {
  ArcBlock *next;
  size_t cap;
  size_t used;
};

AutArc *block_arcs(ArcBlock *b) { return (AutArc *)(b + 1); }

// Blocks grow from kFirstBlockArcs arcs, doubling up to kMaxBlockArcs
// (64 KiB), so that a small machine wastes little and a large one takes
// few blocks; larger blocks would fit less well into the room that freed
// machines leave in the heap, which then grows instead. A state of more
// arcs than that takes a block of its own size (its arcs lie together).
constexpr size_t kFirstBlockArcs = 256;
constexpr size_t kMaxBlockArcs = (size_t)1 << 12;

// A new newest block of cap arcs or more: a spare one that holds at least
// need arcs, else a new one of cap arcs.
ArcBlock *new_block(BasicRep *r, size_t cap, size_t need) {
  ArcBlock *b = (ArcBlock *)r->spare;
  if (b != nullptr && b->cap >= need) {
    r->spare = b->next;
  } else {
    b = (ArcBlock *)mem_hooks.alloc(mem_size_add(sizeof(ArcBlock), mem_size_mul(cap, sizeof(AutArc))));
    b->cap = cap;
  }
  b->next = (ArcBlock *)r->blocks;
  b->used = 0;
  r->blocks = b;
  return b;
}

void free_blocks(ArcBlock *b) {
  while (b != nullptr) {
    ArcBlock *next = b->next;
    mem_hooks.free(b);
    b = next;
  }
}

// Room for n arcs (n > 0) in the newest block, or in a new one.
AutArc *block_room(BasicRep *r, size_t n) {
  ArcBlock *b = (ArcBlock *)r->blocks;
  if (b == nullptr || b->cap - b->used < n) {
    size_t cap = b == nullptr ? kFirstBlockArcs : std::min(2 * b->cap, kMaxBlockArcs);
    b = new_block(r, std::max(cap, n), n);
  }
  AutArc *room = block_arcs(b) + b->used;
  b->used += n;
  return room;
}

// Where more than half of the arcs the blocks hold belong to no state any
// more (states deleted, or their arcs cut), the live ones move into new
// blocks and the old blocks go: a machine that a trim or a minimizer shrank
// holds no more than twice what it uses, and the copy costs less than the
// arcs that were given up.
void repack_blocks(BasicRep *r) {
  if (r->blocks == nullptr) return;
  size_t held = 0, live = 0;
  for (ArcBlock *b = (ArcBlock *)r->blocks; b != nullptr; b = b->next) held += b->used;
  for (int s = 0; s < r->nstates; ++s)
    if (r->states[s].arccap < 0) live += (size_t)r->states[s].narcs;
  if (held <= kFirstBlockArcs || held <= 2 * live) return;
  ArcBlock *old = (ArcBlock *)r->blocks;
  r->blocks = nullptr;
  for (int s = 0; s < r->nstates; ++s) {
    BasicState &st = r->states[s];
    if (st.arccap >= 0) continue;
    if (st.narcs == 0) {
      st.arcs = nullptr;
      st.arccap = 0;
      continue;
    }
    AutArc *room = block_room(r, (size_t)st.narcs);
    memcpy(room, st.arcs, (size_t)st.narcs * sizeof(AutArc));
    st.arcs = room;
    st.arccap = -st.narcs;
  }
  free_blocks(old);
}

int basic_numstates(Aut *a) { return rep_of(a)->nstates; }
int basic_start(Aut *a) { return rep_of(a)->start; }
float basic_final(Aut *a, int s) { return rep_of(a)->states[s].final; }
float basic_potential(Aut *a, int s) { return rep_of(a)->states[s].potential; }
int basic_numarcs(Aut *a, int s) { return rep_of(a)->states[s].narcs; }

int basic_arcs(Aut *a, int s, AutArc **array) {
  BasicState *st = &rep_of(a)->states[s];
  *array = st->arcs;
  return st->narcs;
}

void basic_arcsopen(AutArcIter *result, Aut *a, int s) {
  BasicState *st = &rep_of(a)->states[s];
  result->extra = nullptr;
  result->cls = &basic_arcs_class;
  if (st->narcs > 0) {
    result->begin = result->cur = st->arcs;
    result->end = st->arcs + st->narcs;
  } else {
    result->begin = result->cur = result->end = nullptr;
  }
}

void basic_free(Aut *a) {
  BasicRep *r = rep_of(a);
  for (int s = 0; s < r->nstates; ++s)
    if (r->states[s].arccap > 0) mem_hooks.free(r->states[s].arcs);
  // States beyond the count (left by deletestates) have no arc arrays.
  if (r->capacity != 0) mem_hooks.free(r->states);
  free_blocks((ArcBlock *)r->blocks);
  free_blocks((ArcBlock *)r->spare);
  mem_hooks.free(r);
  mem_hooks.free(a);
}

uint32_t basic_props(Aut *a, uint32_t *known) {
  BasicRep *r = rep_of(a);
  *known = r->known;
  return r->values;
}

void basic_setstart(Aut *a, int s) {
  BasicRep *r = rep_of(a);
  r->start = s;
  clear_props(r);
}

void basic_setfinal(Aut *a, int s, float cost) {
  BasicRep *r = rep_of(a);
  r->states[s].final = cost;
  clear_props(r);
}

void basic_setpotential(Aut *a, int s, float p) {
  BasicRep *r = rep_of(a);
  r->states[s].potential = p;
  clear_props(r);
}

int basic_addstates(Aut *a, int n) {
  BasicRep *r = rep_of(a);
  if (n <= 0) return -1;
  int first = r->nstates;
  int64_t count = (int64_t)first + n;
  if (count > INT_MAX) aut_fatalf("memory allocation failed");
  if (r->capacity == 0) {
    resize_states(r, n > 1 ? n : 1);
    // The first growth of a machine without a start makes state 0 the start.
    if (r->start == -1) r->start = 0;
  } else if (count >= r->capacity) {
    // Grows as soon as the count reaches the capacity.
    resize_states(r, grown_capacity(r->capacity, count));
  }
  for (int s = first; s < count; ++s) r->states[s] = BasicState{0.0f, kAutInfinity, 0, 0, nullptr};
  r->nstates = (int)count;
  clear_props(r);
  return first;
}

void basic_deletestates(Aut *a, const int *list, int n) {
  BasicRep *r = rep_of(a);
  if (n <= 0 || r->nstates == 0) return;
  int *map = (int *)mem_hooks.calloc((size_t)r->nstates, sizeof(int));
  for (int i = 0; i < n; ++i) map[list[i]] = -1;
  int j = 0;
  for (int s = 0; s < r->nstates; ++s) {
    if (map[s] == -1) {
      if (r->states[s].arccap > 0) mem_hooks.free(r->states[s].arcs);
      continue;
    }
    if (s != j) r->states[j] = r->states[s];
    map[s] = j++;
  }
  r->nstates = j;
  if (r->start != -1) r->start = map[r->start];
  for (int s = 0; s < j; ++s) {
    BasicState *st = &r->states[s];
    int kept = 0;
    for (int k = 0; k < st->narcs; ++k) {
      int d = map[st->arcs[k].dest];
      if (d == -1) continue;
      st->arcs[kept] = st->arcs[k];
      st->arcs[kept].dest = d;
      ++kept;
    }
    st->narcs = kept;
  }
  mem_hooks.free(map);
  clear_props(r);
  repack_blocks(r);
}

void append_arcs(BasicState *st, const AutArc *arcs, int n) {
  int64_t count = (int64_t)st->narcs + n;
  if (count > INT_MAX) aut_fatalf("memory allocation failed");
  if (st->arccap == 0) {
    st->arccap = n > 1 ? n : 1;
    st->arcs = (AutArc *)mem_hooks.alloc(mem_size_mul((size_t)st->arccap, sizeof(AutArc)));
  } else if (st->arccap < 0) {
    // Arcs in a shared block stay where they are (so do the caller's, if
    // they are those): the state takes an array of its own.
    basic_own_arcs(st, (int)count);
  } else if (count >= st->arccap) {
    // The arcs may be the state's own: remember where they sit before the
    // array moves.
    ptrdiff_t own = -1;
    if (arcs >= st->arcs && arcs < st->arcs + st->arccap) own = arcs - st->arcs;
    st->arccap = grown_capacity(st->arccap, count);
    st->arcs = (AutArc *)mem_hooks.realloc(st->arcs, mem_size_mul((size_t)st->arccap, sizeof(AutArc)));
    if (own >= 0) arcs = st->arcs + own;
  }
  memmove(st->arcs + st->narcs, arcs, (size_t)n * sizeof(AutArc));
  st->narcs = (int)count;
}

void basic_addarcs(Aut *a, int s, const AutArc *arcs, int n) {
  BasicRep *r = rep_of(a);
  if (n <= 0) return;
  append_arcs(&r->states[s], arcs, n);
  clear_props(r);
}

void basic_setarcs(Aut *a, int s, const AutArc *arcs, int n) {
  BasicRep *r = rep_of(a);
  BasicState *st = &r->states[s];
  clear_props(r);
  if (n <= 0) {
    if (st->arccap > 0) mem_hooks.free(st->arcs);
    st->arcs = nullptr;
    st->arccap = 0;
    st->narcs = 0;
    return;
  }
  if (st->arccap != 0 && arcs == st->arcs) {
    st->narcs = n;  // the caller rewrote the state's own array
  } else {
    st->narcs = 0;
    append_arcs(st, arcs, n);
  }
  if (st->arccap > 2 * n && st->arccap > 1) {
    st->arcs = (AutArc *)mem_hooks.realloc(st->arcs, (size_t)n * sizeof(AutArc));
    st->arccap = n;
  }
}

uint32_t basic_setprops(Aut *a, uint32_t values, uint32_t mask) {
  BasicRep *r = rep_of(a);
  r->known |= mask;
  r->values = (r->values & ~mask) | (values & mask);
  return r->values;
}

}  // namespace

Aut *basic_copy(Aut *source, AutClass *cls) {
  BasicRep *r = (BasicRep *)mem_hooks.calloc(1, sizeof(BasicRep));
  Aut *b = aut_object_new(r, source->type, cls);
  AutStateIter it;
  state_iter_open(&it, source);
  int64_t k = 0;
  for (int s; (s = state_iter_next(&it)) != -1;) {
    if (s >= k) {
      b->cls->addstates(b, (int)(s - k + 1));
      k = (int64_t)s + 1;
    }
    b->cls->setfinal(b, s, source->cls->final(source, s));
    b->cls->setpotential(b, s, source->cls->potential(source, s));
    AutArc *arcs;
    int n = source->cls->arcs(source, s, &arcs);
    b->cls->setarcs(b, s, arcs, n);
  }
  state_iter_close(&it);
  b->cls->setstart(b, source->cls->start(source));
  uint32_t known;
  uint32_t values = source->cls->props(source, &known);
  r->values = values & known;
  r->known = known;
  return b;
}

const AutArcIterClass basic_arcs_class = {
    .name = "basic arcs",
    .nextarcs = aut_nextarcs_end,
    .arcsclose = aut_arcsclose_noop,
    .arcsreset = aut_arcsreset_noop,
    .seekpos = aut_seekpos_noop,
};

AutClass aut_basic_class = {
    .name = "basic",
    .type_code = 2,
    .numstates = basic_numstates,
    .start = basic_start,
    .final = basic_final,
    .potential = basic_potential,
    .numarcs = basic_numarcs,
    .arcs = basic_arcs,
    .arcsopen = basic_arcsopen,
    .free = basic_free,
    .props = basic_props,
    .settype = aut_settype_field,
    .setstart = basic_setstart,
    .setfinal = basic_setfinal,
    .setpotential = basic_setpotential,
    .addstates = basic_addstates,
    .deletestates = basic_deletestates,
    .setarcs = basic_setarcs,
    .addarcs = basic_addarcs,
    .setprops = basic_setprops,
    .copy = basic_copy,
    .read = aut_generic_read,
    .write = aut_generic_write,
    .flags = AUTClassBit16 | AUTClassStableArcs | AUTClassArcsInPlace,
};

AutArc *basic_push_open(BasicRep *r, float final, float potential, int max) {
  if (r->nstates == INT_MAX) aut_fatalf("memory allocation failed");
  if (r->nstates >= r->capacity)
    resize_states(r, r->capacity == 0 ? 64 : grown_capacity(r->capacity, (int64_t)r->nstates + 1));
  BasicState &st = r->states[r->nstates];
  st.final = final;
  st.potential = potential;
  st.narcs = 0;
  st.arccap = max > 0 ? -max : 0;
  st.arcs = basic_room_open(r, max);
  r->nstates++;
  return st.arcs;
}

void basic_push_close(BasicRep *r, int n) {
  BasicState &st = r->states[r->nstates - 1];
  if (st.arccap < 0) basic_room_close(r, -st.arccap, n);
  st.narcs = n;
  st.arccap = -n;
  if (n == 0) st.arcs = nullptr;
}

void basic_push_state(BasicRep *r, float final, float potential, const AutArc *arcs, int n) {
  AutArc *room = basic_push_open(r, final, potential, n);
  if (n > 0) memcpy(room, arcs, (size_t)n * sizeof(AutArc));
  basic_push_close(r, n > 0 ? n : 0);
}

AutArc *basic_room_open(BasicRep *r, int max) {
  return max > 0 ? block_room(r, (size_t)max) : nullptr;
}

void basic_room_close(BasicRep *r, int max, int n) {
  // The room was the last taken from the newest block.
  if (max > 0) ((ArcBlock *)r->blocks)->used -= (size_t)(max - n);
}

void basic_room_cut(BasicRep *r, const AutArc *first) {
  for (ArcBlock *b = (ArcBlock *)r->blocks; b != nullptr; b = (ArcBlock *)r->blocks) {
    const AutArc *arcs = block_arcs(b);
    if (first >= arcs && first < arcs + b->used) {
      b->used = (size_t)(first - arcs);
      return;
    }
    r->blocks = b->next;
    b->next = (ArcBlock *)r->spare;
    r->spare = b;
  }
}

void basic_room_release(BasicRep *r) {
  free_blocks((ArcBlock *)r->spare);
  r->spare = nullptr;
}

BasicState *basic_add_placed(BasicRep *r, int n) {
  basic_reserve_states(r, n);
  BasicState *first = r->states + r->nstates;
  r->nstates += n;
  return first;
}

void basic_reserve_states(BasicRep *r, int n) {
  if (n > 0 && (int64_t)r->nstates + n > r->capacity) {
    if ((int64_t)r->nstates + n > INT_MAX) aut_fatalf("memory allocation failed");
    resize_states(r, r->nstates + n);
  }
}

void basic_own_arcs(BasicState *st, int cap) {
  if (st->arccap > 0) {
    if (st->arccap < cap) {
      st->arcs = (AutArc *)mem_hooks.realloc(st->arcs, mem_size_mul((size_t)cap, sizeof(AutArc)));
      st->arccap = cap;
    }
    return;
  }
  if (cap < st->narcs) cap = st->narcs;
  if (cap < 1) cap = 1;
  AutArc *own = (AutArc *)mem_hooks.alloc(mem_size_mul((size_t)cap, sizeof(AutArc)));
  if (st->narcs > 0) memcpy(own, st->arcs, (size_t)st->narcs * sizeof(AutArc));
  st->arcs = own;
  st->arccap = cap;
}
