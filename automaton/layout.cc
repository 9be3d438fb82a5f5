// The arc-reordering wrapper classes: one record layout, one set of slots,
// one constructor, twelve class records.
#include "automaton/layout.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "automaton/arcsort.h"
#include "automaton/bounds.h"
#include "automaton/basic.h"
#include "automaton/const.h"

namespace {

LayoutRep *rep_of(Aut *a) { return (LayoutRep *)a->rep; }
Aut *under(Aut *a) { return rep_of(a)->underlying; }

inline int side_label(const AutArc &arc, int side) { return side == 0 ? arc.in : arc.out; }

bool both_sides(const AutClass *cls) {
  const uint32_t both = AUTClassInputSide | AUTClassOutputSide;
  return (cls->flags & both) == both;
}

[[noreturn]] void not_acceptor(const AutClass *cls) {
  aut_fatalf("AUT must be an acceptor for class \"%s\"", cls->name);
}

struct BigHead {
  int32_t label;  // the key
  AutArc *head;
};

AutArc **head_slot(LayoutRep *r, DSTHash **big, int label) {
  // Labels below the bound index the head vector directly; larger ones go
  // through a hash table, so that no table is ever sized by a label's value.
  if (label < kAutDirectLabels) return &dst_vec_slot(&r->label_heads, (size_t)label);
  if (!*big) *big = DSTHashCreate(8, sizeof(BigHead), DSTCompareInt, DSTHashInt);
  BigHead probe = {label, nullptr};
  BigHead *found = (BigHead *)DSTHashLookup(*big, &probe);
  if (!found) found = (BigHead *)DSTHashInsert(*big, &probe);
  return &found->head;
}

// Whether the n arcs stand in the order that the class's reorderer leaves:
// the epsilons on the side first; for the sorted classes non-decreasing
// (label, other label, destination); for the grouped classes every label's
// arcs together.
bool order_ok(const LayoutRep *r, const AutArc *arcs, int n, std::vector<int> &work) {
  if (r->reorder == layout_sort) {
    AutArcCompareFn cmp = r->side == 0 ? aut_arc_cmp_input : aut_arc_cmp_output;
    for (int k = 1; k < n; ++k)
      if (cmp(&arcs[k - 1], &arcs[k]) > 0) return false;
    return true;
  }
  bool seen_other = false;
  for (int k = 0; k < n; ++k) {
    if (side_label(arcs[k], r->side) != 0)
      seen_other = true;
    else if (seen_other)
      return false;
  }
  if (r->reorder == layout_group_by_label && n > 2) {
    // Grouped exactly when the label changes as often as there are labels.
    int runs = 1;
    work.clear();
    for (int k = 0; k < n; ++k) {
      int label = side_label(arcs[k], r->side);
      work.push_back(label);
      if (k > 0 && label != side_label(arcs[k - 1], r->side)) ++runs;
    }
    std::sort(work.begin(), work.end());
    int distinct = (int)(std::unique(work.begin(), work.end()) - work.begin());
    if (runs != distinct) return false;
  }
  return true;
}

// The epsilon count of s, computed (and, for a wrapper read from a file, the
// state's stored order checked) on first use.
int count_of(LayoutRep *r, int s) {
  int c = dst_vec_get(r->eps_counts, (size_t)s);
  if (c != -1) return c;
  Aut *u = r->underlying;
  AutArc *arcs;
  int n = u->cls->arcs(u, s, &arcs);
  if (r->source) {
    std::vector<int> work;
    if (!order_ok(r, arcs, n, work))
      aut_fatalf("bad arc order at state %d, file=\"%s\" -- layout_read", s, r->source);
  }
  c = layout_count_eps(arcs, n, r->side);
  dst_vec_set(&r->eps_counts, (size_t)s, c);
  return c;
}

// ---------------------------------------------------------------------------
// Slots

int layout_numstates(Aut *a) { return under(a)->cls->numstates(under(a)); }
int layout_start(Aut *a) { return under(a)->cls->start(under(a)); }
float layout_final(Aut *a, int s) { return under(a)->cls->final(under(a), s); }
float layout_potential(Aut *a, int s) { return under(a)->cls->potential(under(a), s); }
int layout_numarcs(Aut *a, int s) { return under(a)->cls->numarcs(under(a), s); }
int layout_numeps(Aut *a, int s) { return count_of(rep_of(a), s); }

int layout_arcs(Aut *a, int s, AutArc **array) {
  LayoutRep *r = rep_of(a);
  if (r->source) count_of(r, s);
  return r->underlying->cls->arcs(r->underlying, s, array);
}

void layout_arcsopen(AutArcIter *result, Aut *a, int s) {
  LayoutRep *r = rep_of(a);
  int c = count_of(r, s);
  r->underlying->cls->arcsopen(result, r->underlying, s);
  result->cls = r->iter_class;
  result->extra = result->begin ? (void *)(result->begin + c) : nullptr;
}

void layout_free(Aut *a) {
  LayoutRep *r = rep_of(a);
  aut_release(r->underlying);
  DSTVecFree(r->eps_counts);
  DSTVecFree(r->scratch);
  DSTVecFree(r->label_heads);
  DSTVecFree(r->links);
  mem_hooks.free(r->source);
  mem_hooks.free(r);
  mem_hooks.free(a);
}

uint32_t layout_props(Aut *a, uint32_t *known) { return under(a)->cls->props(under(a), known); }

void layout_settype(Aut *a, int type) {
  // A class that holds acceptors only cannot become a transducer.
  if (type == 1 && both_sides(a->cls)) not_acceptor(a->cls);
  under(a)->cls->settype(under(a), type);
  a->type = type;
}

void layout_setstart(Aut *a, int s) { under(a)->cls->setstart(under(a), s); }
void layout_setfinal(Aut *a, int s, float c) { under(a)->cls->setfinal(under(a), s, c); }
void layout_setpotential(Aut *a, int s, float p) { under(a)->cls->setpotential(under(a), s, p); }

int layout_addstates(Aut *a, int n) {
  if (n <= 0) return -1;
  LayoutRep *r = rep_of(a);
  int first = r->underlying->cls->addstates(r->underlying, n);
  for (int64_t s = first; s < (int64_t)first + n; ++s) dst_vec_set(&r->eps_counts, (size_t)s, -1);
  return first;
}

void layout_deletestates(Aut *a, const int *list, int k) {
  LayoutRep *r = rep_of(a);
  Aut *u = r->underlying;
  int n = u->cls->numstates(u);
  if (n == 0 || k <= 0) return;
  std::vector<char> deleted((size_t)n, 0);
  for (int i = 0; i < k; ++i)
    if (list[i] >= 0 && list[i] < n) deleted[(size_t)list[i]] = 1;
  // Arc counts of the counted states, to notice the states that lose arcs.
  std::vector<int> before((size_t)n, -1);
  for (int s = 0; s < n; ++s)
    if (!deleted[(size_t)s] && dst_vec_get(r->eps_counts, (size_t)s) != -1)
      before[(size_t)s] = u->cls->numarcs(u, s);
  u->cls->deletestates(u, list, k);
  int j = 0;
  for (int s = 0; s < n; ++s) {
    if (deleted[(size_t)s]) continue;
    int c = dst_vec_get(r->eps_counts, (size_t)s);
    if (c != -1 && u->cls->numarcs(u, j) != before[(size_t)s]) c = -1;
    dst_vec_set(&r->eps_counts, (size_t)j, c);
    ++j;
  }
  for (int s = j; s < n; ++s) dst_vec_set(&r->eps_counts, (size_t)s, -1);
}

void layout_setarcs(Aut *a, int s, const AutArc *arcs, int n) {
  LayoutRep *r = rep_of(a);
  Aut *u = r->underlying;
  u->cls->setarcs(u, s, arcs, n);
  int c = 0;
  if (n > 0) {
    AutArc *p;
    u->cls->arcs(u, s, &p);
    r->reorder(p, n, r->side, r);
    c = layout_count_eps(p, n, r->side);
    u->cls->setarcs(u, s, p, n);
  }
  dst_vec_set(&r->eps_counts, (size_t)s, c);
}

uint32_t layout_setprops(Aut *a, uint32_t values, uint32_t mask) {
  return under(a)->cls->setprops(under(a), values, mask);
}

Aut *epsilon_copy(Aut *a, AutClass *cls) {
  return layout_create(a, cls, &aut_basic_class, &layout_unindexed_arcs_class, layout_eps_first);
}
Aut *grouped_copy(Aut *a, AutClass *cls) {
  return layout_create(a, cls, &aut_basic_class, &layout_unindexed_arcs_class,
                       layout_group_by_label);
}
Aut *indexed_copy(Aut *a, AutClass *cls) {
  return layout_create(a, cls, &aut_basic_class, &layout_input_indexed_arcs_class, layout_sort);
}
Aut *output_indexed_copy(Aut *a, AutClass *cls) {
  return layout_create(a, cls, &aut_basic_class, &layout_output_indexed_arcs_class, layout_sort);
}
Aut *const_indexed_copy(Aut *a, AutClass *cls) {
  return layout_create(a, cls, &aut_proto_const_indexed_class, &layout_input_indexed_arcs_class,
                       layout_sort);
}
Aut *const_output_indexed_copy(Aut *a, AutClass *cls) {
  return layout_create(a, cls, &aut_proto_const_indexed_class, &layout_output_indexed_arcs_class,
                       layout_sort);
}

// ---------------------------------------------------------------------------
// Iterators: array iterators whose extra word is the end of the epsilons.

int layout_seekeps(AutArcIter *it) {
  const AutArc *extra = (const AutArc *)it->extra;
  if (it->begin && it->begin < extra) {
    it->cur = it->begin;
    return 1;
  }
  return 0;
}

int layout_seeknoneps(AutArcIter *it) {
  const AutArc *extra = (const AutArc *)it->extra;
  if (extra && extra < it->end) {
    it->cur = extra;
    return 1;
  }
  return 0;
}

// The leftmost arc of [begin, end) with the label on the side, by binary
// search over arcs sorted by that label.
template <int Side>
int indexed_seeklabel(AutArcIter *it, int label) {
  if (label == -1 || !it->begin) return 0;
  const AutArc *lo = it->begin, *hi = it->end;
  while (lo < hi) {
    const AutArc *mid = lo + (hi - lo) / 2;
    if (side_label(*mid, Side) < label)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == it->end || side_label(*lo, Side) != label) return 0;
  it->cur = lo;
  return 1;
}

int input_indexed_seeklabel(AutArcIter *it, int label) { return indexed_seeklabel<0>(it, label); }
int output_indexed_seeklabel(AutArcIter *it, int label) { return indexed_seeklabel<1>(it, label); }

// ---------------------------------------------------------------------------
// Files: the underlying class's body, arcs already in the wrapper's order.

// A generic body read as "basic" and checked at once, state by state, for
// the class's order: reading it cost as much anyway.
Aut *read_over_basic(FILE *file, AutClass *cls, AutReadCtx *ctx, const AutArcIterClass *iter,
                     LayoutReorderFn reorder) {
  Aut *u = aut_generic_read(file, &aut_basic_class, ctx);
  if (!u) return nullptr;
  Aut *w = layout_create(u, cls, nullptr, iter, reorder);
  LayoutRep *r = rep_of(w);
  std::vector<int> work;
  int n = u->cls->numstates(u);
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    int k = u->cls->arcs(u, s, &arcs);
    if (!order_ok(r, arcs, k, work)) {
      aut_release(w);
      return nullptr;
    }
  }
  return w;
}

