// The arc-reordering wrapper classes: reorderers, copies into every class,
// epsilon counts and seeks (against a linear search), mutators, and the
// acceptor-only classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "automaton/automaton.h"
#include "tests/automaton/storage_support.h"
#include "tests/support/aut_text.h"

namespace {

struct WrapperCase {
  AutClass *cls;
  // When true the class orders by input labels, must report the same count from numinputeps and
  // numoutputeps, and is given acceptors; otherwise only the count for side is checked and
  // transducers are used.
  bool both;      // acceptors only
  // Picks which label label() reads: side 0 reads in, any other value reads out.
  int side;       // 0 input, 1 output
  // Eps rows are checked only for leading epsilons; Grouped rows are also compared arc by arc with
  // naive_grouped; Sorted rows are also checked for non-decreasing (label, other label, dest).
  enum { Eps, Grouped, Sorted } order;
  bool is_const;  // read-only, over "proto const indexed"
};

// Twelve rows: the three orders for acceptors, input side and output side, plus read-only indexed
// variants of the sorted ones. The class-wide tests loop over every row; the seek test keeps only
// the six Sorted rows.
const WrapperCase kWrappers[] = {
    {&aut_epsilon_class, true, 0, WrapperCase::Eps, false},
    {&aut_input_epsilon_class, false, 0, WrapperCase::Eps, false},
    {&aut_output_epsilon_class, false, 1, WrapperCase::Eps, false},
    {&aut_grouped_class, true, 0, WrapperCase::Grouped, false},
    {&aut_input_grouped_class, false, 0, WrapperCase::Grouped, false},
    {&aut_output_grouped_class, false, 1, WrapperCase::Grouped, false},
    {&aut_indexed_class, true, 0, WrapperCase::Sorted, false},
    {&aut_input_indexed_class, false, 0, WrapperCase::Sorted, false},
    {&aut_output_indexed_class, false, 1, WrapperCase::Sorted, false},
    {&aut_const_indexed_class, true, 0, WrapperCase::Sorted, true},
    {&aut_const_input_indexed_class, false, 0, WrapperCase::Sorted, true},
    {&aut_const_output_indexed_class, false, 1, WrapperCase::Sorted, true},
};

int label(const AutArc &a, int side) { return side == 0 ? a.in : a.out; }

// The argument order (in, out, dest, cost) differs from the field order of AutArc's initializer;
// dest and cost default to 0.
AutArc arc(int in, int out, int dest = 0, float cost = 0) { return AutArc{in, out, cost, dest}; }

// The grouping order, said another way: read the arcs from last to first,
// group them stably by label in order of first appearance, then move the
// label-0 group to the front.
std::vector<AutArc> naive_grouped(const std::vector<AutArc> &arcs, int side) {
  // Distinct labels in order of first appearance when scanning from the last arc back. For labels
  // 7, 9, 7, 0 this gives 0, 7, 9.
  std::vector<int> order;
  for (int i = (int)arcs.size() - 1; i >= 0; --i)
    if (std::find(order.begin(), order.end(), label(arcs[i], side)) == order.end())
      order.push_back(label(arcs[i], side));
  auto zero = std::find(order.begin(), order.end(), 0);
  // rotate shifts the labels before zero one place right and puts 0 first, keeping the others'
  // relative order: 7, 0, 9 becomes 0, 7, 9.
  if (zero != order.end()) std::rotate(order.begin(), zero, zero + 1);
  // The second pass also runs from last to first, so arcs sharing a label come out in reverse of
  // their input order.
  std::vector<AutArc> out;
  for (int l : order)
    for (int i = (int)arcs.size() - 1; i >= 0; --i)
      if (label(arcs[i], side) == l) out.push_back(arcs[i]);
  return out;
}

// The order a wrapper promises for a state's stored arcs.
void expect_class_order(const WrapperCase &c, const std::vector<AutArc> &stored,
                        const std::vector<AutArc> &original) {
  // Equal sizes are required before indexing want by the positions of stored.
  ASSERT_EQ(stored.size(), original.size());
  // other turns true at the first arc with a nonzero label; any epsilon after that fails, so the
  // epsilons must form a leading block in every order.
  bool other = false;
  for (const AutArc &a : stored) {
    if (label(a, c.side) != 0)
      other = true;
    else
      EXPECT_FALSE(other) << "an epsilon arc after a non-epsilon arc";
  }
  if (c.order == WrapperCase::Grouped) {
    std::vector<AutArc> want = naive_grouped(original, c.side);
    for (size_t k = 0; k < stored.size(); ++k) EXPECT_TRUE(same_arc(stored[k], want[k])) << k;
  }
  if (c.order == WrapperCase::Sorted) {
    for (size_t k = 1; k < stored.size(); ++k) {
      const AutArc &x = stored[k - 1], &y = stored[k];
      // Cost is not part of the key, so arcs equal in both labels and dest may sit in any order.
      auto key = [&](const AutArc &a) {
        return std::make_tuple(label(a, c.side), label(a, 1 - c.side), a.dest);
      };
      EXPECT_LE(key(x), key(y)) << k;
    }
  }
}

TEST(LayoutReorder, EpsilonsFirstSwap) {
  // (a, b, 0) -> (0, b, a) on either side.
  for (int side = 0; side < 2; ++side) {
    std::vector<AutArc> v = {arc(5, 5, 1), arc(6, 6, 2), arc(0, 0, 3)};
    // Only the last arc is an epsilon; it trades places with the first and the middle arc stays.
    // The last argument is null here, while the grouping reorder below is given a rep.
    layout_eps_first(v.data(), 3, side, nullptr);
    EXPECT_EQ(v[0].dest, 3);
    EXPECT_EQ(v[1].dest, 2);
    EXPECT_EQ(v[2].dest, 1);
  }
  // Only the side's label counts.
  std::vector<AutArc> v = {arc(5, 0, 1), arc(0, 6, 2)};
  // On the output side the arc with dest 1 already has out 0, so it stays first.
  layout_eps_first(v.data(), 2, 1, nullptr);
  EXPECT_EQ(v[0].dest, 1);
  // On the input side the arc with dest 2 has in 0 and moves to the front.
  layout_eps_first(v.data(), 2, 0, nullptr);
  EXPECT_EQ(v[0].dest, 2);
}

TEST(LayoutReorder, GroupByLabel) {
  AutRef w(AUTNewEmpty(0, &aut_grouped_class));
  // The reorder is called directly with the rep of an empty grouped machine, whose scratch state
  // carries over between the 400 calls below.
  LayoutRep *rep = (LayoutRep *)w->rep;
  // (x1, y, x2, 0) -> (0, x2, x1, y)
  std::vector<AutArc> v = {arc(7, 7, 1), arc(9, 9, 2), arc(7, 7, 3), arc(0, 0, 4)};
  layout_group_by_label(v.data(), 4, 0, rep);
  std::vector<int> dests;
  for (const AutArc &a : v) dests.push_back(a.dest);
  // Traced: reversed, the dests are 4, 3, 2, 1; the label groups are 0 {4}, 7 {3, 1}, 9 {2}.
  EXPECT_EQ(dests, (std::vector<int>{4, 3, 1, 2}));

  // Random arcs, small and huge labels alike, against the other statement of
  // the order; the scratch vectors are reused from call to call.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    // Zero to eleven arcs, so empty states are covered too.
    int n = (int)(rng() % 12);
    bool huge = round % 2;
    std::vector<AutArc> arcs;
    for (int k = 0; k < n; ++k) {
      int l = (int)(rng() % 5);
      // Labels 0 and 1 stay small so epsilons still occur; 2 to 4 become 2147483645 down to
      // 2147483643.
      if (huge && l > 1) l = 2147483647 - l;  // never sizes a table
      // dest records the arc's input position so a wrong order shows which arc moved.
      arcs.push_back(arc(l, (int)(rng() % 4), k));
    }
    // Each side is grouped independently from the same input arcs.
    for (int side = 0; side < 2; ++side) {
      std::vector<AutArc> got = arcs;
      layout_group_by_label(got.data(), n, side, rep);
      std::vector<AutArc> want = naive_grouped(arcs, side);
      for (int k = 0; k < n; ++k) ASSERT_TRUE(same_arc(got[k], want[k])) << round << " " << k;
    }
  }
}

