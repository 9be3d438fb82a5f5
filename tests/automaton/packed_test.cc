// Class "packed": the packer (state numbers, ordinals, value codes, arc
// groups), the decoding iterator, exact file bytes, mapped bodies, and cut
// or corrupted bodies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "tests/automaton/file_cases.h"
#include "tests/automaton/storage_support.h"
#include "tests/support/aut_text.h"
#include "tests/support/temp_dir.h"

namespace {

PackedRep *rep(Aut *a) { return (PackedRep *)a->rep; }

std::string state_bytes(Aut *a, int s) {
  PackedRep *r = rep(a);
  return std::string((const char *)r->bytes + r->offsets[s], (size_t)(r->offsets[s + 1] - r->offsets[s]));
}

std::string hex(const std::string &bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// In-degree of each state of a machine with numstates.
std::vector<int> indegrees(Aut *a) {
  std::vector<int> in((size_t)a->cls->numstates(a));
  for (int s = 0; s < (int)in.size(); ++s)
    for (const AutArc &arc : arcs_of(a, s)) in[(size_t)arc.dest]++;
  return in;
}

class Packed : public testing::Test {
 protected:
  std::string dump(Aut *a, const std::string &name = "out.aut") {
    AUTDump(dir_.file(name).c_str(), a);
    return read_file(dir_.file(name));
  }
  TempDir dir_;
};

// ---------------------------------------------------------------------------
// Exact bytes

TEST_F(Packed, FileBytesOfAOneArcAcceptor) {
  AutRef src(aut_from_text("0 -> 1 5\nfinal 1\n"));
  AutRef p(aut_packed_class.copy(src.get(), &aut_packed_class));
  // The entered state comes first: old 1 is 0, old 0 (the start) is 1.
  const std::string want = "AUT\n" + word(3) + word(0) + word(2) + word(1) + word(4) +
                           fword(0.0f) + word(1) + word(0) + word(0x7ff7f) + word(0x7ffff) +
                           word(0) + word(1) + word(4) + word(5) + std::string("\x00\x01\x00\x01", 4);
  ASSERT_EQ(want.size(), 64u);
  EXPECT_EQ(dump(p.get()), want);
  AutRef b(AUTLoad(dir_.file("out.aut").c_str()));
  EXPECT_EQ(b->cls, &aut_packed_class);
  EXPECT_EQ(aut_to_text(b.get()), "acceptor\nstates 2\nstart 1\nfinal 0\n1 -> 0 5\n");
  EXPECT_EQ(dump(b.get(), "again.aut"), want);
}

// A transducer whose states take every kind of group: the exact body.
const char *kSmallTransducer = "transducer\n0 -> 1 3:4/0.5\n0 -> 2 5:4\n1 -> 2 3:6/100\nfinal 2\n";

std::string small_transducer_body(uint32_t props, uint32_t known) {
  // Old 2 (in-degree 2) is 0, old 1 is 1, old 0 is 2; label 3 and output 4
  // are the most frequent (ordinal 0).
  return word(1) + word(3) + word(2) + word(18) + fword(0.0f) + word(2) + word(2) + word(props) +
         word(known) + word(0) + word(1) + word(9) + word(18) + word(3) + word(5) + word(4) +
         word(6) +
         // state 0: final 0, potential 0
         std::string("\x00", 1) +
         // state 1: not final; one group {in 0, out 1 byte, float cost, dest 0}
         std::string("\x01\x34\x01\x01", 4) + fword(100.0f) +
         // state 2: the group of its last arc first ({in 1 byte}), then
         // {cost 2 bytes, dest 1 byte}: 0.5 is 512/1024
         std::string("\x01\x01\x01\x01\x60\x01\x00\x02\x01", 9);
}

TEST_F(Packed, FileBytesOfATransducer) {
  AutRef src(aut_from_text(kSmallTransducer));
  AutRef p(aut_packed_class.copy(src.get(), &aut_packed_class));
  uint32_t known;
  uint32_t values = p->cls->props(p.get(), &known);
  EXPECT_EQ(known, (uint32_t)AUTPropAll);
  EXPECT_EQ(values, AUTQueryProps(p.get(), AUTPropAll));
  const std::string body = small_transducer_body(values, known);
  ASSERT_EQ(body.size(), 86u);
  EXPECT_EQ(hex(dump(p.get())), hex("AUT\n" + word(3) + body));
  AutRef b(AUTLoad(dir_.file("out.aut").c_str()));
  EXPECT_EQ(aut_to_text(b.get()),
            "transducer\nstates 3\nstart 2\nfinal 0\n1 -> 0 3:6/100\n2 -> 0 5:4\n2 -> 1 3:4/0.5\n");
  EXPECT_EQ(b->cls->numarcs(b.get(), 2), 2);
}

TEST_F(Packed, MachineWithoutStates) {
  AutRef e(AUTNewEmpty(1, &aut_packed_class));
  EXPECT_EQ(e->cls->numstates(e.get()), 0);
  EXPECT_EQ(e->cls->start(e.get()), -1);
  EXPECT_EQ(rep(e.get())->iter_pool, nullptr);
  std::string bytes = dump(e.get());
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(8, 28), word(1) + word(0) + word(0xffffffffu) + word(0) +
                                     fword(kAutInfinity) + word(0) + word(0));
  AutRef b(AUTLoad(dir_.file("out.aut").c_str()));
  EXPECT_EQ(b->type, 1);
  EXPECT_EQ(b->cls->numstates(b.get()), 0);
  EXPECT_EQ(rep(b.get())->block, nullptr);
}

// ---------------------------------------------------------------------------
// Codes

TEST(PackedCodes, CostCodes) {
  struct Case {
    float cost, base;
    int code;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0},          {-0.0f, 0.0f, 0},          {kAutInfinity, 0.0f, 1},
      {0.5f, 0.0f, 2},          {63.9990234375f, 0.0f, 2}, {64.0f, 0.0f, 3},
      {-1.0f, -2.0f, 3},        {-kAutInfinity, 0.0f, 3},  {NAN, 0.0f, 3},
      {3000.0f, 3000.0f, 2},    {3063.5f, 3000.0f, 2},     {3064.0f, 3000.0f, 3},
      {63.0f, -0.75f, 2},       {63.5f, -0.75f, 3},        {5.0f, -kAutInfinity, 3},
  };
  for (const Case &c : cases)
    EXPECT_EQ(packed_cost_code(c.cost, c.base), c.code) << c.cost << " " << c.base;
}

