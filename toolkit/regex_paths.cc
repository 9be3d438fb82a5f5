// The switch of the expression operators' constructions.
#include "toolkit/regex_paths.h"

#include <cstring>
#include <cstdint>

#include "toolkit/globals.h"
#include "toolkit/symstring.h"

unsigned tam_regex_paths = TAMPathAll;

namespace {

// The constructions that the expression being compiled allows, and those of
// kTamRenumberingPaths taken so far.
unsigned in_force = TAMPathAll;
unsigned taken = 0;

// The marks of the machines of the expression being compiled: a table of
// fixed size in static storage, so that a compilation that a fatal error
// ends midway leaves no memory behind that the next one could reach (a
// fuzz target goes on to its next input). Its entries belong to the
// compilation whose number they carry; a new compilation takes the next
// number instead of clearing them. A machine released and another made at
// its address keeps the marks, which can only cost a second compilation;
// once the table is half full, every machine counts as holding every mark,
// which can only cost that too.
struct MarkSlot {
  const Aut *aut;
  unsigned marks;
  unsigned compilation;
};
constexpr size_t kMarkSlots = size_t{1} << 14;
MarkSlot mark_table[kMarkSlots];
unsigned compilation = 0;
size_t marked = 0;
bool marking = false;

size_t mark_home(const Aut *aut) {
  uint64_t h = (uint64_t)(uintptr_t)aut * 0x9e3779b97f4a7c15ull;
  return (size_t)(h >> 40) & (kMarkSlots - 1);
}

// Marks from now on belong to a new compilation.
void new_marks() {
  if (++compilation == 0) {  // the numbers wrapped: no entry may look current
    for (MarkSlot &slot : mark_table) slot.compilation = 0;
    compilation = 1;
  }
  marked = 0;
  marking = true;
}

// The slot of aut, or the free slot where it would go.
MarkSlot &mark_slot(const Aut *aut) {
  size_t i = mark_home(aut);
  while (mark_table[i].compilation == compilation && mark_table[i].aut != aut)
    i = (i + 1) & (kMarkSlots - 1);
  return mark_table[i];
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
  if (2 * marked >= kMarkSlots) return kTamMergedEnds | kTamOverlapped;
  const MarkSlot &slot = mark_slot(aut);
  return slot.compilation == compilation ? slot.marks : 0;
}

unsigned tam_path_take_marks(Aut *aut) {
  const unsigned m = tam_path_marks(aut);
  if (m != 0) tam_path_set_marks(aut, 0);
  return m;
}

void tam_path_set_marks(Aut *aut, unsigned m) {
  if (!marking || 2 * marked >= kMarkSlots) return;
  MarkSlot &slot = mark_slot(aut);
  if (slot.compilation != compilation) {
    if (m == 0) return;
    slot = MarkSlot{aut, 0, compilation};
    ++marked;
  }
  slot.marks = m;  // an unmarked machine keeps its slot, marked 0
}

TamRegexPathScope::TamRegexPathScope(const char *text) {
  in_force = may_weigh(text) ? kTamWeighedPaths : TAMPathAll;
  taken = 0;
  new_marks();
}

TamRegexPathScope::~TamRegexPathScope() {
  in_force = TAMPathAll;
  taken = 0;
  marking = false;
}

bool TamRegexPathScope::may_renumber() const { return tam_path_allowed(kTamRenumberingPaths); }

bool TamRegexPathScope::renumbered(Aut *result) const {
  return taken != 0 || (tam_path_marks(result) & kTamMergedEnds) != 0;
}

void TamRegexPathScope::keep_numbering() {
  in_force &= ~kTamRenumberingPaths;
  taken = 0;
  new_marks();
}
