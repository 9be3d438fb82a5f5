// Alphabets for rewrite rules, made from label sets.
#include "toolkit/alphabet.h"

#include "toolkit/labels.h"

TamAlphabet *TAMMakeAlphabet(TamLabelSet *set) {
  TamAlphabet *a = (TamAlphabet *)mem_hooks.alloc(sizeof(TamAlphabet));
  a->reserved = 0;
  a->labels = set->labels;
  a->count = set->count;
  a->bound = set->capacity;
  return a;
}
