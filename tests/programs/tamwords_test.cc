// tamwords end to end: lexicons to automata and maps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "automaton/files.h"
#include "toolkit/toolkit.h"
#include "tests/support/aut_lang.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kBanner =
    "Tamsel Version 3.0\n\n\nUSAGE: tamwords: -l basicLabels\n\t[-S superClassLabels]\n\t[-d "
    "(debug)]\n\t[-2 (two byte)]\n\t[-[h?] (print this summary)]\n \t[-m (buildMap)]\n\t[-M "
    "(use context-dependent compiler to build map)]\n\t[-F outputFile]\n\t[-v (show lines being "
    "compiled)]\n";
const std::string kUsage =
    kBanner + "\t[-s entries in lines are strings, not regexps]\n\t[lexicon file]\n\n";
const std::string kUsageWithoutLabels =
    kBanner + "\t[-s (entries in lines are strings, not regexps)]\n\t[lexicon file]\n\n";

// Labels of the fixture: one-character names, and "xy" 20.
const std::map<char, int> kLabel = {{'a', 1}, {'c', 2},  {'d', 3},  {'g', 4}, {'o', 5},
                                    {'r', 6}, {'s', 7},  {'t', 8},  {'x', 9}, {'.', 10}};
const char kLabels[] =
    "<epsilon>\t0\na\t1\nc\t2\nd\t3\ng\t4\no\t5\nr\t6\ns\t7\nt\t8\nx\t9\n.\t10\nxy\t20\n";

Labels labels(const std::string &s) {
  Labels out;
  for (char c : s) out.push_back(kLabel.at(c));
  return out;
}

typedef std::map<Labels, float> Outputs;

Outputs costs(const std::map<std::string, float> &strings) {
  Outputs o;
  for (const auto &[s, w] : strings) o[labels(s)] = w;
  return o;
}

