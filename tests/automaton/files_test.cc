// Automaton files: exact bytes, both byte orders, every failure message, and
// loads of cut and corrupted files (each in a child process, so that a crash
// would show as a signal instead of taking the test binary down).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "automaton/basic.h"
#include "tests/support/aut_text.h"
#include "tests/support/fatal_child.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string word(uint32_t v) { return std::string((const char *)&v, 4); }

// A regex matching exactly the given text.
std::string exactly(const std::string &text) {
  std::string pattern = "^";
  for (char c : text) {
    if (strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

// The 60 bytes of AUTSingleArc(0, 5, 5, 1.5).
const unsigned char kSingleArc[60] = {
    0x41, 0x55, 0x54, 0x0A, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x7F, 0x01, 0x00,
    0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x3F, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Every 4-byte field after "AUT\n" reversed.
std::string reversed_fields(const std::string &bytes) {
  std::string r = bytes;
  for (size_t i = 4; i + 4 <= r.size(); i += 4) std::reverse(r.begin() + i, r.begin() + i + 4);
  return r;
}

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string base = (std::filesystem::temp_directory_path() / "tamsel-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    dir_ = base;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  std::string dump(Aut *a, const std::string &name = "out.aut") {
    AUTDump(path(name).c_str(), a);
    return read_file(path(name));
  }
  std::string dir_;
};

// ---------------------------------------------------------------------------
// Many loads in one child process

struct Outcome {
  int code = -1;    // 0: loaded and verified; 1: ended through the fatal hook
  std::string err;  // the message as printed, the file name written as PATH
};

jmp_buf load_env;
std::string load_message;

// A fatal hook that records the message as the default one prints it, and
// returns to the loop of the child.
void catching_fatal(const char *message) {
  load_message = std::string("ERROR: ") + message + ".\n";
  longjmp(load_env, 1);
}

void put_int(std::string *out, int32_t v) { out->append((const char *)&v, 4); }

// Loads every input in one child process, from a file or (from_pipe) from a
// pipe opened by name, so that the size of the input cannot be known. A crash
// shows as a signal, reported with the input that was being loaded.
std::vector<Outcome> load_all_in_child(const std::vector<std::string> &inputs, bool from_pipe,
                                       const std::string &file, std::string *crash) {
  int results[2];
  if (pipe(results) != 0) abort();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(results[0]);
    error_hooks.fatal = catching_fatal;
    for (size_t i = 0; i < inputs.size(); ++i) {
      std::string path = file;
      int in[2] = {-1, -1};
      if (from_pipe) {
        if (pipe(in) != 0) _exit(90);
        if (write(in[1], inputs[i].data(), inputs[i].size()) != (ssize_t)inputs[i].size())
          _exit(91);
        close(in[1]);
        path = "/dev/fd/" + std::to_string(in[0]);
      } else {
        write_file(path, inputs[i]);
      }
      // The descriptor that the load will open: closed by hand when the
      // load ends through the hook with its stream still open.
      int next_fd = dup(0);
      close(next_fd);
      std::string record;
      put_int(&record, (int32_t)i);
      if (setjmp(load_env) == 0) {
        Aut *a = AUTLoad(path.c_str());
        AUTVerify(a, "again");
        aut_release(a);
        put_int(&record, 0);
        put_int(&record, 0);
      } else {
        close(next_fd);
        std::string m = load_message;
        for (size_t at; (at = m.find(path)) != std::string::npos;) m.replace(at, path.size(), "PATH");
        put_int(&record, 1);
        put_int(&record, (int32_t)m.size());
        record += m;
      }
      if (from_pipe) close(in[0]);
      if (write(results[1], record.data(), record.size()) != (ssize_t)record.size()) _exit(92);
    }
    _exit(0);
  }
  close(results[1]);
  std::string data;
  char buf[4096];
  for (ssize_t k; (k = read(results[0], buf, sizeof buf)) > 0;) data.append(buf, (size_t)k);
  close(results[0]);
  int status;
  waitpid(pid, &status, 0);
  std::vector<Outcome> outcomes;
  for (size_t pos = 0; pos + 12 <= data.size();) {
    int32_t head[3];
    memcpy(head, data.data() + pos, 12);
    Outcome o;
    o.code = head[1];
    o.err = data.substr(pos + 12, (size_t)head[2]);
    outcomes.push_back(o);
    pos += 12 + (size_t)head[2];
  }
  crash->clear();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *crash = "child ended with status " + std::to_string(status) + " while loading input " +
             std::to_string(outcomes.size());
    if (outcomes.size() < inputs.size())
      *crash += ": " + testing::PrintToString(inputs[outcomes.size()]);
  }
  return outcomes;
}

// A small transducer whose file has several states and arc counts.
Aut *sample_machine() {
  return aut_from_text(
      "transducer\nstart 1\n0 -> 2 3:4/0.5\n0 -> 0 1:1\n1 -> 0 0:7/-1\nfinal 2 2.25\n"
      "potential 1 0.75\n2 -> 1 5:0/inf\n");
}

// Offsets of the count fields in a generic "basic" file: N, then each M.
std::vector<size_t> count_offsets(Aut *a) {
  std::vector<size_t> offsets = {12};
  size_t pos = 20;
  for (int s = 0; s < a->cls->numstates(a); ++s) {
    offsets.push_back(pos + 8);
    pos += 12 + 16 * (size_t)a->cls->numarcs(a, s);
  }
  return offsets;
}

// ---------------------------------------------------------------------------
// Writing and reading back

TEST_F(FilesTest, DumpOfSingleArcIsExact) {
  AutRef a(AUTSingleArc(0, 5, 5, 1.5f));
  EXPECT_EQ(dump(a.get()), std::string((const char *)kSingleArc, 60));
}

TEST_F(FilesTest, RoundTripKeepsEveryField) {
  std::mt19937 rng(5);
  for (int round = 0; round < 50; ++round) {
    AutRef a(AUTNewEmpty((int)(rng() % 2), &aut_basic_class));
    int n = (int)(rng() % 6);
    if (n > 0) a->cls->addstates(a.get(), n);
    for (int s = 0; s < n; ++s) {
      if (rng() % 2) a->cls->setfinal(a.get(), s, (float)((int)(rng() % 9) - 4) / 8);
      if (rng() % 3 == 0) a->cls->setpotential(a.get(), s, (rng() % 2) ? kAutInfinity : 1.25f);
      for (int k = (int)(rng() % 4); k > 0; --k) {
        int in = (int)(rng() % 5);
        AutArc arc = {in, a->type ? (int)(rng() % 5) : in,
                      (rng() % 4) ? (float)(rng() % 7) / 4 : kAutInfinity, (int)(rng() % n)};
        a->cls->addarcs(a.get(), s, &arc, 1);
      }
    }
    std::string bytes = dump(a.get());
    AutRef b(AUTLoad(path("out.aut").c_str()));
    EXPECT_EQ(b->cls, &aut_basic_class);
    EXPECT_EQ(b->refcount, 1);
    EXPECT_EQ(aut_to_text(b.get()), aut_to_text(a.get()));
    EXPECT_EQ(dump(b.get(), "again.aut"), bytes);
  }
}

TEST_F(FilesTest, ByteReversedFileLoadsToTheSameMachine) {
  std::string swapped = reversed_fields(std::string((const char *)kSingleArc, 60));
  write_file(path("be.aut"), swapped);
  AutRef a(AUTLoad(path("be.aut").c_str()));
  AutRef want(AUTSingleArc(0, 5, 5, 1.5f));
  EXPECT_EQ(aut_to_text(a.get()), aut_to_text(want.get()));
  EXPECT_EQ(dump(a.get()), std::string((const char *)kSingleArc, 60));

  AutRef s(sample_machine());
  std::string native = dump(s.get());
  write_file(path("be2.aut"), reversed_fields(native));
  AutRef t(AUTLoad(path("be2.aut").c_str()));
  EXPECT_EQ(aut_to_text(t.get()), aut_to_text(s.get()));
}

// A class that computes its arcs and cannot write itself: the arcs of a
// stored machine, with every cost doubled.
struct DoubledRep {
  AutArcBuffer buffer;
  Aut *source;
};
Aut *doubled_source(Aut *a) { return ((DoubledRep *)a->rep)->source; }
int doubled_start(Aut *a) { return doubled_source(a)->cls->start(doubled_source(a)); }
float doubled_final(Aut *a, int s) { return doubled_source(a)->cls->final(doubled_source(a), s); }
struct DoubledIter {
  AutArcIter inner;
  AutArc arc;
};
const AutArc *doubled_next(AutArcIter *it) {
  DoubledIter *d = (DoubledIter *)it->extra;
  const AutArc *arc = aut_arc_next(&d->inner);
  if (aut_arc_done(arc)) return arc;
  d->arc = *arc;
  d->arc.cost = cost_add(arc->cost, arc->cost);
  return &d->arc;
}
void doubled_close(AutArcIter *it) {
  DoubledIter *d = (DoubledIter *)it->extra;
  aut_arcs_close(&d->inner);
  delete d;
}
const AutArcIterClass doubled_arcs_class = {
    .name = "doubled arcs", .nextarcs = doubled_next, .arcsclose = doubled_close};
void doubled_arcsopen(AutArcIter *result, Aut *a, int s) {
  DoubledIter *d = new DoubledIter{aut_arcs_open(doubled_source(a), s), aut_arc_zero};
  *result = AutArcIter{nullptr, nullptr, nullptr, d, &doubled_arcs_class};
}
void doubled_free(Aut *a) {
  DoubledRep *r = (DoubledRep *)a->rep;
  aut_arcbuf_free(&r->buffer);
  aut_release(r->source);
  delete r;
  mem_hooks.free(a);
}
AutClass doubled_class = {
    .name = "doubled",
    .type_code = 0,
    .start = doubled_start,
    .final = doubled_final,
    .potential = aut_potential_zero,
    .arcs = aut_generic_arcs,
    .arcsopen = doubled_arcsopen,
    .free = doubled_free,
    .props = aut_props_none,
};

TEST_F(FilesTest, MachineOfAClassWithoutWriteIsStoredAsBasic) {
  AutRef base(aut_from_text("start 0\n0 -> 1 5/1.5\n1 -> 2 6/0.25\nfinal 2\n"));
  DoubledRep *r = new DoubledRep{{}, aut_retain(base.get())};
  aut_arcbuf_init(&r->buffer);
  AutRef lazy(aut_object_new(r, 0, &doubled_class));
  std::string bytes = dump(lazy.get());
  EXPECT_EQ(bytes.substr(0, 8), std::string("AUT\n") + word(2));
  AutRef back(AUTLoad(path("out.aut").c_str()));
  EXPECT_EQ(back->cls, &aut_basic_class);
  EXPECT_EQ(aut_to_text(back.get()),
            "acceptor\nstates 3\nstart 0\n0 -> 1 5/3\n1 -> 2 6/0.5\nfinal 2\n");
  AutRef copy(aut_basic_class.copy(lazy.get(), &aut_basic_class));
  EXPECT_EQ(dump(copy.get(), "copy.aut"), bytes);
}

// A stand-in for a storage class whose generic body carries its properties.
AutClass with_props_class(const char *name, int code) {
  AutClass c = aut_basic_class;
  c.name = name;
  c.type_code = code;
  c.flags = AUTClassArcsInPlace;
  return c;
}

TEST_F(FilesTest, GenericBodyOfOtherClassesCarriesProperties) {
  EXPECT_EXIT(
      {
        static AutClass prune = with_props_class("prune", 18);
        AUTRegisterClass("prune", &prune);
        Aut *a = aut_from_text("start 0\n0 -> 1 5/1.5\nfinal 1\n");
        Aut *p = prune.copy(a, &prune);
        p->cls->setprops(p, AUTPropTrim | AUTPropAcyclic, AUTPropTrim | AUTPropAcyclic |
                                                              AUTPropCostless);
        std::string file = path("p.aut");
        AUTDump(file.c_str(), p);
        std::string bytes = read_file(file);
        std::string want_head = std::string("AUT\n") + word(18) + word(0) + word(2) + word(0) +
                                word(AUTPropTrim | AUTPropAcyclic) +
                                word(AUTPropTrim | AUTPropAcyclic | AUTPropCostless);
        if (bytes.size() != 68 || bytes.substr(0, 28) != want_head) _exit(2);
        Aut *b = AUTLoad(file.c_str());
        uint32_t known;
        uint32_t values = b->cls->props(b, &known);
        if (b->cls != &prune || values != (AUTPropTrim | AUTPropAcyclic) ||
            known != (AUTPropTrim | AUTPropAcyclic | AUTPropCostless))
          _exit(3);
        // Written on a machine of the other byte order, the code reads as
        // 18 x 2^24 and names the same class.
        write_file(file, reversed_fields(bytes));
        Aut *c = AUTLoad(file.c_str());
        values = c->cls->props(c, &known);
        if (c->cls != &prune || values != (AUTPropTrim | AUTPropAcyclic) ||
            aut_to_text(c) != aut_to_text(a))
          _exit(4);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Failure messages

TEST_F(FilesTest, LoadFailureMessages) {
  const std::string body = std::string((const char *)kSingleArc + 8, 52);
  const std::string head = "AUT\n" + word(2);
  const std::string p = path("bad.aut");
  auto msg = [&](const std::string &what) { return "ERROR: " + what + ", file=\"" + p + "\" -- AUTLoad.\n"; };
  std::string three_states = head + word(0) + word(3) + word(0) + body.substr(12);
  std::string acceptor_arc = std::string((const char *)kSingleArc, 60);
  acceptor_arc[32] = 3;
  acceptor_arc[36] = 4;
  std::string bad_type = std::string((const char *)kSingleArc, 60);
  bad_type[8] = 7;
  std::string negative_states = head + word(0) + word(0xffffffff) + word(0);
  std::string negative_arcs = std::string((const char *)kSingleArc, 60);
  memcpy(&negative_arcs[28], "\xff\xff\xff\xff", 4);
  std::string huge_states = head + word(0) + word(0x7fffffff) + word(0) + body.substr(12);
  std::string huge_arcs = std::string((const char *)kSingleArc, 60);
  memcpy(&huge_arcs[28], "\xff\xff\xff\x7f", 4);
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"", msg("bad AUT header")},
      {"AU", msg("bad AUT header")},
      {"XUT\n" + word(2) + body, msg("bad AUT header")},
      {"AUT\n" + word(0) + body, msg("bad AUT header")},
      {"AUT\n" + word(19) + body, msg("bad AUT header")},
      {"AUT\n" + word(19u << 24) + body, msg("bad AUT header")},
      {"AUT\n\x02", msg("bad AUT header")},
      {"AUT/basic", msg("bad AUT header")},
      {"AUT\n" + word(17) + body,
       "ERROR: unknown AUT class: \"backoff\", source=\"" + p + "\" -- AUTImportClass.\n"},
      {"AUT/no such class\n" + body,
       "ERROR: unknown AUT class: \"no such class\", source=\"" + p + "\" -- AUTImportClass.\n"},
      {"AUT/basic\n" + body, "ERROR: unknown byte order, file=\"" + p + "\" -- aut_generic_read.\n"},
      {head + body + "x", msg("extraneous data")},
      {three_states, msg("read failed")},
      {head, msg("read failed")},
      {negative_states, msg("read failed")},
      {negative_arcs, msg("read failed")},
      {huge_states, msg("read failed")},
      {huge_arcs, msg("read failed")},
      {acceptor_arc,
       "ERROR: acceptor input arc label 3 and output arc label 4 do not match from source state "
       "0, source=\"" + p + "\" -- AUTVerify.\n"},
      {bad_type, "ERROR: bad AUT type: 7, source=\"" + p + "\" -- AUTVerify.\n"},
  };
  std::vector<std::function<void()>> runs;
  for (const Case &c : cases)
    runs.push_back([&p, bytes = c.bytes] {
      write_file(p, bytes);
      AUTLoad(p.c_str());
    });
  std::string crash;
  std::vector<FatalOutcome> got = run_cases_in_child(runs, &crash);
  EXPECT_EQ(crash, "");
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].fatal) << testing::PrintToString(cases[i].bytes);
    EXPECT_EQ(got[i].message, cases[i].message) << testing::PrintToString(cases[i].bytes);
  }
  // Through the default hook each ends the program with status 1.
  for (size_t i : {3, 8, 11, 12}) {
    write_file(p, cases[i].bytes);
    EXPECT_EXIT(AUTLoad(p.c_str()), testing::ExitedWithCode(1), exactly(cases[i].message));
  }
  std::string missing = path("missing.aut");
  EXPECT_EXIT(AUTLoad(missing.c_str()), testing::ExitedWithCode(1),
              exactly("ERROR: open failed, file=\"" + missing + "\" -- AUTLoad.\n"));
}