TEST(LayoutReorder, CountEps) {
  std::vector<AutArc> v = {arc(0, 1), arc(0, 0), arc(2, 0)};
  // Input labels 0, 0, 2 give two epsilons; output labels 1, 0, 0 also give two.
  EXPECT_EQ(layout_count_eps(v.data(), 3, 0), 2);
  EXPECT_EQ(layout_count_eps(v.data(), 3, 1), 2);
  // A null array with count 0 counts zero.
  EXPECT_EQ(layout_count_eps(nullptr, 0, 0), 0);
}

// Every class: a copy holds the same machine, each state in the class's
// order, with the right epsilon counts and epsilon seeks.
TEST(LayoutCopy, EveryClassKeepsTheMachineInItsOrder) {
  for (const WrapperCase &c : kWrappers) {
    SCOPED_TRACE(c.cls->name);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      // The state count 12 matches the loop below; the last field is false for the acceptor-only
      // classes.
      AutRef src(random_machine({seed, 12, 9, 4, 30, !c.both}));
      AutRef w(c.cls->copy(src.get(), c.cls));
      EXPECT_EQ(w->cls, c.cls);
      EXPECT_EQ(w->type, src->type);
      // unordered_text compares the machines regardless of arc order, since the wrapper reorders
      // each state's arcs.
      EXPECT_EQ(unordered_text(w.get()), unordered_text(src.get()));
      EXPECT_EQ(w->cls->start(w.get()), 0);
      for (int s = 0; s < 12; ++s) {
        std::vector<AutArc> stored = arcs_of(w.get(), s);
        // The source state's arcs are the input naive_grouped reorders for Grouped rows.
        expect_class_order(c, stored, arcs_of(src.get(), s));
        int eps = 0;
        for (const AutArc &a : stored) eps += label(a, c.side) == 0;
        // A one-sided class is asked only for its own side's count; an input-only class may lack
        // numoutputeps altogether, as a fatal case below shows.
        if (c.both || c.side == 0) { EXPECT_EQ(w->cls->numinputeps(w.get(), s), eps); }
        if (c.both || c.side == 1) { EXPECT_EQ(w->cls->numoutputeps(w.get(), s), eps); }
        // The iterator walks the stored array; the seeks find its two parts.
        std::vector<AutArc> walked = iter_arcs(w.get(), s);
        ASSERT_EQ(walked.size(), stored.size());
        AutArcIter it = aut_arcs_open(w.get(), s);
        // seekeps succeeds only when an epsilon exists, and leaves cur at the first arc.
        EXPECT_EQ(it.cls->seekeps(&it), eps > 0 ? 1 : 0);
        if (eps > 0) { EXPECT_EQ(it.cur, it.begin); }
        // seeknoneps succeeds only when a non-epsilon arc exists, and leaves cur just past the
        // epsilon block, at index eps.
        EXPECT_EQ(it.cls->seeknoneps(&it), (size_t)eps < stored.size() ? 1 : 0);
        if ((size_t)eps < stored.size()) { EXPECT_EQ(it.cur - it.begin, eps); }
        aut_arcs_close(&it);
      }
    }
  }
}

