// tamgrammar: compiles a context-free grammar, one rule "A -> B" a line, into
// one weighted machine: the language of the start symbol (the left-hand side
// of the first rule).
//
// Each rule line becomes a small transducer (A:epsilon)(epsilon:B); the rules
// are united into one grammar transducer, minimized with its labels and costs
// encoded after every rule (RwtGrammarUnion does that along the new rule's
// paths only), which grammar compilation turns into a replace automaton with
// one component per non-terminal. A top that
// reads the start symbol once makes its expansion the start symbol's
// component; the expansion is converted to an explicit machine, minimised
// and written.
#include <cstdio>
#include <string>

#include "programs/common/frame.h"
#include "rewrite/grammar.h"
#include "rewrite/grammar_expand.h"
#include "rewrite/grammar_union.h"
#include "rewrite/lists.h"
#include "rewrite/rule_lines.h"

namespace {

const char kOptions[] = "l:S:d2?hvF:s";
const char kOptionsText[] =
    "\t[-F outputFile]\n\t[-v (show lines being compiled)]\n\t[-s (don't set start state)]\n\t[grammar "
    "file]";

// The run's state lives to the end of the process.
TamFrame frame;
Aut *grammar = nullptr;
Aut *machine = nullptr;

// A rule whose machine has a loop (as a closure or a complement makes)
// makes the grammar machine cyclic, which grammar compilation refuses
// without naming the rule: said here, at the rule's line, with the way that
// works. The machine is checked, not the text: a closure that the rest of
// the right side takes away, as in (a)&((a)*), leaves no loop and passes.
void refuse_loops(Aut *rule, const std::string &text) {
  if (AUTQueryProps(rule, AUTPropAcyclic) != 0) return;
  tam_reportf(frame.line_number, 1,
              "Loops (as * and + make) are not allowed in grammar rules; repeat by right "
              "recursion, as [X] -> a [X] | a: %s",
              aut_quote(text).c_str());
}

}  // namespace

// The components of the compiled grammar refer back to the replace automata
// that hold their array, a cycle that no release undoes: the array stays held
// here to the exit, reachable (external, so that no store to it is dropped).
AutArray *tamgrammar_components = nullptr;

int main(int argc, char **argv) {
  // Nothing built yet, also when main is driven more than once in one process.
  grammar = machine = nullptr;
  tam_frame_init(&frame, argv, kOptionsText);
  bool set_start = true;
  for (int c; (c = tam_frame_getopt(&frame, argc, argv, kOptions)) != -1;) {
    if (c == 's')
      set_start = false;
    else
      tam_frame_option(&frame, c);
  }
  tam_frame_require_labels(&frame);
  tam_frame_open_input(&frame, argc, argv);
  tam_frame_load_labels(&frame);

  int start_label = -1;
  int rules = 0;
  RwtGrammarUnion *united = RWTGrammarUnionCreate();
  while (char *line = tam_frame_next_line(&frame)) {
    const std::string text = line;  // the rule compiler cuts the line
    Aut *rule = TAMCompileGrammarRule(line, tam_label_set, frame.line_number, &start_label);
    if (rule == nullptr) continue;  // already warned about
    refuse_loops(rule, text);
    ++rules;
    RWTGrammarUnionAdd(united, rule);
    aut_release(rule);
    if (frame.verbose) tam_progress(11, "Rule %d", rules);
  }
  grammar = RWTGrammarUnionResult(united);
  RWTGrammarUnionFree(united);
  if (grammar == nullptr) {
    tam_frame_no_machine(&frame);
    tam_frame_finish(&frame, true);
    return 0;
  }

  // Grammar compilation takes over the grammar's reference.
  machine = RWTCompile(grammar, tam_basic_labels_file, 0, AUTConsume);
  grammar = nullptr;
  tamgrammar_components = aut_array_retain(RWTReplaceGetAutArray(machine));
  if (set_start && start_label != -1 && start_label < RWTReplaceGetAutArray(machine)->count)
    machine = RWTMutate(machine, AUTSingleArc(0, start_label, start_label, 0.0f), AUTConsume);
  if (frame.verbose) tam_progress(19, "Dumping...");
  machine = AUTMinimizeEncoded(RWTExpandGrammar(machine), AUTConsume);
  tam_frame_write(&frame, machine, false);
  if (frame.verbose) fputs("Done\n", stderr);
  tam_frame_finish(&frame, true);
  return 0;
}
