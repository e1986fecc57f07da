// The rewrite in a hostile or busy world: a name swapped under the program,
// a file changed while it is converted, access control lists and extended
// attributes, hard links, names at the system's limit, a console that has
// gone, and too little memory.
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

namespace tanvex::testing {
namespace {

const std::string name = "TESTR01.txt";

class Rewrite : public ProgramTest {
 protected:
  // Starts the program on `original`, which has another name so that it is
  // written into, and holds it after its first write into the file, the
  // first piece of the overwrite, until finish() lets it go on. Empty where
  // it cannot be held here.
  std::unique_ptr<child_process> held_in_the_overwrite(
      const std::string& original, launch& how) {
    if (windows_program() || emulated() || !on_path("strace")) return nullptr;
    put(name, original);
    fs::create_hard_link(dir_ / name, dir_ / "OTHERR01.txt");
    held_ = {"pwrite64", dir_.string() + ".calls", (dir_ / name).string(), 1};
    how.prefix = held_.words();
    how.error_file = dir_.string() + ".errors";
    left_beside_.push_back(held_.log);
    left_beside_.push_back(how.error_file);
    auto program =
        std::make_unique<child_process>(command({name}, how), dir_, how);
    EXPECT_TRUE(held_.reached());
    return program;
  }

  // Lets the held program go on, and waits for its end.
  outcome finish(child_process& program) const {
    held_.release();
    return program.wait();
  }

  void TearDown() override {
    for (const std::string& path : left_beside_) fs::remove(path);
    ProgramTest::TearDown();
  }

