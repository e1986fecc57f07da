// tanvex_mapgen RECORDS FILE [dense]: writes a generated map file of RECORDS
// records: realistic ones, or with "dense" the tiniest.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mapgen.h"

int main(int argc, char** argv) {
  const bool dense = argc == 4 && std::strcmp(argv[3], "dense") == 0;
  if (argc != 3 && !dense) {
    std::fputs("usage: tanvex_mapgen RECORDS FILE [dense]\n", stderr);
    return 2;
  }
  const std::size_t records = std::strtoull(argv[1], nullptr, 10);
  const std::string text = dense ? tanvex::bench::generate_dense_map(records)
                                 : tanvex::bench::generate_map(records);
  std::FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) return 1;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok ? 0 : 1;
}
