// The bounds that choose between two ways of doing one thing in the
// automaton library, in one table.
//
// Each bound picks, by a size or a value, which of two constructions or
// representations does a job. None of them changes what a machine means; the
// last column says whether crossing it can change the bytes of a file written
// afterwards (state numbering, arc order, costs).
//
// | bound                | value  | chooses                                 | output bytes |
// |----------------------|--------|-----------------------------------------|--------------|
// | kAutFlatMergeLabels  | 65,536 | determinization: the flat merge or not, | unchanged    |
// |                      |        | by the labels of a subset's arcs        |              |
// | kAutFlatSortedBucket | 64     | flat merge: a sort or the bitmap, by    | unchanged    |
// |                      |        | the destinations of one label           |              |
// | kAutFlatSummaryPerDest| 16    | flat merge: a sort or the bitmap, by    | unchanged    |
// |                      |        | the summary's words per destination     |              |
// | kAutSubsetCodeBytes  | 2^32-1 | determinization: a subset kept as its   | unchanged    |
// |                      |        | states' code or as its elements, by the |              |
// |                      |        | code's bytes                            |              |
// | kAutRankTableSlack   | 4,096  | minimizers: a table or a search to rank | unchanged    |
// |                      |        | labels, by the span of the labels       |              |
// | kAutDirectLabels     | 65,536 | arc reorderer and packer: a vector or a | unchanged    |
// |                      |        | hash table indexed by label             |              |
// | kAutComposeBlockSlots| 2^17   | composition's tuple table: a home of    | unchanged    |
// |                      |        | its own for every tuple, or its block's |              |
// | kAutComposeChainStates| 64    | composition's tuples: chained by A's    | unchanged    |
// |                      |        | state or hashed (lazy class), and ids   |              |
// |                      |        | chained or in rows (one-pass search),   |              |
// |                      |        | by B's states                           |              |
// | kAutComposeChainLength| 8     | lazy composition: a tuple chained or    | unchanged    |
// |                      |        | hashed, by its chain's length           |              |
// | kAutComposeFusedSlots| 2^18   | materialised composition: one search or | unchanged    |
// |                      |        | the lazy machine trimmed, by the rows   |              |
// |                      |        | of ids the search would hold            |              |
// | kAutComposeLabelSlots| 2^16   | one-pass composition: B's arcs found by | unchanged    |
// |                      |        | a label index or a binary search        |              |
//
// What chose each value is said at its definition below. Where a bound guards
// memory rather than time, that is the memory it caps.
//
// Two more bounds live beside their code, with their own comments:
// - array.cc `kDenseAlways` (4,096): automaton arrays of at most that many
//   slots are dense; larger ones are dense only while a quarter of their
//   slots are in use, else hashed (memory; output unchanged).
// - The word-list register (wordlist.cc) starts at 1,024 slots and doubles
//   at half load: a size, not a choice of construction.
// Determinization's choice of merge (determinize.cc, "The choice of merge")
// depends on these bounds only through kAutFlatMergeLabels; the others are
// conditions on the subsets and arcs, listed there.
#pragma once

#include <cstddef>
#include <cstdint>

// A subset whose states have an arc labelled at or above this bound is not
// merged flat (the fast or the defined merge takes it). Memory: the flat
// merge keeps a bucket slot per label up to the largest met, at most 256 KiB
// of slots; larger labels would size it by their value. Every merge gives
// the same arcs, subsets and numbers.
constexpr int kAutFlatMergeLabels = 1 << 16;

// The flat merge sorts the k destinations of one label when k is at most
// this bound, and puts them in order through a bitmap of the input's states
// otherwise, whose summary costs a word per 4,096 states to read. Measured:
// for k = 64 random destinations among n states the sort takes 4.1 times the
// bitmap's time at n = 10^4, 2.7 at 134,071 (the rule machine of tamwords -M
// with 2,000 pairs), 1.5 at 10^6 and 0.53 at 10^7, where the summary read
// dominates: small buckets stay within microseconds on small inputs and skip
// the summary on inputs of millions of states. Both give the destinations in
// ascending order without repeats.
constexpr size_t kAutFlatSortedBucket = 64;

// A larger bucket is sorted too when the bitmap's summary holds more than
// this many words per destination, so that a bucket never costs more than
// its sort by more than a small factor however large the input. Measured
// (random destinations, sort time / bitmap time): at 16 words per
// destination the two are within 0.9 to 1.9 for k = 64 to 1,024; at 38 the
// sort takes half the bitmap's time (k = 64, n = 10^7), at 115 a quarter.
constexpr size_t kAutFlatSummaryPerDest = 16;