// seeklabel against a linear search, on random arcs, with a failed seek
// leaving the iterator where it was.
TEST(LayoutSeek, LabelAgainstLinearSearch) {
  for (const WrapperCase &c : kWrappers) {
    // Only the sorted classes provide seeklabel; on an epsilon class it is fatal.
    if (c.order != WrapperCase::Sorted) continue;
    SCOPED_TRACE(c.cls->name);
    for (uint32_t seed = 10; seed < 16; ++seed) {
      AutRef src(random_machine({seed, 8, 40, 6, 15, !c.both}));
      AutRef w(c.cls->copy(src.get(), c.cls));
      for (int s = 0; s < 8; ++s) {
        std::vector<AutArc> stored = arcs_of(w.get(), s);
        // The range includes negative and absent labels, so failed seeks are exercised.
        for (int l = -2; l <= 8; ++l) {
          // The seek must land on the first of several equal labels, so the linear search stops at
          // the first match.
          int first = -1;
          for (size_t k = 0; k < stored.size(); ++k)
            if (label(stored[k], c.side) == l) {
              first = (int)k;
              break;
            }
          AutArcIter it = aut_arcs_open(w.get(), s);
          // cur starts mid-array so that a failed seek's leaving cur unchanged is visible; for a
          // state without arcs begin, and so cur, is null.
          const AutArc *before = it.begin ? it.begin + stored.size() / 2 : nullptr;
          it.cur = before;
          int found = it.cls->seeklabel(&it, l);
          EXPECT_EQ(found, first >= 0 ? 1 : 0) << "state " << s << " label " << l;
          if (first >= 0)
            EXPECT_EQ(it.cur - it.begin, first);
          else
            EXPECT_EQ(it.cur, before);
          aut_arcs_close(&it);
        }
      }
    }
  }
}

