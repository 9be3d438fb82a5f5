// Test support for rewrite rules (see rule_reference.h).
#include "tests/rewrite/rule_reference.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace {

// Appends one path for the string from state 0; the last state gets the cost.
void add_path(Aut *a, const Str &in, const Str &out, float cost) {
  // The path is as long as the longer string, and the shorter one is padded with 0 labels; for
  // example, input [1 2] with output [5] gives the arcs 1:5 and then 2:0.
  const size_t n = std::max(in.size(), out.size());
  int from = 0;
  for (size_t i = 0; i < n; ++i) {
    // Every label gets a new state, so two strings share no states except state 0, even when they
    // have a common prefix.
    int to = a->cls->addstates(a, 1);
    AutArc arc{i < in.size() ? in[i] : 0, i < out.size() ? out[i] : 0, 0.0f, to};
    a->cls->addarcs(a, from, &arc, 1);
    from = to;
  }
  // Two strings may share state 0 as their end only when both are empty.
  float old = a->cls->final(a, from);
  // Taking the minimum keeps the cheaper cost when two empty strings both end on state 0.
  a->cls->setfinal(a, from, std::min(old, cost));
}

// The one added state is taken to be state 0 and made the start, which add_path relies on when it
// begins every path there.
Aut *new_machine(int type) {
  Aut *a = AUTNewEmpty(type, &aut_basic_class);
  a->cls->addstates(a, 1);
  a->cls->setstart(a, 0);
  return a;
}

// Grows the set in place to everything reachable through arcs whose input label is 0. A state goes
// on the work list only when it is newly inserted, so each state is expanded once and epsilon
// cycles end.
void closure(Aut *a, std::set<int> *states) {
  std::vector<int> work(states->begin(), states->end());
  while (!work.empty()) {
    int s = work.back();
    work.pop_back();
    AutArcIter it = aut_arcs_open(a, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));)
      if (arc->in == 0 && states->insert(arc->dest).second) work.push_back(arc->dest);
    aut_arcs_close(&it);
  }
}

// The slice is the half-open range [from, to); callers keep from <= to <= s.size().
Str slice(const Str &s, size_t from, size_t to) { return Str(s.begin() + from, s.begin() + to); }

// Some suffix of u (the empty one included) is in the language.
bool ends_with(const std::function<bool(const Str &)> &lang, const Str &u) {
  // k = 0 tests all of u, and k = u.size() tests the empty suffix.
  for (size_t k = 0; k <= u.size(); ++k)
    if (lang(slice(u, k, u.size()))) return true;
  return false;
}

// Some prefix of w[j..] is in the language.
bool begins_with(const std::function<bool(const Str &)> &lang, const Str &w, size_t j) {
  // k = j tests the empty prefix, so a language holding the empty string matches at every j,
  // including j = w.size().
  for (size_t k = j; k <= w.size(); ++k)
    if (lang(slice(w, j, k))) return true;
  return false;
}

// Keeps the cheapest cost for each output string; on a tie the stored cost stays.
void record(Outputs *out, const Str &s, float cost) {
  auto it = out->find(s);
  if (it == out->end() || cost < it->second) (*out)[s] = cost;
}

// Left-to-right scan; with simultaneous the left context is read on the
// input, otherwise on the output.
Outputs scan(const RefRule &rule, const Str &w, bool left_on_input) {
  const size_t n = w.size();
  std::vector<bool> right(n + 1), start(n + 1, false);
  // right[j] says a right context starts at position j of the input.
  for (size_t j = 0; j <= n; ++j) right[j] = begins_with(rule.rho, w, j);
  // start[i] says some nonempty occurrence of phi begins at i and ends where a right context
  // starts; for example, with w = [1 2], phi = {[1]} and rho holding the empty string, start[0] is
  // true and start[1] is false.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j <= n; ++j)
      if (right[j] && rule.phi(slice(w, i, j))) start[i] = true;
  Outputs result;
  // Builds the output u from input position i onward, backtracking so that u is shared and
  // restored after every branch.
  std::function<void(size_t, Str &, float)> go = [&](size_t i, Str &u, float cost) {
    // At i == n no replacement span exists and the copy branch needs i < n, so the call ends
    // without an explicit return.
    if (i == n) record(&result, u, cost);
    // When the left context is read on the output, earlier replacements in u can create or destroy
    // a left context.
    const bool left = ends_with(rule.lambda, left_on_input ? slice(w, 0, i) : u);
    // An obligatory rule replaces only where an occurrence starts, while an optional one tries
    // every position with a left context; in both cases the relation decides which spans have
    // replacements.
    const bool replace = left && (rule.optional || start[i]);
    if (replace) {
      // A replacement jumps to j, so occurrences never overlap and the inside of a replaced span
      // is never scanned again.
      for (size_t j = i + 1; j <= n; ++j) {
        if (!right[j]) continue;
        for (const auto &[to, c] : rule.relation(slice(w, i, j))) {
          const size_t keep = u.size();
          u.insert(u.end(), to.begin(), to.end());
          go(j, u, cost + c);
          u.resize(keep);
        }
      }
    }
    // An obligatory rule may copy w[i] only where no replacement was forced, so it can't skip an
    // occurrence.
    if (i < n && (rule.optional || !replace)) {
      u.push_back(w[i]);
      go(i + 1, u, cost);
      u.pop_back();
    }
  };
  Str u;
  go(0, u, 0.0f);
  return result;
}

// Takes its argument by value and reverses that copy.
Str reversed(Str s) {
  std::reverse(s.begin(), s.end());
  return s;
}