TEST_F(Packed, StateHeadersAndCostsReadBack) {
  // The base is the smallest cost (-0.3) on the grid below it: 0.3 reads
  // back rounded down to the grid; 63.9995 is 64 above the base and, like
  // the negative cost, is kept exactly.
  AutRef src(aut_from_text(
      "0 -> 1 1/0.3\n0 -> 1 2/63.9995\n0 -> 1 3/64\n0 -> 1 4/-0.3\n1 -> 1 5/0.5\n"
      "final 1\npotential 0 inf\n"));
  AutRef p(aut_packed_class.copy(src.get(), &aut_packed_class));
  EXPECT_EQ(rep(p.get())->base, -0.30078125f);  // -0.3 on the grid below it
  ASSERT_EQ(p->cls->start(p.get()), 1);
  // Old 1 (entered five times) is 0: final 0, potential 0, one byte; its
  // loop is {cost 2 bytes}.
  EXPECT_EQ(p->cls->final(p.get(), 0), 0.0f);
  EXPECT_EQ(hex(state_bytes(p.get(), 0).substr(0, 1)), "00");
  // Old 0: not final, potential +Infinity: a header of one byte.
  EXPECT_EQ(p->cls->potential(p.get(), 1), kAutInfinity);
  EXPECT_EQ(hex(state_bytes(p.get(), 1).substr(0, 1)), "05");
  std::map<int, float> cost;
  for (const AutArc &a : iter_arcs(p.get(), 1)) cost[a.in] = a.cost;
  EXPECT_EQ(cost[1], (float)(-0.30078125 + std::trunc((0.3f + 0.30078125) * 1024) / 1024));
  EXPECT_EQ(cost[2], 63.9995f);
  EXPECT_EQ(cost[3], 64.0f);
  EXPECT_EQ(cost[4], -0.3f);

  // With base 0: the costs of the edge cases.
  AutRef q(aut_packed_class.copy(
      AutRef(aut_from_text("0 -> 1 1/0.3\n0 -> 1 2/63.9995\n0 -> 1 3/64\n0 -> 1 4/0.5\nfinal 1\n")).get(),
      &aut_packed_class));
  cost.clear();
  for (const AutArc &a : iter_arcs(q.get(), 1)) cost[a.in] = a.cost;
  EXPECT_EQ(cost[1], 0.2998046875f);
  EXPECT_EQ(cost[2], 63.9990234375f);
  EXPECT_EQ(cost[3], 64.0f);
  EXPECT_EQ(cost[4], 0.5f);
}