TEST(LayoutSeek, ThreeArcsOfOneLabelAndEmptyStates) {
  AutRef src(aut_from_text(
      "0 -> 1 4\n0 -> 1 2\n0 -> 0 4\n0 -> 1 4/1\n0 -> 1 9\n"
      "final 1\n"));
  AutRef w(aut_indexed_class.copy(src.get(), &aut_indexed_class));
  AutArcIter it = aut_arcs_open(w.get(), 0);
  // State 0 has three arcs labelled 4 and one smaller label, so after sorting the first 4 sits at
  // index 1.
  ASSERT_EQ(it.cls->seeklabel(&it, 4), 1);
  EXPECT_EQ(it.cur - it.begin, 1);
  EXPECT_EQ(it.cur->in, 4);
  // The failed seek keeps cur at index 1 rather than resetting it.
  EXPECT_EQ(it.cls->seeklabel(&it, -1), 0);
  EXPECT_EQ(it.cur - it.begin, 1);
  aut_arcs_close(&it);
  // State 1 has no arcs: count 0, no seek succeeds.
  EXPECT_EQ(w->cls->numinputeps(w.get(), 1), 0);
  it = aut_arcs_open(w.get(), 1);
  EXPECT_EQ(it.begin, nullptr);
  EXPECT_EQ(it.cls->seekeps(&it), 0);
  EXPECT_EQ(it.cls->seeknoneps(&it), 0);
  EXPECT_EQ(it.cls->seeklabel(&it, 0), 0);
  EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
  aut_arcs_close(&it);
}

TEST(LayoutAcceptor, OneSidedClassesTakeTransducers) {
  AutRef w(AUTNewEmpty(1, &aut_input_indexed_class));
  EXPECT_EQ(w->type, 1);
  EXPECT_EQ(w->cls->numstates(w.get()), 0);
  // An empty machine reports start -1.
  EXPECT_EQ(w->cls->start(w.get()), -1);
  AutRef v(AUTNewEmpty(0, &aut_output_epsilon_class));
  // settype is forwarded, so the underlying machine also becomes a transducer.
  v->cls->settype(v.get(), 1);
  EXPECT_EQ(v->type, 1);
  EXPECT_EQ(((LayoutRep *)v->rep)->underlying->type, 1);
}

TEST(LayoutMutators, SetarcsSortsAndCounts) {
  AutRef w(AUTNewEmpty(1, &aut_output_indexed_class));
  ASSERT_EQ(w->cls->addstates(w.get(), 3), 0);
  const std::vector<AutArc> given = {arc(1, 5, 1), arc(2, 0, 2), arc(3, 2, 0), arc(4, 0, 1)};
  std::vector<AutArc> copy = given;
  w->cls->setarcs(w.get(), 0, copy.data(), 4);
  // setarcs leaves the caller's array unchanged; the sorted order exists only in the stored copy.
  for (size_t k = 0; k < given.size(); ++k) EXPECT_TRUE(same_arc(copy[k], given[k]));
  std::vector<AutArc> stored = arcs_of(w.get(), 0);
  std::vector<int> outs;
  for (const AutArc &a : stored) outs.push_back(a.out);
  // Output labels 5, 0, 2, 0 sort to 0, 0, 2, 5; the two out-0 arcs then order by input label, 2
  // before 4.
  EXPECT_EQ(outs, (std::vector<int>{0, 0, 2, 5}));
  EXPECT_EQ(stored[0].in, 2);  // (out, in, dest) order
  EXPECT_EQ(w->cls->numoutputeps(w.get(), 0), 2);
  // Rewriting through the state's own array.
  AutArc *own;
  // arcs hands back a pointer to the state's own storage, which is then passed back as setarcs'
  // source.
  int n = w->cls->arcs(w.get(), 0, &own);
  own[0].out = 9;
  w->cls->setarcs(w.get(), 0, own, n);
  // Changing one out-0 arc to 9 leaves one epsilon, and 9 becomes the largest label, so it ends
  // last.
  EXPECT_EQ(w->cls->numoutputeps(w.get(), 0), 1);
  EXPECT_EQ(arcs_of(w.get(), 0).back().out, 9);
  // A null array with count 0 clears the state's arcs and its epsilon count.
  w->cls->setarcs(w.get(), 0, nullptr, 0);
  EXPECT_EQ(w->cls->numoutputeps(w.get(), 0), 0);
  EXPECT_EQ(w->cls->numarcs(w.get(), 0), 0);
}

