// Faults during the rewrite: whatever fails, and wherever the program is
// stopped, the map file is either exactly the original or exactly the
// converted file, success is never reported on failure, and nothing but the
// program's own dot-named file (after SIGKILL alone) is left behind. Here:
// a write that fails part way, a fault at every call of the usual path, and
// kills at any moment.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include "app/program.h"
#include "maps.h"
#include "rewrite/fault_tests.h"
#include "rewrite/traced.h"
namespace tanvex::testing {
namespace {

using namespace fault_tests;

TEST_F(Faults, AWriteThatFailsPartWayLeavesTheOriginal) {
  TANVEX_SKIP_ON_WINDOWS("the file size limit is a POSIX process limit");
  const std::string original = made_map(20000, {true});
  put(name, original);
  // SIGXFSZ keeps its default action, which would kill a program that did
  // not see to it.
  for (rlim_t limit : {rlim_t{0}, rlim_t{64}, rlim_t{original.size() / 3}}) {
    launch how;
    how.file_size = limit;
    const outcome result = run({name}, how);
    EXPECT_EQ(result.output, not_written) << limit;
    // The limit holds for standard error's file too.
    if (limit > 0) {
      EXPECT_EQ(result.errors, reason_line(name, "File too large")) << limit;
    }
    EXPECT_EQ(result.status, 1) << limit;
    EXPECT_TRUE(same_text(bytes(name), original)) << limit;
    EXPECT_EQ(listing(), std::vector<std::string>{name}) << limit;
  }
}

TEST_F(SystemCalls, EveryCallOfTheRewriteMayFail) {
  // Run as root, the program gives the fresh file another user's owner.
  given_away_ = geteuid() == 0;
  trace(example1);
  const std::string died;
  // A signal comes as the call is made, which goes through all the same.
  const struct {
    const char* what;
    call_picker pick;
    std::string fault;
    bool onwards;
    const std::string& output;
    int status;
    bool is_converted;
    const char* reason = nullptr;  // on standard error, where it is checked
  } cases[] = {
      {"read of the map file fails", map_read(name), "error=EIO", false,
       not_located, 1, false, "Input/output error"},
      {"write permission is refused", first_of({"faccessat", "faccessat2"}),
       "error=EACCES", false, not_written, 1, false, "Permission denied"},
      {"the disk has no room for a fresh file", fresh_open, "error=ENOSPC",
       false, not_written, 1, false, "No space left on device"},
      {"the file system is read-only", fresh_open, "error=EROFS", false,
       not_written, 1, false, "Read-only file system"},
      {"the directory refuses new files: written in place", fresh_open,
       "error=EACCES", false, updated, 0, true},
      {"unnamed files are not supported: a named one is used", fresh_open,
       "error=EOPNOTSUPP", false, updated, 0, true},
      {"the owner cannot be kept: written in place", first_of({"fchown"}),
       "error=EPERM", false, updated, 0, true},
      {"the mode cannot be kept", first_of({"fchmod"}), "error=EPERM", false,
       not_written, 1, false},
      {"the disk is full", fresh_write, "error=ENOSPC", false, not_written, 1,
       false, "No space left on device"},
      {"the write is interrupted", fresh_write, "error=EINTR", false, updated,
       0, true},
      {"the sync fails", fresh_fsync, "error=EIO", false, not_written, 1,
       false},
      {"the fresh file cannot be named", naming, "error=ENOSPC", true,
       not_written, 1, false},
      {"the close fails", fresh_close, "error=EIO", false, not_written, 1,
       false},
      {"the system gives no lock: renamed all the same", locking,
       "error=ENOLCK", false, updated, 0, true},
      {"the rename fails", replacing, "error=EXDEV", false, not_written, 1,
       false, "Invalid cross-device link"},
      {"SIGTERM while syncing", fresh_fsync, "signal=TERM", false, died,
       128 + SIGTERM, false},
      // The signals are held back from naming the fresh file to the rename,
      // and one that came meanwhile ends the program once it has told the
      // outcome.
      {"SIGHUP at the rename", replacing, "signal=HUP", false, updated,
       128 + SIGHUP, true},
      {"SIGINT while naming", naming, "signal=INT", false, updated,
       128 + SIGINT, true},
  };
  for (const auto& c : cases) {
    // A user's own file needs no owner given.
    if (!given_away_ && std::strstr(c.what, "owner") != nullptr) continue;
    const std::string injection = inject(c.pick, c.fault, c.onwards);
    ASSERT_FALSE(injection.empty()) << c.what << ": the call was not made";
    prepare("work", example1, 0);
    launch how;
    how.error_file = (dir_ / "errors.txt").string();
    const outcome result = run_injected({injection}, how);
    EXPECT_EQ(result.output, c.output) << c.what;
    if (c.reason != nullptr) {
      EXPECT_EQ(bytes("errors.txt"), reason_line(name, c.reason)) << c.what;
    } else if (c.status == 0) {
      EXPECT_EQ(bytes("errors.txt"), "") << c.what;
    }
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(bytes("work/" + name),
              c.is_converted ? example1_converted : example1)
        << c.what;
    EXPECT_EQ(listing("work"), std::vector<std::string>{name}) << c.what;
  }
}

TEST_F(SystemCalls, AFileConvertedAlreadyIsNeitherSyncedNorReplaced) {
  // Asked to convert it again, the fresh file is held against the file as it
  // is written; once it shows the file's own text, it goes without being
  // synced.
  options_ = {"-f"};
  trace(example1_converted);
  ASSERT_NE(fresh_open(calls_), not_found);
  EXPECT_EQ(fresh_fsync(calls_), not_found);
  EXPECT_EQ(replacing(calls_), not_found);
  EXPECT_EQ(bytes("trace/" + name), example1_converted);
  EXPECT_EQ(listing("trace"), std::vector<std::string>{name});
  // Not asked, the program makes no fresh file at all.
  options_.clear();
  fs::remove_all(dir_ / "trace");
  trace(example1_converted);
  EXPECT_EQ(fresh_open(calls_), not_found);
  EXPECT_EQ(bytes("trace/" + name), example1_converted);
}

TEST_F(SystemCalls, EveryTerminatingSignalTakesTheFreshFileAway) {
  trace(example1);
  const std::string unnamed = inject(fresh_open, "error=EOPNOTSUPP");
  ASSERT_FALSE(unnamed.empty());
  for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                      SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
    const std::string signal = "signal=" + std::to_string(s);
    // The unnamed fresh file, and the named one where unnamed files are not
    // supported.
    for (const bool named : {false, true}) {
      std::vector<std::string> injections = {inject(fresh_write, signal)};
      if (named) injections.push_back(unnamed);
      prepare("work", example1, 0);
      const outcome result = run_injected(injections);
      EXPECT_EQ(result.status, 128 + s) << strsignal(s) << named;
      EXPECT_EQ(bytes("work/" + name), example1) << strsignal(s) << named;
      EXPECT_EQ(listing("work"), std::vector<std::string>{name})
          << strsignal(s) << named;
    }
  }
}

TEST_F(Faults, AKillAtAnyMomentLeavesTheOriginalOrTheConvertedFile) {
  TANVEX_SKIP_ON_WINDOWS("under Wine the kill would reach the loader");
  const std::string original = made_map(200000, {true});
  const std::string expected = converted(original);
  ASSERT_FALSE(expected.empty());

  // How long one whole run takes here, so that the kills fall all over it.
  put(name, original);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run({name}).status, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(bytes(name), expected);

  std::mt19937 random(42);
  int killed = 0;
  int left_original = 0;
  int left_fresh_file = 0;
  const int rounds = 40;
  for (int round = 0; round < rounds; ++round) {
    put(name, original);
    child_process program(command({name}), dir_);
    std::this_thread::sleep_for(whole * (random() % 1000) / 1000);
    kill(program.pid(), SIGKILL);
    const outcome result = program.wait();
    if (result.status == 128 + SIGKILL) ++killed;
    const std::string now = bytes(name);
    ASSERT_TRUE(now == original || now == expected) << "round " << round;
    if (now == original) ++left_original;
    for (const std::string& entry : listing()) {
      if (entry == name) continue;
      ASSERT_EQ(entry.rfind(".tanvex-", 0), 0u) << entry;
      fs::remove(dir_ / entry);
      ++left_fresh_file;
    }
  }
  EXPECT_GT(killed, 0) << "no kill landed while the program ran";
  std::printf(
      "%d kills: %d while running, %d left the original, %d left a fresh "
      "file\n",
      rounds, killed, left_original, left_fresh_file);
}

}  // namespace
}  // namespace tanvex::testing
