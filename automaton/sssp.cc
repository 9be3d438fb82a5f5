// Single-source shortest paths: the table, the five queue disciplines, the
// relaxation of one entry and the driver.
#include "automaton/sssp.h"

#include <cstdlib>

#include "automaton/dfs.h"
#include "automaton/props.h"

// ---------------------------------------------------------------------------
// The table

SsspTable *sssp_table_create() {
  SsspTable *t = (SsspTable *)mem_hooks.alloc(sizeof(SsspTable));
  SsspEntry *const none = nullptr;
  t->lists = dst_vec_create<SsspEntry *>(8, &none);
  t->superfinal = nullptr;
  t->count = 0;
  return t;
}

void sssp_table_set(SsspTable *table, int state, SsspEntry *entry) {
  if (state == kSsspSuperFinal) {
    table->superfinal = entry;
    return;
  }
  dst_vec_set(&table->lists, (size_t)state, entry);
  if (table->count < state + 1) table->count = state + 1;
}

void sssp_table_free(SsspTable *table) {
  if (table == nullptr) return;
  DSTVecFree(table->lists);
  mem_hooks.free(table);
}

SsspEntry *sssp_list_reverse(SsspEntry *entry) {
  SsspEntry *rev = nullptr;
  while (entry) {
    SsspEntry *next = entry->next;
    entry->next = rev;
    rev = entry;
    entry = next;
  }
  return rev;
}

void sssp_table_reverse(SsspTable *table) {
  for (int s = 0; s < table->count; ++s)
    if (table->lists[s] && table->lists[s]->next)
      table->lists[s] = sssp_list_reverse(table->lists[s]);
  table->superfinal = sssp_list_reverse(table->superfinal);
}

// ---------------------------------------------------------------------------
// Comparisons

namespace {

inline float estimate_of(const SsspEntry *e) { return cost_add(e->distance, e->potential); }

inline int compare_values(float x, float y) {
  if (x < y) return 1;
  if (x > y) return -1;
  return 0;  // equal or unordered
}

}  // namespace

int sssp_cmp_cost(const void *a, const void *b) {
  const SsspEntry *x = *(SsspEntry *const *)a, *y = *(SsspEntry *const *)b;
  return compare_values(x->distance, y->distance);
}

int sssp_cmp_estimate(const void *a, const void *b) {
  const SsspEntry *x = *(SsspEntry *const *)a, *y = *(SsspEntry *const *)b;
  return compare_values(estimate_of(x), estimate_of(y));
}

// ---------------------------------------------------------------------------
// Queue disciplines

