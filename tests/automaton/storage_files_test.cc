// Files of the const and wrapper classes: round trips in both byte orders,
// mapping, misaligned bodies, and cut, corrupted or disordered bodies (each
// load in a child process, so that a crash would show as a signal).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "tests/automaton/storage_support.h"
#include "tests/support/aut_text.h"
#include "tests/support/fatal_child.h"
#include "tests/support/temp_dir.h"

namespace {

struct StoredClass {
  AutClass *cls;
  bool acceptor_only;
  bool is_const;  // const body: native byte order only
  int side;       // -1 none, else the side of the label search
};

const StoredClass kStored[] = {
    {&aut_const_class, false, true, -1},
    {&aut_indexed_class, true, false, 0},
    {&aut_input_indexed_class, false, false, 0},
    {&aut_output_indexed_class, false, false, 1},
    {&aut_const_indexed_class, true, true, 0},
    {&aut_const_input_indexed_class, false, true, 0},
    {&aut_const_output_indexed_class, false, true, 1},
    {&aut_epsilon_class, true, false, -1},
    {&aut_input_epsilon_class, false, false, -1},
    {&aut_output_epsilon_class, false, false, -1},
    {&aut_grouped_class, true, false, -1},
    {&aut_input_grouped_class, false, false, -1},
    {&aut_output_grouped_class, false, false, -1},
};

// Every 4-byte field after "AUT\n" reversed: the file a machine of the
// other byte order writes.
std::string reversed_fields(const std::string &bytes) {
  std::string r = bytes;
  for (size_t i = 4; i + 4 <= r.size(); i += 4) std::reverse(r.begin() + i, r.begin() + i + 4);
  return r;
}

int32_t word_at(const std::string &bytes, size_t off) {
  int32_t v;
  memcpy(&v, bytes.data() + off, 4);
  return v;
}
void set_word(std::string *bytes, size_t off, uint32_t v) { memcpy(&(*bytes)[off], &v, 4); }
void set_float(std::string *bytes, size_t off, float v) { memcpy(&(*bytes)[off], &v, 4); }

// Seeks by label on a loaded machine against a linear search.
void expect_seeks(Aut *a, int side) {
  for (int s = 0; s < a->cls->numstates(a); ++s) {
    std::vector<AutArc> stored = arcs_of(a, s);
    for (int l = -1; l <= 7; ++l) {
      int first = -1;
      for (size_t k = 0; k < stored.size() && first < 0; ++k)
        if ((side == 0 ? stored[k].in : stored[k].out) == l) first = (int)k;
      AutArcIter it = aut_arcs_open(a, s);
      ASSERT_EQ(it.cls->seeklabel(&it, l), first >= 0 ? 1 : 0) << s << " " << l;
      if (first >= 0) { EXPECT_EQ(it.cur - it.begin, first); }
      aut_arcs_close(&it);
    }
  }
}

class StorageFiles : public testing::Test {
 protected:
  std::string path(const std::string &name) const { return dir_.file(name); }
  std::string dump(Aut *a, const std::string &name = "out.aut") {
    AUTDump(path(name).c_str(), a);
    return read_file(path(name));
  }
  // A load that is used all through (every state checked), in a child.
  std::function<void()> load_case(const std::string &bytes, bool from_pipe) {
    std::string file = path("case.aut");
    return [bytes, from_pipe, file] {
      std::string p = file;
      if (from_pipe) {
        int fds[2];
        if (pipe(fds) != 0 || write(fds[1], bytes.data(), bytes.size()) != (ssize_t)bytes.size())
          _exit(90);
        close(fds[1]);
        p = "/dev/fd/" + std::to_string(fds[0]);
      } else {
        write_file(p, bytes);
      }
      Aut *a = AUTLoad(p.c_str());
      AUTVerify(a, "again");
      for (int s = 0; s < a->cls->numstates(a); ++s) iter_arcs(a, s);
      aut_release(a);
    };
  }
  // Loads every input in one child; the messages with the file name as PATH.
  std::vector<FatalOutcome> load_all(const std::vector<std::string> &inputs, bool from_pipe) {
    std::vector<std::function<void()>> cases;
    for (const std::string &b : inputs) cases.push_back(load_case(b, from_pipe));
    std::string crash;
    std::vector<FatalOutcome> got = run_cases_in_child(cases, &crash);
    EXPECT_EQ(crash, "");
    EXPECT_EQ(got.size(), inputs.size());
    for (FatalOutcome &o : got) {
      for (size_t at; (at = o.message.find("\"/")) != std::string::npos;) {
        size_t end = o.message.find('"', at + 1);
        o.message.replace(at, end - at + 1, "\"PATH\"");
      }
    }
    return got;
  }
  TempDir dir_;
};

// ---------------------------------------------------------------------------
// Round trips

TEST_F(StorageFiles, RoundTripEveryClassBothByteOrders) {
  // Const bodies of the other byte order are refused, not converted.
  std::vector<std::string> swapped_const;
  for (const StoredClass &c : kStored) {
    SCOPED_TRACE(c.cls->name);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      AutRef src(random_machine({seed, 9, 7, 6, 25, !c.acceptor_only && seed != 2}));
      AutRef w(c.cls->copy(src.get(), c.cls));
      std::string bytes = dump(w.get());
      EXPECT_EQ(word_at(bytes, 4), c.cls->type_code);
      AutRef b(AUTLoad(path("out.aut").c_str()));
      EXPECT_EQ(b->cls, c.cls);
      EXPECT_EQ(b->type, src->type);
      // Nothing counted until used.
      if (c.cls != &aut_const_class) {
        LayoutRep *r = (LayoutRep *)b->rep;
        for (int s = 0; s < 9; ++s) EXPECT_EQ(dst_vec_get(r->eps_counts, (size_t)s), -1);
      }
      // The same arcs in the same order: reading needs no reordering.
      EXPECT_EQ(aut_to_text(b.get()), aut_to_text(w.get()));
      EXPECT_EQ(unordered_text(b.get()), unordered_text(src.get()));
      if (c.cls != &aut_const_class) {
        bool input_side = c.cls->flags & AUTClassInputSide;
        for (int s = 0; s < 9; ++s) {
          int eps = 0;
          for (const AutArc &a : arcs_of(b.get(), s)) eps += (input_side ? a.in : a.out) == 0;
          if (aut_class_flags(c.cls, AUTClassHasNuminputeps)) {
            EXPECT_EQ(b->cls->numinputeps(b.get(), s), eps);
          } else {
            EXPECT_EQ(b->cls->numoutputeps(b.get(), s), eps);
          }
        }
      }
      if (c.side >= 0) expect_seeks(b.get(), c.side);
      // Written again, the same bytes.
      EXPECT_EQ(dump(b.get(), "again.aut"), bytes);

      if (c.is_const) {
        swapped_const.push_back(reversed_fields(bytes));
      } else {
        write_file(path("swapped.aut"), reversed_fields(bytes));
        AutRef s(AUTLoad(path("swapped.aut").c_str()));
        EXPECT_EQ(s->cls, c.cls);
        EXPECT_EQ(aut_to_text(s.get()), aut_to_text(w.get()));
      }
    }
  }
  std::vector<FatalOutcome> got = load_all(swapped_const, false);
  for (const FatalOutcome &o : got)
    EXPECT_EQ(o.message, "ERROR: wrong byte order, file=\"PATH\" -- const_read.\n");
}

