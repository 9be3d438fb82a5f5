// Class "aut1": the older layout. Conversion of final costs, exact file
// bytes, words kept as read, and cut or corrupted bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "tests/automaton/file_cases.h"
#include "tests/automaton/storage_support.h"
#include "tests/support/aut_text.h"
#include "tests/support/temp_dir.h"

namespace {

// Views the machine's representation as the aut1 layout, whose flags word the tests read.
Aut1Rep *rep(Aut *a) { return (Aut1Rep *)a->rep; }

// The conversion written out plainly: finals other than 0 and +Infinity
// become an epsilon arc into one added final state, potentials are dropped.
std::string naive_aut1_text(Aut *src) {
  // Works on a basic copy so the source is not changed, and so the added state and arcs can be
  // stored.
  AutRef b(aut_basic_class.copy(src, &aut_basic_class));
  // The count is taken before any state is added, so the added final state is never scanned
  // itself.
  const int n = b->cls->numstates(b.get());
  int added = -1;
  for (int s = 0; s < n; ++s) {
    float c = b->cls->final(b.get(), s);
    // Cleared before the final-cost test, so every state loses its potential, including states
    // that keep their final.
    b->cls->setpotential(b.get(), s, 0.0f);
    if (c == 0.0f || c == kAutInfinity) continue;
    // The first cost that has to move creates the one shared final state with cost 0; every later
    // one reuses it.
    if (added == -1) {
      added = b->cls->addstates(b.get(), 1);
      b->cls->setfinal(b.get(), added, 0.0f);
    }
    // The state stops being final, and an epsilon arc carries its cost. For example, final 1 0.5
    // becomes state 1 non-final with 1 -> 2 0/0.5 and state 2 final, as in the expected text of
    // the first test.
    b->cls->setfinal(b.get(), s, kAutInfinity);
    AutArc arc = {0, 0, c, added};
    b->cls->addarcs(b.get(), s, &arc, 1);
  }
  return aut_to_text(b.get());
}

class Aut1 : public testing::Test {
 protected:
  // Writes the machine to a file in the temporary directory and returns the exact bytes written.
  std::string dump(Aut *a, const std::string &name = "out.aut") {
    AUTDump(dir_.file(name).c_str(), a);
    return read_file(dir_.file(name));
  }
  // Writes the bytes to in.aut and loads them through the generic loader.
  Aut *load_bytes(const std::string &bytes) {
    write_file(dir_.file("in.aut"), bytes);
    return AUTLoad(dir_.file("in.aut").c_str());
  }
  TempDir dir_;
};

TEST_F(Aut1, FileBytesOfAFinalCostMovedOntoAnArc) {
  AutRef src(aut_from_text("0 -> 1 5/1.5\nfinal 1 0.5\n"));
  AutRef a(aut_aut1_class.copy(src.get(), &aut_aut1_class));
  const std::string zero3 = word(0) + word(0) + word(0);
  // The layout is a header of magic and a version word, then flags, state count (3) and start (0).
  // Each state has three words, an arc count, and arcs of in, out, cost and dest. The final state
  // 2 is the one whose first word has the top bit. Sizes: 20 + 32 + 32 + 16 = 100 bytes.
  const std::string want = "AUT\n" + word(1) + word(0x80000000u) + word(3) + word(0) +
                           zero3 + word(1) + word(5) + word(0) + fword(1.5f) + word(1) +
                           zero3 + word(1) + word(0) + word(0) + fword(0.5f) + word(2) +
                           word(0x80000000u) + word(0) + word(0) + word(0);
  ASSERT_EQ(want.size(), 100u);
  EXPECT_EQ(dump(a.get()), want);
  AutRef b(AUTLoad(dir_.file("out.aut").c_str()));
  EXPECT_EQ(b->cls, &aut_aut1_class);
  // After loading, the moved final cost shows as an epsilon arc into the added state 2.
  EXPECT_EQ(aut_to_text(b.get()),
            "acceptor\nstates 3\nstart 0\n0 -> 1 5/1.5\n1 -> 2 0/0.5\nfinal 2\n");
  // Written again, the same bytes.
  EXPECT_EQ(dump(b.get(), "again.aut"), want);
}

TEST_F(Aut1, FinalCostsShareOneAddedState) {
  struct Case {
    const char *text;
    const char *want;
  };
  const Case cases[] = {
      // Costs 1 and 2 (and a negative one) lead into the same added state.
      {"0 -> 1 3\n0 -> 2 4\nfinal 1 1\nfinal 2 2\nfinal 0 -1\n",
       "acceptor\nstates 4\nstart 0\n0 -> 1 3\n0 -> 2 4\n0 -> 3 0/-1\n1 -> 3 0/1\n"
       "2 -> 3 0/2\nfinal 3\n"},
      // Finals all 0 or +Infinity: nothing added; potentials are dropped.
      {"0 -> 1 3/0.5\n1 -> 0 4\nfinal 1\npotential 1 2\n",
       "acceptor\nstates 2\nstart 0\n0 -> 1 3/0.5\n1 -> 0 4\nfinal 1\n"},
      {"transducer\n0 -> 1 3:4/0.5\nfinal 1 0.25\nfinal 0\n",
       "transducer\nstates 3\nstart 0\n0 -> 1 3:4/0.5\nfinal 0\n1 -> 2 0:0/0.25\nfinal 2\n"},
  };
  for (const Case &c : cases) {
    AutRef src(aut_from_text(c.text));
    AutRef a(aut_aut1_class.copy(src.get(), &aut_aut1_class));
    EXPECT_EQ(aut_to_text(a.get()), c.want);
    // The stored flags word has no transducer bit, even for the transducer case; that bit is added
    // from the machine's type when the file is written.
    EXPECT_EQ(rep(a.get())->flags, 0x80000000u);
  }
}

TEST_F(Aut1, RandomMachinesRoundTrip) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    AutRef src(random_machine({seed, 10, 5, 5, 20, seed % 2 == 0}));
    AutRef a(aut_aut1_class.copy(src.get(), &aut_aut1_class));
    // The plain conversion above is the reference for every path below.
    const std::string want = naive_aut1_text(src.get());
    EXPECT_EQ(aut_to_text(a.get()), want);
    // Also from a source without numstates, which names the same states
    // when the last one is entered.
    AutRef lazy(counting_source(aut_retain(src.get()), false));
    // This path is compared only when the lazy source reports as many states as the source.
    if (AUTStateCount(lazy.get()) == src->cls->numstates(src.get())) {
      AutRef c(aut_aut1_class.copy(lazy.get(), &aut_aut1_class));
      EXPECT_EQ(aut_to_text(c.get()), want);
    }
    std::string bytes = dump(a.get());
    // The flags word at offset 8 gains 0x10 for a transducer.
    EXPECT_EQ(word_at(bytes, 8), src->type ? 0x80000010u : 0x80000000u);
    AutRef b(AUTLoad(dir_.file("out.aut").c_str()));
    EXPECT_EQ(b->type, src->type);
    EXPECT_EQ(aut_to_text(b.get()), want);
    // Through a generic iterator too.
    for (int s = 0; s < b->cls->numstates(b.get()); ++s) {
      // Arcs read through a generic iterator of the loaded machine must match those of the copy,
      // position by position.
      std::vector<AutArc> x = iter_arcs(b.get(), s), y = arcs_of(a.get(), s);
      ASSERT_EQ(x.size(), y.size());
      for (size_t k = 0; k < x.size(); ++k) EXPECT_TRUE(same_arc(x[k], y[k]));
    }
  }
}

