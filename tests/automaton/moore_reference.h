// A naive reference for minimization tests, sharing no code with the
// library: deterministic acceptors as maps, trimming by two searches, and
// Moore's refinement (classes by finality, then by the classes each label
// leads to, until no class splits), plus an isomorphism check from the starts.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "automaton/automaton.h"

struct RefDfa {
  int start = -1;
  std::vector<bool> final;
  std::vector<std::map<int, int>> next;  // label -> destination
  int size() const { return (int)final.size(); }
};

// Reads a deterministic acceptor through its class slots (later arcs with an
// input label already seen overwrite earlier ones).
RefDfa ref_from_aut(Aut *a);
// Keeps the states reachable from the start that reach a final state.
RefDfa ref_trim(const RefDfa &d);
// Moore's refinement of a trimmed machine: the class of every state.
std::vector<int> ref_classes(const RefDfa &d);
// The minimal machine of a trimmed one, built from its classes.
RefDfa ref_minimize(const RefDfa &d);
// Empty string when the parts reachable from the two starts are isomorphic,
// else a description of the first difference.
std::string ref_isomorphic(const RefDfa &a, const RefDfa &b);

// A random deterministic acceptor with planted equivalent states: a random
// machine of `base` states, then `extra` clones of random states (same
// finality, same arcs), and arcs into a cloned state spread over it and its
// clones. Acyclic when `acyclic` (arcs only to higher states, clones placed
// right after their original). Labels are drawn from `labels` (in order).
// When `weighted`, arcs and final costs lie on the 1/4 grid, and each clone's
// arcs and final cost cost a constant (0 to 1/2) more than its original's.
Aut *random_dfa(std::mt19937 &rng, int base, int extra, const std::vector<int> &labels,
                bool acyclic, double arc_chance, double final_chance, bool weighted = false);
