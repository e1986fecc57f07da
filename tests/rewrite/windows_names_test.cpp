// The Windows rewrite's decisions about names, which Wine cannot show all of:
// a symbolic link to a file, or a junction, as the backup's name.
#include "rewrite/windows/names.h"

#include <string>

#include <gtest/gtest.h>

namespace tanvex::rewrite::windows_names {
namespace {

TEST(WindowsNames, TheBackupReplacesOnlyAPlainFile) {
  constexpr std::uint32_t archive = 0x20;
  constexpr std::uint32_t hidden = 0x2;
  const struct {
    std::uint32_t there;
    bool may_replace;
  } cases[] = {
      {no_attributes, true},
      {archive, true},
      {archive | hidden, true},
      {directory_attribute, false},
      // A symbolic link to a file, a junction, a link to a folder.
      {reparse_point_attribute | archive, false},
      {reparse_point_attribute | directory_attribute, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backup_may_replace(c.there), c.may_replace) << c.there;
  }
}

TEST(WindowsNames, KnowsADeviceAndANameWithoutRoom) {
  EXPECT_TRUE(names_a_device(L"\\\\.\\NUL"));
  EXPECT_TRUE(names_a_device(L"\\\\.\\COM1"));
  EXPECT_FALSE(names_a_device(L"C:\\maps\\NUL.txt"));
  EXPECT_FALSE(names_a_device(L"\\\\?\\C:\\maps\\ADELR01.txt"));
  // A name of `length` letters in a folder. Built by append: GCC 12 misreads
  // a wide string built by + where the C library checks its copies.
  const auto in_folder = [](std::size_t length) {
    return std::wstring(L"C:\\maps\\").append(length, L'M');
  };
  EXPECT_TRUE(room_for(in_folder(251), 4));
  EXPECT_FALSE(room_for(in_folder(252), 4));
  EXPECT_TRUE(room_for(std::wstring(251, L'M'), 4));
}

}  // namespace
}  // namespace tanvex::rewrite::windows_names
