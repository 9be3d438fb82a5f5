// The expansion of a compiled grammar: the defined copy, or the machine of
// places and the futures of the calls pending below them (grammar_expand.h).
//
// Every walk here keeps its own stack: the calls of a grammar nest as deep
// as its chains of non-terminals, which only memory bounds.
#include "rewrite/grammar_expand.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "automaton/edit.h"
#include "automaton/replace.h"
#include "rewrite/bounds.h"
#include "rewrite/hashing.h"

namespace {


uint64_t add_saturated(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A body seen through one view: the stored machine whose states are the
// places, the array its arcs call through (null for a component that calls
// nothing), and the state whose final cost the view replaces. The top of
// the expanded automaton is the root body: its final costs end the machine,
// where every other body's end is an arc back to the place it returns to.
struct Ctx {
  Aut *y;
  AutArray *array;
  int final_state;  // -1: none
  float final_cost;
  bool root;
  std::vector<int> places;  // the place of each state of y, -1 for none yet
};

struct CtxKey {
  Aut *y;
  AutArray *array;
  int final_state;
  uint32_t final_cost;
  bool root;
  bool operator==(const CtxKey &o) const {
    return y == o.y && array == o.array && final_state == o.final_state &&
           final_cost == o.final_cost && root == o.root;
  }
};

struct CtxKeyHash {
  size_t operator()(const CtxKey &k) const {
    uint64_t h = rwt_hash_mix((uintptr_t)k.y ^ rwt_hash_mix((uintptr_t)k.array));
    h ^= rwt_pair_key(k.final_state, (int)k.final_cost) ^ (uint64_t)k.root << 63;
    return (size_t)rwt_hash_mix(h);
  }
};

// Where a call into a component goes: a body and its entry state (-1 when
// the component has no start: the call is then no arc at all).
struct Entry {
  int ctx;
  int state;
};

// An arc of a place: a plain arc into a place of the same body, or a call
// (ret >= 0): an epsilon arc with the call's cost into the callee's entry
// place, which returns to the place ret.
struct PArc {
  int in, out;
  float cost;
  int dest;
  int ret;
};

struct Place {
  int ctx, state;
  int first = 0, count = 0;  // its arcs in arcs_
  float end = kAutInfinity;  // the final cost (root body) or the cost of the return
  float potential = 0.0f;
  int cls = -1;
};

class Expander {
 public:
  explicit Expander(Aut *m) : m_(m) {}

  // Reads the structure under m: false when it is not one the construction
  // knows. Fills the figures the choice of path rests on.
  bool read();

  // The machine of places and pending futures.
  Aut *build();

  uint64_t expanded_bound() const { return expanded_bound_; }
  int depth() const { return depth_; }

 private:
  bool resolve(Aut *v, Entry *entry);
  const Entry *resolved(Aut *v);
  int ctx_of(Aut *y, AutArray *array, int final_state, float final_cost, bool root);
  int place(int ctx, int state);
  void expand(int p);
  void classify_from(int root);
  void settle(const std::vector<int> &members);
  uint64_t signature_hash(int p) const;
  bool same_signature(int p, int q) const;
  int new_class(int p, uint64_t hash);
  int stack_push(int cls, int below);
  int config(int cls, int stack);

  Aut *m_;
  int root_ctx_ = -1;
  int root_start_ = -1;
  uint64_t expanded_bound_ = 0;
  int depth_ = 0;

  std::vector<Ctx> ctxs_;
  std::unordered_map<CtxKey, int, CtxKeyHash> ctx_index_;
  std::unordered_map<Aut *, Entry> entries_;  // ctx -1: a component not known
  std::vector<Place> places_;
  std::vector<PArc> arcs_;

  // Classes of places: the representative of each and its signature's hash.
  std::vector<int> rep_;
  std::vector<uint64_t> class_hash_;
  // The classes of places off every cycle, by signature: open addressing
  // (-1 empty), at most half full.
  std::vector<int> register_ = std::vector<int>(64, -1);
  size_t registered_ = 0;

  // Stacks of return classes: {top, below}, 0 the empty stack.
  std::vector<std::pair<int, int>> stacks_;
  std::unordered_map<uint64_t, int> stack_index_;
  // States of the machine: {class, stack}.
  std::vector<std::pair<int, int>> configs_;
  std::unordered_map<uint64_t, int> config_index_;
  Aut *out_ = nullptr;
};

bool is_basic(const Aut *a) { return a->cls == &aut_basic_class; }

// The state of the top of x that x's state number s stands for, or -1 when
// s is no top state of x.
int top_state(Aut *x, int s) {
  const ReplaceRep *rec = (const ReplaceRep *)x->rep;
  if (s < 0 || s >= rec->count) return -1;
  const ReplaceTriple &t = rec->triples[s];
  return t.component == -1 ? t.state : -1;
}

int Expander::ctx_of(Aut *y, AutArray *array, int final_state, float final_cost, bool root) {
  if (final_state == -1) final_cost = kAutInfinity;
  const CtxKey key{y, array, final_state, rwt_float_bits(final_cost), root};
  auto found = ctx_index_.find(key);
  if (found != ctx_index_.end()) return found->second;
  const int c = (int)ctxs_.size();
  ctxs_.push_back({y, array, final_state, final_cost, root, {}});
  ctx_index_.emplace(key, c);
  return c;
}

// The body and entry of the component v, as a walk of the replace class
// enters it: an edit view's start (or the start of what it wraps) and final
// override, over a replace automaton (whose top is the body, calling
// through its array) or a stored machine (which calls nothing).
bool Expander::resolve(Aut *v, Entry *entry) {
  int start = -1, final_state = -1;
  float final_cost = kAutInfinity;
  Aut *w = v;
  if (w->cls == &aut_edit_class) {
    const EditRep *e = (const EditRep *)w->rep;
    start = e->start;
    final_state = e->final_state;
    final_cost = e->cost;
    w = e->wrapped;
  }
  if (w->cls == &aut_replace_class) {
    const ReplaceRep *x = (const ReplaceRep *)w->rep;
    Aut *y = x->top;
    if (!is_basic(y)) return false;
    // The overrides name states of the replace automaton: top states only.
    if (start != -1 && (start = top_state(w, start)) == -1) return false;
    if (final_state != -1 && (final_state = top_state(w, final_state)) == -1) return false;
    entry->state = start != -1 ? start : y->cls->start(y);
    entry->ctx = ctx_of(y, x->array, final_state, final_cost, false);
    return true;
  }
  if (!is_basic(w)) return false;
  const int n = w->cls->numstates(w);
  if (start < -1 || start >= n || final_state < -1 || final_state >= n) return false;
  entry->state = start != -1 ? start : w->cls->start(w);
  entry->ctx = ctx_of(w, nullptr, final_state, final_cost, false);
  return true;
}

const Entry *Expander::resolved(Aut *v) {
  auto found = entries_.find(v);
  if (found == entries_.end()) {
    Entry e{-1, -1};
    if (!resolve(v, &e)) e = {-1, -1};
    found = entries_.emplace(v, e).first;
  }
  return found->second.ctx == -1 ? nullptr : &found->second;
}

bool Expander::read() {
  if (m_->cls != &aut_replace_class) return false;
  const ReplaceRep *rec = (const ReplaceRep *)m_->rep;
  // A copy numbers its states after those already numbered.
  if (rec->count != 0 || !is_basic(rec->top)) return false;
  root_ctx_ = ctx_of(rec->top, rec->array, -1, kAutInfinity, true);
  root_start_ = rec->top->cls->start(rec->top);

  // The bodies whatever their views, with the states their expansion can
  // hold at most (their own, and each call's callee's) and the depth of the
  // calls below them; a call that leads back is a recursion, which the
  // defined path refuses.
  struct Body {
    Aut *y;
    AutArray *array;
    uint64_t bound = 0;
    int depth = 0;
    int mark = 0;  // 1 open, 2 done
    std::vector<int> calls;
  };
  std::vector<Body> bodies;
  std::unordered_map<CtxKey, int, CtxKeyHash> body_index;
  auto body_of = [&](Aut *y, AutArray *array) {
    auto [it, fresh] = body_index.try_emplace(CtxKey{y, array, -1, 0, false}, (int)bodies.size());
    if (fresh) bodies.push_back({y, array, 0, 0, 0, {}});
    return it->second;
  };
  std::vector<std::pair<int, size_t>> stack;
  bool known = true;
  auto open = [&](int b) {
    bodies[b].mark = 1;
    Aut *y = bodies[b].y;
    AutArray *array = bodies[b].array;
    const int n = y->cls->numstates(y);
    std::vector<int> calls;
    for (int s = 0; s < n && array && known; ++s) {
      AutArc *arcs;
      const int na = y->cls->arcs(y, s, &arcs);
      for (int i = 0; i < na; ++i) {
        Aut *v = aut_array_get(array, arcs[i].in);
        if (!v) continue;
        const Entry *e = resolved(v);
        if (!e) {
          known = false;
          break;
        }
        if (e->state != -1) calls.push_back(body_of(ctxs_[e->ctx].y, ctxs_[e->ctx].array));
      }
    }
    bodies[b].calls = std::move(calls);
    stack.push_back({b, 0});
  };
  const int root = body_of(rec->top, rec->array);
  open(root);
  while (known && !stack.empty()) {
    const int b = stack.back().first;
    const size_t k = stack.back().second++;
    if (k < bodies[b].calls.size()) {
      const int c = bodies[b].calls[k];
      if (bodies[c].mark == 1) return false;
      if (bodies[c].mark == 0) open(c);
      continue;
    }
    stack.pop_back();
    Body &d = bodies[b];
    d.bound = (uint64_t)d.y->cls->numstates(d.y);
    for (int c : d.calls) {
      d.bound = add_saturated(d.bound, bodies[c].bound);
      if (bodies[c].depth + 1 > d.depth) d.depth = bodies[c].depth + 1;
    }
    d.mark = 2;
    std::vector<int>().swap(d.calls);
  }
  if (!known) return false;
  expanded_bound_ = bodies[root].bound;
  depth_ = bodies[root].depth;
  return true;
}

int Expander::place(int ctx, int state) {
  Ctx &c = ctxs_[ctx];
  if (c.places.empty()) c.places.assign((size_t)c.y->cls->numstates(c.y), -1);
  int &slot = c.places[(size_t)state];
  if (slot == -1) {
    slot = (int)places_.size();
    places_.push_back({ctx, state});
  }
  return slot;
}

// The arcs, end and potential of a place, as the replace class walks them:
// the body's arcs in order, those whose label names a component entering
// it (none when it has no start), then the end.
void Expander::expand(int p) {
  const int c = places_[(size_t)p].ctx, q = places_[(size_t)p].state;
  // By value: resolving a component may add bodies.
  const Ctx x = {ctxs_[(size_t)c].y, ctxs_[(size_t)c].array, ctxs_[(size_t)c].final_state,
                 ctxs_[(size_t)c].final_cost, ctxs_[(size_t)c].root, {}};
  Aut *y = x.y;
  AutArray *array = x.array;
  const float end = !x.root && q == x.final_state ? x.final_cost : y->cls->final(y, q);
  const size_t first = arcs_.size();
  AutArc *arcs;
  const int n = y->cls->arcs(y, q, &arcs);
  for (int i = 0; i < n; ++i) {
    const AutArc e = arcs[i];
    if (Aut *v = array ? aut_array_get(array, e.in) : nullptr) {
      const Entry en = *resolved(v);
      if (en.state == -1) continue;
      const int callee = place(en.ctx, en.state);
      arcs_.push_back({0, 0, e.cost, callee, place(c, e.dest)});
    } else {
      arcs_.push_back({e.in, e.out, e.cost, place(c, e.dest), -1});
    }
  }
  Place &pl = places_[(size_t)p];
  pl.first = (int)first;
  pl.count = (int)(arcs_.size() - first);
  pl.end = end;
  pl.potential = y->cls->potential(y, q);
}

uint64_t Expander::signature_hash(int p) const {
  const Place &pl = places_[(size_t)p];
  uint64_t h = rwt_hash_mix(rwt_pair_key(ctxs_[(size_t)pl.ctx].root, pl.count));
  h = rwt_hash_mix(h ^ ((uint64_t)rwt_float_bits(pl.end) << 32 | rwt_float_bits(pl.potential)));
  for (int k = 0; k < pl.count; ++k) {
    const PArc &a = arcs_[(size_t)(pl.first + k)];
    h = rwt_hash_mix(h ^ rwt_pair_key(a.in, a.out));
    h = rwt_hash_mix(h ^ rwt_pair_key((int)rwt_float_bits(a.cost), places_[(size_t)a.dest].cls));
    h = rwt_hash_mix(h ^ (uint32_t)(a.ret < 0 ? -1 : places_[(size_t)a.ret].cls));
  }
  return h;
}

// Whether two places have the same ends, potentials and arcs in the same
// order into places of the same classes (costs compared bit for bit, so
// that what stands for a place writes what it would).
bool Expander::same_signature(int p, int q) const {
  const Place &a = places_[(size_t)p], &b = places_[(size_t)q];
  if (ctxs_[(size_t)a.ctx].root != ctxs_[(size_t)b.ctx].root || a.count != b.count ||
      rwt_float_bits(a.end) != rwt_float_bits(b.end) ||
      rwt_float_bits(a.potential) != rwt_float_bits(b.potential))
    return false;
  for (int k = 0; k < a.count; ++k) {
    const PArc &x = arcs_[(size_t)(a.first + k)], &y = arcs_[(size_t)(b.first + k)];
    if (x.in != y.in || x.out != y.out || rwt_float_bits(x.cost) != rwt_float_bits(y.cost) ||
        places_[(size_t)x.dest].cls != places_[(size_t)y.dest].cls || (x.ret < 0) != (y.ret < 0) ||
        (x.ret >= 0 && places_[(size_t)x.ret].cls != places_[(size_t)y.ret].cls))
      return false;
  }
  return true;
}


int Expander::new_class(int p, uint64_t hash) {
  const int c = (int)rep_.size();
  rep_.push_back(p);
  class_hash_.push_back(hash);
  places_[(size_t)p].cls = c;
  return c;
}

// Classes for the places of one strongly connected part of the graph of
// places, whose successors outside it have their classes: a place off every
// cycle takes the class of a place with its signature, or a new one; places
// on a cycle take one each.
void Expander::settle(const std::vector<int> &members) {
  if (members.size() == 1) {
    const int p = members[0];
    const Place &pl = places_[(size_t)p];
    bool loop = false;
    for (int k = 0; k < pl.count && !loop; ++k) {
      const PArc &a = arcs_[(size_t)(pl.first + k)];
      loop = a.dest == p || a.ret == p;
    }
    if (!loop) {
      const uint64_t h = signature_hash(p);
      const size_t mask = register_.size() - 1;
      size_t i = (size_t)h & mask;
      for (; register_[i] != -1; i = (i + 1) & mask) {
        const int c = register_[i];
        if (class_hash_[(size_t)c] == h && same_signature(rep_[(size_t)c], p)) {
          places_[(size_t)p].cls = c;
          return;
        }
      }
      register_[i] = new_class(p, h);
      if (++registered_ * 2 > register_.size()) rwt_slots_double(&register_, class_hash_);
      return;
    }
  }
  for (int p : members) new_class(p, 0);
}

// Tarjan's strongly connected parts of the graph of places reachable from
// root (arcs into the places they lead to, calls into both the callee's
// entry and the place they return to), each settled as it completes, so
// that every successor outside a part is settled before it.
void Expander::classify_from(int root) {
  std::vector<int> index, low, stack;
  std::vector<char> on_stack;
  struct Step {
    int p;
    int next;  // the next of its edges: arc next / 2, its destination or return place
  };
  std::vector<Step> path;
  int counter = 0;
  auto open = [&](int p) {
    expand(p);
    if (index.size() < places_.size()) {
      index.resize(places_.size(), -1);
      low.resize(places_.size(), 0);
      on_stack.resize(places_.size(), 0);
    }
    index[(size_t)p] = low[(size_t)p] = counter++;
    stack.push_back(p);
    on_stack[(size_t)p] = 1;
    path.push_back({p, 0});
  };
  open(root);
  std::vector<int> members;
  while (!path.empty()) {
    const int p = path.back().p;
    const Place &pl = places_[(size_t)p];
    if (path.back().next < 2 * pl.count) {
      const int e = path.back().next++;
      const PArc &a = arcs_[(size_t)(pl.first + e / 2)];
      const int w = e % 2 ? a.ret : a.dest;
      if (w < 0) continue;
      if ((size_t)w >= index.size() || index[(size_t)w] == -1)
        open(w);
      else if (on_stack[(size_t)w] && index[(size_t)w] < low[(size_t)p])
        low[(size_t)p] = index[(size_t)w];
      continue;
    }
    path.pop_back();
    if (!path.empty() && low[(size_t)p] < low[(size_t)path.back().p])
      low[(size_t)path.back().p] = low[(size_t)p];
    if (low[(size_t)p] != index[(size_t)p]) continue;
    members.clear();
    for (int w = -1; w != p;) {
      w = stack.back();
      stack.pop_back();
      on_stack[(size_t)w] = 0;
      members.push_back(w);
    }
    settle(members);
  }
}

int Expander::stack_push(int cls, int below) {
  auto [it, fresh] = stack_index_.try_emplace(rwt_pair_key(cls, below), (int)stacks_.size());
  if (fresh) stacks_.push_back({cls, below});
  return it->second;
}

int Expander::config(int cls, int stack) {
  auto [it, fresh] = config_index_.try_emplace(rwt_pair_key(cls, stack), (int)configs_.size());
  if (fresh) {
    configs_.push_back({cls, stack});
    out_->cls->addstates(out_, 1);
  }
  return it->second;
}

// The machine, breadth first from the start as a copy of the expansion
// numbers it: a state is a class of places with the stack of the classes
// that its pending calls return to.
Aut *Expander::build() {
  out_ = AUTNewEmpty(m_->type, &aut_basic_class);
  if (root_start_ == -1) return out_;
  const int start = place(root_ctx_, root_start_);
  classify_from(start);
  stacks_.push_back({-1, -1});  // the empty stack
  AutClass *k = out_->cls;
  config(places_[(size_t)start].cls, 0);
  k->setstart(out_, 0);
  std::vector<AutArc> arcs;
  for (size_t i = 0; i < configs_.size(); ++i) {
    const int cls = configs_[i].first, stack = configs_[i].second;
    const Place pl = places_[(size_t)rep_[(size_t)cls]];
    arcs.clear();
    for (int j = 0; j < pl.count; ++j) {
      const PArc a = arcs_[(size_t)(pl.first + j)];
      const int below = a.ret < 0 ? stack : stack_push(places_[(size_t)a.ret].cls, stack);
      arcs.push_back({a.in, a.out, a.cost, config(places_[(size_t)a.dest].cls, below)});
    }
    if (ctxs_[(size_t)pl.ctx].root) {
      k->setfinal(out_, (int)i, pl.end);
    } else if (pl.end != kAutInfinity && stack != 0) {
      const std::pair<int, int> top = stacks_[(size_t)stack];
      arcs.push_back({0, 0, pl.end, config(top.first, top.second)});
    }
    k->setpotential(out_, (int)i, pl.potential);
    if (!arcs.empty()) k->setarcs(out_, (int)i, arcs.data(), (int)arcs.size());
  }
  return out_;
}

}  // namespace

// The one place where the path is chosen: the defined expansion while it
// is small and shallow, the machine of places past that.
bool rwt_grammar_expansion_shared(uint64_t expanded_bound, int depth) {
  return depth > kRwtExpansionDepth || expanded_bound > kRwtExpansionStates;
}

bool rwt_grammar_expansion_figures(Aut *m, uint64_t *expanded_bound, int *depth) {
  Expander x(m);
  if (!x.read()) return false;
  *expanded_bound = x.expanded_bound();
  *depth = x.depth();
  return true;
}

Aut *rwt_expand_grammar_shared(Aut *m) {
  Expander x(m);
  if (!x.read()) return nullptr;
  return x.build();
}

Aut *RWTExpandGrammar(Aut *m) {
  Aut *out = nullptr;
  {
    Expander x(m);
    if (x.read() && rwt_grammar_expansion_shared(x.expanded_bound(), x.depth()))
      out = x.build();
  }
  if (out == nullptr) return AUTAsClass(m, &aut_basic_class);
  aut_release(m);
  return out;
}
