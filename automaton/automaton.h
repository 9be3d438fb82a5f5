// The automaton library's chief header.
//
// Every weighted automaton or transducer is an `Aut`: a reference-counted
// object that joins class-private data (`rep`) to a class record, `AutClass`,
// whose 23 operations answer every question about the machine and, for
// mutable classes, change it. Code outside a class reaches a machine only
// through these operations, so every algorithm runs on every class. Arcs are
// read through `AutArcIter`, returned by value and stepped inline over a
// window of arcs; only at the end of a window is the iterator class called.
//
// Classes are plain records of function pointers built with designated
// initializers in slot order; a slot left out holds its `aut_no_*` stub,
// which ends the program with the no-method message. Optional slots are
// tested through `aut_class_flags` before they are called.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include "automaton/dst/dst.h"
#include "automaton/dst/hooks.h"

// ---------------------------------------------------------------------------
// Costs, labels, states

// A cost is a float; costs add along a path and the cheapest path counts.
// +Infinity is "no arc" and, as a final cost, "not final".
constexpr float kAutInfinity = std::numeric_limits<float>::infinity();
// Costs that differ by at most this much count as equal (2^-10).
constexpr double kAutCostTolerance = 0.0009765625;

// Notes a sum of two finite costs that passed the largest float: the path
// it belongs to costs +Infinity, which is no path. Counted, never fatal.
[[gnu::cold]] void aut_note_cost_overflow();
// The number of such sums since the program started (or since the count was
// last reset to 0).
extern long aut_cost_overflows;

// The sum of two costs, formed in double and stored as a float; +Infinity
// absorbs whatever it is added to. A finite sum takes one comparison: the
// rest (an infinite operand, or a sum past the largest float, which is
// noted) is the rare way.
inline float cost_add(float a, float b) {
  const float sum = (float)((double)a + (double)b);
  if (__builtin_expect(sum < kAutInfinity, 1)) return sum;
  if (a == kAutInfinity || b == kAutInfinity) return kAutInfinity;
  if (sum == kAutInfinity) aut_note_cost_overflow();
  return sum;
}
// cost_add for a sum that is no path's cost (a bound: the best cost plus a
// threshold), which is not noted when it passes the largest float.
inline float cost_bound_add(float a, float b) {
  if (a == kAutInfinity || b == kAutInfinity) return kAutInfinity;
  return (float)((double)a + (double)b);
}
// Equality within the tolerance; +Infinity equals only +Infinity.
inline bool cost_equal(float a, float b) {
  if (a == kAutInfinity || b == kAutInfinity) return a == b;
  return std::fabs((double)a - (double)b) <= kAutCostTolerance;
}

// An arc: four 4-byte fields, as automaton files store it.
struct AutArc {
  int32_t in;    // input label (0 is epsilon)
  int32_t out;   // output label
  float cost;
  int32_t dest;  // destination state
};
static_assert(sizeof(AutArc) == 16, "arcs are four 4-byte fields");

// The end marker returned by iterators ({-1, -1, 0, -1}); callers compare its
// address. `aut_arc_zero` ({0, 0, 0, 0}) is a template for building arcs.
extern const AutArc aut_arc_end;
extern const AutArc aut_arc_zero;

// ---------------------------------------------------------------------------
// Modes of the combining and transforming operations

enum : int {
  AUTNorm = 0,     // work on a copy, leave the operands alone
  AUTConsume = 1,  // take over the reference of the first operand
  AUTDelay = 2,    // return a lazy object holding references to the operands
};

// ---------------------------------------------------------------------------
// Property bits (values and known mask travel as two uint32 words)

enum : uint32_t {
  AUTPropInputSorted = 0x1,
  AUTPropOutputSorted = 0x2,
  AUTPropCostSorted = 0x4,
  AUTPropTrim = 0x8,
  AUTPropAcyclic = 0x10,
  AUTPropInputEpsAcyclic = 0x20,
  AUTPropEpsAcyclic = 0x40,
  AUTPropForward = 0x80,
  AUTPropInputEpsForward = 0x100,
  AUTPropEpsForward = 0x200,
  AUTPropNoEps = 0x400,
  AUTPropNoInputEps = 0x800,
  AUTPropNoOutputEps = 0x1000,
  AUTPropCostless = 0x2000,
  AUTPropNonNegative = 0x4000,
  AUTPropInputDeterministic = 0x8000,
  AUTPropStartUnentered = 0x10000,
  AUTPropPotentialsFromStart = 0x20000,
  AUTPropPotentialsToFinal = 0x40000,
  AUTPropAll = 0x7ffff,
};

