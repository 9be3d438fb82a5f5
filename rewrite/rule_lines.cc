// Rule lines: rewrite rules and grammar rules compiled from text.
#include "rewrite/rule_lines.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "rewrite/rewrite.h"
#include "toolkit/globals.h"
#include "toolkit/messages.h"
#include "toolkit/regex_ops.h"
#include "toolkit/regex_parse.h"

namespace {

// A keyword line sets the direction or the optionality of the later rules;
// true when the line was one.
bool set_mode(const char *line) {
  static const struct {
    const char *word;
    int *setting;
    int value;
  } kKeywords[] = {
      {"obligatory", &tam_rule_optional, RWTRuleObligatory},
      {"optional", &tam_rule_optional, RWTRuleOptional},
      {"left-to-right", &tam_rule_direction, RWTLeftToRight},
      {"right-to-left", &tam_rule_direction, RWTRightToLeft},
      {"simultaneous", &tam_rule_direction, RWTSimultaneous},
  };
  for (const auto &k : kKeywords) {
    if (strcasecmp(line, k.word) == 0) {
      *k.setting = k.value;
      return true;
    }
  }
  return false;
}

// Replaces *m by the restriction composed with it.
void restrict_side(Aut *restriction, Aut **m) {
  Aut *r = AUTPipeMode(restriction, *m, AUTNorm);
  aut_release(*m);
  *m = r;
}

// The number of arcs of state s; the input label of the first is stored in
// *first_label.
int arc_count(Aut *a, int s, int *first_label) {
  int n = 0;
  AutArcIter it = aut_arcs_open(a, s);
  for (const AutArc *arc; !aut_arc_done(arc = aut_arc_next(&it));) {
    if (n == 0) *first_label = arc->in;
    ++n;
  }
  aut_arcs_close(&it);
  return n;
}

}  // namespace

char *tam_clean_rule_line(char *line) {
  size_t n = strlen(line);
  while (n > 1 && isspace((unsigned char)line[n - 1])) line[--n] = '\0';
  for (char *p = line; *p; ++p)
    if (*p == '\t') *p = ' ';
  while (isspace((unsigned char)*line)) ++line;
  return line;
}

Aut *TAMCompileRewriteRule(char *line, TamLabelSet *set, const TamAlphabet *alphabet,
                           int line_number, Aut *restriction, Aut *prefix, Aut *suffix) {
  tam_mapping_rule = 0;
  line = tam_clean_rule_line(line);
  if (set_mode(line)) return nullptr;

  char *arrow = strstr(line, " ->");
  if (arrow == nullptr) {
    arrow = strstr(line, " =>");
    if (arrow != nullptr) tam_mapping_rule = 1;
  }
  if (arrow == nullptr) {
    tam_reportf(line_number, kTamWarning, "Missing \"->\" in rule starting: %s ",
                aut_quote(line).c_str());
    return nullptr;
  }
  const bool mapping_line = tam_mapping_rule != 0;
  // The rule as written, for a warning about a mapping that pairs nothing.
  const std::string rule_text = mapping_line ? line : "";
  *arrow = '\0';
  char *phi_text = line;
  char *psi_text = arrow + 3;
  char *lambda_text = nullptr;
  char *rho_text = nullptr;
  if (char *slash = strstr(psi_text, " /")) {
    *slash = '\0';
    lambda_text = slash + 2;
    char *under = strstr(lambda_text, " _");
    if (under == nullptr) {
      // The line is cut at the arrow by now: the warning shows PHI.
      tam_mapping_rule = 0;
      tam_reportf(line_number, kTamWarning, "Missing \"_\" in rule starting: %s ",
                  aut_quote(line).c_str());
      return nullptr;
    }
    *under = '\0';
    rho_text = under + 2;
    while (*rho_text == '_') ++rho_text;
  }

  Aut *phi = TAMCompileRegex(phi_text, set);
  Aut *psi = TAMCompileRegex(psi_text, set);
  if (restriction != nullptr) {
    restrict_side(restriction, &phi);
    restrict_side(restriction, &psi);
  }

  Aut *mapping = nullptr;
  if (tam_mapping_rule) {
    // Both sides map labels to the ordinals of their encodings: the left
    // side followed by the inverse of the right pairs equal ordinals.
    Aut *swapped = AUTSwapSides(psi, AUTNorm);
    mapping = AUTPipeMode(phi, swapped, AUTNorm);
    aut_release(swapped);
    // The composition is trimmed: no state left means no pair of strings.
    // The rule is still compiled as written (an empty mapping), but its
    // machine accepts nothing, and a cascade holding it neither.
    if (AUTStateCount(mapping) == 0)
      tam_reportf(line_number, kTamWarning,
                  "Mapping rule maps nothing: its sides have no strings of equal length to "
                  "pair symbol by symbol: %s ",
                  aut_quote(rule_text).c_str());
    phi = AUTToAcceptor(phi, 1, AUTConsume);
    psi = AUTToAcceptor(psi, 1, AUTConsume);
    tam_mapping_rule = 0;
  } else if (mapping_line) {
    // A tag ended the mapping while the sides were compiled: the rule is
    // compiled as a plain one, over the labels the sides read (the part of
    // a side compiled before the tag carries ordinals on its output).
    phi = AUTToAcceptor(phi, 1, AUTConsume);
    psi = AUTToAcceptor(psi, 1, AUTConsume);
  }

  Aut *lambda = TAMCompileRegex(lambda_text, set);
  Aut *rho = TAMCompileRegex(rho_text, set);
  Aut *rule = RWTRewrite(phi, psi, lambda, rho, mapping, alphabet, tam_rule_direction,
                         tam_rule_optional, AUTConsume);
  if (rule == nullptr || prefix == nullptr || suffix == nullptr) return rule;
  Aut *framed = AUTPipeMode(AUTPipeMode(prefix, rule, AUTNorm), suffix, AUTConsume);
  aut_release(rule);
  return framed;
}

Aut *TAMCompileGrammarRule(char *line, TamLabelSet *set, int line_number, int *start_label) {
  line = tam_clean_rule_line(line);
  char *arrow = strstr(line, " ->");
  if (arrow == nullptr) {
    tam_reportf(line_number, kTamWarning, "Missing \"->\" in rule starting: %s ",
                aut_quote(line).c_str());
    return nullptr;
  }
  *arrow = '\0';
  char *rhs_text = arrow + 3;

  Aut *lhs = TAMCompileRegex(line, set);
  Aut *rhs = TAMCompileRegex(rhs_text, set);
  lhs = AUTMinimizeEncoded(AUTDropEpsilonsMode(lhs, AUTConsume), AUTConsume);

  // The left-hand side must be one symbol with one encoding: two states and
  // a single arc from the start.
  int label = -1;
  const int start = lhs->cls->start(lhs);
  if (lhs->type != 0 || AUTStateCount(lhs) != 2 || start < 0 ||
      arc_count(lhs, start, &label) != 1) {
    tam_reportf(line_number, kTamWarning, "Inappropriate lefthand side in rule starting: %s ",
                aut_quote(line).c_str());
    aut_release(lhs);
    aut_release(rhs);
    return nullptr;
  }
  if (*start_label == -1) *start_label = label;

  lhs = TAMEraseSide(lhs, 1, AUTConsume);  // LHS:epsilon
  rhs = TAMEraseSide(rhs, 0, AUTConsume);  // epsilon:RHS
  Aut *rule = AUTCatenate(lhs, rhs, AUTConsume);
  aut_release(rhs);
  return AUTMinimizeEncoded(AUTDropEpsilonsMode(rule, AUTConsume), AUTConsume);
}
