// Runs on Windows, under Wine, beside other programs and other runs: a
// holder loses nothing, runs at once convert once, a kill leaves nothing
// stray and the next run clears it, and the window of a drop shows each
// file's outcome.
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
    EXPECT_TRUE(released(holder)) << c.how;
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
      EXPECT_TRUE(released(holder)) << c.how;
      EXPECT_EQ(result.output, not_written) << c.how << option;
      EXPECT_EQ(result.errors, reason_line(name, c.reason)) << c.how << option;
      EXPECT_EQ(result.status, 1) << c.how << option;
      EXPECT_EQ(bytes(name), example1) << c.how << option;
      EXPECT_EQ(listing(), std::vector<std::string>{name}) << c.how << option;
    }
  }
}

TEST_F(Windows, AReaderMayOpenTheFileTheMomentItIsReplaced) {
  const char* hold = std::getenv("TANVEX_HOLD");
  if (hold == nullptr || *hold == '\0') GTEST_SKIP() << "TANVEX_HOLD is unset";
  // The fresh file takes the map file's place while the run still has it
  // open: a reader of the map file, another run or the trunker, opens it
  // then as this reader opens it before.
  const std::string original = made_map(500000, {true});
  put(name, original);
  child_process reader({"wine", hold, name, "20000", "fresh"}, dir_);
  ASSERT_TRUE(reader.read_until("watching"));
  const outcome result = run({name});
  const outcome read = reader.wait();
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(read.output, "watching\r\nread\r\n");
  EXPECT_TRUE(same_text(bytes(name), converted(original)));
  EXPECT_EQ(listing(), std::vector<std::string>{name});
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
        EXPECT_EQ(result.output, "")
            << runs << " runs, run " << i << ": " << errors;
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
