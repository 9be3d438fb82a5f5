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
// |                      |        | state or hashed, by B's states          |              |
// | kAutComposeChainLength| 8     | composition: a tuple chained or hashed, | unchanged    |
// |                      |        | by its chain's length                   |              |
// | kAutComposeLabelSlots| 2^16   | one-pass composition: B's arcs found by | unchanged    |
// |                      |        | a label index or a binary search        |              |
// | kAutComposeDenseShare| 8      | composition: an operand's states met    | unchanged    |
// |                      |        | kept in a table or an array by state    |              |
// | kAutComposeWholeStates| 4,096 | one-pass composition: B read whole      | unchanged    |
// |                      |        | before the search or as it meets B      |              |
// | kAutComposeWholeShare| 64     | one-pass composition: A read as met or  | unchanged    |
// |                      |        | whole, by the tuples met                |              |
//
// What chose each value is said at its definition below, with what crossing
// it costs in time and in memory as measured (instruction counts of
// valgrind --tool=callgrind, repeatable whatever the load, on the workloads
// named there; peak resident memory of the process). Where a bound guards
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
// of slots; larger labels would size it by their value. Time, measured in
// instructions (callgrind) with no subset merged flat: the determinization
// of a random acceptor of 20,000 states over 20 labels, its arcs in order
// and all of cost 0 but one (so that the merges take it: 101 million
// instructions, 8.9 MB peak), takes 7% more (109 million), in the same
// memory. Every merge gives the same arcs, subsets and numbers.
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
// 858 million states pass it. Time, measured in instructions (callgrind)
// with every subset kept as its elements: the determinization of a random
// weighted acceptor of 20,000 states (the determinize-random-weighted
// family's input) takes 9% fewer (105.5 million against 116.0), its peak
// 10.3 MB against 10.2. Either way the subset compares, hashes and is
// numbered the same.
constexpr uint64_t kAutSubsetCodeBytes = UINT32_MAX;

// The minimizers rank input labels by a table indexed by label when the
// labels span at most 2 x arcs + this slack, else by a search of the sorted
// distinct labels. Memory: the table holds at most two ints per arc plus
// 16 KiB; a wider span (labels near 2^31) would size it by the labels'
// values. Time, measured in instructions (callgrind) with the search always:
// minimizing the determinized random acceptor of 20,000 states over 20
// labels takes 16% more (127 million against 110), minimization through
// codes of a random weighted transducer of 20,000 states (the
// minimize-encoded-random family's input) 12% more (126 million against
// 112), in the same memory. The ranks are the same either way.
constexpr int64_t kAutRankTableSlack = 4096;

// The grouping arc reorderer (layout.cc) and the packer's label index
// (packed.cc) index labels below this bound in a vector and larger (or
// negative) ones through a hash table. Memory: at most 512 KiB of head
// pointers or 256 KiB of indexes; a label near 2^31 must not size a table.
// Time, measured in instructions (callgrind) with the hash table always:
// copying a random transducer of 20,000 states into "input grouped" takes
// 63% more (73.6 million against 45.1), into "packed" 1% more, in the same
// memory. The heads and indexes are the same either way.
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

// The composition bounds below were measured in instructions (valgrind
// --tool=callgrind, repeatable whatever the load) on three workloads, each
// bound moved alone: tamcascade of 200 insertion rules (bench's
// cascade_vs_foma.py, the cascade-insert family of scripts/regress: 2,191
// million instructions, 7.4 MB peak, as the bounds stand), autop compose
// of a random transducer of 40,000 states with one of 32 (the
// compose-random-one-pass family's: 189 million, 17 MB), and 100 words
// applied to a lexicon of 74,256 states both ways (library_calls lexicon,
// tamwords -m of 20,000 dictionary words, the compositions alone: 48.2
// million instructions for word o L, of which 10.4 million find once that
// the lexicon's arcs are sorted, and 46.1 million for L o word'; 8.9 MB
// peak).

// Composition interns its tuples by chains on A's state (compose_rep.h)
// where B has at most this many states: a chain holds at most 3 |B| tuples,
// and a lookup reads a head and a link or two where the table probes, with
// 8 bytes a state of A met and 8 a tuple. Measured: with the table for
// every tuple, the cascade takes 10% more instructions (2,404 million) and
// the random composition 11% more (211 million), in the same memory. Every
// tuple has the same index either way.
constexpr int kAutComposeChainStates = 64;

// A chain ends at this many tuples, and the further tuples of that state of
// A go to the hashed table, so that a product that pairs one state of A
// with many of B probes the table instead of walking up to 3 |B| = 192
// links. Measured: an insertion cascade of 400 rules as fast as with
// unbounded chains, at 26 MiB. The same indexes either way.
constexpr int kAutComposeChainLength = 8;

// The one-pass composition finds the arcs of a state of B with a label
// through an index by state and label where it holds at most this many
// entries (4 bytes each, 256 KiB), and by a binary search of the state's
// sorted arcs otherwise: labels near 2^31 must not size a table. Measured:
// without the index the cascade takes 5% more instructions (2,302
// million), the random composition 5% more (198 million) and L o word' 4%
// more, in the same memory. The same arcs in the same order either way.
constexpr uint64_t kAutComposeLabelSlots = uint64_t{1} << 16;

// What a composition keeps of an operand's states as it meets them (chain
// heads, what a state can read next, B's states: ComposeStateMap in
// compose_rep.h) stands in a table of the states met until the table's
// room (16 bytes and a value a state) reaches 1/kAutComposeDenseShare of an
// array of values by state, then in that array, whose filling then costs
// at most that many times the states met. Measured: with the array from
// the first state, the lexicon's calls take 46% and 57% more instructions
// (70.6 and 72.4 million for 100 words each way) and 13.7 MB instead of
// 8.9; the cascade takes 0.7% more at 2 and 1.4% more at 1, and 0.4% fewer
// with the array from the first state (2,182 million). Memory: the array
// takes the operand's states times the value's size (8 to 80 bytes). The
// same machine either way.
constexpr uint64_t kAutComposeDenseShare = 8;

// The one-pass composition reads B whole before its search, and finds the
// pairs of B's state and filter state that reach no final tuple, where B
// has at most this many states; with more, it reads B's states as it meets
// them and leaves out only the tuples whose states can read nothing in
// common. Measured: never reading B whole, the cascade (B a rule of a few
// states) takes 16% more instructions (2,548 million), the random
// composition 8% more (205 million); always reading it whole, the
// lexicon's word o L (B the lexicon) takes 5,859 million instructions for
// 100 words instead of 48 million (every call reads the lexicon), in 14.3
// MB instead of 8.9. The same machine either way.
constexpr uint64_t kAutComposeWholeStates = 4096;

// The one-pass composition finds what each state of A can read next as the
// search meets the state, until it has met tuples numbering
// 1/kAutComposeWholeShare of A's states; then in one pass over A (and the
// search's arrays take room for a product of A's size). Measured: reading A
// whole from the first tuple, L o word' (A the lexicon) takes 504 million
// instructions for 100 words instead of 46 million, and the cascade 1%
// fewer (2,168 million); at 16 the cascade takes 1.6% more, at 1 17% more
// (2,556 million). Memory: the cascade's peak 8.0 MB at 1 against 7.4, the
// lexicon's 10.0 MB reading A whole from the first tuple against 8.9. The
// same machine either way.
constexpr uint64_t kAutComposeWholeShare = 64;
