// Depth-first search events and roots, the connectivity analysis against a
// naive reference, and trimming.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "automaton/basic.h"
#include "tests/support/aut_text.h"

namespace {

// One search event as the callback sees it; equality compares every field, arc fields included, so
// gtest can match a recorded sequence against an expected one element by element.
struct Event {
  int event;
  int src;
  AutArc arc;
  bool operator==(const Event &o) const {
    return event == o.event && src == o.src && arc.in == o.arc.in && arc.out == o.arc.out &&
           arc.cost == o.arc.cost && arc.dest == o.arc.dest;
  }
};

// gtest uses this to print events in failure messages; the name table is indexed by the event
// value, in the order ToClosed, ToOpen, Discover, Close.
std::ostream &operator<<(std::ostream &os, const Event &e) {
  static const char *names[] = {"ToClosed", "ToOpen", "Discover", "Close"};
  return os << names[e.event] << "(" << e.src << ", " << e.arc.in << ":" << e.arc.out << "/"
            << e.arc.cost << " -> " << e.arc.dest << ")";
}

// Callback state: every event is appended to events, and the two settings below change what the
// callback answers.
struct Recorder {
  std::vector<Event> events;
  // Answer for Discover of a non-root, and the event count after which to stop.
  int discover_answer = 1;
  // SIZE_MAX means the search is never asked to stop.
  size_t stop_after = SIZE_MAX;
};

// DFS callback; data is the Recorder. A root arrives as a Discover with src -1 and an arc whose
// dest is the root.
int record(int event, int src, const AutArc *arc, void *data) {
  Recorder *r = (Recorder *)data;
  r->events.push_back({event, src, *arc});
  // Returning 0 once the count reaches stop_after asks the search to stop, so exactly stop_after
  // events are recorded when the search has that many.
  if (r->events.size() >= r->stop_after) return 0;
  // Roots always get 1, so discover_answer only affects states reached by an arc; the test that
  // answers 2 sees every state later become a root instead.
  if (event == AUTDfsDiscover && src != -1) return r->discover_answer;
  return 1;
}

// Shorthand for an expected event whose arc has equal input and output labels, cost 0 and the
// given dest.
Event ev(int event, int src, int in, int dest) { return {event, src, {in, in, 0.0f, dest}}; }

// A class without numstates over a basic machine, whose iterators count their
// opening and closing.
struct CountingRep {
  // Holds the one reference to the wrapped machine that counting_over takes over; counting_free
  // releases it.
  Aut *source;
  int opened;
  int closed;
};

// Close hook of the replaced iterator class: it only counts, so opened == closed shows every
// opened iterator was closed.
void counting_close(AutArcIter *it) { ((CountingRep *)it->extra)->closed++; }

// Iterator class swapped in after the source opens an iterator, so that closing goes through
// counting_close.
const AutArcIterClass counting_arcs_class = {
    .name = "counting arcs",
    .nextarcs = aut_nextarcs_end,
    .arcsclose = counting_close,
    .arcsreset = aut_arcsreset_noop,
    .seekpos = aut_seekpos_noop,
};

CountingRep *counting_rep(Aut *a) { return (CountingRep *)a->rep; }
// start, final and arcs forward to the wrapped machine; numstates is not set in the class, which
// is what makes this view lazy.
int counting_start(Aut *a) {
  Aut *s = counting_rep(a)->source;
  return s->cls->start(s);
}
float counting_final(Aut *a, int st) {
  Aut *s = counting_rep(a)->source;
  return s->cls->final(s, st);
}
int counting_arcs(Aut *a, int st, AutArc **array) {
  Aut *s = counting_rep(a)->source;
  return s->cls->arcs(s, st, array);
}
// The source fills result first; only then are cls and extra overwritten, with extra pointing at
// this view's rep so counting_close can reach its counters.
void counting_arcsopen(AutArcIter *result, Aut *a, int st) {
  Aut *s = counting_rep(a)->source;
  s->cls->arcsopen(result, s, st);
  result->cls = &counting_arcs_class;
  result->extra = counting_rep(a);
  counting_rep(a)->opened++;
}
// Order matters: the source is released and the rep deleted before the object memory itself is
// freed, since the rep is reached through a.
void counting_free(Aut *a) {
  aut_release(counting_rep(a)->source);
  delete counting_rep(a);
  mem_hooks.free(a);
}

// Only start, final, potential, arcs, arcsopen, free and props are set; the search and trim tests
// rely on this class having neither numstates nor deletestates.
AutClass counting_class = {
    .name = "counting",
    .type_code = 0,
    .start = counting_start,
    .final = counting_final,
    .potential = aut_potential_zero,
    .arcs = counting_arcs,
    .arcsopen = counting_arcsopen,
    .free = counting_free,
    .props = aut_props_none,
};

// Takes over one reference to source, so callers pass aut_retain(...) when they keep their own.
Aut *counting_over(Aut *source) {
  return aut_object_new(new CountingRep{source, 0, 0}, source->type, &counting_class);
}

// The same view, its arcs read through its iterators only, as a lazy class
// that computes its arcs reads them: a trim keeps the arcs its search reads.
AutClass reading_class = [] {
  // Copying counting_class keeps its hooks and counters; only arcs changes, to the generic arcs
  // reader.
  AutClass c = counting_class;
  c.name = "reading";
  c.arcs = aut_generic_arcs;
  return c;
}();

Aut *reading_over(Aut *source) {
  return aut_object_new(new CountingRep{source, 0, 0}, source->type, &reading_class);
}

// Text lines "s -> d l" give an arc from s to d with label l. The search returns the state count,
// 3.
TEST(Dfs, EventOrderOfSmallMachine) {
  AutRef a(aut_from_text("start 0\n0 -> 1 1\n1 -> 0 2\n0 -> 2 3\n"));
  Recorder r;
  EXPECT_EQ(AUTDfs(a.get(), record, &r), 3);
  // Trace: root 0 discovered; 1 discovered by label 1; label 2 leads back to 0, still open, giving
  // ToOpen; 1 closes; 2 discovered by label 3 and closed; the root closes last, with src -1.
  std::vector<Event> want = {
      ev(AUTDfsDiscover, -1, 0, 0), ev(AUTDfsDiscover, 0, 1, 1), ev(AUTDfsToOpen, 1, 2, 0),
      ev(AUTDfsClose, 0, 1, 1),     ev(AUTDfsDiscover, 0, 3, 2), ev(AUTDfsClose, 0, 3, 2),
      ev(AUTDfsClose, -1, 0, 0),
  };
  EXPECT_EQ(r.events, want);
}

TEST(Dfs, CrossArcsAndLaterRoots) {
  // start 1; state 0 and state 3 are found only as roots, in increasing order.
  AutRef a(aut_from_text("states 4\nstart 1\n1 -> 2 1\n0 -> 2 2\n3 -> 1 3\n3 -> 3 4\n"));
  Recorder r;
  // Returns 4 from "states 4" even though states 0 and 3 are not reachable from start 1.
  EXPECT_EQ(AUTDfs(a.get(), record, &r), 4);
  // The start 1 is searched first; then 0 becomes a root and its arc to closed 2 is ToClosed; then
  // 3 becomes a root, its arc to 1 is ToClosed and its self-loop, label 4, is ToOpen.
  std::vector<Event> want = {
      ev(AUTDfsDiscover, -1, 0, 1), ev(AUTDfsDiscover, 1, 1, 2), ev(AUTDfsClose, 1, 1, 2),
      ev(AUTDfsClose, -1, 0, 1),    ev(AUTDfsDiscover, -1, 0, 0), ev(AUTDfsToClosed, 0, 2, 2),
      ev(AUTDfsClose, -1, 0, 0),    ev(AUTDfsDiscover, -1, 0, 3), ev(AUTDfsToClosed, 3, 3, 1),
      ev(AUTDfsToOpen, 3, 4, 3),    ev(AUTDfsClose, -1, 0, 3),
  };
  EXPECT_EQ(r.events, want);
}

TEST(Dfs, PassingOverEveryStateMakesEachARootInIdOrder) {
  AutRef a(aut_from_text("states 5\nstart 2\n2 -> 4 1\n4 -> 0 1\n0 -> 1 1\n1 -> 3 1\n"));
  Recorder r;
  // Answering 2 to every non-root Discover leaves each such state to be taken later as a root.
  r.discover_answer = 2;
  EXPECT_EQ(AUTDfs(a.get(), record, &r), 5);
  std::vector<int> roots;
  for (const Event &e : r.events)
    if (e.event == AUTDfsDiscover && e.src == -1) roots.push_back(e.arc.dest);
  // The start comes first, then the remaining states in increasing id order.
  EXPECT_EQ(roots, (std::vector<int>{2, 0, 1, 3, 4}));
}

TEST(Dfs, StopAtFirstRoot) {
  AutRef a(aut_from_text("states 6\nstart 3\n3 -> 4 1\n"));
  Recorder r;
  r.stop_after = 1;
  // The state count is returned even when the callback stops the search at the very first event.
  EXPECT_EQ(AUTDfs(a.get(), record, &r), 6);
  EXPECT_EQ(r.events.size(), 1u);

  // Without numstates, n comes from the root.
  AutRef lazy(counting_over(aut_retain(a.get())));
  Recorder r2;
  r2.stop_after = 1;
  // With no numstates, the root 3 gives 3 + 1 = 4, and no iterator is opened before the stop.
  EXPECT_EQ(AUTDfs(lazy.get(), record, &r2), 4);
  EXPECT_EQ(r2.events.size(), 1u);
  EXPECT_EQ(counting_rep(lazy.get())->opened, 0);
}

TEST(Dfs, NoStartGivesNoEvents) {
  AutRef a(aut_from_text("states 3\nstart -1\n0 -> 1 1\n"));
  Recorder r;
  // No start means no root, so the callback is never called and 0 is returned.
  EXPECT_EQ(AUTDfs(a.get(), record, &r), 0);
  EXPECT_TRUE(r.events.empty());
}

TEST(Dfs, StoppingClosesEveryOpenIterator) {
  AutRef base(aut_from_text(
      "start 0\n0 -> 1 1\n1 -> 2 1\n2 -> 0 1\n2 -> 3 1\n3 -> 1 1\n0 -> 4 1\n4 -> 4 1\nfinal 3\n"));
  // Count the events of a full search, then stop after each count.
  Recorder full;
  AutRef whole(counting_over(aut_retain(base.get())));
  // Five states, each opened and closed once in a full search.
  EXPECT_EQ(AUTDfs(whole.get(), record, &full), 5);
  EXPECT_EQ(counting_rep(whole.get())->opened, 5);
  EXPECT_EQ(counting_rep(whole.get())->closed, 5);
  // Stopping after each possible event count, including mid-descent, must still leave every opened
  // iterator closed.
  for (size_t k = 1; k <= full.events.size(); ++k) {
    AutRef lazy(counting_over(aut_retain(base.get())));
    Recorder r;
    r.stop_after = k;
    AUTDfs(lazy.get(), record, &r);
    EXPECT_EQ(r.events.size(), k);
    EXPECT_EQ(counting_rep(lazy.get())->opened, counting_rep(lazy.get())->closed) << "stop after " << k;
  }
}

// A 300000-state chain; a search that recursed once per state would nest that deep, which this
// test exercises.
TEST(Dfs, LongChainNeedsNoDeepCallStack) {
  const int n = 300000;
  AutRef a(AUTNewEmpty(0, &aut_basic_class));
  a->cls->addstates(a.get(), n);
  for (int s = 0; s + 1 < n; ++s) {
    AutArc arc = {1, 1, 0.0f, s + 1};
    a->cls->addarcs(a.get(), s, &arc, 1);
  }
  a->cls->setfinal(a.get(), n - 1, 0.0f);
  AutDfsAnalysis r;
  int *scc = nullptr;
  AutDfsAnalyzeOpts opts = aut_dfs_analyze_defaults;
  opts.scc = &scc;
  // Every state of the chain is reachable and reaches the final last state, and each is its own
  // component.
  EXPECT_EQ(AUTDfsAnalyze(a.get(), &opts, &r), n);
  EXPECT_EQ(r.trimmed, n);
  EXPECT_EQ(r.scc_count, n);
  // Components are numbered so arcs never go to a lower number; along the chain 0 -> 1 -> ... that
  // gives scc[s] == s.
  EXPECT_EQ(scc[0], 0);
  EXPECT_EQ(scc[n - 1], n - 1);
  mem_hooks.free(scc);
}

TEST(DfsAnalyze, TwoComponentsExample) {
  // States 0 and 1 form a cycle containing the final state 1; state 2 only has an arc into 0 and
  // is unreachable.
  AutRef a(aut_from_text("start 0\n0 -> 1 1\n1 -> 0 1\nfinal 1\n2 -> 0 1\n"));
  AutDfsAnalysis r;
  int *scc = nullptr;
  unsigned char *flags = nullptr;
  AutDfsAnalyzeOpts opts = aut_dfs_analyze_defaults;
  opts.scc = &scc;
  opts.flags = &flags;
  // accessible counts 0 and 1, coaccessible all three, trimmed their overlap; the cycle makes the
  // machine not acyclic, and the arc 1 -> 0 enters the start.
  EXPECT_EQ(AUTDfsAnalyze(a.get(), &opts, &r), 3);
  EXPECT_EQ(r.accessible, 2);
  EXPECT_EQ(r.coaccessible, 3);
  EXPECT_EQ(r.trimmed, 2);
  EXPECT_EQ(r.scc_count, 2);
  EXPECT_EQ(r.acyclic, 0);
  EXPECT_EQ(r.start_unentered, 0);
  // State 2 gets component 0 because its arc points into the cycle's component 1.
  EXPECT_EQ(scc[0], 1);
  EXPECT_EQ(scc[1], 1);
  EXPECT_EQ(scc[2], 0);
  // State 2 is still marked Discovered, as a later root, but not Accessible.
  EXPECT_EQ(flags[0], AUTDfsAccessible | AUTDfsCoaccessible | AUTDfsDiscovered);
  EXPECT_EQ(flags[2], AUTDfsCoaccessible | AUTDfsDiscovered);
  // The two outputs are freed differently: scc with mem_hooks.free, flags with DSTVecFree.
  mem_hooks.free(scc);
  DSTVecFree(flags);
}

TEST(DfsAnalyze, NoStartStoresNull) {
  AutRef a(aut_from_text("states 2\nstart -1\n0 -> 1 1\n"));
  AutDfsAnalysis r;
  // Both outputs start non-null so the test sees the analysis overwrite them with null when there
  // is no start.
  int *scc = (int *)&r;
  unsigned char *flags = (unsigned char *)&r;
  AutDfsAnalyzeOpts opts = aut_dfs_analyze_defaults;
  opts.scc = &scc;
  opts.flags = &flags;
  EXPECT_EQ(AUTDfsAnalyze(a.get(), &opts, &r), 0);
  EXPECT_EQ(scc, nullptr);
  EXPECT_EQ(flags, nullptr);
  EXPECT_EQ(r.trimmed, 0);
  // With no search, the machine counts as acyclic and its start as unentered.
  EXPECT_EQ(r.acyclic, 1);
  EXPECT_EQ(r.start_unentered, 1);
}

// ---------------------------------------------------------------------------
// Naive reference on random machines

struct Graph {
  // States 0 .. n-1; start is always one of them here.
  int n;
  int start;
  std::vector<AutArc> arcs;  // with the source in `out` replaced below
  // src[k] is the source state of arcs[k]; the two vectors stay the same length.
  std::vector<int> src;
  std::vector<bool> final;
};

// Builds a random machine and mirrors it into g; the caller owns the returned machine.
Aut *random_machine(std::mt19937 &rng, Graph *g) {
  // 1 to 9 states; each state is final with weight 0 at chance 1/4 and gets 0 to 3 arcs with
  // labels 0..2 and a random destination, self-loops included.
  int n = 1 + (int)(rng() % 9);
  g->n = n;
  g->start = (int)(rng() % n);
  g->arcs.clear();
  g->src.clear();
  g->final.assign(n, false);
  Aut *a = AUTNewEmpty(1, &aut_basic_class);
  a->cls->addstates(a, n);
  a->cls->setstart(a, g->start);
  for (int s = 0; s < n; ++s) {
    if (rng() % 4 == 0) {
      g->final[s] = true;
      a->cls->setfinal(a, s, 0.0f);
    }
    int m = (int)(rng() % 4);
    for (int k = 0; k < m; ++k) {
      AutArc arc = {(int)(rng() % 3), (int)(rng() % 3), 0.0f, (int)(rng() % n)};
      a->cls->addarcs(a, s, &arc, 1);
      g->arcs.push_back(arc);
      g->src.push_back(s);
    }
  }
  return a;
}

struct Reference {
  // Reflexive: every state reaches itself even without a loop.
  std::vector<std::vector<bool>> reach;  // reach[u][v]: a path of >= 0 counted arcs
  std::vector<bool> acc, coacc;
  bool acyclic = true;
  bool start_unentered = true;
};

// Reference computed by brute force over all pairs, using only arcs the filter accepts; the filter
// gets a null machine, so it may look only at the arc.
Reference naive(const Graph &g, int (*filter)(Aut *, int, const AutArc *)) {
  Reference r;
  int n = g.n;
  r.reach.assign(n, std::vector<bool>(n, false));
  for (int u = 0; u < n; ++u) r.reach[u][u] = true;
  std::vector<std::vector<bool>> step(n, std::vector<bool>(n, false));
  for (size_t k = 0; k < g.arcs.size(); ++k)
    if (filter(nullptr, g.src[k], &g.arcs[k])) step[g.src[k]][g.arcs[k].dest] = true;
  for (int u = 0; u < n; ++u)
    for (int v = 0; v < n; ++v)
      if (step[u][v]) r.reach[u][v] = true;
  // Transitive closure by using each state k in turn as an intermediate; cubic in n, fine for at
  // most 9 states.
  for (int k = 0; k < n; ++k)
    for (int u = 0; u < n; ++u)
      for (int v = 0; v < n; ++v)
        if (r.reach[u][k] && r.reach[k][v]) r.reach[u][v] = true;
  r.acc.assign(n, false);
  r.coacc.assign(n, false);
  for (int v = 0; v < n; ++v) r.acc[v] = r.reach[g.start][v];
  for (int u = 0; u < n; ++u)
    for (int v = 0; v < n; ++v)
      if (g.final[v] && r.reach[u][v]) r.coacc[u] = true;
  for (int u = 0; u < n; ++u)
    for (int v = 0; v < n; ++v)
      if (step[u][v] && r.reach[v][u]) r.acyclic = false;
  for (int u = 0; u < n; ++u)
    if (step[u][g.start] && r.acc[u]) r.start_unentered = false;
  return r;
}

TEST(DfsAnalyze, AgreesWithNaiveReference) {
  std::mt19937 rng(20240501);
  // Each random machine is checked under all three arc filters.
  int (*filters[])(Aut *, int, const AutArc *) = {arc_filter_all, arc_filter_input_epsilon,
                                                   arc_filter_epsilon};
  for (int round = 0; round < 300; ++round) {
    Graph g;
    AutRef a(random_machine(rng, &g));
    for (auto filter : filters) {
      Reference ref = naive(g, filter);
      AutDfsAnalyzeOpts opts = aut_dfs_analyze_defaults;
      opts.filter = filter;
      int *scc = nullptr;
      unsigned char *flags = nullptr;
      opts.scc = &scc;
      opts.flags = &flags;
      AutDfsAnalysis r;
      // ASSERT stops this round, since the checks below index flags and scc by state.
      ASSERT_EQ(AUTDfsAnalyze(a.get(), &opts, &r), g.n);
      // Adds the machine's text to every failure reported below.
      SCOPED_TRACE(aut_to_text(a.get()));
      int acc = 0, coacc = 0, trimmed = 0;
      for (int s = 0; s < g.n; ++s) {
        acc += ref.acc[s];
        coacc += ref.coacc[s];
        trimmed += ref.acc[s] && ref.coacc[s];
        EXPECT_EQ((flags[s] & AUTDfsAccessible) != 0, ref.acc[s]) << "state " << s;
        EXPECT_EQ((flags[s] & AUTDfsCoaccessible) != 0, ref.coacc[s]) << "state " << s;
        // After the analysis every state is Discovered, as a root if not otherwise, and none is
        // left OnStack.
        EXPECT_EQ(flags[s] & (AUTDfsDiscovered | AUTDfsOnStack), AUTDfsDiscovered);
      }
      EXPECT_EQ(r.accessible, acc);
      EXPECT_EQ(r.coaccessible, coacc);
      EXPECT_EQ(r.trimmed, trimmed);
      EXPECT_EQ(r.acyclic, ref.acyclic);
      EXPECT_EQ(r.start_unentered, ref.start_unentered);
      std::set<int> numbers;
      for (int u = 0; u < g.n; ++u) {
        numbers.insert(scc[u]);
        for (int v = 0; v < g.n; ++v)
          EXPECT_EQ(scc[u] == scc[v], ref.reach[u][v] && ref.reach[v][u]);
      }
      EXPECT_EQ((int)numbers.size(), r.scc_count);
      // Component numbers are dense: exactly 0 .. scc_count - 1.
      EXPECT_EQ(*numbers.begin(), 0);
      EXPECT_EQ(*numbers.rbegin(), r.scc_count - 1);
      for (size_t k = 0; k < g.arcs.size(); ++k) {
        if (filter(nullptr, g.src[k], &g.arcs[k])) {
          // Counted arcs never go to a lower-numbered component.
          EXPECT_LE(scc[g.src[k]], scc[g.arcs[k].dest]);
        }
      }
      mem_hooks.free(scc);
      DSTVecFree(flags);
    }
  }
}

// ---------------------------------------------------------------------------
// Trimming

TEST(Trim, AgreesWithNaiveReference) {
  std::mt19937 rng(77);
  for (int round = 0; round < 200; ++round) {
    Graph g;
    AutRef a(random_machine(rng, &g));
    Reference ref = naive(g, arc_filter_all);
    // Expected survivors, in increasing id order: states both accessible and coaccessible.
    std::vector<int> kept;
    for (int s = 0; s < g.n; ++s)
      if (ref.acc[s] && ref.coacc[s]) kept.push_back(s);
    AutRef want(AUTExtractStates(a.get(), &aut_basic_class, kept.data(), (int)kept.size()));
    std::string before = aut_to_text(a.get());

    // AUTNorm leaves the input untouched and returns a different object.
    AutRef copy(AUTTrim(a.get(), AUTNorm));
    EXPECT_EQ(aut_to_text(a.get()), before);
    EXPECT_NE(copy.get(), a.get());
    EXPECT_EQ(aut_to_text(copy.get()), aut_to_text(want.get())) << before;
    uint32_t known;
    // The copy both has the trim property and records it as known.
    EXPECT_EQ(copy->cls->props(copy.get(), &known) & AUTPropTrim, AUTPropTrim);
    EXPECT_EQ(known & AUTPropTrim, AUTPropTrim);

    // Through a view that only iterates, the search's own arcs make the copy:
    // the same machine, with the same properties known.
    AutRef view(reading_over(aut_retain(a.get())));
    // The view has numstates only through its wrapped machine's arcs read by iterator, yet must
    // give the same copy and the same property bits and known mask.
    AutRef read(AUTTrim(view.get(), AUTNorm));
    EXPECT_EQ(aut_to_text(read.get()), aut_to_text(want.get())) << before;
    uint32_t read_known;
    EXPECT_EQ(read->cls->props(read.get(), &read_known), copy->cls->props(copy.get(), &known));
    EXPECT_EQ(read_known, known) << before;
    EXPECT_EQ(counting_rep(view.get())->opened, counting_rep(view.get())->closed);

    // release hands the test's reference to AUTTrim, which in consume mode returns the same object
    // trimmed in place.
    Aut *raw = a.release();
    AutRef inplace(AUTTrim(raw, AUTConsume));
    EXPECT_EQ(inplace.get(), raw);
    EXPECT_EQ(aut_to_text(inplace.get()), aut_to_text(want.get())) << before;
    EXPECT_EQ(AUTQueryProps(inplace.get(), AUTPropTrim), AUTPropTrim);
  }
}

// Larger machines, so that the arcs the search keeps fill several blocks and
// the room given back by components that reach no final state crosses
// blocks: dense ones (one large component), sparse ones (many small dead
// components), and chains of components with few final states. The stored
// trim is the yardstick.
TEST(Trim, ReadingViewOfLargeMachinesAgreesWithStoredTrim) {
  std::mt19937 rng(2718);
  for (int round = 0; round < 24; ++round) {
    const int n = 500 + (int)(rng() % 6000);
    const int fan = 1 + (int)(rng() % 4);
    const int finals = 1 + (int)(rng() % 40);
    // Every third round lets arcs go anywhere; the others only go forward at most reach - 1
    // states, clamped to the last state.
    const int reach = round % 3 == 0 ? n : 1 + (int)(rng() % 40);  // how far arcs go
    AutRef a(AUTNewEmpty(1, &aut_basic_class));
    a->cls->addstates(a.get(), n);
    a->cls->setstart(a.get(), 0);
    for (int f = 0; f < finals; ++f) a->cls->setfinal(a.get(), (int)(rng() % n), (float)(rng() % 3));
    for (int s = 0; s < n; ++s) {
      // 0 to 2 * fan arcs per state, with labels 0..4 and costs 0..3.
      const int m = (int)(rng() % (2 * fan + 1));
      for (int k = 0; k < m; ++k) {
        const int d = reach == n ? (int)(rng() % n) : std::min(n - 1, s + (int)(rng() % reach));
        AutArc arc = {(int)(rng() % 5), (int)(rng() % 5), (float)(rng() % 4), d};
        a->cls->addarcs(a.get(), s, &arc, 1);
      }
    }
    // The stored machine's trim is the expected result.
    AutRef want(AUTTrim(a.get(), AUTNorm));
    AutRef view(reading_over(aut_retain(a.get())));
    AutRef read(AUTTrim(view.get(), AUTNorm));
    EXPECT_EQ(aut_to_text(read.get()), aut_to_text(want.get())) << "round " << round;
  }
}

// Asked for acyclicity and trimness alone, the query decides them by a
// topological sort instead of the component search; asked for a single one
// of them, or with another search property, by the search.
TEST(Trim, PropertyQueryAgreesWithNaiveReference) {
  std::mt19937 rng(4242);
  const uint32_t masks[] = {AUTPropAcyclic | AUTPropTrim, AUTPropAcyclic, AUTPropTrim,
                            AUTPropAcyclic | AUTPropTrim | AUTPropStartUnentered};
  for (int round = 0; round < 300; ++round) {
    Graph g;
    AutRef a(random_machine(rng, &g));
    Reference ref = naive(g, arc_filter_all);
    bool trim = true;
    // Trim here means every state is both accessible and coaccessible.
    for (int s = 0; s < g.n; ++s) trim = trim && ref.acc[s] && ref.coacc[s];
    const uint32_t want = (ref.acyclic ? (uint32_t)AUTPropAcyclic : 0u) | (trim ? (uint32_t)AUTPropTrim : 0u) |
                          (ref.start_unentered ? (uint32_t)AUTPropStartUnentered : 0u);
    for (uint32_t mask : masks) {
      // A fresh copy for each mask, so no property is already known from an earlier query.
      AutRef fresh(aut_basic_class.copy(a.get(), &aut_basic_class));
      // The query answers only the asked bits, and must agree with the reference on them.
      EXPECT_EQ(AUTQueryProps(fresh.get(), mask), want & mask) << aut_to_text(a.get());
      uint32_t known;
      fresh->cls->props(fresh.get(), &known);
      // After the query every asked property is known, set or not.
      EXPECT_EQ(known & mask, mask);
    }
  }
}

TEST(Trim, StartReachingNoFinalGivesEmptyTrimMachine) {
  // States 0 and 1 cycle without reaching the final state 2, which itself is unreachable, so
  // nothing survives.
  AutRef a(aut_from_text("start 0\n0 -> 1 1\n1 -> 0 1\n2 -> 2 1\nfinal 2\n"));
  Aut *raw = a.release();
  AutRef t(AUTTrim(raw, AUTConsume));
  EXPECT_EQ(t.get(), raw);
  // Trimmed to nothing, the machine has no states and start -1, yet is marked trim.
  EXPECT_EQ(t->cls->numstates(t.get()), 0);
  EXPECT_EQ(t->cls->start(t.get()), -1);
  uint32_t known;
  EXPECT_EQ(t->cls->props(t.get(), &known) & AUTPropTrim, AUTPropTrim);
}

TEST(Trim, MachineWithoutStatesAndWithoutStart) {
  AutRef empty(AUTNewEmpty(0, &aut_basic_class));
  // Even with nothing to remove, AUTNorm returns a new object.
  AutRef copy(AUTTrim(empty.get(), AUTNorm));
  EXPECT_NE(copy.get(), empty.get());
  EXPECT_EQ(copy->cls->numstates(copy.get()), 0);
  Aut *raw = empty.release();
  AutRef same(AUTTrim(raw, AUTConsume));
  EXPECT_EQ(same.get(), raw);

  // With no start no state is accessible, so both modes give zero states.
  AutRef nostart(aut_from_text("states 3\nstart -1\n0 -> 1 1\nfinal 1\n"));
  AutRef t(AUTTrim(nostart.get(), AUTNorm));
  EXPECT_EQ(t->cls->numstates(t.get()), 0);
  raw = nostart.release();
  AutRef t2(AUTTrim(raw, AUTConsume));
  EXPECT_EQ(t2->cls->numstates(t2.get()), 0);
}

TEST(Trim, ClassWithoutDeletestatesIsReplacedInConsumeMode) {
  AutRef base(aut_from_text("start 0\n0 -> 1 1\n0 -> 2 2\n2 -> 3 3\nfinal 3\n"));
  Aut *lazy = counting_over(aut_retain(base.get()));
  aut_retain(lazy);  // keep one reference to watch the count
  // The counting class cannot delete states, so consume mode builds a basic machine and releases
  // the reference it was given.
  AutRef t(AUTTrim(lazy, AUTConsume));
  // The count falls from 2 to the one kept above.
  EXPECT_EQ(lazy->refcount, 1);
  EXPECT_EQ(t->cls, &aut_basic_class);
  // State 1 reaches no final state and is dropped; old states 2 and 3 are renumbered 1 and 2.
  EXPECT_EQ(aut_to_text(t.get()), "acceptor\nstates 3\nstart 0\n0 -> 1 2\n1 -> 2 3\nfinal 2\n");
  EXPECT_EQ(counting_rep(lazy)->opened, counting_rep(lazy)->closed);
  aut_release(lazy);
}

}  // namespace