TEST_F(StorageFiles, ConstFileLayoutAndProperties) {
  AutRef src(aut_from_text("0 -> 1 3/0.5\n0 -> 0 2\n1 -> 2 4\nfinal 2 1.5\npotential 1 2\n"));
  AutRef c(aut_const_class.copy(src.get(), &aut_const_class));
  std::string bytes = dump(c.get());
  ASSERT_EQ(bytes.size(), 8u + 24 + 16 * 3 + 16 * 3);
  EXPECT_EQ(word_at(bytes, 8), 0);    // type
  EXPECT_EQ(word_at(bytes, 12), 3);   // states
  EXPECT_EQ(word_at(bytes, 16), 0);   // start
  EXPECT_EQ(word_at(bytes, 20), 3);   // arcs
  uint32_t known;
  uint32_t values = c->cls->props(c.get(), &known);
  EXPECT_EQ((uint32_t)word_at(bytes, 24), values);
  EXPECT_EQ((uint32_t)word_at(bytes, 28), known);
  EXPECT_EQ(word_at(bytes, 32 + 16 + 8), 1);   // state 1: narcs
  EXPECT_EQ(word_at(bytes, 32 + 16 + 12), 2);  // state 1: first
  AutRef b(AUTLoad(path("out.aut").c_str()));
  ConstRep *r = (ConstRep *)b->rep;
  EXPECT_EQ(r->mapped, 1);
  EXPECT_EQ(r->block->release, memmapfree);
  // Arcs are handed out from the block, without copying.
  AutArc *p;
  b->cls->arcs(b.get(), 1, &p);
  EXPECT_EQ((const char *)p, (const char *)r->block->data + 16 * 3 + 16 * 2);
  uint32_t known2;
  EXPECT_EQ(b->cls->props(b.get(), &known2), values);
  EXPECT_EQ(known2, known);

  // Values outside the known mask are not taken for facts; a file that
  // knows nothing gets its properties computed on the first query.
  std::string odd = bytes;
  set_word(&odd, 24, 0xffffffffu);
  set_word(&odd, 28, AUTPropAcyclic);
  write_file(path("odd.aut"), odd);
  AutRef o(AUTLoad(path("odd.aut").c_str()));
  EXPECT_EQ(o->cls->props(o.get(), &known2), (uint32_t)AUTPropAcyclic);
  set_word(&odd, 28, 0);
  write_file(path("odd.aut"), odd);
  AutRef z(AUTLoad(path("odd.aut").c_str()));
  EXPECT_EQ(z->cls->props(z.get(), &known2), values);
  EXPECT_EQ(known2, AUTPropAll);
}

