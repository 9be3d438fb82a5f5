// The grammar machine united rule by rule.
//
// The grammar compiler folds the transducers of its rule lines into one
// machine, which it hands to grammar compilation:
//
//   G = R1;  G = AUTMinimizeEncoded(AUTDropEpsilonsMode(AUTUnite(G, Ri, 1), 1), 1)
//
// Minimizing the whole machine again for every rule makes the fold's time
// grow with the square of the number of rules. RwtGrammarUnion gives the
// fold's machine with work that follows the rules' own paths.
//
// What the fold computes: minimization through codes treats each (input,
// output, cost) triple as one letter, so after a step the machine is the
// minimal deterministic acceptor of the triple strings of every path of G
// and Ri, a final cost counting as one more triple. Decoding then keeps the
// least of a state's final costs, and merging keeps the least cost of
// parallel arcs with equal labels into one state; the paths these drop are
// gone for the next step, whose minimization may then join states that the
// dropped paths kept apart.
//
// RwtGrammarUnion keeps that acceptor as a graph of states registered by
// their contents (final costs, and arcs with their triples and target
// states), so that two states with the same future are one state. A rule is
// added by walking the states that its paths reach together with the
// rule's own states; a state that only that walk holds is changed where it
// stands, every other one is copied, and each new or changed state takes
// the place of an equal registered one when there is one. The decoding and
// merging of the previous step are applied first, to the states they change
// and the states above them only.
//
// The result is the fold's machine up to the numbering of its states: the
// same states, final costs and arcs. States are numbered breadth first from
// the start, following a state's arcs in label order and arcs with equal
// labels in the order in which the rules first showed their (input, output,
// cost) triples, which is how the fold's codes tend to order them; every
// state's arcs are written sorted by (input, output, destination), as arc
// merging leaves them. Where no state has two arcs with equal labels that
// order does not depend on the numbering, and grammar compilation of the
// result gives, byte for byte, what it gives for the fold's machine.
#pragma once

#include "automaton/automaton.h"

struct RwtGrammarUnion;

RwtGrammarUnion *RWTGrammarUnionCreate();
// Adds one rule transducer; the caller keeps its reference. A rule whose
// paths run through a loop makes the fold's machine cyclic, which grammar
// compilation refuses: from then on the rules are only counted, and the
// result is that rule.
void RWTGrammarUnionAdd(RwtGrammarUnion *u, Aut *rule);
// A new reference to the fold's machine ("basic"); the first rule itself
// when it is the only one; null when no rule was added. The union stays
// usable.
Aut *RWTGrammarUnionResult(RwtGrammarUnion *u);
void RWTGrammarUnionFree(RwtGrammarUnion *u);
