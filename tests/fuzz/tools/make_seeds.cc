// Writes the seed corpus of the automaton-file fuzz target: a few small
// machines (empty, one state, acceptors and transducers with epsilons,
// infinite and negative costs, unreachable states, no start) dumped in every
// registered class that can hold them, each also with every 4-byte field
// reversed as written on a machine of the other byte order; and a set of
// damaged files (bad headers, cut bodies, counts out of range) from which
// the fuzzer starts on the error paths. The nested classes ("edit",
// "replace") get machines of their own: views, replace machines with shared
// components, with states numbered and without, and the self-referring
// structure that grammar compilation builds; their byte-reversed forms are
// made by walking the nested layout.
//
//   fuzz_seeds DIR
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "automaton/automaton.h"
#include "automaton/array.h"
#include "automaton/edit.h"
#include "automaton/replace.h"

// A class that refuses a machine (an acceptor-only class given a transducer)
// stops after building part of its copy; the fatal hook throws past it and
// the part is dropped. This short-lived tool does not care.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }

namespace {

struct Fatal {};

void throwing_fatal(const char *) { throw Fatal{}; }

const float kInf = std::numeric_limits<float>::infinity();

struct ArcSpec {
  int src, in, out;
  float cost;
  int dest;
};

struct MachineSpec {
  const char *name;
  int type;
  int states;
  int start;
  std::vector<std::pair<int, float>> finals;
  std::vector<ArcSpec> arcs;
  std::vector<std::pair<int, float>> potentials;
};

Aut *build(const MachineSpec &m) {
  Aut *a = AUTNewEmpty(m.type, &aut_basic_class);
  if (m.states > 0) a->cls->addstates(a, m.states);
  for (auto [s, c] : m.finals) a->cls->setfinal(a, s, c);
  for (auto [s, p] : m.potentials) a->cls->setpotential(a, s, p);
  for (const ArcSpec &x : m.arcs) {
    AutArc arc{x.in, x.out, x.cost, x.dest};
    a->cls->addarcs(a, x.src, &arc, 1);
  }
  a->cls->setstart(a, m.start);
  return a;
}

std::vector<MachineSpec> machines() {
  std::vector<MachineSpec> list;
  list.push_back({"empty", 0, 0, -1, {}, {}, {}});
  list.push_back({"one", 0, 1, 0, {{0, 0.0f}}, {}, {}});
  list.push_back({"acceptor", 0, 4, 0, {{3, 0.5f}, {2, kInf}},
                  {{0, 1, 1, 0.25f, 1}, {0, 0, 0, 1.0f, 2}, {1, 2, 2, -1.5f, 3},
                   {2, 3, 3, 0.0f, 3}, {3, 1, 1, 2.0f, 0}, {1, 1, 1, 0.25f, 1}},
                  {{0, 1.0f}, {1, 0.75f}}});
  list.push_back({"transducer", 1, 3, 0, {{2, 0.0f}},
                  {{0, 1, 0, 0.5f, 1}, {0, 0, 2, 0.0f, 1}, {1, 3, 4, 1.0f, 2},
                   {1, 0, 0, 0.0f, 2}, {2, 5, 5, 3.0f, 0}},
                  {}});
  list.push_back({"unreachable", 0, 5, 1, {{4, 1.0f}, {0, 2.0f}},
                  {{1, 7, 7, 0.0f, 2}, {3, 9, 9, 1.0f, 4}, {4, 2, 2, 0.0f, 4}}, {}});
  list.push_back({"nostart", 1, 2, -1, {{1, 0.0f}}, {{0, 1, 2, 0.0f, 1}}, {}});
  // A larger machine from a fixed linear congruential sequence.
  MachineSpec big{"random", 1, 40, 0, {}, {}, {}};
  unsigned x = 12345;
  auto next = [&x](unsigned n) {
    x = x * 1103515245u + 12345u;
    return (x >> 16) % n;
  };
  for (int s = 0; s < big.states; ++s) {
    if (next(4) == 0) big.finals.push_back({s, (float)next(8) / 4.0f});
    for (unsigned k = next(5); k > 0; --k)
      big.arcs.push_back({s, (int)next(6), (int)next(6), (float)next(16) / 8.0f, (int)next(40)});
  }
  list.push_back(big);
  return list;
}

std::string dump(Aut *a, const std::string &dir) {
  std::string path = dir + "/.seed-tmp";
  AUTDump(path.c_str(), a);
  FILE *f = fopen(path.c_str(), "rb");
  std::string bytes;
  char buf[4096];
  for (size_t k; (k = fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, k);
  fclose(f);
  remove(path.c_str());
  return bytes;
}

void write(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
}

// Every 4-byte field after the magic reversed; only for binary headers.
bool swapped(const std::string &bytes, std::string *out) {
  if (bytes.size() < 8 || bytes.compare(0, 4, "AUT\n") != 0 || bytes.size() % 4 != 0) return false;
  *out = bytes;
  for (size_t i = 4; i + 4 <= out->size(); i += 4) std::swap((*out)[i], (*out)[i + 3]),
                                                   std::swap((*out)[i + 1], (*out)[i + 2]);
  return true;
}

std::string file_name(const char *cls) {
  std::string s = cls;
  for (char &c : s)
    if (c == ' ') c = '-';
  return s;
}

std::string word(int32_t v) { return std::string((const char *)&v, 4); }
std::string fword(float v) { return std::string((const char *)&v, 4); }

// Damaged files for the error paths.
void write_damaged(const std::string &dir) {
  const std::string basic = "AUT\n" + word(2);
  const std::string one_state = word(0) + word(1) + word(0) + fword(0) + fword(0) + word(0);
  write(dir + "/bad-empty.aut", "");
  write(dir + "/bad-magic.aut", "AUX\n" + word(2) + one_state);
  write(dir + "/bad-short-header.aut", "AUT\n" + std::string("\2\0", 2));
  write(dir + "/bad-code-0.aut", "AUT\n" + word(0) + one_state);
  write(dir + "/bad-code-17.aut", "AUT\n" + word(17) + one_state);
  write(dir + "/bad-code-19.aut", "AUT\n" + word(19) + one_state);
  write(dir + "/bad-text-header.aut", "AUT/basic\n" + one_state);
  write(dir + "/bad-text-unknown.aut", "AUT/no such class\n" + one_state);
  write(dir + "/bad-text-no-newline.aut", "AUT/basic");
  write(dir + "/bad-extra-byte.aut", basic + one_state + "x");
  write(dir + "/bad-type.aut", basic + word(2) + word(1) + word(0) + fword(0) + fword(0) + word(0));
  write(dir + "/bad-cut-states.aut", basic + word(0) + word(3) + word(0) + fword(0) + fword(0) +
                                         word(0) + fword(0) + fword(0) + word(0));
  write(dir + "/bad-cut-arcs.aut",
        basic + word(0) + word(1) + word(0) + fword(0) + fword(0) + word(2) + word(1) + word(1));
  write(dir + "/bad-negative-arcs.aut",
        basic + word(0) + word(1) + word(0) + fword(0) + fword(0) + word(-1));
  write(dir + "/bad-dest.aut", basic + word(0) + word(1) + word(0) + fword(0) + fword(0) +
                                   word(1) + word(1) + word(1) + fword(0) + word(5));
  write(dir + "/bad-acceptor-labels.aut", basic + word(0) + word(1) + word(0) + fword(0) +
                                              fword(0) + word(1) + word(3) + word(4) + fword(0) +
                                              word(0));
  write(dir + "/bad-start.aut", basic + word(0) + word(1) + word(7) + fword(0) + fword(0) + word(0));
  write(dir + "/bad-huge-states.aut", basic + word(0) + word(0x7fffffff) + word(0) + fword(0) +
                                          fword(0) + word(0));
  write(dir + "/bad-negative-states.aut", basic + word(0) + word(INT32_MIN) + word(0));
  write(dir + "/bad-huge-arcs.aut", basic + word(0) + word(1) + word(0) + fword(0) + fword(0) +
                                        word(0x7fffffff) + word(1) + word(1) + fword(0) + word(0));
  write(dir + "/bad-const-huge.aut", "AUT\n" + word(7) + word(0) + word(0x7fffffff) + word(0) +
                                         word(0x7fffffff) + word(0) + word(0));
}


// Byte-reverses the 4-byte fields of a file whose body the walk knows: the
// generic body ("basic", "prune") and the nested classes, whose fields are
// interleaved with the headers of what they hold. False for anything else.
class NestedSwapper {
 public:
  explicit NestedSwapper(const std::string &in) : in_(in) {}

  bool run(std::string *out) {
    if (!file() || pos_ != in_.size()) return false;
    *out = out_;
    return true;
  }

 private:
  bool take(size_t n) {
    if (in_.size() - pos_ < n) return false;
    out_.append(in_, pos_, n);
    pos_ += n;
    return true;
  }

  // One field, written reversed; its value in the writer's order.
  bool word(int32_t *value = nullptr) {
    if (in_.size() - pos_ < 4) return false;
    int32_t v;
    memcpy(&v, in_.data() + pos_, 4);
    for (int i = 3; i >= 0; --i) out_.push_back(in_[pos_ + i]);
    pos_ += 4;
    if (value) *value = v;
    return true;
  }

  bool words(int64_t n) {
    for (int64_t i = 0; i < n; ++i)
      if (!word()) return false;
    return true;
  }

  bool file() {
    if (in_.compare(pos_, 4, "AUT\n") == 0) {
      int32_t code;
      if (!take(4) || !word(&code)) return false;
      if (code == 2) return generic(false);
      if (code == 18) return generic(true);
      return false;
    }
    if (in_.compare(pos_, 4, "AUT/") != 0) return false;
    const size_t end = in_.find('\n', pos_);
    if (end == std::string::npos) return false;
    const std::string name = in_.substr(pos_ + 4, end - pos_ - 4);
    take(end + 1 - pos_);
    if (name == "edit") return word() && words(3) && aut_ref();
    if (name == "replace") {
      int32_t count;
      return word() && aut_ref() && array_ref() && word(&count) && count >= 0 && words(3 * (int64_t)count);
    }
    return false;
  }

  bool generic(bool props) {
    int32_t n;
    if (!word() || !word(&n) || !word() || (props && !words(2)) || n < 0) return false;
    for (int32_t s = 0; s < n; ++s) {
      int32_t m;
      if (!words(2) || !word(&m) || m < 0 || !words(4 * (int64_t)m)) return false;
    }
    return true;
  }

  bool aut_ref() {
    int32_t index;
    if (!word(&index)) return false;
    if (index != next_) return true;
    ++next_;
    return file();
  }

  bool array_ref() {
    int32_t index;
    if (!word() || !word(&index)) return false;
    if (index != next_) return true;
    ++next_;
    if (!word()) return false;
    for (;;) {
      int32_t position;
      if (!word(&position)) return false;
      if (position == 0x7fffffff) return true;
      if (!aut_ref()) return false;
    }
  }

  const std::string &in_;
  std::string out_;
  size_t pos_ = 0;
  int32_t next_ = 0;
};

// Machines of the nested classes, each with its name.
std::vector<std::pair<std::string, Aut *>> nested_machines() {
  const std::vector<MachineSpec> plain = machines();
  auto make = [&](const char *name) {
    for (const MachineSpec &m : plain)
      if (strcmp(m.name, name) == 0) return build(m);
    return (Aut *)nullptr;
  };
  std::vector<std::pair<std::string, Aut *>> list;
  list.push_back({"edit-start", AUTOverrideEnds(make("acceptor"), 1, -1, 0.0f, AUTConsume)});
  list.push_back({"edit-final", AUTOverrideEnds(make("transducer"), -1, 2, 1.5f, AUTConsume)});
  list.push_back({"edit-unfinal", AUTOverrideEnds(make("acceptor"), 2, 3, kInf, AUTConsume)});
  list.push_back({"edit-edit", AUTOverrideEnds(AUTOverrideEnds(make("unreachable"), 3, -1, 0.0f,
                                                               AUTConsume),
                                               -1, 4, -2.0f, AUTConsume)});
  // A top acceptor whose arcs with labels 2 and 5 enter components; the
  // component at 5 stands in two slots.
  auto components = [&]() {
    AutArray *array = aut_array_new(8);
    Aut *shared = make("one");
    aut_array_exchange(array, 5, shared);
    aut_array_exchange(array, 6, aut_retain(shared));
    aut_array_exchange(array, 2, make("transducer"));
    return array;
  };
  Aut *fresh = RWTMakeReplace(make("acceptor"), components(), AUTConsume);
  list.push_back({"replace-fresh", fresh});
  Aut *walked = RWTMakeReplace(make("acceptor"), components(), AUTConsume);
  (void)AUTStateCount(walked);  // numbers every reachable state
  list.push_back({"replace-walked", walked});
  // An edit view over a replace machine whose top is a prune machine.
  Aut *random = make("random");
  Aut *pruned = aut_prune_class.copy(random, &aut_prune_class);
  aut_release(random);
  Aut *inner = RWTMakeReplace(pruned, components(), AUTConsume);
  (void)inner->cls->start(inner);  // numbers state 0, which the view names
  list.push_back({"edit-replace", AUTOverrideEnds(inner, -1, 0, 0.5f, AUTConsume)});
  // What grammar compilation makes: components that are views of the
  // replace machine itself, held by the array it holds.
  AutArray *array = aut_array_new(4);
  Aut *self = RWTMakeReplace(make("acceptor"), array, AUTConsume);
  (void)self->cls->start(self);
  ReplaceRep *rec = (ReplaceRep *)self->rep;
  aut_array_exchange(array, 1, AUTOverrideEnds(self, replace_state(rec, 2, 0, -1), -1, kInf, AUTDelay));
  aut_array_exchange(array, 3, AUTOverrideEnds(self, -1, replace_state(rec, 3, 0, -1), 0.25f, AUTDelay));
  list.push_back({"replace-self", self});
  return list;
}

void release_nested(Aut *a) {
  if (a->cls == &aut_replace_class)
    RWTFreeReplace(a);
  else
    aut_release(a);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 1;
  }
  const std::string dir = argv[1];
  error_hooks.fatal = throwing_fatal;
  int written = 0;
  for (int code = 1; code <= 20; ++code) {
    const char *name = aut_type_names[code];
    AutClass *cls;
    try {
      cls = AUTImportClass(name, "seeds");
    } catch (const Fatal &) {
      continue;  // not registered (yet)
    }
    if (!aut_class_flags(cls, AUTClassHasCopy)) continue;
    for (const MachineSpec &m : machines()) {
      Aut *a = build(m);
      std::string bytes;
      try {
        Aut *c = cls->copy(a, cls);
        bytes = dump(c, dir);
        aut_release(c);
      } catch (const Fatal &) {
        aut_release(a);
        continue;  // the class cannot hold this machine
      }
      aut_release(a);
      const std::string base = dir + "/" + file_name(name) + "-" + m.name;
      write(base + ".aut", bytes);
      std::string other;
      if (swapped(bytes, &other)) write(base + "-swapped.aut", other);
      ++written;
    }
  }
  for (auto &[name, a] : nested_machines()) {
    const std::string bytes = dump(a, dir);
    release_nested(a);
    write(dir + "/" + name + ".aut", bytes);
    std::string other;
    if (NestedSwapper(bytes).run(&other)) {
      write(dir + "/" + name + "-swapped.aut", other);
    } else {
      fprintf(stderr, "cannot reverse the fields of %s\n", name.c_str());
      return 1;
    }
    ++written;
  }
  write_damaged(dir);
  printf("%d machines written\n", written);
  return 0;
}
