// Files of the classes "edit" and "replace": exact bytes, both byte orders,
// sharing kept through writing and reading (an automaton nested twice is
// stored once; back references come back as the same object), and bad files
// ending with a message (each batch of loads in one child process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "automaton/automaton.h"
#include "tests/automaton/nested_support.h"
#include "tests/automaton/storage_support.h"
#include "tests/support/aut_text.h"
#include "tests/support/fatal_child.h"
#include "tests/support/temp_dir.h"

namespace {

using Triples = std::vector<std::tuple<int, int, int>>;

Aut *wrapped_of(Aut *edit) { return ((EditRep *)edit->rep)->wrapped; }

class NestedFiles : public testing::Test {
 protected:
  std::string path(const std::string &name = "out.aut") const { return dir_.file(name); }
  std::string dump(Aut *a) {
    AUTDump(path().c_str(), a);
    return read_file(path());
  }
  Aut *load(const std::string &bytes, const std::string &name = "in.aut") {
    write_file(path(name), bytes);
    return AUTLoad(path(name).c_str());
  }
  // Loads the bytes through a pipe, where the size of the file is unknown.
  // (A load that fails leaves its stream open; the pipe is closed anyway.)
  static Aut *load_pipe(const std::string &bytes) {
    int fds[2];
    if (pipe(fds) != 0) ADD_FAILURE() << "no pipe";
    struct Closer {
      int fd;
      ~Closer() { close(fd); }
    } closer{fds[0]};
    if (write(fds[1], bytes.data(), bytes.size()) != (ssize_t)bytes.size()) ADD_FAILURE() << "pipe full";
    close(fds[1]);
    std::string p = "/dev/fd/" + std::to_string(fds[0]);
    return AUTLoad(p.c_str());
  }
  // Each load in one child; every one must end through the fatal hook with a
  // message containing its text (the file's name shows as PATH).
  // With from_pipe, the file is read through a pipe (its size unknown) and
  // named /dev/fd/N in the messages.
  void expect_load_failures(const std::vector<std::pair<std::string, std::string>> &cases,
                            bool from_pipe = false) {
    std::vector<FatalCase> runs;
    const std::string p = path("bad.aut");
    for (size_t i = 0; i < cases.size(); ++i) {
      std::string bytes = cases[i].first;
      std::string message = cases[i].second;
      if (!from_pipe)
        for (size_t at; (at = message.find("PATH")) != std::string::npos;) message.replace(at, 4, p);
      runs.push_back({[bytes, p, from_pipe] {
                        Aut *a;
                        if (from_pipe) {
                          a = load_pipe(bytes);
                        } else {
                          write_file(p, bytes);
                          a = AUTLoad(p.c_str());
                        }
                        // Walk it all, so that what a check missed would show.
                        expanded_text(a);
                      },
                      message});
    }
    expect_fatal_cases(runs);
  }
  TempDir dir_;
};

// ---------------------------------------------------------------------------
// Exact bytes and both byte orders

TEST_F(NestedFiles, EditBytes) {
  AutRef x(AUTSingleArc(0, 5, 5, 1.5f));
  AutRef e(AUTOverrideEnds(x.get(), -1, 0, 0.5f, AUTDelay));
  Bytes want[2] = {{false, {}}, {true, {}}};
  for (Bytes &b : want) b.text("AUT/edit\n").format().word(-1).word(0).cost(0.5f).word(0).basic(x.get());
  EXPECT_EQ(dump(e.get()), want[0].data);
  EXPECT_EQ(swap_nested(want[0].data), want[1].data);
  for (const Bytes &b : want) {
    AutRef r(load(b.data));
    EXPECT_EQ(r->cls, &aut_edit_class);
    EXPECT_EQ(r->refcount, 1);
    EXPECT_EQ(wrapped_of(r.get())->refcount, 1);
    EXPECT_EQ(aut_to_text(r.get()), aut_to_text(e.get()));
    EXPECT_EQ(dump(r.get()), want[0].data);
  }
}

TEST_F(NestedFiles, ReplaceBytes) {
  AutRef top(aut_from_text("transducer\n0 -> 1 3:3/1.5\nfinal 1\n"));
  AutRef comp(aut_from_text("transducer\n0 -> 1 5:6/2\nfinal 1 0.5\n"));
  AutArray *array = aut_array_new(4);
  aut_array_exchange(array, 3, aut_retain(comp.get()));
  AutRef r(RWTMakeReplace(top.get(), array, AUTDelay));
  aut_array_release(array);
  const std::string text = expanded_text(r.get());
  Bytes want[2] = {{false, {}}, {true, {}}};
  for (Bytes &b : want) {
    b.text("AUT/replace\n").format().word(0).basic(top.get());
    b.format().word(1).word(4).word(3).word(2).basic(comp.get()).word(0x7fffffff);
    b.word(4).word(0).word(0).word(-1).word(0).word(1).word(3).word(1).word(1).word(3);
    b.word(1).word(0).word(-1);
  }
  EXPECT_EQ(dump(r.get()), want[0].data);
  EXPECT_EQ(swap_nested(want[0].data), want[1].data);
  for (const Bytes &b : want) {
    AutRef r2(load(b.data));
    EXPECT_EQ(r2->cls, &aut_replace_class);
    EXPECT_EQ(r2->type, 1);
    EXPECT_EQ(triples_of(r2.get()), triples_of(r.get()));
    EXPECT_EQ(expanded_text(r2.get()), text);
    // Written again, in the reader's byte order.
    EXPECT_EQ(dump(r2.get()), want[0].data);
  }
}

TEST_F(NestedFiles, EmptyArrays) {
  AutRef top(AUTSingleArc(0, 1, 1, 0.0f));
  for (int count : {0, 3}) {
    AutRef r(RWTMakeReplace(aut_retain(top.get()), aut_array_new(count), AUTConsume));
    Bytes want;
    want.text("AUT/replace\n").format().word(0).basic(top.get());
    want.format().word(1).word(count).word(0x7fffffff).word(0);
    EXPECT_EQ(dump(r.get()), want.data);
    AutRef b(load(want.data));
    EXPECT_EQ(RWTReplaceGetAutArray(b.get())->count, count);
    EXPECT_EQ(expanded_text(b.get()), expanded_text(top.get()));
  }
}

// ---------------------------------------------------------------------------
// Sharing

TEST_F(NestedFiles, AutomatonInTwoSlotsIsStoredOnce) {
  AutRef x(aut_from_text("0 -> 1 9\nfinal 1\n"));
  AutArray *array = aut_array_new(6);
  aut_array_exchange(array, 2, aut_retain(x.get()));
  aut_array_exchange(array, 5, aut_retain(x.get()));
  AutRef r(RWTMakeReplace(AutRef(AUTSingleArc(0, 2, 2, 0.0f)).get(), array, AUTDelay));
  aut_array_release(array);
  Bytes want;
  want.text("AUT/replace\n").format().word(0).basic(AutRef(AUTSingleArc(0, 2, 2, 0.0f)).get());
  want.format().word(1).word(6).word(2).word(2).basic(x.get()).word(5).word(2).word(0x7fffffff).word(0);
  EXPECT_EQ(dump(r.get()), want.data);
  AutRef b(load(want.data));
  AutArray *ba = RWTReplaceGetAutArray(b.get());
  ASSERT_NE(aut_array_get(ba, 2), nullptr);
  EXPECT_EQ(aut_array_get(ba, 2), aut_array_get(ba, 5));
  EXPECT_EQ(aut_array_get(ba, 2)->refcount, 2);
}

TEST_F(NestedFiles, TwoArraysShareAComponent) {
  // The top of the outer replace automaton is another replace automaton;
  // both arrays hold x.
  AutRef x(aut_from_text("0 -> 1 9\nfinal 1\n"));
  AutArray *inner_array = aut_array_new(2);
  aut_array_exchange(inner_array, 1, aut_retain(x.get()));
  AutRef inner(RWTMakeReplace(AutRef(aut_from_text("0 -> 1 1\n1 -> 2 4\nfinal 2\n")).get(),
                              inner_array, AUTDelay));
  aut_array_release(inner_array);
  AutArray *outer_array = aut_array_new(5);
  aut_array_exchange(outer_array, 4, aut_retain(x.get()));
  AutRef outer(RWTMakeReplace(inner.get(), outer_array, AUTDelay));
  aut_array_release(outer_array);
  const std::string text = expanded_text(outer.get());
  std::string bytes = dump(outer.get());
  for (bool swapped : {false, true}) {
    AutRef b(load(swapped ? swap_nested(bytes) : bytes));
    Aut *bi = RWTReplaceGetAut(b.get());
    ASSERT_EQ(bi->cls, &aut_replace_class);
    Aut *shared = aut_array_get(RWTReplaceGetAutArray(bi), 1);
    EXPECT_EQ(aut_array_get(RWTReplaceGetAutArray(b.get()), 4), shared);
    EXPECT_EQ(shared->refcount, 2);
    EXPECT_EQ(triples_of(bi), triples_of(inner.get()));
    EXPECT_EQ(triples_of(b.get()), triples_of(outer.get()));
    EXPECT_EQ(expanded_text(b.get()), text);
  }
}

TEST_F(NestedFiles, WrappedAutomatonElsewhereInTheFile) {
  // The top is a view of x, and x is also a component: x's body once.
  AutRef x(aut_from_text("0 -> 1 7\nfinal 1\n"));
  AutArray *array = aut_array_new(8);
  aut_array_exchange(array, 7, aut_retain(x.get()));
  AutRef view(AUTOverrideEnds(x.get(), -1, 0, 2.0f, AUTDelay));
  AutRef r(RWTMakeReplace(view.get(), array, AUTDelay));
  aut_array_release(array);
  Bytes want;
  want.text("AUT/replace\n").format().word(0).text("AUT/edit\n").format().word(-1).word(0).cost(2.0f);
  want.word(1).basic(x.get());
  want.format().word(2).word(8).word(7).word(1).word(0x7fffffff).word(0);
  EXPECT_EQ(dump(r.get()), want.data);
  AutRef b(load(want.data));
  EXPECT_EQ(wrapped_of(RWTReplaceGetAut(b.get())), aut_array_get(RWTReplaceGetAutArray(b.get()), 7));
  EXPECT_EQ(expanded_text(b.get()), expanded_text(r.get()));
}

TEST_F(NestedFiles, GrammarRoundTrips) {
  GrammarLike g = grammar_like();
  for (int expanded = 0; expanded < 2; ++expanded) {
    // First as built (only the members' states numbered), then after
    // expansion has numbered every state.
    if (expanded) {
      EXPECT_EQ(expanded_text(g.replace), kGrammarLikeText);
    }
    const std::string bytes = dump(g.replace);
    for (int how = 0; how < 3; ++how) {
      SCOPED_TRACE(std::to_string(expanded) + " " + std::to_string(how));
      Aut *b = how == 0 ? load(bytes) : how == 1 ? load(swap_nested(bytes)) : load_pipe(bytes);
      ASSERT_NE(b, nullptr);
      AutArray *ba = RWTReplaceGetAutArray(b);
      Aut *rs = wrapped_of(aut_array_get(ba, 10));
      Aut *ra = wrapped_of(aut_array_get(ba, 11));
      // The components hold the one array their container holds.
      EXPECT_EQ(RWTReplaceGetAutArray(rs), ba);
      EXPECT_EQ(RWTReplaceGetAutArray(ra), ba);
      EXPECT_EQ(ba->refcount, 3);
      EXPECT_EQ(rs->refcount, 1);
      EXPECT_EQ(ra->refcount, 1);
      EXPECT_EQ(b->refcount, 1);
      EXPECT_EQ(triples_of(b), triples_of(g.replace));
      EXPECT_EQ(triples_of(rs), triples_of(g.r_s));
      EXPECT_EQ(triples_of(ra), triples_of(g.r_a));
      EXPECT_EQ(expanded_text(b), kGrammarLikeText);
      EXPECT_EQ(rep_session.depth, 0);
      // The components' cycle through the array goes with the last release
      // of the machine read: what it held is let go.
      Aut *rs_top = aut_retain(RWTReplaceGetAut(rs));
      aut_release(b);
      EXPECT_EQ(rs_top->refcount, 1);
      aut_release(rs_top);
    }
  }
  RWTFreeReplace(g.replace);
}

TEST_F(NestedFiles, TypesOfObjectsReadBeforeWhatTheyHold) {
  // A view of r inside r's own array is read while r is still being read:
  // it takes r's type once r is whole. r's top is an acceptor, its other
  // component a transducer. (The top does not enter the view: r entering
  // itself would expand without end.)
  AutArray *array = aut_array_new(3);
  aut_array_exchange(array, 1, aut_from_text("transducer\n0 -> 1 4:5\nfinal 1\n"));
  Aut *r = RWTMakeReplace(AutRef(aut_from_text("0 -> 1 1\n0 -> 1 3\nfinal 1\n")).get(), array, AUTDelay);
  aut_array_exchange(array, 2, AUTOverrideEnds(r, -1, -1, 0.0f, AUTDelay));
  aut_array_release(array);
  ASSERT_EQ(r->type, 1);
  AutRef outer(AUTOverrideEnds(r, -1, -1, 0.0f, AUTConsume));
  AutRef b(load(dump(outer.get())));
  Aut *br = wrapped_of(b.get());
  EXPECT_EQ(b->type, 1);
  EXPECT_EQ(br->type, 1);
  EXPECT_EQ(aut_array_get(RWTReplaceGetAutArray(br), 2)->type, 1);
  EXPECT_EQ(wrapped_of(aut_array_get(RWTReplaceGetAutArray(br), 2)), br);
  EXPECT_EQ(expanded_text(b.get()), expanded_text(outer.get()));
  // Break the cycles: r is held by the two views.
  aut_retain(br);
  b.reset();
  RWTFreeReplace(br);
  Aut *orig = wrapped_of(outer.get());
  aut_retain(orig);
  outer.reset();
  RWTFreeReplace(orig);
}

TEST_F(NestedFiles, NestedConstBody) {
  AutRef x(aut_from_text("0 -> 1 5/0.5\n1 -> 2 6\nfinal 2 1\n"));
  AutRef c(aut_const_class.copy(x.get(), &aut_const_class));
  AutRef e(AUTOverrideEnds(c.get(), 1, -1, 0.0f, AUTDelay));
  const std::string bytes = dump(e.get());
  AutRef b(load(bytes));
  EXPECT_EQ(wrapped_of(b.get())->cls, &aut_const_class);
  EXPECT_EQ(aut_to_text(b.get()), aut_to_text(e.get()));
  // Const bodies are read in their writer's byte order only.
  // The nested header's type code at offset 33, after the 9-byte text
  // header, five words and "AUT\n".
  std::string swapped = bytes;
  ASSERT_EQ(swapped.substr(29, 4), "AUT\n");
  std::reverse(swapped.begin() + 33, swapped.begin() + 37);
  expect_load_failures({{swapped, "wrong byte order, file=\"PATH\" -- const_read."}});
}

TEST_F(NestedFiles, EveryStoredClassNests) {
  // Nested bodies start wherever the enclosing body leaves off, after text
  // headers of any length: each class reads its body from there.
  AutRef x(aut_from_text("0 -> 1 5/0.5\n0 -> 2 3\n1 -> 2 6\nfinal 2\nfinal 1 0.25\n"));
  AutClass *const classes[] = {&aut_basic_class,   &aut_prune_class,         &aut_const_class,
                               &aut_packed_class,  &aut_aut1_class,          &aut_indexed_class,
                               &aut_const_indexed_class, &aut_input_grouped_class};
  for (AutClass *cls : classes) {
    SCOPED_TRACE(cls->name);
    AutRef c(cls->copy(x.get(), cls));
    AutArray *array = aut_array_new(2);
    aut_array_exchange(array, 1, aut_retain(c.get()));
    AutRef r(RWTMakeReplace(AutRef(AUTOverrideEnds(c.get(), -1, 0, 1.0f, AUTDelay)).get(), array, AUTDelay));
    aut_array_release(array);
    AutRef b(load(dump(r.get())));
    Aut *bc = aut_array_get(RWTReplaceGetAutArray(b.get()), 1);
    EXPECT_EQ(bc->cls, cls);
    EXPECT_EQ(wrapped_of(RWTReplaceGetAut(b.get())), bc);
    EXPECT_EQ(aut_to_text(bc), aut_to_text(c.get()));
    EXPECT_EQ(expanded_text(b.get()), expanded_text(r.get()));
  }
}

// ---------------------------------------------------------------------------
// Bad files

std::string edit_over(const std::string &wrapped_ref, int start = -1, int final_state = -1) {
  Bytes b;
  b.text("AUT/edit\n").format().word(start).word(final_state).cost(0.0f);
  return b.data + wrapped_ref;
}

std::string word_bytes(int32_t v) { return Bytes{}.word(v).data; }

// A replace body around a top reference, an array reference and triples.
std::string replace_bytes(const std::string &top, const std::string &array, const std::string &triples) {
  return "AUT/replace\n" + word_bytes(1) + top + array + triples;
}

// An array reference that defines the array: index, count, items, end.
std::string array_bytes(int index, int count, const std::string &items) {
  return word_bytes(1) + word_bytes(index) + word_bytes(count) + items + word_bytes(0x7fffffff);
}

std::string corpus_file(const std::string &name) {
  return read_file(std::string(TAMSEL_SOURCE_DIR) + "/tests/fuzz/corpus/aut_load/" + name);
}

// A stored machine whose components are views of itself, entered from its
// own top: its expansion would stack return states without end. It is
// refused when read, in either byte order, as is a pair of machines that
// enter each other.
TEST_F(NestedFiles, StoredRecursionIsRefused) {
  const std::string refused = "replace automaton recurses without bound, file=\"PATH\" -- rep_read.";
  // A view of machine 0 (top x, index 1; array index 2) whose slot 2 holds a
  // view (index 3) of machine 4 (top x; array index 5) whose slot 2 holds a
  // view (index 6) of machine 0.
  auto pair_over = [](Aut *x) {
    auto w = word_bytes;
    const std::string second = replace_bytes(w(1), array_bytes(5, 3, w(2) + w(6) + edit_over(w(0))), w(0));
    return edit_over(w(0) + replace_bytes(w(1) + Bytes{}.basic(x).data,
                                          array_bytes(2, 3, w(2) + w(3) + edit_over(w(4) + second)), w(0)));
  };
  AutRef enters(aut_from_text("0 -> 1 2\nfinal 1\n"));
  expect_load_failures({{corpus_file("replace-self.aut"), refused},
                        {corpus_file("replace-self-swapped.aut"), refused},
                        {pair_over(enters.get()), refused}});
  // With a top that never names slot 2 the same structure reads and walks.
  AutRef passes(aut_from_text("0 -> 1 7\nfinal 1\n"));
  AutRef b(load(pair_over(passes.get())));
  EXPECT_EQ(expanded_text(b.get()), aut_to_text(passes.get()));
}

// A stored machine over a replace machine whose array holds a view of it:
// it reads, walks, and goes with its last release (the sanitizer build
// would see what stayed).
TEST_F(NestedFiles, StoredSelfReferenceIsFreed) {
  Aut *b = load(corpus_file("regress-edit-over-self-replace.aut"));
  EXPECT_EQ(b->cls, &aut_edit_class);
  Aut *r = wrapped_of(b);
  ASSERT_EQ(r->cls, &aut_replace_class);
  Aut *r_top = aut_retain(RWTReplaceGetAut(r));
  expanded_text(b);
  aut_release(b);
  EXPECT_EQ(r_top->refcount, 1);
  aut_release(r_top);
}

// Labels go up to 2147483647 and arrays are indexed by them: a file may
// announce any count, and reading sets aside room only for the components
// that it holds, each of which takes bytes of the file.
TEST_F(NestedFiles, ArraysOfAnyCount) {
  const int big = 2000000000;
  AutRef top(aut_from_text("0 -> 1 2000000000/1\n1 -> 2 7\nfinal 2\n"));
  AutArray *array = aut_array_new(INT_MAX);
  aut_array_exchange(array, big, aut_from_text("0 -> 1 5/0.5\nfinal 1\n"));
  AutRef r(RWTMakeReplace(top.get(), array, AUTDelay));
  aut_array_release(array);
  const std::string want = expanded_text(r.get());
  EXPECT_EQ(want, "acceptor\nstates 5\nstart 0\n0 -> 1 0/1\n1 -> 2 5/0.5\n2 -> 3 0\n3 -> 4 7\nfinal 4\n");
  AutRef b(load(dump(r.get())));
  const AutArray *ba = RWTReplaceGetAutArray(b.get());
  EXPECT_EQ(ba->count, INT_MAX);
  EXPECT_EQ(ba->present, 1);
  EXPECT_EQ(expanded_text(b.get()), want);
  // Two arrays of one file, each announcing 2^31 - 1 slots.
  AutRef x(aut_from_text("0 -> 1 9\nfinal 1\n"));
  const std::string xb = Bytes{}.basic(x.get()).data, w0 = word_bytes(0);
  AutRef two(load(replace_bytes(w0 + xb,
                                array_bytes(1, INT_MAX, w0 + word_bytes(2) + replace_bytes(w0, array_bytes(3, INT_MAX, ""), w0)),
                                w0)));
  EXPECT_EQ(expanded_text(two.get()), aut_to_text(x.get()));
}

TEST_F(NestedFiles, BadFilesEndWithAMessage) {
  AutRef x(aut_from_text("0 -> 1 9\nfinal 1\n"));
  const std::string xb = Bytes{}.basic(x.get()).data;
  auto w = word_bytes;
  auto replace = replace_bytes;
  auto arr = array_bytes;
  const std::string end = w(0x7fffffff);
  const std::string top0 = w(0) + xb;  // x as index 0
  std::string wrong_format = edit_over(w(0) + xb);
  wrong_format[9] = 2;
  std::string huge_count = replace(top0, arr(1, 0, ""), w(1000));
  std::vector<std::pair<std::string, std::string>> cases = {
      {wrong_format, "wrong format, file=\"PATH\" -- rep_read."},
      {replace(top0, w(7) + w(1) + w(0) + end, w(0)), "wrong format, file=\"PATH\" -- rep_read."},
      {edit_over(w(1) + xb), "bad nested index, file=\"PATH\" -- rep_read."},
      {edit_over(w(-1) + xb), "bad nested index, file=\"PATH\" -- rep_read."},
      // An automaton taken for an array and an array for an automaton.
      {replace(top0, w(1) + w(0), w(0)), "bad nested index, file=\"PATH\" -- rep_read."},
      {replace(top0, arr(1, 2, w(0) + w(1)), w(0)), "bad nested index, file=\"PATH\" -- rep_read."},
      {replace(top0, arr(1, -1, ""), w(0)), "bad array count, file=\"PATH\" -- rep_read."},
      {replace(top0, arr(1, 2, w(2) + w(0)), w(0)), "bad array position, file=\"PATH\" -- rep_read."},
      {replace(top0, arr(1, 2, w(-1) + w(0)), w(0)), "bad array position, file=\"PATH\" -- rep_read."},
      {replace(top0, arr(1, 4, w(1) + w(0) + w(1) + w(0)), w(0)),
       "bad array position, file=\"PATH\" -- rep_read."},
      {replace(top0, arr(1, 0, ""), w(-1)), "bad state list, file=\"PATH\" -- replace_read."},
      // More states announced than the file holds: a file cut short, as a
      // pipe would report it.
      {huge_count, "read failed, file=\"PATH\" -- replace_read."},
      {replace(top0, arr(1, 2, ""), w(1) + w(0) + w(0) + w(2)), "bad state list, file=\"PATH\" -- replace_read."},
      {replace(top0, arr(1, 2, ""), w(1) + w(0) + w(1) + w(-1)), "bad state list, file=\"PATH\" -- replace_read."},
      {replace(top0, arr(1, 2, ""), w(1) + w(-1) + w(0) + w(-1)), "bad state list, file=\"PATH\" -- replace_read."},
      {replace(top0, arr(1, 0, ""), w(2) + w(0) + w(0) + w(-1) + w(0) + w(0) + w(-1)),
       "bad state list, file=\"PATH\" -- replace_read."},
      // States checked once the whole file is read: beyond the top, in an
      // empty slot, beyond the component, returning beyond the top.
      {replace(top0, arr(1, 0, ""), w(1) + w(2) + w(0) + w(-1)), "bad replace state, file=\"PATH\" -- rep_read."},
      {replace(top0, arr(1, 2, ""), w(1) + w(0) + w(0) + w(1)), "bad replace state, file=\"PATH\" -- rep_read."},
      {replace(top0, arr(1, 2, w(1) + w(0)), w(1) + w(2) + w(0) + w(1)),
       "bad replace state, file=\"PATH\" -- rep_read."},
      {replace(top0, arr(1, 2, w(1) + w(0)), w(1) + w(0) + w(5) + w(1)),
       "bad replace state, file=\"PATH\" -- rep_read."},
      {edit_over(w(0) + xb, 2), "bad edit state, file=\"PATH\" -- rep_read."},
      {edit_over(w(0) + xb, -1, 2), "bad edit state, file=\"PATH\" -- rep_read."},
      {edit_over(w(0) + xb, -2), "bad edit body, file=\"PATH\" -- edit_read."},
      {Bytes{}.text("AUT/edit\n").format().word(-1).word(0).cost(std::nanf("")).word(0).data + xb,
       "bad edit body, file=\"PATH\" -- edit_read."},
      // A view of itself, and a replace automaton topped by itself.
      {replace(w(0) + edit_over(w(0)), arr(1, 0, ""), w(0)), "cyclic nested automata, file=\"PATH\" -- rep_read."},
      {edit_over(w(0) + replace(w(0), arr(1, 0, ""), w(0))), "cyclic nested automata, file=\"PATH\" -- rep_read."},
      // What is nested must be an automaton file of its own.
      {edit_over(w(0) + "XYZ\n"), "bad AUT header, file=\"PATH\" -- rep_read."},
      {edit_over(w(0) + "AUT/frob\n"), "unknown AUT class: \"frob\", source=\"PATH\" -- AUTImportClass."},
      {edit_over(w(0) + xb.substr(0, xb.size() - 4)), "read failed, file=\"PATH\" -- rep_read."},
      {edit_over(w(0) + "AUT/basic\n" + xb.substr(8)), "unknown byte order, file=\"PATH\" -- aut_generic_read."},
      {edit_over(w(0) + xb) + "x", "extraneous data, file=\"PATH\" -- AUTLoad."},
  };
  // Views nested deeper than the reader goes.
  std::string deep;
  for (int k = 0; k < kRepMaxDepth + 1; ++k) deep += Bytes{}.text("AUT/edit\n").format().word(-1).word(-1).cost(0).word(k).data;
  cases.push_back({deep + xb, "automata nested too deep, file=\"PATH\" -- rep_read."});
  // A view of its container as the container's own component, entered at a
  // state that is that component again: it reads, and ends when walked.
  cases.push_back({edit_over(w(0) + replace(w(1) + xb, arr(2, 1, w(0) + w(3) + edit_over(w(0), 0)),
                                            w(1) + w(0) + w(0) + w(0))),
                   "automata nested too deep -- "});
  expect_load_failures(cases);
}

// A regular file and a pipe (whose size is unknown) give one answer: the
// state list is read triple by triple from either.
TEST_F(NestedFiles, AFileAndAPipeGiveOneAnswer) {
  AutRef x(aut_from_text("0 -> 1 9\nfinal 1\n"));
  const std::string xb = Bytes{}.basic(x.get()).data;
  auto w = [](int32_t v) { return Bytes{}.word(v).data; };
  const std::string head = "AUT/replace\n" + w(1) + w(0) + xb + w(1) + w(1) + w(0) + w(0x7fffffff);
  // 1000 states announced; the first triple is bad, or the file ends.
  const std::string bad_triple = head + w(1000) + w(0) + w(5) + w(-1);
  const std::string cut = head + w(1000) + w(0) + w(0) + w(-1);
  expect_load_failures({{bad_triple, "bad state list, file=\"PATH\" -- replace_read."},
                        {cut, "read failed, file=\"PATH\" -- replace_read."}});
  expect_load_failures({{bad_triple, "bad state list, file=\"/dev/fd/"},
                        {cut, "read failed, file=\"/dev/fd/"}},
                       true);
}

TEST_F(NestedFiles, CutFilesEndWithAMessage) {
  GrammarLike g = grammar_like();
  EXPECT_EQ(expanded_text(g.replace), kGrammarLikeText);
  const std::string bytes = dump(g.replace);
  RWTFreeReplace(g.replace);
  // Through a pipe, in batches: each failed load leaves a stream open.
  std::vector<std::pair<std::string, std::string>> cases;
  for (size_t n = 0; n < bytes.size(); ++n) {
    cases.push_back({bytes.substr(0, n), "file=\"/dev/fd/"});
    if (cases.size() == 250 || n + 1 == bytes.size()) {
      expect_load_failures(cases, true);
      cases.clear();
    }
  }
}

}  // namespace
