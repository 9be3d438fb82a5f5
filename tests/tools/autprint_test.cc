// autprint end to end: automaton files to autcompile's text and back, and
// the listing of the cheapest paths against every path enumerated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "automaton/potentials.h"
#include "automaton/replace.h"
#include "automaton/sssp.h"
#include "tests/support/aut_lang.h"
#include "tests/support/aut_text.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

// Labels 1..6 of both sides, with names of one character, of several, and
// one that symbol strings escape.
const char kInLabels[] = "<epsilon>\t0\na\t1\nb\t2\nxy\t3\n[\t4\n\xc3\xa9\t5\nc\t6\n";
const char kOutLabels[] = "<epsilon>\t0\nA\t1\nB\t2\nC\t3\nlong\t4\nE\t5\nF\t6\n";
constexpr int kLabels = 6;

struct Shape {
  bool transducer;
  bool acyclic;         // arcs only toward higher states
  bool negative;        // costs may be negative (acyclic machines only)
  bool inexact_costs;   // costs like 0.1 that decimal text must carry exactly
};

// A random "basic" machine that starts at state 0 and names its last state.
Aut *random_machine(std::mt19937 &rng, const Shape &shape) {
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  const int n = 1 + pick(7);
  auto cost = [&]() -> float {
    if (shape.inexact_costs) return 0.1f * (float)(1 + pick(30)) - (shape.negative ? 1.5f : 0.0f);
    return 0.25f * (float)(1 + pick(8)) - (shape.negative ? 1.0f : 0.0f);
  };
  Aut *a = AUTNewEmpty(shape.transducer ? 1 : 0, &aut_basic_class);
  a->cls->addstates(a, n);
  a->cls->setstart(a, 0);
  bool last_named = n == 1;
  for (int s = 0; s < n; ++s) {
    std::vector<AutArc> arcs;
    int k = pick(4);
    for (int i = 0; i < k; ++i) {
      int dest = shape.acyclic ? (s + 1 < n ? s + 1 + pick(n - s - 1) : -1) : pick(n);
      if (dest < 0) break;
      int in = pick(kLabels + 1);
      int out = shape.transducer ? pick(kLabels + 1) : in;
      arcs.push_back(AutArc{in, out, cost(), dest});
      last_named = last_named || dest == n - 1;
    }
    if (!arcs.empty()) a->cls->addarcs(a, s, arcs.data(), (int)arcs.size());
    if (pick(3) == 0) a->cls->setfinal(a, s, pick(2) ? 0.0f : cost());
  }
  if (!last_named || a->cls->final(a, n - 1) == kAutInfinity) a->cls->setfinal(a, n - 1, cost());
  return a;
}

class Autprint : public testing::Test {
 protected:
  TempDir dir;
  Autprint() {
    write_file(dir.file("in.lab"), kInLabels);
    write_file(dir.file("out.lab"), kOutLabels);
  }
  RunResult run(const std::string &program, const std::vector<std::string> &args) {
    RunOptions options;
    options.cwd = dir.path();
    return run_program(program, args, options);
  }
  // autprint's text of the file, compiled back by autcompile into `to`.
  std::string round_trip(const std::string &from, const std::string &to, bool transducer,
                         std::vector<std::string> labels) {
    std::vector<std::string> args = labels;
    args.push_back(from);
    RunResult p = run("autprint", args);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, "");
    write_file(dir.file("text.txt"), p.out);
    args = labels;
    if (transducer) args.push_back("-t");
    args.insert(args.end(), {"-F", to, "text.txt"});
    RunResult c = run("autcompile", args);
    EXPECT_EQ(c.status, 0) << c.err << p.out;
    return p.out;
  }
};