TEST_F(Packed, GroupsOfAtMost255Arcs) {
  // 300 arcs of one code combination {cost 2 bytes}: costs k/1024.
  AutRef src(AUTNewEmpty(0, &aut_basic_class));
  src->cls->addstates(src.get(), 2);
  src->cls->setfinal(src.get(), 1, 0.0f);
  std::vector<AutArc> arcs;
  for (int k = 1; k <= 300; ++k) arcs.push_back({1, 1, (float)k / 1024, 1});
  src->cls->setarcs(src.get(), 0, arcs.data(), 300);
  AutRef p(aut_packed_class.copy(src.get(), &aut_packed_class));
  std::string bytes = state_bytes(p.get(), 1);
  ASSERT_EQ(bytes.size(), 1 + 2 + 255 * 2 + 2 + 45 * 2u);
  EXPECT_EQ(hex(bytes.substr(0, 3)), "0120ff");
  EXPECT_EQ(hex(bytes.substr(3 + 510, 2)), "202d");
  // Each combination's arcs from the last to the first.
  std::vector<AutArc> got = iter_arcs(p.get(), 1);
  ASSERT_EQ(got.size(), 300u);
  for (int k = 0; k < 300; ++k) EXPECT_EQ(got[(size_t)k].cost, (float)(300 - k) / 1024) << k;
  EXPECT_EQ(p->cls->numarcs(p.get(), 1), 300);
}

// The order in which the packer emits a state's arcs, written out plainly:
// combinations in the order their last arc comes reading backwards, each
// combination's arcs from its last to its first.
std::vector<AutArc> naive_group_order(const std::vector<AutArc> &arcs, const std::vector<int> &combo) {
  std::vector<AutArc> out;
  std::vector<bool> done(256, false);
  for (int j = (int)arcs.size() - 1; j >= 0; --j) {
    int c = combo[(size_t)j];
    if (done[(size_t)c]) continue;
    done[(size_t)c] = true;
    for (int k = j; k >= 0; --k)
      if (combo[(size_t)k] == c) out.push_back(arcs[(size_t)k]);
  }
  return out;
}

int int_code_of(int v) { return v == 0 ? 0 : v < 256 ? 1 : v <= 65535 ? 2 : 3; }