TEST_F(StorageFiles, EmptyConstMachine) {
  AutRef e(AUTNewEmpty(1, &aut_const_class));
  std::string bytes = dump(e.get());
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(word_at(bytes, 8), 1);
  EXPECT_EQ(word_at(bytes, 12), 0);
  EXPECT_EQ(word_at(bytes, 16), -1);
  AutRef b(AUTLoad(path("out.aut").c_str()));
  EXPECT_EQ(b->type, 1);
  EXPECT_EQ(((ConstRep *)b->rep)->block, nullptr);
  EXPECT_EQ(b->cls->numstates(b.get()), 0);
}

// A stream that cannot be mapped is read into memory.
TEST_F(StorageFiles, ConstFromAPipe) {
  AutRef src(random_machine({4, 20, 5, 4, 10, true}));
  AutRef c(aut_const_class.copy(src.get(), &aut_const_class));
  std::string bytes = dump(c.get());
  std::string want = aut_to_text(c.get());
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0 || write(fds[1], bytes.data(), bytes.size()) != (ssize_t)bytes.size())
          _exit(5);
        close(fds[1]);
        Aut *b = AUTLoad(("/dev/fd/" + std::to_string(fds[0])).c_str());
        ConstRep *r = (ConstRep *)b->rep;
        _exit(r->block->release == memreadfree && aut_to_text(b) == want ? 0 : 6);
      },
      testing::ExitedWithCode(0), "");
}

