// What the tests of the rewrite in a hostile or busy world share: their
// fixture, which can hold the program in the middle of its overwrite, and
// the map file's name.
#ifndef TANVEX_TESTS_REWRITE_REWRITE_TESTS_H
#define TANVEX_TESTS_REWRITE_REWRITE_TESTS_H

#include <memory>
#include <string>
#include <vector>

#include "app/program.h"

namespace tanvex::testing::rewrite_tests {

inline const std::string name = "TESTR01.txt";

class Rewrite : public ProgramTest {
 protected:
  // Starts the program on `original`, which has another name so that it is
  // written into, and holds it after its first write into the file, the
  // first piece of the overwrite, until finish() lets it go on. Empty where
  // it cannot be held here.
  std::unique_ptr<child_process> held_in_the_overwrite(
      const std::string& original, launch& how) {
    if (windows_program() || emulated() || !on_path("strace")) return nullptr;
    put(name, original);
    fs::create_hard_link(dir_ / name, dir_ / "OTHERR01.txt");
    held_ = {"pwrite64", dir_.string() + ".calls", (dir_ / name).string(), 1};
    how.prefix = held_.words();
    how.error_file = dir_.string() + ".errors";
    left_beside_.push_back(held_.log);
    left_beside_.push_back(how.error_file);
    auto program =
        std::make_unique<child_process>(command({name}, how), dir_, how);
    EXPECT_TRUE(held_.reached());
    return program;
  }

  // Lets the held program go on, and waits for its end.
  outcome finish(child_process& program) const {
    held_.release();
    return program.wait();
  }

  void TearDown() override {
    for (const std::string& path : left_beside_) fs::remove(path);
    ProgramTest::TearDown();
  }

  // Files a test made beside its directory.
  std::vector<std::string> left_beside_;
  held_call held_;
};

}  // namespace tanvex::testing::rewrite_tests

#endif  // TANVEX_TESTS_REWRITE_REWRITE_TESTS_H