// Random machines whose states are told apart by their potentials: the
// packed machine is the source renumbered, by descending in-degree, with
// labels by descending frequency and arcs in the packer's group order.
TEST_F(Packed, RandomMachinesAgainstAPlainReference) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const bool transducer = seed % 2 == 0;
    // Many labels in some machines, so that ordinals take 1 and 2 bytes.
    const int labels = seed % 3 == 0 ? 400 : 6;
    AutRef src(random_machine({seed, 40, seed % 4 == 0 ? 30 : 8, labels, 15, transducer}));
    const int n = src->cls->numstates(src.get());
    for (int s = 0; s < n; ++s) src->cls->setpotential(src.get(), s, 0.25f * (float)s);
    AutRef p(aut_packed_class.copy(src.get(), &aut_packed_class));
    PackedRep *r = rep(p.get());
    ASSERT_EQ(p->cls->numstates(p.get()), n);
    EXPECT_EQ(p->type, src->type);
    // Every cost is on the grid: the packing loses nothing.
    std::vector<int> old_of((size_t)n), new_of((size_t)n, -1);
    for (int i = 0; i < n; ++i) {
      float pot = p->cls->potential(p.get(), i);
      int old = (int)(pot / 0.25f);
      ASSERT_EQ(0.25f * (float)old, pot);
      ASSERT_EQ(new_of[(size_t)old], -1);
      old_of[(size_t)i] = old;
      new_of[(size_t)old] = i;
    }
    EXPECT_EQ(p->cls->start(p.get()), new_of[0]);
    // States by descending in-degree.
    std::vector<int> in = indegrees(src.get());
    for (int i = 1; i < n; ++i)
      EXPECT_GE(in[(size_t)old_of[(size_t)i - 1]], in[(size_t)old_of[(size_t)i]]);
    // Ordinals by descending frequency; the tables hold each label once.
    std::map<int, int> in_count, out_count;
    for (int s = 0; s < n; ++s)
      for (const AutArc &a : arcs_of(src.get(), s)) {
        in_count[a.in]++;
        out_count[a.out]++;
      }
    ASSERT_EQ((size_t)r->n_in, in_count.size());
    for (int k = 1; k < r->n_in; ++k)
      EXPECT_GE(in_count[r->in_labels[k - 1]], in_count[r->in_labels[k]]);
    if (transducer) {
      ASSERT_EQ((size_t)r->n_out, out_count.size());
      for (int k = 1; k < r->n_out; ++k)
        EXPECT_GE(out_count[r->out_labels[k - 1]], out_count[r->out_labels[k]]);
    } else {
      EXPECT_EQ(r->n_out, 0);
    }
    std::map<int, int> in_ord, out_ord;
    for (int k = 0; k < r->n_in; ++k) in_ord[r->in_labels[k]] = k;
    for (int k = 0; k < r->n_out; ++k) out_ord[r->out_labels[k]] = k;
    // Each state: its final cost, and its arcs in the group order.
    for (int i = 0; i < n; ++i) {
      const int old = old_of[(size_t)i];
      EXPECT_EQ(p->cls->final(p.get(), i), src->cls->final(src.get(), old));
      std::vector<AutArc> arcs = arcs_of(src.get(), old);
      std::vector<int> combo;
      for (AutArc &a : arcs) {
        a.dest = new_of[(size_t)a.dest];
        combo.push_back(int_code_of(in_ord[a.in]) |
                        (transducer ? int_code_of(out_ord[a.out]) : 0) << 2 |
                        packed_cost_code(a.cost, r->base) << 4 | int_code_of(a.dest) << 6);
      }
      std::vector<AutArc> want = naive_group_order(arcs, combo);
      std::vector<AutArc> got = iter_arcs(p.get(), i);
      ASSERT_EQ(got.size(), want.size()) << "state " << i;
      for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(same_arc(got[k], want[k])) << i << " " << k;
      EXPECT_EQ(p->cls->numarcs(p.get(), i), (int)want.size());
    }
    uint32_t known;
    EXPECT_EQ(p->cls->props(p.get(), &known), AUTQueryProps(p.get(), AUTPropAll));
    EXPECT_EQ(known, (uint32_t)AUTPropAll);
  }
}

TEST_F(Packed, SeekposAndReset) {
  AutRef src(random_machine({7, 6, 40, 300, 20, true}));
  AutRef p(aut_packed_class.copy(src.get(), &aut_packed_class));
  for (int s = 0; s < 6; ++s) {
    std::vector<AutArc> all = iter_arcs(p.get(), s);
    const int n = (int)all.size();
    AutArcIter it = aut_arcs_open(p.get(), s);
    for (int k = 0; k <= n + 1; ++k) {
      aut_arcs_seekpos(&it, k);
      const AutArc *a = aut_arc_next(&it);
      if (k >= n) {
        EXPECT_TRUE(aut_arc_done(a)) << s << " " << k;
      } else {
        ASSERT_FALSE(aut_arc_done(a));
        EXPECT_TRUE(same_arc(*a, all[(size_t)k])) << s << " " << k;
        // The iteration goes on from there.
        if (k + 1 < n) {
          const AutArc *b = aut_arc_next(&it);
          ASSERT_FALSE(aut_arc_done(b));
          EXPECT_TRUE(same_arc(*b, all[(size_t)k + 1]));
        }
      }
      aut_arcs_reset(&it);
      for (int j = 0; j < n; ++j) {
        const AutArc *b = aut_arc_next(&it);
        ASSERT_FALSE(aut_arc_done(b));
        EXPECT_TRUE(same_arc(*b, all[(size_t)j]));
      }
      EXPECT_TRUE(aut_arc_done(aut_arc_next(&it)));
    }
    aut_arcs_close(&it);
  }
}