  // Files a test made beside its directory.
  std::vector<std::string> left_beside_;
  held_call held_;
};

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

TEST_F(Rewrite, OnlyALockThatAWriterTakesKeepsARunOut) {
  TANVEX_SKIP_ON_WINDOWS("POSIX locks");
  // A reader's lock of any kind, over any range, is no writer's: the file
  // is replaced. Written into, which is done only under the run's own lock,
  // a file that a reader's lock covers whole is not.
  const struct {
    const char* what;
    int command;  // 0 for flock
    off_t length;
    bool blocks_writing_into;
  } readers[] = {
      {"flock", 0, 0, false},
      {"a POSIX lock of the whole file", F_SETLK, 0, true},
      {"an OFD lock of the whole file", F_OFD_SETLK, 0, true},
      {"a POSIX lock of its first bytes", F_SETLK, 10, false},
  };
  for (const auto& r : readers) {
    for (const bool linked : {false, true}) {
      fs::remove_all(dir_);
      fs::create_directory(dir_);
      put(name, example1);
      if (linked) fs::create_hard_link(dir_ / name, dir_ / "LINK.txt");
      const int reader = open((dir_ / name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      if (r.command == 0) {
        ASSERT_EQ(flock(reader, LOCK_SH), 0);
      } else {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = r.length;
        ASSERT_EQ(fcntl(reader, r.command, &lock), 0) << r.what;
      }
      const bool stops = linked && r.blocks_writing_into;
      const outcome dry = run({"--dry-run", name});
      EXPECT_EQ(dry.status, 0) << r.what << linked;
      const outcome result = run({name});
      EXPECT_EQ(result.output, stops ? not_written : updated)
          << r.what << linked;
      EXPECT_EQ(result.errors,
                stops ? reason_line(name,
                                    "the file must be written into, which is "
                                    "done only under a lock, and another "
                                    "program holds a reader's lock on all of "
                                    "it")
                      : "")
          << r.what << linked;
      EXPECT_EQ(result.status, stops ? 1 : 0) << r.what << linked;
      // Closing its descriptor lets a POSIX lock go: only now is the file
      // read.
      close(reader);
      EXPECT_EQ(bytes(name), stops ? example1 : example1_converted)
          << r.what << linked;
    }
  }
  // Another program's write lock on the file stops the dry run and the run
  // alike, named as what it is.
  fs::remove(dir_ / "LINK.txt");
  put(name, example1);
  const int writer = open((dir_ / name).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(writer, F_OFD_SETLK, &lock), 0);
  const std::string locked =
      reason_line(name, "another program holds a lock on the file");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--dry-run", name},
        std::vector<std::string>{name}}) {
    const outcome result = run(words);
    EXPECT_EQ(result.output, not_written) << words[0];
    EXPECT_EQ(result.errors, locked) << words[0];
    EXPECT_EQ(result.status, 1) << words[0];
    EXPECT_EQ(bytes(name), example1) << words[0];
  }
  close(writer);
  EXPECT_EQ(listing(), std::vector<std::string>{name});
}

TEST_F(Rewrite, LooksAtANameBeforeItOpensIt) {
  TANVEX_SKIP_ON_WINDOWS("POSIX FIFOs");
  ASSERT_EQ(mkfifo((dir_ / name).c_str(), 0600), 0);
  // A writer waits on the FIFO for a reader, which the program must not be.
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = open((dir_ / name).c_str(), O_WRONLY);
    _exit(fd >= 0 ? 0 : 1);
  }
  const outcome result = run({name});
  EXPECT_EQ(result.output, not_located);
  EXPECT_EQ(result.errors, reason_line(name, "not a regular file"));
  EXPECT_EQ(result.status, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = 0;
  EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0)
      << "the writer was let through";
  kill(writer, SIGKILL);
  waitpid(writer, &status, 0);
}

TEST_F(Rewrite, WritesIntoAFileAnotherProgramHoldsOpenForWriting) {
  TANVEX_SKIP_ON_WINDOWS("POSIX leases");
  put(name, example1);
  const int writer = open((dir_ / name).c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  struct stat before {};
  ASSERT_EQ(stat((dir_ / name).c_str(), &before), 0);
  const outcome result = run({name});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.errors, "");
  // The other program's later writes still reach the file by its name.
  const std::string line = "v  412.0000,1f4,1f4,later\r\n";
  ASSERT_EQ(write(writer, line.data(), line.size()),
            static_cast<ssize_t>(line.size()));
  close(writer);
  struct stat after {};
  ASSERT_EQ(stat((dir_ / name).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(bytes(name), example1_converted + line);
  EXPECT_EQ(listing(), std::vector<std::string>{name});
}

TEST_F(Rewrite, ConvertsANameOfTheLongestLengthAllowed) {
  const std::string longest = std::string(248, 'n') + "R01.txt";
  ASSERT_EQ(longest.size(), 255u);
  put(longest, example1);
  const outcome result = run({longest});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(bytes(longest), example1_converted);
  EXPECT_EQ(listing(), std::vector<std::string>{longest});
}

TEST_F(Rewrite, GoesOnWhenTheConsoleHasGone) {
  TANVEX_SKIP_ON_WINDOWS("POSIX pipes and SIGPIPE");
  put(name, example1);
  launch how;
  how.broken_output = true;
  // A script that retries on failure must not convert the file twice.
  const outcome result = run({name}, how);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(bytes(name), example1_converted);
}

// A file of several mebibytes, read from the disk a mebibyte at a time,
// converts exactly as the core converts it whole: pairs far apart, and
// newlines in leading characters across the reads.
TEST_F(Rewrite, ConvertsALargeFileAsTheCoreDoes) {
  std::string text = "Big site\r\nMAP=1\r\nOPTIONS=1\r\nPLAN=7\r\n";
  for (int i = 0; i < 150000; ++i) {
    char record[64];
    std::snprintf(record, sizeof record, "%s412.0000,%x,1,%d\r\n",
                  i % 1000 == 0 ? "\n\n\n" : "v  ", (i * 7) % 760, i);
    text += record;
  }
  put(name, text);
  const std::string expected = converted(text);
  // The newlines join lines into records, which the user asks for.
  const outcome result = run({"-f", name});
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(same_text(bytes(name), expected));
}

TEST_F(Rewrite, ConvertsInLittleMemoryAndNeverAborts) {
  TANVEX_SKIP_ON_WINDOWS("POSIX address space limits");
  TANVEX_SKIP_UNDER_EMULATION(
      "the emulator maps the program's memory itself, so an address space "
      "limit does not bind the program as it binds a native one");
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
#endif
#endif
  // A map file of 160 MiB, nearly all of it the last field of its record,
  // against 64 MiB of address space: it is read a piece at a time.
  const std::string start = example1.substr(0, example1.size() - 2) + "z";
  const auto size = std::uintmax_t{160} << 20;
  put(name, start);
  ASSERT_EQ(truncate((dir_ / name).c_str(), static_cast<off_t>(size)), 0);
  launch how;
  how.address_space = rlim_t{64} << 20;
  outcome result = run({name}, how);
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.status, 0);
  const std::string converted_start =
      example1_converted.substr(0, example1_converted.size() - 2) + "z";
  EXPECT_TRUE(same_text(bytes(name).substr(0, converted_start.size()),
                        converted_start));
  EXPECT_EQ(listing(), std::vector<std::string>{name});

  // With another name, the file is written in place, which needs the whole
  // new text in memory: there is not enough of it, and nothing is written.
  put(name, start);
  ASSERT_EQ(truncate((dir_ / name).c_str(), static_cast<off_t>(size)), 0);
  fs::create_hard_link(dir_ / name, dir_ / "OTHERR01.txt");
  result = run({name}, how);
  EXPECT_EQ(result.output, not_written);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(fs::file_size(dir_ / name), size);
  EXPECT_EQ(bytes(name).substr(0, start.size()), start);
  EXPECT_EQ(listing(), (std::vector<std::string>{"OTHERR01.txt", name}));

  // A dry run keeps nothing of a field either: here a record's old
  // frequency text, all but the whole file, which is a hole of NULs.
  fs::remove(dir_ / "OTHERR01.txt");
  put(name, "Huge field\r\nM1\r\nO1\r\nP7\r\nv  ");
  const std::string tail = ",1f4,1f4,x\r\n";
  const int fd = open((dir_ / name).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size)),
            static_cast<ssize_t>(tail.size()));
  close(fd);
  result = run({"--dry-run", name}, how);
  EXPECT_EQ(result.output,
            "1 record read, 0 pairs folded, 1 record would be written\n");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace tanvex::testing
