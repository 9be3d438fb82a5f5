// Single-source shortest paths over the tropical costs of any machine.
//
// `sssp` finds, from the start state, the cheapest path to every state it
// reaches and the cheapest complete path (a path plus the final cost at its
// end). Final costs count as arcs into one super-final pseudo state numbered
// INT_MAX, so the best complete path is the best path into that state. In
// n-best mode it keeps up to n paths per state.
//
// Paths are entries linked backwards through `pred`, taken from the caller's
// pool and never freed here. Five queue disciplines stand behind one table
// of operations: the cheapest one that the machine's properties allow is
// chosen (arrival order for costless machines, one-pass slot scans by state
// number or by component rank for forward or acyclic ones, Dijkstra for
// non-negative costs, arrival order with a negative-cycle guard otherwise);
// an estimate-ordered heap (A* over distance + potential) serves whenever a
// threshold, a state limit or more than one path is wanted.
#pragma once

#include <climits>

#include "automaton/automaton.h"

// The state number of the super-final pseudo state.
constexpr int kSsspSuperFinal = INT_MAX;

// One path to one state.
struct SsspEntry {
  int32_t state;     // the state reached; kSsspSuperFinal for the pseudo state
  float distance;    // cost of the path; +Infinity until a path is recorded
  float potential;   // the machine's potential of state (0 for the pseudo state)
  AutArc arc;        // the path's last arc; {0, 0, final cost, INT_MAX} into
                     // the pseudo state; {0, 0, 0, start} in the start entry
  SsspEntry *pred;   // the entry the arc was taken from; null for the start
  SsspEntry *next;   // the next entry of the same state (n-best lists)
  int32_t key;       // the queue's key while waiting; -1 once dequeued
};

// The result that callers read: lists[s] is s's entry (one path) or its list
// of entries, best first (n-best); a state without one is unreached.
struct SsspTable {
  SsspEntry **lists;       // DSTVec, default null, capacity 8
  SsspEntry *superfinal;   // the pseudo state's list, best first
  int32_t count;           // 1 + the highest state stored in lists
};

// Queue disciplines.
enum : int {
  SsspQueueArrival = 1,     // FIFO; label correcting, negative-cycle guard
  SsspQueueByNumber = 2,    // slot scan by state number (forward machines)
  SsspQueueByRank = 3,      // slot scan by component rank (acyclic machines)
  SsspQueueByDistance = 4,  // heap on distance (Dijkstra)
  SsspQueueByEstimate = 5,  // heap on distance + potential (A*), with pruning
};

struct SsspQueue;

// The operations of a discipline.
struct SsspQueueOps {
  // Adds the entry; returns its key (0 for the kinds without keys).
  int (*enqueue)(SsspQueue *queue, SsspEntry *entry);
  // Takes the next entry and counts one dequeue of its state.
  SsspEntry *(*dequeue)(SsspQueue *queue);
  // The waiting entry of the key has a lower distance now.
  void (*update)(SsspQueue *queue, int key, SsspEntry *entry);
  // Non-zero when nothing waits.
  int (*empty)(SsspQueue *queue);
  // Frees the discipline's record, the dequeue counts and the queue.
  void (*free)(SsspQueue *queue);
};

struct SsspQueue {
  void *data;                 // the discipline's own record
  const SsspQueueOps *ops;
  int32_t *dequeues;          // DSTVec, default 0: dequeues per state
  int32_t superfinal_dequeues;
  int32_t kind;               // 1 .. 5
};

// Shortest paths from the start of aut; returns the pseudo state's list (the
// best complete path, or up to npaths of them), null when no final cost is
// reached. threshold (+Infinity for none) prunes every arc whose estimate
// exceeds potential(start) + threshold + 2^-10; limit (INT_MAX for none)
// bounds the distinct states dequeued: at most limit - 1 states of the
// machine are expanded, the super-final pseudo state not counted. When
// table is given the table is stored there for the caller (freed with
// sssp_table_free). A machine without a start gives null at once and leaves
// *table alone.
SsspEntry *sssp(Aut *aut, SsspTable **table, int npaths, float threshold, int limit,
                DSTPool *pool);

// Called with each path of sssp's result list, in the list's order; a
// return of false stops the search.
typedef bool (*SsspPathVisitor)(SsspEntry *path, void *data);

// sssp without a table, handing each complete path to `visit`: in n-best
// mode as soon as the search settles it (the entries stay valid, they come
// from the pool), so that a caller that prints paths starts at once instead
// of when the whole list is built; with one path, once at the end. The
// paths and their order are those of sssp's result list.
void sssp_visit_paths(Aut *aut, int npaths, float threshold, int limit, DSTPool *pool,
                      SsspPathVisitor visit, void *data);

SsspTable *sssp_table_create();
// Sets a state's list head (INT_MAX: the pseudo state's list).
void sssp_table_set(SsspTable *table, int state, SsspEntry *entry);
void sssp_table_free(SsspTable *table);
// The entry of a state in the table, or null (unreached).
inline SsspEntry *sssp_table_get(const SsspTable *table, int state) {
  if (state == kSsspSuperFinal) return table->superfinal;
  if (state < 0) return nullptr;
  return dst_vec_get(table->lists, (size_t)state);
}
// The distance of a state's first entry, +Infinity when it has none.
inline float sssp_table_distance(const SsspTable *table, int state) {
  SsspEntry *e = sssp_table_get(table, state);
  return e ? e->distance : kAutInfinity;
}
SsspEntry *sssp_list_reverse(SsspEntry *entry);
void sssp_table_reverse(SsspTable *table);

// A queue of the given kind; 0 chooses from the machine's properties.
SsspQueue *sssp_queue_create(Aut *aut, int kind);
// Relaxes the arcs and the final cost of one dequeued entry.
void sssp_relax(Aut *aut, SsspEntry *entry, SsspTable *table, SsspQueue *queue, int npaths,
                float threshold, DSTPool *pool);

// Heap comparisons over elements that are SsspEntry pointers: > 0 when the
// first entry's distance (resp. distance + potential) is lower.
int sssp_cmp_cost(const void *a, const void *b);
int sssp_cmp_estimate(const void *a, const void *b);