namespace {

// Counts one dequeue of the entry's state; returns the count before it.
inline int32_t count_dequeue(SsspQueue *q, const SsspEntry *e) {
  if (e->state == kSsspSuperFinal) return q->superfinal_dequeues++;
  return dst_vec_slot(&q->dequeues, (size_t)e->state)++;
}

void queue_free_common(SsspQueue *q) {
  DSTVecFree(q->dequeues);
  mem_hooks.free(q);
}

// Arrival order (FIFO).
struct FifoRecord {
  DSTQueue *queue;  // of entry pointers
  int32_t bound;    // the state count: how often a state may leave, plus one
};

int fifo_enqueue(SsspQueue *q, SsspEntry *e) {
  DSTQueuePush(((FifoRecord *)q->data)->queue, &e);
  return 0;
}

SsspEntry *fifo_dequeue(SsspQueue *q) {
  FifoRecord *r = (FifoRecord *)q->data;
  SsspEntry *e;
  memcpy(&e, DSTQueueHead(r->queue), sizeof e);
  // Without a negative cycle no state needs to leave the queue more often
  // than there are states (once more for the pseudo state's last path).
  int32_t left = e->state == kSsspSuperFinal
                     ? q->superfinal_dequeues
                     : dst_vec_get(q->dequeues, (size_t)e->state);
  if (left > r->bound) aut_fatalf("negative cost cycle -- sssp");
  DSTQueuePop(r->queue);
  count_dequeue(q, e);
  return e;
}

void fifo_update(SsspQueue *, int, SsspEntry *) {}

int fifo_empty(SsspQueue *q) { return DSTQueueEmpty(((FifoRecord *)q->data)->queue); }

void fifo_free(SsspQueue *q) {
  FifoRecord *r = (FifoRecord *)q->data;
  DSTQueueFree(r->queue);
  mem_hooks.free(r);
  queue_free_common(q);
}

const SsspQueueOps fifo_ops = {fifo_enqueue, fifo_dequeue, fifo_update, fifo_empty, fifo_free};

// Slot scans: one slot per state number (kind 2) or per component rank
// (kind 3). The scan never moves back, which is right only when no arc leads
// into a slot already passed; a machine whose order property is stale is
// caught when the scan runs off the slots in use while entries still wait.
struct OrderRecord {
  int32_t count;          // waiting entries
  int32_t scan;           // the scan position
  int *order;             // state -> slot (kind 3), or null (kind 2)
  int32_t order_size;     // states covered by order
  SsspEntry **slots;      // DSTVec, default null
  SsspEntry *superfinal;  // the pseudo state's slot
};

[[noreturn]] void order_stale() {
  aut_fatalf("arc into a state already passed, order property stale -- sssp");
}

int order_enqueue(SsspQueue *q, SsspEntry *e) {
  OrderRecord *r = (OrderRecord *)q->data;
  if (e->state == kSsspSuperFinal) {
    r->superfinal = e;
  } else {
    int slot = e->state;
    if (r->order) {
      if (slot >= r->order_size) order_stale();
      slot = r->order[slot];
    }
    // A slot behind the scan, or one whose entry still waits, means that an
    // arc breaks the order the discipline was chosen for.
    if (slot < r->scan || dst_vec_get(r->slots, (size_t)slot) != nullptr) order_stale();
    dst_vec_set(&r->slots, (size_t)slot, e);
  }
  r->count++;
  return 0;
}

SsspEntry *order_dequeue(SsspQueue *q) {
  OrderRecord *r = (OrderRecord *)q->data;
  SsspEntry *e = nullptr;
  if (r->count == 1 && r->superfinal) {
    e = r->superfinal;
  } else {
    // Bounded by the slots in use: beyond them every slot reads null.
    size_t limit = DSTVecCapacity(r->slots);
    size_t i = (size_t)r->scan;
    while (i < limit && r->slots[i] == nullptr) ++i;
    if (i >= limit) order_stale();
    e = r->slots[i];
    r->scan = (int32_t)(i + 1);
  }
  r->count--;
  count_dequeue(q, e);
  return e;
}

void order_update(SsspQueue *, int, SsspEntry *) {}

int order_empty(SsspQueue *q) { return ((OrderRecord *)q->data)->count == 0; }

void order_free(SsspQueue *q) {
  OrderRecord *r = (OrderRecord *)q->data;
  DSTVecFree(r->slots);
  if (r->order) mem_hooks.free(r->order);
  mem_hooks.free(r);
  queue_free_common(q);
}

const SsspQueueOps order_ops = {order_enqueue, order_dequeue, order_update, order_empty,
                                order_free};

// Heaps of entry pointers, on distance (kind 4) or estimate (kind 5).
int heap_enqueue(SsspQueue *q, SsspEntry *e) { return DSTHeapInsert((DSTHeap *)q->data, &e); }

SsspEntry *heap_dequeue(SsspQueue *q) {
  DSTHeap *h = (DSTHeap *)q->data;
  SsspEntry *e;
  memcpy(&e, h->array, sizeof e);
  DSTHeapDeleteMax(h);
  count_dequeue(q, e);
  return e;
}

void heap_update(SsspQueue *q, int key, SsspEntry *e) { DSTHeapUpdate((DSTHeap *)q->data, key, &e); }

int heap_empty(SsspQueue *q) { return ((DSTHeap *)q->data)->count == 0; }

void heap_free(SsspQueue *q) {
  DSTHeapFree((DSTHeap *)q->data);
  queue_free_common(q);
}

const SsspQueueOps heap_ops = {heap_enqueue, heap_dequeue, heap_update, heap_empty, heap_free};

inline bool is_heap(const SsspQueue *q) {
  return q->kind == SsspQueueByDistance || q->kind == SsspQueueByEstimate;
}

// The kind chosen from the machine's properties: the first test that holds.
int choose_kind(Aut *aut) {
  uint32_t p = AUTQueryProps(aut, AUTPropAcyclic | AUTPropForward | AUTPropCostless |
                                      AUTPropNonNegative);
  if (p & AUTPropCostless) return SsspQueueArrival;
  if (p & AUTPropForward) return SsspQueueByNumber;
  if (p & AUTPropAcyclic) return SsspQueueByRank;
  if (p & AUTPropNonNegative) return SsspQueueByDistance;
  return SsspQueueArrival;
}

}  // namespace