// A body that starts at an offset unsuitable for its records is copied to
// aligned memory before use.
TEST_F(StorageFiles, MisalignedBodyIsCopied) {
  AutRef src(random_machine({5, 6, 4, 4, 10, false}));
  AutRef c(aut_const_class.copy(src.get(), &aut_const_class));
  std::string bytes = dump(c.get());
  for (size_t shift : {1, 2, 3, 4}) {
    write_file(path("shifted.aut"), std::string(shift, 'x') + bytes.substr(8));
    FILE *f = fopen(path("shifted.aut").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseek(f, (long)shift, SEEK_SET), 0);
    AutReadCtx ctx;
    aut_read_ctx_init(&ctx);
    ctx.order = AUTOrderNative;
    AutRef b(const_read(f, &aut_const_class, &ctx));
    EXPECT_EQ(getc(f), EOF);
    fclose(f);
    ASSERT_TRUE(b);
    ConstRep *r = (ConstRep *)b->rep;
    EXPECT_EQ((uintptr_t)r->states % alignof(ConstState), 0u);
    EXPECT_EQ(r->block->release, shift % 4 ? memreadfree : memmapfree);
    EXPECT_EQ(aut_to_text(b.get()), aut_to_text(c.get()));
  }
}

TEST_F(StorageFiles, ConstWriteVerifiesFirst) {
  Aut *bad = aut_from_text("states 2\n0 -> 1 3\n");
  bad->cls->setfinal(bad, 1, NAN);
  AutRef src(bad);
  AutRef c(aut_const_class.copy(src.get(), &aut_const_class));
  EXPECT_EXIT(AUTDump(path("bad.aut").c_str(), c.get()), testing::ExitedWithCode(1),
              "ERROR: bad final cost from source state 1, source=\"<unknown file>\" -- AUTVerify.");
}

TEST_F(StorageFiles, MappedArcsAreNeverRewritten) {
  AutRef src(aut_from_text("0 -> 1 3\n0 -> 1 2\nfinal 1\n"));
  AutRef c(aut_const_indexed_class.copy(src.get(), &aut_const_indexed_class));
  dump(c.get());
  AutRef b(AUTLoad(path("out.aut").c_str()));
  Aut *u = ((LayoutRep *)b->rep)->underlying;
  AutArc *p;
  int n = u->cls->arcs(u, 0, &p);
  EXPECT_EXIT(u->cls->setarcs(u, 0, p, n), testing::ExitedWithCode(1),
              "can't set arcs of a mapped machine -- const_setarcs");
}

// ---------------------------------------------------------------------------
// Hostile bodies

// Cut at every length, from a file and from a pipe: always a message and
// status 1, never a signal.
TEST_F(StorageFiles, CutAtEveryLengthFails) {
  AutRef src(aut_from_text("0 -> 1 3\n1 -> 0 0\nfinal 1\n"));
  for (AutClass *cls : {&aut_const_input_indexed_class, &aut_grouped_class}) {
    SCOPED_TRACE(cls->name);
    AutRef c(cls->copy(src.get(), cls));
    std::string bytes = dump(c.get());
    std::vector<std::string> inputs;
    for (size_t len = 0; len < bytes.size(); ++len) inputs.push_back(bytes.substr(0, len));
    for (bool from_pipe : {false, true}) {
      // Generic bodies from pipes are the file format's own concern.
      if (from_pipe && cls == &aut_grouped_class) continue;
      std::vector<FatalOutcome> got = load_all(inputs, from_pipe);
      for (size_t len = 0; len < got.size(); ++len) {
        std::string what = len < 8 ? "bad AUT header" : "read failed";
        EXPECT_EQ(got[len].message, "ERROR: " + what + ", file=\"PATH\" -- AUTLoad.\n")
            << "length " << len << (from_pipe ? " (pipe)" : "");
      }
    }
  }
}

