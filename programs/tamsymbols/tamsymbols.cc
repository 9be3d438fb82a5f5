// tamsymbols: builds the label files every other program reads.
//
//   tamsymbols [-L] [-v] NAME
//
// reads the symbol file NAME.sym, numbers every symbol from 1 (0 is
// epsilon), and writes the basic label file NAME.lab and the superclass file
// NAME.scl. Each line of NAME.sym is split at blanks, TABs and newlines:
//
//   CLASS M1 M2 ...            every member is a symbol of the class; a member
//                              that is already a name (a symbol or an earlier
//                              class) lends the class all its numbers
//   Category: CAT V1 V2 ...    a tag category "_CAT" with the feature values
//                              "_V1", "_V2", ...
//
// "<sigma>" collects every symbol and tag, "<category>" every tag. With -L
// the toolkit's special symbols are numbered after the file's own.
//
// Both outputs are sorted by number (equal numbers in byte order of the
// line), duplicate lines dropped, and written completely or not at all; a
// stop leaves both old or both new.
#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "automaton/dst/tempfiles.h"
#include "programs/common/output_file.h"
#include "toolkit/toolkit.h"

namespace {

const char kUsageText[] =
    " [-L use tamsel special symbols] [-v (debug)] [-[h?] (print this summary)] labels";

// Names hold at most this many bytes; on tag lines one less, since "_" is
// put in front.
constexpr size_t kNameMax = 99;

[[noreturn]] void usage(const char *program) {
  fprintf(stderr, "%s: %s\n", program, kUsageText);
  exit(1);
}

// Gives names their numbers in the label set, keeping each number of a name
// once: a class's members are a set. A class that names itself, or a
// member's numbers lent twice, would otherwise add every number again
// (doubling a class that names itself at every line). Only the line a
// number would write counts: the first number of a tag is its own label
// (NAME.lab), its further ones are members (NAME.scl), so a tag may hold its
// own number once as a member too. The written files are the same as with
// repeats, whose lines the sort drops.
class Numbering {
 public:
  explicit Numbering(TamLabelSet *set) : set_(set) {}
  TamLabelSet *set() const { return set_; }

  void add(const char *name, int number, int line, int kind) {
    TamLabelEntry *e = TAMFindName(name, set_);
    // A new name, or a kind clash (warned about, nothing added), is the
    // label set's own business.
    if (e != nullptr && (e->kind == kind || name[0] == '_') &&
        !members_of(e).insert(number).second)
      return;
    TAMAddString2Int(name, number, set_, line, kind);
  }

 private:
  // The numbers of e that write member lines, gathered when e first gets
  // a further number (most names keep one); every later number of e passes
  // through add, which keeps the set whole.
  std::unordered_set<int> &members_of(const TamLabelEntry *e) {
    auto [it, made] = members_.try_emplace(e->name);
    if (made)
      for (int i = e->kind == TAMTag ? 1 : 0; i < e->count; ++i) it->second.insert(e->labels[i]);
    return it->second;
  }

