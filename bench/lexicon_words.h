// The label file and word list of bench/library_calls.cc and
// bench/openfst_lexicon.cc, read alike by both (header only: the OpenFst
// driver links no library of ours).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

inline double lexicon_now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The one-character names of a label file ("name<TAB>number" lines).
inline std::map<char, int> lexicon_letters(const char *path) {
  std::map<char, int> letters;
  FILE *f = fopen(path, "r");
  if (f == nullptr) {
    perror(path);
    exit(1);
  }
  char line[512];
  while (fgets(line, sizeof line, f) != nullptr) {
    char name[256];
    int label;
    if (sscanf(line, "%255s %d", name, &label) == 2 && strlen(name) == 1 && label > 0)
      letters[name[0]] = label;
  }
  fclose(f);
  return letters;
}

// The word list: one word a line, optionally a second word after a tab (the
// first where absent).
inline std::vector<std::pair<std::string, std::string>> lexicon_word_pairs(const char *path) {
  std::vector<std::pair<std::string, std::string>> pairs;
  FILE *f = fopen(path, "r");
  if (f == nullptr) {
    perror(path);
    exit(1);
  }
  char line[4096];
  while (fgets(line, sizeof line, f) != nullptr) {
    line[strcspn(line, "\r\n")] = 0;
    if (line[0] == 0) continue;
    char *tab = strchr(line, '\t');
    if (tab != nullptr) *tab = 0;
    pairs.emplace_back(line, tab != nullptr ? tab + 1 : line);
  }
  fclose(f);
  return pairs;
}
