// The symbol-string compiler and the plain-string encoder.
#include "toolkit/symstring.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "toolkit/globals.h"
#include "toolkit/messages.h"

TamSymbolHook tam_symbol_hook = TAMCompileString;

namespace {

bool high_bit(char c) { return ((unsigned char)c & 0x80) != 0; }
bool blank(char c) { return isspace((unsigned char)c) != 0; }

// Reads a cost as the "%f" conversion does (leading blanks skipped, the
// longest number at the front, rounded to the nearest float). A text without
// a number is refused, and so is one whose value is no finite float: "nan",
// "inf", and a numeral too large for a float, which the conversion reads as
// an infinity. A path of infinite cost is no path: taking such a cost would
// drop the string without a word. Every text that rounds to a finite float,
// the largest one (3.4028235e38) included, reads as before.
bool read_cost(const std::string &text, float *cost) {
  const char *begin = text.c_str();
  char *end = nullptr;
  float value = strtof(begin, &end);
  if (end == begin || !std::isfinite(value)) return false;
  *cost = value;
  return true;
}

// Collects the text of a token or cost that starts at p and runs to the
// closing byte or the end of the string; the escape mark is dropped and the
// byte after it taken literally. Returns the position after the closing byte.
const char *collect(const char *p, char close, std::string *text) {
  text->clear();
  while (*p != '\0' && *p != close) {
    if (*p == kTamEscapeMark) {
      ++p;
      if (*p == '\0') break;
    }
    text->push_back(*p++);
  }
  return *p == close ? p + 1 : p;
}

const char *set_name() {
  return tam_regex_labels && tam_regex_labels->name ? tam_regex_labels->name : "";
}

TamLabelEntry *find_name(const std::string &name) {
  return tam_regex_labels ? TAMFindName(name.c_str(), tam_regex_labels) : nullptr;
}

// The chain under construction.
struct Chain {
  Aut *aut;
  int state;  // the current end of the chain
  std::vector<AutArc> arcs;

  void arc(int in, int out) { arcs.push_back(AutArc{in, out, 0.0f, -1}); }
  // Adds the collected arcs as one step to a new state, which becomes the
  // end of the chain.
  void step() {
    int next = aut->cls->addstates(aut, 1);
    for (AutArc &a : arcs) a.dest = next;
    aut->cls->addarcs(aut, state, arcs.data(), (int)arcs.size());
    arcs.clear();
    state = next;
  }
};

// A tag: the category's own label, then one step per attribute, restricted
// to the value the token names for it.
void compile_tag(Chain *chain, const TamLabelEntry *category, const std::string &token) {
  if (tam_mapping_rule) {
    TAMReport("Warning: phi/psi matching not implemented for tags", tam_input_line, kTamWarning);
    tam_mapping_rule = 0;
  }
  chain->arc(category->labels[0], category->labels[0]);
  chain->step();
  std::string value;
  for (int i = 1; i < category->count; ++i) {
    const int k = category->labels[i];
    TamLabelName *word = TAMFindLabel(k, tam_regex_labels);
    if (word == nullptr) {
      tam_reportf(tam_input_line, kTamWarning, "Cannot find string associated with label %d", k);
      continue;
    }
    const char *attribute = word->name[0] ? word->name + 1 : word->name;
    TamLabelEntry *values = TAMFindName(attribute, tam_regex_labels);
    if (values == nullptr) {
      tam_reportf(tam_input_line, kTamWarning, "Cannot find label associated with string %s",
                  attribute);
      continue;
    }
    if (tam_attribute_value(token.c_str(), attribute, &value)) {
      TamLabelEntry *chosen = TAMFindName(value.c_str(), tam_regex_labels);
      if (chosen != nullptr) {
        for (int j = 0; j < values->count; ++j)
          if (tam_label_in(values->labels[j], chosen))
            chain->arc(values->labels[j], values->labels[j]);
        if (!chain->arcs.empty()) {
          chain->step();
        } else {
          tam_reportf(tam_input_line, kTamWarning,
                      "\"%s\" is not a valid value for attribute \"%s\"(token: [%s])\n"
                      "Not building arcs for this attribute!",
                      value.c_str(), attribute, token.c_str());
        }
        continue;
      }
      tam_reportf(tam_input_line, kTamWarning, "Cannot find label associated with string %s",
                  value.c_str());
    }
    // No usable value: any value of the attribute.
    for (int j = 0; j < values->count; ++j) chain->arc(values->labels[j], values->labels[j]);
    chain->step();
  }
}

void compile_symbol(Chain *chain, const std::string &name) {
  if (TamLabelEntry *e = find_name(name)) {
    const bool mapping = tam_mapping_rule != 0;
    for (int i = 0; i < e->count; ++i) chain->arc(e->labels[i], mapping ? i + 1 : e->labels[i]);
    chain->step();
    return;
  }
  TamLabelEntry *category = tam_regex_labels ? tam_find_category(name.c_str()) : nullptr;
  if (category == nullptr) {
    tam_reportf(tam_input_line, kTamWarning, "Can't find label \"%s\" in label set %s",
                name.c_str(), set_name());
    return;
  }
  compile_tag(chain, category, name);
}

}  // namespace

