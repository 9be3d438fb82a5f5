// The bounds that choose between the constructions of the expression
// operators (toolkit/regex_paths.h names the constructions), in one table.
//
// A bound never changes the language or the costs of a result. Whether
// crossing it can change the bytes of a file that tamexpr (or any program
// compiling an expression) writes is said for each: "no" where the
// constructions on both sides give the defined machine's file, byte for
// byte; otherwise which files. The figures that chose them are in
// bench/RESULTS.md ("The bounds of the expression operators").
#pragma once

#include <cstdint>

// Condensing (determinizing and minimizing) a costless acceptor between
// operators starts at 64 states: below it the steps that follow cost less
// than condensing would, and small expressions keep the defined machines
// to the arc. Chosen on the expression benchmarks (regex_bench), where 32
// and 128 gave the same times within noise on the workloads and 128 made
// the 30-letter window meet four times its subsets. Output bytes: no.
constexpr int kRegexCondenseFromStates = 64;

// A result of a union, closure or power is condensed only when its subset
// construction holds each of its states in at most 4 subsets on average
// (the construction stops as soon as the subsets hold 4 times its states
// in all): such a machine is at most 4 times as large as the one it
// replaces, costs at most 4 reads of it to build, and its subsets hardly
// overlap, so that the steps after it (a catenation or closure that enters
// it at many points, the final determinization) meet no more subsets than
// on the machine it replaces. Results whose subsets overlap more (a window
// such as (S)* c (S)^5 repeated) are left as they are. The overlap of the
// condensed results in the expression workloads is at most 2.7; the
// machines that made the final determinization 10 to 200 times slower
// overlapped 28 times. Output bytes: no.
constexpr int kRegexResultOverlap = 4;

// A large operand of an intersection or a difference is condensed when its
// subsets hold at most 16 times its states in all, or 65,536 states when
// that is more (about a millisecond of work): the product of deterministic
// operands is deterministic, where a product of nondeterministic ones can
// grow to the product of their subsets. The one operand of the expression
// workloads that needs the floor holds 2,269 states in its subsets (113
// states); the others stay below 1.1 times their states. Output bytes: no.
constexpr int kRegexOperandOverlap = 16;
constexpr int64_t kRegexOperandFloor = 65536;

// The small operand (fewer than kRegexCondenseFromStates states) beside a
// large one is condensed too when its subsets hold at most 4,096 states in
// all and the condensed machine has no more states than it. Output bytes:
// no.
constexpr int64_t kRegexBesideLargeFloor = 4096;

// A power of a costless machine that accepts the empty string is built from
// the machine's minimal machine only when the defined copies would hold,
// free of epsilons, more than 4 times as many arcs as states and arcs of
// the copies themselves: every final state of a copy is then tied to the
// starts of all later copies, and epsilon removal makes the arcs grow with
// the square of the power. Below it the copies are built as defined (the
// square of (X)? is no larger than two copies of X). Output bytes: no.
constexpr int kRegexPowerSpread = 4;

// Powers whose language stops growing are found by squaring the minimal
// machine while the square has at most 1,024 states. Output bytes: no.
constexpr int kRegexStableStates = 1024;

// The products that build a power one copy at a time hold at most 2^22
// states in all, and never more than the arcs that the defined copies
// would hold: past that the defined copies are built. Output bytes: no.
constexpr int64_t kRegexProductStates = int64_t{1} << 22;
