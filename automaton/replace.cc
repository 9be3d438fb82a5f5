// Class "replace": components entered from a top automaton and left again,
// computed state by state as arcs are asked for.
#include "automaton/replace.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "automaton/cycles.h"
#include "automaton/edit.h"
#include "automaton/nested.h"

struct ReplaceIterRep {
  ReplaceRep *rep;
  int return_state;
  int component;
  int final_pending;  // 1 until the return arc has been considered
  int inner_done;     // the inner iterator has reached its end
  float final;        // the state's final cost in its own automaton
  AutArcIter inner;   // the iterator of the state's own automaton
  AutArc out;         // the arc handed out last
};

namespace {

constexpr size_t kInitialMap = 16;

ReplaceRep *rep_of(Aut *a) { return (ReplaceRep *)a->rep; }

[[noreturn]] void not_replace(const char *op) {
  aut_fatalf("The format of the input Aut is not the Replace Class -- %s", op);
}

inline size_t triple_hash(int q, int r, int i) {
  uint64_t k = (uint64_t)(uint32_t)q * 0x9E3779B97F4A7C15ull;
  k ^= (uint64_t)(uint32_t)r * 0xC2B2AE3D27D4EB4Full;
  k ^= (uint64_t)(uint32_t)i * 0x165667B19E3779F9ull;
  k ^= k >> 31;
  k *= 0xD6E8FEB86659FD93ull;
  k ^= k >> 32;
  return (size_t)k;
}

ReplaceMapSlot *map_new(size_t size) {
  ReplaceMapSlot *map = (ReplaceMapSlot *)mem_hooks.alloc(mem_size_mul(size, sizeof(ReplaceMapSlot)));
  memset(map, 0xff, size * sizeof(ReplaceMapSlot));  // every number -1
  return map;
}

void map_grow(ReplaceRep *rec) {
  const size_t size = mem_size_mul(rec->map_mask + 1, 2);
  const size_t mask = size - 1;
  ReplaceMapSlot *map = map_new(size);
  for (size_t k = 0; k <= rec->map_mask; ++k) {
    const ReplaceMapSlot &slot = rec->map[k];
    if (slot.number < 0) continue;
    size_t h = triple_hash(slot.key.state, slot.key.return_state, slot.key.component) & mask;
    while (map[h].number >= 0) h = (h + 1) & mask;
    map[h] = slot;
  }
  mem_hooks.free(rec->map);
  rec->map = map;
  rec->map_mask = mask;
}

// The automaton that state s's triple names: the top or a component. A
// component emptied since the state was numbered cannot be walked.
inline Aut *own_automaton(ReplaceRep *rec, const ReplaceTriple &t, const char *op) {
  if (t.component < 0) return rec->top;
  Aut *c = aut_array_get(rec->array, t.component);
  if (!c) aut_fatalf("missing component %d -- %s", t.component, op);
  return c;
}

// The triple of a state that has been numbered (by value: numbering further
// states may move the table).
inline ReplaceTriple triple_of(ReplaceRep *rec, int s, const char *op) {
  if (s < 0 || s >= rec->count) aut_fatalf("bad state %d -- %s", s, op);
  return rec->triples[s];
}

// The state number of the triple, numbering it when new: what walks number
// is reached from where they began.
int walk_state(ReplaceRep *rec, int q, int r, int i) {
  size_t h = triple_hash(q, r, i) & rec->map_mask;
  for (; rec->map[h].number >= 0; h = (h + 1) & rec->map_mask) {
    const ReplaceMapSlot &slot = rec->map[h];
    if (slot.key.state == q && slot.key.return_state == r && slot.key.component == i) return slot.number;
  }
  if (rec->count == INT_MAX) aut_fatalf("too many states -- replace_state");
  const int n = rec->count++;
  dst_vec_set(&rec->triples, (size_t)n, ReplaceTriple{q, r, i});
  rec->map[h] = {{q, r, i}, n};
  // At most half full, so that probes stay short.
  if ((size_t)rec->count * 2 > rec->map_mask + 1) map_grow(rec);
  return n;
}

// The automaton whose states a view shows: edit views unwrapped.
Aut *unwrap_views(Aut *a) {
  while (a->cls == &aut_edit_class) a = ((EditRep *)a->rep)->wrapped;
  return a;
}

// The machine under the top's views when it is a stored one (its states can
// be counted), else null: a lazy top is taken to call every component.
Aut *stored_top(ReplaceRep *rec) {
  Aut *top = unwrap_views(rec->top);
  const bool stored =
      top->cls != &aut_replace_class && aut_class_flags(top->cls, AUTClassHasNumstates);
  return stored ? top : nullptr;
}

// One step of the digest over 64-bit words: the word added, the sum
// multiplied and its high half folded into its low half. Without the fold
// the digest is a polynomial in the words, in which the high bits of a word
// reach only the high bits of the digest: changes of +2^62 and -2^62 (a
// label raised by 2^30 at one arc and lowered by 2^30 at another) cancel
// wherever they stand.
inline uint64_t digest_step(uint64_t h, uint64_t v) {
  h = (h + v) * 0x9E3779B97F4A7C15ull;
  return h ^ h >> 32;
}

// A digest of what the check reads of a stored top: its state count, the
// start the replace automaton sees and every arc's input label and
// destination; 0 for a top that is not stored or that its class cannot
// change. *size receives the states and arcs read.
uint64_t top_digest(ReplaceRep *rec, int64_t *size) {
  *size = 0;
  Aut *top = stored_top(rec);
  constexpr uint32_t kChanges = AUTClassHasSetstart | AUTClassHasAddstates |
                                AUTClassHasDeletestates | AUTClassHasSetarcs | AUTClassHasAddarcs;
  if (!top || aut_class_flags(top->cls, kChanges) == 0) return 0;
  AutNestGuard nest("replace_calls_bounded");
  const int n = top->cls->numstates(top);
  uint64_t h = digest_step(0xCBF29CE484222325ull, (uint32_t)n);
  h = digest_step(h, (uint32_t)rec->top->cls->start(rec->top));
  int64_t arcs = 0;
  for (int q = 0; q < n; ++q) {
    AutArc *a;
    const int k = top->cls->arcs(top, q, &a);
    for (int i = 0; i < k; ++i)
      h = digest_step(h, (uint64_t)(uint32_t)a[i].in << 32 | (uint32_t)a[i].dest);
    h = digest_step(h, 0xFFFFFFFFull);  // the end of the state's arcs
    arcs += k > 0 ? k : 0;
  }
  *size = n + arcs;
  return h ? h : 1;
}

// Takes the digest of the top and sets the count of states numbered at
// which it is taken again: once at least as many new states as the top has
// states and arcs, and as were numbered before, have been numbered. The
// digests then cost a small share of the walk, and a change that makes the
// calls recurse is found while the states numbered are still within a
// small factor of what was numbered before it and of the top's size.
void note_top(ReplaceRep *rec) {
  constexpr int64_t kFirstRecheck = 1024;
  int64_t size;
  rec->top_digest = top_digest(rec, &size);
  const int64_t at = rec->count + std::max({(int64_t)rec->count, size, kFirstRecheck});
  rec->recheck_at = (int)std::min<int64_t>(at, INT_MAX);
}

// Walks only begin once the calls from a are known to end: checked again
// after an array slot changed, and when the walk has grown to recheck_at
// and the top is found changed.
void check_calls(Aut *a, const char *op) {
  ReplaceRep *rec = rep_of(a);
  if (rec->calls_checked == aut_array_generation) {
    if (rec->count <= rec->recheck_at) return;
    const uint64_t before = rec->top_digest;
    note_top(rec);
    if (rec->top_digest == before) return;
  }
  if (!replace_calls_bounded(a)) aut_fatalf("replace automaton recurses without bound -- %s", op);
}

// Whether walks of replace automata can recurse without bound. A walk is a
// stack of frames: a replace automaton at a state of its top, below the
// frames it returns to. A top arc whose label names a component calls it
// (pushes a frame); the component's final costs return (pop). The stack can
// grow without bound exactly when some frame can reach itself through a
// call, so the check looks for a cycle that holds a call edge in the graph
// of frames, where every call is taken to return (which can only add
// paths). A replace automaton whose top is not a stored machine (a lazy
// one, or a replace automaton) is one frame, calling every component.
// Every state numbered so far is a place where a walk may begin.
class CallCheck {
 public:
  // False when the frames reached from aut's states hold such a cycle; when
  // true, every replace automaton met is marked checked.
  bool bounded(Aut *aut) {
    add(aut);
    for (size_t r = 0; r < roots_.size(); ++r)
      if (roots_[r] >= 0 && index_[roots_[r]] == -1) visit(roots_[r]);
    for (int u = 0; u < (int)frames_.size(); ++u)
      for (const Edge &e : edges_[u])
        if (e.call && component_[u] == component_[e.to]) return false;
    for (auto &[x, info] : replaces_) {
      ReplaceRep *rec = rep_of(x);
      rec->calls_checked = aut_array_generation;
      note_top(rec);
    }
    return true;
  }

