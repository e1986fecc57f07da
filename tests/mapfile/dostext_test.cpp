#include "mapfile/dostext.h"

#include <string>

#include <gtest/gtest.h>

namespace tanvex::mapfile {
namespace {

using namespace std::string_literals;

TEST(DosText, ReadingDropsCarriageReturnsAndEndsAtByte26) {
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
    std::string out = "x";
    append_dos_text(out, c.chars);
    EXPECT_EQ(out, "x" + c.bytes) << ::testing::PrintToString(c.chars);
  }
}

}  // namespace
}  // namespace tanvex::mapfile
