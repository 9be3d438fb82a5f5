// Reference cycles through automaton arrays.
//
// Edit views hold the automaton they wrap, replace automata their top and
// their array, and arrays their components. A holder is made after what it
// holds, except that array slots are filled afterwards: so every cycle of
// references passes through an array slot. Grammar compilation makes such
// cycles on purpose (its components are views of the replace automaton that
// holds their array), and files keep them. Once nothing outside holds such
// a structure, the counts inside it never reach zero.
//
// Every release of an edit view or a replace automaton (`aut_release`, whose
// classes carry AUTClassHoldsNested) and of an array (`aut_array_release`)
// therefore looks further when the object released stays alive with no
// reference from outside (`Aut::held` counts the references from edit views,
// replace automata and array slots, `AutArray::held` those from replace
// automata): the objects reachable from it are counted, and those whose
// references all come from inside the structure, and that nothing held from
// outside reaches, are garbage; their arrays are emptied to free them. So the
// release of the last outside reference to a structure frees it, whichever
// of its objects that reference held, while the release of one of several
// outside references costs nothing more. The walk stops at arrays that
// something other than a replace automaton holds: they are alive, and what
// they hold with them.
#pragma once

#include "automaton/automaton.h"

struct AutArray;

// Drops one reference that an edit view, a replace automaton or an array
// holds, freeing what a cycle kept alive once nothing outside holds it: the
// same as aut_release.
void aut_release_held(Aut *a);

// While one of these lives, releases do not look for garbage cycles: for a
// caller that takes a structure apart itself (RWTFreeReplace), which would
// otherwise count what is left of it at every step.
class AutCycleHold {
 public:
  AutCycleHold();
  AutCycleHold(const AutCycleHold &) = delete;
  AutCycleHold &operator=(const AutCycleHold &) = delete;
  ~AutCycleHold();
};
