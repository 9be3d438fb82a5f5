// Label and cost encoding: AUTToCodes, AUTFromCodes, and minimization
// through codes.
#include "automaton/encode.h"

#include <cstring>

#include "automaton/arcsort.h"
#include "automaton/determinize.h"
#include "automaton/mergearcs.h"
#include "automaton/minimize.h"

namespace {

// The working machine of both directions.
Aut *working_machine(Aut *aut, int mode) {
  if (mode != AUTConsume) return aut_basic_class.copy(aut, &aut_basic_class);
  if (aut_class_flags(aut->cls, AUTClassMutable) == AUTClassMutable) return aut;
  return AUTAsClass(aut, &aut_basic_class);
}

}  // namespace

int codes_key_cmp(const void *probe, const void *stored) {
  const AutCodeKey *a = (const AutCodeKey *)probe, *b = (const AutCodeKey *)stored;
  return (a->in == b->in && a->out == b->out && a->cost == b->cost) ? 0 : 1;
}

// The labels plus the cost's bit pattern, in unsigned arithmetic; -0 hashes
// as +0, since the two compare equal.
size_t codes_key_hash(const void *record, size_t buckets) {
  const AutCodeKey *k = (const AutCodeKey *)record;
  float cost = k->cost == 0.0f ? 0.0f : k->cost;
  uint32_t bits;
  memcpy(&bits, &cost, sizeof bits);
  uint32_t h = (uint32_t)k->in + (uint32_t)k->out + bits;
  return (size_t)h % buckets;
}

Aut *AUTToCodes(Aut *aut, Aut **table_out, int flags, int mode) {
  Aut *w = working_machine(aut, mode);
  Aut *table = AUTNewEmpty(w->type, &aut_basic_class);
  table->cls->addstates(table, 1);
  *table_out = table;
  if (w->type == 0)
    flags |= AUTCodeBothLabels;
  else if (flags & AUTCodeBothLabels)
    w->cls->settype(w, 0);

  const int n = w->cls->numstates(w);
  if (n > 0) {
    if (flags & AUTCodeCosts) {
      // Final costs become arcs, labelled one above every output label,
      // into one new final state. Labels are taken as unsigned 32-bit
      // numbers here, so that there is room above the largest label,
      // 2147483647: its successor 2^31 is stored as the bit pattern it has
      // (-2147483648). For labels up to 2147483646 the final label is the
      // one it always was.
      uint32_t top = 0;
      for (int s = 0; s < n; ++s) {
        AutArc *arcs;
        int na = w->cls->arcs(w, s, &arcs);
        for (int i = 0; i < na; ++i)
          if ((uint32_t)arcs[i].out > top) top = (uint32_t)arcs[i].out;
      }
      // Only the label -1 (2^32 - 1 unsigned) leaves no room.
      if (top == UINT32_MAX) aut_fatalf("Output label %d leaves no final label -- AUTToCodes", -1);
      const int L = (int)(top + 1);
      const int F = w->cls->addstates(w, 1);
      w->cls->setfinal(w, F, 0.0f);
      for (int s = 0; s < n; ++s) {
        float f = w->cls->final(w, s);
        if (f == kAutInfinity) continue;
        w->cls->setfinal(w, s, kAutInfinity);
        AutArc arc = {L, L, f, F};
        w->cls->addarcs(w, s, &arc, 1);
        table->cls->setfinal(table, 0, 0.0f);
      }
    }

    DSTHash *keys = DSTHashCreate(8, sizeof(AutCodeKey), codes_key_cmp, codes_key_hash);
    int next_index = 0;
    for (int s = 0; s < n; ++s) {
      AutArc *arcs;
      int na = w->cls->arcs(w, s, &arcs);
      if (na <= 0) continue;
      for (int i = 0; i < na; ++i) {
        AutArc &arc = arcs[i];
        AutCodeKey key = {arc.in, arc.out, (flags & AUTCodeCosts) ? arc.cost : 0.0f, 0, 0};
        const AutCodeKey *found = (const AutCodeKey *)DSTHashLookup(keys, &key);
        if (found == nullptr) {
          key.index = next_index++;
          found = (const AutCodeKey *)DSTHashInsert(keys, &key);
          AutArc entry = {key.in, key.out, key.cost, 0};
          table->cls->addarcs(table, 0, &entry, 1);
        }
        int code = found->index + 1;
        if (flags & AUTCodeBothLabels) arc.in = code;
        arc.out = code;
        if (flags & AUTCodeCosts) arc.cost = 0.0f;
      }
      w->cls->setarcs(w, s, arcs, na);
    }
    DSTHashFree(keys);
  }

  if ((flags & AUTCodeCosts) && aut_class_flags(w->cls, AUTClassHasSetprops))
    w->cls->setprops(w, AUTPropCostless | AUTPropNonNegative, AUTPropCostless | AUTPropNonNegative);
  return w;
}

