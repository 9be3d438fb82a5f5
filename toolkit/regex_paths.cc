// The switch of the expression operators' constructions.
#include "toolkit/regex_paths.h"

#include <cstring>
#include <unordered_map>

#include "toolkit/globals.h"
#include "toolkit/symstring.h"

unsigned tam_regex_paths = TAMPathAll;

namespace {

// The constructions that the expression being compiled allows, and those of
// kTamRenumberingPaths taken so far.
unsigned in_force = TAMPathAll;
unsigned taken = 0;

// The marks of the machines of the expression being compiled, while one
// is. A machine released and another made at its address keeps the marks,
// which can only cost a second compilation. The state lives in static
// storage and every compilation starts it anew: a compilation that ends the
// program midway (a fatal error) leaves nothing that points into it.
bool marking = false;
std::unordered_map<const Aut *, unsigned> &marks() {
  static auto *table = new std::unordered_map<const Aut *, unsigned>;
  return *table;
}

// Whether the text may give a weighted machine or a transducer. Costs come
// only from cost brackets of symbol strings and transducers only from the
// cross product (or from the symbol compiler in mapping mode); a bracket
// character that the scanner would read otherwise (escaped, inside a
// token) only costs the expression its faster constructions.
bool may_weigh(const char *text) {
  if (tam_mapping_rule || tam_symbol_hook != TAMCompileString) return true;
  if (text == nullptr) return false;
  return strchr(text, tam_delimiters[2]) != nullptr || strchr(text, ':') != nullptr;
}

}  // namespace

bool tam_path_allowed(unsigned path) { return (tam_regex_paths & in_force & path) != 0; }

void tam_path_renumbers(unsigned path) { taken |= path & kTamRenumberingPaths; }

unsigned tam_path_marks(Aut *aut) {
  if (!marking) return 0;
  auto it = marks().find(aut);
  return it == marks().end() ? 0 : it->second;
}

unsigned tam_path_take_marks(Aut *aut) {
  const unsigned m = tam_path_marks(aut);
  if (m != 0) marks().erase(aut);
  return m;
}

void tam_path_set_marks(Aut *aut, unsigned m) {
  if (!marking) return;
  if (m == 0)
    marks().erase(aut);
  else
    marks()[aut] = m;
}

TamRegexPathScope::TamRegexPathScope(const char *text) {
  in_force = may_weigh(text) ? kTamExactPaths : TAMPathAll;
  taken = 0;
  marks().clear();
  marking = true;
}

TamRegexPathScope::~TamRegexPathScope() {
  in_force = TAMPathAll;
  taken = 0;
  marks().clear();
  marking = false;
}

bool TamRegexPathScope::may_renumber() const { return tam_path_allowed(kTamRenumberingPaths); }

bool TamRegexPathScope::renumbered(Aut *result) const {
  return taken != 0 || (tam_path_marks(result) & kTamMergedEnds) != 0;
}

void TamRegexPathScope::keep_numbering() {
  in_force &= ~kTamRenumberingPaths;
  taken = 0;
  marks().clear();
}
