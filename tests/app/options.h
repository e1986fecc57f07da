// What the tests of the options share: their fixture, the map file's name,
// and a line of standard error as the program writes it.
#ifndef TANVEX_TESTS_APP_OPTIONS_H
#define TANVEX_TESTS_APP_OPTIONS_H

#include <string>

#include <sys/stat.h>

#include "app/program.h"

namespace tanvex::testing::options {

using Options = ProgramTest;

inline const std::string name = "TESTR01.txt";

// A map file whose channels chain, so that converting it once more folds
// another record: a second conversion is not the first.
inline const std::string chained =
    "Chain\r\nM1\r\nO1\r\nP7\r\n"
    "v  1.5,64,64,r0\r\nv  1.5,35c,35c,r1\r\nv  1.5,186,186,r2\r\n"
    "v  1.5,1e0,1e0,r3\r\n";

inline std::string stderr_line(const std::string& text) {
  return console("tanvex: " + text + "\n");
}

inline ino_t inode_of(const fs::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

}  // namespace tanvex::testing::options

#endif  // TANVEX_TESTS_APP_OPTIONS_H