Aut *TAMCompileString(const char *encoded) {
  Chain chain;
  chain.aut = AUTNewEmpty(tam_mapping_rule ? 1 : 0, &aut_basic_class);
  chain.state = chain.aut->cls->addstates(chain.aut, 1);
  float sum = 0.0f;
  std::string text;
  const char *p = encoded ? encoded : "";
  while (*p != '\0') {
    const char c = *p;
    if (c == kTamEscapeMark) {
      ++p;
    } else if (tam_two_byte && high_bit(c) && p[1] != '\0') {
      compile_symbol(&chain, std::string(p, 2));
      p += 2;
    } else if (c == kTamTokenOpen) {
      p = collect(p + 1, kTamTokenClose, &text);
      if (text.size() > (size_t)kTamMaxTokenLength) {
        text.resize(kTamMaxTokenLength + 1);
        tam_reportf(tam_input_line, 1,
                    "Multicharacter token \"%s\" is too long. There is probably an error",
                    text.c_str());
      }
      compile_symbol(&chain, text);
    } else if (c == kTamCostOpen) {
      p = collect(p + 1, kTamCostClose, &text);
      if (text.size() > (size_t)kTamMaxTokenLength) {
        text.resize(kTamMaxTokenLength + 1);
        tam_reportf(tam_input_line, 1, "Cost \"%s\" is too long. There is probably an error",
                    text.c_str());
      }
      float cost = 0.0f;
      if (!read_cost(text, &cost))
        tam_reportf(tam_input_line, 1, "Ill-formed cost: %s", text.c_str());
      // Costs that are finite each can still add up past the largest float:
      // an infinite sum would drop the string as surely as an infinite cost.
      sum = cost_add(sum, cost);
      if (!std::isfinite(sum))
        tam_reportf(tam_input_line, 1,
                    "Ill-formed cost: %s (the costs of the string add up past the largest float)",
                    text.c_str());
    } else {
      compile_symbol(&chain, std::string(1, c));
      ++p;
    }
  }
  chain.aut->cls->setfinal(chain.aut, chain.state, sum);
  return chain.aut;
}

TamLabelEntry *tam_find_category(const char *token) {
  if (tam_regex_labels == nullptr) return nullptr;
  std::string name = "_";
  for (const char *p = token; *p != '\0' && !blank(*p); ++p) name.push_back(*p);
  return TAMFindName(name.c_str(), tam_regex_labels);
}

const char *tam_attribute_value(const char *token, const char *attribute, std::string *buffer) {
  std::string key = std::string(attribute) + "=";
  const char *at = strstr(token, key.c_str());
  if (at == nullptr || at == token || !blank(at[-1])) return nullptr;
  const char *v = at + key.size();
  if (*v == '\0') return nullptr;
  buffer->clear();
  while (*v != '\0' && !blank(*v)) buffer->push_back(*v++);
  return buffer->c_str();
}

int tam_label_in(int label, const TamLabelEntry *entry) {
  for (int i = 0; i < entry->count; ++i)
    if (entry->labels[i] == label) return 1;
  return 0;
}

void tam_encode_plain_string(char *text) {
  bool escaped = false;
  for (char *p = text; *p != '\0';) {
    if (tam_two_byte && high_bit(*p)) {
      escaped = false;
      if (p[1] == '\0') break;  // a lead byte at the end: the terminator stays
      p += 2;
      continue;
    }
    if (escaped) {
      escaped = false;
    } else {
      switch (*p) {
        case '\\': *p = kTamEscapeMark; escaped = true; break;
        case '[': *p = kTamTokenOpen; break;
        case ']': *p = kTamTokenClose; break;
        case '<': *p = kTamCostOpen; break;
        case '>': *p = kTamCostClose; break;
        default: break;
      }
    }
    ++p;
  }
}
