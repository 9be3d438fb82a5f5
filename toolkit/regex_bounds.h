// The bounds that choose between the constructions of the expression
// operators (toolkit/regex_paths.h names the constructions), in one table.
//
// None of them changes what a machine means. The last column says whether
// crossing a bound can change the bytes of the file written for the
// expression. A costless acceptor's file is the defined steps' file on
// either side (toolkit/regex_plan.h says how), but for kRegexExactWork:
// "costless" below. A weighted result or a transducer of which a costless
// part is condensed on one side and not on the other can be numbered
// otherwise, the same machine: "weighted" below.
//
// | bound                    | value  | chooses                                | output bytes |
// |--------------------------|--------|----------------------------------------|--------------|
// | kRegexCondenseFromStates | 64     | condensing a costless acceptor between | weighted     |
// |                          |        | operators, or leaving it as built      |              |
// | kRegexResultOverlap      | 8      | condensing a result, or leaving it as  | weighted     |
// |                          |        | built, by its subsets' overlap         |              |
// | kRegexOperandOverlap,    | 16,    | condensing a large operand of an       | weighted     |
// | kRegexOperandFloor       | 65,536 | intersection or difference, or not     |              |
// | kRegexBesideLargeFloor   | 4,096  | condensing the small operand beside a  | weighted     |
// |                          |        | large one, or not                      |              |
// | kRegexStableStates       | 1,024  | looking for a power that stops growing | weighted     |
// |                          |        | by squaring, or not                    |              |
// | kRegexLabelTableSlack    | 1,024  | condensing: a table or a hash map to   | unchanged    |
// |                          |        | rank labels, by the largest label      |              |
// | kRegexApartOverlap,      | 2,     | condensing with final states (or those | unchanged    |
// | kRegexApartArcsPerState  | 4      | without arcs) apart, or leaving the    |              |
// |                          |        | machine as built                       |              |
// | kRegexExactWork          | 2^22   | a finite costless expression: the      | costless     |
// |                          |        | constructions that keep the defined    |              |
// |                          |        | file, or every construction            |              |
// | kRegexExactFloor,        | 2^23,  | the exact attempt's budget of work:    | costless,    |
// | kRegexExactPerInput      | 64     | the defined file, or past it every     | weighted     |
// |                          |        | construction                           |              |
// | kRegexProductPasses      | 24     | the units an arc a product's trim      | costless,    |
// |                          |        | reads counts under the exact budget    | weighted     |
// | kRegexClosurePasses      | 32     | the units a state or arc of a power's  | costless,    |
// |                          |        | defined copies tied start to start     | weighted     |
// |                          |        | counts under the exact budget          |              |
// | kRegexMinimizePasses     | 2      | the units a state or arc of a machine  | costless,    |
// |                          |        | minimized counts under the budget      | weighted     |
// | kRegexPowerSubsets       | 4      | copies of a power's nonempty strings   | weighted     |
// |                          |        | determinized past their bound, or the  |              |
// |                          |        | defined copies                         |              |
//
// One more bound is no constant: the products that build a power one copy
// at a time hold no more states in all than the defined copies would hold
// arcs (toolkit/regex_powers.cc). The figures below were taken with
// regex_bench (the expression workloads, nested stars, contains-patterns,
// powers, BM_ShapesOfEarlierRegressions) and with tamexpr on single
// expressions, each bound moved alone, 2026-12-15.
#pragma once

#include <cstdint>

// Condensing (determinizing and minimizing) a costless acceptor between
// operators starts at 64 states; below it the defined steps' machines pass
// untouched. Moved from 64 to 16 and 32 the intersections of 8
// contains-patterns took 1.9 and 2.1 ms instead of 2.8; to 128 and 256 they
// took 4.9 and 6.0 ms (and the complements of contains-patterns 10% and 35%
// longer), while 256 stars nested took 93 ms instead of 143. The expression
// workloads kept their times within noise from 16 to 256. 64 keeps small
// expressions on the defined steps at little cost.
constexpr int kRegexCondenseFromStates = 64;

// A result of a closure or power, and a union that is cyclic or
// deterministic, is condensed only while its subsets hold at most 8 times
// its states in all (the subset construction stops there): the work is then
// at most 8 reads of the machine, and its subsets overlap little, so that a
// later catenation, closure or power that enters the condensed machine at
// many points does not make the final determinization meet far more
// subsets than on the machine it replaces. Measured: the condensed results
// of the nested-star workloads overlap at most 5.9 times (2.8 but for
// three); at a bound of 4 those three stay as built and the workload takes
// 330 ms instead of 104. A window such as ((S)* c (S)^5)^10 overlaps 28
// times: unbounded, X X for that X took 16 s and 1.7 GB (the defined steps
// 0.09 s, 11 MB), and 40 s and 3.9 GB at ^14; at 4 to 32 it takes 0.02 to
// 0.04 s.
constexpr int kRegexResultOverlap = 8;

// A large operand of an intersection or a difference is condensed when its
// subsets hold at most 16 times its states in all, or 65,536 states when
// that is more (about a millisecond of work): the product of deterministic
// operands is deterministic, where a product of nondeterministic ones can
// grow to the product of their subsets. Measured: the one operand of the
// expression workloads past 16 times holds 2,269 states in its subsets (113
// states, the intersection of contains-patterns); the others stay below 3.9
// times. At 4 times and a floor of 4,096 that operand stayed
// nondeterministic and the workload took 0.63 s and 54 MB instead of 0.14 s
// and 18 MB.
constexpr int kRegexOperandOverlap = 16;
constexpr int64_t kRegexOperandFloor = 65536;

