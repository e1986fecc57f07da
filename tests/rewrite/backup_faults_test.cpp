// Faults at the backup's steps and after the rename: every copy of the
// original accounted for after each kill, and a signal that comes only
// after the outcome.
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

TEST_F(SystemCalls, AKillOrAnErrorAtTheBackupsStepsLosesNoOriginal) {
  options_ = {"-b"};
  const std::string backup = name + ".bak";
  const std::string next = name + ".bak.1";
  const std::string older = "an older backup";
  // The backup is linked under its name, beside an older one, before the
  // file is touched; then the fresh file takes its short name and trades
  // places with the map file, whose old file, under the short name, goes.
  const call_picker backup_link =
      first_matching("the backup's linkat", [](const traced_call& c) {
        return c.kind == "linkat" &&
               c.text.find(".bak.1\"") != std::string::npos;
      });
  const call_picker short_name =
      first_matching("the fresh file's linkat", [](const traced_call& c) {
        return c.kind == "linkat" &&
               c.text.find("\".tanvex-") != std::string::npos;
      });
  const call_picker exchange = first_of({"renameat2"});
  const call_picker old_file_goes = first_after(exchange, "unlinkat");
  const std::string none;
  const struct {
    const char* what;
    int links;  // 0: the fresh file renamed over it; 1: written in place
    call_picker pick;
    const char* fault;
    const std::string& output;
    int status;
    bool is_converted;
    bool backed_up;  // the next name of the series holds the original
    // What a short-named file holds, where the kill left one.
    const std::string* stray = nullptr;
  } cases[] = {
      {"SIGKILL as the backup is named", 0, backup_link, "signal=KILL", none,
       128 + SIGKILL, false, false},
      {"the backup cannot be named", 0, backup_link, "error=EIO", not_written,
       1, false, false},
      // A signal comes as the backup is named: it waits for the outcome.
      {"SIGTERM as the backup is named", 0, backup_link, "signal=TERM", updated,
       128 + SIGTERM, true, true},
      {"SIGUSR2 as the backup is named", 0, backup_link, "signal=USR2", updated,
       128 + SIGUSR2, true, true},
      {"SIGHUP as the fresh file is named", 0, short_name, "signal=HUP",
       updated, 128 + SIGHUP, true, true},
      {"SIGKILL as the fresh file is named", 0, short_name, "signal=KILL", none,
       128 + SIGKILL, false, true},
      {"SIGKILL at the exchange", 0, exchange, "signal=KILL", none,
       128 + SIGKILL, false, true, &example1_converted},
      {"the exchange fails: the backup goes again", 0, exchange, "error=EIO",
       not_written, 1, false, false},
      {"SIGTERM at the exchange", 0, exchange, "signal=TERM", updated,
       128 + SIGTERM, true, true},
      {"the file system cannot exchange: renamed over", 0, exchange,
       "error=EINVAL", updated, 0, true, true},
      {"SIGKILL as the old file goes", 0, old_file_goes, "signal=KILL", none,
       128 + SIGKILL, true, true, &example1},
      // A whole copy of the original that is left is named.
      {"the old file cannot go", 0, old_file_goes, "error=EIO", updated, 0,
       true, true, &example1},
      {"SIGKILL as the backup is named, in place", 1, backup_link,
       "signal=KILL", none, 128 + SIGKILL, false, false},
      {"SIGTERM as the backup is named, in place", 1, backup_link,
       "signal=TERM", updated, 128 + SIGTERM, true, true},
      {"SIGKILL at the first write in place", 1, first_pwrite, "signal=KILL",
       none, 128 + SIGKILL, false, true},
      {"SIGTERM at the first write in place", 1, first_pwrite, "signal=TERM",
       updated, 128 + SIGTERM, true, true},
      {"the write in place fails and the original is written back", 1,
       first_pwrite, "error=ENOSPC", not_written, 1, false, false},
  };
  int traced_links = -1;
  for (const auto& c : cases) {
    if (c.links != traced_links) {
      fs::remove_all(dir_ / "trace");
      fs::create_directory(dir_ / "trace");
      put("trace/" + backup, older);
      trace(example1, c.links);
      traced_links = c.links;
    }
    const std::string injection = inject(c.pick, c.fault);
    ASSERT_FALSE(injection.empty()) << c.what << ": the call was not made";
    fs::remove_all(dir_ / "work");
    fs::create_directory(dir_ / "work");
    prepare("work", example1, c.links);
    put("work/" + backup, older);
    launch how;
    how.error_file = (dir_ / "errors.txt").string();
    const outcome result = run_injected({injection}, how);
    EXPECT_EQ(result.output, c.output) << c.what;
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(bytes("work/" + name),
              c.is_converted ? example1_converted : example1)
        << c.what;
    EXPECT_EQ(bytes("work/" + backup), older) << c.what;
    EXPECT_EQ(fs::exists(dir_ / "work" / next), c.backed_up) << c.what;
    if (c.backed_up) {
      EXPECT_EQ(bytes("work/" + next), example1) << c.what;
    }
    // Nothing else but the short-named file a kill left, if any.
    std::vector<std::string> strays;
    for (const std::string& entry : listing("work")) {
      if (entry == name || entry == backup || entry == next ||
          entry == "LINK0") {
        continue;
      }
      EXPECT_EQ(entry.rfind(".tanvex-", 0), 0u) << c.what << ": " << entry;
      if (c.stray != nullptr) {
        EXPECT_EQ(bytes("work/" + entry), *c.stray) << c.what << ": " << entry;
      }
      // A run that lived to tell names what it left.
      if (c.status == 0) {
        EXPECT_NE(bytes("errors.txt")
                      .find("a copy of the original is left in " + entry),
                  std::string::npos)
            << c.what << ": " << bytes("errors.txt");
      }
      strays.push_back(entry);
    }
    EXPECT_EQ(strays.size(), c.stray != nullptr ? 1u : 0u) << c.what;
    if (c.status == 0 || c.status == 1) continue;
    // A backup run afterwards, asked to convert what the file then holds
    // whatever it is, keeps it under the next free name, and every copy of
    // the original stays as it is. What a kill left under the fresh name is
    // told, and keeps the new text out until the user moves it away.
    const std::string before = bytes("work/" + name);
    launch again_errors;
    again_errors.error_file = (dir_ / "again.txt").string();
    const outcome again =
        child_process(command({"-b", "-f", name}), dir_ / "work", again_errors)
            .wait();
    const bool blocked = c.stray != nullptr && !c.is_converted;
    // A file converted already is left as it is, and not said to be updated.
    EXPECT_EQ(again.output,
              c.is_converted ? "" : (blocked ? not_written : updated))
        << c.what;
    EXPECT_EQ(bytes("work/" + name), blocked ? before : converted(before))
        << c.what;
    for (const std::string& stray : strays) {
      const std::string told = bytes("again.txt");
      EXPECT_NE(told.find("a run that was stopped left " + stray),
                std::string::npos)
          << c.what << ": " << told;
      const bool in_the_way =
          told.find(stray + ": this name, which the new text takes") !=
          std::string::npos;
      EXPECT_EQ(in_the_way, blocked) << c.what << ": " << told;
    }
    EXPECT_EQ(bytes("work/" + backup), older) << c.what;
    if (c.backed_up) {
      EXPECT_EQ(bytes("work/" + next), example1) << c.what;
    }
    for (const std::string& stray : strays) {
      EXPECT_EQ(bytes("work/" + stray), *c.stray) << c.what << ": " << stray;
    }
    const std::string newest = name + (c.backed_up ? ".bak.2" : ".bak.1");
    EXPECT_EQ(fs::exists(dir_ / "work" / newest), !c.is_converted && !blocked)
        << c.what;
    if (!c.is_converted && !blocked) {
      EXPECT_EQ(bytes("work/" + newest), example1) << c.what;
    }
  }
}