// ---------------------------------------------------------------------------
// Class flag bits

enum : uint32_t {
  // Slot bits: set when the optional slot differs from its stub.
  AUTClassHasNumstates = 0x1,
  AUTClassHasNumarcs = 0x2,
  AUTClassHasNuminputeps = 0x4,
  AUTClassHasNumoutputeps = 0x8,
  AUTClassHasSettype = 0x10,
  AUTClassHasSetstart = 0x20,
  AUTClassHasSetfinal = 0x40,
  AUTClassHasSetpotential = 0x80,
  AUTClassHasAddstates = 0x100,
  AUTClassHasDeletestates = 0x200,
  AUTClassHasSetarcs = 0x400,
  AUTClassHasAddarcs = 0x800,
  AUTClassHasSetprops = 0x1000,
  AUTClassHasCopy = 0x2000,
  AUTClassHasRead = 0x4000,
  AUTClassHasWrite = 0x8000,
  // numstates and the nine mutators settype .. setprops.
  AUTClassMutable = 0x1ff1,
  // Static bits, set in the class records themselves.
  AUTClassBit16 = 0x10000,
  AUTClassEpsFirst = 0x20000,            // a state's epsilon arcs stand first
  AUTClassSeekLabel = 0x40000,           // seeklabel by binary search
  AUTClassInputSide = 0x80000,           // order, epsilons and seeks on the input side
  AUTClassOutputSide = 0x100000,         // ... on the output side
  AUTClassStableArcs = 0x200000,         // arcs arrays stay valid while unchanged
  AUTClassArcsInPlace = 0x400000,        // a state's arcs can be rewritten in place
  AUTClassRenumbersStates = 0x800000,    // numbers states its own way
  AUTClassReordersArcs = 0x1000000,      // imposes its own arc order
  AUTClassFlagsKnown = 0x2000000,        // the slot bits have been computed
  AUTClassHoldsNested = 0x4000000,       // holds automata that may hold it
                                         // back ("edit", "replace")
};

// ---------------------------------------------------------------------------
// Objects, classes, iterators

struct Aut;
struct AutClass;
struct AutArcIter;
struct AutArcIterClass;
struct AutReadCtx;
struct AutWriteCtx;

// Default stubs: each ends the program through the fatal hook with
// "no \"<slot>\" method specified for class \"<class>\"".
int aut_no_numstates(Aut *a);
int aut_no_start(Aut *a);
float aut_no_final(Aut *a, int s);
float aut_no_potential(Aut *a, int s);
int aut_no_numarcs(Aut *a, int s);
int aut_no_numinputeps(Aut *a, int s);
int aut_no_numoutputeps(Aut *a, int s);
int aut_no_arcs(Aut *a, int s, AutArc **array);
void aut_no_arcsopen(AutArcIter *result, Aut *a, int s);
void aut_no_free(Aut *a);
uint32_t aut_no_props(Aut *a, uint32_t *known);
void aut_no_settype(Aut *a, int type);
void aut_no_setstart(Aut *a, int s);
void aut_no_setfinal(Aut *a, int s, float cost);
void aut_no_setpotential(Aut *a, int s, float p);
int aut_no_addstates(Aut *a, int n);
void aut_no_deletestates(Aut *a, const int *list, int n);
void aut_no_setarcs(Aut *a, int s, const AutArc *arcs, int n);
void aut_no_addarcs(Aut *a, int s, const AutArc *arcs, int n);
uint32_t aut_no_setprops(Aut *a, uint32_t values, uint32_t mask);
Aut *aut_no_copy(Aut *source, AutClass *target);
Aut *aut_no_read(FILE *file, AutClass *cls, AutReadCtx *ctx);
void aut_no_write(FILE *file, Aut *a, AutClass *cls, AutWriteCtx *ctx);

const AutArc *aut_no_nextarcs(AutArcIter *it);
void aut_no_arcsclose(AutArcIter *it);
void aut_no_arcsreset(AutArcIter *it);
void aut_no_seekpos(AutArcIter *it, int k);
int aut_no_seekeps(AutArcIter *it);
int aut_no_seeknoneps(AutArcIter *it);
int aut_no_seeklabel(AutArcIter *it, int label);

