// Class "prune": per-state arc lists of pooled nodes.
#include "automaton/prune_class.h"

#include <climits>

namespace {

constexpr size_t kNodesPerBlock = 8;

PruneRep *rep_of(Aut *a) { return (PruneRep *)a->rep; }

void clear_props(PruneRep *r) {
  r->props = 0;
  r->known = 0;
}

// After any change of a state's arcs the arcs slot must recompute them.
void arcs_changed(PruneRep *r) {
  clear_props(r);
  r->arcbuf.state = -1;
}

PruneNode *new_node(PruneRep *r, const AutArc &arc) {
  PruneNode *node = (PruneNode *)DSTPoolAlloc(r->node_pool);
  node->arc = arc;
  node->next = nullptr;
  return node;
}

// Gives the nodes from node to the end of its list back to the pool.
void release_list(PruneRep *r, PruneNode *node) {
  while (node) {
    PruneNode *next = node->next;
    DSTPoolRelease(r->node_pool, node);
    node = next;
  }
}

void append(PruneRep *r, PruneState *st, const AutArc *arcs, int n) {
  for (int k = 0; k < n; ++k) {
    PruneNode *node = new_node(r, arcs[k]);
    if (st->tail)
      st->tail->next = node;
    else
      st->head = node;
    st->tail = node;
  }
}

int prune_numstates(Aut *a) { return rep_of(a)->numstates; }
int prune_start(Aut *a) { return rep_of(a)->start; }
float prune_final(Aut *a, int s) { return rep_of(a)->states[s].final; }
float prune_potential(Aut *a, int s) { return rep_of(a)->states[s].potential; }
int prune_numarcs(Aut *a, int s) { return rep_of(a)->states[s].narcs; }

void prune_arcsopen(AutArcIter *result, Aut *a, int s) {
  // The window stays empty (end is null): every arc comes from nextarcs,
  // and begin keeps the head so that a reset restarts the list.
  const AutArc *head = (const AutArc *)rep_of(a)->states[s].head;
  result->begin = head;
  result->cur = head;
  result->end = nullptr;
  result->extra = nullptr;
  result->cls = &prune_arcs_class;
}

const AutArc *prune_nextarcs(AutArcIter *it) {
  const PruneNode *node = (const PruneNode *)it->cur;
  if (!node) return &aut_arc_end;
  it->cur = (const AutArc *)node->next;
  return &node->arc;
}

void prune_free(Aut *a) {
  PruneRep *r = rep_of(a);
  if (r->capacity != 0) mem_hooks.free(r->states);
  aut_arcbuf_free(&r->arcbuf);
  DSTPoolFree(r->node_pool);
  mem_hooks.free(r);
  mem_hooks.free(a);
}

uint32_t prune_props(Aut *a, uint32_t *known) {
  PruneRep *r = rep_of(a);
  *known = r->known;
  return r->props;
}

void prune_setstart(Aut *a, int s) {
  PruneRep *r = rep_of(a);
  r->start = s;
  clear_props(r);
}

void prune_setfinal(Aut *a, int s, float cost) {
  PruneRep *r = rep_of(a);
  r->states[s].final = cost;
  clear_props(r);
}

void prune_setpotential(Aut *a, int s, float p) {
  PruneRep *r = rep_of(a);
  r->states[s].potential = p;
  clear_props(r);
}

int prune_addstates(Aut *a, int n) {
  PruneRep *r = rep_of(a);
  if (n <= 0) return -1;
  const int first = r->numstates;
  const int64_t count = (int64_t)first + n;
  if (count > INT_MAX) aut_fatalf("memory allocation failed");
  if (r->capacity == 0) {
    r->capacity = n;
    r->states = (PruneState *)mem_hooks.alloc(mem_size_mul((size_t)n, sizeof(PruneState)));
    // The first states of a machine without a start: state 0 becomes it.
    if (r->start == -1) r->start = 0;
  } else if (count >= r->capacity) {
    // Grows as soon as the count reaches the capacity.
    int64_t c = (int64_t)r->capacity * 2;
    if (c < count) c = count;
    if (c > INT_MAX) c = INT_MAX;
    r->capacity = (int)c;
    r->states = (PruneState *)mem_hooks.realloc(
        r->states, mem_size_mul((size_t)r->capacity, sizeof(PruneState)));
  }
  for (int64_t s = first; s < count; ++s)
    r->states[s] = PruneState{0.0f, kAutInfinity, 0, nullptr, nullptr};
  r->numstates = (int)count;
  clear_props(r);
  return first;
}

// Deleted states are marked first, so that a state listed twice gives its
// nodes back once, and ids outside the machine are passed over.
void prune_deletestates(Aut *a, const int *list, int k) {
  PruneRep *r = rep_of(a);
  const int n = r->numstates;
  if (n == 0 || k <= 0) return;
  int *map = (int *)mem_hooks.calloc((size_t)n, sizeof(int));
  for (int i = 0; i < k; ++i)
    if (list[i] >= 0 && list[i] < n) map[list[i]] = -1;
  int kept = 0;
  for (int s = 0; s < n; ++s) {
    if (map[s] == -1) {
      release_list(r, r->states[s].head);
      continue;
    }
    if (s != kept) r->states[kept] = r->states[s];
    map[s] = kept++;
  }
  r->numstates = kept;
  if (r->start >= 0 && r->start < n) r->start = map[r->start];
  for (int s = 0; s < kept; ++s) {
    PruneState *st = &r->states[s];
    PruneNode *prev = nullptr;
    for (PruneNode *node = st->head; node;) {
      PruneNode *next = node->next;
      const int d = node->arc.dest;
      // A destination outside the machine was no state, so none deleted.
      if (d >= 0 && d < n && map[d] == -1) {
        if (prev)
          prev->next = next;
        else
          st->head = next;
        if (st->tail == node) st->tail = prev;
        DSTPoolRelease(r->node_pool, node);
        st->narcs--;
      } else {
        if (d >= 0 && d < n) node->arc.dest = map[d];
        prev = node;
      }
      node = next;
    }
  }
  mem_hooks.free(map);
  arcs_changed(r);
}

// The caller's array is only read: it may be the array the arcs slot
// returned, which no change of the lists touches.
void prune_setarcs(Aut *a, int s, const AutArc *arcs, int n) {
  PruneRep *r = rep_of(a);
  PruneState *st = &r->states[s];
  if (n < 0) n = 0;
  const int overwrite = n < st->narcs ? n : st->narcs;
  PruneNode *last = nullptr;
  PruneNode *node = st->head;
  for (int k = 0; k < overwrite; ++k) {
    node->arc = arcs[k];
    last = node;
    node = node->next;
  }
  if (n > st->narcs) {
    append(r, st, arcs + overwrite, n - overwrite);
  } else if (n < st->narcs) {
    // Cut behind the last node kept; the rest goes back to the pool.
    if (last) {
      last->next = nullptr;
    } else {
      st->head = nullptr;
    }
    st->tail = last;
    release_list(r, node);
  }
  st->narcs = n;
  arcs_changed(r);
}

void prune_addarcs(Aut *a, int s, const AutArc *arcs, int n) {
  PruneRep *r = rep_of(a);
  if (n <= 0) return;
  PruneState *st = &r->states[s];
  if ((int64_t)st->narcs + n > INT_MAX) aut_fatalf("memory allocation failed");
  append(r, st, arcs, n);
  st->narcs += n;
  arcs_changed(r);
}

uint32_t prune_setprops(Aut *a, uint32_t values, uint32_t mask) {
  PruneRep *r = rep_of(a);
  r->known |= mask;
  r->props = (r->props & ~mask) | (values & mask);
  return r->props;
}

}  // namespace