// Two open iterators at once, and a source without numstates.
TEST_F(Packed, IteratorRecordsAndLazySources) {
  AutRef src(random_machine({3, 12, 5, 5, 20, false}));
  AutRef p(aut_packed_class.copy(src.get(), &aut_packed_class));
  AutArcIter a = aut_arcs_open(p.get(), 0), b = aut_arcs_open(p.get(), 0);
  EXPECT_NE(a.extra, b.extra);
  std::vector<AutArc> x, y;
  for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&a));) {
    x.push_back(*arc);
    const AutArc *other = aut_arc_next(&b);
    ASSERT_FALSE(aut_arc_done(other));
    y.push_back(*other);
  }
  aut_arcs_close(&a);
  aut_arcs_close(&b);
  ASSERT_EQ(x.size(), y.size());
  for (size_t k = 0; k < x.size(); ++k) EXPECT_TRUE(same_arc(x[k], y[k]));
  // Each acceptor arc reads back with output = input.
  for (int s = 0; s < 12; ++s)
    for (const AutArc &arc : iter_arcs(p.get(), s)) EXPECT_EQ(arc.in, arc.out);

  AutRef lazy(counting_source(aut_retain(src.get()), false));
  const int n = AUTStateCount(lazy.get());
  AutRef q(aut_packed_class.copy(lazy.get(), &aut_packed_class));
  EXPECT_EQ(q->cls->numstates(q.get()), n);
  if (n == 12) {
    EXPECT_EQ(aut_to_text(q.get()), aut_to_text(p.get()));
  }
}

// ---------------------------------------------------------------------------
// Files

TEST_F(Packed, RoundTripsMappedAndFromAPipe) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    AutRef src(random_machine({seed, 25, 6, 300, 20, seed % 2 == 0}));
    AutRef p(aut_packed_class.copy(src.get(), &aut_packed_class));
    const std::string bytes = dump(p.get());
    const std::string want = aut_to_text(p.get());
    AutRef b(AUTLoad(dir_.file("out.aut").c_str()));
    PackedRep *r = rep(b.get());
    EXPECT_EQ(r->mapped, 1);
    EXPECT_EQ(r->block->release, memmapfree);
    EXPECT_EQ((const void *)r->offsets, r->block->data);
    // Nothing is checked until used.
    for (int s = 0; s < 25; ++s) EXPECT_EQ((r->checked[s / 64] >> (s % 64)) & 1, 0u);
    EXPECT_EQ(aut_to_text(b.get()), want);
    uint32_t k1, k2;
    EXPECT_EQ(b->cls->props(b.get(), &k1), p->cls->props(p.get(), &k2));
    EXPECT_EQ(k1, k2);
    EXPECT_EQ(dump(b.get(), "again.aut"), bytes);
  }
  AutRef src(random_machine({9, 30, 6, 300, 20, true}));
  AutRef p(aut_packed_class.copy(src.get(), &aut_packed_class));
  const std::string bytes = dump(p.get());
  const std::string want = aut_to_text(p.get());
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0 || write(fds[1], bytes.data(), bytes.size()) != (ssize_t)bytes.size())
          _exit(5);
        close(fds[1]);
        Aut *b = AUTLoad(("/dev/fd/" + std::to_string(fds[0])).c_str());
        _exit(rep(b)->block->release == memreadfree && aut_to_text(b) == want ? 0 : 6);
      },
      testing::ExitedWithCode(0), "");
}

// A body that starts at an offset unsuitable for its tables is copied to
// aligned memory before use.
TEST_F(Packed, MisalignedBodyIsCopied) {
  AutRef src(random_machine({5, 8, 4, 4, 10, true}));
  AutRef p(aut_packed_class.copy(src.get(), &aut_packed_class));
  const std::string bytes = dump(p.get());
  for (size_t shift : {1, 2, 3, 4}) {
    write_file(dir_.file("shifted.aut"), std::string(shift, 'x') + bytes.substr(8));
    FILE *f = fopen(dir_.file("shifted.aut").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseek(f, (long)shift, SEEK_SET), 0);
    AutReadCtx ctx;
    aut_read_ctx_init(&ctx);
    ctx.order = AUTOrderNative;
    AutRef b(packed_read(f, &aut_packed_class, &ctx));
    EXPECT_EQ(getc(f), EOF);
    fclose(f);
    ASSERT_TRUE(b);
    EXPECT_EQ((uintptr_t)rep(b.get())->offsets % 4, 0u);
    EXPECT_EQ(rep(b.get())->block->release, shift % 4 ? memreadfree : memmapfree);
    EXPECT_EQ(aut_to_text(b.get()), aut_to_text(p.get()));
  }
}