// The automaton object.
struct Aut {
  void *rep;      // class-private data, owned by the object
  int type;       // 0 acceptor, 1 transducer
  AutClass *cls;  // the class record
  int refcount;   // number of holders
  int held;       // how many of them are edit views, replace automata and
                  // array slots (the rest hold it from outside)
};

// A class record. Slot contracts (a is the machine, s a state):
struct AutClass {
  const char *name;  // the class name; the registry finds classes by it
  int type_code;     // file type code 1..18, or 0 when not stored under a code

  // Optional (AUTClassHasNumstates): states are 0 .. n-1.
  int (*numstates)(Aut *a) = aut_no_numstates;
  // The start state, or -1 when there is none.
  int (*start)(Aut *a) = aut_no_start;
  // The final cost of s; +Infinity when s is not final.
  float (*final)(Aut *a, int s) = aut_no_final;
  // The potential of s (new states have 0; classes without potentials answer 0).
  float (*potential)(Aut *a, int s) = aut_no_potential;
  // Optional: the number of arcs of s.
  int (*numarcs)(Aut *a, int s) = aut_no_numarcs;
  // Optional: the number of arcs of s whose in (resp. out) is 0.
  int (*numinputeps)(Aut *a, int s) = aut_no_numinputeps;
  int (*numoutputeps)(Aut *a, int s) = aut_no_numoutputeps;
  // Stores the address of an array of the arcs of s and returns their count.
  // The array belongs to the object and stays valid until the next arcs call
  // on the object or any change of the machine.
  int (*arcs)(Aut *a, int s, AutArc **array) = aut_no_arcs;
  // Fills an arc iterator over the arcs of s.
  void (*arcsopen)(AutArcIter *result, Aut *a, int s) = aut_no_arcsopen;
  // Disposes of rep, releases the machines the object holds, frees the object.
  void (*free)(Aut *a) = aut_no_free;
  // Stores the mask of the known property bits into *known and returns the
  // values; every bit outside the known mask is 0.
  uint32_t (*props)(Aut *a, uint32_t *known) = aut_no_props;
  // Optional mutators (each clears the known property mask where it changes
  // the machine): type, start (-1 allowed), final cost, potential.
  void (*settype)(Aut *a, int type) = aut_no_settype;
  void (*setstart)(Aut *a, int s) = aut_no_setstart;
  void (*setfinal)(Aut *a, int s, float cost) = aut_no_setfinal;
  void (*setpotential)(Aut *a, int s, float p) = aut_no_setpotential;
  // Appends n states (potential 0, final +Infinity, no arcs) and returns the
  // first new id.
  int (*addstates)(Aut *a, int n) = aut_no_addstates;
  // Deletes the listed states; the others keep their order and are numbered
  // from 0 without gaps; arcs into deleted states are dropped; a deleted
  // start becomes -1.
  void (*deletestates)(Aut *a, const int *list, int n) = aut_no_deletestates;
  // Replaces the arcs of s by a copy of the n given arcs. The array may be
  // the one arcs returned for s (rewriting in place), else must not overlap it.
  void (*setarcs)(Aut *a, int s, const AutArc *arcs, int n) = aut_no_setarcs;
  // Appends copies of the n arcs to s.
  void (*addarcs)(Aut *a, int s, const AutArc *arcs, int n) = aut_no_addarcs;
  // The bits of mask take their values from values and become known; returns
  // the new values.
  uint32_t (*setprops)(Aut *a, uint32_t values, uint32_t mask) = aut_no_setprops;
  // A new object of class target holding source's machine; called as
  // target->copy(source, target); source keeps its reference.
  Aut *(*copy)(Aut *source, AutClass *target) = aut_no_copy;
  // Reads the body of a file of class cls; null when it cannot.
  Aut *(*read)(FILE *file, AutClass *cls, AutReadCtx *ctx) = aut_no_read;
  // Writes the body of a in the format of cls (a's class, or "basic" for a
  // class without write; then a is read only through its slots).
  void (*write)(FILE *file, Aut *a, AutClass *cls, AutWriteCtx *ctx) = aut_no_write;

  uint32_t flags = 0;  // static bits; slot bits once AUTClassFlagsKnown is set
};

