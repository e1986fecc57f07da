// What a stopped run left: the copies a run tells of, and only where they
// can be its own, and a file under the fresh name that keeps the new text
// out.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/program.h"
#include "maps.h"
#include "rewrite/rewrite_tests.h"
namespace tanvex::testing {
namespace {

using namespace rewrite_tests;

// Records at the copy `copy` that it holds the file at `of`, as a run's
// recovery copy records it. False where the file system keeps no record.
bool record_copy_of(const fs::path& copy, const std::string& of) {
  return setxattr(copy.c_str(), "user.tanvex.copy_of", of.data(), of.size(),
                  0) == 0;
}

// The name a run gives its recovery copy of the file at `path`: from the
// file's device and inode.
std::string copy_name_of(const fs::path& path) {
  struct stat file {};
  EXPECT_EQ(stat(path.c_str(), &file), 0) << path;
  char copy_name[64];
  std::snprintf(copy_name, sizeof copy_name, ".tanvex-%llx-%llx.orig",
                static_cast<unsigned long long>(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  return copy_name;
}

TEST_F(Rewrite, TellsOnlyACopyThatCanBeItsOwn) {
  TANVEX_SKIP_ON_WINDOWS("POSIX owners and links");
  fs::create_directory(dir_ / "work");
  // A temporary folder that anyone may write into, as /tmp, where another
  // user may plant the name a copy of the file would have: never looked at.
  fs::create_directory(dir_ / "tmp");
  ASSERT_EQ(chmod((dir_ / "tmp").c_str(), 01777), 0);
  const auto make = [](const fs::path& path, const std::string& text,
                       mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    return chmod(path.c_str(), mode) == 0;
  };
  // What holds a copy's name in the runner's own folder, or beside the
  // file, and whether it is told.
  const struct {
    const char* what;
    bool beside;
    mode_t mode;
    bool second_link;
    bool symlink;
    bool nobodys;
    bool told;
    // The file it records it holds: this one, where null.
    const char* of = nullptr;
  } cases[] = {
      {"a copy as a run makes it", false, 0600, false, false, false, true},
      {"a copy as a run makes it, beside", true, 0644, false, false, false,
       true},
      {"a copy open to others", false, 0644, false, false, false, false},
      {"a copy with a second link", false, 0600, true, false, false, false},
      {"a link", false, 0600, false, true, false, false},
      {"another user's, beside", true, 0600, false, false, true, false},
      // Inode numbers are reused, and a file may be renamed.
      {"a copy of another file", false, 0600, false, false, false, true,
       "/maps/OLDR01.txt"},
  };
  for (const auto& c : cases) {
    if (c.nobodys && geteuid() != 0) continue;
    fs::remove_all(own_folder());
    fs::create_directories(own_folder());
    ASSERT_EQ(chmod(own_folder().c_str(), 0700), 0);
    put("work/" + name, example1);
    const std::string copy_name = copy_name_of(dir_ / "work" / name);
    const fs::path copy = (c.beside ? dir_ / "work" : own_folder()) / copy_name;
    ASSERT_TRUE(make(dir_ / "tmp" / copy_name, "planted", 0600)) << c.what;
    const std::string file = fs::canonical(dir_ / "work" / name).string();
    if (c.symlink) {
      fs::create_symlink(dir_ / "work" / name, copy);
    } else {
      ASSERT_TRUE(make(copy, "a copy", c.mode)) << c.what;
      if (!record_copy_of(copy, c.of != nullptr ? c.of : file)) {
        GTEST_SKIP() << "this file system keeps no user extended attributes";
      }
    }
    if (c.second_link) fs::create_hard_link(copy, own_folder() / "other");
    if (c.nobodys) {
      ASSERT_EQ(chown(copy.c_str(), 65534, 65534), 0);
    }
    launch how;
    how.prefix = {"env", "TMPDIR=" + (dir_ / "tmp").string()};
    how.error_file = (dir_ / "errors.txt").string();
    const outcome result =
        child_process(command({name}, how), dir_ / "work", how).wait();
    EXPECT_EQ(result.output, updated) << c.what;
    const std::string shown = c.beside ? copy_name : copy.string();
    std::string told;
    if (c.of != nullptr) {
      told = reason_line(name, "a run that was stopped left in " + shown +
                                   " a copy of " + c.of +
                                   ", which holds another text of 6 bytes, "
                                   "that file as it was before that run");
    } else if (c.told) {
      told = reason_line(name,
                         "a run that was stopped left a copy of the "
                         "file in " +
                             shown +
                             ", which holds another text of 6 bytes, "
                             "the file as it was before that run");
    }
    EXPECT_EQ(bytes("errors.txt"), told) << c.what;
    EXPECT_EQ(bytes("work/" + name), example1_converted) << c.what;
    fs::remove(copy);
    fs::remove(dir_ / "tmp" / copy_name);
  }
  // A folder that is not private, in the place of the runner's own, is not
  // the runner's: nothing in it is told.
  put("work/" + name, example1);
  const std::string copy_name = copy_name_of(dir_ / "work" / name);
  ASSERT_TRUE(make(own_folder() / copy_name, "a copy", 0600));
  ASSERT_EQ(chmod(own_folder().c_str(), 0755), 0);
  const outcome open = run({"work/" + name});
  EXPECT_EQ(open.output, updated);
  EXPECT_EQ(open.errors, "");
}

TEST_F(Rewrite, TellsACopyAgainstTheTextTheFileHadWhenItWasRead) {
  TANVEX_SKIP_ON_WINDOWS("the recovery copies of Linux");
  // A copy that holds the file's text as this run read it: once the run has
  // replaced that text, it is the text the file had before this run.
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> args;
    std::string holds;
  } cases[] = {
      {"a file this run converts",
       example1,
       {name},
       "the text the file had before this run"},
      {"a file this run leaves as it is",
       example1_converted,
       {"-f", name},
       "the text the file has now"},
  };
  for (const auto& c : cases) {
    fs::remove_all(own_folder());
    fs::create_directories(own_folder());
    ASSERT_EQ(chmod(own_folder().c_str(), 0700), 0);
    put(name, c.text);
    const fs::path copy = own_folder() / copy_name_of(dir_ / name);
    put(copy.string(), c.text);
    ASSERT_EQ(chmod(copy.c_str(), 0600), 0);
    if (!record_copy_of(copy, fs::canonical(dir_ / name).string())) {
      GTEST_SKIP() << "this file system keeps no user extended attributes";
    }
    const outcome result = run(c.args);
    EXPECT_EQ(result.status, 0) << c.what;
    EXPECT_NE(result.errors.find("a run that was stopped left a copy of the "
                                 "file in " +
                                 copy.string() + ", which holds " + c.holds),
              std::string::npos)
        << c.what << ": " << result.errors;
    EXPECT_EQ(bytes(copy.string()), c.text) << c.what;
  }
}

TEST_F(Rewrite, PutsItsCopyInItsOwnFolderWhereAStoppedRunsHoldsTheName) {
  TANVEX_SKIP_ON_WINDOWS("POSIX hard links");
  // Written into, as it has another name; beside it, the name of its copy
  // holds what a stopped run left.
  put(name, example1);
  fs::create_hard_link(dir_ / name, dir_ / "LINK.txt");
  const std::string copy_name = copy_name_of(dir_ / name);
  put(copy_name, "left by a stopped run");
  ASSERT_EQ(chmod((dir_ / copy_name).c_str(), 0600), 0);
  const outcome result = run({name});
  EXPECT_EQ(result.output, updated);
  // It records no file it holds: all that is known is its number.
  EXPECT_EQ(result.errors,
            reason_line(name, "a run that was stopped left in " + copy_name +
                                  " a copy of a file that had this file's "
                                  "number on its disk, which holds another "
                                  "text of 21 bytes, that file as it was "
                                  "before that run"));
  EXPECT_EQ(bytes(name), example1_converted);
  EXPECT_EQ(bytes(copy_name), "left by a stopped run");
  EXPECT_EQ(listing(), (std::vector<std::string>{copy_name, "LINK.txt", name}));
  // The run's own copy went to its own folder, and went with the run.
  EXPECT_TRUE(own_copies().empty());
}

TEST_F(Rewrite, WaitsForWhatHoldsTheFreshNameToBeMovedAway) {
  TANVEX_SKIP_ON_WINDOWS("the fresh name of a file on Linux");
  // The one name the new text takes for a moment beside the file: the
  // file's own after ".tanvex-", cut to the longest name there may be.
  const std::string longest = std::string(248, 'n') + "R01.txt";
  const struct {
    const char* what;
    std::string file;
    std::string fresh;
    bool directory;
  } cases[] = {
      {"a file a stopped run left", name, ".tanvex-" + name, false},
      {"a folder", name, ".tanvex-" + name, true},
      {"beside the longest name", longest, ".tanvex-" + longest.substr(0, 247),
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "work");
    fs::create_directory(dir_ / "work");
    put("work/" + c.file, example1);
    if (c.directory) {
      fs::create_directory(dir_ / "work" / c.fresh);
    } else {
      put("work/" + c.fresh, "left");
      ASSERT_EQ(chmod((dir_ / "work" / c.fresh).c_str(), 0600), 0);
    }
    const std::string in_the_way = reason_line(
        "work/" + c.fresh,
        "this name, which the new text takes for a moment before it takes "
        "the file's place, is taken: move the file away, then run again");
    // A folder is no file a run leaves: it is not told of.
    const std::string told =
        c.directory
            ? ""
            : reason_line("work/" + c.file,
                          "a run that was stopped left work/" + c.fresh +
                              ", which holds another text of 4 bytes: "
                              "the file as it was before that run, or "
                              "the new text that run had not yet put "
                              "in its place");
    // The dry run foresees it; the run leaves everything as it was.
    const outcome dry = run({"--dry-run", "work/" + c.file});
    EXPECT_EQ(dry.output, not_written) << c.what;
    EXPECT_EQ(dry.errors, in_the_way) << c.what;
    const outcome result = run({"-b", "work/" + c.file});
    EXPECT_EQ(result.output, not_written) << c.what;
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.errors, in_the_way + told) << c.what;
    EXPECT_EQ(bytes("work/" + c.file), example1) << c.what;
    EXPECT_EQ(listing("work"), (std::vector<std::string>{c.fresh, c.file}))
        << c.what;
    // Once it has gone, the file converts.
    fs::remove_all(dir_ / "work" / c.fresh);
    EXPECT_EQ(run({"work/" + c.file}).output, updated) << c.what;
    EXPECT_EQ(bytes("work/" + c.file), example1_converted) << c.what;
  }
}

}  // namespace
}  // namespace tanvex::testing