// Words without a meaning to any operation are kept as read and written
// back; the transducer bit follows the machine's type.
TEST_F(Aut1, WordsKeptAsRead) {
  // The flags word carries unrelated bits and no transducer bit. Then come 2 states and start 1.
  // State 0 (top bit set, so final) has low bits 7, words 11 and 12 and no arcs. State 1 has low
  // bits 5, words 13 and 14 and two arcs with outputs 99 and 98.
  const std::string body = word(0x12345600u) + word(2) + word(1) +
                           word(0x80000007u) + word(11) + word(12) + word(0) +
                           word(0x00000005u) + word(13) + word(14) + word(2) +
                           word(3) + word(99) + fword(0.5f) + word(0) +
                           word(4) + word(98) + fword(1.0f) + word(1);
  AutRef a(load_bytes("AUT\n" + word(1) + body));
  EXPECT_EQ(a->type, 0);
  // An acceptor's stored output words are not used.
  EXPECT_EQ(aut_to_text(a.get()),
            "acceptor\nstates 2\nstart 1\nfinal 0\n1 -> 0 3/0.5\n1 -> 1 4/1\n");
  // Every word, including the unused outputs and the state words, is written back unchanged.
  EXPECT_EQ(dump(a.get()), "AUT\n" + word(1) + body);
  // The same body with the transducer bit: the output words count.
  std::string t = body;
  // Only the transducer bit changes, and it turns the stored outputs into real output labels.
  set_word(&t, 0, 0x12345610u);
  AutRef b(load_bytes("AUT\n" + word(1) + t));
  EXPECT_EQ(b->type, 1);
  EXPECT_EQ(aut_to_text(b.get()),
            "transducer\nstates 2\nstart 1\nfinal 0\n1 -> 0 3:99/0.5\n1 -> 1 4:98/1\n");
  EXPECT_EQ(dump(b.get()), "AUT\n" + word(1) + t);
  // Retyped, the bit is cleared on writing.
  b->type = 0;
  // With the type changed, the written flags lose 0x10 while every other stored word stays.
  EXPECT_EQ(dump(b.get()), "AUT\n" + word(1) + body);
}

