// Test helpers for the combining operations: classes that behave like
// "basic" but differ in the slots or static flags that decide whether an
// operation may work in place, and a printer of any machine through a copy
// to "basic".
#pragma once

#include <string>

#include "automaton/automaton.h"
#include "tests/support/aut_text.h"

// A copy of the class "basic" under another name, with the slots named by
// `drop` (slot bits) set back to their stubs and `extra` static bits added.
AutClass make_basic_twin(const char *name, uint32_t drop, uint32_t extra);

// A machine of the class made from the text.
Aut *twin_from_text(AutClass *cls, const std::string &text);

// The text of the machine's copy to "basic" (how lazy results are stored).
std::string basic_text(Aut *a);
