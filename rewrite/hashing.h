// Small hashing helpers of the grammar code's tables.
#pragma once

#include <cstdint>
#include <cstring>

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
