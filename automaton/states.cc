// State iteration over any class, and small generic operations built on it:
// state counts, the one-arc machine, extraction of states, the transposed
// machine and cost quantization.
#include <climits>

#include "automaton/automaton.h"

namespace {

// Hands out 0 .. limit-1 in order; once cur reaches limit, every later call gives -1.
int state_iter_count_next(AutStateIter *it) {
  if (it->cur < it->limit) return (int)it->cur++;
  return -1;
}

void state_iter_count_close(AutStateIter *) {}

// Finds states in classes without a state count. The limit starts at start + 1 and rises past
// every destination seen, and each call returns the lowest unreturned state below it, so states
// below the start are returned too. With start 2 and a lone arc 2 -> 5, the calls give 0, 1, 2,
// then 3, 4, 5 once the limit becomes 6.
int state_iter_scan_next(AutStateIter *it) {
  int64_t i = it->cur;
  while (i < it->limit && dst_vec_get(it->marks, (size_t)i)) ++i;
  if (i >= it->limit) {
    it->cur = i;
    return -1;
  }
  // Asking for the arcs also primes the arc buffer of lazy classes for the
  // caller's own arcs call on this state.
  AutArc *arcs;
  int n = it->aut->cls->arcs(it->aut, (int)i, &arcs);
  // The mark makes the next call, which resumes at cur = i, step past this state.
  dst_vec_set(&it->marks, (size_t)i, (unsigned char)1);
  for (int k = 0; k < n; ++k)
    if ((int64_t)arcs[k].dest >= it->limit) it->limit = (int64_t)arcs[k].dest + 1;
  it->cur = i;
  return (int)i;
}

void state_iter_scan_close(AutStateIter *it) {
  DSTVecFree(it->marks);
  it->marks = nullptr;
}

}  // namespace

void state_iter_open(AutStateIter *result, Aut *aut) {
  result->aut = aut;
  result->cur = 0;
  result->marks = nullptr;
  // Classes with a state count are simply counted through; others are scanned, which calls arcs on
  // every state.
  if (aut_class_flags(aut->cls, AUTClassHasNumstates)) {
    result->next = state_iter_count_next;
    result->close = state_iter_count_close;
    result->limit = aut->cls->numstates(aut);
  } else {
    result->next = state_iter_scan_next;
    result->close = state_iter_scan_close;
    int start = aut->cls->start(aut);
    // No start gives limit 0, so the first next already returns -1.
    result->limit = start == -1 ? 0 : (int64_t)start + 1;
    const unsigned char zero = 0;
    result->marks = dst_vec_create<unsigned char>(8, &zero);
  }
}

int AUTStateCount(Aut *aut) {
  // Without a state count the states are counted by a full scan, which reads every state's arcs.
  if (aut_class_flags(aut->cls, AUTClassHasNumstates)) return aut->cls->numstates(aut);
  AutStateIter it;
  state_iter_open(&it, aut);
  int n = 0;
  while (state_iter_next(&it) != -1) ++n;
  state_iter_close(&it);
  return n;
}

Aut *AUTSingleArc(int type, int in, int out, float cost) {
  Aut *a = AUTNewEmpty(type, &aut_basic_class);
  a->cls->addstates(a, 2);
  a->cls->setstart(a, 0);
  a->cls->setfinal(a, 1, 0.0f);
  AutArc arc = {in, out, cost, 1};
  a->cls->addarcs(a, 0, &arc, 1);
  return a;
}

Aut *AUTExtractStates(Aut *aut, AutClass *cls, const int *list, int n) {
  bool numbered = aut_class_flags(aut->cls, AUTClassHasNumstates) != 0;
  // A list as long as the machine's state count copies the whole machine into cls, without reading
  // the list.
  if (numbered && n == aut->cls->numstates(aut)) return cls->copy(aut, cls);
  Aut *r = AUTNewEmpty(aut->type, &aut_basic_class);
  int64_t p = 0;
  if (numbered) {
    p = aut->cls->numstates(aut);
  } else {
    for (int i = 0; i < n; ++i)
      if ((int64_t)list[i] + 1 > p) p = (int64_t)list[i] + 1;
  }
  if (p == 0 || n == 0) return r;
  int *map = (int *)mem_hooks.alloc(mem_size_mul((size_t)p, sizeof(int)));
  for (int64_t i = 0; i < p; ++i) map[i] = -1;
  // A state listed twice maps to its last position, so arcs into it lead to that copy.
  for (int i = 0; i < n; ++i) map[list[i]] = i;
  r->cls->addstates(r, n);
  // addstates made state 0 the start; the start is the listed old start or none.
  int start = aut->cls->start(aut);
  // An old start that is unlisted or beyond p leaves the result without a start.
  r->cls->setstart(r, (start != -1 && start < p) ? map[start] : -1);
  AutArc *work = dst_vec_create<AutArc>(8);
  for (int i = 0; i < n; ++i) {
    int s = list[i];
    r->cls->setfinal(r, i, aut->cls->final(aut, s));
    r->cls->setpotential(r, i, aut->cls->potential(aut, s));
    AutArc *arcs;
    int m = aut->cls->arcs(aut, s, &arcs);
    dst_vec_grow(&work, (size_t)(m > 0 ? m : 1));
    int kept = 0;
    for (int k = 0; k < m; ++k) {
      int d = arcs[k].dest;
      if (d < 0 || d >= p || map[d] == -1) continue;
      work[kept] = arcs[k];
      work[kept].dest = map[d];
      ++kept;
    }
    if (kept > 0) r->cls->setarcs(r, i, work, kept);
  }
  DSTVecFree(work);
  mem_hooks.free(map);
  return r;
}

