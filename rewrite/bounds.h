// The bounds at which the rewrite library takes one construction or another.
#pragma once

#include <cstdint>

// Grammar expansion (grammar_expand.cc, rwt_grammar_expansion_shared).
constexpr int kRwtExpansionDepth = 64;
constexpr uint64_t kRwtExpansionStates = 4096;
