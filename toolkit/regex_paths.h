// The constructions that the expression operators and the parser may take
// in place of their defined ones, and the switch that allows them.
//
// Every operator has one defined construction (toolkit/regex_ops.h says
// what each computes); the parser combines its operands left to right. The
// constructions named here give the same language and costs by another
// route, faster on large inputs, and the expression's file the defined
// steps would write, byte for byte, but for a weighted result or a
// transducer of which a large costless part was condensed
// (kTamCondensingPaths). Each is taken only while its bit is set in
// tam_regex_paths (all are, by default), the expression being compiled
// allows it (kTamWeighedPaths where the result may be weighted or a
// transducer) and its own bounds hold (toolkit/regex_bounds.h); clearing a
// bit makes the operators take the defined construction there, which is how
// the tests compare the two.
#pragma once

struct Aut;

enum TamRegexPath : unsigned {
  // A union of two machines of one step each (a start whose arcs all enter
  // one final state) built as one step: their arcs side by side, equal
  // labels merged into the cheaper arc.
  TAMPathOneStepUnion = 1u << 0,
  // Large costless acceptors condensed (determinized and minimized) where
  // the next step depends only on their language: operands of
  // intersection, difference and complement.
  TAMPathCondenseOperands = 1u << 1,
  // Large costless results of closures, powers and unions condensed where
  // their subsets overlap little (an acyclic one only when it is
  // deterministic already: the final condensing determinizes it once).
  TAMPathCondenseResults = 1u << 2,
  // Powers of costless machines that accept the empty string built from
  // their minimal machine instead of n copies in a row.
  TAMPathPowersOfEmpty = 1u << 3,
  // A power laid out in one pass (the machine that the catenations make).
  TAMPathOnePassPower = 1u << 4,
  // Epsilon removal skipped on a machine already in the form it would
  // give back.
  TAMPathEpsilonFree = 1u << 5,
  // Runs of unions and of catenations combined as a balanced tree.
  TAMPathBalancedRuns = 1u << 6,
  TAMPathAll = (1u << 7) - 1,
};

// The constructions that give the defined machine itself, state for state
// (a run combined as a balanced tree holds its operands' states in the same
// order as one combined left to right).
constexpr unsigned kTamExactPaths =
    TAMPathOnePassPower | TAMPathEpsilonFree | TAMPathBalancedRuns;

// The constructions that condense a costless part of an expression (of
// kRegexCondenseFromStates states or more): its states come in another
// order, and so, in a weighted result or a transducer, do the labels and
// costs, which the final condensing encodes in the order in which they
// first appear, state by state. Such a result can be numbered otherwise
// (the same machine); what they save there can be everything (a cross
// product of powers of complements that the defined steps take over 30 s
// and 4 GB to build, and these 0.01 s), so they are taken all the same.
constexpr unsigned kTamCondensingPaths =
    TAMPathCondenseOperands | TAMPathCondenseResults | TAMPathPowersOfEmpty;

// The constructions that an expression that may give a weighted machine or
// a transducer takes: all but the one-step union, whose merged final states
// would bring the labels of small expressions in another order too.
constexpr unsigned kTamWeighedPaths = kTamExactPaths | kTamCondensingPaths;

// The constructions that can number an acyclic costless result otherwise.
// The final minimization of an acyclic machine numbers the class of its
// final states without arcs after the last of them that the determinization
// meets. The one-step union makes one state of the final states of its
// operands, which matters where they stay final states without arcs; a
// condensed machine whose subsets overlap makes the determinization meet
// other subsets where a later catenation, closure or power enters it at
// many points. (A cyclic result is numbered by the order in which the
// determinization first meets each class, which every construction keeps.)
// The operators mark the machines that hold such parts (tam_path_marks) and
// record where such a part is entered again (tam_path_renumbers); where an
// expression gives an acyclic result that holds one or entered one,
// TAMCompileRegex compiles it again without these constructions. (A
// weighted result or a transducer has one final state once its final
// costs are encoded, and is not compiled again.)
constexpr unsigned kTamRenumberingPaths = TAMPathOneStepUnion | TAMPathCondenseResults;

// What a machine built while an expression is compiled holds.
enum TamPathMark : unsigned {
  // Final states without arcs that a one-step union made one.
  kTamMergedEnds = 1u << 0,
  // A part condensed from subsets that overlap.
  kTamOverlapped = 1u << 1,
};

// The marks of a machine (0 for none, and outside TAMCompileRegex).
unsigned tam_path_marks(Aut *aut);
// Sets the marks of a machine, replacing any it had.
void tam_path_set_marks(Aut *aut, unsigned marks);
// The marks of a machine that is being consumed, forgotten (a machine made
// later at its address must not find them).
unsigned tam_path_take_marks(Aut *aut);

// The constructions allowed: TAMPathAll unless a caller (a test, a
// benchmark) clears bits to force the defined ones.
extern unsigned tam_regex_paths;

// Whether a construction is allowed now: by tam_regex_paths and by the
// expression that TAMCompileRegex is compiling.
bool tam_path_allowed(unsigned path);

// Records that a construction of kTamRenumberingPaths was taken in a way
// that can number an acyclic result otherwise.
void tam_path_renumbers(unsigned path);

// While one lives, the constructions allowed are those of tam_regex_paths
// that the expression text allows: all of them for an expression that can
// give nothing but a costless acceptor, kTamWeighedPaths for one that may
// give a weighted machine or a transducer (a cost bracket or a ":"
// anywhere in the text, a mapping rule being compiled, or a symbol hook of
// the caller's own). One at a time (TAMCompileRegex holds it).
class TamRegexPathScope {
 public:
  explicit TamRegexPathScope(const char *text);
  ~TamRegexPathScope();
  TamRegexPathScope(const TamRegexPathScope &) = delete;
  TamRegexPathScope &operator=(const TamRegexPathScope &) = delete;

  // Whether a construction of kTamRenumberingPaths may be taken.
  bool may_renumber() const;
  // Whether one was taken in a way that can renumber the result: recorded by
  // tam_path_renumbers, or final states made one in the result.
  bool renumbered(Aut *result) const;
  // From now on, none of kTamRenumberingPaths is taken.
  void keep_numbering();
};
