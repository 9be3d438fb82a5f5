// Label and cost encoding: AUTToCodes, AUTFromCodes, and minimization
// through codes.
#include "automaton/encode.h"

#include <cstring>
#include <vector>

#include "automaton/arcsort.h"
#include "automaton/basic.h"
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

// The codes met so far, by key: open addressing over the keys' hashes, the
// keys in order of first appearance. Keys match as codes_key_cmp has them
// match (costs compared with ==: -0 matches +0, a NaN matches nothing).
class CodeKeys {
 public:
  CodeKeys() : slots_(64, -1) {}

  // The 0-based code of the key, a new one on first sight.
  int find_or_add(int32_t in, int32_t out, float cost) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = (size_t)hash_of(in, out, cost) & mask;; i = (i + 1) & mask) {
      const int k = slots_[i];
      if (k == -1) {
        slots_[i] = (int)keys_.size();
        keys_.push_back(AutArc{in, out, cost, 0});
        if (keys_.size() * 2 > slots_.size()) grow();
        return (int)keys_.size() - 1;
      }
      const AutArc &key = keys_[(size_t)k];
      if (key.in == in && key.out == out && key.cost == cost) return k;
    }
  }

  // The keys as arcs {in, out, cost, 0}, code k at k - 1.
  const std::vector<AutArc> &keys() const { return keys_; }

 private:
  // -0 hashes as +0, since the two match.
  static uint64_t hash_of(int32_t in, int32_t out, float cost) {
    const float c = cost == 0.0f ? 0.0f : cost;
    uint32_t bits;
    memcpy(&bits, &c, sizeof bits);
    uint64_t h = ((uint64_t)(uint32_t)in * 0x9E3779B97F4A7C15ull) ^
                 ((uint64_t)(uint32_t)out * 0xC2B2AE3D27D4EB4Full) ^
                 ((uint64_t)bits * 0x165667B19E3779F9ull);
    return h ^ (h >> 29);
  }

  void grow() {
    std::vector<int> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, -1);
    const size_t mask = slots_.size() - 1;
    for (int k : old) {
      if (k == -1) continue;
      const AutArc &key = keys_[(size_t)k];
      size_t i = (size_t)hash_of(key.in, key.out, key.cost) & mask;
      while (slots_[i] != -1) i = (i + 1) & mask;
      slots_[i] = k;
    }
  }

  std::vector<int> slots_;
  std::vector<AutArc> keys_;
};

// AUTToCodes on a "basic" machine, on its own arrays: each final state gets
// its final-cost arc in the same pass that codes its arcs (the arc array
// grown once), so the codes come in the same order as state by state through
// the class slots.
void to_codes_basic(Aut *w, Aut *table, int flags) {
  BasicRep *rep = (BasicRep *)w->rep;
  const int n = rep->nstates;
  const bool costs = (flags & AUTCodeCosts) != 0;
  int L = 0, F = -1;
  if (costs) {
    uint32_t top = 0;
    for (int s = 0; s < n; ++s) {
      const BasicState &st = rep->states[s];
      for (int i = 0; i < st.narcs; ++i)
        if ((uint32_t)st.arcs[i].out > top) top = (uint32_t)st.arcs[i].out;
    }
    if (top == UINT32_MAX) aut_fatalf("Output label %d leaves no final label -- AUTToCodes", -1);
    L = (int)(top + 1);
    F = w->cls->addstates(w, 1);
    w->cls->setfinal(w, F, 0.0f);
  }
  CodeKeys keys;
  bool any_final = false, any_arcs = false;
  for (int s = 0; s < n; ++s) {
    BasicState &st = rep->states[s];
    if (costs && st.final != kAutInfinity) {
      const AutArc arc = {L, L, st.final, F};
      st.final = kAutInfinity;
      any_final = true;
      if (st.narcs + 1 > st.arccap) basic_own_arcs(&st, st.narcs + 1);
      st.arcs[st.narcs++] = arc;
    }
    if (st.narcs <= 0) continue;
    any_arcs = true;
    for (int i = 0; i < st.narcs; ++i) {
      AutArc &arc = st.arcs[i];
      const int code = keys.find_or_add(arc.in, arc.out, costs ? arc.cost : 0.0f) + 1;
      if (flags & AUTCodeBothLabels) arc.in = code;
      arc.out = code;
      if (costs) arc.cost = 0.0f;
    }
  }
  if (any_arcs) {
    rep->values = 0;
    rep->known = 0;
  }
  if (any_final) table->cls->setfinal(table, 0, 0.0f);
  const std::vector<AutArc> &entries = keys.keys();
  if (!entries.empty()) table->cls->setarcs(table, 0, entries.data(), (int)entries.size());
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
  if (n > 0 && w->cls == &aut_basic_class) {
    to_codes_basic(w, table, flags);
  } else if (n > 0) {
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
  return aut_minimize_encoded_by(
      aut, mode, [](Aut *coded, void *) { return AUTDeterminizeMode(coded, AUTConsume); },
      nullptr);
}

Aut *aut_minimize_encoded_by(Aut *aut, int mode, Aut *(*determinize)(Aut *, void *),
                             void *context) {
  Aut *w = mode == AUTConsume ? AUTAsClass(aut, &aut_basic_class)
                              : aut_basic_class.copy(aut, &aut_basic_class);
  // What the minimizer's search of the determinized machine would find is
  // known where the input is known to be trim. Coding moves every final
  // cost onto an arc into one new final state and leaves no epsilon: the
  // coded machine is trim too, and acyclic exactly when the input is. The
  // determinization of an epsilon-free trim acceptor is trim (every subset
  // holds a state from which a final one is reached) and acyclic exactly
  // when the acceptor is (a cycle through a state repeats the subsets that
  // hold it; a cycle of subsets leads back through the states of one).
  uint32_t known;
  const uint32_t values = w->cls->props(w, &known);
  uint32_t shape = 0;
  if ((known & values & AUTPropTrim) && w->cls->numstates(w) > 0)
    shape = AUTPropTrim | (known & AUTPropAcyclic);
  Aut *table;
  w = AUTToCodes(w, &table, AUTCodeCosts | AUTCodeBothLabels, AUTConsume);
  // The determinization puts the arcs in the order it needs (the result
  // does not depend on their order).
  w = determinize(w, context);
  if (w == nullptr) {
    aut_release(table);
    return nullptr;
  }
  if (shape != 0 && aut_class_flags(w->cls, AUTClassHasSetprops)) w->cls->setprops(w, values & shape, shape);
  w = AUTMinimize(w, AUTConsume);
  w = AUTFromCodes(w, table, AUTCodeCosts | AUTCodeBothLabels, AUTConsume);
  aut_release(table);
  return AUTMergeArcs(w, AUTConsume);
}
