// Printing and reading automata as text in tests.
#include "tests/support/aut_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>
#include <sstream>

namespace {

// Text that is not an infinity spelling goes through strtof, which gives 0 when it reads no
// number.
float parse_cost(const std::string &s) {
  if (s == "inf" || s == "+inf" || s == "Infinity") return kAutInfinity;
  if (s == "-inf") return -kAutInfinity;
  return std::strtof(s.c_str(), nullptr);
}

std::string cost_text(float c) {
  if (c == kAutInfinity) return "inf";
  if (c == -kAutInfinity) return "-inf";
  char buf[64];
  // Nine significant digits are enough for a float to read back as the same value.
  snprintf(buf, sizeof buf, "%.9g", (double)c);
  return buf;
}

// Grows the machine until state s exists, with have counting the states so far; for example, have
// = 2 and s = 4 add 3 states and set have to 5.
void ensure_state(Aut *a, int s, int *have) {
  if (s >= *have) {
    a->cls->addstates(a, s - *have + 1);
    *have = s + 1;
  }
}

}  // namespace

Aut *aut_from_text(const std::string &text) {
  std::istringstream in(text);
  std::string line;
  // start = -2 marks that no start line was read; -1 is a value that can be given.
  int type = 0, have = 0, start = -2;
  // Lines are buffered and states are created afterwards, so an arc may name states that appear
  // later and a "states" line counts wherever it is.
  struct Item {
    int kind;  // 0 arc, 1 final, 2 potential
    int s;
    AutArc arc;
    float value;
  };
  std::vector<Item> items;
  int declared = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string w;
    // Blank lines and lines starting with # are skipped.
    if (!(ls >> w) || w[0] == '#') continue;
    if (w == "acceptor") {
      type = 0;
    } else if (w == "transducer") {
      type = 1;
    } else if (w == "states") {
      ls >> declared;
    } else if (w == "start") {
      ls >> start;
    } else if (w == "final") {
      int s;
      // A final line without a cost gives a final cost of 0.
      std::string c = "0";
      ls >> s >> c;
      items.push_back({1, s, aut_arc_zero, parse_cost(c)});
    } else if (w == "potential") {
      int s;
      std::string c;
      ls >> s >> c;
      items.push_back({2, s, aut_arc_zero, parse_cost(c)});
    } else {
      std::string arrow, label;
      int d;
      // The arc format is "src -> dest in[:out][/cost]".
      ls >> arrow >> d >> label;
      if (arrow != "->") {
        ADD_FAILURE() << "bad automaton text line: " << line;
        continue;
      }
      AutArc arc = aut_arc_zero;
      arc.dest = d;
      // The cost is split off before the labels, and without a colon the output equals the input.
      size_t slash = label.find('/');
      if (slash != std::string::npos) {
        arc.cost = parse_cost(label.substr(slash + 1));
        label = label.substr(0, slash);
      }
      size_t colon = label.find(':');
      arc.in = std::atoi(label.substr(0, colon).c_str());
      arc.out = colon == std::string::npos ? arc.in : std::atoi(label.substr(colon + 1).c_str());
      items.push_back({0, std::atoi(w.c_str()), arc, 0});
    }
  }
  Aut *a = AUTNewEmpty(type, &aut_basic_class);
  // The declared states are created first, so states that no line mentions still exist.
  if (declared > 0) ensure_state(a, declared - 1, &have);
  for (const Item &it : items) {
    ensure_state(a, it.s, &have);
    if (it.kind == 0) {
      ensure_state(a, it.arc.dest, &have);
      a->cls->addarcs(a, it.s, &it.arc, 1);
    } else if (it.kind == 1) {
      a->cls->setfinal(a, it.s, it.value);
    } else {
      a->cls->setpotential(a, it.s, it.value);
    }
  }
  // An explicit start wins; without one, a machine with no states is given start -1, and otherwise
  // the class's own start stays.
  if (start != -2) a->cls->setstart(a, start);
  else if (have == 0) a->cls->setstart(a, -1);
  return a;
}

std::string aut_to_text(Aut *a) {
  // Writes the format aut_from_text reads: a transducer always writes in:out, an acceptor only
  // when the labels differ, zero arc costs are left out and a final cost of 0 is written without a
  // number.
  std::string out = a->type == 1 ? "transducer\n" : "acceptor\n";
  int n = AUTStateCount(a);
  out += "states " + std::to_string(n) + "\n";
  out += "start " + std::to_string(a->cls->start(a)) + "\n";
  AutStateIter it;
  state_iter_open(&it, a);
  for (int s; (s = state_iter_next(&it)) != -1;) {
    AutArcIter ai = aut_arcs_open(a, s);
    for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&ai));) {
      out += std::to_string(s) + " -> " + std::to_string(arc->dest) + " " + std::to_string(arc->in);
      if (a->type == 1 || arc->in != arc->out) out += ":" + std::to_string(arc->out);
      if (arc->cost != 0.0f) out += "/" + cost_text(arc->cost);
      out += "\n";
    }
    aut_arcs_close(&ai);
    float f = a->cls->final(a, s);
    if (f != kAutInfinity) out += "final " + std::to_string(s) + (f != 0.0f ? " " + cost_text(f) : "") + "\n";
    float p = a->cls->potential(a, s);
    if (p != 0.0f) out += "potential " + std::to_string(s) + " " + cost_text(p) + "\n";
  }
  state_iter_close(&it);
  return out;
}

// A cost written exactly (hexadecimal).
static std::string cost_text_hex(float c) {
  char buf[32];
  // %a writes the float's exact bits in hexadecimal, so equal texts mean equal costs.
  snprintf(buf, sizeof buf, "%a", (double)c);
  return buf;
}

// Numbers the reachable states in breadth-first order from the start and sorts each state's arcs,
// so machines that differ only in state numbers or arc order give the same text; unreachable
// states are left out.
std::string aut_canonical_text(Aut *a) {
  std::string text = a->type ? "transducer\n" : "acceptor\n";
  const int start = a->cls->start(a);
  if (start < 0) return text;
  std::map<int, int> number{{start, 0}};
  std::vector<int> order{start};
  for (size_t i = 0; i < order.size(); ++i) {
    AutArc *arcs;
    const int n = a->cls->arcs(a, order[i], &arcs);
    // A negative arc count from the class is read as no arcs.
    std::vector<AutArc> sorted(arcs, arcs + (n > 0 ? n : 0));
    // The sort is stable, so arcs equal in input, output and cost keep their stored order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const AutArc &x, const AutArc &y) {
      if (x.in != y.in) return x.in < y.in;
      if (x.out != y.out) return x.out < y.out;
      return x.cost < y.cost;
    });
    text += "state " + std::to_string(i) + " final " + cost_text_hex(a->cls->final(a, order[i])) + "\n";
    for (const AutArc &e : sorted) {
      // The first time a destination is seen it gets the next number and joins the queue.
      auto [it, fresh] = number.emplace(e.dest, (int)order.size());
      if (fresh) order.push_back(e.dest);
      text += "  " + std::to_string(e.in) + ":" + std::to_string(e.out) + "/" + cost_text_hex(e.cost) +
              " -> " + std::to_string(it->second) + "\n";
    }
  }
  return text;
}