TEST_F(Autprint, BasicMachinesComeBackByteForByte) {
  std::mt19937 rng(20);
  const std::vector<std::vector<std::string>> label_files = {
      {"-i", "in.lab", "-o", "out.lab"}, {"-i", "in.lab"}, {}};
  for (int round = 0; round < 60; ++round) {
    Shape shape{round % 2 == 1, round % 3 == 0, round % 3 == 0 && round % 4 == 0, round % 5 == 0};
    AutRef a(random_machine(rng, shape));
    const std::string original = dir.file("a.aut");
    AUTDump(original.c_str(), a.get());
    const std::vector<std::string> &labels = label_files[(size_t)round % 3];
    std::string text = round_trip("a.aut", "b.aut", shape.transducer, labels);
    SCOPED_TRACE(text);
    EXPECT_EQ(read_file(dir.file("b.aut")), read_file(original)) << round;
  }
}

// Every 4-byte field after the 4-byte magic reversed: a generic body as the
// other byte order writes it.
std::string other_byte_order(const std::string &bytes) {
  std::string out = bytes;
  for (size_t i = 4; i + 4 <= out.size(); i += 4) std::reverse(out.begin() + i, out.begin() + i + 4);
  return out;
}

std::string without_count(std::string text) {
  size_t line = text.find("states ");
  return line == std::string::npos ? text : text.erase(line, text.find('\n', line) + 1 - line);
}

// The machine as text with the start and state 0 trading numbers (as
// autprint prints it) and without the state count (a last state that nothing
// names has no line).
std::string start_first(Aut *a) {
  AutRef copy(aut_basic_class.copy(a, &aut_basic_class));
  Aut *c = copy.get();
  const int start = c->cls->start(c);
  const int n = AUTStateCount(c);
  auto number = [start](int s) { return s == start ? 0 : s == 0 ? start : s; };
  AutRef swapped(AUTNewEmpty(c->type, &aut_basic_class));
  Aut *w = swapped.get();
  w->cls->addstates(w, n);
  for (int s = 0; s < n; ++s) {
    AutArc *arcs = nullptr;
    int k = c->cls->arcs(c, s, &arcs);
    std::vector<AutArc> moved(arcs, arcs + k);
    for (AutArc &arc : moved) arc.dest = number(arc.dest);
    if (k > 0) w->cls->addarcs(w, number(s), moved.data(), k);
    w->cls->setfinal(w, number(s), c->cls->final(c, s));
  }
  w->cls->setstart(w, 0);
  return without_count(aut_to_text(w));
}

TEST_F(Autprint, EveryClassAndBothByteOrdersGiveTheSameMachine) {
  std::mt19937 rng(7);
  const char *classes[] = {"basic", "prune", "aut1", "packed", "const", "input indexed",
                           "output indexed", "const input indexed", "const output indexed",
                           "input epsilon", "output epsilon", "input grouped", "output grouped",
                           // classes of acceptors only
                           "indexed", "const indexed", "epsilon", "grouped"};
  for (int round = 0; round < 6; ++round) {
    Shape shape{round % 2 == 0, false, false, round == 3};
    AutRef a(random_machine(rng, shape));
    for (const char *name : classes) {
      SCOPED_TRACE(name);
      if (shape.transducer && std::string(name).find("put ") == std::string::npos &&
          strstr("indexed const indexed epsilon grouped", name) != nullptr)
        continue;
      AutRef stored(AUTAsClass(aut_retain(a.get()), AUTImportClass(name, "test")));
      AUTDump(dir.file("a.aut").c_str(), stored.get());
      std::vector<std::string> files = {"a.aut"};
      if (std::string(name) == "basic" || std::string(name) == "prune") {
        write_file(dir.file("swapped.aut"), other_byte_order(read_file(dir.file("a.aut"))));
        files.push_back("swapped.aut");
      }
      for (const std::string &file : files) {
        round_trip(file, "b.aut", shape.transducer, {"-i", "in.lab", "-o", "out.lab"});
        AutRef loaded(AUTLoad(dir.file(file).c_str()));
        AutRef back(AUTLoad(dir.file("b.aut").c_str()));
        EXPECT_EQ(without_count(aut_to_text(back.get())), start_first(loaded.get())) << file;
      }
    }
  }
  // A replace machine (text header) prints as its expansion.
  Aut **items = (Aut **)calloc(4, sizeof(Aut *));
  items[3] = aut_from_text("0 -> 1 1\n1 -> 2 2/0.5\nfinal 2\n");
  AutRef top(aut_from_text("0 -> 1 3\n1 -> 2 6\nfinal 2 1.5\n"));
  AutRef replace(RWTMakeReplace(aut_retain(top.get()), RWTAutArrayCreate(items, 4), AUTConsume));
  AUTDump(dir.file("r.aut").c_str(), replace.get());
  EXPECT_EQ(read_file(dir.file("r.aut")).substr(0, 12), "AUT/replace\n");
  EXPECT_EQ(round_trip("r.aut", "b.aut", false, {"-i", "in.lab"}),
            "# acceptor\n0 1 <epsilon>\n1 2 a\n2 3 b 0.5\n3 4 <epsilon>\n4 5 c\n5 1.5\n");
}

