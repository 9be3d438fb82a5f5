// Naive references for the cost algorithms, sharing no code with the
// library: random small machines from a seed, Bellman-Ford distances from the
// start and to the final costs, and the weighted relation of a machine over
// all label strings up to a length.
#pragma once

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "automaton/automaton.h"

// The shape of a random machine.
struct RandomShape {
  int max_states = 6;
  int labels = 2;            // labels 1 .. labels (0 is epsilon)
  double arc_rate = 1.5;     // expected arcs per state
  double eps_rate = 0.0;     // share of arcs labelled 0 (0:0 in transducers)
  double one_side_eps = 0.0; // transducers: share of arcs with one side 0
  double inf_rate = 0.0;     // share of arcs of cost +Infinity
  double final_rate = 0.3;
  bool transducer = false;
  bool forward = false;      // every arc to a higher state
  bool acyclic = false;      // no cycle (a shuffled forward order)
  bool costless = false;     // every cost 0 (or +Infinity)
  bool negative = false;     // non-epsilon arcs may cost down to -1
  bool start_final = true;   // the start may be final
};

// A random "basic" machine; costs on the grid of 1/4 in [0, 2] (or [-1, 2]).
Aut *random_machine(std::mt19937 &rng, const RandomShape &shape);

// Shortest distances by Bellman-Ford in double: from the start to each state
// (+Infinity when unreached; reaching over +Infinity arcs counts as reached,
// with distance +Infinity) and *reached marks reached states. Returns false
// when a negative cycle is reachable.
bool reference_from_start(Aut *a, std::vector<double> *dist, std::vector<bool> *reached);
// Distances from each state to a final cost (+Infinity when none); false
// on a negative cycle from which a final cost is reachable.
bool reference_to_final(Aut *a, std::vector<double> *dist);

// The weight of every pair (input string, output string) with both strings of
// at most max_len non-zero labels from 1 .. labels: the least cost of a
// complete path that reads them (+Infinity entries left out). Epsilon cycles
// must not be negative.
using Relation = std::map<std::pair<std::vector<int>, std::vector<int>>, double>;
Relation reference_relation(Aut *a, int labels, int max_len);

// Compares two relations within the tolerance per entry; returns "" when they
// agree, else a description of the first difference.
std::string relation_diff(const Relation &want, const Relation &got, double tolerance);
