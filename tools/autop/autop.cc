// autop: applies one library operation to automaton files and writes the
// result: how a user composes and inspects compiled machines by hand, and how
// each operation is timed on its own, on the same input that any other
// toolkit is given.
//
//   autop OP [-F OUT] [-c CLASS] [-t] [...] IN [IN2]
//
// The machines are loaded, the operation is applied once (with -t its wall
// time alone, load and dump excluded, goes to standard error), and the
// result is written to OUT (standard output without -F). "sssp" and "info"
// print a report instead of a machine. Only the library's public functions
// are used, so the operation runs exactly as a program would run it.
#include <getopt.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "automaton/automaton.h"
#include "automaton/cost_text.h"

namespace {

const char kUsage[] =
    "usage: %s OP [-F OUT] [-c CLASS] [-t] [-p] [-s SIDE] [-w COST] [-n N] IN [IN2]\n"
    "\n"
    "Applies one operation to the machine in IN (and IN2) and writes the result to\n"
    "OUT (standard output without -F). OP is one of:\n"
    "  copy              the machine in the class named by -c (default \"basic\")\n"
    "  union, concat     IN united with / followed by IN2\n"
    "  closure           star closure (plus closure with -p)\n"
    "  rmeps             epsilon removal\n"
    "  determinize       weighted determinization\n"
    "  minimize          minimization\n"
    "  minimize-encoded  minimization with labels and costs encoded\n"
    "  push              costs pushed toward the start by the distances to the\n"
    "                    final costs (toward the final costs with -p)\n"
    "  prune             only the paths within -w COST of the best path, through\n"
    "                    the first N-1 states of the machine that the search\n"
    "                    settles (-n N; the final pseudo-state takes no place;\n"
    "                    -n 1 keeps none); COST is a decimal number, as in\n"
    "                    autcompile's text (no inf: without -w every path is\n"
    "                    within); below -0.0009765625 no path is, and the\n"
    "                    result has no states\n"
    "  trim              only the states on successful paths\n"
    "  compose           IN composed with IN2\n"
    "  intersect         IN intersected with IN2\n"
    "  difference        IN minus IN2\n"
    "  arcsort           arcs sorted by -s SIDE: input (default), output or cost\n"
    "  sssp              prints the cost of the best complete path\n"
    "  info              prints the states, arcs, type and class\n"
    "-t prints the wall time of the operation alone on standard error.\n";

[[noreturn]] void usage(const char *program) {
  fprintf(stderr, kUsage, program);
  exit(1);
}

[[noreturn]] void fail(const char *program, const std::string &message) {
  fprintf(stderr, "%s: %s\n", program, message.c_str());
  exit(1);
}

struct Options {
  const char *program = "autop";
  const char *op = nullptr;
  const char *output = nullptr;
  const char *class_name = "basic";
  const char *side = "input";
  bool timed = false;
  bool plus = false;
  float threshold = kAutInfinity;
  int max_states = INT_MAX;
};

// The operations, with the number of machines each takes.
struct OpInfo {
  const char *name;
  int inputs;
  bool writes;  // the result is a machine
};
const OpInfo kOps[] = {
    {"copy", 1, true},        {"union", 2, true},     {"concat", 2, true},
    {"closure", 1, true},     {"rmeps", 1, true},     {"determinize", 1, true},
    {"minimize", 1, true},    {"minimize-encoded", 1, true},
    {"push", 1, true},        {"prune", 1, true},     {"trim", 1, true},
    {"compose", 2, true},     {"intersect", 2, true}, {"difference", 2, true},
    {"arcsort", 1, true},     {"sssp", 1, false},     {"info", 1, false},
};

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// The threshold of -w: a cost as autcompile reads one (a decimal number
// that a float holds). There is no infinite threshold to write: leaving -w
// out keeps every successful path.
float parse_cost(const Options &o, const char *text) {
  float v = 0.0f;
  if (!aut_read_cost(text, &v)) fail(o.program, std::string("bad cost: ") + text);
  return v;
}

int parse_count(const Options &o, const char *text) {
  errno = 0;
  char *end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || v < 1 || v > INT_MAX)
    fail(o.program, std::string("bad state count: ") + text);
  return (int)v;
}

// The number of arcs of every state, through the iterators (any class).
long long count_arcs(Aut *a) {
  long long n = 0;
  AutStateIter it;
  state_iter_open(&it, a);
  for (int s; (s = state_iter_next(&it)) >= 0;) {
    AutArcIter arcs = aut_arcs_open(a, s);
    for (const AutArc *arc = aut_arc_next(&arcs); !aut_arc_done(arc); arc = aut_arc_next(&arcs)) ++n;
    aut_arcs_close(&arcs);
  }
  state_iter_close(&it);
  return n;
}

// The cost of the best complete path, or +Infinity when no final cost is
// reached.
float best_distance(Aut *a) {
  DSTPool *pool = DSTPoolCreate(sizeof(SsspEntry), 1024);
  SsspEntry *best = sssp(a, nullptr, 1, kAutInfinity, INT_MAX, pool);
  float d = best ? best->distance : kAutInfinity;
  DSTPoolFree(pool);
  return d;
}

void print_cost(float c) {
  if (c == kAutInfinity)
    printf("inf\n");
  else if (c == -kAutInfinity)
    printf("-inf\n");
  else
    printf("%.9g\n", (double)c);
}

