// What the tests of the rewrite on Windows, under Wine, share: their
// fixture, which runs the Windows program alone and reads and sets a file's
// attributes with Wine's attrib, the umask, and the map file's name.
#ifndef TANVEX_TESTS_REWRITE_WINDOWS_TESTS_H
#define TANVEX_TESTS_REWRITE_WINDOWS_TESTS_H

#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/program.h"

namespace tanvex::testing::windows_tests {

inline const std::string name = "TESTR01.txt";

// The umask of this process, which the Windows program under Wine shares.
inline mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

class Windows : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (!windows_program()) GTEST_SKIP() << "the Windows program alone";
  }

  // The attrib command in the test's directory, with `args`. Like the
  // program, it reads nothing from a terminal (see child_process).
  std::string attrib(const std::string& args) const {
    return "cd '" + dir_.string() + "' && wine cmd /c attrib " + args +
           " </dev/null";
  }

  // Sets the attribute with `letter` on `file`.
  bool set_attribute(char letter, const std::string& file) const {
    return std::system((attrib(std::string("+") + letter + " " + file) +
                        " >/dev/null 2>&1")
                           .c_str()) == 0;
  }

  // Whether `holder`, a run of tanvex_hold, did all it was asked: held the
  // file for its time and closed it, which it says in its last line. Its
  // status is not looked at: Wine's loader may fail an assertion of its own
  // as the process ends, after the holder's work (status 127).
  static bool released(child_process& holder) {
    const bool done = holder.read_until("released");
    (void)holder.wait();
    return done;
  }

  // The file's attributes as the attrib command shows them: its letters.
  std::string attributes(const std::string& file) const {
    const std::string shown = command_output(attrib(file) + " 2>/dev/null");
    const std::size_t path = shown.find(":\\");
    return path == std::string::npos || path < 1 ? shown
                                                 : shown.substr(0, path - 1);
  }
};

}  // namespace tanvex::testing::windows_tests

#endif  // TANVEX_TESTS_REWRITE_WINDOWS_TESTS_H
