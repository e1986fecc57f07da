// The rewrite on Windows, under Wine: what the file carries stays with it,
// a file that may not be replaced is left as it was and the dry run says so
// first, devices and streams are no files, and the backup's names.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ios>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/program.h"
#include "maps.h"
#include "rewrite/windows_tests.h"
namespace tanvex::testing {
namespace {

using namespace windows_tests;

TEST_F(Windows, KeepsTheHiddenAndSystemAttributes) {
  put(name, example1);
  ASSERT_TRUE(set_attribute('h', name));
  ASSERT_TRUE(set_attribute('s', name));
  const std::string before = attributes(name);
  ASSERT_NE(before.find('H'), std::string::npos) << before;
  ASSERT_NE(before.find('S'), std::string::npos) << before;
  EXPECT_EQ(run({name}).output, updated);
  EXPECT_EQ(bytes(name), example1_converted);
  EXPECT_EQ(attributes(name), before);
}

TEST_F(Windows, UnderWineTheModeIsNeverWidenedToExecuteOrToOthersWriting) {
  // Wine shows the Unix mode as an access control list; the fresh file
  // takes the mode Wine gives a new file, the umask's, which is the usual
  // map file's.
  const mode_t usual = 0666 & ~current_umask();
  for (const mode_t mode : {usual, mode_t{0600}, mode_t{0664}}) {
    put(name, example1);
    ASSERT_EQ(chmod((dir_ / name).c_str(), mode), 0);
    EXPECT_EQ(run({name}).output, updated) << std::oct << mode;
    struct stat now {};
    ASSERT_EQ(stat((dir_ / name).c_str(), &now), 0);
    const mode_t kept = now.st_mode & 07777;
    if (mode == usual) {
      EXPECT_EQ(kept, usual) << std::oct << mode;
    }
    EXPECT_EQ(kept & 0111, 0u) << std::oct << mode << " became " << kept;
    EXPECT_EQ(kept & 0022 & ~mode, 0u)
        << std::oct << mode << " became " << kept;
  }
}

TEST_F(Windows, LeavesAReadOnlyFileAsItWas) {
  put("TESTR01.txt", example1);
  // Wine shows a file without write permission as read-only.
  ASSERT_EQ(chmod((dir_ / "TESTR01.txt").c_str(), 0444), 0);
  const outcome result = run({"TESTR01.txt"});
  EXPECT_EQ(result.output, not_written);
  EXPECT_EQ(result.errors,
            reason_line("TESTR01.txt", "has the read-only attribute"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(bytes("TESTR01.txt"), example1);
  EXPECT_EQ(listing(), std::vector<std::string>{"TESTR01.txt"});
}

TEST_F(Windows, LeavesAFileThatAnotherProgramHoldsOpen) {
  const char* hold = std::getenv("TANVEX_HOLD");
  if (hold == nullptr || *hold == '\0') GTEST_SKIP() << "TANVEX_HOLD is unset";
  put(name, example1);
  // The other program may read the file, and lets others read it, but not
  // delete it.
  child_process holder({"wine", hold, name, "2500"}, dir_);
  ASSERT_TRUE(holder.read_until("held"));
  const outcome result = run({name});
  EXPECT_EQ(result.output, not_written);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(bytes(name), example1);
  EXPECT_EQ(listing(), std::vector<std::string>{name});
}

TEST_F(Windows, ADryRunForeseesAHolderThatKeepsTheFileFromBeingReplaced) {
  const char* hold = std::getenv("TANVEX_HOLD");
  if (hold == nullptr || *hold == '\0') GTEST_SKIP() << "TANVEX_HOLD is unset";
  // Holders that share everything: where the system renames over a file
  // that is open (POSIX semantics on NTFS) the file is replaced, and where it
  // does not (Wine, FAT) it is not; the dry run says which.
  for (const char* how : {"read-shared", "attributes"}) {
    put(name, example1);
    child_process holder({"wine", hold, name, "8000", how}, dir_);
    ASSERT_TRUE(holder.read_until("held")) << how;
    const outcome dry = run({"--dry-run", name});
    const outcome real = run({name});
    EXPECT_TRUE(released(holder)) << how;
    EXPECT_EQ(dry.output == not_written, real.output == not_written)
        << how << ": " << dry.output << real.output;
    if (real.output == not_written) {
      EXPECT_EQ(dry.errors, real.errors) << how;
      EXPECT_EQ(real.errors,
                reason_line(name,
                            "another program has the file open, which "
                            "keeps it from being replaced"))
          << how;
      EXPECT_EQ(bytes(name), example1) << how;
    } else {
      EXPECT_EQ(real.output, updated) << how;
      EXPECT_EQ(bytes(name), example1_converted) << how;
    }
    EXPECT_EQ(listing(), std::vector<std::string>{name}) << how;
  }
}

TEST_F(Windows, ADryRunIsRefusedWhereTheRealRunWouldBe) {
  put(name, example1);
  ASSERT_TRUE(set_attribute('r', name));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--dry-run", name},
        std::vector<std::string>{name}}) {
    const outcome result = run(args);
    EXPECT_EQ(result.output, not_written) << args[0];
    EXPECT_EQ(result.errors, reason_line(name, "has the read-only attribute"))
        << args[0];
    EXPECT_EQ(result.status, 1) << args[0];
  }
  EXPECT_EQ(bytes(name), example1);
}

TEST_F(Windows, ADryRunAgreesWithTheRunWhereNoNewFileCanBeMade) {
  if (geteuid() != 0) GTEST_SKIP() << "a read-only mount needs root";
  // The map file's folder, mounted again read-only: Wine says no new file
  // may be made there, as Windows says of a folder that takes none.
  fs::create_directory(dir_ / "ro");
  put("ro/" + name, example1);
  // Built by append: GCC 12 misreads a string built by + where the C
  // library checks its copies.
  std::string at(1, '\'');
  at.append((dir_ / "ro").string()).append(1, '\'');
  if (std::system(("mount --bind " + at + " " + at + " 2>/dev/null").c_str()) !=
      0) {
    GTEST_SKIP() << "this machine cannot bind-mount";
  }
  const bool read_only =
      std::system(
          ("mount -o remount,ro,bind " + at + " 2>/dev/null").c_str()) == 0;
  std::vector<outcome> results;
  if (read_only) {
    for (const char* option : {"--dry-run", "-b"}) {
      results.push_back(run({option, "ro/" + name}));
    }
  }
  ASSERT_EQ(std::system(("umount " + at).c_str()), 0);
  if (!read_only) GTEST_SKIP() << "this machine cannot remount read-only";
  for (const outcome& result : results) {
    EXPECT_EQ(result.output, not_written);
    EXPECT_EQ(
        result.errors,
        reason_line("ro/" + name, "the folder does not let new files be made"));
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(bytes("ro/" + name), example1);
  EXPECT_EQ(listing("ro"), std::vector<std::string>{name});
}

TEST_F(Windows, ADeviceNameIsNoFileToWrite) {
  put(name, example1);
  for (const std::string device : {"NUL", "CON", "COM1", "\\\\.\\NUL"}) {
    const outcome result = run({"-n", name, device});
    EXPECT_EQ(result.output, not_written) << device;
    EXPECT_EQ(result.errors, reason_line(device, "not a regular file"))
        << device;
    EXPECT_EQ(result.status, 1) << device;
  }
  EXPECT_EQ(bytes(name), example1);
  EXPECT_EQ(listing(), std::vector<std::string>{name});
  // As the map file, a device is not opened at all: with no console, CON
  // would not even open.
  for (const std::string device : {"CON", "NUL", "CON.txt", "COM1", "CONIN$"}) {
    const outcome result = run({device});
    EXPECT_EQ(result.output, not_located) << device;
    EXPECT_EQ(result.errors, reason_line(device, "not a regular file"))
        << device;
    EXPECT_EQ(result.status, 1) << device;
  }
  // A path to a file in the device namespace names a file, which converts;
  // the drive itself does not.
  const std::string through_device =
      "\\\\.\\Z:" +
      std::regex_replace((dir_ / name).string(), std::regex("/"), "\\");
  const outcome file = run({through_device});
  EXPECT_EQ(file.output, updated) << file.errors;
  EXPECT_EQ(bytes(name), example1_converted);
  put(name, example1);
  // Nor is a stream of a file a new file.
  const outcome stream = run({"-n", name, "OUT.txt:stream"});
  EXPECT_EQ(stream.output, not_written);
  EXPECT_EQ(stream.errors, reason_line("OUT.txt:stream", "not a regular file"));
  EXPECT_EQ(listing(), std::vector<std::string>{name});
}

TEST_F(Windows, ANewFileOverAnotherKeepsWhatThatFileCarries) {
  put(name, example1);
  put("NEWR01.txt", "older");
  ASSERT_TRUE(set_attribute('h', "NEWR01.txt"));
  const std::string before = attributes("NEWR01.txt");
  ASSERT_NE(before.find('H'), std::string::npos) << before;
  const outcome result = run({"-n", name, "NEWR01.txt"});
  EXPECT_EQ(result.output, new_file_written("NEWR01.txt"));
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(bytes("NEWR01.txt"), example1_converted);
  EXPECT_EQ(attributes("NEWR01.txt"), before);
  EXPECT_EQ(bytes(name), example1);
  EXPECT_EQ(listing(), (std::vector<std::string>{"NEWR01.txt", name}));
}

TEST_F(Windows, ABackupNameTooLongForTheSystemSaysSo) {
  // With no room for .bak; and with room for .bak, which is taken, but not
  // for .bak.1.
  const std::string too_long = "this name would be longer than a name may be";
  const std::string longest(252, 'M');
  put(longest, example1);
  const outcome result = run({"-b", longest});
  EXPECT_EQ(result.output, not_written);
  EXPECT_EQ(result.errors, reason_line(longest + ".bak", too_long));
  EXPECT_EQ(bytes(longest), example1);
  EXPECT_EQ(listing(), std::vector<std::string>{longest});
  fs::remove(dir_ / longest);
  const std::string long_name(251, 'M');
  put(long_name, example1);
  put(long_name + ".bak", "an older backup");
  const outcome next = run({"-b", long_name});
  EXPECT_EQ(next.output, not_written);
  EXPECT_EQ(next.errors, reason_line(long_name + ".bak.1", too_long));
  EXPECT_EQ(bytes(long_name), example1);
  EXPECT_EQ(listing(),
            (std::vector<std::string>{long_name, long_name + ".bak"}));
}

TEST_F(Windows, ABackupSeriesPassesOverNamesThatAreNoMembers) {
  // A backup of the user's own, named by its date, and one with a leading
  // zero, are left alone; and a series that has reached its highest number
  // says why it ends.
  put(name, example1);
  put(name + ".bak", "first");
  put(name + ".bak.20240101", "dated");
  put(name + ".bak.07", "zero");
  EXPECT_EQ(run({"-b", name}).output, updated);
  EXPECT_EQ(bytes(name + ".bak.1"), example1);
  EXPECT_EQ(bytes(name + ".bak.20240101"), "dated");
  EXPECT_EQ(bytes(name + ".bak.07"), "zero");
  put(name, example1);
  put(name + ".bak.999999", "last");
  const outcome full = run({"-b", name});
  EXPECT_EQ(full.output, not_written);
  EXPECT_EQ(full.errors,
            reason_line(name,
                        "no backup of the original could be made in .: "
                        "File exists"));
  EXPECT_EQ(bytes(name), example1);
}

}  // namespace
}  // namespace tanvex::testing
