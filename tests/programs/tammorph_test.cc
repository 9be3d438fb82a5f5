// tammorph end to end: paradigms and a lexicon of stems to one automaton of
// word forms.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/aut_lang.h"
#include "tests/support/aut_text.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kUsage =
    "Tamsel Version 3.0\n\n\nUSAGE: tammorph: -l basicLabels\n\t[-S superClassLabels]\n\t[-d "
    "(debug)]\n\t[-2 (two byte)]\n\t[-[h?] (print this summary)]\n \t-p paradigm-file\n\t[-F "
    "outputFile]\n\t[-v (show lines being compiled)]\n\t[lexicon file]\n\n";

// The fixture's labels, numbered from 1 in this order; "<sigma>" holds them
// all (class labels and tags too, which derivation needs).
const std::vector<std::string> kNames = {
    "a", "b", "c", "d", "e", "g", "h", "i", "k", "l", "m", "n", "o", "p", "r", "s", "t", "u",
    "w", "x", "Nreg", "Nes", "Vreg", "+pl", "+sg", "+past", "+inf"};

// The labels of a blank-separated list of names.
Labels words(const std::string &text) {
  std::map<std::string, int> number;
  for (size_t i = 0; i < kNames.size(); ++i) number[kNames[i]] = (int)i + 1;
  Labels out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(number.at(w));
  return out;
}

// Every path of at most max_arcs arcs from the start to a final cost, by
// its labels (epsilons left out), with the cheapest cost: the language of
// an acyclic machine, walked without enumerating strings.
std::map<Labels, float> paths(Aut *aut, int max_arcs = 16) {
  std::map<Labels, float> out;
  Labels word;
  std::function<void(int, float, int)> walk = [&](int s, float cost, int depth) {
    const float f = aut->cls->final(aut, s);
    if (f != kAutInfinity) {
      auto [it, fresh] = out.emplace(word, cost + f);
      if (!fresh && cost + f < it->second) it->second = cost + f;
    }
    if (depth == max_arcs) return;
    std::vector<AutArc> arcs;
    AutArcIter it = aut_arcs_open(aut, s);
    for (const AutArc *a; !aut_arc_done(a = aut_arc_next(&it));) arcs.push_back(*a);
    aut_arcs_close(&it);
    for (const AutArc &a : arcs) {
      if (a.in != 0) word.push_back(a.in);
      walk(a.dest, cost + a.cost, depth + 1);
      if (a.in != 0) word.pop_back();
    }
  };
  if (aut->cls->start(aut) != -1) walk(aut->cls->start(aut), 0.0f, 0);
  return out;
}

std::map<Labels, float> forms(const std::map<std::string, float> &list) {
  std::map<Labels, float> out;
  for (const auto &[text, cost] : list) out[words(text)] = cost;
  return out;
}