TEST_F(FilesTest, FileCutAtEveryLengthFails) {
  AutRef a(sample_machine());
  std::string bytes = dump(a.get());
  std::vector<std::string> inputs;
  for (size_t len = 0; len <= bytes.size(); ++len) inputs.push_back(bytes.substr(0, len));
  for (bool from_pipe : {false, true}) {
    std::string crash;
    std::vector<Outcome> got = load_all_in_child(inputs, from_pipe, path("cut.aut"), &crash);
    EXPECT_EQ(crash, "");
    ASSERT_EQ(got.size(), inputs.size());
    for (size_t len = 0; len < bytes.size(); ++len) {
      std::string what = len < 8 ? "bad AUT header" : "read failed";
      EXPECT_EQ(got[len].code, 1) << "length " << len << (from_pipe ? " (pipe)" : "");
      EXPECT_EQ(got[len].err, "ERROR: " + what + ", file=\"PATH\" -- AUTLoad.\n")
          << "length " << len << (from_pipe ? " (pipe)" : "");
    }
    EXPECT_EQ(got.back().code, 0) << got.back().err;
  }
}

TEST_F(FilesTest, CorruptedFilesFailWithAMessageOrVerify) {
  AutRef a(sample_machine());
  std::string bytes = dump(a.get());
  std::vector<std::string> inputs;
  // Count fields set to telling values, one byte at a time and whole.
  for (size_t off : count_offsets(a.get())) {
    for (size_t b = 0; b < 4; ++b)
      for (unsigned char v : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
        std::string c = bytes;
        c[off + b] = (char)v;
        inputs.push_back(c);
      }
    for (uint32_t v : {0x7fffffffu, 0x80000000u, 0xffffffffu, 0x10000000u, 1000u, 2u, 4u}) {
      std::string c = bytes;
      memcpy(&c[off], &v, 4);
      inputs.push_back(c);
    }
  }
  // Every byte flipped.
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string c = bytes;
    c[i] = (char)~c[i];
    inputs.push_back(c);
  }
  for (bool from_pipe : {false, true}) {
    std::string crash;
    std::vector<Outcome> got = load_all_in_child(inputs, from_pipe, path("bad.aut"), &crash);
    EXPECT_EQ(crash, "");
    ASSERT_EQ(got.size(), inputs.size());
    int loaded = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(testing::PrintToString(inputs[i]) + (from_pipe ? " (pipe)" : ""));
      if (got[i].code == 0) {
        ++loaded;
        continue;
      }
      EXPECT_EQ(got[i].code, 1);
      EXPECT_EQ(got[i].err.rfind("ERROR: ", 0), 0u) << got[i].err;
      EXPECT_EQ(got[i].err.find('\n'), got[i].err.size() - 1) << got[i].err;
    }
    // Flipped costs and potentials still make machines.
    EXPECT_GT(loaded, 0);
  }
}

