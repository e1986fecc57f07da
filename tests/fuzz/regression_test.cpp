// Replays every input that ever broke the conversion, and the seed corpus,
// through the checks of the fuzz target.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fixture.h"
#include "fuzz/properties.h"

namespace tanvex::testing {
namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressions, EveryKnownInputKeepsTheProperties) {
  int replayed = 0;
  for (const char* folder :
       {TANVEX_FUZZ_REGRESSIONS, TANVEX_FUZZ_SEEDS, TANVEX_FIXTURES}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.path().extension() == ".md")
        continue;
      EXPECT_EQ(check_conversion(file_bytes(entry.path().string())), "")
          << entry.path();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace tanvex::testing