 private:
  struct Edge {
    int to;
    bool call;
  };
  struct Replace {
    Aut *top;    // the stored machine under the top's views, or null
    int first;   // its first frame
    int states;  // its number of frames
  };

  // The frame of x at top state t (t ignored when x's top is not stored),
  // or -1 when t is no state of the top.
  int frame(Aut *x, int t) {
    const Replace &info = add(x);
    if (!info.top) return info.first;
    return t >= 0 && t < info.states ? info.first + t : -1;
  }

  // Registers a replace automaton: its frames, and its start and numbered
  // states as places where walks begin.
  const Replace &add(Aut *x) {
    auto found = replaces_.find(x);
    if (found != replaces_.end()) return found->second;
    ReplaceRep *rec = rep_of(x);
    Aut *top = stored_top(rec);
    const bool stored = top != nullptr;
    const int n = stored ? top->cls->numstates(top) : 1;
    Replace info = {top, (int)frames_.size(), n};
    for (int k = 0; k < n; ++k) frames_.push_back({x, k});
    index_.resize(frames_.size(), -1);
    low_.resize(frames_.size(), 0);
    component_.resize(frames_.size(), -1);
    edges_.resize(frames_.size());
    const Replace &kept = replaces_.emplace(x, info).first->second;
    std::vector<int> begin;
    begin.push_back(frame(x, stored ? rec->top->cls->start(rec->top) : 0));
    for (int k = 0; k < rec->count; ++k) enter_state(x, k, &begin);
    roots_.insert(roots_.end(), begin.begin(), begin.end());
    return kept;
  }

