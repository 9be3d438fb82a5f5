// regex_compile [-f FLOOR] LABELS PATHS EXPRESSION [OUTPUT]: compiles one expression over
// the label file as tamexpr does, with the faster constructions of PATHS (a
// number: 0 for the defined steps, 4095 for all of them; toolkit/regex_paths.h)
// and prints the seconds of the compilation, the states of the result and
// whether it may be numbered otherwise than the defined steps' machine
// (written to OUTPUT when given, so that two runs' files can be compared),
// so that a whole process of either kind can be timed and its peak memory
// taken side by side (bench/expr_shapes.sh). -f sets the exact attempt's
// floor of units (TamRegexOptions::exact_floor; 0 gives way at once where
// there is an attempt), to see where a shape gives way and what each route
// costs alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolkit/regex_paths.h"
#include "toolkit/toolkit.h"

int main(int argc, char **argv) {
  long long floor = -1;
  if (argc > 2 && strcmp(argv[1], "-f") == 0) {
    floor = strtoll(argv[2], nullptr, 0);
    argc -= 2;
    argv += 2;
  }
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: regex_compile [-f FLOOR] LABELS PATHS EXPRESSION [OUTPUT]\n");
    return 2;
  }
  TamLabelSet *set = nullptr;
  TAMBuildLabelSet(argv[1], nullptr, &set, TAMLabelSetName(argv[1]));
  TamRegexOptions options;
  options.paths = (unsigned)strtoul(argv[2], nullptr, 0);
  options.exact_floor = floor;
  bool may_renumber = false;
  options.may_renumber = &may_renumber;
  const auto start = std::chrono::steady_clock::now();
  Aut *a = TAMCompileRegexWith(argv[3], set, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%.4f s, %d states%s\n", seconds, a->cls->numstates(a),
         may_renumber ? ", may be numbered otherwise" : "");
  if (argc == 5) AUTDump(argv[4], a);
  aut_release(a);
  TAMDestroyLabelSet(set);
  return 0;
}