class Tammorph : public testing::Test {
 protected:
  TempDir dir;
  Tammorph() {
    std::string lab = "<epsilon>\t0\n", scl;
    for (size_t i = 0; i < kNames.size(); ++i) {
      lab += kNames[i] + "\t" + std::to_string(i + 1) + "\n";
      scl += "<sigma>\t" + std::to_string(i + 1) + "\n";
    }
    write_file(dir.file("t.lab"), lab);
    write_file(dir.file("t.scl"), scl);
  }
  RunResult run(std::vector<std::string> args, const std::string &input = "") {
    RunOptions options;
    options.cwd = dir.path();
    options.stdin_text = input;
    return run_program("tammorph", args, options);
  }
  // Runs on the paradigms and the lexicon (as the operand), writing o.aut.
  RunResult compile(const std::string &paradigms, const std::string &lexicon,
                    std::vector<std::string> more = {}) {
    write_file(dir.file("p.txt"), paradigms);
    write_file(dir.file("lex.txt"), lexicon);
    std::vector<std::string> args = {"-l", "t.lab", "-S", "t.scl", "-p", "p.txt", "-F", "o.aut"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("lex.txt");
    return run(args);
  }
  AutRef result() { return AutRef(AUTLoad(dir.file("o.aut").c_str())); }
  // Every form (by its input labels) with its cost.
  std::map<Labels, float> language() { return paths(result().get()); }
};

const char kNouns[] =
    "paradigm [Nreg]\n"
    "suffix s [+pl]\n"
    "suffix [<epsilon>] [+sg]\n"
    "paradigm [Nes] [Nreg]\n"
    "suffix es [+pl]\n";

TEST_F(Tammorph, StemsTakeTheFormsOfTheirParadigms) {
  RunResult r = compile(kNouns, "cat[Nreg]\nbox[Nes]\ndog\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Cannot find paradigm associated with entry: dog (input line 3)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(result()->type, 0);
  // The class label stays after the stem; the derived paradigm keeps the
  // singular and replaces the plural.
  EXPECT_EQ(language(), forms({{"c a t Nreg s +pl", 0},
                               {"c a t Nreg +sg", 0},
                               {"b o x Nes e s +pl", 0},
                               {"b o x Nes +sg", 0}}));
  // The result is minimal and deterministic.
  AutRef a = result();
  EXPECT_EQ(AUTQueryProps(a.get(), AUTPropInputDeterministic), AUTPropInputDeterministic);
  EXPECT_EQ(AUTStateCount(AutRef(AUTMinimizeEncoded(a.get(), AUTNorm)).get()),
            AUTStateCount(a.get()));
}

TEST_F(Tammorph, AffixKindsAndKeywords) {
  struct Case {
    const char *paradigms, *lexicon;
    std::map<std::string, float> forms;
  } cases[] = {
      // Keywords ignore case; unknown keywords are ignored.
      {"PARADIGM [Vreg]\nSuffix ed [+past]\nsUFFIX [<epsilon>] [+inf]\nnote this line\n",
       "walk[Vreg]\n",
       {{"w a l k Vreg e d +past", 0}, {"w a l k Vreg +inf", 0}}},
      {"paradigm [Vreg]\nprefix un [+inf]\n", "do[Vreg]\n", {{"u n d o Vreg +inf", 0}}},
      {"paradigm [Vreg]\ncircumfix ge...t [+past]\nCircumFix ...en [+inf]\n", "mach[Vreg]\n",
       {{"g e m a c h Vreg t +past", 0}, {"m a c h Vreg e n +inf", 0}}},
      // Affixes and tails are expressions.
      {"paradigm [Nreg]\nsuffix (s|es) ([+pl]|[+sg][+pl])\n", "ox[Nreg]\n",
       {{"o x Nreg s +pl", 0},
        {"o x Nreg e s +pl", 0},
        {"o x Nreg s +sg +pl", 0},
        {"o x Nreg e s +sg +pl", 0}}},
      // An entry carrying two class labels goes to both paradigms whole.
      {"paradigm [Nreg]\nsuffix s [+pl]\nparadigm [Vreg]\nsuffix ed [+past]\n",
       "(walk[Nreg])|(walk[Vreg])\n",
       {{"w a l k Nreg s +pl", 0},
        {"w a l k Vreg s +pl", 0},
        {"w a l k Nreg e d +past", 0},
        {"w a l k Vreg e d +past", 0}}},
      // Stems of one class share the paradigm; entries are expressions.
      {"paradigm [Nreg]\nsuffix s [+pl]\n", "cat[Nreg]\n(d|h)og[Nreg]\n",
       {{"c a t Nreg s +pl", 0}, {"d o g Nreg s +pl", 0}, {"h o g Nreg s +pl", 0}}},
      // A class expression of several labels: one slot per label.
      {"paradigm [Nreg]|[Nes]\nsuffix s [+pl]\n", "cat[Nreg]\nbox[Nes]\n",
       {{"c a t Nreg s +pl", 0}, {"b o x Nes s +pl", 0}}},
      // A paradigm whose class no entry carries gives no forms.
      {"paradigm [Nreg]\nsuffix s [+pl]\nparadigm [Vreg]\nsuffix ed [+past]\n", "cat[Nreg]\n",
       {{"c a t Nreg s +pl", 0}}},
      // Costs of stems, affixes and tails add up; the cheapest path counts.
      {"paradigm [Nreg]\nsuffix s<0.5> [+pl]<0.25>\nsuffix (s|es<1>) [+pl]\n",
       "cat[Nreg]<1>\nc a t [Nreg]<3>\n",
       {{"c a t Nreg s +pl", 1}, {"c a t Nreg e s +pl", 2}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.paradigms);
    RunResult r = compile(c.paradigms, c.lexicon);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(language(), forms(c.forms));
  }
}

TEST_F(Tammorph, DerivedParadigms) {
  struct Case {
    const char *paradigms, *lexicon, *err;
    std::map<std::string, float> forms;
  } cases[] = {
      // A derived paradigm without affix lines inherits every form.
      {"paradigm [Nreg]\nsuffix s [+pl]\nparadigm [Nes] [Nreg]\n", "box[Nes]\n", "",
       {{"b o x Nes s +pl", 0}}},
      // A derivation from a derived paradigm; the new affix replaces only
      // the forms with its own tail, costs of the tail included.
      {"paradigm [Nreg]\nsuffix s [+pl]\nsuffix [<epsilon>] [+sg]\n"
       "paradigm [Nes] [Nreg]\nsuffix es [+pl]<2>\nparadigm [Vreg] [Nes]\nsuffix t [+sg]\n",
       "box[Nes]\ngo[Vreg]\n", "",
       {{"b o x Nes e s +pl", 2},
        {"b o x Nes +sg", 0},
        {"g o Vreg e s +pl", 2},
        {"g o Vreg t +sg", 0}}},
      // Only paradigms closed before the line are searched: a parent given
      // later is not found, and the affix lines of the orphan are skipped.
      {"paradigm [Nes] [Nreg]\nsuffix es [+pl]\nparadigm [Nreg]\nsuffix s [+pl]\n",
       "box[Nes]\ncat[Nreg]\n", "No specification found for parent: [Nreg]\n",
       {{"c a t Nreg s +pl", 0}}},
      // A parent that no closed form carries.
      {"paradigm [Nreg]\nsuffix s [+pl]\nparadigm [Nes] [Vreg]\nsuffix es [+pl]\n",
       "box[Nes]\ncat[Nreg]\n", "No specification found for parent: [Vreg]\n",
       {{"c a t Nreg s +pl", 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.paradigms);
    RunResult r = compile(c.paradigms, c.lexicon);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(language(), forms(c.forms));
  }
}

TEST_F(Tammorph, DerivationFromWeightedCycles) {
  // Weighted cycles without a finite deterministic equivalent: derivation
  // still ends, with every cost kept.
  RunResult r = compile(
      "paradigm [Nreg]\nsuffix (a<1>)*b [+pl]\nsuffix (a<2>)*c [+pl]\nparadigm [Nes] [Nreg]\n",
      "box[Nes]\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  AutRef a = result();
  struct Case {
    const char *form;
    float cost;
  } cases[] = {{"b o x Nes b +pl", 0},
               {"b o x Nes a a b +pl", 2},
               {"b o x Nes a a a c +pl", 6},
               {"b o x Nreg a b +pl", kAutInfinity}};
  for (const Case &c : cases) EXPECT_EQ(aut_best_cost(a.get(), words(c.form)), c.cost) << c.form;
}

TEST_F(Tammorph, WarningsGoOnWithTheRest) {
  const std::string nouns = "paradigm [Nreg]\nsuffix s [+pl]\n";
  struct Case {
    std::string paradigms, lexicon, err;
    std::map<std::string, float> forms;
  } cases[] = {
      {"paradigm\nsuffix x [+sg]\n" + nouns, "cat[Nreg]\n",
       "Inappropriate paradigm specification: paradigm.\nNo paradigm being built here (input "
       "line 1)\n",
       {{"c a t Nreg s +pl", 0}}},
      // Lines after a paradigm line without fields belong to no paradigm.
      {nouns + "Paradigm  \nsuffix x [+sg]\n", "cat[Nreg]\n",
       "Inappropriate paradigm specification: Paradigm  .\nNo paradigm being built here (input "
       "line 3)\n",
       {{"c a t Nreg s +pl", 0}}},
      {"paradigm [Nreg][Nes]\nsuffix s [+pl]\n", "cat[Nreg]\nbox[Nes]\n",
       "Suspicious paradigm class specification: paradigm [Nreg][Nes].\nProceeding at your own "
       "risk. (input line 1)\n",
       {{"c a t Nreg b o x Nes s +pl", 0}}},
      // A transducer class cannot be minimized; its input side picks the
      // stems.
      {"paradigm ([Nreg]):([Nes])\nsuffix s [+pl]\n", "cat[Nreg]\n",
       "Suspicious paradigm class specification: paradigm ([Nreg]):([Nes]).\nProceeding at your "
       "own risk. (input line 1)\n",
       {{"c a t Nreg s +pl", 0}}},
      {nouns + "circumfix ge.t [+past]\n", "cat[Nreg]\n",
       "Incorrect circumfix specification: ge.t (input line 3)\n", {{"c a t Nreg s +pl", 0}}},
      {nouns + "suffix es\nsuffix\n", "cat[Nreg]\n",
       "Incomplete affix specification (an affix and a tail are needed): suffix es.\nNo forms "
       "added here (input line 3)\n"
       "Incomplete affix specification (an affix and a tail are needed): suffix.\nNo forms "
       "added here (input line 4)\n",
       {{"c a t Nreg s +pl", 0}}},
      {nouns, "# stems\n(c):(d)[Nreg]\n\ncat[Nreg]\n",
       "Entry should not specify a transducer: (c):(d)[Nreg] (input line 2)\n",
       {{"c a t Nreg s +pl", 0}}},
      {nouns, "cat[Nreg]\nbox[Nes]\n",
       "Cannot find paradigm associated with entry: box[Nes] (input line 2)\n",
       {{"c a t Nreg s +pl", 0}}},
      // Paradigms without stems (an empty lexicon, or every line skipped):
      // the empty machine is written, with the warning of every compiler
      // that builds nothing.
      {nouns, "", "No machine built  (input line 0)\n", {}},
      {nouns, "dog\n# no class\n",
       "Cannot find paradigm associated with entry: dog (input line 1)\n"
       "No machine built  (input line 2)\n",
       {}},
      // A keyword of no meaning is passed over without a word.
      {nouns + "infix x [+sg]\n", "cat[Nreg]\n", "", {{"c a t Nreg s +pl", 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.paradigms + "/" + c.lexicon);
    unlink(dir.file("o.aut").c_str());
    RunResult r = compile(c.paradigms, c.lexicon);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(language(), forms(c.forms));
  }
}

TEST_F(Tammorph, NoParadigmWritesNothing) {
  for (const char *paradigms : {"", "# nothing\n\nsuffix s [+pl]\n", "paradigm\n"}) {
    SCOPED_TRACE(paradigms);
    RunResult r = compile(paradigms, "cat[Nreg]\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir.file("o.aut")));
  }
}

TEST_F(Tammorph, StandardStreamsAndProgress) {
  write_file(dir.file("p.txt"), kNouns);
  std::string lexicon;
  for (int i = 0; i < 201; ++i) lexicon += i % 2 ? "cat[Nreg]\n" : "box[Nes]\n";
  write_file(dir.file("lex.txt"), lexicon);
  RunResult file = run({"-l", "t.lab", "-S", "t.scl", "-p", "p.txt", "-F", "o.aut", "lex.txt"});
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.err, "");
  // Lexicon from standard input, automaton to standard output: the same
  // bytes.
  RunResult streams = run({"-l", "t.lab", "-S", "t.scl", "-p", "p.txt"}, lexicon);
  EXPECT_EQ(streams.status, 0);
  EXPECT_EQ(streams.out, read_file(dir.file("o.aut")));
  // -v counts lexicon lines by hundreds and names the last stage.
  RunResult verbose = run({"-v", "-l", "t.lab", "-S", "t.scl", "-p", "p.txt"}, lexicon);
  EXPECT_EQ(verbose.status, 0);
  const std::string back(26, '\b');
  EXPECT_EQ(verbose.err, back + "100" + back + "200" +
                             "Combining the paradigms with the lexical information...done\n");
  EXPECT_EQ(verbose.out, streams.out);
}

TEST_F(Tammorph, ErrorsStopWithStatusOne) {
  write_file(dir.file("p.txt"), kNouns);
  write_file(dir.file("bad.txt"), "paradigm [Nreg]\nsuffix s( [+pl]\n");
  write_file(dir.file("lex.txt"), "cat[Nreg]\n");
  write_file(dir.file("badlex.txt"), "cat[Nreg]\nc|||at[Nreg]\n");
  mkdir(dir.file("folder").c_str(), 0700);
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole of standard error, or its beginning
    bool whole;
  } cases[] = {
      {{"-l", "t.lab", "-F", "o.aut", "lex.txt"}, kUsage, true},
      {{"-p", "p.txt", "-F", "o.aut", "lex.txt"}, kUsage, true},
      {{"-h", "-l", "t.lab", "-p", "p.txt"}, kUsage, true},
      {{"-l", "t.lab", "-p", "nope.txt", "-F", "o.aut", "lex.txt"},
       "Can't open nope.txt  (input line 0)\nExiting.\n", true},
      // The paradigm file is opened when -p is met, before -l is checked.
      {{"-p", "nope.txt"}, "Can't open nope.txt  (input line 0)\nExiting.\n", true},
      {{"-l", "t.lab", "-p", "p.txt", "-F", "o.aut", "nolex.txt"},
       "Can't open nolex.txt  (input line 0)\nExiting.\n", true},
      {{"-l", "nolab.lab", "-p", "p.txt", "-F", "o.aut", "lex.txt"},
       "Can't open nolab.lab  (input line 0)\nExiting.\n", true},
      {{"-l", "t.lab", "-S", "t.scl", "-p", "bad.txt", "-F", "o.aut", "lex.txt"},
       "parse error line 2, approximately", false},
      {{"-l", "t.lab", "-S", "t.scl", "-p", "p.txt", "-F", "o.aut", "badlex.txt"},
       "parse error line 2, approximately", false},
      // A file that cannot be read (a directory) is no empty input.
      {{"-l", "t.lab", "-p", "folder", "-F", "o.aut", "lex.txt"},
       "Can't read folder  (input line 0)\nExiting.\n", true},
      {{"-l", "t.lab", "-S", "t.scl", "-p", "p.txt", "-F", "o.aut", "folder"},
       "Can't read folder  (input line 0)\nExiting.\n", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    if (c.whole)
      EXPECT_EQ(r.err, c.err);
    else
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir.file("o.aut")));
  }
}

TEST_F(Tammorph, SparseLabelNumbers) {
  // A class label of two billion needs no table reaching to it: the run
  // ends at once and right.
  write_file(dir.file("t.lab"), "<epsilon>\t0\nc\t3\nNreg\t2000000000\ns\t70000\n");
  RunResult r = compile("paradigm [Nreg]\nsuffix s [<epsilon>]\n", "c[Nreg]\n",
                        {"-S", "/dev/null"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(paths(result().get()),
            (std::map<Labels, float>{{{3, 2000000000, 70000}, 0.0f}}));
}

}  // namespace
