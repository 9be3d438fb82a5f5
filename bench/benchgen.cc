// benchgen: writes the benchmark workloads into a folder as files, so that
// whole programs (autop, the compilers) can be timed and measured on them.
//
//   benchgen DIR
//
// Files: words.txt (the 100,000-word list) and letters.lab (its label file);
// lexicon.aut (the words as a union of string chains) and lexicon-det.aut
// (determinized); nfa.aut (the random NFA), nfa-rmeps.aut (without
// epsilons) and nfa-det.aut (determinized); lextr.aut (the lexicon
// transducer) and rule1.aut .. rule5.aut (the letter rewrites); big.aut and
// big-const.aut (1,500,000 arcs, as "basic" and as "const"); lexicon-tr.aut
// and weighted.aut (a transducer with pending output and a weighted
// acceptor, for comparing outputs between versions); chains.aut and
// chains-own.aut (5,000,001 states: 100 chains fanned out from one state,
// on one label and on a label each, for determinization's memory);
// expr-alt.txt, expr-power.txt and expr-contains.txt (expressions);
// cascade.lab and, for every kind of rule cascade and 100 to 500 rules,
// cascade-KIND-N.txt (the rule file for tamcascade -l cascade.lab) and
// cascade-KIND-N.foma (the same cascade for foma -f, which saves its result
// beside it). A summary of the sizes goes to standard output.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "bench/workloads.h"

namespace {

void write_text(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
    fprintf(stderr, "benchgen: cannot write %s\n", path.c_str());
    exit(1);
  }
}

void dump(const std::string &dir, const char *name, Aut *a) {
  AUTDump((dir + "/" + name).c_str(), a);
  printf("%-18s %9d states\n", name, AUTStateCount(a));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: benchgen DIR\n");
    return 1;
  }
  std::string dir = argv[1];

  std::vector<std::string> words = bench_lexicon_words();
  std::string list;
  for (const std::string &w : words) list += w + "\n";
  write_text(dir + "/words.txt", list);
  write_text(dir + "/letters.lab", bench_letter_label_file());

  Aut *lexicon = bench_lexicon_chains();
  dump(dir, "lexicon.aut", lexicon);
  Aut *det = AUTDeterminizeMode(lexicon, AUTConsume);
  dump(dir, "lexicon-det.aut", det);
  aut_release(det);

  // For checking outputs: the lexicon as a transducer whose words of odd
  // rank change their first letter (residual output strings), and a
  // weighted acyclic acceptor.
  Aut *tr = bench_word_chains(words, 1);
  for (int s = 0, k = 0; s < tr->cls->numstates(tr); ++s) {
    if (s != 0) continue;
    AutArc *arcs;
    int n = tr->cls->arcs(tr, s, &arcs);
    std::vector<AutArc> v(arcs, arcs + n);
    for (AutArc &arc : v)
      if (k++ % 2) arc.out = 60 + arc.in % 7;
    tr->cls->setarcs(tr, s, v.data(), n);
  }
  dump(dir, "lexicon-tr.aut", tr);
  aut_release(tr);
  Aut *weighted = bench_random_weighted(20000, 4, 77);
  dump(dir, "weighted.aut", weighted);
  aut_release(weighted);

  Aut *nfa = bench_nfa();
  dump(dir, "nfa.aut", nfa);
  Aut *rmeps = AUTDropEpsilonsMode(nfa, AUTConsume);
  dump(dir, "nfa-rmeps.aut", rmeps);
  Aut *nfadet = AUTDeterminizeMode(rmeps, AUTConsume);
  dump(dir, "nfa-det.aut", nfadet);
  aut_release(nfadet);

  Aut *lextr = bench_lexicon_transducer();
  dump(dir, "lextr.aut", lextr);
  aut_release(lextr);
  for (int i = 0; i < 5; ++i) {
    Aut *rule = bench_rule(i);
    std::string name = "rule" + std::to_string(i + 1) + ".aut";
    dump(dir, name.c_str(), rule);
    aut_release(rule);
  }

  Aut *big = bench_big_machine();
  dump(dir, "big.aut", big);
  AutClass *const_class = AUTImportClass("const", "benchgen");
  Aut *stored = const_class->copy(big, const_class);
  dump(dir, "big-const.aut", stored);
  aut_release(stored);
  aut_release(big);

  for (bool own : {false, true}) {
    Aut *chains = bench_chains(own);
    dump(dir, own ? "chains-own.aut" : "chains.aut", chains);
    aut_release(chains);
  }

  write_text(dir + "/expr-alt.txt", bench_expr_alternation(1000, 31) + "\n");
  write_text(dir + "/expr-power.txt", bench_expr_power(14) + "\n");
  write_text(dir + "/expr-contains.txt", bench_expr_contains(17) + "\n");

  write_text(dir + "/cascade.lab", bench_cascade_label_file());
  uint32_t seed = 1;
  for (const char *kind : kBenchCascadeKinds)
    for (int n = 100; n <= 500; n += 100) {
      const std::string name = dir + "/cascade-" + kind + "-" + std::to_string(n);
      BenchCascade c = bench_cascade(kind, n, seed++, name + ".fomab");
      write_text(name + ".txt", c.rules);
      write_text(name + ".foma", c.foma);
    }
  return 0;
}
