// Test helpers for the storage classes: random machines from fixed seeds and
// comparisons that ignore the order of a state's arcs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "automaton/automaton.h"

struct RandomMachineSpec {
  uint32_t seed;
  int states;
  int max_arcs;     // per state, 0 .. max_arcs
  int labels;       // labels 1 .. labels, plus epsilons
  int eps_percent;  // share of label-0 sides
  bool transducer;
};

// A "basic" machine: start 0, some states final, some potentials, arcs with
// costs drawn from a few values (so that equal keys with different costs occur).
Aut *random_machine(const RandomMachineSpec &spec);

// The arcs of s through the arcs slot.
std::vector<AutArc> arcs_of(Aut *a, int s);
// The arcs of s through an iterator, stepped inline.
std::vector<AutArc> iter_arcs(Aut *a, int s);

// The machine as text, each state's arcs sorted by (in, out, dest, cost):
// equal for machines that differ only in arc order.
std::string unordered_text(Aut *a);

bool same_arc(const AutArc &x, const AutArc &y);

// A source that counts what is asked of it: a view of a stored machine with
// start, final, potential, arcs (its own array, valid until the next call)
// and arcsopen, and numstates only when asked for. Every other slot is a stub.
struct CountingRep {
  Aut *inner;
  std::vector<int> arcs_calls;  // per state
  std::vector<int> final_calls;
  std::vector<int> potential_calls;
  int start_calls = 0;
  std::vector<AutArc> buffer;
};

Aut *counting_source(Aut *inner, bool with_numstates);
CountingRep *counting_rep(Aut *a);

// Calls that must each end through the fatal hook with a message containing
// the given text, all run in one child process (death tests are slow under
// the sanitizers). Failures are reported against the case's index.
struct FatalCase {
  std::function<void()> run;
  std::string message;
};
void expect_fatal_cases(const std::vector<FatalCase> &cases);
