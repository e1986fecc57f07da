// Reading the test fixtures, small map files whose every byte matters.
#ifndef TANVEX_TESTS_FIXTURE_H
#define TANVEX_TESTS_FIXTURE_H

#include <fstream>
#include <string>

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

}  // namespace tanvex::testing

#endif  // TANVEX_TESTS_FIXTURE_H