// Reverses every arc and shifts each old state s to s + 1, so an arc 2 -> 5 becomes 6 -> 3. New
// state 0 is the start, with an arc labelled 0:0 of cost f to s + 1 for each finite final cost f.
// The old start, as start + 1, gets final cost 0.
Aut *AUTTranspose(Aut *aut, int release) {
  Aut *r = AUTNewEmpty(aut->type, &aut_basic_class);
  int start = aut->cls->start(aut);
  if (start == -1) {
    if (release == 1) aut_release(aut);
    return r;
  }
  // have counts the states of r: 1 after the new start.
  int64_t have = r->cls->addstates(r, 1) + 1;  // state 0, the new start
  auto ensure = [&](int64_t id) {
    if (id >= have) {
      if (id >= INT_MAX) aut_fatalf("memory allocation failed");
      r->cls->addstates(r, (int)(id - have + 1));
      have = id + 1;
    }
  };
  AutStateIter it;
  state_iter_open(&it, aut);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    // s + 1 is made even when s has no arcs, because its potential is set below.
    ensure((int64_t)s + 1);
    AutArcIter ai = aut_arcs_open(aut, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&ai));) {
      ensure((int64_t)arc->dest + 1);
      AutArc rev = {arc->in, arc->out, arc->cost, s + 1};
      r->cls->addarcs(r, arc->dest + 1, &rev, 1);
    }
    aut_arcs_close(&ai);
    r->cls->setpotential(r, s + 1, aut->cls->potential(aut, s));
    float f = aut->cls->final(aut, s);
    if (f != kAutInfinity) {
      AutArc eps = {0, 0, f, s + 1};
      r->cls->addarcs(r, 0, &eps, 1);
    }
  }
  state_iter_close(&it);
  ensure((int64_t)start + 1);
  r->cls->setstart(r, 0);
  r->cls->setpotential(r, 0, 0.0f);
  r->cls->setfinal(r, start + 1, 0.0f);
  if (release == 1) aut_release(aut);
  return r;
}

float aut_cost_quantize(float x) {
  // Non-negative costs below 2048 drop to the multiple of 2^-10 at or below them: 0.3 gives 307.2,
  // truncated to 307/1024.
  if (x >= 0.0f && x < 2048.0f) return (float)(std::trunc((double)x * 1024.0) / 1024.0);
  // Negative costs above about -2048 go to the multiple of 2^-10 strictly below them: -0.3 gives
  // -308/1024 and -0.5 gives -513/1024. Other values, infinities among them, come back unchanged.
  if (x < 0.0f && x > -2047.9990234375f)
    return (float)(-(std::trunc(-(double)x * 1024.0) + 1.0) / 1024.0);
  return x;
}

// Quantizes every finite final and arc cost. Consuming works in place when the class can set
// finals and arcs, and otherwise on AUTAsClass's basic version; other modes work on a basic copy.
Aut *AUTQuantizeCosts(Aut *aut, int mode) {
  Aut *a;
  if (mode != AUTConsume)
    a = aut_basic_class.copy(aut, &aut_basic_class);
  else if (aut_class_flags(aut->cls, AUTClassHasSetfinal | AUTClassHasSetarcs) ==
           (AUTClassHasSetfinal | AUTClassHasSetarcs))
    a = aut;
  else
    a = AUTAsClass(aut, &aut_basic_class);
  AutStateIter it;
  state_iter_open(&it, a);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    float f = a->cls->final(a, s);
    if (f != kAutInfinity) a->cls->setfinal(a, s, aut_cost_quantize(f));
    AutArc *arcs;
    int n = a->cls->arcs(a, s, &arcs);
    for (int k = 0; k < n; ++k)
      if (arcs[k].cost != kAutInfinity) arcs[k].cost = aut_cost_quantize(arcs[k].cost);
    a->cls->setarcs(a, s, arcs, n);
  }
  state_iter_close(&it);
  return a;
}
