// Class "aut1": the older layout, final costs 0 or +Infinity only.
#include "automaton/aut1.h"

#include <climits>
#include <cstring>

namespace {

// Arcs read per fread from a stream whose size cannot be known (a pipe): a
// count that lies about the body never makes the reader allocate much more
// than the bytes that actually arrive.
constexpr size_t kArcChunk = 65536;
// State records added at a time in that case.
constexpr int kStateChunk = 4096;

Aut1Rep *rep_of(Aut *a) { return (Aut1Rep *)a->rep; }

int aut1_numstates(Aut *a) { return rep_of(a)->numstates; }

int aut1_start(Aut *a) {
  Aut1Rep *r = rep_of(a);
  return r->numstates > 0 ? r->start : -1;
}

float aut1_final(Aut *a, int s) {
  return (rep_of(a)->states[s].w0 & kAut1Final) ? 0.0f : kAutInfinity;
}

int aut1_arcs(Aut *a, int s, AutArc **array) {
  Aut1Rep *r = rep_of(a);
  const Aut1State &st = r->states[s];
  if (st.narcs > 0) memcpy(r->arcbuf, st.arcs, (size_t)st.narcs * sizeof(AutArc));
  if (a->type == 0)
    for (int k = 0; k < st.narcs; ++k) r->arcbuf[k].out = r->arcbuf[k].in;
  *array = r->arcbuf;
  return st.narcs;
}

void free_rep(Aut1Rep *r) {
  for (int s = 0; s < r->numstates; ++s) mem_hooks.free(r->states[s].arcs);
  mem_hooks.free(r->states);
  mem_hooks.free(r->arcbuf);
  mem_hooks.free(r);
}

void aut1_free(Aut *a) {
  free_rep(rep_of(a));
  mem_hooks.free(a);
}

Aut1Rep *new_rep() {
  Aut1Rep *r = (Aut1Rep *)mem_hooks.calloc(1, sizeof(Aut1Rep));
  r->start = -1;
  return r;
}

// A body being read: the bytes left (when the stream is a regular file)
// bound every count before anything is allocated for it.
struct Reader {
  FILE *file;
  int64_t left;  // -1 when unknown

  bool words(void *dst, size_t n) {
    if (n == 0) return true;
    if (fread(dst, 4, n, file) != n) return false;
    if (left >= 0) left = left > (int64_t)(4 * n) ? left - (int64_t)(4 * n) : 0;
    return true;
  }
  bool fits(int64_t count, int64_t record_size) const {
    return left < 0 || count <= left / record_size;
  }
};

// Reads m arcs into a new array of exactly m arcs; null on a short read.
AutArc *read_arcs(Reader *in, int m) {
  if (in->left >= 0) {
    AutArc *arcs = (AutArc *)mem_hooks.alloc((size_t)m * sizeof(AutArc));
    if (!in->words(arcs, 4 * (size_t)m)) {
      mem_hooks.free(arcs);
      return nullptr;
    }
    return arcs;
  }
  AutArc *arcs = nullptr;
  for (size_t done = 0; done < (size_t)m;) {
    size_t k = (size_t)m - done;
    if (k > kArcChunk) k = kArcChunk;
    arcs = (AutArc *)mem_hooks.realloc(arcs, (done + k) * sizeof(AutArc));
    if (!in->words(arcs + done, 4 * k)) {
      mem_hooks.free(arcs);
      return nullptr;
    }
    done += k;
  }
  return arcs;
}

}  // namespace

Aut *aut1_copy(Aut *source, AutClass *cls) {
  Aut1Rep *r = new_rep();
  r->flags = kAut1Final;
  r->start = source->cls->start(source);
  const int n = AUTStateCount(source);
  if (n > 0) {
    // Room for the added final state, numbered n.
    const size_t room = mem_size_add((size_t)n, 1);
    r->states = (Aut1State *)mem_hooks.calloc(room, sizeof(Aut1State));
    r->capacity = n < INT_MAX ? n + 1 : INT_MAX;
    r->numstates = n;
    bool used = false;  // the added state has been needed
    for (int i = 0; i < n; ++i) {
      Aut1State &st = r->states[i];
      AutArc *arcs;
      const int m = source->cls->arcs(source, i, &arcs);
      const float c = source->cls->final(source, i);
      bool extra = false;
      if (c == 0.0f) {
        st.w0 = kAut1Final;
      } else if (c != kAutInfinity) {
        // Any other final cost, negative ones included, moves onto an arc.
        extra = true;
        if (!used) {
          if (n == INT_MAX) aut_fatalf("memory allocation failed");
          used = true;
          r->states[n].w0 = kAut1Final;
        }
      }
      const int64_t count = (int64_t)(m > 0 ? m : 0) + (extra ? 1 : 0);
      if (count > INT_MAX) aut_fatalf("memory allocation failed");
      if (count > 0) {
        st.arcs = (AutArc *)mem_hooks.alloc(mem_size_mul((size_t)count, sizeof(AutArc)));
        for (int k = 0; k < m; ++k) {
          st.arcs[k] = arcs[k];
          if (source->type == 0) st.arcs[k].out = 0;
        }
        if (extra) st.arcs[count - 1] = AutArc{0, 0, c, n};
      }
      st.narcs = st.arccap = (int)count;
      if (st.narcs > r->maxarcs) r->maxarcs = st.narcs;
    }
    if (used) r->numstates = n + 1;
    if (r->maxarcs > 0)
      r->arcbuf = (AutArc *)mem_hooks.alloc((size_t)r->maxarcs * sizeof(AutArc));
  }
  return aut_object_new(r, source->type, cls);
}