AutArcCompareFn side_comparator(const Options &o) {
  if (strcmp(o.side, "input") == 0) return aut_arc_cmp_input;
  if (strcmp(o.side, "output") == 0) return aut_arc_cmp_output;
  if (strcmp(o.side, "cost") == 0) return aut_arc_cmp_cost;
  fail(o.program, std::string("bad side: ") + o.side);
}

// Applies the operation; the caller's reference to a passes to it. Returns
// the result machine, or null for the operations that only report.
// Kept out of line so that profilers can single out the operation.
__attribute__((noinline)) Aut *apply(const Options &o, Aut *a, Aut *b, AutClass *target,
                                     float *distance) {
  const std::string op = o.op;
  if (op == "copy") {
    Aut *r = target->copy(a, target);
    aut_release(a);
    return r;
  }
  if (op == "union") return AUTUnite(a, b, AUTConsume);
  if (op == "concat") return AUTCatenate(a, b, AUTConsume);
  if (op == "closure") return AUTKleene(a, o.plus ? 1 : 0, AUTConsume);
  if (op == "rmeps") return AUTDropEpsilonsMode(a, AUTConsume);
  if (op == "determinize") return AUTDeterminizeMode(a, AUTConsume);
  if (op == "minimize") return AUTMinimize(a, AUTConsume);
  if (op == "minimize-encoded") return AUTMinimizeEncoded(a, AUTConsume);
  if (op == "push") {
    // The potentials that pushing moves costs by: distances to the final
    // costs toward the start, distances from the start toward the ends.
    a = AUTComputePotentials(a, o.plus ? AUTPotentialFromStart : AUTPotentialToFinal, AUTConsume);
    return AUTPush(a, o.plus ? AUTPushToFinal : AUTPushToStart, AUTConsume);
  }
  if (op == "prune") return AUTPrune(a, o.threshold, o.max_states, AUTConsume);
  if (op == "trim") return AUTTrim(a, AUTConsume);
  if (op == "compose") return AUTPipeMode(a, b, AUTConsume);
  if (op == "intersect") return AUTIntersectMode(a, b, AUTConsume);
  if (op == "difference") return AUTDifferenceMode(a, b, AUTConsume);
  if (op == "arcsort") return AUTOrderArcs(a, side_comparator(o), AUTConsume);
  if (op == "sssp") {
    *distance = best_distance(a);
    aut_release(a);
    return nullptr;
  }
  return a;  // info: the machine itself, reported after the clock stops
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (argc > 0 && argv[0] && *argv[0]) {
    const char *slash = strrchr(argv[0], '/');
    o.program = slash ? slash + 1 : argv[0];
  }
  if (argc < 2 || argv[1][0] == '-') usage(o.program);
  o.op = argv[1];
  const OpInfo *info = nullptr;
  for (const OpInfo &k : kOps)
    if (strcmp(k.name, o.op) == 0) info = &k;
  if (!info) {
    fprintf(stderr, "%s: unknown operation: %s\n", o.program, o.op);
    usage(o.program);
  }

  optind = 2;
  for (int c; (c = getopt(argc, argv, "F:c:ts:pw:n:h")) != -1;) {
    switch (c) {
      case 'F':
        if (*optarg == '\0') fail(o.program, "empty name for -F");  // it names no file
        o.output = optarg;
        break;
      case 'c': o.class_name = optarg; break;
      case 't': o.timed = true; break;
      case 's': o.side = optarg; break;
      case 'p': o.plus = true; break;
      case 'w': o.threshold = parse_cost(o, optarg); break;
      case 'n': o.max_states = parse_count(o, optarg); break;
      default: usage(o.program);
    }
  }
  if (argc - optind != info->inputs) {
    fprintf(stderr, "%s: %s takes %d input file%s, not %d\n", o.program, o.op, info->inputs,
            info->inputs == 1 ? "" : "s", argc - optind);
    usage(o.program);
  }
  if (strcmp(o.op, "arcsort") == 0) side_comparator(o);  // a bad side fails before loading

  error_hooks.program_name = o.program;
  AutClass *target = nullptr;
  if (strcmp(o.op, "copy") == 0) {
    target = AUTImportClass(o.class_name, o.program);
    if (!aut_class_flags(target, AUTClassHasCopy))
      fail(o.program, std::string("class \"") + o.class_name + "\" cannot be copied to");
  }

  Aut *a = AUTLoad(argv[optind]);
  Aut *b = info->inputs == 2 ? AUTLoad(argv[optind + 1]) : nullptr;

  float distance = kAutInfinity;
  double t0 = now_seconds();
  Aut *result = apply(o, a, b, target, &distance);
  double elapsed = now_seconds() - t0;
  if (b) aut_release(b);
  if (o.timed) fprintf(stderr, "%s: %.6f s\n", o.op, elapsed);

  if (strcmp(o.op, "sssp") == 0) {
    print_cost(distance);
  } else if (strcmp(o.op, "info") == 0) {
    printf("states %d\narcs %lld\ntype %s\nclass %s\n", AUTStateCount(result),
           count_arcs(result), result->type ? "transducer" : "acceptor", result->cls->name);
    aut_release(result);
  } else {
    AUTDump(o.output, result);
    aut_release(result);
  }
  if (fflush(stdout) != 0 || ferror(stdout)) fail(o.program, "cannot write standard output");
  return 0;
}