// The small operand (fewer than kRegexCondenseFromStates states) beside a
// large one is condensed when its subsets hold at most 4,096 states in all
// and the condensed machine has no more states than it (the contains-
// patterns' operands hold 9 to 23).
constexpr int64_t kRegexBesideLargeFloor = 4096;

// The copies of a power's nonempty strings that did not condense within
// what the defined copies would hold are determinized by the library (its
// work counted under an exact attempt's budget) while they make at most 4
// subsets for each of their states, however many states those hold.
// Measured: (((a)?)^100)^200 makes 20,001 subsets of its 20,000 states
// (holding about 2 x 10^8 states in all), ((W)?)^16 413,527 of about
// 4,000, where the defined copies stay better.
constexpr int64_t kRegexPowerSubsets = 4;

// Powers whose language stops growing are found by squaring the minimal
// machine while the square has at most 1,024 states. Measured: 256, 1,024
// and 4,096 gave the same times on the powers above; a power past the bound
// is no slower than before the squaring was tried (each square stops at
// kRegexResultOverlap).
constexpr int kRegexStableStates = 1024;

// The subset construction of the condensing ranks labels through a table
// indexed by label when the largest label is at most 4 times the machine's
// arcs plus this slack, else through a hash map. Memory: the table holds at
// most four ints per arc plus 4 KiB; a label near 2^31 must not size it. The
// ranks are the same either way.
constexpr size_t kRegexLabelTableSlack = 1024;

// A machine condensed with its final states (or those without arcs) kept
// apart, which a list of words is (each of its states in one subset), is
// condensed while its subsets hold at most twice its states and read at
// most twice its arcs: where they overlap more, the states kept apart are
// shared anyway, and the attempt must cost little. Measured: the word lists
// of the tests and benchmarks hold each state once; an intersection whose
// operand was an optional power with 2,717 states and arcs quadratic in its
// copies spent 0.3 s (its defined steps 0.4 s) reading its first subsets at
// 16 times, which the arcs a state (at most 4 for a list of words) now
// rules out before anything is read.
constexpr int64_t kRegexApartOverlap = 2;
// ... and only while it has at most 4 arcs a state on average.
constexpr int64_t kRegexApartArcsPerState = 4;

// The estimates of the planner saturate at this value (toolkit/regex_plan.h).
constexpr double kRegexHuge = 1e18;

// An expression whose language may be finite takes the constructions that
// keep the defined file unless the steps they leave the defined way
// (products that can repeat a cycle, and the copies of powers of machines
// accepting the empty string) are estimated to build more than this many
// states and arcs; then it takes every construction, and its file may be
// numbered otherwise. Measured: the defined copies of ((a)*)^3000 hold 4.5
// million arcs (about 1 s); of 2,433 random costless expressions at the
// sizes where the constructions engage, 2 passed the bound, and those built
// under it that took longest took at most 1.5 times the defined steps.
constexpr double kRegexExactWork = 1 << 22;

// The budget of an attempt at the exact constructions (where they differ
// from the fastest): this many units of work (toolkit/regex_budget.h says
// what counts a unit) and kRegexExactPerInput more for each state and arc of
// the expression's leaves, so that long word lists stay on the exact
// constructions. Past it, what was built is dropped and the expression is
// built by the fastest constructions. The floor is the part of the slack
// of 0.1 s that an attempt which gives way may spend before the fastest
// constructions start: a unit costs 3 to 11 ns (measured 2026-12-16 with
// bench/regex_compile -f on the shapes of bench/expr_shapes.sh whose
// attempt finishes when unbounded: 4.0 ns for E27, 4.2 for E52, 3.2 for
// ((U53)?)^4-((U211)?)^8, 5.8 to 7.6 for the intersections and differences
// of powers of optional unions, 6 to 10 for the powers of optional word
// unions; the products at 24 units an arc read), so 2^23 units take 0.03 to
// 0.09 s. Before the products' trims were counted (e958c2a: 2^25 units, 8
// for each state and arc of a product walked lazily), E27's attempt ran
// 0.37 s and 55 MB to its end (tamexpr, /usr/bin/time), where its fastest
// constructions take 0.01 s and 9 MB. scripts/regress (bench/RESULTS.md) runs
// the shapes and random intersections and differences of optional powers of
// word unions against the earlier builds.
constexpr double kRegexExactFloor = 1 << 23;
constexpr double kRegexExactPerInput = 64;

// Under the budget, a product (an intersection, a difference, a
// composition) is built once within what is left, and each arc that the
// trim of the lazy product reads, and each state and arc it keeps, counts
// 24 units: the trim records every arc it reads until its state's
// component closes (memory it touches once), and the product kept is freed
// of epsilons (sorted and copied) after. Measured (2026-12-16, the
// calibration of kRegexExactFloor): at 8 units the products of E27,
// (((U)?)^7)&(((V)?)^7) and (((U)?)^6)-(((V)?)^6) cost 12 to 21 ns a unit,
// the rest of their attempts 4 to 8; at 24, 4 to 8 ns as the rest.
constexpr int64_t kRegexProductPasses = 24;

// Under the budget, the defined copies of a power of a machine that accepts
// the empty string count 32 units for each of their states and arcs once
// freed of epsilons: each final state of a copy takes the arcs of the
// starts of all later copies, which epsilon removal finds through a closure
// and merges. Measured (instruction counts): about 100 instructions an arc
// of such copies of a union of 211 words, against 11 for a unit of the
// subset construction.
constexpr int64_t kRegexClosurePasses = 32;

// Under the budget, a minimization counts 2 units for each state and arc of
// the machine it minimizes.
constexpr int64_t kRegexMinimizePasses = 2;