  TamLabelSet *set_;
  std::unordered_map<std::string, std::unordered_set<int>> members_;
};

// Adds a special symbol unless the symbol file already names it.
void symbols_define_special(const char *name, int number, Numbering *names, int line, int kind) {
  if (TamLabelEntry *e = TAMFindName(name, names->set())) {
    if (e->kind == TAMBasicLabel)
      tam_reportf(line, kTamWarning,
                  "WARNING: You have already defined %s.  I will not redefine this tamsel "
                  "special symbol",
                  name);
    else
      tam_reportf(line, kTamWarning,
                  "WARNING: You have already defined %s as %s.  I will not redefine this tamsel "
                  "special symbol",
                  name, tam_label_kind_names[e->kind]);
    return;
  }
  names->add(name, number, line, kind);
}

struct SpecialGroup {
  std::vector<std::string> symbols;
  std::vector<const char *> classes;
};

std::vector<SpecialGroup> special_groups() {
  std::vector<SpecialGroup> groups;
  groups.push_back({{"$$", "++", "ww", "aa", "ii", ",,", "..", "!!", "??"}, {"<boundary>", "<sigma>"}});
  groups.push_back({{"<xml>", "</xml>"}, {"<sigma>"}});
  groups.push_back({{"acc:+", "acc:-", "acc:c"}, {"<sigma>", "<accent>"}});
  SpecialGroup powers{{}, {"numval", "<sigma>"}};
  for (int k = 0; k <= 20; ++k) powers.symbols.push_back("10^" + std::to_string(k));
  for (int k = 0; k <= 2; ++k) powers.symbols.push_back("20^" + std::to_string(k));
  groups.push_back(powers);
  SpecialGroup multipliers{{}, {"numval", "multiplier", "<sigma>"}};
  for (int d = 0; d <= 9; ++d) multipliers.symbols.push_back(std::to_string(d) + "*");
  groups.push_back(multipliers);
  groups.push_back({{"<bos>", "<eos>"}, {"<sigma>"}});
  return groups;
}

// Numbers the special symbols after the symbol file's own. A special that
// is already defined still uses up its number, and its classes get it.
void symbols_add_specials(int *counter, Numbering *names) {
  for (const SpecialGroup &group : special_groups())
    for (const std::string &symbol : group.symbols) {
      int number = ++*counter;
      symbols_define_special(symbol.c_str(), number, names, 0, TAMBasicLabel);
      for (const char *cls : group.classes) names->add(cls, number, 0, TAMSuperClassLabel);
    }
}

// The numbers of a name, copied: adding them to another entry may grow (and
// move) the array when the two names are one.
std::vector<int> numbers_of(TamLabelEntry *e) {
  return std::vector<int>(e->labels, e->labels + e->count);
}

bool name_fits(const std::string &token, size_t max, int line) {
  if (token.size() <= max) return true;
  tam_reportf(line, kTamWarning, "Name longer than %zu characters: %s", max,
              aut_quote(token).c_str());
  return false;
}

// Numbers the symbols of one line of the symbol file.
void read_symbol_line(const std::vector<std::string> &tokens, int line, int *counter,
                      Numbering *names) {
  if (tokens.empty()) return;
  if (tokens[0] == "Category:") {
    if (tokens.size() < 2) {
      TAMReport("Missing category name after \"Category:\"", line, kTamWarning);
      return;
    }
    if (!name_fits(tokens[1], kNameMax - 1, line)) return;
    const std::string tag = "_" + tokens[1];
    int number = ++*counter;
    names->add(tag.c_str(), number, line, TAMTag);
    names->add("<category>", number, line, TAMSuperClassLabel);
    names->add("<sigma>", number, line, TAMSuperClassLabel);
    for (size_t i = 2; i < tokens.size(); ++i) {
      if (!name_fits(tokens[i], kNameMax - 1, line)) continue;
      const std::string value = "_" + tokens[i];
      if (TamLabelEntry *e = TAMFindName(value.c_str(), names->set())) {
        for (int k : numbers_of(e)) names->add(tag.c_str(), k, line, TAMSuperClassLabel);
      } else {
        int n = ++*counter;
        names->add(value.c_str(), n, line, TAMBasicLabel);
        names->add(tag.c_str(), n, line, TAMTag);
        names->add("<sigma>", n, line, TAMSuperClassLabel);
      }
    }
    return;
  }
  if (tokens[0] == "Category") TAMReport("Do you mean \"Category:\"?", line, kTamWarning);
  if (!name_fits(tokens[0], kNameMax, line)) return;
  const char *cls = tokens[0].c_str();
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (!name_fits(tokens[i], kNameMax, line)) continue;
    const char *member = tokens[i].c_str();
    if (TamLabelEntry *e = TAMFindName(member, names->set())) {
      for (int k : numbers_of(e)) names->add(cls, k, line, TAMSuperClassLabel);
    } else {
      int n = ++*counter;
      names->add(member, n, line, TAMBasicLabel);
      names->add(cls, n, line, TAMSuperClassLabel);
      names->add("<sigma>", n, line, TAMSuperClassLabel);
    }
  }
}