TEST(LayoutMutators, AddAndDeleteStatesKeepCounts) {
  AutRef src(aut_from_text(
      "0 -> 1 0\n0 -> 2 3\n0 -> 3 0\n"
      "1 -> 3 0\n1 -> 2 5\n"
      "2 -> 2 0\n"
      "3 -> 0 0\n3 -> 0 0\n3 -> 1 2\n"
      "final 3\n"));
  AutRef w(aut_input_epsilon_class.copy(src.get(), &aut_input_epsilon_class));
  uint32_t known;
  w->cls->props(w.get(), &known);
  // n = 0 adds nothing and keeps the properties.
  w->cls->setprops(w.get(), AUTPropAcyclic, AUTPropAcyclic);
  // Adding zero states returns -1, adds no state and keeps the acyclic property set just above.
  EXPECT_EQ(w->cls->addstates(w.get(), 0), -1);
  EXPECT_EQ(w->cls->numstates(w.get()), 4);
  w->cls->props(w.get(), &known);
  EXPECT_EQ(known, AUTPropAcyclic);
  // New states count no epsilons until given arcs.
  EXPECT_EQ(w->cls->addstates(w.get(), 2), 4);
  EXPECT_EQ(w->cls->numinputeps(w.get(), 5), 0);
  AutArc a = arc(0, 0, 4);
  w->cls->setarcs(w.get(), 5, &a, 1);
  EXPECT_EQ(w->cls->numinputeps(w.get(), 5), 1);
  // Deleting 3 and 4 (listed twice): state 0 loses an epsilon arc, state 1
  // its epsilon arc; the counts follow the renumbered states.
  const int list[] = {4, 3, 4};
  w->cls->deletestates(w.get(), list, 3);
  ASSERT_EQ(w->cls->numstates(w.get()), 4);
  // Traced: state 0 keeps its epsilon to 1, state 1 only its label-5 arc, state 2 its epsilon
  // loop, and the renumbered state 3 has no arcs.
  const int want[] = {1, 0, 1, 0};
  for (int s = 0; s < 4; ++s) {
    int eps = 0;
    for (const AutArc &x : arcs_of(w.get(), s)) eps += x.in == 0;
    EXPECT_EQ(eps, want[s]) << s;
    EXPECT_EQ(w->cls->numinputeps(w.get(), s), want[s]) << s;
  }
  // Nothing to delete: nothing changes.
  w->cls->deletestates(w.get(), list, 0);
  EXPECT_EQ(w->cls->numstates(w.get()), 4);
}

TEST(LayoutMutators, FinalsStartAndPotentialsForward) {
  AutRef w(AUTNewEmpty(0, &aut_grouped_class));
  w->cls->addstates(w.get(), 2);
  w->cls->setstart(w.get(), 1);
  w->cls->setfinal(w.get(), 0, 1.5f);
  w->cls->setpotential(w.get(), 1, 0.25f);
  EXPECT_EQ(w->cls->start(w.get()), 1);
  EXPECT_EQ(w->cls->final(w.get(), 0), 1.5f);
  // A state never made final reports kAutInfinity.
  EXPECT_EQ(w->cls->final(w.get(), 1), kAutInfinity);
  EXPECT_EQ(w->cls->potential(w.get(), 1), 0.25f);
}

