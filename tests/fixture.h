// Reading the test fixtures, small map files whose every byte matters.
#ifndef TANVEX_TESTS_FIXTURE_H
#define TANVEX_TESTS_FIXTURE_H

#include <fstream>
#include <iterator>
#include <string>

namespace tanvex::testing {

inline std::string fixture_path(const std::string& name) {
  return std::string(TANVEX_FIXTURES) + "/" + name;
}

// The bytes of a file, or "" when it cannot be read.
inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tanvex::testing

#endif  // TANVEX_TESTS_FIXTURE_H
