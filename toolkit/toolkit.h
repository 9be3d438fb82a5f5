// The toolkit library's chief header: the programs include this one.
#pragma once

#include "automaton/automaton.h"

// Modules of the toolkit library.
#include "toolkit/globals.h"
#include "toolkit/messages.h"
#include "toolkit/labels.h"
#include "toolkit/alphabet.h"
#include "toolkit/symstring.h"
#include "toolkit/regex_scan.h"
#include "toolkit/regex_ops.h"
#include "toolkit/regex_parse.h"