TEST_F(Packed, FatalPaths) {
  AutRef src(aut_from_text(kSmallTransducer));
  Aut *p = aut_packed_class.copy(src.get(), &aut_packed_class);
  const std::string bytes = dump(p);
  Aut *bad = aut_from_text("0 -> 1 3\nfinal 1\n");
  bad->cls->setfinal(bad, 1, NAN);
  Aut *nan_packed = aut_packed_class.copy(bad, &aut_packed_class);
  aut_release(bad);
  const std::string path = dir_.file("bad.aut");
  expect_fatal_cases({
      {[p] { p->cls->setfinal(p, 0, 1.0f); }, "no \"setfinal\" method specified for class \"packed\""},
      {[p] { p->cls->addstates(p, 1); }, "no \"addstates\" method specified for class \"packed\""},
      {[p] {
         AutArcIter it = aut_arcs_open(p, 2);
         it.cls->seeklabel(&it, 3);
       },
       "no \"seeklabel\" method specified for class \"packed arcs\""},
      // Written only when it verifies.
      {[nan_packed, path] { AUTDump(path.c_str(), nan_packed); }, "bad final cost from source state"},
  });
  aut_release(p);
  aut_release(nan_packed);
  EXPECT_EQ(aut_class_flags(&aut_packed_class, 0x1ffffff),
            0x1810000u | AUTClassHasNumstates | AUTClassHasNumarcs | AUTClassHasCopy |
                AUTClassHasRead | AUTClassHasWrite);
  std::vector<FatalOutcome> got = load_inputs(dir_.path(), {reversed_fields(bytes)}, false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "ERROR: wrong byte order, file=\"PATH\" -- packed_read.\n");
  EXPECT_EQ(AUTImportClass("packed", "x"), &aut_packed_class);
}

// ---------------------------------------------------------------------------
// Hostile bodies

TEST_F(Packed, CutAtEveryLengthFails) {
  AutRef src(aut_from_text(kSmallTransducer));
  AutRef p(aut_packed_class.copy(src.get(), &aut_packed_class));
  const std::string bytes = dump(p.get());
  std::vector<std::string> inputs;
  for (size_t len = 0; len < bytes.size(); ++len) inputs.push_back(bytes.substr(0, len));
  for (bool from_pipe : {false, true}) {
    std::vector<FatalOutcome> got = load_inputs(dir_.path(), inputs, from_pipe);
    for (size_t len = 0; len < got.size(); ++len) {
      std::string what = len < 8 ? "bad AUT header" : "read failed";
      EXPECT_EQ(got[len].message, "ERROR: " + what + ", file=\"PATH\" -- AUTLoad.\n")
          << "length " << len << (from_pipe ? " (pipe)" : "");
    }
  }
}

