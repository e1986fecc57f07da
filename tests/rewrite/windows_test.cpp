// The rewrite on Windows, under Wine: the name always holds a whole file, a
// program that holds the file open loses nothing, a kill leaves nothing
// stray, and what the file carries stays with it.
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

namespace tanvex::testing {
namespace {

const std::string name = "TESTR01.txt";

// The umask of this process, which the Windows program under Wine shares.
mode_t current_umask() {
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

  // The file's attributes as the attrib command shows them: its letters.
  std::string attributes(const std::string& file) const {
    const std::string shown = command_output(attrib(file) + " 2>/dev/null");
    const std::size_t path = shown.find(":\\");
    return path == std::string::npos || path < 1 ? shown
                                                 : shown.substr(0, path - 1);
  }
};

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
    EXPECT_EQ(holder.wait().status, 0) << how;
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

TEST_F(Windows, AProgramThatHoldsTheFileLosesNothing) {
  const char* hold = std::getenv("TANVEX_HOLD");
  if (hold == nullptr || *hold == '\0') GTEST_SKIP() << "TANVEX_HOLD is unset";
  const struct {
    const char* how;
    const char* reason;  // on standard error, where the file is not written
    bool appended;
  } cases[] = {
      // A reader that shares everything: the file is replaced where the
      // system renames over a file that is open (POSIX semantics on NTFS),
      // and left as it was, saying so, where it does not (Wine, FAT).
      {"read-shared", nullptr, false},
      // One that lets no one delete the file keeps it from being replaced.
      {"read", "Sharing violation", false},
      // A writer that shares even deleting would go on writing into the old
      // file: the file is not replaced, and its line reaches the map file.
      {"write-shared", "another program has the file open for writing", true},
  };
  for (const auto& c : cases) {
    put(name, example1);
    child_process holder({"wine", hold, name, "2500", c.how}, dir_);
    ASSERT_TRUE(holder.read_until("held")) << c.how;
    const outcome result = run({name});
    EXPECT_EQ(holder.wait().status, 0) << c.how;
    const bool replaced = result.output == updated;
    if (c.reason != nullptr) {
      EXPECT_EQ(result.output, not_written) << c.how;
      EXPECT_EQ(result.errors, reason_line(name, c.reason)) << c.how;
    } else if (!replaced) {
      EXPECT_EQ(result.output, not_written) << c.how;
    }
    const std::string& text = replaced ? example1_converted : example1;
    EXPECT_EQ(bytes(name), c.appended ? text + "appended\r\n" : text) << c.how;
    EXPECT_EQ(listing(), std::vector<std::string>{name}) << c.how;
  }
}

TEST_F(Windows, OneRunAtATimeAndALockElsewhereNamedAsItIs) {
  const char* hold = std::getenv("TANVEX_HOLD");
  if (hold == nullptr || *hold == '\0') GTEST_SKIP() << "TANVEX_HOLD is unset";
  const struct {
    const char* how;
    const char* reason;
  } cases[] = {
      {"run-lock", "another run is converting this file"},
      {"wide-lock", "another program holds a lock on the file"},
  };
  for (const auto& c : cases) {
    put(name, example1);
    for (const char* option : {"--dry-run", "-b"}) {
      child_process holder({"wine", hold, name, "3500", c.how}, dir_);
      ASSERT_TRUE(holder.read_until("held")) << c.how;
      const outcome result = run({option, name});
      EXPECT_EQ(holder.wait().status, 0) << c.how;
      EXPECT_EQ(result.output, not_written) << c.how << option;
      EXPECT_EQ(result.errors, reason_line(name, c.reason)) << c.how << option;
      EXPECT_EQ(result.status, 1) << c.how << option;
      EXPECT_EQ(bytes(name), example1) << c.how << option;
      EXPECT_EQ(listing(), std::vector<std::string>{name}) << c.how << option;
    }
  }
}

TEST_F(Windows, RunsAtOnceConvertOnceAndTheOthersSayWhy) {
  // As when several copies of the file's name are dropped on the program.
  const std::string original = made_map(20000, {true});
  const std::string expected = converted(original);
  const std::string busy =
      reason_line(name, "another run is converting this file");
  for (const std::size_t runs : {std::size_t{2}, std::size_t{10}}) {
    put(name, original);
    std::vector<std::unique_ptr<child_process>> started;
    for (std::size_t i = 0; i < runs; ++i) {
      launch how;
      how.error_file = (dir_ / ("errors" + std::to_string(i))).string();
      started.push_back(
          std::make_unique<child_process>(command({name}), dir_, how));
    }
    int converting = 0;
    for (std::size_t i = 0; i < runs; ++i) {
      const outcome result = started[i]->wait();
      const std::string errors = bytes("errors" + std::to_string(i));
      fs::remove(dir_ / ("errors" + std::to_string(i)));
      // Each converts; or stops, as another run converts; or, started after
      // that run ended, finds the file converted already.
      if (result.output == updated) {
        ++converting;
        EXPECT_EQ(errors, "") << runs << " runs, run " << i;
      } else if (result.output == not_written) {
        EXPECT_EQ(errors, busy) << runs << " runs, run " << i;
      } else {
        EXPECT_EQ(result.output, "") << runs << " runs, run " << i;
        EXPECT_EQ(result.status, 0) << runs << " runs, run " << i;
      }
    }
    EXPECT_EQ(converting, 1) << runs << " runs";
    EXPECT_TRUE(same_text(bytes(name), expected)) << runs << " runs";
    EXPECT_EQ(listing(), std::vector<std::string>{name}) << runs << " runs";
  }
}

TEST_F(Windows, ARacerNeverFindsTheNameFree) {
  const std::string original = made_map(200000, {true});
  const std::string expected = converted(original);
  for (int round = 0; round < 6; ++round) {
    put(name, original);
    // Another program takes the name the moment it is free: a folder there
    // would keep the converted file out.
    std::atomic<bool> running{true};
    std::atomic<int> taken{0};
    std::thread racer([&] {
      const std::string at = (dir_ / name).string();
      while (running) {
        if (mkdir(at.c_str(), 0755) == 0) {
          ++taken;
          (void)rmdir(at.c_str());
        }
      }
    });
    const outcome result = run({name});
    running = false;
    racer.join();
    EXPECT_EQ(taken, 0) << "round " << round;
    EXPECT_EQ(result.output, updated) << "round " << round;
    EXPECT_TRUE(same_text(bytes(name), expected)) << "round " << round;
    EXPECT_EQ(listing(), std::vector<std::string>{name}) << "round " << round;
  }
}

TEST_F(Windows, AKillAtAnyMomentLeavesTheFileWholeAndTheNextRunClearsUp) {
  const std::string original = made_map(200000, {true});
  const std::string expected = converted(original);
  put(name, original);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run({name}).status, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  std::mt19937 random(42);
  int left_original = 0;
  int left_stray = 0;
  for (int round = 0; round < 20; ++round) {
    put(name, original);
    child_process program(command({name}), dir_);
    std::this_thread::sleep_for(whole * (random() % 1000) / 1000);
    // The launcher starts the Windows program as a child of its own.
    EXPECT_NE(std::system(
                  ("pkill -KILL -P " + std::to_string(program.pid())).c_str()),
              -1);
    kill(program.pid(), SIGKILL);
    (void)program.wait();
    // Wine closes a dead program's files a moment after it has gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string now = bytes(name);
    ASSERT_TRUE(now == original || now == expected) << "round " << round;
    if (now == original) ++left_original;
    // Where the system cannot mark a fresh file from its creation (under
    // Wine), a kill in that moment leaves it empty; one just before the
    // rename leaves the converted text. The next run clears either.
    for (const std::string& entry : listing()) {
      if (entry == name) continue;
      ++left_stray;
      EXPECT_EQ(entry.rfind(".tanvex-", 0), 0u) << "round " << round;
      const std::string held = bytes(entry);
      EXPECT_TRUE(held.empty() || held == expected) << "round " << round;
    }
    // A file the killed run converted is converted already: left as it is.
    const outcome next = run({name});
    EXPECT_EQ(next.status, 0) << "round " << round;
    EXPECT_EQ(next.output, now == expected ? "" : updated) << "round " << round;
    EXPECT_TRUE(same_text(bytes(name), expected)) << "round " << round;
    EXPECT_EQ(listing(), std::vector<std::string>{name}) << "round " << round;
  }
  std::printf("20 kills: %d left the original, %d left a stray\n",
              left_original, left_stray);
}

TEST_F(Windows, TheNextRunClearsWhatAStoppedRunLeftAndNamesTheRest) {
  put(name, example1);
  put(".tanvex-11111111", "");
  put(".tanvex-22222222", example1_converted);
  put(".tanvex-33333333", "half a map");
  fs::create_hard_link(dir_ / name, dir_ / ".tanvex-44444444");
  // The original, left by a backup stopped before it was named; and one
  // that may not be removed.
  put(".tanvex-55555555", example1);
  put(".tanvex-66666666", "");
  ASSERT_TRUE(set_attribute('R', ".tanvex-66666666"));
  // Other programs' files, whose names only begin as a run's do.
  put(".tanvex-notes.txt", "");
  put(".tanvex-7777777", "notes");
  put(".tanvex-88888888.txt", "");
  const outcome result = run({name});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.status, 0);
  const std::string left = "a run that was stopped left a copy of the file in ";
  EXPECT_EQ(
      result.errors,
      reason_line(name, left + ".tanvex-33333333, which holds another "
                               "text of 10 bytes, the file as it was "
                               "before that run") +
          reason_line(name, left + ".tanvex-55555555, which holds the "
                                   "text the file had before this run") +
          reason_line(name, left + ".tanvex-66666666, which holds another "
                                   "text of 0 bytes, the file as it was "
                                   "before that run"));
  EXPECT_EQ(bytes(name), example1_converted);
  EXPECT_EQ(bytes(".tanvex-33333333"), "half a map");
  EXPECT_EQ(bytes(".tanvex-7777777"), "notes");
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           ".tanvex-33333333", ".tanvex-55555555",
                           ".tanvex-66666666", ".tanvex-7777777",
                           ".tanvex-88888888.txt", ".tanvex-notes.txt", name}));
}