TEST_F(FilesTest, StandardStreams) {
  AutRef a(AUTSingleArc(0, 5, 5, 1.5f));
  std::string good = path("good.aut");
  AUTDump(good.c_str(), a.get());
  std::string junk = path("junk.aut");
  write_file(junk, "junk");
  for (const char *name : {(const char *)nullptr, "-"}) {
    EXPECT_EXIT(
        {
          if (!freopen(junk.c_str(), "rb", stdin)) _exit(5);
          AUTLoad(name);
        },
        testing::ExitedWithCode(1), exactly("ERROR: bad AUT header, file=\"stdin\" -- AUTLoad.\n"));
    EXPECT_EXIT(
        {
          if (!freopen(good.c_str(), "rb", stdin)) _exit(5);
          Aut *b = AUTLoad(name);
          _exit(b->cls->numstates(b) == 2 ? 0 : 6);
        },
        testing::ExitedWithCode(0), "");
  }
  // Null writes standard output; "-" is an ordinary file name.
  std::string out = path("stdout.aut");
  EXPECT_EXIT(
      {
        if (!freopen(out.c_str(), "wb", stdout)) _exit(5);
        AUTDump(nullptr, a.get());
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(out), std::string((const char *)kSingleArc, 60));
  EXPECT_EXIT(
      {
        if (chdir(dir_.c_str()) != 0) _exit(5);
        AUTDump("-", a.get());
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(path("-")), std::string((const char *)kSingleArc, 60));
}

// A file that cannot be made or written ends the run with the defined text
// and the system's reason after it.
TEST_F(FilesTest, DumpFailures) {
  AutRef a(AUTSingleArc(0, 5, 5, 1.5f));
  ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("closed").c_str(), 0555), 0);
  ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
  const struct {
    std::string file, message;
  } cases[] = {
      {path("no/such/dir.aut"),
       "create failed, file=\"PATH\" -- AUTDump: No such file or directory"},
      {path("folder"), "create failed, file=\"PATH\" -- AUTDump: Is a directory"},
      {path("loop"), "create failed, file=\"PATH\" -- AUTDump: Too many levels of symbolic links"},
      {path("closed/new.aut"), "create failed, file=\"PATH\" -- AUTDump: Permission denied"},
      {"/dev/full", "write failed, file=\"PATH\" -- AUTDump: No space left on device"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    if (c.file == "/dev/full" && access("/dev/full", W_OK) != 0) continue;
    std::string message = c.message;
    message.replace(message.find("PATH"), 4, c.file);
    EXPECT_EXIT(
        {
          // The superuser may write any folder: that run is made as nobody.
          if (c.file == path("closed/new.aut") && geteuid() == 0 &&
              (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(5);
          AUTDump(c.file.c_str(), a.get());
        },
        testing::ExitedWithCode(1), exactly("ERROR: " + message + ".\n"));
  }
}

// A written machine with a path whose costs add up past the largest float
// (its cost +Infinity, no path) gets one warning; so does any machine
// written after a sum of two finite costs overflowed in the run. The check
// follows the largest cost of every path, not the cheapest one, and leaves
// out paths with a cycle, paths that reach no final state and states the
// start does not reach.
TEST_F(FilesTest, DumpWarnsOfPathsWhoseCostsAddUpPastTheLargestFloat) {
  const std::string warning =
      "WARNING: costs add up past the largest float (3.4028235e38) on some paths: those paths are "
      "lost.\n";
  const struct {
    const char *what, *text;
    bool warned;
  } cases[] = {
      {"a dearer path than the cheapest",
       "0 -> 1 1/3e38\n0 -> 1 2\n1 -> 2 3/3e38\n1 -> 2 4\nfinal 2\n", true},
      {"through the final cost", "0 -> 1 1/3e38\nfinal 1 3e38\n", true},
      {"a negative cost makes up", "0 -> 1 1/3e38\n1 -> 2 2/-3e38\n2 -> 3 3/3e38\nfinal 3\n",
       false},
      {"no final state at the end", "0 -> 1 1/3e38\n1 -> 2 2/3e38\n0 -> 3 3\nfinal 3\n", false},
      {"not reached", "0 -> 1 1\nfinal 1\n2 -> 3 1/3e38\n3 -> 4 1/3e38\nfinal 4\n", false},
      {"a cycle", "0 -> 0 1/3e38\nfinal 0\n", false},
      {"no start", "start -1\n0 -> 1 1/3e38\nfinal 1 3e38\n", false},
      {"small costs", "0 -> 1 1/1e30\n1 -> 2 2/1e30\nfinal 2 1e30\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    AutRef a(aut_from_text(c.text));
    const std::string out = path("w.aut");
    EXPECT_EXIT(
        {
          aut_cost_overflows = 0;
          AUTDump(out.c_str(), a.get());
          AUTDump(out.c_str(), a.get());  // once
          _exit(0);
        },
        testing::ExitedWithCode(0), exactly(c.warned ? warning : ""));
  }
  // A sum that overflowed elsewhere in the run.
  AutRef small(AUTSingleArc(0, 5, 5, 1.5f));
  EXPECT_EXIT(
      {
        aut_cost_overflows = 0;
        if (cost_add(3e38f, 3e38f) != kAutInfinity || aut_cost_overflows != 1) _exit(3);
        AUTDump(path("w.aut").c_str(), small.get());
        _exit(0);
      },
      testing::ExitedWithCode(0), exactly(warning));
}

TEST_F(FilesTest, DumpReplacesAFileWholeAndKeepsItsMode) {
  AutRef small(AUTSingleArc(0, 5, 5, 1.5f));
  AutRef big(sample_machine());
  std::string p = path("m.aut");
  std::string old_bytes = dump(big.get(), "m.aut");
  chmod(p.c_str(), 0640);
  // A block mapped from the old file stays readable while the file is
  // replaced by a shorter one.
  FILE *f = fopen(p.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  MemBlock *block = memmapalloc(f, old_bytes.size());
  fclose(f);
  AUTDump(p.c_str(), small.get());
  EXPECT_EQ(std::string((const char *)block->data, old_bytes.size()), old_bytes);
  block->release(block);
  EXPECT_EQ(read_file(p), std::string((const char *)kSingleArc, 60));
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing else is left in the folder.
  int entries = 0;
  for (auto &e : std::filesystem::directory_iterator(dir_)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// A hard-linked output is replaced like any other file: the other name
// keeps the old contents. A name too long for "NAME.XXXXXX" is written
// through a shorter temporary name. Neither leaves anything else behind.
TEST_F(FilesTest, DumpReplacesAHardLinkAndServesALongName) {
  AutRef a(AUTSingleArc(0, 5, 5, 1.5f));
  const std::string single((const char *)kSingleArc, 60);
  write_file(path("m.aut"), "old");
  chmod(path("m.aut").c_str(), 0604);
  ASSERT_EQ(link(path("m.aut").c_str(), path("other.aut").c_str()), 0);
  AUTDump(path("m.aut").c_str(), a.get());
  EXPECT_EQ(read_file(path("m.aut")), single);
  EXPECT_EQ(read_file(path("other.aut")), "old");
  struct stat st;
  ASSERT_EQ(stat(path("m.aut").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_nlink, 1u);
  const std::string long_name(NAME_MAX, 'l');
  AUTDump(path(long_name).c_str(), a.get());
  EXPECT_EQ(read_file(path(long_name)), single);
  std::set<std::string> names;
  for (auto &e : std::filesystem::directory_iterator(dir_))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"m.aut", "other.aut", long_name}));
}

// A symbolic link named as the output stays a link: the file at its end,
// found from the link's own folder through a chain of links, is replaced
// atomically and keeps its mode; a link to nothing yet makes its target.
TEST_F(FilesTest, DumpThroughSymbolicLinks) {
  AutRef a(AUTSingleArc(0, 5, 5, 1.5f));
  const std::string single((const char *)kSingleArc, 60);
  ASSERT_EQ(mkdir(path("real").c_str(), 0700), 0);
  write_file(path("real/m.aut"), "old");
  chmod(path("real/m.aut").c_str(), 0604);
  ASSERT_EQ(symlink("real/m.aut", path("first").c_str()), 0);
  ASSERT_EQ(symlink("first", path("second").c_str()), 0);
  ASSERT_EQ(symlink("real/new.aut", path("dangling").c_str()), 0);
  AUTDump(path("second").c_str(), a.get());
  AUTDump(path("dangling").c_str(), a.get());
  struct stat st;
  for (const char *link : {"first", "second", "dangling"}) {
    ASSERT_EQ(lstat(path(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_EQ(read_file(path("real/m.aut")), single);
  EXPECT_EQ(read_file(path("real/new.aut")), single);
  ASSERT_EQ(stat(path("real/m.aut").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  std::set<std::string> names;
  for (auto &e : std::filesystem::directory_iterator(path("real")))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"m.aut", "new.aut"}));
  // A loop of links fails as any file that cannot be made.
  ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
  EXPECT_EXIT(AUTDump(path("loop").c_str(), a.get()), testing::ExitedWithCode(1),
              exactly("ERROR: create failed, file=\"" + path("loop") +
                      "\" -- AUTDump: Too many levels of symbolic links.\n"));
}

// ---------------------------------------------------------------------------
// Registry

TEST(Registry, BuiltinsAndTypeCodes) {
  EXPECT_EQ(AUTImportClass("basic", "x"), &aut_basic_class);
  EXPECT_STREQ(aut_type_names[0], "");
  EXPECT_STREQ(aut_type_names[2], "basic");
  EXPECT_STREQ(aut_type_names[10], "const output indexed");
  EXPECT_STREQ(aut_type_names[17], "backoff");
  EXPECT_STREQ(aut_type_names[18], "prune");
  EXPECT_STREQ(aut_type_names[19], "replace");
  EXPECT_STREQ(aut_type_names[20], "edit");
  EXPECT_EXIT(AUTImportClass("backoff", "here"), testing::ExitedWithCode(1),
              exactly("ERROR: unknown AUT class: \"backoff\", source=\"here\" -- AUTImportClass.\n"));
  EXPECT_EQ(aut_class_flags(&aut_basic_class, AUTClassHasRead | AUTClassHasWrite),
            AUTClassHasRead | AUTClassHasWrite);
}

TEST(Registry, MostRecentRegistrationWins) {
  EXPECT_EXIT(
      {
        static AutClass other = with_props_class("basic", 2);
        std::string name = "basic";
        AUTRegisterClass(name.c_str(), &other);
        name[0] = 'X';  // the registry keeps its own copy
        _exit(AUTImportClass("basic", "x") == &other ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Registry, HeaderNamesTheClass) {
  // A text header selects the class with an unknown byte order.
  EXPECT_EXIT(
      {
        static AutClass edit = with_props_class("edit", 0);
        AUTRegisterClass("edit", &edit);
        FILE *f = tmpfile();
        fputs("AUT/edit\n", f);
        rewind(f);
        AutReadCtx ctx;
        aut_read_ctx_init(&ctx);
        ctx.order = AUTOrderNative;
        AutClass *cls = aut_read_header(f, &ctx);
        _exit(cls == &edit && ctx.order == AUTOrderUnknown ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
  // A class without a type code is written under a text header.
  EXPECT_EXIT(
      {
        static AutClass edit = with_props_class("edit", 0);
        FILE *f = tmpfile();
        AutWriteCtx ctx;
        aut_write_ctx_init(&ctx);
        AutClass *cls = aut_write_header(f, &edit, &ctx);
        char line[32] = {0};
        rewind(f);
        if (!fgets(line, sizeof line, f)) _exit(3);
        _exit(cls == &edit && strcmp(line, "AUT/edit\n") == 0 ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
