#include "app/console.h"

#include <gtest/gtest.h>

namespace tanvex::app {
namespace {

TEST(Console, WaitsOnlyInAWindowOfItsOwn) {
  static const struct {
    unsigned long processes;
    bool input;
    bool output;
    bool waits;
  } cases[] = {
      // Started from Explorer: the window is the program's alone.
      {1, true, true, true},
      // Started from a command prompt, which shares the window.
      {2, true, true, false},
      {3, true, true, false},
      // Output or input redirected, as a script does.
      {1, true, false, false},
      {1, false, true, false},
      // No console at all.
      {0, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wait_before_closing(c.processes, c.input, c.output), c.waits)
        << c.processes << " " << c.input << " " << c.output;
  }
}

}  // namespace
}  // namespace tanvex::app
