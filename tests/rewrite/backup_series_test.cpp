// The names of the backup series, read by the same rule on both systems.
#include "rewrite/backup_series.h"

#include <string>

#include <gtest/gtest.h>

namespace tanvex::rewrite::backup_series {
namespace {

TEST(BackupSeries, ReadsOnlyTheSeriesOwnNames) {
  const struct {
    const char* name;
    long number;
  } cases[] = {
      {"MAPR01.txt.bak", 0},
      {"MAPR01.txt.bak.1", 1},
      {"MAPR01.txt.bak.10", 10},
      {"MAPR01.txt.bak.999999", 999999},
      // Not a count as it is written, or too long to be one: a date a user
      // gave a backup of their own is no member.
      {"MAPR01.txt.bak.1000000", -1},
      {"MAPR01.txt.bak.20261225", -1},
      {"MAPR01.txt.bak.999999999", -1},
      {"MAPR01.txt.bak.01", -1},
      {"MAPR01.txt.bak.0", -1},
      {"MAPR01.txt.bak.-1", -1},
      {"MAPR01.txt.bak.+1", -1},
      {"MAPR01.txt.bak.1a", -1},
      {"MAPR01.txt.bak.1000000000", -1},
      {"MAPR01.txt.bak.", -1},
      {"MAPR01.txt.bakx", -1},
      // Another file's series, and the file itself.
      {"MAPR02.txt.bak.1", -1},
      {"XMAPR01.txt.bak", -1},
      {"MAPR01.txt", -1},
      {"MAPR01.txt.ba", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_of<char>(c.name, "MAPR01.txt"), c.number) << c.name;
    // The same on Windows, in UTF-16.
    const std::string narrow = c.name;
    const std::wstring wide(narrow.begin(), narrow.end());
    EXPECT_EQ(number_of<wchar_t>(wide, L"MAPR01.txt"), c.number) << c.name;
  }
}

}  // namespace
}  // namespace tanvex::rewrite::backup_series
