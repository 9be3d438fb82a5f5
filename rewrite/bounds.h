// Every bound at which the rewrite library takes one construction rather
// than another, in one table. Each gives the same language and costs on
// either side; "bytes" says whether crossing it can change the file a
// program writes (the numbering of its states), and "chosen by" what
// measurement put it where it is.
//
// | bound | picks | chosen by | bytes |
// |---|---|---|---|
// | kRwtWholeMarkerStates 4,096 | up to it the marker before occurrences of a rule's pattern (rwt_context_marker_guided) is the whole determinized machine, as always; past it the forward marker, else the part of the whole machine that the strings before it reach | the repeated-symbol rules of rewrite_bench: a^16 -> b took 49.3 s and 1.1 GB whole, 0.15 s past the bound; the largest marker of the rules pinned by tests and benchmarks (a^10, 2,048 states, 33 to 122 ms) stays below it, so their files stay the same | yes: past it the same machine can be numbered otherwise (bench/RESULTS.md lists the cases) |
// | kRwtMarkerDeterminized 65,536 | the forward marker steps aside for the guided part when the pattern's or the guide's determinized machine has more states | no measurement recorded; it bounds the forward marker's two tables of states x letters (65,536 x 113 labels: 30 MB each) | yes, as above (the guided part numbers as the whole machine would not) |
// | kRwtForwardMarkerFloor 262,144, kRwtForwardMarkerStates 2,097,152, and 64 per pair of a pattern state and a guide state between them | the forward marker steps aside for the guided part when it grows past min(2,097,152, max(262,144, 64 x pattern states x guide states)) states | the 2,000-pair lexicon of tamwords -M: 131,067 forward states (1.45 s, 67 MB), well inside; the cap keeps a runaway marker to about its memory (no larger case recorded) | yes, as above |
// | kRwtExpansionStates 4,096 and kRwtExpansionDepth 64 | grammar expansion: the defined copy while it can hold at most 4,096 states and its calls nest at most 64 deep; past either the machine of places and pending futures (grammar_expand.h) | grammar_bench BM_GrammarExpansion: the machine of places was faster on every shape (groups of 3,000 rules, 3,500 states: 3.2 ms against 6.2 ms; 1,000-level chain: 1.7 ms against 692 ms), so the copy is kept only where both take a few milliseconds | no: both write the same file (grammar_expand_test compares them on random grammars) |
//
// The grammar union (grammar_union.h) has no bound: its one other path is
// taken for a rule whose paths run through a loop, whatever the sizes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int64_t kRwtWholeMarkerStates = 4096;
constexpr int64_t kRwtMarkerDeterminized = int64_t{1} << 16;
constexpr size_t kRwtForwardMarkerFloor = size_t{1} << 18;
constexpr size_t kRwtForwardMarkerStates = size_t{1} << 21;
constexpr size_t kRwtForwardMarkerPerPair = 64;
constexpr uint64_t kRwtExpansionStates = 4096;
constexpr int kRwtExpansionDepth = 64;