TEST_F(Aut1, MachinesWithoutStates) {
  AutRef e(AUTNewEmpty(1, &aut_aut1_class));
  EXPECT_EQ(e->cls->start(e.get()), -1);
  EXPECT_EQ(e->cls->numstates(e.get()), 0);
  // A new empty aut1 machine is written with flags carrying the transducer bit (type 1), no
  // states, and start stored as -1.
  EXPECT_EQ(dump(e.get()), "AUT\n" + word(1) + word(0x80000010u) + word(0) + word(0xffffffffu));
  // A stored start means nothing without states.
  AutRef b(load_bytes("AUT\n" + word(1) + word(0) + word(0) + word(7)));
  EXPECT_EQ(b->cls->start(b.get()), -1);
  EXPECT_EQ(b->type, 0);
}

TEST_F(Aut1, MissingSlotsAndOtherByteOrder) {
  AutRef src(aut_from_text("0 -> 1 5/1.5\nfinal 1 0.5\n"));
  // Held as a raw pointer so the fatal-case lambdas can capture it.
  Aut *a = aut_aut1_class.copy(src.get(), &aut_aut1_class);
  std::string bytes = dump(a);
  // Calling a slot the class does not fill is fatal, with a message naming both the slot and the
  // class.
  expect_fatal_cases({
      {[a] { a->cls->numarcs(a, 0); }, "no \"numarcs\" method specified for class \"aut1\""},
      {[a] { a->cls->setfinal(a, 0, 1.0f); }, "no \"setfinal\" method specified for class \"aut1\""},
  });
  aut_release(a);
  EXPECT_EQ(aut_class_flags(&aut_aut1_class, 0xffffff),
            (uint32_t)(AUTClassHasNumstates | AUTClassHasCopy | AUTClassHasRead | AUTClassHasWrite));
  // The written bytes with their fields in the other byte order are rejected by aut1_read.
  std::vector<FatalOutcome> got = load_inputs(dir_.path(), {reversed_fields(bytes)}, false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "ERROR: wrong byte order, file=\"PATH\" -- aut1_read.\n");
}

// ---------------------------------------------------------------------------
// Hostile bodies

TEST_F(Aut1, CutAtEveryLengthFails) {
  AutRef src(aut_from_text("transducer\n0 -> 1 5:6/1.5\n1 -> 0 2:0\nfinal 1 0.5\n"));
  AutRef a(aut_aut1_class.copy(src.get(), &aut_aut1_class));
  const std::string bytes = dump(a.get());
  std::vector<std::string> inputs;
  // Every proper prefix of a valid file, from empty up to one byte short.
  for (size_t len = 0; len < bytes.size(); ++len) inputs.push_back(bytes.substr(0, len));
  // Each prefix is read once from a file and once through a pipe, and must fail the same way both
  // times.
  for (bool from_pipe : {false, true}) {
    std::vector<FatalOutcome> got = load_inputs(dir_.path(), inputs, from_pipe);
    for (size_t len = 0; len < got.size(); ++len) {
      // The first 8 bytes are the magic and version; a shorter input fails the header, and a
      // longer one fails while reading the body.
      std::string what = len < 8 ? "bad AUT header" : "read failed";
      EXPECT_EQ(got[len].message, "ERROR: " + what + ", file=\"PATH\" -- AUTLoad.\n")
          << "length " << len << (from_pipe ? " (pipe)" : "");
    }
  }
}