TEST_F(Autprint, StartElsewhereAndNoStart) {
  // The start trades numbers with state 0; the machine reads the same.
  AutRef a(aut_from_text("transducer\nstart 2\n0 -> 1 1:2\n2 -> 0 3:4/-0.25\nfinal 1 0.1\n"));
  AUTDump(dir.file("a.aut").c_str(), a.get());
  EXPECT_EQ(round_trip("a.aut", "b.aut", true, {}),
            "# transducer: compile with autcompile -t\n"
            "# the start is state 2 of the file; its state 0 is 2 here\n"
            "0 2 3 4 -0.25\n1 0.1\n2 1 1 2\n");
  AutRef swapped(AUTLoad(dir.file("b.aut").c_str()));
  EXPECT_EQ(aut_to_text(swapped.get()),
            "transducer\nstates 3\nstart 0\n0 -> 2 3:4/-0.25\nfinal 1 0.100000001\n"
            "2 -> 1 1:2\n");
  // A machine without states (nor start).
  AutRef none(AUTNewEmpty(0, &aut_basic_class));
  AUTDump(dir.file("a.aut").c_str(), none.get());
  EXPECT_EQ(round_trip("a.aut", "b.aut", false, {}), "# acceptor\n");
  EXPECT_EQ(read_file(dir.file("b.aut")), read_file(dir.file("a.aut")));
}

// Every complete path of at most max_arcs arcs: (input, output, cost), the
// cost summed arc by arc as the search sums it.
typedef std::tuple<float, std::string, std::string> Path;

std::string numbers(const std::vector<int> &labels) {
  std::string s;
  for (int l : labels)
    if (l != 0) s += (s.empty() ? "" : " ") + std::to_string(l);
  return s.empty() ? "<epsilon>" : s;
}

void enumerate(Aut *a, int s, float cost, std::vector<int> *in, std::vector<int> *out,
               int max_arcs, std::vector<Path> *paths) {
  float f = a->cls->final(a, s);
  if (f != kAutInfinity) paths->emplace_back((float)((double)cost + f), numbers(*in), numbers(*out));
  if (max_arcs == 0) return;
  AutArcIter it = aut_arcs_open(a, s);
  for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) {
    in->push_back(arc->in);
    out->push_back(arc->out);
    enumerate(a, arc->dest, (float)((double)cost + arc->cost), in, out, max_arcs - 1, paths);
    in->pop_back();
    out->pop_back();
  }
  aut_arcs_close(&it);
}

