// The bounds that choose between two ways of doing one thing in the rewrite
// library, in one table.
//
// Each bound picks, by a size, which of two constructions does a job. None
// of them changes what a machine means; the last column says whether
// crossing it can change the bytes of a file written afterwards (the
// numbering of its states).
//
// | bound                    | value     | chooses                            | output bytes |
// |--------------------------|-----------|------------------------------------|--------------|
// | kRwtWholeMarkerStates    | 4,096     | marker before a rule's pattern:    | can change   |
// |                          |           | the whole machine, or the forward  | (listed in   |
// |                          |           | marker or the part that the        | bench/       |
// |                          |           | strings before it reach            | RESULTS.md)  |
// | kRwtMarkerDeterminized   | 65,536    | forward marker or the part, by the | can change   |
// |                          |           | pattern's and the guide's machines |              |
// | kRwtForwardMarkerFloor,  | 262,144,  | forward marker or the part, by the | can change   |
// | kRwtForwardMarkerStates, | 2,097,152,| forward marker's own states        |              |
// | kRwtForwardMarkerPerPair | 64        |                                    |              |
// | kRwtCascadeRules         | 32        | rule cascade: the defined steps,   | can change   |
// |                          |           | or rules minimized (and condensed  | (README      |
// |                          |           | after the last insertion)          | Limits)      |
// | kRwtCascadeGroupStates   | 64        | condensed rule cascade: the next   | can change   |
// |                          |           | rule composed with the cascade, or |              |
// |                          |           | with the group of rules before it  |              |
// | kRwtCascadeGrowth        | 2         | rule cascade past kRwtCascadeRules:| can change   |
// |                          |           | the cascade minimized after a      |              |
// |                          |           | composition, or composed as it is  |              |
// | kRwtExpansionStates,     | 4,096,    | grammar expansion: the copy of the | unchanged    |
// | kRwtExpansionDepth       | 64        | replace automaton or the machine   |              |
// |                          |           | of places (grammar_expand.h)       |              |
//
// What chose each value is said at its definition below. The grammar union
// (grammar_union.h) has no bound: its one other path is taken for a rule
// whose paths run through a loop, whatever the sizes.
#pragma once

#include <cstddef>
#include <cstdint>

// Up to this many states the marker that places M2 or M3 before every
// occurrence of a rule's pattern (rwt_context_marker_guided) is the whole
// determinized machine, as it always was; past it the forward marker, or
// else the part of the whole machine that the strings written before it
// reach. Measured: a^16 -> b (tamcascade, 113 labels) took 49.3 s and 1.1 GB
// whole and takes 0.15 s past the bound; the largest marker of the rules
// that tests and benchmarks pin (a^10 -> b, 2,048 states, 33 to 122 ms in
// rewrite_bench) stays below it, so their files stay the same. Past it the
// same machine can be numbered otherwise.
constexpr int64_t kRwtWholeMarkerStates = 4096;

// The forward marker gives way to the part of the whole machine when the
// pattern's or the guide's determinized machine has more states than this.
// No measurement is recorded; it caps the forward marker's two tables of
// states x letters ints (at 113 labels, 30 MB each).
constexpr int64_t kRwtMarkerDeterminized = int64_t{1} << 16;

// The forward marker gives way to the part of the whole machine when it
// grows past min(kRwtForwardMarkerStates, max(kRwtForwardMarkerFloor,
// kRwtForwardMarkerPerPair x pattern states x guide states)) states.
// Measured: the marker of tamwords -M on 2,000 pairs has 131,067 states
// (1.45 s, 67 MB for the whole run), inside the floor; the cap keeps a
// marker that runs away to about its memory (no larger case is recorded).
constexpr size_t kRwtForwardMarkerFloor = size_t{1} << 18;
constexpr size_t kRwtForwardMarkerStates = size_t{1} << 21;
constexpr size_t kRwtForwardMarkerPerPair = 64;

// A cascade of at least this many rules (rewrite/cascade.h) minimizes each
// rule through codes before composing it, and condenses the cascade after
// its last rule that inserts; one of fewer rules takes the defined steps, so
// its file stays byte for byte the defined steps' file. Past it the same
// machine can be numbered otherwise. Measured (tamcascade as a whole process,
// 26 letters, cascades of the shape and of mixed rules, three runs
// each): at 8 to 32 rules both ways take 0.01 to 0.07 s, at 64 rules the
// defined steps 0.19 to 0.30 s and the plan 0.06 to 0.14 s; so below 32
// rules the defined file costs nothing noticeable.
constexpr int kRwtCascadeRules = 32;

// Where a cascade is condensed (rewrite/cascade.h), its rules are composed
// among themselves, in file order, while the group has at most this many
// states, and each group is composed with the cascade once. Measured
// (tamcascade as a whole process, 26 letters, 500 rules of one context
// shape or of mixed ones, user time): one rule at a time 1.1 to 8.5 s,
// groups of 16 rules 0.24 to 0.97 s, of 32 rules 0.24 to 0.98 s, groups up
// to 64 states 0.20 to 0.99 s and up to 256 states 0.43 to 1.0 s.
constexpr int kRwtCascadeGroupStates = 64;

// Off the defined steps a cascade of costless rules is minimized through
// codes only once a composition has left it with more than this many times
// the states of its last minimization (and after its last rule). Measured
// (tamcascade as a whole process, 300 rules over eight letters, half of them
// inserting, user time): minimized after every rule 4.0 s; every second rule 3.1 s, every
// third 2.4 s, every fourth or sixth 1.9 s; on growth by 1.3, 1.6, 2 or 3
// times 2.2, 2.7, 1.8 and 2.3 s (a busy machine: 10% either way).
constexpr int kRwtCascadeGrowth = 2;

// A group's composition with the cascade is kept while it reads at most
// this many times the states and arcs of the two together (its arcs found
// are counted as it runs: AUTPipeWithin); past that the cascade passes
// through the group's rules one by one instead, minimized after each (the
// group's composition dropped). Composed with a cascade that reads every
// letter in many ways, a group of many class deletions can make a machine
// whose determinization is far larger than the minimized cascade at each
// rule: over eight letters, a cascade of 15 states and 1,282 arcs with a
// group of 153 states gave 1,336 states and 143,306 arcs (29 times), whose
// determinization took 5,019 states and 557,000 arcs to minimize to 2
// states. Measured (the same counts, tamcascade): the costless cascade of
// 355 rules with class deletions 14 to 44 times at each group; the mixed and
// inserting cascades of 200 and 400 rules over 26 letters at most 1.4 times.
constexpr int kRwtCascadeGroupSpread = 4;

// Grammar expansion (rwt_grammar_expansion_shared): the copy of the replace
// automaton while it can hold at most kRwtExpansionStates states and its
// calls nest at most kRwtExpansionDepth deep, else the machine of places.
// Measured (grammar_bench BM_GrammarExpansion, expansion and minimization):
// the machine of places was the faster on every shape, also where the copy
// grows only with the grammar (3,000 rules of groups, 3,500 states: 3.3 ms
// against 6.0 ms; 30,000 rules: 22 against 59 ms), and far faster where it
// does not (a chain of 1,000: 1.7 against 620 ms); the copy is kept where
// both take a few milliseconds. Both write the same file (grammar_expand_test
// compares them on random grammars on either side).
constexpr uint64_t kRwtExpansionStates = 4096;
constexpr int kRwtExpansionDepth = 64;
