// Reading the test fixtures, small map files whose every byte matters.
#ifndef TANVEX_TESTS_FIXTURE_H
#define TANVEX_TESTS_FIXTURE_H

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tanvex::testing {

inline std::string fixture_path(const std::string& name) {
  return std::string(TANVEX_FIXTURES) + "/" + name;
}

// The bytes of a file, or "" when it cannot be read.
inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Whether `got` is `wanted`, and where not, their lengths and the first byte
// at which they part. For a long text in place of EXPECT_EQ, whose
// difference line by line of two map files would take more memory than
// the machine has.
inline ::testing::AssertionResult same_text(std::string_view got,
                                            std::string_view wanted) {
  if (got == wanted) return ::testing::AssertionSuccess();
  const auto parted =
      std::mismatch(got.begin(), got.end(), wanted.begin(), wanted.end());
  const auto at = static_cast<std::size_t>(parted.first - got.begin());
  return ::testing::AssertionFailure()
         << got.size() << " bytes where " << wanted.size()
         << " were wanted, the first difference at byte " << at << ": "
         << ::testing::PrintToString(std::string(got.substr(at, 40))) << " for "
         << ::testing::PrintToString(std::string(wanted.substr(at, 40)));
}

}  // namespace tanvex::testing

#endif  // TANVEX_TESTS_FIXTURE_H
