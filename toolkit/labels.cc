// Label sets and the reading of label files.
#include "toolkit/labels.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "automaton/dst/heap.h"

const char *const tam_label_kind_names[4] = {"TAMBasicLabel", "TAMSuperClassLabel", "TAMTag",
                                             "TAMFeature"};

namespace {

// Size hint of both tables of a new set.
constexpr size_t kTableHint = 500;
// Initial slots of an entry's number array.
constexpr int kEntrySlots = 5;
// Label files are read in chunks of at most this many characters.
constexpr int kChunkSize = 400;

const char *kind_name(int kind) {
  return kind >= 0 && kind < 4 ? tam_label_kind_names[kind] : "unknown";
}

}  // namespace

int tam_int_compare(const void *a, const void *b) {
  int x = *(const int *)a, y = *(const int *)b;
  return x < y ? -1 : x > y ? 1 : 0;
}

void TAMCreateLabelSet(TamLabelSet **place, const char *name) {
  TamLabelSet *set = (TamLabelSet *)mem_hooks.calloc(1, sizeof(TamLabelSet));
  set->name = memstrdup(name);
  set->numbers = DSTHashCreate(kTableHint, sizeof(TamLabelName), DSTCompareInt, DSTHashInt);
  set->names = DSTHashCreate(kTableHint, sizeof(TamLabelEntry), DSTCompareString, DSTHashString);
  set->capacity = kTamLabelListStep;
  set->storage = (size_t)kTamLabelListStep;
  set->labels = (int *)mem_hooks.alloc(mem_size_mul(set->storage, sizeof(int)));
  set->next = 0;
  set->max = 0;
  set->count = 0;
  set->any_string = nullptr;
  *place = set;
}

void TAMDestroyLabelSet(TamLabelSet *set) {
  if (set == nullptr) return;
  DSTHashIter it = DSTHashIterInit(set->numbers);
  while (void *r = DSTHashIterNext(&it)) mem_hooks.free(((TamLabelName *)r)->name);
  it = DSTHashIterInit(set->names);
  while (void *r = DSTHashIterNext(&it)) {
    TamLabelEntry *e = (TamLabelEntry *)r;
    mem_hooks.free(e->name);
    mem_hooks.free(e->labels);
  }
  DSTHashFree(set->numbers);
  DSTHashFree(set->names);
  mem_hooks.free(set->labels);
  if (set->any_string) aut_release(set->any_string);
  mem_hooks.free(set->name);
  mem_hooks.free(set);
}

TamLabelName *TAMFindLabel(int label, TamLabelSet *set) {
  TamLabelName probe{label, nullptr};
  return (TamLabelName *)DSTHashLookup(set->numbers, &probe);
}

TamLabelEntry *TAMFindName(const char *name, TamLabelSet *set) {
  TamLabelEntry probe{};
  probe.name = const_cast<char *>(name);
  return (TamLabelEntry *)DSTHashLookup(set->names, &probe);
}

void TAMAddInt2String(int label, const char *name, TamLabelSet *set, int line) {
  if (TamLabelName *old = TAMFindLabel(label, set)) {
    tam_reportf(line, kTamWarning,
                "label %d is already assigned to %s: not reassigning to %s "
                "[function: TAMAddInt2String()]:",
                label, aut_quote(old->name).c_str(), aut_quote(name).c_str());
    return;
  }
  TamLabelName record{label, memstrdup(name)};
  DSTHashInsert(set->numbers, &record);
  if (label == 0) return;
  if (set->count == set->capacity) {
    // The logical capacity grows by a fixed step; the storage behind it
    // doubles, so a long list is not copied over and over.
    size_t want = (size_t)set->count + kTamLabelListStep;
    if (want > set->storage) {
      size_t storage = set->storage * 2 > want ? set->storage * 2 : want;
      int *grown = (int *)mem_hooks.realloc(set->labels, mem_size_mul(storage, sizeof(int)));
      if (grown == nullptr)
        tam_reportf(line, 1, "%s [function: TAMAddInt2String()]:",
                    "Can't (re)allocate storage for Labels");
      set->labels = grown;
      set->storage = storage;
    }
    set->next = set->capacity;
    set->capacity += kTamLabelListStep;
  }
  set->labels[set->next++] = label;
  set->count++;
}

void TAMAddString2Int(const char *name, int label, TamLabelSet *set, int line, int kind) {
  TamLabelEntry *entry = TAMFindName(name, set);
  if (entry == nullptr) {
    TamLabelEntry record;
    record.name = memstrdup(name);
    record.labels = (int *)mem_hooks.alloc(kEntrySlots * sizeof(int));
    record.labels[0] = label;
    record.count = 1;
    record.capacity = kEntrySlots;
    record.kind = kind;
    DSTHashInsert(set->names, &record);
    return;
  }
  if (entry->kind != kind && name[0] != '_') {
    tam_reportf(line, kTamWarning,
                "Label %s was previously assigned type %s, cannot reassign to type %s "
                "[function: TAMAddString2Int()]:",
                aut_quote(name).c_str(), kind_name(entry->kind), kind_name(kind));
    return;
  }
  if (tam_debug)
    tam_reportf(line, kTamWarning,
                "Adding %d as alternate encoding for %s [function: TAMAddString2Int()]:", label,
                aut_quote(name).c_str());
  if (entry->count == entry->capacity) {
    // Classes such as "<sigma>" collect thousands of members: grow by
    // doubling rather than by a fixed step.
    int capacity = entry->capacity + (entry->capacity > kEntrySlots ? entry->capacity : kEntrySlots);
    if (capacity < entry->capacity) capacity = INT_MAX;  // cannot be reached in practice
    int *grown = (int *)mem_hooks.realloc(entry->labels,
                                          mem_size_mul((size_t)capacity, sizeof(int)));
    if (grown == nullptr)
      tam_reportf(line, 1, "%s %s [function: TAMAddString2Int()]:",
                  "Can't reallocate val->labels for ", aut_quote(name).c_str());
    entry->labels = grown;
    entry->capacity = capacity;
  }
  entry->labels[entry->count++] = label;
}

