// Finding the characters that shape a map file, 64 bytes at a time.
#ifndef TANVEX_MAPFILE_BLOCKS_H
#define TANVEX_MAPFILE_BLOCKS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tanvex::mapfile {

inline constexpr std::size_t block_size = 64;

// One bit for each byte of a block of 64, the lowest bit for the first byte:
// where the commas, the newlines and the carriage returns are.
struct block_marks {
  std::uint64_t comma = 0;
  std::uint64_t newline = 0;
  std::uint64_t carriage_return = 0;
};

// Eight bytes at a time, for a machine without a vector compare: the top bit
// of each byte that equals `c`, gathered into the low eight bits. No carry
// crosses from one byte into the next, so every byte is judged alone.
inline std::uint64_t matching_word(std::uint64_t word, char c) {
  constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fu;
  constexpr std::uint64_t ones = 0x0101010101010101u;
  const std::uint64_t x = word ^ (ones * static_cast<unsigned char>(c));
  const std::uint64_t tops = ~(((x & low7) + low7) | x | low7);
  // Each byte's mark moved to its own bit: byte i's top bit lands on bit
  // 56 + i, and the shift brings the eight of them down.
  return ((tops >> 7) * 0x0102040810204080u) >> 56;
}

// The marks of the 64 bytes at `p`, a word at a time.
inline block_marks mark_block_by_words(const char* p) {
  block_marks marks;
  for (std::size_t i = 0; i < block_size / 8; ++i) {
    std::uint64_t word;
    std::memcpy(&word, p + 8 * i, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
      word = __builtin_bswap64(word);
    }
    marks.comma |= matching_word(word, ',') << (8 * i);
    marks.newline |= matching_word(word, '\n') << (8 * i);
    marks.carriage_return |= matching_word(word, '\r') << (8 * i);
  }
  return marks;
}

#if defined(__SSE2__)

inline std::uint64_t matching(const __m128i (&bytes)[4], char c) {
  const __m128i wanted = _mm_set1_epi8(c);
  std::uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const auto found = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(bytes[i], wanted)));
    bits |= std::uint64_t{found} << (16 * i);
  }
  return bits;
}

// The marks of the 64 bytes at `p`, sixteen at a time.
inline block_marks mark_block(const char* p) {
  const __m128i bytes[4] = {
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48))};
  return {matching(bytes, ','), matching(bytes, '\n'), matching(bytes, '\r')};
}

#else

// The marks of the 64 bytes at `p`.
inline block_marks mark_block(const char* p) {
  return mark_block_by_words(p);
}

#endif

}  // namespace tanvex::mapfile

#endif  // TANVEX_MAPFILE_BLOCKS_H
