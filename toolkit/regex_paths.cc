// The switch of the expression operators' constructions.
#include "toolkit/regex_paths.h"

#include <cstring>

#include "toolkit/globals.h"
#include "toolkit/symstring.h"

unsigned tam_regex_paths = TAMPathAll;

namespace {

// The constructions that the expression being compiled allows.
unsigned in_force = TAMPathAll;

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

TamRegexPathScope::TamRegexPathScope(const char *text) : saved_(in_force) {
  in_force = may_weigh(text) ? kTamExactPaths : TAMPathAll;
}

TamRegexPathScope::~TamRegexPathScope() { in_force = saved_; }
