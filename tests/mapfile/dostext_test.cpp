/*
 * Checks the DOS text rules in both directions, with fixed cases and, for reading, random texts
 * too. Decoding changes the string in place, while encoding writes to a buffer of the caller's and
 * returns the end of what it wrote. The two are not inverses: reading stops at a byte 26, but
 * writing passes it through.
 */
#include "mapfile/dostext.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace tanvex::mapfile {
namespace {

using namespace std::string_literals;

TEST(DosText, ReadingDropsCarriageReturnsAndEndsAtByte26) {
  // The `s` suffix keeps a zero byte from ending the text, and the split literal stops "cd" from
  // being taken as more hex digits.
  static const struct {
    std::string bytes;
    std::string chars;
  } cases[] = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\r\r\n\r", "ab\n"},
      {"\r\r\r", ""},
      {"ab\x1a"
       "cd\r\n",
       "ab"},
      {"\x1a", ""},
      {"a\r\x1a\r", "a"},
      {"\xff\x00\xfe\n"s, "\xff\x00\xfe\n"s},
  };
  for (const auto& c : cases) {
    std::string text = c.bytes;
    decode_dos_text(text);
    EXPECT_EQ(text, c.chars) << ::testing::PrintToString(c.bytes);
  }
}

// Longer texts, where carriage returns fall at every place of a machine word
// and run together, against the rule applied one byte at a time.
TEST(DosText, ReadingDropsEveryCarriageReturnOfALongText) {
  // The fixed seed makes a failing round come back on the next run.
  std::mt19937 random(26);
  const char alphabet[] = {'a', '\r', '\n', ',', '\xff', '\0', '\x0c', '\x8d'};
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 100, ' ');
    for (char& c : bytes) c = alphabet[random() % sizeof alphabet];
    // Only every fourth round gets a byte 26, so most texts are read to their end.
    if (round % 4 == 0 && !bytes.empty())
      bytes[random() % bytes.size()] = '\x1a';
    std::string expected;
    for (const char c : bytes) {
      if (c == '\x1a') break;
      if (c != '\r') expected += c;
    }
    std::string text = bytes;
    decode_dos_text(text);
    ASSERT_EQ(text, expected) << ::testing::PrintToString(bytes);
  }
}

TEST(DosText, WritingStoresEachNewlineAsCrLf) {
  static const struct {
    std::string chars;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\n", "\r\n"},
      {"a\n\nb\n", "a\r\n\r\nb\r\n"},
      {"\xff\x1a\n"s, "\xff\x1a\r\n"s},
  };
  for (const auto& c : cases) {
    // Twice the length covers the worst case, a text of newlines only; the resize then cuts off
    // the unused filler.
    std::string out(2 * c.chars.size(), '?');
    out.resize(static_cast<std::size_t>(encode_dos_text(c.chars, out.data()) -
                                        out.data()));
    EXPECT_EQ(out, c.bytes) << ::testing::PrintToString(c.chars);
  }
}

}  // namespace
}  // namespace tanvex::mapfile
