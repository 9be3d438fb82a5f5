// Test helpers for the storage classes.
#include "tests/automaton/storage_support.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "tests/support/aut_text.h"
#include "tests/support/fatal_child.h"

// Draws every choice from one mt19937 seeded with spec.seed, so a given spec always builds the
// same machine; pick(n) takes a draw modulo n, giving 0 .. n-1.
Aut *random_machine(const RandomMachineSpec &spec) {
  std::mt19937 rng(spec.seed);
  auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
  Aut *a = AUTNewEmpty(spec.transducer ? 1 : 0, &aut_basic_class);
  // With zero states the empty machine is returned as is, with no start state set.
  if (spec.states == 0) return a;
  a->cls->addstates(a, spec.states);
  a->cls->setstart(a, 0);
  const float costs[] = {0.0f, 0.5f, 1.0f, 2.25f, -0.75f};
  std::vector<AutArc> arcs;
  for (int s = 0; s < spec.states; ++s) {
    // About one state in three becomes final and one in four gets a potential, each cost taken
    // from the five fixed values.
    if (pick(3) == 0) a->cls->setfinal(a, s, costs[pick(5)]);
    if (pick(4) == 0) a->cls->setpotential(a, s, costs[pick(5)]);
    // Each state gets 0 .. max_arcs arcs: with max_arcs 7, pick(8) gives 0 to 7.
    int n = spec.max_arcs > 0 ? pick(spec.max_arcs + 1) : 0;
    arcs.clear();
    for (int k = 0; k < n; ++k) {
      // eps_percent is the chance in 100 of label 0; with 25, draws 0..24 give an epsilon and the
      // rest a label 1 .. labels.
      auto label = [&] { return pick(100) < spec.eps_percent ? 0 : 1 + pick(spec.labels); };
      AutArc arc;
      arc.in = label();
      // An acceptor copies the input label to the output; a transducer draws the output side
      // separately.
      arc.out = spec.transducer ? label() : arc.in;
      arc.cost = costs[pick(5)];
      arc.dest = pick(spec.states);
      arcs.push_back(arc);
    }
    // A state that drew no arcs is left without a setarcs call.
    if (n > 0) a->cls->setarcs(a, s, arcs.data(), n);
  }
  return a;
}

// Copies the arcs at once, because a class may hand out an array that lasts only until its next
// call, as counting_arcs does.
std::vector<AutArc> arcs_of(Aut *a, int s) {
  AutArc *p;
  int n = a->cls->arcs(a, s, &p);
  return std::vector<AutArc>(p, p + n);
}

// Reads through the iterator path, stepping until aut_arc_done, rather than through the arcs slot.
std::vector<AutArc> iter_arcs(Aut *a, int s) {
  std::vector<AutArc> v;
  AutArcIter it = aut_arcs_open(a, s);
  for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) v.push_back(*arc);
  aut_arcs_close(&it);
  return v;
}

// Two NaN costs count as equal (x != x holds only for NaN), so stored NaNs still compare as the
// same arc.
bool same_arc(const AutArc &x, const AutArc &y) {
  return x.in == y.in && x.out == y.out && x.dest == y.dest &&
         (x.cost == y.cost || (x.cost != x.cost && y.cost != y.cost));
}

// Sorts the arcs of a basic copy, so the machine under test keeps its own order; cost breaks the
// last tie between equal in, out and dest.
std::string unordered_text(Aut *a) {
  Aut *b = aut_basic_class.copy(a, &aut_basic_class);
  int n = b->cls->numstates(b);
  for (int s = 0; s < n; ++s) {
    std::vector<AutArc> v = arcs_of(b, s);
    std::sort(v.begin(), v.end(), [](const AutArc &x, const AutArc &y) {
      if (x.in != y.in) return x.in < y.in;
      if (x.out != y.out) return x.out < y.out;
      if (x.dest != y.dest) return x.dest < y.dest;
      return x.cost < y.cost;
    });
    b->cls->setarcs(b, s, v.data(), (int)v.size());
  }
  std::string text = aut_to_text(b);
  aut_release(b);
  return text;
}

namespace {

CountingRep *crep(Aut *a) { return (CountingRep *)a->rep; }

// All three per-state vectors grow together, so the size of arcs_calls stands for all of them.
void grow_counts(CountingRep *r, int s) {
  if ((size_t)s >= r->arcs_calls.size()) {
    r->arcs_calls.resize((size_t)s + 1);
    r->final_calls.resize((size_t)s + 1);
    r->potential_calls.resize((size_t)s + 1);
  }
}

int counting_numstates(Aut *a) { return crep(a)->inner->cls->numstates(crep(a)->inner); }
int counting_start(Aut *a) {
  crep(a)->start_calls++;
  return crep(a)->inner->cls->start(crep(a)->inner);
}
float counting_final(Aut *a, int s) {
  grow_counts(crep(a), s);
  crep(a)->final_calls[(size_t)s]++;
  return crep(a)->inner->cls->final(crep(a)->inner, s);
}
float counting_potential(Aut *a, int s) {
  grow_counts(crep(a), s);
  crep(a)->potential_calls[(size_t)s]++;
  return crep(a)->inner->cls->potential(crep(a)->inner, s);
}
// buffer is replaced on every call, so the array returned is valid only until the next arcs call
// on this source.
int counting_arcs(Aut *a, int s, AutArc **array) {
  CountingRep *r = crep(a);
  grow_counts(r, s);
  r->arcs_calls[(size_t)s]++;
  // A fresh copy each time, as a lazy class computes it.
  r->buffer = arcs_of(r->inner, s);
  *array = r->buffer.data();
  return (int)r->buffer.size();
}
// The inner machine is released before the rep and the object are freed.
void counting_free(Aut *a) {
  aut_release(crep(a)->inner);
  delete crep(a);
  mem_hooks.free(a);
}
uint32_t counting_props(Aut *a, uint32_t *known) {
  return crep(a)->inner->cls->props(crep(a)->inner, known);
}

AutClass counting_class = {
    .name = "counting",
    .type_code = 0,
    .numstates = counting_numstates,
    .start = counting_start,
    .final = counting_final,
    .potential = counting_potential,
    .arcs = counting_arcs,
    .arcsopen = aut_generic_arcsopen,
    .free = counting_free,
    .props = counting_props,
};
// Has no numstates slot, unlike counting_class.
AutClass counting_lazy_class = {
    .name = "counting lazy",
    .type_code = 0,
    .start = counting_start,
    .final = counting_final,
    .potential = counting_potential,
    .arcs = counting_arcs,
    .arcsopen = aut_generic_arcsopen,
    .free = counting_free,
    .props = counting_props,
};

}  // namespace

// The wrapper takes the inner machine's type and releases inner when freed.
Aut *counting_source(Aut *inner, bool with_numstates) {
  CountingRep *r = new CountingRep;
  r->inner = inner;
  return aut_object_new(r, inner->type, with_numstates ? &counting_class : &counting_lazy_class);
}

CountingRep *counting_rep(Aut *a) { return crep(a); }

// All runs share one child process; a non-empty crash string means that child died without
// reporting, and each case must end fatal with its text found in the message.
void expect_fatal_cases(const std::vector<FatalCase> &cases) {
  std::vector<std::function<void()>> runs;
  for (const FatalCase &c : cases) runs.push_back(c.run);
  std::string crash;
  std::vector<FatalOutcome> got = run_cases_in_child(runs, &crash);
  EXPECT_EQ(crash, "");
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].fatal) << "case " << i;
    EXPECT_NE(got[i].message.find(cases[i].message), std::string::npos)
        << "case " << i << ": " << got[i].message;
  }
}