  // The frames that entering c (at state e, or at its start when e is -1)
  // puts on the stack.
  void enter(Aut *c, int e, std::vector<int> *out) {
    while (c->cls == &aut_edit_class) {
      const EditRep *v = (const EditRep *)c->rep;
      if (e == -1) e = v->start;
      c = v->wrapped;
    }
    if (c->cls != &aut_replace_class) return;  // a stored or lazy machine calls nothing
    const Replace &info = add(c);
    if (!info.top) {
      out->push_back(info.first);
      return;
    }
    if (e == -1) {
      ReplaceRep *rec = rep_of(c);
      out->push_back(frame(c, rec->top->cls->start(rec->top)));
      return;
    }
    enter_state(c, e, out);
  }

  // State e of the replace automaton y: a top state is its frame; a state
  // inside a component is the frame it returns to, and the component's. Each
  // state is resolved once; a state that is a state of itself (through
  // views) resolves to nothing here, and its walk ends on the nesting bound.
  void enter_state(Aut *y, int e, std::vector<int> *out) {
    ReplaceRep *rec = rep_of(y);
    if (e < 0 || e >= rec->count) return;  // not a state: a walk would stop there
    if (resolved_.try_emplace({y, e}).second) {
      AutNestGuard nest("replace_calls_bounded");
      std::vector<int> frames;
      const ReplaceTriple t = rec->triples[e];
      frames.push_back(frame(y, t.component == -1 ? t.state : t.return_state));
      if (t.component >= 0)
        if (Aut *c = aut_array_get(rec->array, t.component)) enter(c, t.state, &frames);
      resolved_[{y, e}] = std::move(frames);
    }
    const std::vector<int> &frames = resolved_.at({y, e});
    out->insert(out->end(), frames.begin(), frames.end());
  }

