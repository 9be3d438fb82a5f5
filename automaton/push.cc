// Weight pushing by the potentials that the machine carries.
#include "automaton/push.h"

#include <cmath>

namespace {

// first + second - divisor, formed in double and stored as a float, which
// must give first + second back (within the tolerance) when the divisor is
// added again: costs beyond single precision would silently change paths.
float pushed(float first, float second, float divisor) {
  // Summing in double keeps the exact value, so the check below compares against it rather than
  // against a rounded float.
  double exact = (double)first + (double)second;
  float r = (float)(exact - (double)divisor);
  double back = (double)r + (double)divisor;
  // A NaN makes both comparisons false, so it is fatal as well.
  if (!(back == exact || std::fabs(back - exact) <= kAutCostTolerance))
    aut_fatalf("Bad cost -- AUTPush");
  return r;
}

float push_arc(int direction, float c, float p_src, float p_dest) {
  if (direction == AUTPushToFinal) {
    // When the destination's potential is +Infinity, the arc keeps its cost unchanged.
    if (p_dest == kAutInfinity) return c;
    if (p_src == kAutInfinity || c == kAutInfinity) return kAutInfinity;
    return pushed(p_src, c, p_dest);
  }
  if (p_src == kAutInfinity) return p_dest;
  if (p_dest == kAutInfinity || c == kAutInfinity) return kAutInfinity;
  // Example: c = 1, p(dest) = 2 and p(src) = 3 give 1 + 2 - 3 = 0. This is an arc on a cheapest
  // path when potentials are distances to the final costs.
  return pushed(c, p_dest, p_src);
}

float push_final(int direction, float f, float p_s, float p_start) {
  // A state that is not final stays not final in either direction.
  if (f == kAutInfinity) return f;
  if (direction == AUTPushToFinal) {
    if (p_start == kAutInfinity) return f;
    if (p_s == kAutInfinity) return kAutInfinity;
    return pushed(p_s, f, p_start);
  }
  if (p_s == kAutInfinity) return p_start;
  if (p_start == kAutInfinity) return kAutInfinity;
  return pushed(f, p_start, p_s);
}

}  // namespace

Aut *AUTPush(Aut *aut, int direction, int mode) {
  Aut *a;
  if (mode == AUTConsume) {
    const uint32_t need = AUTClassHasSetfinal | AUTClassHasSetarcs;
    a = aut_class_flags(aut->cls, need) == need ? aut : AUTAsClass(aut, &aut_basic_class);
  } else {
    // Every mode other than AUTConsume works on a basic copy, so the caller's machine is left
    // untouched.
    a = aut_basic_class.copy(aut, &aut_basic_class);
  }
  int start = a->cls->start(a);
  // With no start state or AUTPushNone, the machine (possibly converted or copied) comes back with
  // its costs unchanged.
  if (start == -1 || direction == AUTPushNone) return a;
  if (direction != AUTPushToFinal) direction = AUTPushToStart;

  const float p_start = a->cls->potential(a, start);
  AutStateIter it;
  state_iter_open(&it, a);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    float p_s = a->cls->potential(a, s);
    AutArc *arcs;
    int n = a->cls->arcs(a, s, &arcs);
    for (int k = 0; k < n; ++k)
      arcs[k].cost = push_arc(direction, arcs[k].cost, p_s, a->cls->potential(a, arcs[k].dest));
    // The costs are rewritten in the array that arcs returned, then stored back through setarcs.
    a->cls->setarcs(a, s, arcs, n);
    a->cls->setfinal(a, s, push_final(direction, a->cls->final(a, s), p_s, p_start));
  }
  state_iter_close(&it);
  return a;
}
