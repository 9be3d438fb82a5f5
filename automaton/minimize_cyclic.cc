// Minimization of deterministic acceptors with cycles, by partition
// refinement in the manner of Hopcroft.
//
// States start in blocks that agree on finality, arc count and the sequence
// of arc labels. Each block in turn serves as a splitter: its predecessors are
// gathered label by label from a reversed copy of the arcs, and every block
// that reaches the splitter by that label only in part is split. The new
// part goes onto the worklist when the old one waits there; otherwise the
// smaller part does (the old one when both are equal), so every state enters
// a splitter O(log n) times and the whole refinement costs O(m log n).
//
// The partition is kept in one array of states in which every block is a
// contiguous range; the states marked in a block are gathered at the front of
// its range, so marking and splitting cost constant time per marked state,
// and only the slots of the labels and blocks touched are ever reset.
//
// The refinement ends with the coarsest partition that is stable under every
// label, whatever the order of the splitters; each block then becomes its
// lowest-numbered state, which takes the least potential of the block.
#include <algorithm>
#include <vector>

#include "automaton/mergearcs.h"
#include "automaton/minimize.h"
#include "automaton/minimize_flat.h"

namespace {

struct Block {
  int first;   // the block's states are elems[first, end)
  int end;
  int mid;     // elems[first, mid) are the states marked for the current label
  int queued;  // 1 while on the worklist or serving as splitter
};

struct Partition {
  std::vector<int> elems;  // states, block by block
  std::vector<int> loc;    // position of each state in elems
  std::vector<int> blk;    // block of each state
  std::vector<Block> blocks;
  std::vector<int> worklist;
  std::vector<int> touched;  // blocks with a marked state

  int size(int b) const { return blocks[b].end - blocks[b].first; }

  void push(int b) {
    blocks[b].queued = 1;
    worklist.push_back(b);
  }

  void mark(int s) {
    Block &b = blocks[blk[s]];
    int i = loc[s];
    if (i < b.mid) return;
    if (b.mid == b.first) touched.push_back(blk[s]);
    int other = elems[b.mid];
    elems[b.mid] = s;
    loc[s] = b.mid;
    elems[i] = other;
    loc[other] = i;
    ++b.mid;
  }

