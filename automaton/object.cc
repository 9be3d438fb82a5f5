// Automaton objects, the default stubs of class records, class flags, the
// class "null", conversion between classes, and the generic arcs helpers.
#include "automaton/automaton.h"

#include <cstdlib>

// The arc that the nextarcs functions return, by address, once a state has no more arcs; loops
// such as the one in aut_generic_arcs stop when aut_arc_done reports it.
const AutArc aut_arc_end = {-1, -1, 0.0f, -1};
const AutArc aut_arc_zero = {0, 0, 0.0f, 0};

// ---------------------------------------------------------------------------
// Default stubs

namespace {
// Being [[noreturn]] lets each stub below with a result type end without a return statement.
[[noreturn]] void no_method(const char *slot, const char *cls) {
  aut_fatalf("no \"%s\" method specified for class \"%s\"", slot, cls);
}
}  // namespace

// The object stubs name the class of the automaton they were called on, while the iterator stubs
// name the iterator's class.
int aut_no_numstates(Aut *a) { no_method("numstates", a->cls->name); }
int aut_no_start(Aut *a) { no_method("start", a->cls->name); }
float aut_no_final(Aut *a, int) { no_method("final", a->cls->name); }
float aut_no_potential(Aut *a, int) { no_method("potential", a->cls->name); }
int aut_no_numarcs(Aut *a, int) { no_method("numarcs", a->cls->name); }
int aut_no_numinputeps(Aut *a, int) { no_method("numinputeps", a->cls->name); }
int aut_no_numoutputeps(Aut *a, int) { no_method("numoutputeps", a->cls->name); }
int aut_no_arcs(Aut *a, int, AutArc **) { no_method("arcs", a->cls->name); }
void aut_no_arcsopen(AutArcIter *, Aut *a, int) { no_method("arcsopen", a->cls->name); }
void aut_no_free(Aut *a) { no_method("free", a->cls->name); }
uint32_t aut_no_props(Aut *a, uint32_t *) { no_method("props", a->cls->name); }
void aut_no_settype(Aut *a, int) { no_method("settype", a->cls->name); }
void aut_no_setstart(Aut *a, int) { no_method("setstart", a->cls->name); }
void aut_no_setfinal(Aut *a, int, float) { no_method("setfinal", a->cls->name); }
void aut_no_setpotential(Aut *a, int, float) { no_method("setpotential", a->cls->name); }
int aut_no_addstates(Aut *a, int) { no_method("addstates", a->cls->name); }
void aut_no_deletestates(Aut *a, const int *, int) { no_method("deletestates", a->cls->name); }
void aut_no_setarcs(Aut *a, int, const AutArc *, int) { no_method("setarcs", a->cls->name); }
void aut_no_addarcs(Aut *a, int, const AutArc *, int) { no_method("addarcs", a->cls->name); }
uint32_t aut_no_setprops(Aut *a, uint32_t, uint32_t) { no_method("setprops", a->cls->name); }
// The copy and read stubs name the target class, since no object of that class exists yet.
Aut *aut_no_copy(Aut *, AutClass *target) { no_method("copy", target->name); }
Aut *aut_no_read(FILE *, AutClass *cls, AutReadCtx *) { no_method("read", cls->name); }
void aut_no_write(FILE *, Aut *a, AutClass *, AutWriteCtx *) { no_method("write", a->cls->name); }

const AutArc *aut_no_nextarcs(AutArcIter *it) { no_method("nextarcs", it->cls->name); }
void aut_no_arcsclose(AutArcIter *it) { no_method("arcsclose", it->cls->name); }
void aut_no_arcsreset(AutArcIter *it) { no_method("arcsreset", it->cls->name); }
void aut_no_seekpos(AutArcIter *it, int) { no_method("seekpos", it->cls->name); }
int aut_no_seekeps(AutArcIter *it) { no_method("seekeps", it->cls->name); }
int aut_no_seeknoneps(AutArcIter *it) { no_method("seeknoneps", it->cls->name); }
int aut_no_seeklabel(AutArcIter *it, int) { no_method("seeklabel", it->cls->name); }

// ---------------------------------------------------------------------------
// Shared slot functions

const AutArc *aut_nextarcs_end(AutArcIter *) { return &aut_arc_end; }
void aut_arcsclose_noop(AutArcIter *) {}
void aut_arcsreset_noop(AutArcIter *) {}
void aut_seekpos_noop(AutArcIter *, int) {}
int null_seekeps(AutArcIter *) { return 0; }
int null_seeknoneps(AutArcIter *) { return 0; }
int null_seeklabel(AutArcIter *, int) { return 0; }

