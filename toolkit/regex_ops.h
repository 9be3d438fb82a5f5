// The operators of the expression language as functions on automata.
//
// Each takes its operands and a mode (AUTNorm, AUTConsume, AUTDelay) and
// combines them through the automaton library; almost every one passes its
// result through epsilon removal, so that the machines built while parsing
// stay free of empty arcs (the optional mark and the powers 0 and 1 do not).
// The parser calls them all in mode AUTConsume. In that mode the first
// operand's reference passes to the result and the operators with two
// operands release the second; in the other modes the operands stay the
// caller's. Every result is owned by the caller.
//
// Operand checks end the program through the fatal hook.
#pragma once

#include "automaton/automaton.h"
#include "toolkit/labels.h"

// The star (plus 0) or plus (plus 1) closure.
Aut *TAMKleene(Aut *aut, int plus, int mode);
// n copies of aut in a row: the empty-string machine for 0, aut itself for 1.
Aut *TAMRepeat(Aut *aut, int n, int mode);
// aut or the empty string: the start becomes final with cost 0 (through a
// new start when arcs enter the old one). AUTDelay works as AUTNorm, with a
// notice on standard error.
Aut *TAMOptional(Aut *aut, int mode);
// Every string over the label list of the set but those of aut, which must
// be an acceptor (and, to be subtracted, costless).
Aut *TAMComplement(Aut *aut, TamLabelSet *set, int mode);
Aut *TAMUnite(Aut *a, Aut *b, int mode);
// a without the strings of b; both must be costless acceptors.
Aut *TAMSubtract(Aut *a, Aut *b, int mode);
Aut *TAMCatenate(Aut *a, Aut *b, int mode);
// Intersection of two acceptors.
Aut *TAMConjoin(Aut *a, Aut *b, int mode);
// Composition: a's outputs matched with b's inputs.
Aut *TAMPipe(Aut *a, Aut *b, int mode);
// Every string of the acceptor a paired with every string of the acceptor
// b; costs add. AUTDelay works as AUTNorm, with a notice on standard error.
Aut *TAMCrossProduct(Aut *a, Aut *b, int mode);
// The final compaction: a costless acceptor is determinized and minimized,
// anything else minimized through label encoding; epsilons are removed first.
Aut *TAMCondense(Aut *aut, int mode);
// A transducer whose input (side 0) or output (side 1) labels are all 0;
// costs and destinations kept. Mode AUTConsume works on aut itself, the
// others on a "basic" copy.
Aut *TAMEraseSide(Aut *aut, int side, int mode);
// The one-state machine of all strings over the set's label list, built on
// the first request and kept by the set: the reference is the set's.
Aut *TAMAnyString(TamLabelSet *set);
// A new machine of the empty string: one state, start and final with cost 0.
Aut *TAMEpsilonMachine();