// Corrupted const fields: the header's at once, a state's when the state is
// first used; anything else loads to a machine.
TEST_F(StorageFiles, CorruptedConstBodies) {
  AutRef src(aut_from_text("0 -> 1 3\n0 -> 2 0\n1 -> 2 4\n2 -> 0 5\nfinal 2\n"));
  AutRef c(aut_const_class.copy(src.get(), &aut_const_class));
  const std::string bytes = dump(c.get());
  // Offsets: header words at 8..28, states at 32 + 16 s, arcs at 80 + 16 k.
  const size_t kStates = 32, kArcs = 32 + 16 * 3;
  const std::string read_failed = "ERROR: read failed, file=\"PATH\" -- AUTLoad.\n";
  auto bad_state = [](int s) {
    return "ERROR: bad const body at state " + std::to_string(s) +
           ", file=\"PATH\" -- const_read.\n";
  };
  struct Case {
    std::function<void(std::string *)> corrupt;
    std::string message;
  };
  const Case cases[] = {
      {[&](std::string *b) { set_word(b, 8, 2); }, read_failed},                // type
      {[&](std::string *b) { set_word(b, 12, 0xffffffffu); }, read_failed},     // states -1
      {[&](std::string *b) { set_word(b, 12, 0x7fffffffu); }, read_failed},     // states huge
      {[&](std::string *b) { set_word(b, 12, 0); }, read_failed},               // arcs without states
      {[&](std::string *b) { set_word(b, 16, 3); }, read_failed},               // start
      {[&](std::string *b) { set_word(b, 16, 0xfffffffeu); }, read_failed},     // start -2
      {[&](std::string *b) { set_word(b, 20, 0xffffffffu); }, read_failed},     // arcs -1
      {[&](std::string *b) { set_word(b, 20, 0x7fffffffu); }, read_failed},     // arcs huge
      {[&](std::string *b) { b->push_back('\0'); },
       "ERROR: extraneous data, file=\"PATH\" -- AUTLoad.\n"},
      {[&](std::string *b) {  // one arc fewer, the file cut to match
         set_word(b, 20, 3);
         b->resize(b->size() - 16);
       },
       bad_state(2)},
      {[&](std::string *b) { set_word(b, kStates + 12, 1); }, bad_state(0)},      // first of 0
      {[&](std::string *b) { set_word(b, kStates + 32 + 8, 0); }, bad_state(2)},  // last count
      {[&](std::string *b) { set_word(b, kStates + 16 + 12, 3); }, bad_state(1)},      // first
      {[&](std::string *b) {
         set_word(b, kStates + 8, 0xffffffffu);  // narcs -1 and a first to match
         set_word(b, kStates + 16 + 12, 0xffffffffu);
       },
       bad_state(0)},
      {[&](std::string *b) { set_word(b, kArcs + 16 * 2 + 12, 3); }, bad_state(1)},    // dest
      {[&](std::string *b) { set_word(b, kArcs + 12, 0xffffffffu); }, bad_state(0)},   // dest -1
      {[&](std::string *b) { set_word(b, kArcs + 16 * 3, 0xffffffffu); }, bad_state(2)},
      {[&](std::string *b) { set_word(b, kArcs + 4, 9); }, bad_state(0)},              // in != out
      {[&](std::string *b) { set_float(b, kArcs + 16 + 8, NAN); }, bad_state(0)},      // cost
      {[&](std::string *b) { set_float(b, kStates + 32 + 4, NAN); }, bad_state(2)},    // final
      {[&](std::string *b) { set_float(b, kStates + 16, NAN); }, bad_state(1)},        // potential
  };
  std::vector<std::string> inputs;
  for (const Case &k : cases) {
    std::string b = bytes;
    k.corrupt(&b);
    inputs.push_back(b);
  }
  for (bool from_pipe : {false, true}) {
    std::vector<FatalOutcome> got = load_all(inputs, from_pipe);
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
  for (size_t off : {12, 16, 20, 32 + 8, 32 + 12, 48 + 8, 48 + 12, 64 + 8, 64 + 12})
    for (uint32_t v : {0x7fffffffu, 0x80000000u, 0xffffffffu, 0x10000000u, 1000u, 0u, 1u, 2u, 4u}) {
      std::string b = bytes;
      set_word(&b, off, v);
      inputs.push_back(b);
    }
  std::vector<FatalOutcome> got = load_all(inputs, false);
  for (size_t i = 0; i < got.size(); ++i) {
    if (!got[i].fatal) continue;
    EXPECT_EQ(got[i].message.rfind("ERROR: ", 0), 0u) << got[i].message;
    EXPECT_EQ(got[i].message.find('\n'), got[i].message.size() - 1) << got[i].message;
  }
}

// Arcs out of the class's order: a generic body is refused when read; a
// const body when the state is first used.
TEST_F(StorageFiles, DisorderedWrapperBodies) {
  struct Case {
    AutClass *cls;
    const char *text;  // arcs in the stored order
    std::string message;
  };
  const std::string read_failed = "ERROR: read failed, file=\"PATH\" -- AUTLoad.\n";
  const std::string bad_order =
      "ERROR: bad arc order at state 1, file=\"PATH\" -- layout_read.\n";
  const char *sorted = "0 -> 1 2\n1 -> 0 1\n1 -> 0 3\nfinal 1\n";
  const char *unsorted = "0 -> 1 2\n1 -> 0 3\n1 -> 0 1\nfinal 1\n";
  const char *same_label_dest = "0 -> 1 2\n1 -> 1 3\n1 -> 0 3\nfinal 1\n";
  const char *eps_late = "0 -> 1 2\n1 -> 0 3\n1 -> 0 0\nfinal 1\n";
  const char *split_group = "0 -> 1 2\n1 -> 0 3\n1 -> 0 4\n1 -> 1 3\nfinal 1\n";
  const Case cases[] = {
      {&aut_input_indexed_class, sorted, ""},
      {&aut_input_indexed_class, unsorted, read_failed},
      {&aut_indexed_class, same_label_dest, read_failed},
      {&aut_output_indexed_class, unsorted, read_failed},
      {&aut_input_epsilon_class, unsorted, ""},
      {&aut_epsilon_class, eps_late, read_failed},
      {&aut_output_grouped_class, split_group, read_failed},
      {&aut_grouped_class, unsorted, ""},
      {&aut_const_input_indexed_class, sorted, ""},
      {&aut_const_input_indexed_class, unsorted, bad_order},
      {&aut_const_output_indexed_class, same_label_dest, bad_order},
  };
  std::vector<std::string> inputs;
  for (const Case &k : cases) {
    AutRef m(aut_from_text(k.text));
    bool is_const = k.cls->read == aut_const_indexed_class.read ||
                    k.cls->read == aut_const_output_indexed_class.read;
    // The basic or const body of the machine as it stands, under the
    // wrapper's code.
    AutRef body(is_const ? aut_const_class.copy(m.get(), &aut_const_class)
                         : aut_basic_class.copy(m.get(), &aut_basic_class));
    std::string bytes = dump(body.get());
    set_word(&bytes, 4, (uint32_t)k.cls->type_code);
    inputs.push_back(bytes);
  }
  std::vector<FatalOutcome> got = load_all(inputs, false);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(cases[i].cls->name);
    EXPECT_EQ(got[i].message, cases[i].message) << "case " << i;
  }
}