  void fill_edges(int u) {
    Aut *x = frames_[u].x;
    ReplaceRep *rec = rep_of(x);
    const Replace info = replaces_.at(x);
    std::vector<Edge> edges;
    std::vector<int> called;
    if (!info.top) {
      enter(rec->top, -1, &called);
      for (int position : aut_array_positions(rec->array)) enter(aut_array_get(rec->array, position), -1, &called);
    } else {
      AutArcIter it = aut_arcs_open(info.top, frames_[u].t);
      for (const AutArc *a; !aut_arc_done(a = aut_arc_next(&it));) {
        if (Aut *c = aut_array_get(rec->array, a->in)) enter(c, -1, &called);
        edges.push_back({frame(x, a->dest), false});
      }
      aut_arcs_close(&it);
    }
    for (int v : called) edges.push_back({v, true});
    // Entries that name no state lead nowhere.
    edges.erase(std::remove_if(edges.begin(), edges.end(), [](const Edge &e) { return e.to < 0; }), edges.end());
    edges_[u] = std::move(edges);
  }

  // Tarjan's strongly connected components, without recursion.
  void visit(int root) {
    struct Step {
      int u;
      size_t next;
    };
    std::vector<Step> path;
    auto open = [&](int u) {
      index_[u] = low_[u] = counter_++;
      stack_.push_back(u);
      on_stack_.insert(u);
      fill_edges(u);
      path.push_back({u, 0});
    };
    open(root);
    while (!path.empty()) {
      Step &step = path.back();
      const int u = step.u;
      if (step.next < edges_[u].size()) {
        const int v = edges_[u][step.next++].to;
        if (index_[v] == -1)
          open(v);
        else if (on_stack_.count(v))
          low_[u] = std::min(low_[u], index_[v]);
        continue;
      }
      path.pop_back();
      if (!path.empty()) low_[path.back().u] = std::min(low_[path.back().u], low_[u]);
      if (low_[u] == index_[u]) {
        for (int w = -1; w != u;) {
          w = stack_.back();
          stack_.pop_back();
          on_stack_.erase(w);
          component_[w] = u;
        }
      }
    }
  }