TEST_F(Aut1, CorruptedBodies) {
  AutRef src(aut_from_text("0 -> 1 3\n0 -> 2 4/0.5\n1 -> 2 5\nfinal 2\n"));
  AutRef a(aut_aut1_class.copy(src.get(), &aut_aut1_class));
  const std::string bytes = dump(a.get());
  // Offsets: flags 8, numstates 12, start 16; state 0 at 20 (narcs 32, arcs
  // 36 and 52), state 1 at 68 (narcs 80, arc 84), state 2 at 100.
  const std::string read_failed = "ERROR: read failed, file=\"PATH\" -- AUTLoad.\n";
  struct Case {
    std::function<void(std::string *)> corrupt;
    std::string message;
  };
  // Counts larger than the data (states or arcs) fail the read. A count one state short still
  // reads, and then AUTVerify reports the arcs into state 2 before the leftover state record is
  // noticed. Bad start, destination, label or cost words load and are caught by AUTVerify.
  const Case cases[] = {
      {[](std::string *b) { set_word(b, 12, 0xffffffffu); }, read_failed},  // states -1
      {[](std::string *b) { set_word(b, 12, 0x7fffffffu); }, read_failed},  // states huge
      {[](std::string *b) { set_word(b, 12, 4); }, read_failed},            // one state more
      {[](std::string *b) { set_word(b, 32, 0xffffffffu); }, read_failed},  // narcs -1
      {[](std::string *b) { set_word(b, 32, 0x7fffffffu); }, read_failed},  // narcs huge
      {[](std::string *b) { set_word(b, 32, 0x10000000u); }, read_failed},
      {[](std::string *b) { set_word(b, 80, 3); }, read_failed},            // narcs one more
      {[](std::string *b) { set_word(b, 12, 2); },                          // one state fewer
       "ERROR: bad destination state 2 from source state 0, source=\"PATH\" -- AUTVerify.\n"},
      {[](std::string *b) { b->append(4, '\0'); },
       "ERROR: extraneous data, file=\"PATH\" -- AUTLoad.\n"},
      {[](std::string *b) { set_word(b, 16, 3); },
       "ERROR: bad start state: 3, source=\"PATH\" -- AUTVerify.\n"},
      {[](std::string *b) { set_word(b, 16, 0xffffffffu); },
       "ERROR: bad start state: -1, source=\"PATH\" -- AUTVerify.\n"},
      {[](std::string *b) { set_word(b, 36 + 12, 3); },
       "ERROR: bad destination state 3 from source state 0, source=\"PATH\" -- AUTVerify.\n"},
      {[](std::string *b) { set_word(b, 84 + 12, 0x80000000u); },
       "ERROR: bad destination state -2147483648 from source state 1, source=\"PATH\" -- "
       "AUTVerify.\n"},
      {[](std::string *b) { set_word(b, 52, 0xfffffffeu); },
       "ERROR: bad input arc label -2 from source state 0, source=\"PATH\" -- AUTVerify.\n"},
      {[](std::string *b) {
         const float nan = NAN;
         // Sets the cost of state 0's second arc, at 52 + 8, to NaN.
         memcpy(&(*b)[52 + 8], &nan, 4);
       },
       "ERROR: bad arc cost from source state 0, source=\"PATH\" -- AUTVerify.\n"},
  };
  std::vector<std::string> inputs;
  for (const Case &k : cases) {
    std::string b = bytes;
    k.corrupt(&b);
    inputs.push_back(b);
  }
  // The same corrupted bodies must give the same message from a file and from a pipe.
  for (bool from_pipe : {false, true}) {
    std::vector<FatalOutcome> got = load_inputs(dir_.path(), inputs, from_pipe);
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i].message, cases[i].message) << "case " << i << (from_pipe ? " (pipe)" : "");
  }

  // Every byte flipped, and the counts set to telling values: a message or
  // a machine, never a crash.
  inputs.clear();
  // Flips every byte after the 8-byte header.
  for (size_t i = 8; i < bytes.size(); ++i) {
    std::string b = bytes;
    b[i] = (char)~b[i];
    inputs.push_back(b);
  }
  // The offsets are the state count, the start, and the arc counts of states 0, 1 and 2; each is
  // set to extreme, large, zero and small values.
  for (size_t off : {12, 16, 32, 80, 112})
    for (uint32_t v : {0x7fffffffu, 0x80000000u, 0xffffffffu, 0x10000000u, 1000u, 0u, 1u, 2u, 4u}) {
      std::string b = bytes;
      set_word(&b, off, v);
      inputs.push_back(b);
    }
  std::vector<FatalOutcome> got = load_inputs(dir_.path(), inputs, false);
  // A loaded machine is an accepted outcome; only a fatal one must start with the ERROR prefix.
  for (const FatalOutcome &o : got) {
    if (!o.fatal) continue;
    EXPECT_EQ(o.message.rfind("ERROR: ", 0), 0u) << o.message;
  }
}

}  // namespace