// Captures lang by value, so the returned test outlives its argument.
std::function<bool(const Str &)> reversed_lang(const std::function<bool(const Str &)> &lang) {
  return [lang](const Str &s) { return lang(reversed(s)); };
}

}  // namespace

// Each string becomes both input and output of its own path, on an acceptor (type 0).
Aut *strings_acceptor(const std::vector<Str> &strings, const std::vector<float> &costs) {
  Aut *a = new_machine(0);
  for (size_t i = 0; i < strings.size(); ++i)
    add_path(a, strings[i], strings[i], i < costs.size() ? costs[i] : 0.0f);
  return a;
}

// Type 1 makes a transducer; every triple gets its own path.
Aut *pairs_transducer(const std::vector<std::tuple<Str, Str, float>> &pairs) {
  Aut *a = new_machine(1);
  for (const auto &[in, out, c] : pairs) add_path(a, in, out, c);
  return a;
}

Outputs outputs_of(Aut *rule, const Str &input, size_t max_len) {
  // A search over (state, input position, output so far): arcs with input 0
  // leave the position, others must read the next input label; each
  // configuration is explored again only when reached more cheaply.
  Outputs result;
  // A start of -1 means there is no start state, which gives no outputs.
  const int start = rule->cls->start(rule);
  if (start == -1) return result;
  // The output so far is part of the key, because one state and position reached with different
  // outputs are different results.
  std::map<std::tuple<int, size_t, Str>, float> best;
  Str u;
  std::function<void(int, size_t, float)> go = [&](int s, size_t pos, float cost) {
    auto key = std::make_tuple(s, pos, u);
    auto it = best.find(key);
    // A visit at the same or higher cost stops here, which also ends a cycle of arcs that read and
    // write nothing at cost 0.
    if (it != best.end() && it->second <= cost) return;
    best[key] = cost;
    if (pos == input.size()) {
      float f = rule->cls->final(rule, s);
      if (f != kAutInfinity) record(&result, u, cost + f);
    }
    // The arcs are copied and the iterator closed before any recursive call, so no iterator stays
    // open across the recursion.
    std::vector<AutArc> arcs;
    AutArcIter ai = aut_arcs_open(rule, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&ai));) arcs.push_back(*arc);
    aut_arcs_close(&ai);
    for (const AutArc &arc : arcs) {
      // In an acceptor, the label written is the input label.
      const int out = rule->type == 0 ? arc.in : arc.out;
      size_t next = pos;
      if (arc.in != 0) {
        if (pos == input.size() || arc.in != input[pos]) continue;
        ++next;
      }
      // An arc that writes is cut once u holds max_len labels, which bounds the search along
      // writing arcs.
      if (out != 0 && u.size() >= max_len) continue;
      if (out != 0) u.push_back(out);
      go(arc.dest, next, cost + arc.cost);
      if (out != 0) u.pop_back();
    }
  };
  go(start, 0, 0.0f);
  return result;
}

bool accepts(Aut *a, const Str &s) {
  const int start = a->cls->start(a);
  if (start == -1) return false;
  // Simulates the subset of reachable states without costs; the only cost that matters is whether
  // a final cost is finite.
  std::set<int> cur{start};
  closure(a, &cur);
  for (int label : s) {
    std::set<int> next;
    for (int q : cur) {
      AutArcIter it = aut_arcs_open(a, q);
      for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));)
        if (arc->in == label) next.insert(arc->dest);
      aut_arcs_close(&it);
    }
    closure(a, &next);
    cur.swap(next);
  }
  for (int q : cur)
    if (a->cls->final(a, q) != kAutInfinity) return true;
  return false;
}

Outputs reference_outputs(const RefRule &rule, const Str &input) {
  // direction 1 reads the left context on the output, and simultaneous (0) reads it on the input.
  if (rule.direction != -1) return scan(rule, input, rule.direction == 0);
  // Right to left is the mirror image of left to right: the string, the
  // pattern and the replacements reversed, the contexts reversed and swapped.
  auto relation = rule.relation;
  auto mirrored = [relation](const Str &from) {
    Replacements r = relation(reversed(from));
    for (auto &[to, c] : r) to = reversed(to);
    return r;
  };
  // The original right context fills the lambda slot and the left context the rho slot, so the old
  // right context is read on the reversed output.
  RefRule mirror{reversed_lang(rule.phi),
                 reversed_lang(rule.rho),
                 reversed_lang(rule.lambda),
                 mirrored,
                 1,
                 rule.optional};
  Outputs result;
  // Reversal maps distinct strings to distinct strings, so plain assignment loses no cheaper cost.
  for (const auto &[s, c] : scan(mirror, reversed(input), false)) result[reversed(s)] = c;
  return result;
}

std::string str_text(const Str &s) {
  std::string t;
  // Labels are written in decimal, separated by blanks, inside brackets: [1 2 3], or [] for the
  // empty string.
  for (size_t i = 0; i < s.size(); ++i) t += (i ? " " : "") + std::to_string(s[i]);
  return "[" + t + "]";
}

std::string outputs_text(const Outputs &o) {
  std::string t;
  char buf[32];
  for (const auto &[s, c] : o) {
    // Each output is written as "[1 2]/0.5 " with a trailing blank, in the map's sorted order.
    snprintf(buf, sizeof buf, "%g", (double)c);
    t += str_text(s) + "/" + buf + " ";
  }
  return t;
}

TestAlphabet::TestAlphabet(std::vector<int> l, int bound) : labels(std::move(l)) {
  // alphabet points into this object's labels vector, so it stays valid only while this object
  // lives and labels is left unchanged.
  alphabet = TamAlphabet{0, labels.data(), (int)labels.size(), bound};
}
