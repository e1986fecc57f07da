// Faults while the new text is written into the file itself: the original
// written back, or kept in a copy that standard error names; a signal that
// waits for the outcome.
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

TEST_F(SystemCalls, AFailedWriteIntoTheFileItselfPutsTheOriginalBack) {
  // More than one piece of the new text, and other names for the file, which
  // it keeps by being written into. Run as root, the file is another user's.
  given_away_ = geteuid() == 0;
  const std::string original = made_map(150000, {true});
  trace(original, 1);
  ASSERT_EQ(bytes("trace/LINK0"), converted(original));
  const std::vector<std::string> both = {"LINK0", name};
  const std::string no_space = reason_line(name, "No space left on device");
  launch how;
  how.error_file = (dir_ / "errors.txt").string();
  // Runs the program on a fresh copy of the file and its other name, with
  // the fault injected.
  const auto attempt = [&](const std::string& injection) {
    fs::remove_all(dir_ / "work");
    fs::create_directory(dir_ / "work");
    prepare("work", original, 1);
    const outcome result = run_injected({injection}, how);
    EXPECT_EQ(result.output, not_written) << injection;
    EXPECT_EQ(result.status, 1) << injection;
  };

  // The space cannot be reserved: nothing is written.
  attempt(inject(reserving, "error=ENOSPC"));
  EXPECT_TRUE(same_text(bytes("work/" + name), original));
  EXPECT_EQ(listing("work"), both);
  EXPECT_EQ(bytes("errors.txt"), no_space);

  // The system gives no lock: a file that must be written into is not.
  attempt(inject(locking, "error=ENOLCK"));
  EXPECT_TRUE(same_text(bytes("work/" + name), original));
  EXPECT_EQ(listing("work"), both);
  EXPECT_EQ(bytes("errors.txt"),
            reason_line(name,
                        "the file must be written into, which is done only "
                        "under a lock, and none can be had: No locks "
                        "available"));

  // The copy beside the file cannot be synced with its directory: it is no
  // net, and goes, and the runner's own folder takes the copy instead; where
  // it cannot go, standard error names it.
  const call_picker copy_named =
      first_matching("the copy's linkat", [](const traced_call& c) {
        return c.kind == "linkat" &&
               c.text.find(".orig\"") != std::string::npos;
      });
  const call_picker copy_synced = first_after(copy_named, "fsync");
  const call_picker copy_goes = first_after(copy_synced, "unlinkat");
  for (const bool stays : {false, true}) {
    fs::remove_all(dir_ / "work");
    fs::create_directory(dir_ / "work");
    prepare("work", original, 1);
    std::vector<std::string> injections = {inject(copy_synced, "error=EIO")};
    if (stays) injections.push_back(inject(copy_goes, "error=EIO"));
    const outcome result = run_injected(injections, how);
    EXPECT_EQ(result.output, updated) << stays;
    EXPECT_EQ(result.status, 0) << stays;
    EXPECT_TRUE(same_text(bytes("work/" + name), converted(original)));
    EXPECT_TRUE(own_copies().empty()) << stays;
    std::vector<std::string> there = listing("work");
    if (!stays) {
      EXPECT_EQ(there, both);
      EXPECT_EQ(bytes("errors.txt"), "");
      continue;
    }
    ASSERT_EQ(there.size(), 3u);
    EXPECT_TRUE(same_text(bytes("work/" + there[0]), original));
    EXPECT_EQ(
        bytes("errors.txt"),
        reason_line(name, "a copy of the original is left in " + there[0]));
  }

  // The second piece fails: the original is written back, standard error
  // says so, and the recovery copy goes.
  const call_picker second_piece = first_after(first_pwrite, "pwrite64");
  attempt(inject(second_piece, "error=ENOSPC"));
  EXPECT_TRUE(same_text(bytes("work/" + name), original));
  EXPECT_TRUE(same_text(bytes("work/LINK0"), original));
  EXPECT_EQ(listing("work"), both);
  EXPECT_EQ(bytes("errors.txt"),
            "tanvex: " + name + ": the original was written back\n" + no_space);

  // Writing the original back fails too: the recovery copy stays, standard
  // error says where it is, and it is the file's owner's, with the file's
  // mode.
  attempt(inject(second_piece, "error=ENOSPC", true));
  std::vector<std::string> left = listing("work");
  ASSERT_EQ(left.size(), 3u);
  const std::string copy = left[0];
  EXPECT_EQ(copy.rfind(".tanvex-", 0), 0u) << copy;
  EXPECT_TRUE(same_text(bytes("work/" + copy), original));
  struct stat file {};
  struct stat kept {};
  ASSERT_EQ(stat((dir_ / "work" / name).c_str(), &file), 0);
  ASSERT_EQ(stat((dir_ / "work" / copy).c_str(), &kept), 0);
  EXPECT_EQ(kept.st_uid, file.st_uid);
  EXPECT_EQ(kept.st_gid, file.st_gid);
  EXPECT_EQ(kept.st_mode, file.st_mode);
  EXPECT_EQ(bytes("errors.txt"),
            "tanvex: " + name +
                ": the original could not be written back; it is kept in " +
                copy + "\n" + no_space);

  // The next run names the copy that the stopped one left, and what it
  // holds; it leaves it as it is. Half the torn file is converted already,
  // and it is converted as it stands, as asked.
  const std::string torn = bytes("work/" + name);
  const outcome next =
      child_process(command({"-f", name}, how), dir_ / "work", how).wait();
  EXPECT_EQ(next.output, updated);
  EXPECT_EQ(bytes("errors.txt"),
            reason_line(name,
                        "a run that was stopped left a copy of the "
                        "file in " +
                            copy + ", which holds another text of " +
                            std::to_string(original.size()) +
                            " bytes, the file as it was before that "
                            "run"));
  EXPECT_TRUE(same_text(bytes("work/" + name), converted(torn)));
  EXPECT_TRUE(same_text(bytes("work/" + copy), original));
}

TEST_F(SystemCalls, ASignalDuringTheOverwriteComesOnlyAfterTheOutcome) {
  trace(example1, 1);
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
    prepare("work", example1, 0);
    fs::remove(dir_ / "work" / "LINK0");
    fs::create_hard_link(dir_ / "work" / name, dir_ / "work" / "LINK0");
    const outcome result =
        run_injected({inject(first_pwrite, "signal=" + std::to_string(s))});
    EXPECT_EQ(result.output, updated) << strsignal(s);
    EXPECT_EQ(result.status, 128 + s) << strsignal(s);
    EXPECT_EQ(bytes("work/" + name), example1_converted) << strsignal(s);
    EXPECT_EQ(listing("work"), (std::vector<std::string>{"LINK0", name}))
        << strsignal(s);
  }
}

}  // namespace
}  // namespace tanvex::testing
