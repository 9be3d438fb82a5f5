// The grammar and rewrite-rule library's chief header.
//
// `RWTRewrite` compiles a context-dependent rewrite rule PHI -> PSI / LAMBDA _
// RHO, given as machines, into one weighted transducer: every occurrence of
// PHI in the input that stands between LAMBDA and RHO is rewritten as PSI,
// obligatorily or optionally, the occurrences being chosen left to right,
// right to left or simultaneously. The rule is a cascade of compositions of
// marker transducers (built from the blocks of rules_blocks.h): markers are
// inserted before the right contexts and around the candidate occurrences,
// the replacement acts only between markers, and filters admit and delete the
// markers only where the contexts hold.
//
// Left to right, the left context is read on the output (after the
// rewriting of what stands before) and the right context on the input; right
// to left the other way round; simultaneously both are read on the input.
#pragma once

#include "automaton/automaton.h"
#include "rewrite/rules_blocks.h"
#include "rewrite/symtab.h"
#include "toolkit/alphabet.h"

// Directions of a rule.
enum : int {
  RWTLeftToRight = 1,
  RWTRightToLeft = -1,
  RWTSimultaneous = 0,
};

// Obligatory or optional rules.
enum : int {
  RWTRuleObligatory = 0,
  RWTRuleOptional = 1,
};

// The rule transducer, owned by the caller. PHI, LAMBDA and RHO must be
// costless acceptors ("aut1/aut3/aut4 must be a costless acceptor --
// RWTRewrite"); with a mapping transducer (which then stands for PHI:PSI) it
// must be a transducer ("aut5 must be a transducer -- RWTRewrite") and PSI is
// not examined (it may be null); without one PSI must be an acceptor ("aut2
// must be an acceptor -- RWTRewrite"). A direction other than 1, -1 and 0
// gives null. Under AUTConsume the machines passed in are taken over and used
// up (released even when null is returned); any other mode leaves them alone.
Aut *RWTRewrite(Aut *phi, Aut *psi, Aut *lambda, Aut *rho, Aut *mapping,
                const TamAlphabet *alphabet, int direction, int optional, int mode);

// The marker labels of a rule: bound + 1, bound + 2 and bound + 3 of the
// alphabet, unless one of these is a label of the alphabet's list or of one
// of the n machines (null entries skipped); then the three smallest labels
// above the bound that none of them uses, so that a marker is never mistaken
// for a label of the rule.
RwtMarkers rwt_rule_markers(const TamAlphabet *alphabet, Aut *const *machines, int n);

// The context restriction of the cascade of the kind (-1, -2, 0 or 1) over
// the machines A, B and C (costless acceptors, left alone), condensed to a
// minimal acceptor of its output side; null for any other kind.
Aut *rwt_rewrite_variant(Aut *a, Aut *b, Aut *c, const TamAlphabet *alphabet, int kind);
