// tamgrammar end to end: grammars to the start symbol's language, the start
// restriction, progress output, skipped lines and refused grammars.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/aut_lang.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kUsage =
    "Tamsel Version 3.0\n\n\nUSAGE: tamgrammar: -l basicLabels\n\t[-S superClassLabels]\n\t[-d "
    "(debug)]\n\t[-2 (two byte)]\n\t[-[h?] (print this summary)]\n \t[-F outputFile]\n\t[-v (show "
    "lines being compiled)]\n\t[-s (don't set start state)]\n\t[grammar file]\n";

// Letters are labels 1 to 26; the non-terminals follow.
const char *kNonterminals[] = {"S", "NP", "VP", "T"};

std::string label_file() {
  std::string text = "<epsilon>\t0\n";
  for (char c = 'a'; c <= 'z'; ++c) text += std::string(1, c) + "\t" + std::to_string(c - 'a' + 1) + "\n";
  int n = 30;
  for (const char *name : kNonterminals) text += std::string(name) + "\t" + std::to_string(n++) + "\n";
  return text;
}

Labels labels(const std::string &s) {
  Labels out;
  for (char c : s) out.push_back(c - 'a' + 1);
  return out;
}

std::map<Labels, float> words(const std::map<std::string, float> &ws) {
  std::map<Labels, float> out;
  for (const auto &[w, c] : ws) out[labels(w)] = c;
  return out;
}

typedef std::map<int, float> StateCosts;

// Closes the states over epsilon arcs, keeping each state's cheapest cost.
void epsilon_closure(Aut *a, StateCosts *states) {
  std::vector<int> work;
  for (const auto &[s, c] : *states) work.push_back(s);
  while (!work.empty()) {
    const int s = work.back();
    work.pop_back();
    AutArcIter it = aut_arcs_open(a, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) {
      if (arc->in != 0) continue;
      const float c = (*states)[s] + arc->cost;
      auto found = states->find(arc->dest);
      if (found == states->end() || c < found->second) {
        (*states)[arc->dest] = c;
        work.push_back(arc->dest);
      }
    }
    aut_arcs_close(&it);
  }
}

// The accepted strings of at most max_length labels with their cheapest
// costs, extending only prefixes that some path reads (so that large
// alphabets cost nothing).
void grow(Aut *a, const StateCosts &states, Labels *word, int max_length,
          std::map<Labels, float> *out) {
  float best = kAutInfinity;
  std::map<int, StateCosts> next;
  for (const auto &[s, c] : states) {
    const float f = a->cls->final(a, s);
    if (f != kAutInfinity && c + f < best) best = c + f;
    AutArcIter it = aut_arcs_open(a, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) {
      if (arc->in == 0) continue;
      StateCosts &n = next[arc->in];
      auto found = n.find(arc->dest);
      if (found == n.end() || c + arc->cost < found->second) n[arc->dest] = c + arc->cost;
    }
    aut_arcs_close(&it);
  }
  if (best != kAutInfinity) (*out)[*word] = best;
  if ((int)word->size() == max_length) return;
  for (auto &[label, n] : next) {
    epsilon_closure(a, &n);
    word->push_back(label);
    grow(a, n, word, max_length, out);
    word->pop_back();
  }
}

std::map<Labels, float> language(Aut *a, int max_length) {
  std::map<Labels, float> out;
  const int start = a->cls->start(a);
  if (start == -1) return out;
  StateCosts states = {{start, 0.0f}};
  epsilon_closure(a, &states);
  Labels word;
  grow(a, states, &word, max_length, &out);
  return out;
}

