// The Windows rewrite's decisions about names: why no fresh file can be
// made, a device, a name without room for the backup's suffix, and the
// names of a run's fresh files.
#include "rewrite/windows/names.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace tanvex::rewrite::windows_names {
namespace {

TEST(WindowsNames, StoresTheFreshFileAsTheOldOneIsStored) {
  constexpr std::uint32_t archive = 0x20;
  constexpr std::uint32_t hidden = 0x2;
  constexpr std::uint32_t compressed = 0x800;
  constexpr std::uint32_t encrypted = 0x4000;
  const struct {
    std::uint32_t old;
    std::uint32_t created_with;
    bool compressed;
  } cases[] = {
      {archive, 0, false},
      // Hidden and the like are given after the creation, with the times.
      {archive | hidden, 0, false},
      {archive | encrypted, encrypted, false},
      {archive | compressed, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stored_as(c.old).created_with, c.created_with) << c.old;
    EXPECT_EQ(stored_as(c.old).compressed, c.compressed) << c.old;
  }
}

TEST(WindowsNames, SaysWhyNoFreshFileCanBeMadeInWordsToActOn) {
  EXPECT_EQ(why_no_fresh_file(19), no_fresh_file::write_protected);
  EXPECT_EQ(why_no_fresh_file(5), no_fresh_file::no_new_files);
  // A full disk, a name too long: the system's own words.
  EXPECT_EQ(why_no_fresh_file(112), no_fresh_file::other);
  EXPECT_EQ(why_no_fresh_file(206), no_fresh_file::other);
}

TEST(WindowsNames, ShowsANameBesideTheMapFileByItsOwnName) {
  // Given by its short name, the map file's backup is shown by the name it
  // has, in the folder as the user wrote it.
  EXPECT_EQ(shown_beside("LONGFI~1.TXT", "LONGFILENAMER01.txt.bak.1"),
            "LONGFILENAMER01.txt.bak.1");
  EXPECT_EQ(shown_beside("maps\\LONGFI~1.TXT", "LONGFILENAMER01.txt.bak"),
            "maps\\LONGFILENAMER01.txt.bak");
  EXPECT_EQ(shown_beside("D:ADELR01.txt", "ADELR01.txt.bak"),
            "D:ADELR01.txt.bak");
  EXPECT_EQ(shown_beside("C:/maps/ADELR01.txt", ".tanvex-0000aaaa"),
            "C:/maps/.tanvex-0000aaaa");
}

TEST(WindowsNames, KnowsADeviceAndANameWithoutRoom) {
  EXPECT_TRUE(names_a_device(L"\\\\.\\NUL"));
  EXPECT_TRUE(names_a_device(L"\\\\.\\COM1"));
  EXPECT_FALSE(names_a_device(L"C:\\maps\\NUL.txt"));
  EXPECT_FALSE(names_a_device(L"\\\\?\\C:\\maps\\ADELR01.txt"));
  // A path on a drive in the device namespace names a file; the drive
  // itself, or a pipe, does not.
  EXPECT_FALSE(names_a_device(L"\\\\.\\C:\\maps\\ADELR01.txt"));
  EXPECT_TRUE(names_a_device(L"\\\\.\\C:"));
  EXPECT_TRUE(names_a_device(L"\\\\.\\pipe\\maps"));
  // A name of `length` letters in a folder. Built by append: GCC 12 misreads
  // a wide string built by + where the C library checks its copies.
  const auto in_folder = [](std::size_t length) {
    return std::wstring(L"C:\\maps\\").append(length, L'M');
  };
  EXPECT_TRUE(room_for(in_folder(251), 4));
  EXPECT_FALSE(room_for(in_folder(252), 4));
  EXPECT_TRUE(room_for(std::wstring(251, L'M'), 4));
}

// A fresh file's name is known again as one, and no other name is: the
// leftovers of a stopped run are found by it.
TEST(WindowsNames, KnowsTheNamesItGivesFreshFiles) {
  EXPECT_EQ(fresh_name(0x1a2b3c4d), L".tanvex-1a2b3c4d");
  EXPECT_EQ(fresh_name(0), L".tanvex-00000000");
  for (const std::uint32_t random : {0u, 0x1a2b3c4du, 0xffffffffu}) {
    EXPECT_TRUE(is_fresh_name(fresh_name(random))) << random;
  }
  for (const wchar_t* name :
       {L".tanvex-notes.txt", L".tanvex-1a2b3c4", L".tanvex-1a2b3c4d0",
        L".tanvex-1A2B3C4D", L"tanvex-1a2b3c4d", L"ADELR01.txt"}) {
    EXPECT_FALSE(is_fresh_name(name));
  }
}

}  // namespace
}  // namespace tanvex::rewrite::windows_names
