// The rewrite in a hostile or busy world: a name swapped under the program,
// a file changed while it is converted, access control lists and extended
// attributes, hard links, and another program's save meanwhile.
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

// A map file large enough that converting it takes a while after its first
// read: 200,000 unpaired records.
const map_shape slow{false, "412.0000", 200000};

// Starts the program on `file` in `dir` and calls `meanwhile` with it once
// the program has first read the file, while it is still converting it,
// held until `meanwhile` calls its `go_on`, or returns: by strace, which
// stops it right after the read, where strace can hold it; elsewhere (under
// Wine) by a SIGSTOP as soon as inotify sees the read, which a file as slow
// to convert as these leaves time for.
outcome run_and_meanwhile(
    std::vector<std::string> command, const fs::path& dir, const fs::path& file,
    const std::function<void(const child_process&,
                             const std::function<void()>& go_on)>& meanwhile) {
  launch how;
  how.error_file = dir.string() + ".errors";
  const bool held_here = !windows_program() && !emulated() && on_path("strace");
  const held_call held{"pread64", dir.string() + ".calls", file.string()};
  int watch = -1;
  if (held_here) {
    const std::vector<std::string> words = held.words();
    command.insert(command.begin(), words.begin(), words.end());
  } else {
    watch = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(inotify_add_watch(watch, file.c_str(), IN_ACCESS), 0);
  }
  child_process program(command, dir, how);
  bool seen = false;
  if (held_here) {
    seen = held.reached();
  } else {
    pollfd ready{watch, POLLIN, 0};
    seen = poll(&ready, 1, 20000) == 1;
    if (seen) kill(program.pid(), SIGSTOP);
    close(watch);
  }
  EXPECT_TRUE(seen) << "the program never came to the file";
  const std::function<void()> go_on = [&] {
    if (held_here) {
      held.release();
    } else if (seen) {
      kill(program.pid(), SIGCONT);
    }
  };
  if (seen) meanwhile(program, go_on);
  go_on();
  outcome result = program.wait();
  result.errors = file_bytes(how.error_file);
  fs::remove(how.error_file);
  if (held_here) fs::remove(held.log);
  return result;
}

