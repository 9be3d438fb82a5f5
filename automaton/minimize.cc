// The minimization driver: from a deterministic acceptor to the equivalent
// deterministic acceptor with the fewest states.
//
// A weighted acceptor is first normalized: its distances to the final costs
// become potentials, its costs are pushed toward the start and put on the
// 2^-10 grid, so that states with equal futures come to carry equal costs,
// and each (label, cost) pair is encoded as one code. Parallel arcs are then
// merged, the machine trimmed, and the acyclic or the cyclic minimizer run.
#include "automaton/encode.h"
#include "automaton/mergearcs.h"
#include "automaton/minimize.h"
#include "automaton/minimize_flat.h"
#include "automaton/potentials.h"
#include "automaton/push.h"

Aut *AUTMinimize(Aut *aut, int mode) {
  Aut *w = mode == AUTConsume ? AUTAsClass(aut, &aut_basic_class)
                              : aut_basic_class.copy(aut, &aut_basic_class);
  // The choice of minimizer rests on the properties before any change.
  // Trim and input order come from the same search and pass; they spare the
  // trim and the arc merge their own.
  const uint32_t props =
      AUTQueryProps(w, AUTPropAcyclic | AUTPropCostless | AUTPropInputDeterministic |
                           AUTPropTrim | AUTPropInputSorted);
  if (w->type != 0 || !(props & AUTPropInputDeterministic))
    aut_fatalf("AUT must be a deterministic acceptor -- AUTMinimize");

  const bool weighted = !(props & AUTPropCostless);
  Aut *table = nullptr;
  if (weighted) {
    w = AUTComputePotentials(w, AUTPotentialToFinal, AUTConsume);
    w = AUTPush(w, AUTPushToStart, AUTConsume);
    w = AUTQuantizeCosts(w, AUTConsume);
    w = AUTToCodes(w, &table, AUTCodeCosts, AUTConsume);
  }
  w = AUTMergeArcs(w, AUTConsume);
  // Both minimizers get a trimmed machine: arcs into dead states would keep
  // equivalent states apart.
  w = AUTTrim(w, AUTConsume);
  w = (props & AUTPropAcyclic) ? acycmin_trimmed(w) : aut_minimize_cyclic_trimmed(w);
  w = AUTTrim(w, AUTConsume);
  if (weighted) {
    w = AUTFromCodes(w, table, AUTCodeCosts, AUTConsume);
    aut_release(table);
  }
  return w;
}