TEST_F(Autprint, CheapestPathsMatchEveryPathEnumerated) {
  std::mt19937 rng(5);
  constexpr int kMaxArcs = 12;
  constexpr float kLeastCycleCost = 0.25f;  // positive costs on cyclic machines
  for (int round = 0; round < 60; ++round) {
    Shape shape{round % 2 == 0, round % 3 != 0, round % 3 == 1, false};
    AutRef a(random_machine(rng, shape));
    AUTDump(dir.file("a.aut").c_str(), a.get());
    std::vector<Path> all;
    std::vector<int> in, out;
    enumerate(a.get(), 0, 0.0f, &in, &out, kMaxArcs, &all);
    std::sort(all.begin(), all.end());
    const size_t n = 1 + (size_t)round % 9;
    RunResult r = run("autprint", {"-n", std::to_string(n), "a.aut"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Path> listed;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
      ASSERT_EQ(f.size(), shape.transducer ? 3u : 2u) << line;
      listed.emplace_back(strtof(f.back().c_str(), nullptr), f[0], shape.transducer ? f[1] : f[0]);
    }
    // The enumeration holds every path of an acyclic machine, and every
    // path of a cyclic one that costs less than the longer paths can.
    SCOPED_TRACE(aut_to_text(a.get()) + r.out);
    if (shape.acyclic) {
      ASSERT_EQ(listed.size(), std::min(n, all.size()));
    }
    for (size_t i = 0; i < listed.size(); ++i) {
      if (!shape.acyclic && std::get<0>(listed[i]) >= (kMaxArcs + 1) * kLeastCycleCost) break;
      ASSERT_LT(i, all.size());
      EXPECT_EQ(std::get<0>(listed[i]), std::get<0>(all[i])) << i;
      EXPECT_NE(std::find(all.begin(), all.end(), listed[i]), all.end()) << i;
    }
  }
}

// The listing is the search's own list, path for path and in its order:
// each path spelled here the plain way, by walking its entries back to the
// start, on machines whose many paths of equal cost share long prefixes and
// part from each other at every depth (transducers with epsilons on one
// side, so that the two sides' texts grow unevenly).
TEST_F(Autprint, ListingIsTheSearchsPathsInItsOrder) {
  std::mt19937 rng(11);
  for (int round = 0; round < 24; ++round) {
    Shape shape{round % 2 == 0, false, false, false};
    AutRef a(random_machine(rng, shape));
    if (round % 3 != 0) {  // costless: every path as cheap as the next
      AutRef costless(AUTNewEmpty(a->type, &aut_basic_class));
      Aut *c = costless.get();
      const int n = AUTStateCount(a.get());
      c->cls->addstates(c, n);
      c->cls->setstart(c, 0);
      for (int st = 0; st < n; ++st) {
        AutArc *arcs;
        const int k = a->cls->arcs(a.get(), st, &arcs);
        std::vector<AutArc> copy(arcs, arcs + k);
        for (AutArc &arc : copy) arc.cost = 0.0f;
        if (k > 0) c->cls->addarcs(c, st, copy.data(), k);
        if (a->cls->final(a.get(), st) != kAutInfinity) c->cls->setfinal(c, st, 0.0f);
      }
      a.reset(costless.release());
    }
    AUTDump(dir.file("a.aut").c_str(), a.get());
    const int n = 40 + 60 * (round % 5);
    RunResult r = run("autprint", {"-n", std::to_string(n), "a.aut"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::string expected;
    AutRef view(AUTComputePotentials(a.get(), AUTPotentialToFinal, AUTDelay));
    DSTPool *pool = DSTPoolCreate(sizeof(SsspEntry), 64);
    for (SsspEntry *e = sssp(view.get(), nullptr, n, kAutInfinity, INT_MAX, pool); e; e = e->next) {
      std::vector<int> in, out;
      for (const SsspEntry *p = e->pred; p->pred != nullptr; p = p->pred) {
        in.insert(in.begin(), p->arc.in);
        out.insert(out.begin(), p->arc.out);
      }
      expected += numbers(in) + "\t" + (shape.transducer ? numbers(out) + "\t" : "");
      expected += std::to_string(e->distance) + "\n";
    }
    DSTPoolFree(pool);
    // The costs are compared as numbers, the strings as text.
    std::string listed;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t tab = line.rfind('\t');
      listed += line.substr(0, tab + 1) +
                std::to_string(strtof(line.c_str() + tab + 1, nullptr)) + "\n";
    }
    SCOPED_TRACE(aut_to_text(a.get()));
    EXPECT_EQ(listed, expected) << round;
  }
}

// Costs that only an exact text carries, -0 first: the text keeps its sign
// (an omitted cost reads back as +0) and autcompile gives the same file;
// so do the largest finite costs.
TEST_F(Autprint, CostsComeBackWithTheirSign) {
  AutRef a(aut_from_text("0 -> 1 1/-0\n1 -> 2 2/1e-45\n2 -> 3 1/-3e38\nfinal 3 -0\n"
                         "final 1 0.1\n3 -> 4 1/3.4028235e38\nfinal 4 -3.4028235e38\n"));
  ASSERT_TRUE(std::signbit(a->cls->final(a.get(), 3)));
  AUTDump(dir.file("a.aut").c_str(), a.get());
  EXPECT_EQ(round_trip("a.aut", "b.aut", false, {}),
            "# acceptor\n0 1 1 -0\n1 2 2 1.4013e-45\n1 0.1\n2 3 1 -3e+38\n"
            "3 4 1 3.4028235e+38\n3 -0\n4 -3.4028235e+38\n");
  EXPECT_EQ(read_file(dir.file("b.aut")), read_file(dir.file("a.aut")));
}

// A path whose costs add up past the largest float costs +Infinity, which is
// no path: the listing stops before it, whether a cycle (here a loop of
// 3e38) or a chain of large costs makes it.
TEST_F(Autprint, PathsThatCostInfinityAreNoPaths) {
  const struct {
    const char *text;
    const char *listed;  // by -n 3
  } cases[] = {
      {"0 1 a 3e38\n1 1 a 3e38\n1\n", "a\t3e+38\n"},
      {"0 1 a\n1 2 b 3.4028235e38\n2 3.4028235e38\n", ""},
      {"0 1 a\n1 2 b 3.4028235e38\n2 3.4028235e38\n1 5\n", "a\t5\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir.file("m.txt"), c.text);
    ASSERT_EQ(run("autcompile", {"-i", "in.lab", "-F", "m.aut", "m.txt"}).status, 0);
    RunResult r = run("autprint", {"-n", "3", "-i", "in.lab", "m.aut"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.listed);
  }
}

// Path strings read back: each one, compiled as a plain string (tamexpr -x,
// -2 for the two-byte character) with the same label file, is the path's
// labels again, also where a name is one of the characters that symbol
// strings escape.
TEST_F(Autprint, PathStringsCompileBackToTheirLabels) {
  write_file(dir.file("esc.lab"),
             "<epsilon>\t0\na\t1\n\\\t2\n[\t3\n]\t4\n<\t5\n>\t6\nlong\t7\n\xc3\xa9\t8\n");
  AutRef t(aut_from_text("transducer\n0 -> 1 1:2\n1 -> 2 2:0\n2 -> 11 2:0\n11 -> 3 3:7/1\n"
                         "3 -> 4 4:4\n4 -> 5 5:2\n5 -> 6 6:8\nfinal 6\n"
                         "0 -> 9 7:5/2\n9 -> 10 8:6\nfinal 10\n"));
  AUTDump(dir.file("t.aut").c_str(), t.get());
  RunResult r = run("autprint", {"-n", "2", "-i", "esc.lab", "t.aut"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "a\\\\\\\\\\[\\]\\<\\>\t\\\\[long]\\]\\\\\xc3\xa9\t1\n"
            "[long]\xc3\xa9\t\\<\\>\t2\n");
  const std::vector<std::pair<Labels, Labels>> paths = {{{1, 2, 2, 3, 4, 5, 6}, {2, 7, 4, 2, 8}},
                                                        {{7, 8}, {5, 6}}};
  std::istringstream lines(r.out);
  for (const auto &[in, out] : paths) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    ASSERT_EQ(fields.size(), 3u) << line;
    for (int side = 0; side < 2; ++side) {
      SCOPED_TRACE(fields[side]);
      RunResult c =
          run("tamexpr", {"-l", "esc.lab", "-2", "-x", "-s", fields[side], "-F", "s.aut"});
      ASSERT_EQ(c.status, 0) << c.err;
      EXPECT_EQ(c.err, "");
      AutRef s(AUTLoad(dir.file("s.aut").c_str()));
      EXPECT_EQ(aut_language(s.get(), 8), (std::map<Labels, float>{{side ? out : in, 0.0f}}));
    }
  }
}

TEST_F(Autprint, PathsAsSymbolStrings) {
  AutRef a(aut_from_text("transducer\n0 -> 1 1:4/0.5\n1 -> 2 4:0\n2 -> 3 3:1\n3 -> 4 5:2\n"
                         "final 4 0.25\n0 -> 5 0:0/2\nfinal 5\n"));
  AUTDump(dir.file("a.aut").c_str(), a.get());
  RunResult r = run("autprint", {"-n", "5", "-i", "in.lab", "-o", "out.lab", "a.aut"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\\[[xy]\xc3\xa9\t[long]AB\t0.75\n<epsilon>\t<epsilon>\t2\n");
  // An acceptor's paths: one string each.
  AutRef b(aut_from_text("0 -> 1 3\n1 -> 2 6/1\nfinal 2\nfinal 1 3\n"));
  AUTDump(dir.file("b.aut").c_str(), b.get());
  r = run("autprint", {"-n", "3", "-i", "in.lab", "b.aut"});
  EXPECT_EQ(r.out, "[xy]c\t1\n[xy]\t3\n");
}

TEST_F(Autprint, BadInputAndLabelsThatCannotBeWritten) {
  write_file(dir.file("dup.lab"), "<epsilon>\t0\na\t1\na\t7\n#\t2\n");
  write_file(dir.file("junk.aut"), "hello\n");
  AutRef a(aut_from_text("0 -> 1 9\nfinal 1\n"));
  AUTDump(dir.file("nine.aut").c_str(), a.get());
  AutRef alt(aut_from_text("0 -> 1 7\nfinal 1\n"));
  AUTDump(dir.file("seven.aut").c_str(), alt.get());
  AutRef hash(aut_from_text("0 -> 1 2\nfinal 1\n"));
  AUTDump(dir.file("hash.aut").c_str(), hash.get());
  // The cheapest path is printed; the next one stops the run.
  AutRef out70(aut_from_text("transducer\n0 -> 1 1:1\n0 -> 2 1:70/1\nfinal 1\nfinal 2\n"));
  AUTDump(dir.file("out70.aut").c_str(), out70.get());
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the start of standard error
  } cases[] = {
      {{"-i", "in.lab", "nine.aut"}, "autprint: label 9 has no name in in.lab\n"},
      // A path too: a label without a name is not written as "[9]", which
      // reads back as the symbol named "9".
      {{"-n", "1", "-i", "in.lab", "nine.aut"}, "autprint: label 9 has no name in in.lab\n"},
      {{"-n", "3", "-i", "in.lab", "-o", "out.lab", "out70.aut"},
       "autprint: label 70 has no name in out.lab\n"},
      {{"-i", "dup.lab", "seven.aut"},
       "autprint: label 7 is an alternate encoding of \"a\" in dup.lab, which autcompile reads "
       "as 1\n"},
      {{"-i", "dup.lab", "hash.aut"},
       "autprint: label 2 is named \"#\" in dup.lab, which autcompile reads otherwise\n"},
      {{"nosuch.aut"}, "ERROR: open failed, file=\"nosuch.aut\" -- AUTLoad.\n"},
      {{"junk.aut"}, "ERROR: bad AUT header, file=\"junk.aut\" -- AUTLoad.\n"},
      {{"-i", "nosuch.lab", "nine.aut"}, "Can't open nosuch.lab  (input line 0)\nExiting.\n"},
      {{"-n", "0", "nine.aut"}, "autprint: bad path count \"0\" (a number 1..1000000)\nusage: "},
      {{"-n", "x", "nine.aut"}, "autprint: bad path count \"x\" (a number 1..1000000)\nusage: "},
      {{"-x", "nine.aut"}, "autprint: invalid option -- 'x'\nusage: "},
      {{"nine.aut", "nine.aut"}, "usage: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = run("autprint", c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(r.out.find("[70]"), std::string::npos);
  }
}

}  // namespace
