// Reference cycles through automaton arrays: found when a held reference is
// dropped, and freed.
#include "automaton/cycles.h"

#include <unordered_map>
#include <vector>

#include "automaton/array.h"
#include "automaton/edit.h"
#include "automaton/nested.h"
#include "automaton/replace.h"

namespace {

// Set while garbage is taken apart, and by AutCycleHold.
int quiet = 0;

bool holds_nested(const Aut *a) { return a->cls == &aut_edit_class || a->cls == &aut_replace_class; }

// An array that a holder other than a replace automaton holds (a program, a
// list, a caller) is alive, and so is everything it holds.
bool held_from_outside(const AutArray *array) { return array->refcount != array->held; }

// The objects reachable from one released object, with the references that
// each receives from the others. An array held from outside is alive and
// not looked into: the objects it holds that the walk meets otherwise have
// a reference from beyond the structure, so they count as alive too. This
// keeps the walk to the part of a structure that no outside holder is known
// to keep (grammar compilation, for one, holds its array while it releases
// the automata that its components view).
class Structure {
 public:
  struct Node {
    bool is_array;
    int internal = 0;   // references from the objects of the structure
    bool alive = false;  // held, directly or not, from outside
    bool root = false;   // an array held from outside
  };

  Structure(const void *start, bool is_array) {
    add(start, is_array);
    for (size_t k = 0; k < order_.size(); ++k) {
      const void *x = order_[k];
      Node &n = nodes_.at(x);
      if (n.is_array && held_from_outside((const AutArray *)x)) {
        n.root = true;
        continue;
      }
      each_held(x, n.is_array, [&](const void *y, bool y_array) {
        add(y, y_array);
        ++nodes_.at(y).internal;
      });
    }
  }

  // Marks what outside holders reach; true when start is among it.
  bool alive(const void *start) {
    std::vector<const void *> todo;
    for (const void *x : order_) {
      Node &n = nodes_.at(x);
      if (n.root || refcount(x, n.is_array) != n.internal) {
        n.alive = true;
        todo.push_back(x);
      }
    }
    while (!todo.empty()) {
      const void *x = todo.back();
      todo.pop_back();
      if (nodes_.at(x).root) continue;
      each_held(x, nodes_.at(x).is_array, [&](const void *y, bool) {
        Node &m = nodes_.at(y);
        if (!m.alive) {
          m.alive = true;
          todo.push_back(y);
        }
      });
    }
    return nodes_.at(start).alive;
  }

  // Frees what no outside holder reaches: every such object is kept by one
  // reference of its own while the arrays among them are emptied, which
  // breaks every cycle; then those references go.
  void free_garbage() {
    std::vector<Aut *> auts;
    std::vector<AutArray *> arrays;
    for (const void *x : order_) {
      if (nodes_.at(x).alive) continue;
      if (nodes_.at(x).is_array)
        arrays.push_back(aut_array_retain((AutArray *)x));
      else
        auts.push_back(aut_retain((Aut *)x));
    }
    for (AutArray *array : arrays) aut_array_clear(array);
    for (Aut *a : auts) aut_release(a);
    for (AutArray *array : arrays) aut_array_release(array);
  }

 private:
  void add(const void *x, bool is_array) {
    if (nodes_.emplace(x, Node{is_array}).second) order_.push_back(x);
  }

  static int refcount(const void *x, bool is_array) {
    return is_array ? ((const AutArray *)x)->refcount : ((const Aut *)x)->refcount;
  }

  // Calls f(object, is_array) for every edit view, replace automaton and
  // array that x holds; other automata hold none of these.
  template <class F>
  static void each_held(const void *x, bool is_array, F f) {
    if (is_array) {
      const AutArray *array = (const AutArray *)x;
      for (int position : aut_array_positions(array)) {
        Aut *item = aut_array_get(array, position);
        if (holds_nested(item)) f(item, false);
      }
      return;
    }
    const Aut *a = (const Aut *)x;
    if (a->cls == &aut_edit_class) {
      Aut *wrapped = ((const EditRep *)a->rep)->wrapped;
      if (holds_nested(wrapped)) f(wrapped, false);
    } else {
      const ReplaceRep *r = (const ReplaceRep *)a->rep;
      if (holds_nested(r->top)) f(r->top, false);
      f(r->array, true);
    }
  }

  std::unordered_map<const void *, Node> nodes_;
  std::vector<const void *> order_;  // in the order first reached
};

// Looks for garbage behind an object that stayed alive after a release.
// Not while a file is read or a copy made (objects are still being put
// together), nor while garbage is taken apart.
void collect(const void *start, bool is_array) {
  if (quiet > 0 || rep_session.depth > 0) return;
  if (is_array && held_from_outside((const AutArray *)start)) return;
  Structure s(start, is_array);
  if (s.alive(start)) return;
  AutCycleHold hold;
  s.free_garbage();
}

}  // namespace

AutCycleHold::AutCycleHold() { ++quiet; }
AutCycleHold::~AutCycleHold() { --quiet; }

void aut_release_held(Aut *a) { aut_release(a); }

void aut_release_kept(Aut *a) { collect(a, false); }

void aut_array_release(AutArray *array) {
  if (--array->refcount == 0)
    RWTAutArrayFree(array);
  else
    collect(array, true);
}
