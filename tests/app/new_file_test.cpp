// The converted map in a new file (-n): the map file left alone, the new
// file's mode, links, signals and the names it must not write.
#include <algorithm>
#include <array>
#include <csignal>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/options.h"
#include "app/program.h"
#include "maps.h"

namespace tanvex::testing {
namespace {

using namespace options;

// Both spellings run in one folder without clearing it, so the --new-file pass finds the
// NEWR01.txt that the -n pass wrote and must replace it. The exact listing after each pass shows
// that no extra file is left beside the two.
TEST_F(Options, NewFileLeavesTheMapFileAlone) {
  put(name, example1);
  if (!windows_program()) {
    ASSERT_EQ(chmod((dir_ / name).c_str(), 0640), 0);
  }
  for (const std::string option : {"-n", "--new-file"}) {
    const outcome result = run({option, name, "NEWR01.txt"});
    EXPECT_EQ(result.output, new_file_written("NEWR01.txt")) << option;
    EXPECT_EQ(result.status, 0) << option;
    EXPECT_EQ(result.errors, "") << option;
    EXPECT_EQ(bytes(name), example1) << option;
    EXPECT_EQ(bytes("NEWR01.txt"), example1_converted) << option;
    EXPECT_EQ(listing(), (std::vector<std::string>{"NEWR01.txt", name}));
  }
  // An existing file of that name is replaced, and keeps its own mode.
  put("NEWR01.txt", "older");
  if (!windows_program()) {
    // 0604 differs from the 0640 given to the map file, so a mode copied from the map file would
    // show in the check at the end.
    ASSERT_EQ(chmod((dir_ / "NEWR01.txt").c_str(), 0604), 0);
  }
  fs::create_directory(dir_ / "sub");
  EXPECT_EQ(run({"-n", name, "NEWR01.txt"}).output,
            new_file_written("NEWR01.txt"));
  EXPECT_EQ(bytes("NEWR01.txt"), example1_converted);
  EXPECT_EQ(run({"-n", name, "sub/OUT.txt"}).output,
            new_file_written("sub/OUT.txt"));
  EXPECT_EQ(bytes("sub/OUT.txt"), example1_converted);
  if (!windows_program()) {
    struct stat status {};
    ASSERT_EQ(stat((dir_ / "NEWR01.txt").c_str(), &status), 0);
    // st_mode holds the file type as well; the mask 07777 leaves only the permission bits and the
    // set-id and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0604u);
  }
}

// Follows links, as stat does. A path that cannot be read gives 0, which no expected mode here
// equals, so a file that was not made fails the comparison.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(Options, NewFileTakesTheUmaskAndKeepsWhatAnExistingFileHas) {
  TANVEX_SKIP_ON_WINDOWS("POSIX modes, owners and the umask");
  put(name, example1);
  // With every permission bit set on the map file, the umask alone decides what is missing: 0777
  // without 027 is 0750. Starting from 0666 instead would give 0640 and fail.
  ASSERT_EQ(chmod((dir_ / name).c_str(), 0777), 0);
  launch masked;
  // sh takes the first word after the script as $0 and the rest as $@, so the script runs the
  // whole command under the new umask. exec replaces the shell, and the status is then the
  // program's own.
  masked.prefix = {"sh", "-c", "umask 027; exec \"$0\" \"$@\""};
  EXPECT_EQ(run({"-n", name, "NEWR01.txt"}, masked).output,
            new_file_written("NEWR01.txt"));
  EXPECT_EQ(mode_of(dir_ / "NEWR01.txt"), 0750u);
  EXPECT_EQ(bytes("NEWR01.txt"), example1_converted);

