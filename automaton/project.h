// Projection and inversion: label rewrites of every arc.
//
// `AUTToAcceptor` turns a machine into the acceptor of its input (side 1) or
// output (side 2) labels; `AUTSwapSides` exchanges input and output labels.
// Both work in place, on a "basic" copy, or lazily through the classes
// "input project", "output project" and "invert", whose arcs are rewritten
// as they are read (same states, order, costs and destinations).
#pragma once

#include "automaton/automaton.h"

// side 1 = input labels, 2 = output labels. AUTConsume works in place when
// the class can set the type and the arcs, else on a "basic" conversion;
// AUTDelay returns a lazy projection (the output one for any side but 1).
Aut *AUTToAcceptor(Aut *aut, int side, int mode);
// AUTConsume works in place when the class can set arcs; AUTDelay is lazy.
Aut *AUTSwapSides(Aut *aut, int mode);

// In-place steps on a machine whose class has setarcs (and settype for the
// projection): every arc rewritten in its state's own array. A side other
// than 1 or 2 leaves the labels but still makes the machine an acceptor.
Aut *project_in_place(Aut *aut, int side);
Aut *invert_in_place(Aut *aut);

// Lazy views holding one reference on aut; a machine without a start gives
// an empty "basic" machine instead (no reference taken).
Aut *project_create(Aut *aut, int side);
Aut *invert_create(Aut *aut);

extern AutClass aut_input_project_class;
extern AutClass aut_output_project_class;
extern AutClass aut_invert_class;