class Tamgrammar : public testing::Test {
 protected:
  TempDir dir;
  Tamgrammar() { write_file(dir.file("g.lab"), label_file()); }
  RunResult run(const std::string &grammar, std::vector<std::string> more = {}) {
    write_file(dir.file("g.txt"), grammar);
    std::vector<std::string> args = {"-l", "g.lab", "-F", "g.aut"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("g.txt");
    RunOptions options;
    options.cwd = dir.path();
    return run_program("tamgrammar", args, options);
  }
  AutRef result() { return AutRef(AUTLoad(dir.file("g.aut").c_str())); }
};

TEST_F(Tamgrammar, LanguagesOfGrammars) {
  struct Case {
    const char *grammar;
    int max_length;
    std::map<std::string, float> language;
  } cases[] = {
      // Only the start symbol's rules lead into the others.
      {"[S] -> [NP] [VP]\n[NP] -> the dog | a cat\n[VP] -> runs | sleeps\n[T] -> x\n",
       12,
       {{"thedogruns", 0}, {"thedogsleeps", 0}, {"acatruns", 0}, {"acatsleeps", 0}}},
      // Right recursion, with the cost of the recursive rule.
      {"[S] -> a [S]<1>\n[S] -> b\n", 3, {{"b", 0}, {"ab", 1}, {"aab", 2}}},
      // Left recursion, and a rule of another non-terminal used in a body.
      {"[S] -> [S] a | [T]\n[T] -> b c\n", 4, {{"bc", 0}, {"bca", 0}, {"bcaa", 0}}},
      // Equal labels at different costs, across rules and within one: the
      // cheapest of each string counts.
      {"[S] -> a <1> b | a <2> c\n[S] -> a b <3>\n[S] -> a <2> c\n[S] -> a <0.5> c\n",
       3,
       {{"ab", 1}, {"ac", 0.5}}},
      // Mutual recursion and an empty rule.
      {"[S] -> a [T] | [<epsilon>]\n[T] -> b [S]\n", 4, {{"", 0}, {"ab", 0}, {"abab", 0}}},
      // The rule's machine is checked for loops, not its text: a closure that
      // the rest of the right side takes away leaves none.
      {"[S] -> (a)@((a)*)\n", 3, {{"a", 0}}},
      {"[S] -> (a)&((a)*) b\n", 3, {{"ab", 0}}},
      {"[S] -> ([<epsilon>])* b\n", 3, {{"b", 0}}},
      {"[S] -> ((a)*)-((a)*)\n[S] -> c\n", 3, {{"c", 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.grammar);
    RunResult r = run(c.grammar);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    AutRef a = result();
    EXPECT_EQ(a->type, 0);
    EXPECT_EQ(language(a.get(), c.max_length), words(c.language));
  }
}

// Labels go up to 2147483647: non-terminals and terminals numbered in the
// millions and billions compile like small ones.
TEST_F(Tamgrammar, LargeLabels) {
  const int largest = 2000000000;
  write_file(dir.file("g.lab"), "<epsilon> 0\na 1\nb 2\nS 5000000\nc 2000000000\n");
  RunResult r = run("[S] -> a [S]\n[S] -> b\n[S] -> c\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(language(result().get(), 2), (std::map<Labels, float>{{{2}, 0.0f},
                                                                   {{largest}, 0.0f},
                                                                   {{1, 2}, 0.0f},
                                                                   {{1, largest}, 0.0f}}));
}

// Grammars that reuse their non-terminals, and deep chains of them: each
// level of N_i -> N_(i+1) a | N_(i+1) b b doubles the copies of the levels
// below it, and the chain nests 300 calls.
TEST_F(Tamgrammar, SharedNonterminalsAndDeepChains) {
  std::string labels = "<epsilon>\t0\n";
  for (char c = 'a'; c <= 'z'; ++c)
    labels += std::string(1, c) + "\t" + std::to_string(c - 'a' + 1) + "\n";
  for (int i = 0; i <= 300; ++i)
    labels += "N" + std::to_string(i) + "\t" + std::to_string(100 + i) + "\n";
  write_file(dir.file("g.lab"), labels);
  const int levels = 11;
  std::string shared;
  for (int i = 0; i < levels; ++i)
    shared += "[N" + std::to_string(i) + "] -> [N" + std::to_string(i + 1) + "] a | [N" +
              std::to_string(i + 1) + "] b b\n";
  shared += "[N" + std::to_string(levels) + "] -> c\n";
  std::map<std::string, float> want = {{"c", 0}};
  for (int i = 0; i < levels; ++i) {
    std::map<std::string, float> longer;
    for (const auto &[w, cost] : want) longer[w + "a"] = longer[w + "bb"] = cost;
    want.swap(longer);
  }
  RunResult r = run(shared);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(language(result().get(), 2 * levels + 1), words(want));

  std::string chain;
  for (int i = 0; i < 300; ++i)
    chain += "[N" + std::to_string(i) + "] -> a [N" + std::to_string(i + 1) + "]\n";
  chain += "[N300] -> b <1>\n";
  r = run(chain);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(language(result().get(), 301), words({{std::string(300, 'a') + "b", 1}}));
}

TEST_F(Tamgrammar, WithoutStartRestrictionNothingIsAccepted) {
  RunResult r = run("[S] -> a [S]\n[S] -> b\n", {"-s"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(AUTStateCount(result().get()), 0);
}

TEST_F(Tamgrammar, ProgressAndSkippedLines) {
  RunResult r = run("[S] -> [NP] x\nNP VP\n[NP] -> y\n[S] [T] -> z\n[T] -> w\n", {"-v"});
  ASSERT_EQ(r.status, 0);
  const std::string bs11(11, '\b');
  EXPECT_EQ(r.err, bs11 + "Rule 1" + "Missing \"->\" in rule starting: NP VP  (input line 2)\n" +
                       bs11 + "Rule 2" +
                       "Inappropriate lefthand side in rule starting: [S] [T]  (input line 4)\n" +
                       bs11 + "Rule 3" + std::string(19, '\b') + "Dumping...Done\n");
  EXPECT_EQ(language(result().get(), 3), words({{"yx", 0}}));
}

TEST_F(Tamgrammar, NoRuleNoMachine) {
  write_file(dir.file("g.aut"), "old");
  RunResult r = run("# only a comment\n\n# another\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "No machine built  (input line 3)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir.file("g.aut")), "old");
}

TEST_F(Tamgrammar, StandardInputAndOutput) {
  RunOptions options;
  options.cwd = dir.path();
  options.stdin_text = "[S] -> a b\n";
  RunResult r = run_program("tamgrammar", {"-l", "g.lab"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(dir.file("out.aut"), r.out);
  AutRef a(AUTLoad(dir.file("out.aut").c_str()));
  EXPECT_EQ(language(a.get(), 3), words({{"ab", 0}}));
}

TEST_F(Tamgrammar, RefusedGrammarsAndBadRuns) {
  const std::string scc = "ERROR: SCC grammar not right or left recursive -- grammar of "
                          "non-terminals: \n              ";
  const std::string closure =
      "Loops (as * and + make) are not allowed in grammar rules; repeat by right recursion, as "
      "[X] -> a [X] | a: ";
  struct Case {
    const char *name;
    std::string grammar;
    std::vector<std::string> args;  // null: the default run
    std::string err;
  } cases[] = {
      {"recursion in the middle", "[S] -> a [S] b\n[S] -> c\n", {}, scc + "S  -- RWTCfCompile.\n"},
      {"left and right recursion in one group", "[S] -> a [T] | c\n[T] -> [S] b\n", {},
       scc + "T S  -- RWTCfCompile.\n"},
      // A rule that repeats is refused at its line, before the lines after it.
      {"a loop in a rule", "[S] -> (a)* b\n", {}, closure + "[S] -> (a)* b (input line 1)\nExiting.\n"},
      {"a loop in one rule of several", "[S] -> a\n[S] -> (a)* b\n[S] -> c\n", {},
       closure + "[S] -> (a)* b (input line 2)\nExiting.\n"},
      {"a plus closure", "# start\n[S] -> [NP] ([VP])+\n[NP] -> a\n", {},
       closure + "[S] -> [NP] ([VP])+ (input line 2)\nExiting.\n"},
      {"a complement", "[S] -> a\n[S] -> !(a)\n", {},
       closure + "[S] -> !(a) (input line 2)\nExiting.\n"},
      {"no label file", "[S] -> a\n", {"-F", "g.aut", "g.txt"}, kUsage},
      {"an input that cannot be opened", "", {"-l", "g.lab", "missing.txt"},
       "Can't open missing.txt  (input line 0)\nExiting.\n"},
      // A label file that the label set takes (a blank line as line 6, a
      // third column) names the non-terminals of the refused group.
      {"a label file with a blank line and a third column", "[S] -> a [S] b\n[S] -> c\n",
       {"-l", "g2.lab", "-F", "g.aut", "g.txt"}, scc + "S  -- RWTCfCompile.\n"},
  };
  std::string loose = label_file();
  loose.insert(loose.find("e\t5\n"), "\n");
  loose.insert(loose.find("\n", loose.find("S\t30")), "\tstart");
  write_file(dir.file("g2.lab"), loose);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r;
    if (c.args.empty()) {
      r = run(c.grammar);
    } else {
      write_file(dir.file("g.txt"), c.grammar);
      RunOptions options;
      options.cwd = dir.path();
      r = run_program("tamgrammar", c.args, options);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
