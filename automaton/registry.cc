// The class registry: class names to class records, for file headers.
#include <cstring>

#include "automaton/automaton.h"

namespace {

struct RegistryRecord {
  const char *name;  // private copy
  AutClass *cls;
};

DSTHash *aut_registry = nullptr;

// The built-in classes in their registration order. A class joins by putting
// the address of its record on its line; until then a file that names it
// stops with the unknown-class message.
AutClass *const builtin_classes[] = {
    &aut_aut1_class,  // "aut1"
    &aut_basic_class,  // "basic"
    &aut_packed_class,  // "packed"
    &aut_indexed_class,  // "indexed"
    &aut_input_indexed_class,  // "input indexed"
    &aut_output_indexed_class,  // "output indexed"
    &aut_const_class,  // "const"
    &aut_const_indexed_class,  // "const indexed"
    &aut_const_input_indexed_class,  // "const input indexed"
    &aut_const_output_indexed_class,  // "const output indexed"
    &aut_epsilon_class,  // "epsilon"
    &aut_input_epsilon_class,  // "input epsilon"
    &aut_output_epsilon_class,  // "output epsilon"
    &aut_grouped_class,  // "grouped"
    &aut_input_grouped_class,  // "input grouped"
    &aut_output_grouped_class,  // "output grouped"
    &aut_prune_class,  // "prune"
    &aut_replace_class,  // "replace"
    &aut_edit_class,  // "edit"
};
static_assert(sizeof builtin_classes / sizeof builtin_classes[0] == 19);

void insert(const char *name, AutClass *cls) {
  size_t n = strlen(name) + 1;
  char *copy = (char *)mem_hooks.alloc(n);
  memcpy(copy, name, n);
  RegistryRecord record = {copy, cls};
  DSTHashInsert(aut_registry, &record);
}

}  // namespace

const char *const aut_type_names[21] = {
    "",
    "aut1",
    "basic",
    "packed",
    "indexed",
    "input indexed",
    "output indexed",
    "const",
    "const indexed",
    "const input indexed",
    "const output indexed",
    "epsilon",
    "input epsilon",
    "output epsilon",
    "grouped",
    "input grouped",
    "output grouped",
    "backoff",
    "prune",
    "replace",
    "edit",
};

void aut_register_builtins() {
  if (aut_registry) return;
  aut_registry = DSTHashCreate(19, sizeof(RegistryRecord), DSTCompareString, DSTHashString);
  for (AutClass *cls : builtin_classes)
    if (cls) insert(cls->name, cls);
}

void AUTRegisterClass(const char *name, AutClass *cls) {
  aut_register_builtins();
  insert(name, cls);
}

AutClass *AUTImportClass(const char *name, const char *source) {
  aut_register_builtins();
  RegistryRecord probe = {name, nullptr};
  RegistryRecord *found = (RegistryRecord *)DSTHashLookup(aut_registry, &probe);
  if (!found) aut_fatalf("unknown AUT class: \"%s\", source=\"%s\" -- AUTImportClass", name, source);
  return found->cls;
}