  struct Frame {
    Aut *x;
    int t;
  };
  struct StateHash {
    size_t operator()(const std::pair<Aut *, int> &k) const {
      return std::hash<const void *>()(k.first) * 31 + (size_t)k.second;
    }
  };
  std::unordered_map<std::pair<Aut *, int>, std::vector<int>, StateHash> resolved_;
  std::unordered_map<Aut *, Replace> replaces_;
  std::vector<Frame> frames_;
  std::vector<std::vector<Edge>> edges_;
  std::vector<int> index_, low_, component_, roots_, stack_;
  std::unordered_set<int> on_stack_;
  int counter_ = 0;
};

int replace_start(Aut *a) {
  check_calls(a, "replace_start");
  ReplaceRep *rec = rep_of(a);
  int t;
  {
    AutNestGuard nest("replace_start");
    t = rec->top->cls->start(rec->top);
  }
  return t == -1 ? -1 : walk_state(rec, t, 0, -1);
}

float replace_final(Aut *a, int s) {
  ReplaceRep *rec = rep_of(a);
  const ReplaceTriple t = triple_of(rec, s, "replace_final");
  if (t.component >= 0) return kAutInfinity;
  AutNestGuard nest("replace_final");
  return rec->top->cls->final(rec->top, t.state);
}

float replace_potential(Aut *a, int s) {
  ReplaceRep *rec = rep_of(a);
  const ReplaceTriple t = triple_of(rec, s, "replace_potential");
  Aut *u = own_automaton(rec, t, "replace_potential");
  AutNestGuard nest("replace_potential");
  return u->cls->potential(u, t.state);
}

// Top states: arcs whose input label names a component enter it.
const AutArc *replacement_structure_nextarcs(AutArcIter *it) {
  ReplaceIterRep *p = (ReplaceIterRep *)it->extra;
  ReplaceRep *rec = p->rep;
  for (;;) {
    const AutArc *next = aut_arc_next(&p->inner);
    if (aut_arc_done(next)) return &aut_arc_end;
    const AutArc e = *next;
    if (Aut *c = aut_array_get(rec->array, e.in)) {
      int start;
      {
        AutNestGuard nest("replace_nextarcs");
        start = c->cls->start(c);
      }
      // A component without a start turns the arc into none at all.
      if (start == -1) continue;
      p->out = {0, 0, e.cost, walk_state(rec, start, e.dest, e.in)};
      return &p->out;
    }
    p->out = {e.in, e.out, e.cost, walk_state(rec, e.dest, 0, -1)};
    return &p->out;
  }
}

// Component states: the component's own arcs, then once the return to the
// top when the state is final in its component.
const AutArc *replacement_internal_nextarcs(AutArcIter *it) {
  ReplaceIterRep *p = (ReplaceIterRep *)it->extra;
  ReplaceRep *rec = p->rep;
  if (!p->inner_done) {
    const AutArc *e = aut_arc_next(&p->inner);
    if (!aut_arc_done(e)) {
      const AutArc arc = *e;
      p->out = {arc.in, arc.out, arc.cost, walk_state(rec, arc.dest, p->return_state, p->component)};
      return &p->out;
    }
    p->inner_done = 1;
  }
  if (p->final_pending && p->final != kAutInfinity) {
    p->final_pending = 0;
    p->out = {0, 0, p->final, walk_state(rec, p->return_state, 0, -1)};
    return &p->out;
  }
  return &aut_arc_end;
}

void replace_arcsreset(AutArcIter *it) {
  ReplaceIterRep *p = (ReplaceIterRep *)it->extra;
  aut_arcs_reset(&p->inner);
  p->final_pending = 1;
  p->inner_done = 0;
}

void replace_arcsclose(AutArcIter *it) {
  ReplaceIterRep *p = (ReplaceIterRep *)it->extra;
  aut_arcs_close(&p->inner);
  DSTPoolRelease(p->rep->iter_pool, p);
}

const AutArcIterClass replacement_internal_arcs_class = {
    .name = "replacement internal arcs",
    .nextarcs = replacement_internal_nextarcs,
    .arcsclose = replace_arcsclose,
    .arcsreset = replace_arcsreset,
};

const AutArcIterClass replacement_structure_arcs_class = {
    .name = "replacement structure arcs",
    .nextarcs = replacement_structure_nextarcs,
    .arcsclose = replace_arcsclose,
    .arcsreset = replace_arcsreset,
};

void replace_arcsopen(AutArcIter *result, Aut *a, int s) {
  check_calls(a, "replace_arcsopen");
  ReplaceRep *rec = rep_of(a);
  const ReplaceTriple t = triple_of(rec, s, "replace_arcsopen");
  Aut *u = own_automaton(rec, t, "replace_arcsopen");
  AutNestGuard nest("replace_arcsopen");
  ReplaceIterRep *p = (ReplaceIterRep *)DSTPoolAlloc(rec->iter_pool);
  p->rep = rec;
  p->return_state = t.return_state;
  p->component = t.component;
  p->final_pending = 1;
  p->inner_done = 0;
  u->cls->arcsopen(&p->inner, u, t.state);
  // Top states hand out no return arc: their final cost is the machine's.
  p->final = t.component >= 0 ? u->cls->final(u, t.state) : kAutInfinity;
  result->begin = result->cur = result->end = nullptr;
  result->extra = p;
  result->cls = t.component >= 0 ? &replacement_internal_arcs_class : &replacement_structure_arcs_class;
}

void replace_free(Aut *a) {
  ReplaceRep *rec = rep_of(a);
  Aut *top = rec->top;
  AutArray *array = rec->array;
  DSTVecFree(rec->triples);
  mem_hooks.free(rec->map);
  DSTPoolFree(rec->iter_pool);
  aut_arcbuf_free(&rec->arcbuf);
  mem_hooks.free(rec);
  mem_hooks.free(a);
  --top->held;
  aut_release_held(top);
  --array->held;
  aut_array_release(array);
}

Aut *replace_copy(Aut *a, AutClass *) {
  if (a->cls != &aut_replace_class) not_replace("RWTReplaceGetAut");
  ReplaceRep *rec = rep_of(a);
  rep_copy_begin();
  RepLevelGuard guard;
  Aut *top = rep_copy_aut(rec->top);
  AutArray *array = rep_copy_array(rec->array);
  Aut *copy = RWTMakeReplace(top, array, AUTConsume);
  rep_note_made(copy);
  // The copy numbers its states as the source did.
  ReplaceRep *crec = rep_of(copy);
  for (int n = 0; n < rec->count; ++n) {
    const ReplaceTriple t = rec->triples[n];
    replace_state(crec, t.state, t.return_state, t.component);
  }
  guard.dismiss();
  rep_copy_end();
  return copy;
}

Aut *replace_read(FILE *file, AutClass *, AutReadCtx *ctx) {
  rep_read(file, ctx);
  RepLevelGuard guard;
  Aut *top = rep_read_aut(file, ctx);
  AutArray *array = rep_read_array(file, ctx);
  // The type is the top's for now: the end of the read types every replace
  // automaton it made from its components once, instead of a scan of every
  // slot of a shared array for each automaton that holds it.
  Aut *a = replace_new(top, array, top->type);
  rep_note_made(a);
  ReplaceRep *rec = rep_of(a);
  int32_t count;
  rep_read_words(file, ctx, &count, 1, "replace_read");
  if (count < 0) aut_fatalf("bad state list, file=\"%s\" -- replace_read", ctx->source);
  // The triples are read one at a time, so that what is set aside follows
  // the bytes actually present, and a file and a pipe give the same answer:
  // a bad triple before the end is a bad list, a count beyond the bytes
  // present a file cut short.
  // Each triple must name a state of the top or of a component present, and
  // come once; the states themselves are checked against the automata they
  // belong to when the whole file has been read.
  for (int32_t n = 0; n < count; ++n) {
    ReplaceTriple t;
    rep_read_words(file, ctx, &t, 3, "replace_read");
    if (t.state < 0 || t.return_state < 0 || t.component < -1 || t.component >= array->count ||
        (t.component == -1 && t.return_state != 0) ||
        replace_state(rec, t.state, t.return_state, t.component) != n)
      aut_fatalf("bad state list, file=\"%s\" -- replace_read", ctx->source);
  }
  guard.dismiss();
  rep_read_end();
  return a;
}

void replace_write(FILE *file, Aut *a, AutClass *, AutWriteCtx *ctx) {
  ReplaceRep *rec = rep_of(a);
  rep_write(file, ctx);
  RepLevelGuard guard;
  rep_write_aut(file, rec->top, ctx);
  rep_write_array(file, rec->array, ctx);
  // Writing what it holds may have numbered states: the count is taken now.
  int32_t count = rec->count;
  aut_write_words(file, &count, 1);
  aut_write_words(file, rec->triples, 3 * (size_t)count);
  guard.dismiss();
  rep_write_end();
}

}  // namespace