  // Splits every touched block into its marked and unmarked states. A block
  // marked entirely stays whole.
  void split() {
    for (size_t t = touched.size(); t-- > 0;) {
      int tb = touched[t];
      Block &T = blocks[tb];
      if (T.mid == T.end) {
        T.mid = T.first;
        continue;
      }
      int nb = (int)blocks.size();
      Block N{T.first, T.mid, T.first, 0};
      T.first = T.mid;
      for (int i = N.first; i < N.end; ++i) blk[elems[i]] = nb;
      int t_queued = T.queued, t_size = T.end - T.first;
      blocks.push_back(N);
      if (t_queued || N.end - N.first < t_size)
        push(nb);
      else
        push(tb);
    }
    touched.clear();
  }
};

// The initial partition: finality, then the arc count, then the labels arc
// by arc. Each pass splits the groups of the previous one by a key; a group
// whose members have all been compared completely (key "no arc at this
// position") or that holds one state is final.
void initial_partition(Aut *aut, const MinLabelRanks &ranks, Partition *p) {
  const int n = aut->cls->numstates(aut);
  const int A = std::max({ranks.labels(), ranks.maxarcs() + 1, 2});  // the key of "no arc here"
  p->elems.resize((size_t)n);
  p->loc.resize((size_t)n);
  p->blk.assign((size_t)n, 0);
  for (int s = 0; s < n; ++s) {
    p->elems[s] = n - 1 - s;
    p->loc[n - 1 - s] = s;
  }
  p->blocks.push_back(Block{0, n, 0, 0});

  std::vector<int> key_count((size_t)A + 1, 0), key_block((size_t)A + 1, -1), keys_met;
  std::vector<int> key((size_t)n), buffer;
  std::vector<int> groups{0}, next;
  for (long long k = -2; !groups.empty(); ++k) {
    next.clear();
    for (size_t g = groups.size(); g-- > 0;) {
      const int b = groups[g];
      const int first = p->blocks[b].first, end = p->blocks[b].end;
      for (int i = first; i < end; ++i) {
        int s = p->elems[i], kv;
        if (k == -2) {
          kv = aut->cls->final(aut, s) == kAutInfinity ? 1 : 0;
        } else {
          AutArc *arcs;
          const int count = std::max(aut->cls->arcs(aut, s, &arcs), 0);
          if (k == -1)
            kv = count;
          else
            kv = k < count ? ranks.rank(arcs[k].in) : A;
        }
        key[s] = kv;
        if (key_count[kv]++ == 0) keys_met.push_back(kv);
      }
      // Regroup the range by key, keys in order of first appearance; the
      // block keeps the first key's members, every other key gets a new one.
      if (keys_met.size() > 1) {
        buffer.assign(p->elems.begin() + first, p->elems.begin() + end);
        int pos = first;
        for (size_t j = 0; j < keys_met.size(); ++j) {
          int kv = keys_met[j];
          int nb = b;
          if (j > 0) {
            nb = (int)p->blocks.size();
            p->blocks.push_back(Block{pos, pos + key_count[kv], pos, 0});
          } else {
            p->blocks[b].end = pos + key_count[kv];
          }
          key_block[kv] = nb;
          key_count[kv] = pos;  // now the fill position
          pos += p->blocks[nb].end - p->blocks[nb].first;
        }
        for (int s : buffer) {
          int kv = key[s], at = key_count[kv]++;
          p->elems[at] = s;
          p->loc[s] = at;
          p->blk[s] = key_block[kv];
        }
      }
      for (size_t j = keys_met.size(); j-- > 0;) {
        int kv = keys_met[j];
        int nb = keys_met.size() > 1 ? key_block[kv] : b;
        if (kv < A && p->size(nb) > 1) next.push_back(nb);
        key_count[kv] = 0;
        key_block[kv] = -1;
      }
      keys_met.clear();
    }
    groups.swap(next);
  }
}

// The minimizer; with drop_merged (a trim input), the states merged away are
// deleted at once and the result is marked trim.
Aut *minimize_cyclic(Aut *aut, size_t *served, bool drop_merged) {
  *served = 0;
  const int n = aut->cls->numstates(aut);
  if (n == 0) return aut;
  // The labels' ranks, so that every table indexed by label is as small as
  // the machine; the arcs themselves are read from the machine.
  const MinLabelRanks ranks(aut, n);
  const size_t m = ranks.arcs();

  // The reverse arcs: for each state, its predecessors and the labels.
  std::vector<size_t> rev_off((size_t)n + 1, 0);
  struct RevArc {
    int src;   // the predecessor
    int rank;  // the label's rank
  };
  std::vector<RevArc> rev(m);
  for (int s = 0; s < n; ++s) {
    AutArc *arcs;
    const int na = aut->cls->arcs(aut, s, &arcs);
    for (int i = 0; i < na; ++i) ++rev_off[(size_t)arcs[i].dest + 1];
  }
  for (int s = 0; s < n; ++s) rev_off[s + 1] += rev_off[s];
  {
    std::vector<size_t> fill(rev_off.begin(), rev_off.end() - 1);
    for (int s = 0; s < n; ++s) {
      AutArc *arcs;
      const int na = aut->cls->arcs(aut, s, &arcs);
      for (int i = 0; i < na; ++i)
        rev[fill[(size_t)arcs[i].dest]++] = RevArc{s, ranks.rank(arcs[i].in)};
    }
  }

  Partition p;
  initial_partition(aut, ranks, &p);
  const int labels = ranks.labels();
  // Every block waits at first; the worklist is taken from its head, the
  // block pushed last.
  for (int b = 0; b < (int)p.blocks.size(); ++b) p.push(b);

  // Per splitter: the predecessors of its states, bucketed by label. The
  // splitter is the block as it leaves the worklist: it leaves it at once,
  // so that when it is split while it serves (its states entering one
  // another), the smaller part goes back onto the worklist, as for any other
  // block, and a chain of states is not served over and over as it loses
  // one state at a time.
  std::vector<int> label_count((size_t)labels, 0), label_fill((size_t)labels, 0);
  std::vector<int> labels_met;
  std::vector<int> preds;
  while (!p.worklist.empty()) {
    const int B = p.worklist.back();
    p.worklist.pop_back();
    p.blocks[B].queued = 0;
    const int first = p.blocks[B].first, end = p.blocks[B].end;
    *served += (size_t)(end - first);
    size_t total = 0;
    for (int i = first; i < end; ++i) {
      int x = p.elems[i];
      for (size_t e = rev_off[x]; e < rev_off[x + 1]; ++e)
        if (label_count[rev[e].rank]++ == 0) labels_met.push_back(rev[e].rank);
      total += rev_off[x + 1] - rev_off[x];
    }
    if (total > 0) {
      preds.resize(total);
      int pos = 0;
      for (int l : labels_met) {
        label_fill[l] = pos;
        pos += label_count[l];
      }
      for (int i = first; i < end; ++i) {
        int x = p.elems[i];
        for (size_t e = rev_off[x]; e < rev_off[x + 1]; ++e)
          preds[label_fill[rev[e].rank]++] = rev[e].src;
      }
      size_t from = 0;
      for (int l : labels_met) {
        size_t to = from + (size_t)label_count[l];
        for (size_t j = from; j < to; ++j) p.mark(preds[j]);
        p.split();
        from = to;
        label_count[l] = 0;
      }
      labels_met.clear();
    }
  }

  // Merge: each block into its lowest-numbered state.
  if ((int)p.blocks.size() == n) return aut;
  std::vector<int> rep(p.blocks.size(), -1), map((size_t)n);
  std::vector<float> least(p.blocks.size());
  for (int s = 0; s < n; ++s) {
    int b = p.blk[s];
    float q = aut->cls->potential(aut, s);
    if (rep[b] == -1) {
      rep[b] = s;
      least[b] = q;
    } else if (q < least[b]) {
      least[b] = q;
    }
    map[s] = rep[b];
  }
  for (size_t b = 0; b < rep.size(); ++b)
    if (least[b] < aut->cls->potential(aut, rep[b])) aut->cls->setpotential(aut, rep[b], least[b]);
  if (!drop_merged) {
    aut_collapse_states(aut, map.data());
    return aut;
  }
  aut_collapse_and_drop(aut, map.data(), n);
  if (aut_class_flags(aut->cls, AUTClassHasSetprops)) aut->cls->setprops(aut, AUTPropTrim, AUTPropTrim);
  return aut;
}

}  // namespace

Aut *AUTMinimizeCyclic(Aut *aut) {
  size_t served;
  return aut_minimize_cyclic_counted(aut, &served);
}

Aut *aut_minimize_cyclic_counted(Aut *aut, size_t *served) {
  return minimize_cyclic(aut, served, false);
}

Aut *aut_minimize_cyclic_trimmed(Aut *aut) {
  size_t served;
  return minimize_cyclic(aut, &served, true);
}