class Tamwords : public testing::Test {
 protected:
  TempDir dir;
  Tamwords() { write_file(dir.file("w.lab"), kLabels); }
  RunResult run(std::vector<std::string> args, const std::string &input = "") {
    RunOptions options;
    options.cwd = dir.path();
    options.stdin_text = input;
    return run_program("tamwords", args, options);
  }
  // Compiles the lexicon with the options into w.aut and loads it; fails the
  // test when the run does not succeed with the expected standard error.
  AutRef compile(const std::string &lexicon, std::vector<std::string> options = {},
                 const std::string &err = "") {
    write_file(dir.file("lex.txt"), lexicon);
    std::vector<std::string> args = {"-l", "w.lab", "-F", "w.aut"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("lex.txt");
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
    return AutRef(AUTLoad(dir.file("w.aut").c_str()));
  }
};

TEST_F(Tamwords, LexiconOfExpressions) {
  AutRef w = compile("cat\ndog<1.5>\n# nouns\nc a t s\n\n(d|c)o g\n");
  EXPECT_EQ(w->type, 0);
  EXPECT_EQ(aut_language(w.get(), 5),
            costs({{"cat", 0}, {"dog", 0}, {"cats", 0}, {"cog", 0}}));
  // A costless acceptor is written determinized and minimized.
  EXPECT_EQ(AUTQueryProps(w.get(), AUTPropInputDeterministic), AUTPropInputDeterministic);
  w = compile("cat\ndog<1.5>\n");
  EXPECT_EQ(aut_language(w.get(), 4), costs({{"cat", 0}, {"dog", 1.5f}}));
}

TEST_F(Tamwords, PlainStrings) {
  // Operators and blanks are characters; brackets name a symbol unless
  // escaped.
  AutRef w = compile("cat\nc[xy]\n\\[x\ng|o\n", {"-s"},
                     "Can't find label \"[\" in label set w (input line 3)\n"
                     "Can't find label \"|\" in label set w (input line 4)\n");
  std::map<Labels, float> expected = costs({{"cat", 0}, {"x", 0}, {"go", 0}});
  expected[{2, 20}] = 0;
  EXPECT_EQ(aut_language(w.get(), 3), expected);
}

// Labels for plain strings: a two-byte symbol, a token, an escaped bracket,
// a symbol with two encodings and one of label 0.
const char kPlainLabels[] =
    "<epsilon> 0\na 1\nc 2\nd 3\ng 4\no 5\n\xc3\xa9 6\nxy 7\n[ 8\ne 9\ne 12\nz 0\n";
// And a class of one character.
const char kPlainClasses[] = "V 1\nV 5\n";

// The defined path for plain strings, run in this process: each line encoded
// and compiled to its chain, the chains united in place, the union
// condensed; the result as the bytes of its file.
std::string defined_plain_strings(const TempDir &dir, const std::vector<std::string> &lines) {
  TamLabelSet *set = nullptr;
  TAMBuildLabelSet(dir.file("p.lab").c_str(), dir.file("p.scl").c_str(), &set, "p");
  tam_regex_labels = set;
  tam_two_byte = 1;
  Aut *u = nullptr;
  for (std::string line : lines) {
    tam_encode_plain_string(line.data());
    Aut *c = TAMCompileString(line.c_str());
    if (u == nullptr) {
      u = c;
    } else {
      u = AUTUnite(u, c, AUTConsume);
      aut_release(c);
    }
  }
  u = TAMCondense(u, AUTConsume);
  AUTDump(dir.file("defined.aut").c_str(), u);
  aut_release(u);
  tam_regex_labels = nullptr;
  tam_two_byte = 0;
  TAMDestroyLabelSet(set);
  return read_file(dir.file("defined.aut"));
}

TEST_F(Tamwords, PlainStringListsAsTheDefinedPathBuildsThem) {
  // Random lists from fixed seeds. Symbols of one label each are built
  // directly, whatever their spelling; a cost other than 0, a symbol of two
  // encodings, a class or a symbol of label 0 sends the whole list down the
  // defined path (each of them in turn). The file is the same either way,
  // byte for byte.
  write_file(dir.file("p.lab"), kPlainLabels);
  write_file(dir.file("p.scl"), kPlainClasses);
  const char *direct[] = {"a", "c", "d", "g", "o", "\xc3\xa9", "[xy]", "\\[", "<0>"};
  const char *defined[] = {"<1.5>", "e", "z", "V"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> lines(1 + rng() % 60);
    for (std::string &line : lines) {
      for (int n = (int)(rng() % 6); n > 0; --n) line += direct[rng() % 9];
      if (line.empty()) line = "a";
    }
    if (seed % 4 == 0) {
      lines[rng() % lines.size()] += defined[rng() % 4];
      // And on a line of its own after a plain symbol, where the reader of
      // the direct symbols meets it (not only after a token).
      lines.insert(lines.begin() + (long)(rng() % lines.size()),
                   std::string("a") + defined[seed / 4 % 4]);
    }
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    write_file(dir.file("lex.txt"), text);
    RunResult r = run({"-2", "-s", "-l", "p.lab", "-S", "p.scl", "-F", "w.aut", "lex.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(read_file(dir.file("w.aut")), defined_plain_strings(dir, lines)) << "seed " << seed;
  }
}

// The defined path of -m, run in this process on the lines as expressions:
// the map closes the raw union of the entries, then is condensed.
Aut *defined_map(const TempDir &dir, const std::vector<std::string> &lines) {
  TamLabelSet *set = nullptr;
  TAMBuildLabelSet(dir.file("w.lab").c_str(), nullptr, &set, "w");
  Aut *lexicon = nullptr;
  for (const std::string &line : lines) {
    Aut *e = TAMCompileRegex(line.c_str(), set);
    if (lexicon == nullptr) {
      lexicon = e;
    } else {
      lexicon = AUTUnite(lexicon, e, AUTConsume);
      aut_release(e);
    }
  }
  Aut *entries = AUTToAcceptor(lexicon, 1, AUTNorm);
  const int n = entries->cls->numstates(entries);
  std::vector<AutArc> arcs;
  for (int s = 0; s < n; ++s) {
    AutArc *a;
    const int k = entries->cls->arcs(entries, s, &a);
    arcs.assign(a, a + k);
    for (AutArc &arc : arcs) arc.cost = 0.0f;
    entries->cls->setarcs(entries, s, arcs.data(), k);
    if (entries->cls->final(entries, s) != kAutInfinity) entries->cls->setfinal(entries, s, 0.0f);
  }
  entries = AUTDeterminizeMode(AUTDropEpsilonsMode(entries, AUTConsume), AUTConsume);
  Aut *singles = AUTNewEmpty(0, &aut_basic_class);
  singles->cls->addstates(singles, 2);
  singles->cls->setfinal(singles, 1, 0.0f);
  for (int i = 0; i < set->count; ++i) {
    const AutArc arc = {set->labels[i], set->labels[i], 0.0f, 1};
    singles->cls->addarcs(singles, 0, &arc, 1);
  }
  Aut *others = AUTDifferenceMode(singles, entries, AUTConsume);
  aut_release(entries);
  lexicon = AUTUnite(lexicon, others, AUTConsume);
  aut_release(others);
  lexicon = TAMCondense(AUTKleene(lexicon, 0, AUTConsume), AUTConsume);
  TAMDestroyLabelSet(set);
  return lexicon;
}

// Empty when the two machines are the same but for their state numbers:
// a state's arcs are told apart by label pair and cost (as in condensed
// machines), and matched from the starts.
std::string same_but_numbering(Aut *a, Aut *b) {
  const int n = a->cls->numstates(a);
  if (a->type != b->type || n != b->cls->numstates(b)) return "type or size";
  std::vector<int> to(n, -1);
  std::vector<int> todo = {a->cls->start(a)};
  to[todo[0]] = b->cls->start(b);
  typedef std::map<std::tuple<int, int, float>, int> Keyed;
  auto keyed = [](Aut *m, int s) {
    Keyed k;
    AutArc *arcs;
    const int na = m->cls->arcs(m, s, &arcs);
    for (int i = 0; i < na; ++i) k[{arcs[i].in, arcs[i].out, arcs[i].cost}] = arcs[i].dest;
    return std::make_pair(k, na);
  };
  for (size_t i = 0; i < todo.size(); ++i) {
    const int s = todo[i], t = to[s];
    if (a->cls->final(a, s) != b->cls->final(b, t)) return "final cost of " + std::to_string(s);
    auto [ka, na] = keyed(a, s);
    auto [kb, nb] = keyed(b, t);
    if (na != nb || (int)ka.size() != na || kb.size() != ka.size())
      return "arc count of " + std::to_string(s);
    for (const auto &[key, d] : ka) {
      auto it = kb.find(key);
      if (it == kb.end()) return "arcs of " + std::to_string(s);
      if (to[d] == -1) {
        to[d] = it->second;
        todo.push_back(d);
      } else if (to[d] != it->second) {
        return "destinations of " + std::to_string(s);
      }
    }
  }
  return (int)todo.size() == n ? "" : "unreached states";
}

TEST_F(Tamwords, MapsMeanWhatTheDefinedPathBuilds) {
  // Random lexicons from fixed seeds: words, pairs of words, words with
  // costs, alternatives. The map built from the compacted lexicon has the
  // defined map's states, arcs and costs; only the state numbers may differ.
  const char *words[] = {"cat", "dog", "do", "cats", "go", "rat", "tar", "as", "s"};
  const char *costs[] = {"<1>", "<0.25>", "<2.5>"};
  for (unsigned seed = 1; seed <= 24; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> lines(1 + rng() % 12);
    for (std::string &line : lines) {
      const std::string w = words[rng() % 9], v = words[rng() % 9];
      switch (rng() % 4) {
        case 0: line = w; break;
        case 1: line = "(" + w + "):(" + v + ")"; break;
        case 2: line = w + costs[rng() % 3]; break;
        default: line = "(" + w + "|" + v + ")" + costs[rng() % 3];
      }
    }
    // Plain words as strings too, where the lexicon is built directly.
    std::vector<std::string> plain(1 + rng() % 12);
    for (std::string &w : plain) w = words[rng() % 9];
    for (const auto &[list, options] : {std::make_pair(lines, std::vector<std::string>{"-m"}),
                                        std::make_pair(plain, std::vector<std::string>{"-s", "-m"})}) {
      std::string text;
      for (const std::string &line : list) text += line + "\n";
      AutRef built = compile(text, options);
      AutRef defined(defined_map(dir, list));
      ASSERT_EQ(same_but_numbering(built.get(), defined.get()), "") << "seed " << seed << "\n"
                                                                     << text;
    }
  }
}

TEST_F(Tamwords, MapsOverWholeTexts) {
  const std::string lexicon = "(d r .):(d o c t o r)\n";
  // The lexicon alone maps only its own entries.
  AutRef w = compile(lexicon);
  EXPECT_EQ(aut_outputs(w.get(), labels("dr.")), costs({{"doctor", 0}}));
  EXPECT_EQ(aut_outputs(w.get(), labels("dr.x")), Outputs{});
  // -m: the closure with every other single label; the entry is optional.
  w = compile(lexicon, {"-m"});
  EXPECT_EQ(aut_outputs(w.get(), labels("dr.x")), costs({{"doctorx", 0}, {"dr.x", 0}}));
  EXPECT_EQ(aut_outputs(w.get(), labels("xdr.dr.")).count(labels("xdoctordoctor")), 1u);
  // -M: the rewrite rule applies wherever the entry matches.
  w = compile(lexicon, {"-M"});
  EXPECT_EQ(aut_outputs(w.get(), labels("dr.x")), costs({{"doctorx", 0}}));
  EXPECT_EQ(aut_outputs(w.get(), labels("xdr.dr.")), costs({{"xdoctordoctor", 0}}));
  // -M implies -m: the same file.
  const std::string alone = read_file(dir.file("w.aut"));
  w = compile(lexicon, {"-m", "-M"});
  EXPECT_EQ(read_file(dir.file("w.aut")), alone);
}

TEST_F(Tamwords, MapKeepsTheCostsOfEntries) {
  AutRef w = compile("(c a t):(d o g)<1>\n", {"-m"});
  EXPECT_EQ(aut_outputs(w.get(), labels("catx")), costs({{"dogx", 1}, {"catx", 0}}));
  w = compile("(c a t):(d o g)<1>\n", {"-M"});
  EXPECT_EQ(aut_outputs(w.get(), labels("catx")), costs({{"dogx", 1}}));
}

TEST_F(Tamwords, MapOverALexiconOfEverySingleLabel) {
  // Every label is an entry: nothing is added and the map is the closure.
  write_file(dir.file("s.lab"), "<epsilon>\t0\na\t1\nc\t2\n");
  write_file(dir.file("lex.txt"), "a\nc\n");
  RunResult r = run({"-m", "-l", "s.lab", "-F", "w.aut", "lex.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  AutRef w(AUTLoad(dir.file("w.aut").c_str()));
  EXPECT_EQ(aut_language(w.get(), 2), costs({{"", 0},
                                              {"a", 0},
                                              {"c", 0},
                                              {"aa", 0},
                                              {"ac", 0},
                                              {"ca", 0},
                                              {"cc", 0}}));
}

TEST_F(Tamwords, ProgressOnStandardError) {
  // 250 lines, line 100 blank: the count shows 200 only.
  std::string lexicon, plain;
  for (int i = 1; i <= 250; ++i) {
    lexicon += i == 100 ? "\n" : "(c a t):(d o g)\n";
    plain += i == 100 ? "\n" : "cat\n";
  }
  write_file(dir.file("lex.txt"), lexicon);
  write_file(dir.file("plain.txt"), plain);
  const std::string b(26, '\b');
  const std::string tail = b + "Compacting..." + b + "Dumping...Done\n";
  struct Case {
    std::vector<std::string> options;
    std::string err;
  } cases[] = {
      {{"-2", "lex.txt"}, b + "200" + tail},  // no map
      {{"-m", "lex.txt"}, b + "200" + "Building map...done\n" + tail},
      {{"-M", "lex.txt"},
       b + "200" + b + "Compacting..." + b + "Compiling rewrite rule...done\n" + tail},
      // Plain strings built directly say the same.
      {{"-s", "plain.txt"}, b + "200" + tail},
      {{"-s", "-m", "plain.txt"}, b + "200" + "Building map...done\n" + tail},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    std::vector<std::string> args = {"-v", "-l", "w.lab", "-F", "w.aut"};
    args.insert(args.begin(), c.options.begin(), c.options.end() - 1);
    args.push_back(c.options.back());
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Tamwords, ProgressCountsPhysicalLines) {
  // A logical line that ends on line 100 shows 100; one that starts on
  // line 200 and ends on 201 shows nothing.
  std::string lexicon;
  for (int i = 1; i <= 201; ++i) lexicon += i == 99 || i == 200 ? "c a\\\n" : "t\n";
  write_file(dir.file("lex.txt"), lexicon);
  RunResult r = run({"-v", "-l", "w.lab", "-F", "w.aut", "lex.txt"});
  EXPECT_EQ(r.status, 0);
  const std::string b(26, '\b');
  EXPECT_EQ(r.err, b + "100" + b + "Compacting..." + b + "Dumping...Done\n");
  AutRef w(AUTLoad(dir.file("w.aut").c_str()));
  EXPECT_EQ(aut_language(w.get(), 3), costs({{"t", 0}, {"cat", 0}}));
}

// A line that holds a NUL byte is reported and skipped: cut at the NUL it
// would lose the rest of its line without a word.
TEST_F(Tamwords, LinesWithNulBytesAreReportedAndSkipped) {
  using namespace std::string_literals;
  for (std::vector<std::string> options : {std::vector<std::string>{}, {"-s"}}) {
    AutRef w = compile("cat\0dog\ngo\nr\\\na\0t\nrat\n"s, options,
                       "NUL byte in line (input line 1)\nNUL byte in line (input line 4)\n");
    EXPECT_EQ(aut_language(w.get(), 3), costs({{"go", 0}, {"rat", 0}}));
  }
  // A lexicon of NUL bytes only: one line reported, no machine.
  unlink(dir.file("w.aut").c_str());
  RunResult r = run({"-l", "w.lab", "-F", "w.aut", "-s"}, std::string(100000, '\0'));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "NUL byte in line (input line 1)\nNo machine built  (input line 49)\n");
  EXPECT_FALSE(file_exists(dir.file("w.aut")));
}

// A cost too large for a float would make the entry's path infinite, which
// is no path: the run stops at the line instead of dropping the entry.
TEST_F(Tamwords, CostsBeyondTheLargestFloatStopTheRun) {
  const std::vector<std::string> too_large = {std::string(42, '9'),
                                              "340282356779733661637539395458142568448"};
  for (const std::string &cost : too_large) {
    for (std::vector<std::string> options : {std::vector<std::string>{}, {"-s"}}) {
      SCOPED_TRACE(cost + (options.empty() ? "" : " -s"));
      write_file(dir.file("lex.txt"), "cat\ndog<" + cost + ">\ngo\n");
      std::vector<std::string> args = {"-l", "w.lab", "-F", "w.aut"};
      args.insert(args.end(), options.begin(), options.end());
      args.push_back("lex.txt");
      RunResult r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Ill-formed cost: " + cost + " (input line 2)\nExiting.\n");
      EXPECT_FALSE(file_exists(dir.file("w.aut")));
    }
  }
  // The largest float is a cost.
  AutRef w = compile("dog<340282356779733661637539395458142568447>\n", {"-s"});
  EXPECT_EQ(aut_language(w.get(), 3), costs({{"dog", 0x1.fffffep+127f}}));
}

TEST_F(Tamwords, NoEntryNoMachine) {
  RunResult r = run({"-l", "w.lab", "-F", "w.aut"}, "# nothing\n\n   \n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "No machine built  (input line 3)\n");
  EXPECT_FALSE(file_exists(dir.file("w.aut")));
  // Standard input and output otherwise.
  r = run({"-l", "w.lab"}, "cat\n");
  EXPECT_EQ(r.status, 0);
  compile("cat\n");
  EXPECT_EQ(r.out, read_file(dir.file("w.aut")));
}

TEST_F(Tamwords, FailuresStopWithStatusOne) {
  mkdir(dir.file("folder").c_str(), 0700);
  write_file(dir.file("lex.txt"), "cat\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-F", "w.aut", "-m", "lex.txt"}, kUsageWithoutLabels},
      {{"-h", "-l", "w.lab"}, kUsage},
      {{"-l", "w.lab", "-F", "w.aut", "missing.txt"},
       "Can't open missing.txt  (input line 0)\nExiting.\n"},
      {{"-l", "w.lab", "-F", "w.aut", "folder"}, "Can't read folder  (input line 0)\nExiting.\n"},
      // The rule compiler needs a mapping transducer.
      {{"-M", "-l", "w.lab", "-F", "w.aut", "lex.txt"},
       "ERROR: aut5 must be a transducer -- RWTRewrite.\n"},
      // Plain strings are acceptors: refused before anything is compiled.
      {{"-s", "-M", "-l", "w.lab", "-F", "w.aut", "lex.txt"},
       "tamwords: -s and -M cannot be combined: plain strings give -M no mapping\n" + kUsage},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir.file("w.aut")));
  }
  // A syntax error ends the run at its line.
  write_file(dir.file("lex.txt"), "cat\nc||a\n");
  RunResult r = run({"-l", "w.lab", "-F", "w.aut", "lex.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, 24), "parse error line 2, appr");
  EXPECT_FALSE(file_exists(dir.file("w.aut")));
  // An unknown letter: getopt's complaint, then the usage.
  r = run({"-x", "-l", "w.lab"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tamwords: invalid option -- 'x'\n" + kUsage);
}

}  // namespace
