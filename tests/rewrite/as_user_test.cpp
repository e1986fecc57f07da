// The rewrite as an unprivileged user: what it may write it converts,
// keeping the file's owner and mode; what it may not, it leaves.
#include <cstdlib>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/program.h"

namespace tanvex::testing {
namespace {

const std::string name = "TESTR01.txt";

// Runs the program as an unprivileged user: as `nobody` when the tests run
// as root, as the user itself otherwise. Run as nobody, the program is a
// copy beside the test's folder, as the tree it was built in may be closed
// to others (root's home, a folder made by mktemp, a home of mode 0750).
class AsUser : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    TANVEX_SKIP_ON_WINDOWS("POSIX users and permissions");
    if (geteuid() != 0) return;
    if (!on_path("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    if (nobody == nullptr || nogroup == nullptr)
      GTEST_SKIP() << "no user nobody or group nogroup";
    nobody_uid = nobody->pw_uid;
    nobody_gid = nogroup->gr_gid;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    program_dir_ = dir_.string() + ".program";
    fs::create_directory(program_dir_);
    ASSERT_EQ(chmod(program_dir_.c_str(), 0755), 0);
    const fs::path copy = program_dir_ / fs::path(program_path()).filename();
    fs::copy_file(program_path(), copy);
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    // Nobody's own folder for recovery copies, which root's home is not.
    nobody_state_ = dir_.string() + ".nobody";
    fs::create_directory(nobody_state_);
    ASSERT_EQ(chmod(nobody_state_.c_str(), 0700), 0);
    ASSERT_EQ(chown(nobody_state_.c_str(), nobody_uid, nobody_gid), 0);
    // Through env, which a program that nobody could not reach would fail:
    // setpriv may reach one.
    prefix_ = {"setpriv",
               "--reuid=nobody",
               "--regid=nogroup",
               "--clear-groups",
               "env",
               "XDG_STATE_HOME=" + nobody_state_.string()};
    program_ = copy.string();
    if (run({}, as_user()).output != help_screen) {
      GTEST_SKIP() << "nobody cannot run a program in "
                   << fs::temp_directory_path().string()
                   << ", where the tests make their folders: a folder above "
                      "it is closed to others";
    }
    as_nobody_ = true;
  }

  void TearDown() override {
    if (!program_dir_.empty()) fs::remove_all(program_dir_);
    if (!nobody_state_.empty()) fs::remove_all(nobody_state_);
    ProgramTest::TearDown();
  }

  // The recovery copies in the own folder of the user the program runs as.
  std::vector<std::string> users_copies() const {
    if (!as_nobody_) return own_copies();
    std::vector<std::string> names;
    std::error_code none;
    for (const auto& entry :
         fs::directory_iterator(nobody_state_ / "tanvex", none)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // How the program is run as the user.
  launch as_user() const {
    launch how;
    how.prefix = prefix_;
    how.program = program_;
    return how;
  }

  // Gives a path to the user the program runs as.
  void own(const std::string& path) const {
    if (!as_nobody_) return;
    ASSERT_EQ(chown((dir_ / path).c_str(), nobody_uid, nobody_gid), 0) << path;
  }

  std::vector<std::string> prefix_;
  fs::path program_dir_;
  fs::path nobody_state_;
  std::string program_;
  bool as_nobody_ = false;
  uid_t nobody_uid = 0;
  gid_t nobody_gid = 0;
};

TEST_F(AsUser, ConvertsWhatItMayWriteAndKeepsItsOwnerAndMode) {
  const struct {
    const char* what;
    mode_t dir_mode;
    mode_t file_mode;
    bool own_dir;
    bool own_file;
    bool root_only;
    bool converts;
  } cases[] = {
      {"a file and a folder the user owns", 0755, 0644, true, true, false,
       true},
      {"a file the user may not write", 0777, 0444, true, true, false, false},
      // These cannot be replaced as they are, and are written into.
      {"a folder that refuses new files", 0555, 0644, true, true, false, true},
      {"a file of another owner that all may write", 0777, 0666, true, false,
       true, true},
      {"a file of another owner that its group may write", 0755, 0664, false,
       false, true, true},
  };
  for (const auto& c : cases) {
    if (c.root_only && !as_nobody_) continue;
    const fs::path sub = c.what;
    fs::create_directory(dir_ / sub);
    put((sub / name).string(), example1);
    ASSERT_EQ(chmod((dir_ / sub / name).c_str(), c.file_mode), 0);
    if (c.own_file) {
      own((sub / name).string());
    } else if (as_nobody_) {
      ASSERT_EQ(chown((dir_ / sub / name).c_str(), 0, nobody_gid), 0);
    }
    if (c.own_dir) own(sub.string());
    ASSERT_EQ(chmod((dir_ / sub).c_str(), c.dir_mode), 0);
    struct stat before {};
    ASSERT_EQ(stat((dir_ / sub / name).c_str(), &before), 0);

    launch how = as_user();
    const outcome result = run({(sub / name).string()}, how);
    EXPECT_EQ(result.output, c.converts ? updated : not_written) << c.what;
    EXPECT_EQ(result.errors, c.converts ? ""
                                        : reason_line((sub / name).string(),
                                                      "Permission denied"))
        << c.what;
    EXPECT_EQ(result.status, c.converts ? 0 : 1) << c.what;
    EXPECT_EQ(bytes((sub / name).string()),
              c.converts ? example1_converted : example1)
        << c.what;
    struct stat after {};
    ASSERT_EQ(stat((dir_ / sub / name).c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    ASSERT_EQ(chmod((dir_ / sub).c_str(), 0755), 0);
    EXPECT_EQ(listing(sub.string()), std::vector<std::string>{name}) << c.what;
  }
}

TEST_F(AsUser, ADryRunIsRefusedWhereTheRealRunWouldBe) {
  const std::string counts =
      "4 records read, 1 pair folded, 3 records would be written\n";
  const struct {
    const char* what;
    mode_t dir_mode;
    mode_t file_mode;
    bool writes;
  } cases[] = {
      {"a file the user may not write", 0755, 0444, false},
      // Written into, with its recovery copy in the temporary directory.
      {"a folder that refuses new files", 0555, 0644, true},
  };
  for (const auto& c : cases) {
    const fs::path sub = c.what;
    fs::create_directory(dir_ / sub);
    const std::string file = (sub / name).string();
    put(file, example1);
    ASSERT_EQ(chmod((dir_ / file).c_str(), c.file_mode), 0);
    own(file);
    own(sub.string());
    ASSERT_EQ(chmod((dir_ / sub).c_str(), c.dir_mode), 0);
    launch how = as_user();
    const outcome dry = run({"--dry-run", file}, how);
    EXPECT_EQ(dry.output, c.writes ? counts : not_written) << c.what;
    EXPECT_EQ(dry.errors,
              c.writes ? "" : reason_line(file, "Permission denied"))
        << c.what;
    EXPECT_EQ(dry.status, c.writes ? 0 : 1) << c.what;
    EXPECT_EQ(bytes(file), example1) << c.what;
    // The real run agrees.
    const outcome real = run({file}, how);
    EXPECT_EQ(real.output, c.writes ? updated : not_written) << c.what;
    EXPECT_EQ(real.status, dry.status) << c.what;
    ASSERT_EQ(chmod((dir_ / sub).c_str(), 0755), 0);
  }
}

TEST_F(AsUser, SaysWhenTheSetgidBitCouldNotBeKept) {
  if (!as_nobody_) GTEST_SKIP() << "needs root, to give the file away";
  // Root's file, which all may write: nobody, outside its group, writes it
  // in place, and the system clears the setgid bit as it does.
  put(name, example1);
  ASSERT_EQ(chmod((dir_ / name).c_str(), 02666), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  launch how = as_user();
  const outcome result = run({name}, how);
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.errors,
            reason_line(name, "the setgid bit could not be kept"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(bytes(name), example1_converted);
  EXPECT_EQ(listing(), std::vector<std::string>{name});
}

TEST_F(AsUser, WorksInAFolderBelowOneItMayNotSearch) {
  if (!as_nobody_) GTEST_SKIP() << "needs root, to make a folder nobody opens";
  fs::create_directories(dir_ / "closed" / "open");
  put("closed/open/" + name, example1);
  own("closed/open");
  own("closed/open/" + name);
  ASSERT_EQ(chmod((dir_ / "closed").c_str(), 0700), 0);
  launch how = as_user();
  // The program starts in the open folder, which it could not reach by name.
  const outcome result =
      child_process(command({name}, how), dir_ / "closed" / "open").wait();
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(bytes("closed/open/" + name), example1_converted);
  EXPECT_EQ(listing("closed/open"), std::vector<std::string>{name});
}

TEST_F(AsUser, LeavesNothingInADropBoxThatKeepsEveryName) {
  if (!as_nobody_) GTEST_SKIP() << "needs root, to make a drop box";
  if (!on_path("chattr")) GTEST_SKIP() << "chattr is not installed";
  // A folder others may write into and not list, that keeps every name.
  fs::create_directory(dir_ / "box");
  put("box/" + name, example1);
  own("box/" + name);
  ASSERT_EQ(chmod((dir_ / "box").c_str(), 01733), 0);
  // Built by append: GCC 12 misreads a string built by + where the C
  // library checks its copies.
  std::string box(1, '\'');
  box.append((dir_ / "box").string()).append(1, '\'');
  if (std::system(("chattr +a " + box + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system has no append-only directories";
  }
  const outcome result = run({"box/" + name}, as_user());
  const bool undone =
      std::system(("chattr -a " + box + " 2>/dev/null").c_str()) == 0;
  ASSERT_TRUE(undone);
  // Written into, with its recovery copy in the user's own folder, which
  // goes with the run.
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(bytes("box/" + name), example1_converted);
  EXPECT_EQ(listing("box"), std::vector<std::string>{name});
  EXPECT_TRUE(users_copies().empty());
}

}  // namespace
}  // namespace tanvex::testing