TEST_F(Windows, ANewFilesRunClearsWhatAStoppedOneLeftBesideIt) {
  // A run of -n killed before its new file was named left the new text
  // beside it; another text there is told, under the new file's name.
  put(name, example1);
  fs::create_directory(dir_ / "out");
  put("out/.tanvex-11111111", example1_converted);
  put("out/.tanvex-22222222", "half a map");
  const outcome result = run({"-n", name, "out/NEWR01.txt"});
  EXPECT_EQ(result.output, new_file_written("out/NEWR01.txt"));
  EXPECT_EQ(result.errors,
            reason_line("out/NEWR01.txt",
                        "a run that was stopped left a copy of the file in "
                        "out/.tanvex-22222222, which holds another text of 10 "
                        "bytes, the file as it was before that run"));
  EXPECT_EQ(bytes("out/NEWR01.txt"), example1_converted);
  EXPECT_EQ(listing("out"),
            (std::vector<std::string>{".tanvex-22222222", "NEWR01.txt"}));
}

TEST_F(Windows, SeveralFilesDroppedConvertEachMapFileAndPassOverTheRest) {
  if (on_a_terminal({"true"}, dir_) == "no pseudo-terminal") {
    GTEST_SKIP() << "the system gives no pseudo-terminal (no /dev/pts)";
  }
  // Two map files, both forms of the name, and a backup selected with them.
  put("ADELR01.txt", example1);
  put("1B27R0.TXT", example1);
  put("ADELR01.txt.bak", example1);
  const std::string shown =
      on_a_terminal(command({"ADELR01.txt", "1B27R0.TXT", "ADELR01.txt.bak"}),
                    dir_, "Press any key");
  for (const char* map : {"ADELR01.txt", "1B27R0.TXT"}) {
    EXPECT_NE(shown.find(std::string("tanvex: ") + map +
                         ": converted to the SA frequency map"),
              std::string::npos)
        << shown;
    EXPECT_EQ(bytes(map), example1_converted) << map;
  }
  EXPECT_NE(shown.find("tanvex: ADELR01.txt.bak: not named like a map file, "
                       "so passed over"),
            std::string::npos)
      << shown;
  EXPECT_EQ(bytes("ADELR01.txt.bak"), example1);
  // One key closes the window, once all are done.
  const std::size_t key = shown.find("Press any key");
  EXPECT_NE(key, std::string::npos) << shown;
  EXPECT_EQ(shown.find("Press any key", key + 1), std::string::npos) << shown;
  EXPECT_GT(key, shown.find("passed over")) << shown;
}

