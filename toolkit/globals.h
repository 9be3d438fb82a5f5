// The toolkit's process-wide globals. The programs' mains set them from their
// options before any library code reads them; the library reads and, where
// noted, updates them. There are no threads.
#pragma once

struct Aut;
struct TamLabelSet;

// -l: the basic label file (own copy of the argument); NULL until given.
extern char *tam_basic_labels_file;
// -S: the superclass file (own copy); NULL when not given.
extern char *tam_superclass_file;
// The label set the mains build from the two files.
extern TamLabelSet *tam_label_set;
// -d: label-set loading prints its progress and alternate-encoding notes.
extern int tam_debug;
// -2: a byte of 0x80 and above opens a two-byte character in the line reader,
// the expression scanner and the symbol-string compiler.
extern int tam_two_byte;
// The label set of the expression or plain string being compiled.
extern TamLabelSet *tam_regex_labels;
// Token open, token close, cost open and cost close of the expression
// language ("[]<>"); never reassigned.
extern const char tam_delimiters[5];
// The number of the last physical line read by the logical-line reader.
extern int tam_input_line;
// Rule-line state: direction (1 left to right, -1 right to left,
// 0 simultaneous; 1 at first), optionality (0 obligatory at first, 1
// optional), and the flag set while a " =>" rule is compiled.
extern int tam_rule_direction;
extern int tam_rule_optional;
extern int tam_mapping_rule;