AutClass aut_replace_class = {
    .name = "replace",
    .type_code = 0,
    .start = replace_start,
    .final = replace_final,
    .potential = replace_potential,
    .arcs = aut_generic_arcs,
    .arcsopen = replace_arcsopen,
    .free = replace_free,
    .props = aut_props_none,
    .settype = aut_settype_field,
    .copy = replace_copy,
    .read = replace_read,
    .write = replace_write,
    .flags = AUTClassHoldsNested,
};

int replace_state(ReplaceRep *rec, int q, int r, int i) {
  const int count = rec->count;
  const int n = walk_state(rec, q, r, i);
  // A state numbered from outside a walk is a new place to begin one.
  if (rec->count != count) rec->calls_checked = 0;
  return n;
}

Aut *RWTMakeReplace(Aut *top, AutArray *array, int mode) {
  Aut *t;
  AutArray *c;
  if (mode == AUTConsume) {
    t = top;
    c = array;
  } else if (mode == AUTDelay) {
    t = aut_retain(top);
    c = aut_array_retain(array);
  } else {
    rep_copy_begin();
    RepLevelGuard guard;
    t = rep_copy_by_class(top);
    c = rep_copy_array(array);
    guard.dismiss();
    rep_copy_end();
  }
  return replace_new(t, c, replace_type(t, c));
}

