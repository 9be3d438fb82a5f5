// Property queries and the integrity check of a machine.
//
// The 19 property bits (declared in automaton.h) are facts that algorithms
// choose their method by. A class reports the bits it knows through its props
// slot; `AUTQueryProps` computes the others with one pass over all arcs and a
// few depth-first analyses, and stores what it found when the class has
// setprops. `AUTVerify` checks a machine (after reading a file, before writing
// one) and stops the program at the first inconsistency.
#pragma once

#include "automaton/automaton.h"

// The values of the bits of mask (bits outside mask are 0). Afterwards all bits
// of mask are known when the class has setprops.
uint32_t AUTQueryProps(Aut *aut, uint32_t mask);

// Returns when the machine is consistent; otherwise ends the program with a
// message naming the first fault and the source (usually a file name).
void AUTVerify(Aut *aut, const char *source);

// Arc filters and final predicate for checking potentials with AUTDfsAnalyze:
// potential(dest) equals potential(s) + cost within the tolerance (+Infinity
// equals only +Infinity);
int props_tight_forward(Aut *aut, int s, const AutArc *arc);
// potential(s) equals cost + potential(dest) in the same sense;
int props_tight_backward(Aut *aut, int s, const AutArc *arc);
// final(s) is not +Infinity and equals potential(s) exactly.
int props_final_tight(Aut *aut, int s);
