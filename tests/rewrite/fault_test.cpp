// Faults during the rewrite: whatever fails, and wherever the program is
// stopped, the map file is either exactly the original or exactly the
// converted file, success is never reported on failure, and nothing but the
// program's own dot-named file (after SIGKILL alone) is left behind.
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
#include "rewrite/traced.h"

namespace tanvex::testing {
namespace {

using Faults = ProgramTest;

const std::string name = "TESTR01.txt";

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

using SystemCalls = Traced;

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

TEST_F(SystemCalls, CopiesOfTheOriginalAreNoWiderThanTheFile) {
  if (!on_path("setfacl") || !on_path("getfacl")) {
    GTEST_SKIP() << "setfacl and getfacl (package acl) are not installed";
  }
  const auto acl_of = [](const fs::path& path) {
    return command_output("getfacl -p --omit-header '" + path.string() +
                          "' 2>/dev/null | grep -v '^#'");
  };
  const auto setfacl = [](const std::string& args, const fs::path& path) {
    return std::system(
               ("setfacl " + args + " '" + path.string() + "' 2>/dev/null")
                   .c_str()) == 0;
  };
  // The runner's own folder is there for the clean run too, which lists it
  // as every run does.
  fs::create_directories(own_folder());
  ASSERT_EQ(chmod(own_folder().c_str(), 0700), 0);
  trace(example1, 1);
  // The copy stays where it was made when it cannot be removed; the copy
  // beside the file is refused where it must go to the runner's own folder.
  const std::string kept = inject(first_of({"unlinkat"}), "error=EIO", true);
  const std::string beside = inject(fresh_open, "error=EACCES");
  const std::string group_refused =
      inject(first_of({"fchown"}), "error=EPERM", true);
  ASSERT_FALSE(kept.empty());
  ASSERT_FALSE(beside.empty());
  ASSERT_FALSE(group_refused.empty());
  // What a copy that is its owner's alone shows.
  const std::string owners_alone = "user::rw-\ngroup::---\nother::---\n\n";
  const struct {
    const char* what;
    const char* file_acl;  // setfacl's arguments for the file, if any
    const char* dir_default;
    bool in_temporary;
    bool group_kept;
  } cases[] = {
      {"a file whose group bits are the mask", "-m u:nobody:r--,g::---,m::r--",
       nullptr, false, true},
      {"a directory with a default ACL", nullptr, "-d -m u:nobody:rwx", false,
       true},
      // The file's directory may have kept everyone else out.
      {"an own folder with a default ACL", nullptr, "-d -m u:nobody:rwx", true,
       true},
      {"a copy that cannot take the file's group", "-m u:nobody:r--", nullptr,
       false, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "work");
    fs::remove_all(own_folder());
    fs::create_directory(dir_ / "work");
    fs::create_directories(own_folder());
    ASSERT_EQ(chmod(own_folder().c_str(), 0700), 0);
    const fs::path where = c.in_temporary ? own_folder() : dir_ / "work";
    if (c.dir_default != nullptr && !setfacl(c.dir_default, where)) {
      GTEST_SKIP() << "this file system has no access control lists";
    }
    prepare("work", example1, 1);
    const fs::path file = dir_ / "work" / name;
    // The file's own list: what it took from the directory goes.
    ASSERT_TRUE(setfacl("-b", file));
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    if (c.file_acl != nullptr && !setfacl(c.file_acl, file)) {
      GTEST_SKIP() << "this file system has no access control lists";
    }
    std::vector<std::string> injections = {kept};
    if (c.in_temporary) injections.push_back(beside);
    if (!c.group_kept) injections.push_back(group_refused);
    const outcome result = run_injected(injections);
    EXPECT_EQ(result.output, updated) << c.what;
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(where)) {
      const std::string entry_name = entry.path().filename().string();
      if (entry_name.rfind(".tanvex-", 0) == 0) copies.push_back(entry_name);
    }
    ASSERT_EQ(copies.size(), 1u) << c.what;
    const fs::path copy = where / copies[0];
    EXPECT_EQ(file_bytes(copy.string()), example1) << c.what;
    // It records the file it holds, for a later run to tell it by, where
    // the file system keeps such records.
    std::string of(4096, '\0');
    const ssize_t recorded =
        getxattr(copy.c_str(), "user.tanvex.copy_of", of.data(), of.size());
    if (recorded >= 0 || errno != ENOTSUP) {
      of.resize(recorded > 0 ? static_cast<std::size_t>(recorded) : 0);
      EXPECT_EQ(of, fs::canonical(file).string()) << c.what;
    }
    // The copy's entries are the original file's, with nothing of the
    // directory's default; or, in the temporary directory or without the
    // file's group, its owner's alone.
    std::string original_acl = acl_of(file);
    if (c.file_acl == nullptr) {
      EXPECT_EQ(original_acl.find("nobody"), std::string::npos) << c.what;
    }
    EXPECT_EQ(acl_of(copy),
              c.in_temporary || !c.group_kept ? owners_alone : original_acl)
        << c.what;
  }
}

TEST_F(SystemCalls, TwoRunsAtOnceOnOneFileConvertItOnce) {
  // The first run is held after its first write into the file, through one
  // name, while the second runs through the other.
  fs::create_directory(dir_ / "both");
  prepare("both", example1, 1);
  const held_call held{"pwrite64", (dir_ / "calls.txt").string(),
                       (dir_ / "both" / name).string(), 1};
  std::vector<std::string> words = held.words();
  words.insert(words.end(), {program_path(), name});
  launch first_errors;
  first_errors.error_file = (dir_ / "first.txt").string();
  launch second_errors;
  second_errors.error_file = (dir_ / "second.txt").string();
  child_process first(words, dir_ / "both", first_errors);
  EXPECT_TRUE(held.reached());
  const outcome second =
      child_process(command({"LINK0"}), dir_ / "both", second_errors).wait();
  held.release();
  const outcome converting = first.wait();
  EXPECT_EQ(bytes("both/" + name), example1_converted);
  EXPECT_EQ(listing("both"), (std::vector<std::string>{"LINK0", name}));
  // The first converts; the second stops, saying why, and writes nothing.
  EXPECT_EQ(converting.output, updated);
  EXPECT_EQ(converting.status, 0);
  EXPECT_EQ(second.output, not_written);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(bytes("second.txt"),
            reason_line("LINK0", "another run is converting this file"));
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