// An iterator class.
struct AutArcIterClass {
  const char *name;
  // The next arc once the window is exhausted, or &aut_arc_end at the end.
  const AutArc *(*nextarcs)(AutArcIter *it) = aut_no_nextarcs;
  // Releases what the iterator holds; called exactly once per opened iterator.
  void (*arcsclose)(AutArcIter *it) = aut_no_arcsclose;
  // Back to the first arc (called only when begin is null).
  void (*arcsreset)(AutArcIter *it) = aut_no_arcsreset;
  // To the arc at position k (called only when begin is null).
  void (*seekpos)(AutArcIter *it, int k) = aut_no_seekpos;
  // 1 with the iterator at the first epsilon (non-epsilon) arc, 0 when none.
  int (*seekeps)(AutArcIter *it) = aut_no_seekeps;
  int (*seeknoneps)(AutArcIter *it) = aut_no_seeknoneps;
  // 1 with the iterator at the leftmost arc with the label on the class's
  // side, 0 when none (-1 never matches). A failed seek leaves it in place.
  int (*seeklabel)(AutArcIter *it, int label) = aut_no_seeklabel;
};

// An arc iterator; the arcs in [cur, end) form the window consumed inline.
struct AutArcIter {
  const AutArc *begin;
  const AutArc *cur;
  const AutArc *end;
  void *extra;  // belongs to the iterator class
  const AutArcIterClass *cls;
};

// Step: the next arc, or &aut_arc_end when the iteration is over.
inline const AutArc *aut_arc_next(AutArcIter *it) {
  if (it->end && it->cur < it->end) return it->cur++;
  return it->cls->nextarcs(it);
}
inline bool aut_arc_done(const AutArc *arc) { return arc == &aut_arc_end; }
inline void aut_arcs_reset(AutArcIter *it) {
  if (it->begin)
    it->cur = it->begin;
  else
    it->cls->arcsreset(it);
}
// Positions are counted in arcs only in an array window; an iterator whose
// begin holds its own kind of position (a list node) is asked.
inline void aut_arcs_seekpos(AutArcIter *it, int k) {
  if (it->end)
    it->cur = it->begin + k;
  else
    it->cls->seekpos(it, k);
}
inline void aut_arcs_close(AutArcIter *it) { it->cls->arcsclose(it); }
inline AutArcIter aut_arcs_open(Aut *a, int s) {
  AutArcIter it;
  a->cls->arcsopen(&it, a, s);
  return it;
}

// The one-state arc cache at the very start of the private record of every
// class whose arcs slot is `aut_generic_arcs`.
struct AutArcBuffer {
  AutArc *arcs;  // DSTVec of arcs, capacity 8, no default
  int count;
  int state;     // -1 when none
};

void aut_arcbuf_init(AutArcBuffer *buffer);
void aut_arcbuf_free(AutArcBuffer *buffer);

// Shared slot functions.
const AutArc *aut_nextarcs_end(AutArcIter *it);
void aut_arcsclose_noop(AutArcIter *it);
void aut_arcsreset_noop(AutArcIter *it);
void aut_seekpos_noop(AutArcIter *it, int k);
int null_seekeps(AutArcIter *it);
int null_seeknoneps(AutArcIter *it);
int null_seeklabel(AutArcIter *it, int label);
uint32_t aut_props_none(Aut *a, uint32_t *known);
float aut_potential_zero(Aut *a, int s);
void aut_settype_field(Aut *a, int type);

// Arcs of classes that compute them: served from the AutArcBuffer, one state
// at a time. The array is valid until the next arcs call on the object.
int aut_generic_arcs(Aut *a, int s, AutArc **array);
// An iterator over a private copy of the arcs that `arcs` returns
// (iterator class "generic arcs").
void aut_generic_arcsopen(AutArcIter *result, Aut *a, int s);

// The empty iterator, of iterator class "null arcs".
extern const AutArcIterClass aut_null_arcs_class;
extern const AutArcIter aut_null_iter;
extern const AutArcIterClass aut_generic_arcs_class;

// Class "null": no states, start -1, every property known true.
extern AutClass aut_null_class;
extern Aut aut_null_acceptor;
extern Aut aut_null_transducer;

// ---------------------------------------------------------------------------
// Objects and reference counts

// A new object with refcount 1.
Aut *aut_object_new(void *rep, int type, AutClass *cls);