TEST_F(Rewrite, NeverFollowsANameSwappedForALinkWhileItConverts) {
  TANVEX_SKIP_ON_WINDOWS("POSIX symbolic links in a shared folder");
  // A shared folder where anyone may make files, as /tmp; the map file and
  // the link belong to another user, and the file the link names to the one
  // who converts.
  fs::create_directory(dir_ / "shared");
  ASSERT_EQ(chmod((dir_ / "shared").c_str(), 01777), 0);
  const std::string original = made_map(200000, slow);
  put("shared/" + name, original);
  put("secret", "only the converting user may write this\n");
  ASSERT_EQ(chmod((dir_ / "secret").c_str(), 0600), 0);
  const passwd* nobody = getpwnam("nobody");
  const bool other_user = geteuid() == 0 && nobody != nullptr;
  if (other_user) {
    ASSERT_EQ(
        chown((dir_ / "shared" / name).c_str(), nobody->pw_uid, nobody->pw_gid),
        0);
  }

  const outcome result = run_and_meanwhile(
      command({"shared/" + name}), dir_, dir_ / "shared" / name,
      [&](const child_process&, const std::function<void()>&) {
        fs::rename(dir_ / "shared" / name, dir_ / "shared" / "moved.txt");
        fs::create_symlink(dir_ / "secret", dir_ / "shared" / name);
        if (other_user) {
          EXPECT_EQ(lchown((dir_ / "shared" / name).c_str(), nobody->pw_uid,
                           nobody->pw_gid),
                    0);
        }
      });
  EXPECT_EQ(result.output, not_written);
  EXPECT_EQ(result.errors,
            reason_line("shared/" + name,
                        "the name no longer names the file that was read"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(bytes("secret"), "only the converting user may write this\n");
  EXPECT_TRUE(fs::is_symlink(dir_ / "shared" / name));
  EXPECT_TRUE(same_text(bytes("shared/moved.txt"), original));
  EXPECT_EQ(listing("shared"), (std::vector<std::string>{name, "moved.txt"}));
}

TEST_F(Rewrite, NeverWritesADeletedFileByTheNameItsLinkShows) {
  TANVEX_SKIP_ON_WINDOWS("the /proc names of open files");
  // The system names the open file of a deleted map file after it, with
  // " (deleted)" behind; an unrelated map file of that name is not touched.
  put(name, example1);
  const std::string decoy = name + " (deleted)";
  put(decoy, example1);
  std::vector<std::string> words = {
      "sh", "-c", "exec 3<\"$0\" && rm \"$0\" && exec \"$@\" /proc/self/fd/3",
      name};
  for (const std::string& word : command({})) words.push_back(word);
  const outcome result = child_process(words, dir_).wait();
  EXPECT_EQ(result.output, not_written);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(bytes(decoy), example1);
  EXPECT_EQ(listing(), std::vector<std::string>{decoy});
}

TEST_F(Rewrite, LosesNoLineAppendedWhileItConverts) {
  const std::string original = made_map(200000, slow);
  put(name, original);
  // Another program appends a line every millisecond, opening the file anew
  // for each, from the program's first read until it has ended: however the
  // machine's load spreads the two out, lines come while it converts.
  std::string appended;
  const outcome result = run_and_meanwhile(
      command({name}), dir_, dir_ / name,
      [&](const child_process& program, const std::function<void()>& go_on) {
        for (int line = 1; program.running() && line <= 60000; ++line) {
          const std::string text =
              "v  412.0000,1f4,1f4,late " + std::to_string(line) + "\r\n";
          const int fd = open((dir_ / name).c_str(), O_WRONLY | O_APPEND);
          ASSERT_GE(fd, 0);
          ASSERT_EQ(write(fd, text.data(), text.size()),
                    static_cast<ssize_t>(text.size()));
          close(fd);
          appended += text;
          // The first line comes while the program is held.
          if (line == 1) go_on();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
  EXPECT_EQ(result.output, not_written);
  EXPECT_EQ(result.errors,
            reason_line(name, "the file changed while it was being converted"));
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(appended.empty());
  EXPECT_TRUE(same_text(bytes(name), original + appended));
  EXPECT_EQ(listing(), std::vector<std::string>{name});
}

TEST_F(Rewrite, UndoesNoModeChangedWhileItConverts) {
  TANVEX_SKIP_ON_WINDOWS("POSIX modes");
  const std::string original = made_map(200000, slow);
  put(name, original);
  ASSERT_EQ(chmod((dir_ / name).c_str(), 0644), 0);
  const outcome result = run_and_meanwhile(
      command({name}), dir_, dir_ / name,
      [&](const child_process&, const std::function<void()>&) {
        ASSERT_EQ(chmod((dir_ / name).c_str(), 0600), 0);
      });
  EXPECT_EQ(result.output, not_written);
  struct stat status {};
  ASSERT_EQ(stat((dir_ / name).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_TRUE(same_text(bytes(name), original));
}

TEST_F(Rewrite, KeepsTheAccessControlListAndExtendedAttributes) {
  TANVEX_SKIP_ON_WINDOWS("POSIX access control lists");
  if (!on_path("setfacl") || !on_path("getfacl")) {
    GTEST_SKIP() << "setfacl and getfacl (package acl) are not installed";
  }
  const std::string file = (dir_ / name).string();
  put(name, example1);
  // A user denied all access, and a group whose write access the mask
  // withholds.
  if (std::system(("setfacl -m u:nobody:---,g:nogroup:rw-,m::r-- '" + file +
                   "' 2>/dev/null")
                      .c_str()) != 0) {
    GTEST_SKIP() << "this file system has no access control lists";
  }
  ASSERT_EQ(setxattr(file.c_str(), "user.tanvex.site", "north", 5, 0), 0);
  const std::string acl = "getfacl -p --omit-header '" + file + "'";
  const std::string before = command_output(acl);
  ASSERT_NE(before.find("user:nobody:---"), std::string::npos);

  const outcome result = run({name});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(bytes(name), example1_converted);
  EXPECT_EQ(command_output(acl), before);
  char value[16] = {};
  EXPECT_EQ(getxattr(file.c_str(), "user.tanvex.site", value, sizeof value), 5);
  EXPECT_EQ(std::string(value), "north");

  // A folder whose default ACL would give new files more access: the
  // converted file keeps the bare mode of the old one.
  fs::create_directory(dir_ / "shared");
  ASSERT_EQ(std::system(("setfacl -d -m u:nobody:rwx '" +
                         (dir_ / "shared").string() + "'")
                            .c_str()),
            0);
  put("shared/" + name, example1);
  const std::string shared_acl =
      "getfacl -p --omit-header '" + (dir_ / "shared" / name).string() + "'";
  ASSERT_EQ(
      std::system(
          ("setfacl -b '" + (dir_ / "shared" / name).string() + "'").c_str()),
      0);
  const std::string bare = command_output(shared_acl);
  EXPECT_EQ(run({"shared/" + name}).output, updated);
  EXPECT_EQ(command_output(shared_acl), bare);
  EXPECT_EQ(bare.find("nobody"), std::string::npos);
}

TEST_F(Rewrite, TheBackupOfAFileWrittenInPlaceKeepsAllTheFileHas) {
  TANVEX_SKIP_ON_WINDOWS("POSIX access control lists, attributes and modes");
  if (!on_path("setfacl") || !on_path("getfacl")) {
    GTEST_SKIP() << "setfacl and getfacl (package acl) are not installed";
  }
  const std::string file = (dir_ / name).string();
  const std::string backup = file + ".bak";
  put(name, example1);
  fs::create_hard_link(file, dir_ / "LINK.txt");
  ASSERT_EQ(chmod(file.c_str(), 02640), 0);
  if (std::system(
          ("setfacl -m u:nobody:r-- '" + file + "' 2>/dev/null").c_str()) !=
      0) {
    GTEST_SKIP() << "this file system has no access control lists";
  }
  ASSERT_EQ(setxattr(file.c_str(), "user.tanvex.site", "north", 5, 0), 0);
  const timespec times[2] = {{978307200, 5}, {978393600, 7}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  const std::string acl =
      command_output("getfacl -p --omit-header '" + file + "' | grep -v '^#'");

  const outcome result = run({"-b", name});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(bytes(name), example1_converted);
  EXPECT_EQ(bytes(name + ".bak"), example1);
  EXPECT_EQ(command_output("getfacl -p --omit-header '" + backup +
                           "' | grep -v '^#'"),
            acl);
  char value[16] = {};
  EXPECT_EQ(getxattr(backup.c_str(), "user.tanvex.site", value, sizeof value),
            5);
  struct stat kept {};
  ASSERT_EQ(stat(backup.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode, before.st_mode);
  EXPECT_EQ(kept.st_uid, before.st_uid);
  EXPECT_EQ(kept.st_gid, before.st_gid);
  EXPECT_EQ(kept.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(kept.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(listing(),
            (std::vector<std::string>{"LINK.txt", name, name + ".bak"}));
}

TEST_F(Rewrite, LeavesWhateverTookTheNameInTheLastMomentAsItIs) {
  TANVEX_SKIP_ON_WINDOWS("POSIX names, and a system call held");
  TANVEX_SKIP_UNDER_EMULATION(
      "strace would trace the emulator's own calls, not the program's");
  if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string saved = "a newer save";
  // The program is held as the fresh file takes the name; meanwhile the
  // name is given to something else.
  const struct {
    const char* what;
    std::function<void(const fs::path&)> take;
    std::function<bool(const fs::path&)> still_there;
  } cases[] = {
      {"a directory",
       [](const fs::path& at) {
         fs::remove(at);
         fs::create_directory(at);
       },
       [](const fs::path& at) { return fs::is_directory(at); }},
      {"a symbolic link",
       [](const fs::path& at) {
         fs::remove(at);
         fs::create_symlink("elsewhere", at);
       },
       [](const fs::path& at) { return fs::is_symlink(at); }},
      {"a newer save",
       [&saved](const fs::path& at) {
         std::ofstream(at.string() + ".new", std::ios::binary) << saved;
         fs::rename(at.string() + ".new", at);
       },
       [&saved](const fs::path& at) {
         return file_bytes(at.string()) == saved;
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    put(name, example1);
    const std::string calls = dir_.string() + ".calls";
    launch how;
    // Held once the fresh file has its name, the backup's link being the
    // first: the exchange comes next.
    const held_call held{"linkat", calls, "", 2};
    how.prefix = held.words();
    how.error_file = dir_.string() + ".errors";
    child_process program(command({"-b", name}, how), dir_, how);
    EXPECT_TRUE(held.reached()) << c.what;
    c.take(dir_ / name);
    held.release();
    const outcome result = program.wait();
    EXPECT_EQ(result.output, not_written) << c.what;
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(
        file_bytes(how.error_file),
        reason_line(name, "the name no longer names the file that was read"))
        << c.what;
    EXPECT_TRUE(c.still_there(dir_ / name)) << c.what;
    // The run failed: its backup went with it, and nothing else is left.
    EXPECT_EQ(listing(), std::vector<std::string>{name}) << c.what;
    fs::remove(calls);
    fs::remove(how.error_file);
  }
}

TEST_F(Rewrite, ConvertsEveryNameOfAHardLinkedFile) {
  TANVEX_SKIP_ON_WINDOWS("POSIX hard links and modes");
  put(name, example1);
  ASSERT_EQ(chmod((dir_ / name).c_str(), 0640), 0);
  fs::create_hard_link(dir_ / name, dir_ / "OTHERR01.txt");
  const outcome result = run({name});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(bytes(name), example1_converted);
  EXPECT_EQ(bytes("OTHERR01.txt"), example1_converted);
  struct stat status {};
  ASSERT_EQ(stat((dir_ / name).c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 2u);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(listing(), (std::vector<std::string>{"OTHERR01.txt", name}));
}

TEST_F(Rewrite, LosesNoLineAppendedWhileItWritesIntoTheFile) {
  const std::string original = made_map(200000, slow);
  const std::string line = "v  412.0000,1f4,1f4,late\r\n";
  // Meanwhile the line is appended.
  launch how;
  const std::unique_ptr<child_process> program =
      held_in_the_overwrite(original, how);
  if (!program) GTEST_SKIP() << "the program cannot be held here (strace)";
  const int fd = open((dir_ / name).c_str(), O_WRONLY | O_APPEND);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, line.data(), line.size()),
            static_cast<ssize_t>(line.size()));
  close(fd);
  const outcome result = finish(*program);
  // Seen at the next look, the line stays after the original put back.
  EXPECT_EQ(result.output, not_written);
  EXPECT_EQ(
      file_bytes(how.error_file),
      reason_line(name, "the original was written back") +
          reason_line(name, "the file changed while it was being converted"));
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(same_text(bytes(name), original + line));
  EXPECT_EQ(listing(), (std::vector<std::string>{"OTHERR01.txt", name}));
}

TEST_F(Rewrite, LeavesTheTextOfAProgramThatSavedTheFileMeanwhile) {
  const std::string original = made_map(200000, slow);
  const std::string saved = "Saved\r\nM1\r\nO1\r\nP7\r\nv  1.5,64,64,new\r\n";
  // Meanwhile an editor saves the file from its start, through its other
  // name.
  launch how;
  const std::unique_ptr<child_process> program =
      held_in_the_overwrite(original, how);
  if (!program) GTEST_SKIP() << "the program cannot be held here (strace)";
  put("OTHERR01.txt", saved);
  const outcome result = finish(*program);
  // The editor's text stays, and the copy that keeps the original is named.
  EXPECT_EQ(result.output, not_written);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(bytes(name), saved);
  std::vector<std::string> names = listing();
  ASSERT_EQ(names.size(), 3u);
  const std::string copy = names[0];
  EXPECT_EQ(copy.rfind(".tanvex-", 0), 0u) << copy;
  EXPECT_TRUE(same_text(bytes(copy), original));
  EXPECT_EQ(
      file_bytes(how.error_file),
      reason_line(
          name, "changed by another program; the original is kept in " + copy) +
          reason_line(name, "the file changed while it was being converted"));
}

}  // namespace
}  // namespace tanvex::testing
