// tanvex_mapgen RECORDS FILE: writes a generated map file of RECORDS records.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mapgen.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tanvex_mapgen RECORDS FILE\n", stderr);
    return 2;
  }
  const std::string text =
      tanvex::bench::generate_map(std::strtoull(argv[1], nullptr, 10));
  std::FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) return 1;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok ? 0 : 1;
}