inline Aut *aut_retain(Aut *a) {
  ++a->refcount;
  return a;
}
// Drops one reference; the last one frees the object. An edit view or a
// replace automaton may be kept alive after that only by a cycle of
// references through an automaton array (grammar components are views of
// the replace automaton that holds their array): when nothing outside holds
// such a structure any more, the release frees it too (cycles.h). The
// structure is looked at only when the object released keeps no reference
// from outside: while it does, it is alive, and so is all it holds.
void aut_release_kept(Aut *a);
inline void aut_release(Aut *a) {
  if (--a->refcount == 0)
    a->cls->free(a);
  else if ((a->cls->flags & AUTClassHoldsNested) && a->refcount == a->held)
    aut_release_kept(a);
}

// An empty machine of the class: cls->copy of the null acceptor (or the null
// transducer when type is 1).
Aut *AUTNewEmpty(int type, AutClass *cls);
// a itself when its class is cls; else a copy of class cls, with the caller's
// reference to a passed to it (a is released).
Aut *AUTAsClass(Aut *a, AutClass *cls);
// mask AND the class's flags, computing the slot bits on the first call.
uint32_t aut_class_flags(AutClass *cls, uint32_t mask);
void aut_class_flags_init(AutClass *cls);

// A move-only owner of one reference, for internal code and tests.
class AutRef {
 public:
  AutRef() = default;
  explicit AutRef(Aut *a) : a_(a) {}
  AutRef(const AutRef &) = delete;
  AutRef &operator=(const AutRef &) = delete;
  AutRef(AutRef &&o) noexcept : a_(o.release()) {}
  AutRef &operator=(AutRef &&o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~AutRef() { reset(); }
  Aut *get() const { return a_; }
  Aut *operator->() const { return a_; }
  explicit operator bool() const { return a_ != nullptr; }
  // Gives up ownership without releasing.
  Aut *release() { return std::exchange(a_, nullptr); }
  void reset(Aut *a = nullptr) {
    Aut *old = std::exchange(a_, a);
    if (old) aut_release(old);
  }

 private:
  Aut *a_ = nullptr;
};

// ---------------------------------------------------------------------------
// Class "basic": the general mutable machine (every optional slot but the
// two epsilon counts).

extern AutClass aut_basic_class;
extern const AutArcIterClass basic_arcs_class;

// ---------------------------------------------------------------------------
// State iteration and generic helpers

// Walks all states: 0 .. numstates-1 when the class has numstates, else
// upward from 0, extending the bound past every destination seen.
struct AutStateIter {
  int (*next)(AutStateIter *it);  // the next state, or -1
  void (*close)(AutStateIter *it);
  Aut *aut;            // no reference is taken
  int64_t limit;       // states below it are yielded
  int64_t cur;
  unsigned char *marks;  // scanning kind: DSTVec of bytes, 1 for yielded
};

void state_iter_open(AutStateIter *result, Aut *aut);
inline int state_iter_next(AutStateIter *it) { return it->next(it); }
inline void state_iter_close(AutStateIter *it) { it->close(it); }

int AUTStateCount(Aut *aut);
Aut *AUTSingleArc(int type, int in, int out, float cost);
Aut *AUTExtractStates(Aut *aut, AutClass *cls, const int *list, int n);
Aut *AUTTranspose(Aut *aut, int release);
float aut_cost_quantize(float cost);
Aut *AUTQuantizeCosts(Aut *aut, int mode);

// ---------------------------------------------------------------------------
// Modules

#include "automaton/arcsort.h"
#include "automaton/array.h"
#include "automaton/aut1.h"
#include "automaton/cache.h"
#include "automaton/complement.h"
#include "automaton/compose.h"
#include "automaton/const.h"
#include "automaton/cycles.h"
#include "automaton/determinize.h"
#include "automaton/dfs.h"
#include "automaton/edit.h"
#include "automaton/encode.h"
#include "automaton/epsilon.h"
#include "automaton/files.h"
#include "automaton/layout.h"
#include "automaton/mergearcs.h"
#include "automaton/minimize.h"
#include "automaton/nested.h"
#include "automaton/packed.h"
#include "automaton/potentials.h"
#include "automaton/project.h"
#include "automaton/props.h"
#include "automaton/prune_class.h"
#include "automaton/pruning.h"
#include "automaton/push.h"
#include "automaton/rational.h"
#include "automaton/replace.h"
#include "automaton/sssp.h"
#include "automaton/topsort.h"