// A known mask of 0 means the returned values carry no facts, so 0 can be returned for them.
uint32_t aut_props_none(Aut *, uint32_t *known) {
  *known = 0;
  return 0;
}

float aut_potential_zero(Aut *, int) { return 0.0f; }

void aut_settype_field(Aut *a, int type) { a->type = type; }

// An iterator class that ends at once: nextarcs gives the end arc, and each seek reports 0 and
// never moves.
const AutArcIterClass aut_null_arcs_class = {
    .name = "null arcs",
    .nextarcs = aut_nextarcs_end,
    .arcsclose = aut_arcsclose_noop,
    .arcsreset = aut_arcsreset_noop,
    .seekpos = aut_seekpos_noop,
    .seekeps = null_seekeps,
    .seeknoneps = null_seeknoneps,
    .seeklabel = null_seeklabel,
};

// An empty window with begin, cur and end null, driven by the null arcs class.
const AutArcIter aut_null_iter = {nullptr, nullptr, nullptr, nullptr, &aut_null_arcs_class};

// ---------------------------------------------------------------------------
// Class "null"

namespace {
int null_numstates(Aut *) { return 0; }
int null_start(Aut *) { return -1; }
// An automaton with no states reports every property as both known and holding.
uint32_t null_props(Aut *, uint32_t *known) {
  *known = AUTPropAll;
  return AUTPropAll;
}
}  // namespace

// Slots left out of this initializer are null; aut_class_flags_init counts a null slot the same as
// a no_* stub, so this class reports only numstates.
AutClass aut_null_class = {
    .name = "null",
    .type_code = 0,
    .numstates = null_numstates,
    .start = null_start,
    .potential = aut_potential_zero,
    .props = null_props,
};

// Static objects of type 0 (acceptor) and 1 (transducer), used by AUTNewEmpty as copy sources.
Aut aut_null_acceptor = {nullptr, 0, &aut_null_class, 1, 0};
Aut aut_null_transducer = {nullptr, 1, &aut_null_class, 1, 0};

// ---------------------------------------------------------------------------
// Objects and classes

Aut *aut_object_new(void *rep, int type, AutClass *cls) {
  // The refcount of 1 is the caller's reference.
  Aut *a = (Aut *)mem_hooks.alloc(sizeof(Aut));
  a->rep = rep;
  a->type = type;
  a->cls = cls;
  a->refcount = 1;
  a->held = 0;
  return a;
}

Aut *AUTNewEmpty(int type, AutClass *cls) {
  // An empty object of class cls is the class's own copy of the null automaton; any type other
  // than 1 gets the acceptor.
  return cls->copy(type == 1 ? &aut_null_transducer : &aut_null_acceptor, cls);
}

Aut *AUTAsClass(Aut *a, AutClass *cls) {
  // Takes over the caller's reference: when a already has class cls it comes back as is. Otherwise
  // the copy is made first and only then is a released, so the caller ends up holding one
  // reference to b in place of a.
  if (a->cls == cls) return a;
  Aut *b = cls->copy(a, cls);
  aut_release(a);
  return b;
}

void aut_class_flags_init(AutClass *cls) {
  uint32_t bits = 0;
  // A slot counts as present only when it is set and is not the matching no_* stub.
  if (cls->numstates && cls->numstates != aut_no_numstates) bits |= AUTClassHasNumstates;
  if (cls->numarcs && cls->numarcs != aut_no_numarcs) bits |= AUTClassHasNumarcs;
  if (cls->numinputeps && cls->numinputeps != aut_no_numinputeps) bits |= AUTClassHasNuminputeps;
  if (cls->numoutputeps && cls->numoutputeps != aut_no_numoutputeps)
    bits |= AUTClassHasNumoutputeps;
  if (cls->settype && cls->settype != aut_no_settype) bits |= AUTClassHasSettype;
  if (cls->setstart && cls->setstart != aut_no_setstart) bits |= AUTClassHasSetstart;
  if (cls->setfinal && cls->setfinal != aut_no_setfinal) bits |= AUTClassHasSetfinal;
  if (cls->setpotential && cls->setpotential != aut_no_setpotential)
    bits |= AUTClassHasSetpotential;
  if (cls->addstates && cls->addstates != aut_no_addstates) bits |= AUTClassHasAddstates;
  if (cls->deletestates && cls->deletestates != aut_no_deletestates)
    bits |= AUTClassHasDeletestates;
  if (cls->setarcs && cls->setarcs != aut_no_setarcs) bits |= AUTClassHasSetarcs;
  if (cls->addarcs && cls->addarcs != aut_no_addarcs) bits |= AUTClassHasAddarcs;
  if (cls->setprops && cls->setprops != aut_no_setprops) bits |= AUTClassHasSetprops;
  if (cls->copy && cls->copy != aut_no_copy) bits |= AUTClassHasCopy;
  if (cls->read && cls->read != aut_no_read) bits |= AUTClassHasRead;
  if (cls->write && cls->write != aut_no_write) bits |= AUTClassHasWrite;
  // The bits are ORed into flags, so flags set in the class record, such as those of "packed", are
  // kept; AUTClassFlagsKnown stops the work from being done twice.
  cls->flags |= bits | AUTClassFlagsKnown;
}

