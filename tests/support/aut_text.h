// Test support: automata as readable text, for expected machines in tests.
//
// Format, one item a line (blank lines and lines starting with '#' ignored):
//   acceptor | transducer        the type (acceptor when absent)
//   states N                     at least N states (optional)
//   start S                      the start state (-1 for none; 0 by default
//                                when the machine has states)
//   S -> D IN:OUT/COST           an arc (":OUT" omitted for acceptors,
//                                "/COST" omitted for cost 0)
//   final S COST                 a final cost ("final S" for cost 0)
//   potential S P                a potential
// States are created as they are named. `aut_to_text` prints the same format:
// type, states, start, then per state its arcs in order, its final cost and
// its potential when not 0; costs printed with %.9g ("inf" for +Infinity).
#pragma once

#include <string>

#include "automaton/automaton.h"

// Parses the text into a new "basic" machine; fails the test on bad text.
Aut *aut_from_text(const std::string &text);
// Prints any machine (through its class slots, states walked in order).
std::string aut_to_text(Aut *a);

// The reachable part of a machine numbered breadth first from the start,
// each state's arcs taken in (input, output, cost) order: equal for two
// machines deterministic over (input, output, cost) exactly when they are
// the same machine up to the numbering of their states.
std::string aut_canonical_text(Aut *a);
