// Class "edit": start and final-cost overrides over a wrapped automaton.
#include "automaton/edit.h"

#include <cmath>
#include <cstring>

#include "automaton/cycles.h"
#include "automaton/nested.h"

namespace {

EditRep *rep_of(Aut *a) { return (EditRep *)a->rep; }

// Reports the stored start unless it is -1; otherwise asks the wrapped automaton, under a nesting
// guard named for this slot.
int edit_start(Aut *a) {
  EditRep *r = rep_of(a);
  if (r->start != -1) return r->start;
  AutNestGuard nest("edit_start");
  return r->wrapped->cls->start(r->wrapped);
}

// Only final_state gets the stored cost; every other state gets the wrapped automaton's own final
// cost.
float edit_final(Aut *a, int s) {
  EditRep *r = rep_of(a);
  if (s == r->final_state) return r->cost;
  AutNestGuard nest("edit_final");
  return r->wrapped->cls->final(r->wrapped, s);
}

float edit_potential(Aut *a, int s) {
  Aut *w = rep_of(a)->wrapped;
  AutNestGuard nest("edit_potential");
  return w->cls->potential(w, s);
}

int edit_arcs(Aut *a, int s, AutArc **array) {
  Aut *w = rep_of(a)->wrapped;
  AutNestGuard nest("edit_arcs");
  return w->cls->arcs(w, s, array);
}

// The wrapped pointer is saved before the rep is freed; its held count drops only after both
// blocks are gone, and then it is released.
void edit_free(Aut *a) {
  EditRep *r = rep_of(a);
  Aut *wrapped = r->wrapped;
  mem_hooks.free(r);
  mem_hooks.free(a);
  --wrapped->held;
  aut_release_held(wrapped);
}

// The wrapped automaton is copied through the nested-copy bookkeeping, and the new view takes that
// copy's reference (AUTConsume).
Aut *edit_copy(Aut *a, AutClass *) {
  if (a->cls != &aut_edit_class)
    aut_fatalf("The format of the input Aut is not the Edit Class -- edit_copy");
  EditRep *r = rep_of(a);
  rep_copy_begin();
  // The guard is dismissed only once the copy has been built and noted.
  RepLevelGuard guard;
  // A wrapped automaton that several copied views share is copied once.
  Aut *copy = AUTOverrideEnds(rep_copy_aut(r->wrapped), r->start, r->final_state, r->cost, AUTConsume);
  rep_note_made(copy);
  guard.dismiss();
  rep_copy_end();
  return copy;
}

Aut *edit_read(FILE *file, AutClass *, AutReadCtx *ctx) {
  rep_read(file, ctx);
  RepLevelGuard guard;
  // Three words: start override, final-state override, and the cost's float bits; -1 in the first
  // two means no override.
  int32_t head[3];
  rep_read_words(file, ctx, head, 3, "edit_read");
  float cost;
  // Reinterprets the third word's bits as the float written by edit_write, not a numeric
  // conversion.
  memcpy(&cost, &head[2], 4);
  // States are checked against the wrapped automaton when the whole file
  // has been read.
  if (head[0] < -1 || head[1] < -1 || std::isnan(cost))
    aut_fatalf("bad edit body, file=\"%s\" -- edit_read", ctx->source);
  Aut *wrapped = rep_read_aut(file, ctx);
  Aut *a = AUTOverrideEnds(wrapped, head[0], head[1], cost, AUTConsume);
  rep_note_made(a);
  guard.dismiss();
  rep_read_end();
  return a;
}

void edit_write(FILE *file, Aut *a, AutClass *, AutWriteCtx *ctx) {
  EditRep *r = rep_of(a);
  rep_write(file, ctx);
  RepLevelGuard guard;
  int32_t head[3] = {r->start, r->final_state, 0};
  // Stores the cost's bit pattern unchanged, so edit_read restores the exact float.
  memcpy(&head[2], &r->cost, 4);
  aut_write_words(file, head, 3);
  rep_write_aut(file, r->wrapped, ctx);
  guard.dismiss();
  rep_write_end();
}

}  // namespace

AutClass aut_edit_class = {
    .name = "edit",
    .type_code = 0,
    .start = edit_start,
    .final = edit_final,
    .potential = edit_potential,
    .arcs = edit_arcs,
    .arcsopen = aut_generic_arcsopen,
    .free = edit_free,
    .props = aut_props_none,
    .copy = edit_copy,
    .read = edit_read,
    .write = edit_write,
    .flags = AUTClassHoldsNested,
};

Aut *AUTOverrideEnds(Aut *aut, int start, int final_state, float cost, int mode) {
  Aut *wrapped;
  if (mode == AUTConsume)
    wrapped = aut;
  else if (mode == AUTDelay)
    wrapped = aut_retain(aut);
  else
    wrapped = rep_copy_by_class(aut);
  EditRep *r = (EditRep *)mem_hooks.alloc(sizeof(EditRep));
  r->wrapped = wrapped;
  // Counts this view as a holder of wrapped; edit_free undoes it.
  ++wrapped->held;
  r->start = start;
  r->final_state = final_state;
  r->cost = cost;
  // The view has the wrapped automaton's type.
  return aut_object_new(r, wrapped->type, &aut_edit_class);
}
