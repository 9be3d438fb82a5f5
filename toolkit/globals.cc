// The toolkit's process-wide globals and their initial values.
#include "toolkit/globals.h"

char *tam_basic_labels_file = nullptr;
char *tam_superclass_file = nullptr;
TamLabelSet *tam_label_set = nullptr;
int tam_debug = 0;
int tam_two_byte = 0;
TamLabelSet *tam_regex_labels = nullptr;
const char tam_delimiters[5] = "[]<>";
int tam_input_line = 0;
int tam_rule_direction = 1;
int tam_rule_optional = 0;
int tam_mapping_rule = 0;
