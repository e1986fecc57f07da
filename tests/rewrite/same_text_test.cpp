// Holding a new text against a file's own, piece by piece, as it is written.
#include "rewrite/same_text.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tanvex::rewrite {
namespace {

// A text in which no run of bytes repeats soon, so that a misplaced read
// shows.
std::string varied(std::size_t size) {
  std::string text(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : text) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  return text;
}

// The file's bytes read from memory, counting what was read.
byte_reader reading(const std::string& file, std::size_t& read) {
  return [&file, &read](std::uint64_t offset, char* buffer,
                        std::size_t count) -> std::ptrdiff_t {
    if (offset >= file.size()) return 0;
    const std::size_t got = std::min<std::size_t>(
        count, file.size() - static_cast<std::size_t>(offset));
    file.copy(buffer, got, static_cast<std::size_t>(offset));
    read += got;
    return static_cast<std::ptrdiff_t>(got);
  };
}

// Whether `text`, written in pieces of `piece` bytes, is the file's own.
bool same(const std::string& file, const std::string& text, std::size_t piece) {
  std::size_t read = 0;
  same_text_as held(reading(file, read), file.size());
  for (std::size_t at = 0; at < text.size(); at += piece) {
    held.take(std::string_view(text).substr(at, piece));
  }
  return held.same();
}

TEST(SameText, HoldsEveryByteAtAnyPieceSize) {
  const std::string file = varied(40000);
  const std::size_t pieces[] = {1, 7, 4095, 4096, 4097, 12289, 40000};
  const std::size_t others[] = {0,     4095,  4096,  12287,
                                12288, 28671, 28672, 39999};
  for (const std::size_t piece : pieces) {
    EXPECT_TRUE(same(file, file, piece)) << piece;
    // One byte other, about each step's edge and at both ends.
    for (const std::size_t at : others) {
      std::string other = file;
      other[at] = '#';
      EXPECT_FALSE(same(file, other, piece)) << piece << " " << at;
    }
    EXPECT_FALSE(same(file, file.substr(0, 39999), piece)) << piece;
    EXPECT_FALSE(same(file, file + "x", piece)) << piece;
  }
}

TEST(SameText, ReadsLittleOfTheFileOnceATextDiffersEarly) {
  const std::string file = varied(1 << 20);
  std::string text = file;
  text[10] = '#';
  std::size_t read = 0;
  same_text_as held(reading(file, read), file.size());
  held.take(text);
  held.take(text);
  EXPECT_FALSE(held.same_so_far());
  EXPECT_LE(read, 4096U);
}

TEST(SameText, AFileThatCannotBeReadIsNotTheSame) {
  const std::string text = varied(100);
  same_text_as held(
      [](std::uint64_t, char*, std::size_t) -> std::ptrdiff_t { return -1; },
      text.size());
  held.take(text);
  EXPECT_FALSE(held.same());
  same_text_as none(nullptr);
  none.take(text);
  EXPECT_FALSE(none.same());
}

}  // namespace
}  // namespace tanvex::rewrite