// The fatal paths: negative labels in the grouping index, transducers in the
// acceptor-only classes, and the slots the classes lack.
TEST(LayoutFatal, Messages) {
  // Each case pairs a body that must end the process with the message expected from it.
  std::vector<FatalCase> cases;
  cases.push_back({[] {
                     AutRef w(AUTNewEmpty(0, &aut_grouped_class));
                     std::vector<AutArc> v = {arc(3, 3), arc(-4, -4)};
                     layout_group_by_label(v.data(), 2, 0, (LayoutRep *)w->rep);
                   },
                   "ERROR: bad arc label -4 -- layout_group_by_label.\n"});
  for (AutClass *cls : {&aut_epsilon_class, &aut_grouped_class, &aut_indexed_class,
                        &aut_const_indexed_class}) {
    // All four acceptor-only classes refuse a transducer at creation; the message quotes the class
    // name.
    cases.push_back({[cls] { AUTNewEmpty(1, cls); },
                     std::string("ERROR: AUT must be an acceptor for class \"") + cls->name +
                         "\".\n"});
  }
  cases.push_back({[] {
                     AutRef w(AUTNewEmpty(0, &aut_indexed_class));
                     // Turning an acceptor-only machine into a transducer later is fatal too.
                     w->cls->settype(w.get(), 1);
                   },
                   "ERROR: AUT must be an acceptor for class \"indexed\".\n"});
  // Every case builds its own source machine inside its body.
  auto src = [] { return aut_from_text("0 -> 1 3\nfinal 1\n"); };
  cases.push_back({[src] {
                     AutRef s(src());
                     AutRef w(aut_indexed_class.copy(s.get(), &aut_indexed_class));
                     AutArc a = arc(1, 1, 0);
                     w->cls->addarcs(w.get(), 0, &a, 1);
                   },
                   "no \"addarcs\" method specified for class \"indexed\""});
  cases.push_back({[src] {
                     AutRef s(src());
                     AutRef c(aut_const_input_indexed_class.copy(s.get(),
                                                                 &aut_const_input_indexed_class));
                     AutArc a = arc(1, 1, 0);
                     c->cls->setarcs(c.get(), 0, &a, 1);
                   },
                   "no \"setarcs\" method specified for class \"const input indexed\""});
  cases.push_back({[src] {
                     AutRef s(src());
                     AutRef c(aut_const_input_indexed_class.copy(s.get(),
                                                                 &aut_const_input_indexed_class));
                     c->cls->numoutputeps(c.get(), 0);
                   },
                   "no \"numoutputeps\" method specified for class \"const input indexed\""});
  cases.push_back({[src] {
                     AutRef s(src());
                     AutRef e(aut_epsilon_class.copy(s.get(), &aut_epsilon_class));
                     AutArcIter it = aut_arcs_open(e.get(), 0);
                     // The message names the iterator's class, "unindexed arcs", not the machine's
                     // class.
                     it.cls->seeklabel(&it, 3);
                   },
                   "no \"seeklabel\" method specified for class \"unindexed arcs\""});
  expect_fatal_cases(cases);
}

TEST(LayoutClass, Flags) {
  // The indexed class reports every mutable flag except bit 0x800; the read-only indexed class
  // reports only HasNumstates among them.
  EXPECT_EQ(aut_class_flags(&aut_indexed_class, AUTClassMutable), AUTClassMutable & ~0x800u);
  EXPECT_EQ(aut_class_flags(&aut_const_indexed_class, AUTClassMutable), AUTClassHasNumstates);
  EXPECT_EQ(aut_class_flags(&aut_input_epsilon_class, 0xc), (uint32_t)AUTClassHasNuminputeps);
  EXPECT_EQ(aut_class_flags(&aut_output_grouped_class, 0xc), (uint32_t)AUTClassHasNumoutputeps);
  // Asked about both epsilon-count flags, each one-sided class reports only its own, and the
  // acceptor grouped class reports both.
  EXPECT_EQ(aut_class_flags(&aut_grouped_class, 0xc), 0xcu);
  EXPECT_EQ(aut_class_flags(&aut_const_output_indexed_class, 0xffff0000),
            0x770000u | AUTClassFlagsKnown);
}

// The copy keeps the source and leaves it alone; the wrapper holds one
// reference to its underlying machine and releases it.
TEST(LayoutCopy, References) {
  AutRef src(aut_from_text("0 -> 1 3\n0 -> 1 0\nfinal 1\n"));
  std::string before = aut_to_text(src.get());
  {
    AutRef w(aut_epsilon_class.copy(src.get(), &aut_epsilon_class));
    // The copy adds no reference to the source; the wrapper's underlying machine is a separate one
    // with a single reference.
    EXPECT_EQ(src->refcount, 1);
    EXPECT_EQ(((LayoutRep *)w->rep)->underlying->refcount, 1);
  }
  EXPECT_EQ(aut_to_text(src.get()), before);
  // Without a conversion the wrapper takes over the caller's reference.
  Aut *b = aut_basic_class.copy(src.get(), &aut_basic_class);
  // Given a basic machine and no conversion, the wrapper uses b itself as its underlying machine.
  AutRef w(layout_create(b, &aut_input_indexed_class, nullptr, &layout_input_indexed_arcs_class,
                         layout_sort));
  EXPECT_EQ(((LayoutRep *)w->rep)->underlying, b);
  // Epsilon counts start at -1 and are filled on first request; state 0's labels 3 and 0 give one
  // input epsilon.
  EXPECT_EQ(dst_vec_get(((LayoutRep *)w->rep)->eps_counts, 0), -1);
  EXPECT_EQ(w->cls->numinputeps(w.get(), 0), 1);
  EXPECT_EQ(dst_vec_get(((LayoutRep *)w->rep)->eps_counts, 0), 1);
}

}  // namespace