// A subset of costless elements without pending output is kept as the code
// of its states (about a byte a state for neighbouring states, at most 5)
// when its code cannot take more than this many bytes (5 bytes a state),
// else as its elements (12 bytes each). Memory: the code's size is held in 4
// bytes, so that a subset's header takes 24 bytes; only subsets of more than
// 858 million states pass it. Either way the subset compares, hashes and is
// numbered the same.
constexpr uint64_t kAutSubsetCodeBytes = UINT32_MAX;

// The minimizers rank input labels by a table indexed by label when the
// labels span at most 2 x arcs + this slack, else by a search of the sorted
// distinct labels. Memory: the table holds at most two ints per arc plus
// 16 KiB; a wider span (labels near 2^31) would size it by the labels'
// values. The ranks are the same either way.
constexpr int64_t kAutRankTableSlack = 4096;

// The grouping arc reorderer (layout.cc) and the packer's label index
// (packed.cc) index labels below this bound in a vector and larger (or
// negative) ones through a hash table. Memory: at most 512 KiB of head
// pointers or 256 KiB of indexes; a label near 2^31 must not size a table.
// The heads and indexes are the same either way.
constexpr int kAutDirectLabels = 1 << 16;

// Composition's tuple table (compose.cc) gives every tuple a home slot of
// its own while it has at most this many slots (5 bytes each, 640 KiB), and
// past it gives a tuple (a, b, f) the home of its block of 16 tuples with
// the same a and f and neighbouring b, so that the neighbours a product
// explores one after the other probe neighbouring slots. Measured: the cross
// product (b)^2000:(c)^2000 (4 million tuples) took 1.4 s with a home a
// tuple and 0.8 s with blocks; the complements of contains-patterns
// (regex_bench, tables of a few thousand tuples) took 16.6 ms with a home a
// tuple and 19.4 ms with blocks at every size. The tuples and their numbers
// are the same either way.
constexpr size_t kAutComposeBlockSlots = size_t{1} << 17;

// Composition interns its tuples by chains on A's state (compose.cc; the
// one-pass search of compose_fused.cc chains its ids the same way) where B
// has at most this many states: a chain holds at most 3 |B| tuples, and a
// lookup reads a head and a tuple or two where the table probes, with 4
// bytes a state of A and 4 a tuple. Chosen so that the dense array of ids it
// replaced, which took up to 8 MB, was never needed for the rule machines of
// a cascade; with more states the table (lazy class) or a row of ids for
// each state of A (one-pass search) takes the tuples. Every tuple has the
// same index either way.
constexpr int kAutComposeChainStates = 64;

// A lazy composition's chain ends at this many tuples, and the further tuples
// of that state of A go to the hashed table, so that a product that pairs
// one state of A with many of B probes the table instead of walking up to
// 3 |B| = 192 links. Measured: an insertion cascade of 400 rules as fast as
// with unbounded chains, at 26 MiB. The same indexes either way.
constexpr int kAutComposeChainLength = 8;

// The one-pass composition (compose_fused.cc) keeps a row of 3 |B| ids for
// every state of A where B has more than kAutComposeChainStates states; it
// does so only while the rows take at most this many slots (4 bytes each,
// 1 MiB), and the lazy machine is trimmed otherwise. Memory: without a
// bound, a last group of rules past 64 states made a cascade's composition
// hold 18 MB of rows; within 1 MiB the condensed cascades peak within 2 MiB
// of the lazy route's. Both routes make the same machine.
constexpr uint64_t kAutComposeFusedSlots = uint64_t{1} << 18;

// The one-pass composition finds the arcs of a state of B with a label
// through an index by state and label where it holds at most this many
// entries (4 bytes each, 256 KiB), and by a binary search of the state's
// sorted arcs otherwise: labels near 2^31 must not size a table. The same
// arcs in the same order either way.
constexpr uint64_t kAutComposeLabelSlots = uint64_t{1} << 16;

// What a composition keeps of an operand's states (compose_rep.h,
// ComposeStateMap) moves from a table of the states met to an array indexed
// by state once the states met are at least 1/kAutComposeDenseShare of the
// operand's.
constexpr uint64_t kAutComposeDenseShare = 2;

// The one-pass composition reads B whole before its search, and finds the
// pairs of B's state and filter state that reach no final tuple, where B
// has at most this many states; with more, it reads B's states as it meets
// them and leaves out only the tuples whose states can read nothing in
// common.
constexpr uint64_t kAutComposeWholeStates = 4096;

// The one-pass composition finds what each state of A can read next as the
// search meets the state, until it has met tuples numbering
// 1/kAutComposeWholeShare of A's states; then in one pass over A.
constexpr uint64_t kAutComposeWholeShare = 64;