TEST_F(Windows, TheConsoleShowsANameInAnyScript) {
  const std::string missing = "J\xc3\xb6rg \xe6\x9d\xb1\xe4\xba\xac.txt";
  const std::string shown =
      on_a_terminal(command({missing}), dir_, "Press any key");
  if (shown == "no pseudo-terminal") {
    GTEST_SKIP() << "the system gives no pseudo-terminal (no /dev/pts)";
  }
  EXPECT_NE(shown.find("tanvex: " + missing + ": File not found"),
            std::string::npos)
      << shown;
  // A window of its own names the file on a success too.
  put(name, example1);
  const std::string done =
      on_a_terminal(command({name}), dir_, "Press any key");
  EXPECT_NE(
      done.find("tanvex: " + name + ": converted to the SA frequency map"),
      std::string::npos)
      << done;
  EXPECT_EQ(bytes(name), example1_converted);
  // A file that the conversion would damage: the notes on its lines, then
  // the question whether to convert it all the same, before the window
  // waits for a key (the window's 80 columns wrap them). No leaves it.
  const std::string example2 = file_bytes(fixture_path("example2.txt"));
  const std::string question = "Convert it as it stands all the same? (y/N)";
  put(name, example2);
  const std::string noted =
      on_a_terminal(command({name}), dir_, "Press any key", question, 'n');
  const std::size_t note =
      noted.find("tanvex: " + name + ": line 7: the channel \"17C\" holds");
  EXPECT_NE(note, std::string::npos) << noted;
  EXPECT_LT(note, noted.find(question)) << noted;
  EXPECT_LT(noted.find(question), noted.find("Press any key")) << noted;
  EXPECT_EQ(noted.find("converted to the SA frequency map"), std::string::npos)
      << noted;
  EXPECT_EQ(bytes(name), example2);
  // Yes converts it as -f does, and says so.
  const std::string yes =
      on_a_terminal(command({name}), dir_, "Press any key", question, 'y');
  EXPECT_NE(yes.find("tanvex: " + name + ": converted to the SA frequency map"),
            std::string::npos)
      << yes;
  EXPECT_EQ(bytes(name), converted(example2));
  // Standard output too: the new file's name in the console text.
  put(name, example1);
  const std::string made = "J\xc3\xb6rg \xe6\x9d\xb1\xe4\xba\xacR01.txt";
  const std::string said =
      on_a_terminal(command({"-n", name, made}), dir_, "Press any key");
  EXPECT_NE(said.find("The new file " + made + " was written"),
            std::string::npos)
      << said;
  EXPECT_EQ(bytes(made), example1_converted);
}

}  // namespace
}  // namespace tanvex::testing
