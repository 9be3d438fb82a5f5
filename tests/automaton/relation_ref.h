// Naive references for the tests of determinization and composition: random
// small machines from fixed seeds, and the weighted relations of machines
// computed by plain enumeration and search, sharing no code with the
// library's algorithms (machines are read only through their class slots).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "automaton/automaton.h"

struct RandomSpec {
  int states = 5;          // number of states
  int labels = 3;          // labels 1 .. labels
  int arcs = 2;            // average arcs per state
  int eps_percent = 20;    // chance of an epsilon label on each side
  bool transducer = false;
  bool acyclic = false;    // arcs only to higher states
  bool costs = true;       // costs on a 1/4 grid in [0, 2], else 0
  int final_percent = 35;  // chance of a state being final (the last always is)
};

// A "basic" machine with start 0.
Aut *random_machine(uint32_t seed, const RandomSpec &spec);

// (input labels, output labels) -> least cost.
using Word = std::vector<int>;
using Relation = std::map<std::pair<Word, Word>, float>;

// Successful paths of at most max_arcs arcs counted as "regular": the key is
// the sequence of the regular arcs' input labels (0 kept) and the non-zero
// output labels of all arcs. Arcs with input label >= flush_from (flush arcs)
// may follow the regular arcs without counting and add only their outputs.
Relation paths_relation(Aut *a, int max_arcs, int flush_from = INT32_MAX);

// The relation restricted to input and output strings (epsilons dropped) of
// at most len labels, exactly (a search over (state, input, output) with
// non-negative costs). Labels below 256, len at most 7.
Relation bounded_relation(Aut *a, int len);

// The composition of the relations of a and b restricted in the same way,
// by a search over pairs of states that lets either side move alone on
// epsilons in any order.
Relation compose_reference(Aut *a, Aut *b, int len);

// For acyclic machines: the number of successful paths per (input, output)
// string pair, and the number of pairs of successful paths of a and b whose
// middle strings agree.
std::map<std::pair<Word, Word>, long> path_counts(Aut *a);
std::map<std::pair<Word, Word>, long> pair_counts(Aut *a, Aut *b);

// Empty when equal (costs within 2^-10); else a description of a difference.
std::string relation_diff(const Relation &expected, const Relation &actual);

// Does the acceptor accept the word (any path)?
bool accepts(Aut *a, const Word &w);