Aut *aut1_read(FILE *file, AutClass *cls, AutReadCtx *ctx) {
  if (ctx->order != AUTOrderNative)
    aut_fatalf("wrong byte order, file=\"%s\" -- aut1_read", ctx->source);
  Reader in = {file, aut_file_bytes_left(file)};
  int32_t head[3];
  if (!in.words(head, 3)) return nullptr;
  uint32_t flags;
  memcpy(&flags, &head[0], 4);
  const int32_t n = head[1];
  // Each state takes at least its four words.
  if (n < 0 || !in.fits(n, 16)) return nullptr;

  Aut1Rep *r = new_rep();
  r->flags = flags;
  r->start = head[2];
  for (int i = 0; i < n; ++i) {
    if (i >= r->capacity) {
      // The whole count at once when the file's size vouches for it, else
      // a chunk at a time.
      int64_t grown = n;
      if (in.left < 0) {
        grown = (int64_t)r->capacity + (r->capacity > kStateChunk ? r->capacity : kStateChunk);
        if (grown > n) grown = n;
      }
      r->states = (Aut1State *)mem_hooks.realloc(
          r->states, mem_size_mul((size_t)grown, sizeof(Aut1State)));
      r->capacity = (int)grown;
    }
    uint32_t record[4];
    if (!in.words(record, 4)) goto fail;
    Aut1State &st = r->states[i];
    st = Aut1State{record[0], record[1], record[2], 0, 0, nullptr};
    // Counted from here on, so that a failure frees what the state holds.
    r->numstates = i + 1;
    const int32_t m = (int32_t)record[3];
    if (m < 0 || !in.fits(m, (int64_t)sizeof(AutArc))) goto fail;
    if (m > 0) {
      st.arcs = read_arcs(&in, m);
      if (!st.arcs) goto fail;
      st.narcs = st.arccap = m;
      if (m > r->maxarcs) r->maxarcs = m;
    }
  }
  if (r->maxarcs > 0) r->arcbuf = (AutArc *)mem_hooks.alloc((size_t)r->maxarcs * sizeof(AutArc));
  {
    Aut *a = aut_object_new(r, (int)((flags >> 4) & 1), cls);
    AUTVerify(a, ctx->source);
    return a;
  }

fail:
  free_rep(r);
  return nullptr;
}

void aut1_write(FILE *file, Aut *a, AutClass *, AutWriteCtx *) {
  Aut1Rep *r = rep_of(a);
  if (a->type == 1)
    r->flags |= kAut1Transducer;
  else
    r->flags &= ~kAut1Transducer;
  int32_t head[3] = {0, r->numstates, r->start};
  memcpy(&head[0], &r->flags, 4);
  if (!aut_write_words(file, head, 3)) return;
  for (int s = 0; s < r->numstates; ++s) {
    const Aut1State &st = r->states[s];
    uint32_t record[4] = {st.w0, st.w1, st.w2, (uint32_t)st.narcs};
    if (!aut_write_words(file, record, 4)) return;
    if (st.narcs > 0 && !aut_write_words(file, st.arcs, 4 * (size_t)st.narcs)) return;
  }
}

AutClass aut_aut1_class = {
    .name = "aut1",
    .type_code = 1,
    .numstates = aut1_numstates,
    .start = aut1_start,
    .final = aut1_final,
    .potential = aut_potential_zero,
    .arcs = aut1_arcs,
    .arcsopen = aut_generic_arcsopen,
    .free = aut1_free,
    .props = aut_props_none,
    .copy = aut1_copy,
    .read = aut1_read,
    .write = aut1_write,
    .flags = 0,
};
