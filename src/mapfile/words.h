// Looking at text eight bytes at a time.
#ifndef TANVEX_MAPFILE_WORDS_H
#define TANVEX_MAPFILE_WORDS_H

#include <cstdint>
#include <cstring>

namespace tanvex::mapfile {

inline constexpr std::uint64_t byte_ones = 0x0101010101010101u;

// The eight bytes at `p`, in memory order from the lowest byte up on a
// little-endian machine.
inline std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The top bit of each byte of `word` that equals `c`, and no other bit. No
// carry crosses from one byte into the next, so every byte is judged alone.
inline std::uint64_t matching_bytes(std::uint64_t word, char c) {
  constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fu;
  const std::uint64_t x = word ^ (byte_ones * static_cast<unsigned char>(c));
  return ~(((x & low7) + low7) | x | low7);
}

}  // namespace tanvex::mapfile

#endif  // TANVEX_MAPFILE_WORDS_H