SsspQueue *sssp_queue_create(Aut *aut, int kind) {
  if (kind == 0) kind = choose_kind(aut);
  SsspQueue *q = (SsspQueue *)mem_hooks.alloc(sizeof(SsspQueue));
  const int32_t zero = 0;
  q->dequeues = dst_vec_create<int32_t>(8, &zero);
  q->superfinal_dequeues = 0;
  q->kind = kind;
  SsspEntry *const none = nullptr;
  switch (kind) {
    case SsspQueueByNumber:
    case SsspQueueByRank: {
      OrderRecord *r = (OrderRecord *)mem_hooks.calloc(1, sizeof(OrderRecord));
      long capacity = 8;
      if (kind == SsspQueueByRank) {
        AutDfsAnalyzeOpts opts = aut_dfs_analyze_defaults;
        opts.scc = &r->order;
        AutDfsAnalysis analysis;
        int n = AUTDfsAnalyze(aut, &opts, &analysis);
        r->order_size = n;
        if (n > 0) capacity = n;
        if (r->order == nullptr) r->order = (int *)mem_hooks.calloc(1, sizeof(int));
      }
      r->slots = dst_vec_create<SsspEntry *>(capacity, &none);
      q->data = r;
      q->ops = &order_ops;
      break;
    }
    case SsspQueueByDistance:
    case SsspQueueByEstimate:
      q->data = DSTHeapCreate(8, (int)sizeof(SsspEntry *),
                              kind == SsspQueueByDistance ? sssp_cmp_cost : sssp_cmp_estimate, 1);
      q->ops = &heap_ops;
      break;
    default: {
      q->kind = SsspQueueArrival;
      FifoRecord *r = (FifoRecord *)mem_hooks.alloc(sizeof(FifoRecord));
      r->queue = DSTQueueCreate(8, sizeof(SsspEntry *));
      r->bound = AUTStateCount(aut);
      q->data = r;
      q->ops = &fifo_ops;
      break;
    }
  }
  return q;
}

// ---------------------------------------------------------------------------
// Relaxation