std::vector<std::string> split(const char *text, size_t n) {
  std::vector<std::string> tokens;
  size_t i = 0;
  auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (i < n) {
    while (i < n && separator(text[i])) ++i;
    size_t start = i;
    while (i < n && !separator(text[i])) ++i;
    if (i > start) tokens.emplace_back(text + start, i - start);
  }
  return tokens;
}

// A line of a label file with its number, the sort key.
using LabelLine = std::pair<int, std::string>;

void add_line(std::vector<LabelLine> *lines, const char *name, int number) {
  lines->emplace_back(number, std::string(name) + "\t" + std::to_string(number) + "\n");
}

// Sorts by number, then by the bytes of the line, drops repeated lines and
// writes them; false when a write failed.
bool write_sorted(std::vector<LabelLine> *lines, TamOutputFile *out) {
  std::sort(lines->begin(), lines->end());
  lines->erase(std::unique(lines->begin(), lines->end()), lines->end());
  for (const LabelLine &l : *lines)
    if (!out->write(l.second)) return false;
  return true;
}

// Ends the run with "Can't write FILE: REASON ".
[[noreturn]] void write_failed(const TamOutputFile &file) {
  tam_reportf(0, 1, "Can't write %s%s ", file.path().c_str(), file.reason().c_str());
  exit(1);  // tam_reportf with a status does not return
}

}  // namespace

int main(int argc, char **argv) {
  const char *program = argv[0];
  bool specials = false;
  for (int c; (c = getopt(argc, argv, "+vL")) != -1;) {
    switch (c) {
      case 'L':
        specials = true;
        break;
      case 'v':
        break;  // accepted, no effect
      default:
        usage(program);
    }
  }
  if (argc != optind + 1) usage(program);
  const std::string name = argv[optind];
  // An empty name would read .sym and write the hidden .lab and .scl.
  if (name.empty()) tam_reportf(0, 1, "Empty name for the symbol file ");
  const std::string sym_path = name + ".sym", lab_path = name + ".lab", scl_path = name + ".scl";

  FILE *sym = fopen(sym_path.c_str(), "r");
  if (sym == nullptr) tam_reportf(0, 1, "Can't open %s ", sym_path.c_str());
  TamOutputFile lab, scl;
  if (!lab.open(lab_path))
    tam_reportf(0, 1, "Can't open %s%s ", lab_path.c_str(), lab.reason().c_str());
  if (!scl.open(scl_path))
    tam_reportf(0, 1, "Can't open %s%s ", scl_path.c_str(), scl.reason().c_str());

  TamLabelSet *set = nullptr;
  TAMCreateLabelSet(&set, "tamsymbols");
  Numbering names(set);
  int counter = 0, line = 0;
  // A symbol file that fails to read ends the run before any label file is
  // replaced.
  for (std::string text; tam_read_input_line(sym, &text, sym_path.c_str(), line);) {
    ++line;
    // A NUL byte is no separator: the line is reported and skipped, as the
    // other readers do.
    if (text.find('\0') != std::string::npos) {
      TAMReport("NUL byte in line", line, kTamWarning);
      continue;
    }
    read_symbol_line(split(text.data(), text.size()), line, &counter, &names);
  }
  fclose(sym);
  if (specials) symbols_add_specials(&counter, &names);

  std::vector<LabelLine> lab_lines, scl_lines;
  add_line(&lab_lines, "<epsilon>", 0);
  DSTHashIter it = DSTHashIterInit(set->names);
  while (void *r = DSTHashIterNext(&it)) {
    const TamLabelEntry *e = (const TamLabelEntry *)r;
    for (int i = 0; i < e->count; ++i) {
      bool basic = e->kind == TAMBasicLabel || (e->kind == TAMTag && i == 0);
      add_line(basic ? &lab_lines : &scl_lines, e->name, e->labels[i]);
    }
  }
  TAMDestroyLabelSet(set);

  // Both files are finished before either replaces an old one.
  if (!write_sorted(&lab_lines, &lab) || !lab.close()) write_failed(lab);
  if (!write_sorted(&scl_lines, &scl) || !scl.close()) write_failed(scl);
  if (const TamOutputFile *failed = tam_commit_together(lab, scl)) write_failed(*failed);
  return 0;
}
