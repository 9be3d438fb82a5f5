// Fuzz target: replacement lists through RWTListLoad, and RWTSubstitute.
//
// The first byte chooses how the symbols are read (bit 0: names of the
// programs' label file, loaded as a symbol table, else numbers) and how the
// list is substituted (bit 1: sharing the top, else copying it); the rest is
// the list file. Its lines name the automaton files of the scratch folder:
// "x.aut" and "y.aut" (acceptors), "pair.aut" (a transducer) and "bad.aut"
// (not an automaton file). Inputs that hold a '/' could name any file of the
// machine and are left out.
//
// A list that loads holds a machine for every line. It is substituted into a
// fixed replace automaton whose top carries the labels 1 to 3 and whose
// array has slots 0 to 4, and the result is expanded and walked.
#include <string>

#include "automaton/array.h"
#include "automaton/replace.h"
#include "rewrite/lists.h"
#include "tests/fuzz/harness/guard.h"
#include "tests/fuzz/harness/program.h"
#include "toolkit/toolkit.h"

namespace {

RwtSymbolTable *names = nullptr;  // the programs' label file, keyed by name
Aut *replace = nullptr;           // the fixed replace automaton

// The top: a b | c* over the labels 1 to 3, with slot 2 filled.
void make_replace() {
  const std::string dir = fuzz_scratch_dir() + "/";
  TamLabelSet *set = nullptr;
  if (!fuzz_guard([&] {
        TAMBuildLabelSet((dir + "prog.lab").c_str(), (dir + "prog.scl").c_str(), &set, "prog");
        Aut *top = TAMCompileRegex("a b | c*", set);
        AutArray *array = aut_array_new(5);
        aut_array_set(array, 2, TAMCompileRegex("e e", set));
        replace = RWTMakeReplace(top, array, AUTConsume);
        TAMDestroyLabelSet(set);
      }))
    fuzz_finding("the replace automaton does not build: %s", fuzz_last_message());
}

void walk(Aut *a) {
  const int n = AUTStateCount(a);
  for (int s = 0; s < n; ++s) {
    AutArcIter it = aut_arcs_open(a, s);
    for (const AutArc *arc = aut_arc_next(&it); !aut_arc_done(arc); arc = aut_arc_next(&it))
      if (arc->dest < 0 || arc->dest >= n) fuzz_finding("arc to %d of %d states", arc->dest, n);
    aut_arcs_close(&it);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_init();
  fuzz_program_init();
  fuzz_write_machine("x.aut", "s | t t");
  fuzz_write_machine("y.aut", "[one] [two]* <0.5>");
  fuzz_write_machine("pair.aut", "(a:b)* c");
  fuzz_write_scratch("bad.aut", "AUT\n\1");
  if (!fuzz_guard([] {
        names = RWTSymLoad((fuzz_scratch_dir() + "/prog.lab").c_str(), RWTKeyByName, nullptr);
      }))
    fuzz_finding("the label file does not load as a symbol table: %s", fuzz_last_message());
  make_replace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || fuzz_names_outside(data, size)) return 0;
  fuzz_write_scratch("list.txt", data + 1, size - 1);
  RwtSymbolTable *table = data[0] & 1 ? names : nullptr;
  const int mode = data[0] & 2 ? AUTDelay : AUTNorm;
  FuzzInScratch in_scratch;
  fuzz_guard([&] {
    RwtList *list = RWTListLoad("list.txt", table);
    for (int i = 0; i < list->count; ++i)
      if (list->entries[i].aut == nullptr) fuzz_finding("line %d loaded no machine", i + 1);
    Aut *r = RWTSubstitute(aut_retain(replace), list, mode);
    Aut *expanded = AUTAsClass(r, &aut_basic_class);
    walk(expanded);
    aut_release(expanded);
    RWTListRelease(list);
  });
  return 0;
}