int replace_type(const Aut *top, const AutArray *array, std::unordered_map<const AutArray *, bool> *memo) {
  if (top->type == 1) return 1;
  bool transducer;
  if (memo) {
    auto [it, fresh] = memo->try_emplace(array, false);
    if (fresh) it->second = aut_array_has_transducer(array);
    transducer = it->second;
  } else {
    transducer = aut_array_has_transducer(array);
  }
  return transducer ? 1 : top->type;
}

bool replace_calls_bounded(Aut *aut) { return CallCheck().bounded(aut); }

Aut *replace_new(Aut *top, AutArray *array, int type) {
  ReplaceRep *rec = (ReplaceRep *)mem_hooks.calloc(1, sizeof(ReplaceRep));
  aut_arcbuf_init(&rec->arcbuf);
  rec->top = top;
  ++top->held;
  rec->array = array;
  ++array->held;
  rec->triples = dst_vec_create<ReplaceTriple>(8);
  rec->count = 0;
  rec->map = map_new(kInitialMap);
  rec->map_mask = kInitialMap - 1;
  rec->iter_pool = DSTPoolCreate(sizeof(ReplaceIterRep), 8);
  rec->calls_checked = 0;
  rec->top_digest = 0;
  rec->recheck_at = 0;
  return aut_object_new(rec, type, &aut_replace_class);
}

Aut *RWTReplaceGetAut(Aut *aut) {
  if (aut->cls != &aut_replace_class) not_replace("RWTReplaceGetAut");
  return rep_of(aut)->top;
}

AutArray *RWTReplaceGetAutArray(Aut *aut) {
  if (aut->cls != &aut_replace_class) not_replace("RWTReplaceGetAutArray");
  return rep_of(aut)->array;
}

void RWTFreeReplace(Aut *aut) {
  if (aut->cls != &aut_replace_class) not_replace("RWTFreeReplace");
  {
    AutCycleHold hold;
    aut_array_clear(rep_of(aut)->array);
  }
  aut_release(aut);
}

void replace_scc_components(Aut *aut, AutArray *array, const int *positions, const int *heads,
                            const int *next, int *states, int list, float cost) {
  if (aut->cls != &aut_replace_class) not_replace("replace_scc_components");
  ReplaceRep *rec = rep_of(aut);
  for (int m = heads[list]; m != -1; m = next[m]) {
    const int s = replace_state(rec, states[m], 0, -1);
    Aut *view = cost == kAutInfinity ? AUTOverrideEnds(aut, s, -1, cost, AUTDelay)
                                     : AUTOverrideEnds(aut, -1, s, cost, AUTDelay);
    aut_array_set(array, positions[m], view);
    states[m] = -1;
  }
}