uint32_t aut_class_flags(AutClass *cls, uint32_t mask) {
  // The flags are worked out lazily on the first query for a class.
  if (!(cls->flags & AUTClassFlagsKnown)) aut_class_flags_init(cls);
  return cls->flags & mask;
}

// ---------------------------------------------------------------------------
// Generic arcs

void aut_arcbuf_init(AutArcBuffer *buffer) {
  // Starts with room for 8 arcs; a state of -1 means no state is cached yet.
  buffer->arcs = dst_vec_create<AutArc>(8);
  buffer->count = 0;
  buffer->state = -1;
}

void aut_arcbuf_free(AutArcBuffer *buffer) {
  DSTVecFree(buffer->arcs);
  buffer->arcs = nullptr;
}

int aut_generic_arcs(Aut *a, int s, AutArc **array) {
  // a->rep must begin with an AutArcBuffer, because it is cast to one here.
  AutArcBuffer *buffer = (AutArcBuffer *)a->rep;
  // A repeated call for the same state returns the cached arcs without opening an iterator. The
  // returned array stays valid only until a call for another state, which may regrow the buffer.
  if (buffer->state == s) {
    *array = buffer->arcs;
    return buffer->count;
  }
  AutArcIter it = aut_arcs_open(a, s);
  size_t n = 0;
  for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it)); ++n) {
    // The buffer grows only when arc n would not fit: with the starting capacity of 8, the ninth
    // arc (n = 8) is the first to make it grow.
    if (n >= DSTVecCapacity(buffer->arcs)) DSTVecGrow((void **)&buffer->arcs, n + 1, sizeof(AutArc));
    buffer->arcs[n] = *arc;
  }
  aut_arcs_close(&it);
  // The count is returned as an int, so a state with more than INT32_MAX arcs is fatal.
  if (n > (size_t)INT32_MAX) aut_fatalf("memory allocation failed");
  buffer->state = s;
  buffer->count = (int)n;
  *array = buffer->arcs;
  return (int)n;
}

namespace {
void generic_arcsclose(AutArcIter *it) {
  // begin is null when the state had no arcs, because arcsopen then allocated nothing.
  if (it->begin) mem_hooks.free((void *)it->begin);
}
}  // namespace

// A window iterator: every arc already lies between begin and end, so nextarcs is only reached
// past the window and reports the end.
const AutArcIterClass aut_generic_arcs_class = {
    .name = "generic arcs",
    .nextarcs = aut_nextarcs_end,
    .arcsclose = generic_arcsclose,
    .arcsreset = aut_arcsreset_noop,
    .seekpos = aut_seekpos_noop,
};

void aut_generic_arcsopen(AutArcIter *result, Aut *a, int s) {
  AutArc *array;
  int n = a->cls->arcs(a, s, &array);
  result->extra = a;
  result->cls = &aut_generic_arcs_class;
  if (n > 0) {
    // The arcs are copied into the iterator's own block because the array from the arcs slot may
    // be the cached buffer, which a later arcs call for another state overwrites or moves.
    AutArc *copy = (AutArc *)mem_hooks.alloc(mem_size_mul((size_t)n, sizeof(AutArc)));
    memcpy(copy, array, (size_t)n * sizeof(AutArc));
    result->begin = result->cur = copy;
    result->end = copy + n;
  } else {
    result->begin = result->cur = result->end = nullptr;
  }
}
