// tamcascade: compiles a file of rewrite rules into one transducer.
//
//   tamcascade -l labels.lab [-S classes.scl] [-F out.aut] [-v] [rule file]
//
// Each logical line is a rewrite rule (PHI -> PSI / LAMBDA _ RHO, or "=>" for
// a mapping rule) or a mode keyword ("optional", "right-to-left", ...) that
// holds for the rules after it. The rules are composed in file order, so the
// output of each is the input of the next. When the label set names both
// "<bos>" and "<eos>", every rule is compiled between a machine that brackets
// the string with them and its inverse, so that contexts may name the
// beginning and the end of the string; the phi and psi of each rule are then
// kept free of the two symbols.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "programs/common/frame.h"
#include "rewrite/cascade.h"
#include "rewrite/rule_lines.h"

namespace {

const char kOptions[] = "l:S:d2?hvF:";
const char kOptionsText[] = "\t[-v (show lines being compiled)]\t[rule file]\n";

// The run's state lives to the end of the process.
TamFrame frame;

// "[name]" with the symbol brackets of the expression language.
std::string bracketed(const char *name) {
  return std::string(1, tam_delimiters[0]) + name + tam_delimiters[1];
}

// The boundary machines: B brackets any string of labels with "<bos>" and
// "<eos>", B' deletes them again, and N is every string without them.
struct Boundaries {
  Aut *bracket = nullptr;
  Aut *unbracket = nullptr;
  Aut *inside = nullptr;
};

Boundaries boundary_machines(TamLabelSet *set) {
  Boundaries m;
  if (TAMFindName("<bos>", set) == nullptr || TAMFindName("<eos>", set) == nullptr) return m;
  // "<sigma>" is a class: without it the bracketing machine takes only the
  // empty string, and every rule composed with it maps nothing. It is
  // missing when the class file was not given, which is said before any
  // rule is read.
  if (TAMFindName("<sigma>", set) == nullptr)
    tam_reportf(frame.line_number, 1,
                "Can't find label \"<sigma>\" in label set %s: with <bos> and <eos> the rules "
                "need the class file (-S) that defines <sigma>",
                set->name ? set->name : "");
  const std::string eps = bracketed("<epsilon>"), bos = bracketed("<bos>"),
                    eos = bracketed("<eos>"), sigma = bracketed("<sigma>");
  const std::string b = "(" + eps + ":" + bos + ")" + sigma + "*(" + eps + ":" + eos + ")";
  m.bracket = TAMCompileRegex(b.c_str(), set);
  m.unbracket = AUTSwapSides(m.bracket, AUTNorm);
  const std::string n = "(" + sigma + "-" + bos + "-" + eos + ")*";
  m.inside = TAMCompileRegex(n.c_str(), set);
  return m;
}

void release(Aut *a) {
  if (a != nullptr) aut_release(a);
}

}  // namespace

int main(int argc, char **argv) {
  tam_frame_init(&frame, argv, kOptionsText);
  for (int c; (c = tam_frame_getopt(&frame, argc, argv, kOptions)) != -1;)
    tam_frame_option(&frame, c);
  tam_frame_require_labels(&frame);
  tam_frame_open_input(&frame, argc, argv);
  tam_frame_load_labels(&frame);

  TamAlphabet *alphabet = TAMMakeAlphabet(tam_label_set);
  Boundaries boundaries = boundary_machines(tam_label_set);

  // Every rule is compiled before any is composed: how the cascade is
  // composed (rewrite/cascade.h) depends on all of them.
  std::vector<Aut *> rules;
  while (char *line = tam_frame_next_line(&frame)) {
    Aut *rule = TAMCompileRewriteRule(line, tam_label_set, alphabet, frame.line_number,
                                      boundaries.inside, boundaries.bracket, boundaries.unbracket);
    if (rule == nullptr) continue;  // a keyword line, or a refused one
    rules.push_back(rule);
    if (frame.verbose) tam_progress(11, "Rule %d", (int)rules.size());
  }
  const int n = (int)rules.size();
  Aut *cascade = RWTComposeCascade(rules.data(), n, rwt_cascade_plan(rules.data(), n));

  if (cascade == nullptr) {
    tam_frame_no_machine(&frame);
  } else {
    cascade = TAMCondense(cascade, AUTConsume);
    if (frame.verbose) tam_progress(19, "Dumping...");
    tam_frame_write(&frame, cascade, true);
    if (frame.verbose) fprintf(stderr, "Done\n");
    aut_release(cascade);
  }

  mem_hooks.free(alphabet);
  release(boundaries.unbracket);
  release(boundaries.bracket);
  release(boundaries.inside);
  // The status is what closing the input gave: 0 when it closed normally.
  return tam_frame_finish(&frame, true);
}