// A const body is mapped, not read: each state's order is checked when the
// state is first used.
Aut *read_over_const(FILE *file, AutClass *cls, AutReadCtx *ctx, const AutArcIterClass *iter) {
  Aut *u = const_read(file, &aut_proto_const_indexed_class, ctx);
  if (!u) return nullptr;
  Aut *w = layout_create(u, cls, nullptr, iter, layout_sort);
  rep_of(w)->source = memstrdup(ctx->source);
  return w;
}

Aut *epsilon_read(FILE *file, AutClass *cls, AutReadCtx *ctx) {
  return read_over_basic(file, cls, ctx, &layout_unindexed_arcs_class, layout_eps_first);
}
Aut *grouped_read(FILE *file, AutClass *cls, AutReadCtx *ctx) {
  return read_over_basic(file, cls, ctx, &layout_unindexed_arcs_class, layout_group_by_label);
}
Aut *indexed_read(FILE *file, AutClass *cls, AutReadCtx *ctx) {
  return read_over_basic(file, cls, ctx, &layout_input_indexed_arcs_class, layout_sort);
}
Aut *output_indexed_read(FILE *file, AutClass *cls, AutReadCtx *ctx) {
  return read_over_basic(file, cls, ctx, &layout_output_indexed_arcs_class, layout_sort);
}
Aut *const_indexed_read(FILE *file, AutClass *cls, AutReadCtx *ctx) {
  return read_over_const(file, cls, ctx, &layout_input_indexed_arcs_class);
}
Aut *const_output_indexed_read(FILE *file, AutClass *cls, AutReadCtx *ctx) {
  return read_over_const(file, cls, ctx, &layout_output_indexed_arcs_class);
}