TEST_F(Packed, CorruptedBodies) {
  AutRef src(aut_from_text(kSmallTransducer));
  AutRef p(aut_packed_class.copy(src.get(), &aut_packed_class));
  const std::string bytes = dump(p.get());
  ASSERT_EQ(bytes.size(), 94u);
  // Offsets: fields at 8 .. 40, offsets at 44 .. 56, input labels at 60 and
  // 64, output labels at 68 and 72, code bytes at 76 (state 0), 77 (state
  // 1: header, group code 78, count 79, output ordinal 80, cost 81 .. 84)
  // and 85 (state 2: header, group {code 86, count 87, input ordinal 88},
  // group {code 89, count 90, cost 91 and 92, destination 93}).
  const std::string read_failed = "ERROR: read failed, file=\"PATH\" -- AUTLoad.\n";
  auto bad_state = [](int s) {
    return "ERROR: bad packed body at state " + std::to_string(s) +
           ", file=\"PATH\" -- packed_read.\n";
  };
  auto byte_at = [](size_t off, unsigned char v) {
    return [off, v](std::string *b) { (*b)[off] = (char)v; };
  };
  auto word_is = [](size_t off, uint32_t v) { return [off, v](std::string *b) { set_word(b, off, v); }; };
  const float nan = NAN;
  uint32_t nan_word;
  memcpy(&nan_word, &nan, 4);
  struct Case {
    std::function<void(std::string *)> corrupt;
    std::string message;
  };
  const Case cases[] = {
      {word_is(8, 2), read_failed},             // type
      {word_is(12, 0xffffffffu), read_failed},  // states -1
      {word_is(12, 0x7fffffffu), read_failed},  // states huge
      {word_is(12, 4), read_failed},            // the block past the end
      {word_is(12, 2), read_failed},            // the offsets end short of the length
      {word_is(12, 0), read_failed},            // counts without states
      {word_is(16, 3), read_failed},            // start
      {word_is(16, 0xfffffffeu), read_failed},  // start -2
      {word_is(20, 0xffffffffu), read_failed},  // length -1
      {word_is(20, 0x7fffffffu), read_failed},  // length huge
      {word_is(20, 17), read_failed},           // length short
      {word_is(20, 19), read_failed},           // length long
      {word_is(24, nan_word), read_failed},     // base
      {word_is(28, 0xffffffffu), read_failed},  // n_in -1
      {word_is(28, 0x40000000u), read_failed},  // n_in huge
      {word_is(32, 0xffffffffu), read_failed},  // n_out -1
      {word_is(44, 1), read_failed},            // first offset
      {word_is(56, 17), read_failed},           // last offset
      {[](std::string *b) { b->push_back('\0'); },
       "ERROR: extraneous data, file=\"PATH\" -- AUTLoad.\n"},
      {word_is(52, 8), bad_state(1)},       // state 1 ends inside its group
      {word_is(52, 10), bad_state(1)},      // ... or inside the next group header
      {word_is(48, 10), bad_state(0)},      // offsets out of order
      {byte_at(76, 0x10), bad_state(0)},    // header bits
      {byte_at(85, 0x03), bad_state(2)},    // a final cost that takes the group bytes
      {byte_at(79, 0), bad_state(1)},       // group of no arcs
      {byte_at(87, 2), bad_state(2)},       // group longer than the state
      {byte_at(88, 2), bad_state(2)},       // input ordinal
      {byte_at(80, 2), bad_state(1)},       // output ordinal
      {byte_at(93, 3), bad_state(2)},       // destination
      {word_is(81, nan_word), bad_state(1)},  // cost
      {word_is(8, 0), bad_state(1)},        // an acceptor with outputs
      {word_is(64, 0xffffffffu), bad_state(2)},  // input label
      {word_is(72, 0xfffffffbu), bad_state(1)},  // output label
  };
  std::vector<std::string> inputs;
  for (const Case &k : cases) {
    std::string b = bytes;
    k.corrupt(&b);
    inputs.push_back(b);
  }
  for (bool from_pipe : {false, true}) {
    std::vector<FatalOutcome> got = load_inputs(dir_.path(), inputs, from_pipe);
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i].message, cases[i].message) << "case " << i << (from_pipe ? " (pipe)" : "");
  }

  // Every byte flipped, and the count fields set to telling values: a
  // message or a machine, never a crash.
  inputs.clear();
  for (size_t i = 8; i < bytes.size(); ++i) {
    std::string b = bytes;
    b[i] = (char)~b[i];
    inputs.push_back(b);
  }
  for (size_t off : {12, 16, 20, 28, 32, 44, 48, 52, 56, 60, 68})
    for (uint32_t v : {0x7fffffffu, 0x80000000u, 0xffffffffu, 0x10000000u, 1000u, 0u, 1u, 2u, 9u}) {
      std::string b = bytes;
      set_word(&b, off, v);
      inputs.push_back(b);
    }
  std::vector<FatalOutcome> got = load_inputs(dir_.path(), inputs, false);
  for (const FatalOutcome &o : got) {
    if (!o.fatal) continue;
    EXPECT_EQ(o.message.rfind("ERROR: ", 0), 0u) << o.message;
  }
}

}  // namespace