void sssp_relax(Aut *aut, SsspEntry *e, SsspTable *table, SsspQueue *queue, int npaths,
                float threshold, DSTPool *pool) {
  if (e->state == kSsspSuperFinal) return;
  const bool pruning = queue->kind == SsspQueueByEstimate;
  double bound = kAutInfinity;
  if (pruning) {
    float ps = aut->cls->potential(aut, aut->cls->start(aut));
    if (ps != kAutInfinity && threshold != kAutInfinity &&
        cost_bound_add(ps, threshold) != kAutInfinity)
      bound = (double)ps + (double)threshold + kAutCostTolerance;
  }

  AutArc *arcs;
  int n = aut->cls->arcs(aut, e->state, &arcs);
  AutArc final_arc = {0, 0, 0.0f, kSsspSuperFinal};
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      final_arc.cost = aut->cls->final(aut, e->state);
      if (final_arc.cost == kAutInfinity) return;
      arcs = &final_arc;
      n = 1;
    }
    for (int k = 0; k < n; ++k) {
      const AutArc arc = arcs[k];
      const int dest = arc.dest;
      float g = cost_add(e->distance, arc.cost);
      float l = dest == kSsspSuperFinal ? 0.0f : aut->cls->potential(aut, dest);
      if (pruning) {
        double estimate = (g == kAutInfinity || l == kAutInfinity) ? (double)kAutInfinity
                                                                    : (double)g + (double)l;
        if (estimate > bound) continue;
      }
      SsspEntry *d = npaths > 1 ? nullptr : sssp_table_get(table, dest);
      bool fresh = d == nullptr;
      if (fresh) {
        d = (SsspEntry *)DSTPoolAlloc(pool);
        d->state = dest;
        d->distance = kAutInfinity;
        d->potential = l;
        d->arc = arc;
        d->pred = e;
        d->next = nullptr;
        d->key = -1;
      }
      bool improved = g < d->distance || g == -kAutInfinity;
      if (improved) {
        d->distance = g;
        d->arc = arc;
        d->pred = e;
      }
      if (fresh) {
        d->key = queue->ops->enqueue(queue, d);
        if (npaths == 1) sssp_table_set(table, dest, d);
      } else if (improved) {
        if (d->key == -1)
          d->key = queue->ops->enqueue(queue, d);
        else
          queue->ops->update(queue, d->key, d);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The driver

namespace {

// The search of sssp; in n-best mode, visit (when given) sees each complete
// path as it joins the pseudo state's list.
SsspEntry *sssp_search(Aut *aut, SsspTable **table_out, int npaths, float threshold, int limit,
                       DSTPool *pool, SsspPathVisitor visit, void *data) {
  int start = aut->cls->start(aut);
  if (start == -1) return nullptr;
  if (npaths < 1) npaths = 1;
  SsspTable *table = sssp_table_create();
  int kind = (npaths > 1 || threshold < kAutInfinity || limit < INT_MAX) ? SsspQueueByEstimate : 0;
  SsspQueue *queue = sssp_queue_create(aut, kind);
  const bool heap = is_heap(queue);

  SsspEntry *first = (SsspEntry *)DSTPoolAlloc(pool);
  first->state = start;
  first->distance = 0.0f;
  first->potential = aut->cls->potential(aut, start);
  first->arc = AutArc{0, 0, 0.0f, start};
  first->pred = nullptr;
  first->next = nullptr;
  first->key = queue->ops->enqueue(queue, first);
  if (npaths == 1) sssp_table_set(table, start, first);

  int64_t visited = 0;
  while (!queue->ops->empty(queue)) {
    SsspEntry *e = queue->ops->dequeue(queue);
    e->key = -1;
    int32_t c = e->state == kSsspSuperFinal ? queue->superfinal_dequeues
                                            : dst_vec_get(queue->dequeues, (size_t)e->state);
    // The limit counts a state when it leaves the queue for the first time;
    // a state settled before the limit keeps its entry when it comes again.
    // The super-final pseudo state is no state of the machine and takes no
    // place: a limit that leaves room for the start alone still carries its
    // final cost to the end of the search.
    if (c == 1 && e->state != kSsspSuperFinal && ++visited >= limit) {
      if (npaths > 1) break;
      sssp_table_set(table, e->state, nullptr);
      continue;
    }
    if (heap && c > npaths) continue;
    if (npaths > 1) {
      e->next = sssp_table_get(table, e->state);
      sssp_table_set(table, e->state, e);
      if (visit != nullptr && e->state == kSsspSuperFinal && !visit(e, data)) break;
    }
    if (heap && e->state == kSsspSuperFinal && table_out == nullptr && c == npaths) break;
    sssp_relax(aut, e, table, queue, npaths, threshold, pool);
  }

  queue->ops->free(queue);
  sssp_table_reverse(table);
  SsspEntry *result = table->superfinal;
  if (table_out)
    *table_out = table;
  else
    sssp_table_free(table);
  return result;
}

}  // namespace

SsspEntry *sssp(Aut *aut, SsspTable **table_out, int npaths, float threshold, int limit,
                DSTPool *pool) {
  return sssp_search(aut, table_out, npaths, threshold, limit, pool, nullptr, nullptr);
}

void sssp_visit_paths(Aut *aut, int npaths, float threshold, int limit, DSTPool *pool,
                      SsspPathVisitor visit, void *data) {
  if (npaths > 1) {
    sssp_search(aut, nullptr, npaths, threshold, limit, pool, visit, data);
    return;
  }
  // One path is known only when the search ends: a later dequeue may still
  // improve it in the disciplines that are not heaps.
  if (SsspEntry *best = sssp(aut, nullptr, npaths, threshold, limit, pool)) visit(best, data);
}