TEST_F(StorageFiles, TransducerUnderAnAcceptorOnlyCode) {
  AutRef t(aut_from_text("transducer\n0 -> 1 2:3\nfinal 1\n"));
  std::vector<std::string> inputs;
  std::vector<std::string> names;
  for (AutClass *cls : {&aut_input_indexed_class, &aut_const_input_indexed_class}) {
    AutRef w(cls->copy(t.get(), cls));
    std::string bytes = dump(w.get());
    AutClass *acceptor_only = cls == &aut_input_indexed_class ? &aut_indexed_class
                                                             : &aut_const_indexed_class;
    set_word(&bytes, 4, (uint32_t)acceptor_only->type_code);
    inputs.push_back(bytes);
    names.push_back(acceptor_only->name);
  }
  std::vector<FatalOutcome> got = load_all(inputs, false);
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].message, "ERROR: AUT must be an acceptor for class \"" + names[i] + "\".\n");
}

TEST(StorageRegistry, ClassesUnderTheirNamesAndCodes) {
  for (const StoredClass &c : kStored) {
    EXPECT_EQ(AUTImportClass(c.cls->name, "x"), c.cls);
    EXPECT_STREQ(aut_type_names[c.cls->type_code], c.cls->name);
  }
  EXPECT_EXIT(AUTImportClass("proto const indexed", "x"), testing::ExitedWithCode(1),
              "unknown AUT class");
}

}  // namespace