// The underlying machine writes itself in its own class's format.
void layout_write(FILE *file, Aut *a, AutClass *, AutWriteCtx *ctx) {
  Aut *u = under(a);
  u->cls->write(file, u, u->cls, ctx);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reorderers

int layout_count_eps(const AutArc *arcs, int n, int side) {
  int c = 0;
  for (int k = 0; k < n; ++k)
    if (side_label(arcs[k], side) == 0) ++c;
  return c;
}

void layout_eps_first(AutArc *arcs, int n, int side, LayoutRep *) {
  int f = 0;
  for (int j = 0; j < n; ++j) {
    if (side_label(arcs[j], side) != 0) continue;
    if (j > f) std::swap(arcs[j], arcs[f]);
    ++f;
  }
}

void layout_group_by_label(AutArc *arcs, int n, int side, LayoutRep *r) {
  if (n <= 0) return;
  dst_vec_grow(&r->scratch, (size_t)n);
  dst_vec_grow(&r->links, (size_t)n);
  DSTHash *big = nullptr;
  // Chain every arc to the previous arc of its label.
  for (int i = 0; i < n; ++i) {
    int label = side_label(arcs[i], side);
    if (label < 0) aut_fatalf("bad arc label %d -- layout_group_by_label", label);
    AutArc **head = head_slot(r, &big, label);
    r->links[i] = *head;
    *head = &arcs[i];
  }
  int out = 0;
  auto emit = [&](AutArc **head) {
    for (AutArc *p = *head; p; p = r->links[p - arcs]) r->scratch[out++] = *p;
    *head = nullptr;
  };
  // The epsilons first, then every label's chain when its last arc is met
  // going backwards. Emitting clears the head, so the vector is all null
  // again afterwards.
  AutArc **eps = head_slot(r, &big, 0);
  if (*eps) emit(eps);
  for (int i = n - 1; i >= 0; --i) {
    AutArc **head = head_slot(r, &big, side_label(arcs[i], side));
    if (*head) emit(head);
  }
  memcpy(arcs, r->scratch, (size_t)n * sizeof(AutArc));
  if (big) DSTHashFree(big);
}

void layout_sort(AutArc *arcs, int n, int side, LayoutRep *) {
  if (n <= 1) return;
  DSTHeapSort(arcs, n, sizeof(AutArc), side == 0 ? aut_arc_cmp_input : aut_arc_cmp_output);
}

// ---------------------------------------------------------------------------
// Constructor

Aut *layout_create(Aut *a, AutClass *cls, AutClass *convert, const AutArcIterClass *iter_class,
                   LayoutReorderFn reorder) {
  if (both_sides(cls) && a->type == 1) not_acceptor(cls);
  if (convert) a = convert->copy(a, convert);
  LayoutRep *r = (LayoutRep *)mem_hooks.calloc(1, sizeof(LayoutRep));
  r->underlying = a;
  r->iter_class = iter_class;
  r->reorder = reorder;
  r->side = (cls->flags & AUTClassInputSide) ? 0 : 1;
  int n = a->cls->numstates(a);
  const int unknown = -1;
  // A wrapper over a file's body counts lazily: its vector grows as states
  // are counted, so that opening a mapped body stays independent of its size.
  r->eps_counts = dst_vec_create<int>(convert && n > 8 ? n : 8, &unknown);
  r->scratch = dst_vec_create<AutArc>(8);
  AutArc *const none = nullptr;
  r->label_heads = dst_vec_create<AutArc *>(8, &none);
  r->links = dst_vec_create<AutArc *>(8);
  if (convert) {
    for (int s = 0; s < n; ++s) {
      AutArc *arcs;
      int k = a->cls->arcs(a, s, &arcs);
      int c = 0;
      if (k > 0) {
        reorder(arcs, k, r->side, r);
        c = layout_count_eps(arcs, k, r->side);
        a->cls->setarcs(a, s, arcs, k);
      }
      r->eps_counts[s] = c;
    }
  }
  return aut_object_new(r, a->type, cls);
}

// ---------------------------------------------------------------------------
// Classes

const AutArcIterClass layout_unindexed_arcs_class = {
    .name = "unindexed arcs",
    .nextarcs = aut_nextarcs_end,
    .arcsclose = aut_arcsclose_noop,
    .arcsreset = aut_arcsreset_noop,
    .seekpos = aut_seekpos_noop,
    .seekeps = layout_seekeps,
    .seeknoneps = layout_seeknoneps,
};

const AutArcIterClass layout_input_indexed_arcs_class = {
    .name = "input indexed arcs",
    .nextarcs = aut_nextarcs_end,
    .arcsclose = aut_arcsclose_noop,
    .arcsreset = aut_arcsreset_noop,
    .seekpos = aut_seekpos_noop,
    .seekeps = layout_seekeps,
    .seeknoneps = layout_seeknoneps,
    .seeklabel = input_indexed_seeklabel,
};

const AutArcIterClass layout_output_indexed_arcs_class = {
    .name = "output indexed arcs",
    .nextarcs = aut_nextarcs_end,
    .arcsclose = aut_arcsclose_noop,
    .arcsreset = aut_arcsreset_noop,
    .seekpos = aut_seekpos_noop,
    .seekeps = layout_seekeps,
    .seeknoneps = layout_seeknoneps,
    .seeklabel = output_indexed_seeklabel,
};

// The reading slots shared by all twelve; the epsilon counts exist on the
// class's sides only.
#define LAYOUT_READERS(numin, numout)                                               \
  .numstates = layout_numstates, .start = layout_start, .final = layout_final,      \
  .potential = layout_potential, .numarcs = layout_numarcs, .numinputeps = numin,   \
  .numoutputeps = numout, .arcs = layout_arcs, .arcsopen = layout_arcsopen,         \
  .free = layout_free, .props = layout_props
// Every mutator but addarcs, for the nine classes over "basic".
#define LAYOUT_MUTATORS                                                               \
  .settype = layout_settype, .setstart = layout_setstart, .setfinal = layout_setfinal, \
  .setpotential = layout_setpotential, .addstates = layout_addstates,                  \
  .deletestates = layout_deletestates, .setarcs = layout_setarcs,                      \
  .setprops = layout_setprops
#define BOTH_EPS LAYOUT_READERS(layout_numeps, layout_numeps)
#define INPUT_EPS LAYOUT_READERS(layout_numeps, aut_no_numoutputeps)
#define OUTPUT_EPS LAYOUT_READERS(aut_no_numinputeps, layout_numeps)

// Static flags. Every wrapper stands a state's epsilon arcs first, keeps the
// arrays it hands out valid while the machine is unchanged and lets a
// state's arcs be rewritten in place; the nine over "basic" also impose their
// own arc order. The side bits say on which side arcs are ordered, epsilons
// counted and labels sought; only the indexed classes seek labels by binary
// search.
constexpr uint32_t kEveryWrapper =
    AUTClassBit16 | AUTClassEpsFirst | AUTClassStableArcs | AUTClassArcsInPlace;
constexpr uint32_t kOverBasic = kEveryWrapper | AUTClassReordersArcs;
constexpr uint32_t kBothSides = AUTClassInputSide | AUTClassOutputSide;

AutClass aut_epsilon_class = {
    .name = "epsilon", .type_code = 11, BOTH_EPS, LAYOUT_MUTATORS,
    .copy = epsilon_copy, .read = epsilon_read, .write = layout_write,
    .flags = kOverBasic | kBothSides};
AutClass aut_input_epsilon_class = {
    .name = "input epsilon", .type_code = 12, INPUT_EPS, LAYOUT_MUTATORS,
    .copy = epsilon_copy, .read = epsilon_read, .write = layout_write,
    .flags = kOverBasic | AUTClassInputSide};
AutClass aut_output_epsilon_class = {
    .name = "output epsilon", .type_code = 13, OUTPUT_EPS, LAYOUT_MUTATORS,
    .copy = epsilon_copy, .read = epsilon_read, .write = layout_write,
    .flags = kOverBasic | AUTClassOutputSide};
AutClass aut_grouped_class = {
    .name = "grouped", .type_code = 14, BOTH_EPS, LAYOUT_MUTATORS,
    .copy = grouped_copy, .read = grouped_read, .write = layout_write,
    .flags = kOverBasic | kBothSides};
AutClass aut_input_grouped_class = {
    .name = "input grouped", .type_code = 15, INPUT_EPS, LAYOUT_MUTATORS,
    .copy = grouped_copy, .read = grouped_read, .write = layout_write,
    .flags = kOverBasic | AUTClassInputSide};
AutClass aut_output_grouped_class = {
    .name = "output grouped", .type_code = 16, OUTPUT_EPS, LAYOUT_MUTATORS,
    .copy = grouped_copy, .read = grouped_read, .write = layout_write,
    .flags = kOverBasic | AUTClassOutputSide};
AutClass aut_indexed_class = {
    .name = "indexed", .type_code = 4, BOTH_EPS, LAYOUT_MUTATORS,
    .copy = indexed_copy, .read = indexed_read, .write = layout_write,
    .flags = kOverBasic | kBothSides | AUTClassSeekLabel};
AutClass aut_input_indexed_class = {
    .name = "input indexed", .type_code = 5, INPUT_EPS, LAYOUT_MUTATORS,
    .copy = indexed_copy, .read = indexed_read, .write = layout_write,
    .flags = kOverBasic | AUTClassInputSide | AUTClassSeekLabel};
AutClass aut_output_indexed_class = {
    .name = "output indexed", .type_code = 6, OUTPUT_EPS, LAYOUT_MUTATORS,
    .copy = output_indexed_copy, .read = output_indexed_read, .write = layout_write,
    .flags = kOverBasic | AUTClassOutputSide | AUTClassSeekLabel};
AutClass aut_const_indexed_class = {
    .name = "const indexed", .type_code = 8, BOTH_EPS,
    .copy = const_indexed_copy, .read = const_indexed_read, .write = layout_write,
    .flags = kEveryWrapper | kBothSides | AUTClassSeekLabel};
AutClass aut_const_input_indexed_class = {
    .name = "const input indexed", .type_code = 9, INPUT_EPS,
    .copy = const_indexed_copy, .read = const_indexed_read, .write = layout_write,
    .flags = kEveryWrapper | AUTClassInputSide | AUTClassSeekLabel};
AutClass aut_const_output_indexed_class = {
    .name = "const output indexed", .type_code = 10, OUTPUT_EPS,
    .copy = const_output_indexed_copy, .read = const_output_indexed_read, .write = layout_write,
    .flags = kEveryWrapper | AUTClassOutputSide | AUTClassSeekLabel};
