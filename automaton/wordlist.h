// Word lists to minimal acceptors, directly.
//
// The minimal deterministic acceptor of a finite set of label strings is
// built in one pass over the strings in ascending order (the incremental
// construction of minimal acyclic automata): the path of the last string is
// kept open, and every state that no later string can reach again is closed
// and looked up in a register of closed states, where an equal state (same
// finality, same arcs) replaces it. Time is linear in the total length of
// the strings, and memory beyond the input is bounded by the result.
//
// The machine comes out numbered the way the defined pipeline numbers it
// (the strings' chains united, freed of epsilons, determinized and
// minimized): states in breadth-first order from the start, each state's
// arcs taken in ascending label order, except the one final state without
// arcs, which comes last. Arcs are in ascending label order, costs and final
// costs are 0 and potentials 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "automaton/automaton.h"

// Builds the acceptor from strings given in ascending order (label by label,
// a proper prefix first; repeats are allowed). Labels are positive.
class AutWordListBuilder {
 public:
  AutWordListBuilder();
  // Adds the next string; one that comes before the previous one is fatal.
  void add(const int *labels, size_t n);
  // Ends the construction: a new "basic" acceptor, or one without states
  // when no string was added. The builder is empty again afterwards.
  Aut *finish();

 private:
  struct OpenArc {
    int label;
    int dest;  // -1 while the arc leads to the next open state
  };
  struct Open {
    bool final = false;
    std::vector<OpenArc> arcs;
  };
  int close(const Open &o);
  void close_down_to(size_t depth);
  void grow_register();

  // The closed states: finality and arcs, the arcs of state s at
  // [first_[s], first_[s + 1]).
  std::vector<OpenArc> closed_;
  std::vector<size_t> first_;
  std::vector<unsigned char> final_;
  // Open addressing over closed states (-1 empty).
  std::vector<int> register_;
  size_t registered_ = 0;
  // The open path: path_[d] is the state reached by the first d labels of
  // the previous string.
  std::vector<Open> path_;
  std::vector<int> previous_;
  bool any_ = false;
};

// A list of label strings in one flat array, in the order added.
class AutWordList {
 public:
  void add(const int *labels, size_t n);
  size_t size() const { return ends_.size(); }
  const int *word(size_t i, size_t *n) const;
  // The minimal acceptor of the strings (in any order, repeats allowed),
  // numbered as AutWordListBuilder numbers it. The list is emptied (its
  // memory given back before the machine is made).
  Aut *acceptor();

 private:
  std::vector<int> labels_;
  std::vector<size_t> ends_;  // string i ends at ends_[i]
};