Aut *prune_copy(Aut *source, AutClass *cls) {
  PruneRep *r = (PruneRep *)mem_hooks.calloc(1, sizeof(PruneRep));
  aut_arcbuf_init(&r->arcbuf);
  r->start = -1;
  r->node_pool = DSTPoolCreate(sizeof(PruneNode), kNodesPerBlock);
  Aut *b = aut_object_new(r, source->type, cls);
  AutStateIter it;
  state_iter_open(&it, source);
  int64_t made = 0;
  for (int s; (s = state_iter_next(&it)) != -1;) {
    if (s >= made) {
      prune_addstates(b, (int)(s - made + 1));
      made = (int64_t)s + 1;
    }
    prune_setfinal(b, s, source->cls->final(source, s));
    prune_setpotential(b, s, source->cls->potential(source, s));
    AutArc *arcs;
    int n = source->cls->arcs(source, s, &arcs);
    prune_setarcs(b, s, arcs, n);
  }
  state_iter_close(&it);
  prune_setstart(b, source->cls->start(source));
  uint32_t known;
  uint32_t values = source->cls->props(source, &known);
  r->props = values & known;
  r->known = known;
  return b;
}

const AutArcIterClass prune_arcs_class = {
    .name = "prune arcs",
    .nextarcs = prune_nextarcs,
    .arcsclose = aut_arcsclose_noop,
    .arcsreset = aut_arcsreset_noop,
};

AutClass aut_prune_class = {
    .name = "prune",
    .type_code = 18,
    .numstates = prune_numstates,
    .start = prune_start,
    .final = prune_final,
    .potential = prune_potential,
    .numarcs = prune_numarcs,
    .arcs = aut_generic_arcs,
    .arcsopen = prune_arcsopen,
    .free = prune_free,
    .props = prune_props,
    .settype = aut_settype_field,
    .setstart = prune_setstart,
    .setfinal = prune_setfinal,
    .setpotential = prune_setpotential,
    .addstates = prune_addstates,
    .deletestates = prune_deletestates,
    .setarcs = prune_setarcs,
    .addarcs = prune_addarcs,
    .setprops = prune_setprops,
    .copy = prune_copy,
    .read = aut_generic_read,
    .write = aut_generic_write,
    .flags = AUTClassArcsInPlace,
};
