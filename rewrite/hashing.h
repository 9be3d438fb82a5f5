// Small hashing helpers of the rewrite library's tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// A 64-bit finalizer: every bit of h moves every bit of the result.
inline uint64_t rwt_hash_mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// The bits of a cost, so that costs compare and hash as they are stored
// (-0 apart from +0).
inline uint32_t rwt_float_bits(float c) {
  uint32_t b;
  memcpy(&b, &c, sizeof b);
  return b;
}

// Two ints as one key.
inline uint64_t rwt_pair_key(int a, int b) { return (uint64_t)(uint32_t)a << 32 | (uint32_t)b; }

// An open-addressed table of ids (-1 empty, linear probing) whose hashes are
// kept beside it, hashes[id]: made twice as large, every id placed again.
inline void rwt_slots_double(std::vector<int> *slots, const std::vector<uint64_t> &hashes) {
  std::vector<int> bigger(slots->size() * 2, -1);
  const size_t mask = bigger.size() - 1;
  for (int id : *slots) {
    if (id == -1) continue;
    size_t j = (size_t)hashes[(size_t)id] & mask;
    while (bigger[j] != -1) j = (j + 1) & mask;
    bigger[j] = id;
  }
  slots->swap(bigger);
}