TEST_F(SystemCalls, ASignalAfterTheRenameComesOnlyAfterTheOutcome) {
  const struct {
    const char* what;
    int links;
    std::vector<std::string> before;
    std::vector<std::string> after;
    const char* call;  // the last call of this kind
  } cases[] = {
      {"the directory sync after the rename", 0, {}, {}, "fsync"},
      {"the last close after the rename", 0, {}, {}, "close"},
      {"the last sync of a file written in place", 1, {}, {}, "fsync"},
      {"the last close of a file written in place", 1, {}, {}, "close"},
      {"the directory sync after a new file's rename",
       0,
       {"-n"},
       {"NEWR01.txt"},
       "fsync"},
      {"the last close after a new file's rename",
       0,
       {"-n"},
       {"NEWR01.txt"},
       "close"},
  };
  for (const auto& c : cases) {
    options_ = c.before;
    after_ = c.after;
    fs::remove_all(dir_ / "trace");
    trace(example1, c.links);
    const std::string injection = inject(last_of(c.call), "signal=TERM");
    ASSERT_FALSE(injection.empty()) << c.what;
    fs::remove_all(dir_ / "work");
    fs::create_directory(dir_ / "work");
    prepare("work", example1, c.links);
    const outcome result = run_injected({injection});
    const std::string written = c.after.empty() ? name : c.after[0];
    EXPECT_EQ(result.output,
              c.after.empty() ? updated : new_file_written(written))
        << c.what;
    EXPECT_EQ(result.status, 128 + SIGTERM) << c.what;
    EXPECT_EQ(bytes("work/" + written), example1_converted) << c.what;
  }
}

}  // namespace
}  // namespace tanvex::testing
