// The bounds that choose between two ways of doing one thing in the
// automaton library, in one table.
//
// Each bound below picks, by a size or a value, which of two constructions
// or representations does a job. None of them changes what a machine means;
// the last column says whether crossing it can change the bytes of a file
// written afterwards (state numbering, arc order, costs). Where a bound
// guards memory rather than time, "measured" gives the memory it caps.
//
// | name                       | value  | chooses                                   | measured                                  | output bytes |
// |----------------------------|--------|-------------------------------------------|-------------------------------------------|--------------|
// | kAutFlatMergeLabels        | 65,536 | determinization: a subset whose states    | memory: the merge keeps a bucket slot per | no: every    |
// |                            |        | have an arc labelled at or above it is    | label up to the largest met, at most      | merge gives  |
// |                            |        | not merged flat (the fast or the defined  | 256 KiB of slots; larger labels would     | the same     |
// |                            |        | merge takes it)                           | size it by their value                    | arcs, subsets|
// |                            |        |                                           |                                           | and numbers  |
// | kAutFlatSortedBucket       | 64     | determinization, flat merge: a label's    | time of the sort over the bitmap's for    | no: both     |
// |                            |        | destinations, k of them, are sorted when  | one bucket of k = 64 random destinations  | give the     |
// |                            |        | k is at most the bound, else put in order | among n states: 4.1 at n = 10^4, 2.7 at   | destinations |
// |                            |        | through a bitmap of the input's states,   | 134,071 (tamwords -M's 2,000-pair rule    | in ascending |
// |                            |        | whose summary costs a word per 4,096      | machine), 1.5 at 10^6, 0.53 at 10^7,      | order without|
// |                            |        | states to read                            | where the summary read dominates: small   | repeats      |
// |                            |        |                                           | buckets stay within a few microseconds    |              |
// |                            |        |                                           | on small inputs and skip the summary on   |              |
// |                            |        |                                           | inputs of millions of states              |              |
// | kAutRankTableSlack         | 4,096  | minimizers: labels are ranked by a table  | memory: the table holds at most two ints  | no: the same |
// |                            |        | indexed by label when their span is at    | per arc plus 16 KiB; a wider span (labels | ranks either |
// |                            |        | most 2 x arcs + the bound, else by a      | near 2^31) would size it by the labels'   | way          |
// |                            |        | search of the sorted distinct labels      | values                                    |              |
// | kAutDirectLabels           | 65,536 | the grouping arc reorderer (layout.cc)    | memory: a head slot per label below the   | no: the same |
// |                            |        | and the packer's label index (packed.cc): | bound, at most 512 KiB of pointers; a     | heads and    |
// |                            |        | labels below it index a vector, larger    | label near 2^31 must not size a table     | indices      |
// |                            |        | ones (and negative ones) a hash table     |                                           | either way   |
//
// Two more bounds live beside their code, with their own comments:
// - array.cc `kDenseAlways` (4,096): automaton arrays of at most that many
//   slots are dense; larger ones are dense only while a quarter of their
//   slots are in use, else hashed (memory; no output change).
// - The word-list register (wordlist.cc) starts at 1,024 slots and doubles
//   at half load: a size, not a choice of construction.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kAutFlatMergeLabels = 1 << 16;
constexpr size_t kAutFlatSortedBucket = 64;
constexpr int64_t kAutRankTableSlack = 4096;
constexpr int kAutDirectLabels = 1 << 16;
