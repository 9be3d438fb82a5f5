// Builds a small weighted transducer state by state, reverses it and prints
// both machines: a check that the automaton library stands.
#include <cstdio>

#include "automaton/automaton.h"

namespace {
void print(const char *title, Aut *a) {
  printf("%s: %s, %d states, start %d\n", title, a->type ? "transducer" : "acceptor",
         AUTStateCount(a), a->cls->start(a));
  AutStateIter it;
  state_iter_open(&it, a);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    AutArcIter ai = aut_arcs_open(a, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&ai));)
      printf("  %d -> %d  %d:%d / %g\n", s, arc->dest, arc->in, arc->out, arc->cost);
    aut_arcs_close(&ai);
    float f = a->cls->final(a, s);
    if (f != kAutInfinity) printf("  %d final / %g\n", s, f);
  }
  state_iter_close(&it);
}
}  // namespace

int main() {
  Aut *a = AUTNewEmpty(1, &aut_basic_class);
  a->cls->addstates(a, 3);
  AutArc arcs[] = {{1, 2, 0.5f, 1}, {3, 3, 1.0f, 2}};
  a->cls->addarcs(a, 0, &arcs[0], 1);
  a->cls->addarcs(a, 1, &arcs[1], 1);
  a->cls->setfinal(a, 2, 0.25f);
  print("built", a);
  Aut *r = AUTTranspose(a, 1);
  print("reversed", r);
  aut_release(r);
  return 0;
}