TamLabelLineResult tam_scan_label_line(const char *text, TamLabelLine *out) {
  const unsigned char *p = (const unsigned char *)text;
  while (*p && isspace(*p)) ++p;
  if (!*p) return kTamLabelLineNone;
  const unsigned char *name = p;
  while (*p && !isspace(*p)) ++p;
  out->name = (const char *)name;
  out->name_length = (size_t)(p - name);
  while (*p && isspace(*p)) ++p;
  if (!*p) return kTamLabelLineNone;
  const unsigned char *word = p;
  while (*p && !isspace(*p)) ++p;
  out->word = (const char *)word;
  out->word_length = (size_t)(p - word);
  // A decimal number with an optional sign; what follows it is ignored.
  const unsigned char *q = word;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  // A second word that is no number at all ("# some comment") makes no
  // entry and no noise, like an empty line.
  if (!isdigit(*q)) return kTamLabelLineNone;
  long long value = 0;
  for (; isdigit(*q); ++q) {
    value = value * 10 + (*q - '0');
    if (value > INT_MAX) return kTamLabelLineBadNumber;
  }
  if (negative && value != 0) return kTamLabelLineBadNumber;
  out->number = (int)value;
  return kTamLabelLineEntry;
}

namespace {

FILE *open_label_file(const char *path) {
  FILE *f = fopen(path, "r");
  if (f == nullptr) tam_reportf(0, 1, "Can't open %s ", path);
  return f;
}

// Reads an open label file chunk by chunk, hands every entry to add(name,
// number, chunk number) and closes the file. A chunk with an unusable number
// gets a warning and is skipped, and so does one that holds a NUL byte (cut
// there, it would lose what follows, or name a symbol it does not write). A
// file that fails to read (a folder, a device error) ends the program: its
// entries cannot be told complete.
template <class Add>
void read_label_file(FILE *f, const char *path, Add add) {
  char chunk[kChunkSize];
  int line = 0;
  std::string name;
  // A chunk is read as fgets would read it, but so that a NUL byte in it
  // shows; a read error ends the loop and is reported below.
  for (int n; (n = tam_read_part(f, chunk, (int)sizeof chunk)) > 0;) {
    ++line;
    if (memchr(chunk, '\0', (size_t)n) != nullptr) {
      TAMReport("NUL byte in line", line, kTamWarning);
      continue;
    }
    TamLabelLine entry;
    switch (tam_scan_label_line(chunk, &entry)) {
      case kTamLabelLineNone:
        break;
      case kTamLabelLineBadNumber:
        tam_reportf(line, kTamWarning, "Bad label number \"%s\" for %s: line skipped",
                    aut_quote({entry.word, entry.word_length}).c_str(),
                    aut_quote({entry.name, entry.name_length}).c_str());
        break;
      case kTamLabelLineEntry:
        name.assign(entry.name, entry.name_length);
        add(name.c_str(), entry.number, line);
        break;
    }
  }
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) tam_reportf(line, 1, "Can't read %s ", path);
}

}  // namespace

void TAMBuildLabelSet(const char *labels_path, const char *superclass_path, TamLabelSet **place,
                      const char *set_name) {
  TAMCreateLabelSet(place, set_name);
  TamLabelSet *set = *place;
  if (tam_debug) fprintf(stderr, "Building label set %s.\n", set->name);
  FILE *f = open_label_file(labels_path);
  if (tam_debug) fprintf(stderr, "Loading labels from %s...", labels_path);
  read_label_file(f, labels_path, [set](const char *name, int number, int line) {
    TAMAddString2Int(name, number, set, line, TAMBasicLabel);
    TAMAddInt2String(number, name, set, line);
    if (number > set->max) set->max = number;
  });
  if (tam_debug) fputs("done.\n", stderr);
  DSTHeapSort(set->labels, set->count, sizeof(int), tam_int_compare);
  if (superclass_path) {
    f = open_label_file(superclass_path);
    if (tam_debug) fprintf(stderr, "Loading superclass definitions from %s...", superclass_path);
    read_label_file(f, superclass_path, [set](const char *name, int number, int line) {
      TAMAddString2Int(name, number, set, line, TAMSuperClassLabel);
    });
    if (tam_debug) fputs("done.\n", stderr);
  }
}

char *TAMLabelSetName(const char *path) {
  if (path == nullptr) return nullptr;
  const char *cut = strstr(path, ".lab");
  size_t n = cut ? (size_t)(cut - path) : strlen(path);
  char *name = (char *)mem_hooks.alloc(n + 1);
  memcpy(name, path, n);
  name[n] = '\0';
  return name;
}
