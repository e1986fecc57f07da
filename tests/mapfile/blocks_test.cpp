#include "mapfile/blocks.h"

#include <array>
#include <random>

#include <gtest/gtest.h>

namespace tanvex::mapfile {
namespace {

// The marks of a block, one byte at a time.
block_marks marks_by_bytes(const std::array<char, block_size>& block) {
  block_marks marks;
  for (std::size_t i = 0; i < block.size(); ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (block[i] == ',') marks.comma |= bit;
    if (block[i] == '\n') marks.newline |= bit;
    if (block[i] == '\r') marks.carriage_return |= bit;
  }
  return marks;
}

bool operator==(const block_marks& a, const block_marks& b) {
  return a.comma == b.comma && a.newline == b.newline &&
         a.carriage_return == b.carriage_return;
}

// Both ways of marking a block, the one this machine reads with and the one
// for machines without a vector compare, against the bytes one by one: the
// marked characters, their neighbours in value, and bytes with the top bit
// set, at every place.
TEST(Blocks, MarkExactlyTheCommasNewlinesAndCarriageReturns) {
  std::mt19937 random(64);
  const char alphabet[] = {',',    '\n',   '\r',   '+',    '-',  '\x0b', '\x0c',
                           '\x0e', '\x8a', '\x8d', '\xac', '\0', '\xff', 'a'};
  for (int round = 0; round < 20000; ++round) {
    std::array<char, block_size> block;
    for (char& c : block) c = alphabet[random() % sizeof alphabet];
    const block_marks expected = marks_by_bytes(block);
    ASSERT_TRUE(mark_block(block.data()) == expected) << round;
    ASSERT_TRUE(mark_block_by_words(block.data()) == expected) << round;
  }
}

}  // namespace
}  // namespace tanvex::mapfile