Aut *AUTFromCodes(Aut *aut, Aut *table, int flags, int mode) {
  Aut *w = working_machine(aut, mode);
  if (table->type == 0) flags |= AUTCodeBothLabels;
  w->cls->settype(w, table->type);

  AutArc *entries;
  const int count = table->cls->arcs(table, 0, &entries);
  if (count <= 0) return w;
  // The table's arcs are copied: the arcs slot of the working machine may
  // share a buffer with the table's class.
  AutArc *codes = (AutArc *)mem_hooks.alloc(mem_size_mul((size_t)count, sizeof(AutArc)));
  memcpy(codes, entries, (size_t)count * sizeof(AutArc));

  // The label of the final-cost arcs: the largest output label of the
  // table when finals were encoded; otherwise one above it, matching no code.
  // Labels compare as unsigned 32-bit numbers, as AUTToCodes chose it.
  uint64_t L = 0;
  if (flags & AUTCodeCosts) {
    for (int k = 0; k < count; ++k)
      if ((uint32_t)codes[k].out > L) L = (uint32_t)codes[k].out;
    if (table->cls->final(table, 0) == kAutInfinity) L += 1;
  }

  int final_state = -1;
  const int n = w->cls->numstates(w);
  for (int s = 0; s < n; ++s) {
    // The final cost is set after the arcs are written back: a change of
    // the machine may move the array the arcs slot handed out.
    float final = w->cls->final(w, s);
    bool final_seen = false;
    AutArc *arcs;
    int na = w->cls->arcs(w, s, &arcs);
    if (na <= 0) continue;
    for (int i = 0; i < na; ++i) {
      AutArc &arc = arcs[i];
      int c = arc.out;
      if (c < 1 || c > count) {
        mem_hooks.free(codes);
        aut_fatalf("Code %d is not in the code table -- AUTFromCodes", c);
      }
      const AutArc &t = codes[c - 1];
      if (flags & AUTCodeBothLabels) arc.in = t.in;
      arc.out = t.out;
      if (flags & AUTCodeCosts) {
        if ((uint32_t)t.out == L) {
          final_state = arc.dest;
          final_seen = true;
          // The smaller cost stays; an equal one is written again.
          if (!(final < t.cost)) final = t.cost;
        } else {
          arc.cost = t.cost;
        }
      }
    }
    w->cls->setarcs(w, s, arcs, na);
    if (final_seen) w->cls->setfinal(w, s, final);
  }
  mem_hooks.free(codes);
  if (final_state != -1) w->cls->deletestates(w, &final_state, 1);
  return w;
}

Aut *AUTMinimizeEncoded(Aut *aut, int mode) {
  Aut *w = mode == AUTConsume ? AUTAsClass(aut, &aut_basic_class)
                              : aut_basic_class.copy(aut, &aut_basic_class);
  Aut *table;
  w = AUTToCodes(w, &table, AUTCodeCosts | AUTCodeBothLabels, AUTConsume);
  w = AUTOrderArcs(w, aut_arc_cmp_input, AUTConsume);
  w = AUTDeterminizeMode(w, AUTConsume);
  w = AUTMinimize(w, AUTConsume);
  w = AUTFromCodes(w, table, AUTCodeCosts | AUTCodeBothLabels, AUTConsume);
  aut_release(table);
  return AUTMergeArcs(w, AUTConsume);
}