  // An existing file keeps its own owner, group and mode.
  put("OLDR01.txt", "older");
  ASSERT_EQ(chmod((dir_ / "OLDR01.txt").c_str(), 0600), 0);
  // Giving a file away needs root. For any other user the owner and group checks still run, but
  // with the user's own ids.
  const bool give_away = geteuid() == 0;
  if (give_away) {
    ASSERT_EQ(chown((dir_ / "OLDR01.txt").c_str(), 65534, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(stat((dir_ / "OLDR01.txt").c_str(), &before), 0);
  const outcome result = run({"-n", name, "OLDR01.txt"}, masked);
  EXPECT_EQ(result.output, new_file_written("OLDR01.txt"));
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(bytes("OLDR01.txt"), example1_converted);
  struct stat after {};
  ASSERT_EQ(stat((dir_ / "OLDR01.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  // The whole st_mode is compared, so a change of file type would fail here too.
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(listing(),
            (std::vector<std::string>{"NEWR01.txt", "OLDR01.txt", name}));
}

// Sets a kernel setting for as long as it lives, and puts it back.
class kernel_setting {
 public:
  kernel_setting(const std::string& setting, const std::string& value)
      : path_("/proc/sys/fs/" + setting) {
    // A file under /proc tells no size: it is read as a stream.
    std::ifstream in(path_);
    // The old value is read first, and && stops before the write when that fails: a setting that
    // could not be put back is never changed.
    set_ = static_cast<bool>(std::getline(in, old_)) && write(value);
  }
  ~kernel_setting() {
    // Only a setting that was really changed is written back. The result is dropped, as a
    // destructor has no way to report it.
    if (set_) (void)write(old_);
  }
  kernel_setting(const kernel_setting&) = delete;
  kernel_setting& operator=(const kernel_setting&) = delete;
  bool set() const {
    return set_;
  }

 private:
  bool write(const std::string& value) const {
    std::ofstream out(path_);
    out << value;
    // The stream buffers what it is given, so a refusal by the kernel shows only at the flush.
    // Without it the return value could be true for a write that then fails.
    out.flush();
    return static_cast<bool>(out);
  }
  std::string path_;
  std::string old_;
  bool set_ = false;
};

TEST_F(Options, NewFileFollowsLinksAsTheKernelDoes) {
  TANVEX_SKIP_ON_WINDOWS("POSIX links and the kernel's link protections");
  TANVEX_SKIP_UNDER_EMULATION("the emulator resolves names itself");
  put(name, example1);
  // A link to a file that does not exist is not written through, as cp
  // does not: nothing is made at either end.
  fs::create_symlink("MISSING.txt", dir_ / "DANGLING.txt");
  const outcome dangling = run({"-n", name, "DANGLING.txt"});
  EXPECT_EQ(dangling.output, not_written);
  EXPECT_EQ(dangling.errors,
            reason_line("DANGLING.txt",
                        "a link to a file that does not exist, which is "
                        "not written through"));
  EXPECT_EQ(dangling.status, 1);
  EXPECT_TRUE(fs::is_symlink(dir_ / "DANGLING.txt"));
  EXPECT_EQ(listing(), (std::vector<std::string>{"DANGLING.txt", name}));
  fs::remove(dir_ / "DANGLING.txt");

  // Changing the settings and giving files to another user both need root. The dangling link above
  // has been checked by now for every user.
  if (geteuid() != 0) GTEST_SKIP() << "the protections bind root's run alone";
  // Both objects live to the end of the test, so every run below has the protections on. Leaving
  // early, by a skip or a failed ASSERT, puts the old values back too.
  const kernel_setting symlinks("protected_symlinks", "1");
  const kernel_setting regular("protected_regular", "1");
  if (!symlinks.set() || !regular.set()) {
    GTEST_SKIP() << "the kernel's link protections cannot be set here";
  }
  // Another user's links and file, planted in a sticky folder that all may
  // write, as in the system's temporary directory.
  fs::create_directory(dir_ / "pub");
  ASSERT_EQ(chmod((dir_ / "pub").c_str(), 01777), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  put("ROOT.txt", "root's own file");
  fs::create_symlink("../ROOT.txt", dir_ / "pub" / "LINK.txt");
  fs::create_symlink("../NEW.txt", dir_ / "pub" / "NEWLINK.txt");
  put("pub/OTHER.txt", "another user's file");
  for (const char* planted :
       {"pub/LINK.txt", "pub/NEWLINK.txt", "pub/OTHER.txt"}) {
    // lchown changes the link itself. chown would follow it, giving away ROOT.txt through LINK.txt
    // and failing on NEWLINK.txt, whose target does not exist.
    ASSERT_EQ(lchown((dir_ / planted).c_str(), 65534, 65534), 0) << planted;
  }
  // NEWLINK.txt dangles as DANGLING.txt did, yet the reason expected is the kernel's refusal and
  // not the message about a missing target.
  for (const std::string out :
       {"pub/LINK.txt", "pub/NEWLINK.txt", "pub/OTHER.txt"}) {
    const outcome result = run({"-n", name, out});
    EXPECT_EQ(result.output, not_written) << out;
    EXPECT_EQ(result.errors, reason_line(out, "Permission denied")) << out;
    EXPECT_EQ(result.status, 1) << out;
  }
  EXPECT_EQ(bytes("ROOT.txt"), "root's own file");
  EXPECT_FALSE(fs::exists(dir_ / "NEW.txt"));
  EXPECT_EQ(bytes("pub/OTHER.txt"), "another user's file");
  EXPECT_EQ(listing("pub"),
            (std::vector<std::string>{"LINK.txt", "NEWLINK.txt", "OTHER.txt"}));
  // A conversion through such a link is refused as the kernel refuses to
  // open it.
  put("ROOT.txt", example1);
  // ROOT.txt now holds a valid map, so the refusal can come only from the link and not from the
  // contents.
  const outcome through = run({"pub/LINK.txt"});
  EXPECT_EQ(through.output, not_located);
  EXPECT_EQ(through.errors, reason_line("pub/LINK.txt", "Permission denied"));
  EXPECT_EQ(bytes("ROOT.txt"), example1);
}

TEST_F(Options, NewFileEndsOnASignalHeldAtItsRenameOnceItHasToldTheOutcome) {
  TANVEX_SKIP_ON_WINDOWS("the signal is injected into a POSIX system call");
  TANVEX_SKIP_UNDER_EMULATION(
      "strace would trace the emulator's own calls, not the program's");
  if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
  put(name, example1);
  launch how;
  // strace sends SIGTERM at the first of the traced rename calls, and its own trace goes to
  // /dev/null, out of the collected output.
  how.prefix =
      under_strace({"-o", "/dev/null", "-e", "trace=" + rename_calls, "-e",
                    "inject=" + rename_calls + ":signal=TERM:when=1"});
  const outcome result = run({"-n", name, "NEWR01.txt"}, how);
  EXPECT_EQ(result.output, new_file_written("NEWR01.txt"));
  // The full message above shows that the signal did not cut the run short. It still ends the
  // program afterwards: SIGTERM is 15, so the status is 143.
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(bytes("NEWR01.txt"), example1_converted);
  EXPECT_EQ(bytes(name), example1);
}

TEST_F(Options, NewFileRefusesWhatItMustNotWrite) {
  put(name, example1);
  fs::create_directory(dir_ / "folder");
  put("BADR01.txt", bad_map);
  const struct {
    std::vector<std::string> args;
    std::string output;
    std::string errors;
  } cases[] = {
      {{"-n", name, name},
       not_written,
       reason_line(name, "the new file would be the map file itself")},
      {{"-n", name, "folder"},
       not_written,
       reason_line("folder",
                   windows_program() ? "is a folder" : "not a regular file")},
      {{"-n", "BADR01.txt", "OUT.txt"},
       rejected,
       reason_line("BADR01.txt",
                   "line 2 begins with m, where a map file's begins with M")},
      {{"-n", "missing.txt", "OUT.txt"}, not_located, ""},
  };
  for (const auto& c : cases) {
    const outcome result = run(c.args);
    EXPECT_EQ(result.output, c.output) << c.args[2];
    // An empty string means that the error text is not compared, as for missing.txt, and not that
    // none is expected.
    if (!c.errors.empty()) {
      EXPECT_EQ(result.errors, c.errors) << c.args[2];
    }
    EXPECT_EQ(result.status, 1) << c.args[2];
    EXPECT_EQ(bytes(name), example1);
    // The folder is the same after each case: no OUT.txt was made for the rejected or the missing
    // map, and nothing temporary stayed behind.
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"BADR01.txt", name, "folder"}));
  }
}

}  // namespace
}  // namespace tanvex::testing
