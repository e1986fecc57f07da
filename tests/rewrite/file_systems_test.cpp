// The rewrite on the file systems and mounts that users' map files live on:
// copy-on-write btrfs under a quota, a full ext4 disk, FAT through FUSE, a
// single file bound into place, and a directory that keeps every name.
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/program.h"
#include "maps.h"

namespace tanvex::testing {
namespace {

const std::string name = "TESTR01.txt";
// The map file as the program is given it, and names it on standard error.
const std::string shown = "mnt/" + name;

// Runs a shell command quietly: whether it succeeded.
bool shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A test that mounts what it needs below its own directory, as root, and
// takes it all away again. `tmp` holds what the test keeps aside; the
// runner's own folder for copies is the test's, on the machine's own disk.
class Mounts : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    TANVEX_SKIP_ON_WINDOWS("Linux mounts");
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    fs::create_directory(dir_ / "tmp");
    fs::create_directory(dir_ / "mnt");
  }
  void TearDown() override {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (void)shell(*it);
    ProgramTest::TearDown();
  }

  // Makes an image of `megabytes` with `make` (given the image's path) and
  // mounts it on mnt with `mount` (given the image and the mount point).
  // Skips when this machine cannot.
  void mount_image(int megabytes, const std::string& make,
                   const std::string& mount) {
    const std::string image = (dir_ / "image").string();
    const std::string at = (dir_ / "mnt").string();
    ASSERT_TRUE(
        shell("truncate -s " + std::to_string(megabytes) + "M " + image));
    if (!shell(make + " " + image)) GTEST_SKIP() << "cannot run: " << make;
    if (!shell(mount + " " + image + " " + at)) {
      GTEST_SKIP() << "this machine cannot mount: " << mount;
    }
    undo_.push_back("umount -l " + at);
    mounted_ = true;
  }

  // Runs the program on mnt/NAME.
  outcome convert(const std::string& path = "mnt/" + name) const {
    return run({path});
  }

  std::vector<std::string> undo_;
  bool mounted_ = false;
};

TEST_F(Mounts, ACopyOnWriteQuotaThatStopsTheOverwriteLosesNothing) {
  mount_image(120, "mkfs.btrfs -q", "mount -o loop");
  if (!mounted_) return;
  const std::string at = (dir_ / "mnt").string();
  ASSERT_TRUE(shell("btrfs quota enable " + at));
  // Room for the file, not for a second copy of it: every write into the
  // file takes fresh space on btrfs, whatever it reserved.
  const std::string original = made_map(20000);
  put("mnt/" + name, original);
  fs::create_hard_link(dir_ / "mnt" / name, dir_ / "mnt" / "LINKR01.txt");
  ASSERT_TRUE(shell("sync && btrfs qgroup limit 1M " + at));

  const outcome result = convert();
  EXPECT_EQ(result.output, not_written);
  EXPECT_EQ(result.status, 1);
  const std::string quota = reason_line(shown, "Disk quota exceeded");
  // The copy could not go beside the file; it went to the runner's own
  // folder. Either the original went back into the file, or the copy that
  // holds it stays, and standard error says which.
  const std::vector<std::string> copies = own_copies();
  if (bytes("mnt/" + name) == original) {
    EXPECT_TRUE(copies.empty());
    EXPECT_TRUE(result.errors == quota ||
                result.errors ==
                    reason_line(shown, "the original was written back") + quota)
        << result.errors;
  } else {
    ASSERT_EQ(copies.size(), 1u);
    const std::string copy = (own_folder() / copies[0]).string();
    EXPECT_EQ(copies[0].rfind(".tanvex-", 0), 0u);
    EXPECT_TRUE(same_text(file_bytes(copy), original));
    EXPECT_EQ(result.errors,
              reason_line(shown,
                          "the original could not be written back; it is "
                          "kept in " +
                              copy) +
                  quota);
  }
  EXPECT_EQ(listing("mnt"), (std::vector<std::string>{"LINKR01.txt", name}));
}

TEST_F(Mounts, AFullDiskStopsTheOverwriteBeforeItBegins) {
  // No blocks kept back for root, who runs this test.
  mount_image(8, "mkfs.ext4 -q -m 0", "mount -o loop");
  if (!mounted_) return;
  // The converted file is longer than the original, so it needs more room.
  const std::string original = made_map(60000, {false, "0.0"});
  put("mnt/" + name, original);
  fs::create_hard_link(dir_ / "mnt" / name, dir_ / "mnt" / "LINKR01.txt");
  (void)shell("dd if=/dev/zero of=" + (dir_ / "mnt" / "fill").string() +
              " bs=64k");
  const outcome result = convert();
  EXPECT_EQ(result.output, not_written);
  // Nothing was written, so there is nothing to say of the original.
  EXPECT_EQ(result.errors, reason_line(shown, "No space left on device"));
  EXPECT_TRUE(same_text(bytes("mnt/" + name), original));
  EXPECT_TRUE(own_copies().empty());
}

TEST_F(Mounts, ConvertsOnFatAndSeesASameSizeEditItsTimesCannotShow) {
  if (!on_path("fusefat")) GTEST_SKIP() << "fusefat is not installed";
  // This machine's kernel may have no vfat; FUSE serves FAT wherever.
  mount_image(16, "mkfs.vfat", "fusefat -o rw+");
  if (!mounted_) return;
  undo_.back() = "umount -l " + (dir_ / "mnt").string();

  // An edit that keeps the size, made in place while the program is held
  // once it has synced its fresh file, within the two seconds that FAT's
  // times cannot tell apart: by then the program has read the map file
  // through.
  if (!on_path("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string original = made_map(40000);
  put("mnt/" + name, original);
  const std::string edit = "Edit";
  const std::size_t at = original.size() - 6;
  std::string edited = original;
  edited.replace(at, edit.size(), edit);
  launch how;
  how.error_file = (dir_ / "tmp" / "errors").string();
  const std::string calls = (dir_ / "tmp" / "calls").string();
  const held_call held{"fsync", calls, ""};
  how.prefix = held.words();
  child_process program(command({"mnt/" + name}, how), dir_, how);
  EXPECT_TRUE(held.reached());
  const int fd = open((dir_ / "mnt" / name).c_str(), O_WRONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, edit.data(), edit.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(edit.size()));
  close(fd);
  held.release();
  const outcome result = program.wait();
  EXPECT_EQ(result.output, not_written);
  EXPECT_EQ(
      bytes("tmp/errors"),
      reason_line(shown, "the file changed while it was being converted"));
  EXPECT_TRUE(same_text(bytes("mnt/" + name), edited));

  // Without that edit, the file converts, although FAT can give a file
  // neither owner nor mode.
  EXPECT_EQ(convert().output, updated);
  EXPECT_TRUE(same_text(bytes("mnt/" + name), converted(edited)));
  EXPECT_EQ(listing("mnt"), std::vector<std::string>{name});
  // So does a map file of a real size, which the driver hands zeros to the
  // descriptor that read it once the file has been opened again for the
  // run's lock.
  const std::string small = "SMALR01.txt";
  put("mnt/" + small, example1);
  EXPECT_EQ(convert("mnt/" + small).output, updated);
  EXPECT_EQ(bytes("mnt/" + small), example1_converted);
  EXPECT_EQ(listing("mnt"), (std::vector<std::string>{small, name}));
  // With a backup, on a file system with neither links nor a rename that
  // refuses to replace: the backup takes the series' next name, and nothing
  // that is there is replaced.
  const std::string other = "OTHRR01.txt";
  for (const char* backup : {".bak", ".bak.1"}) {
    // The driver does not cut a file that is opened to be written anew.
    fs::remove(dir_ / "mnt" / other);
    put("mnt/" + other, example1);
    EXPECT_EQ(run({"-b", "mnt/" + other}).output, updated) << backup;
    EXPECT_EQ(bytes("mnt/" + other), example1_converted) << backup;
    EXPECT_EQ(bytes("mnt/" + other + backup), example1) << backup;
  }
  EXPECT_EQ(listing("mnt"),
            (std::vector<std::string>{other, other + ".bak", other + ".bak.1",
                                      small, name}));
}

// The modification time of mnt/NAME.
timespec modified(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mtim;
}

// Sets the modification time of `path` to 2020-03-04 05:06:07.5.
void date_file(const fs::path& path) {
  const std::array<timespec, 2> times = {timespec{0, UTIME_OMIT},
                                         timespec{1583298367, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0) << path;
}

TEST_F(Mounts, KeepsTheDateExactlyOnExt4AndToTwoSecondsOnFat) {
  mount_image(8, "mkfs.ext4 -q", "mount -o loop");
  if (!mounted_) return;
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-k", "mnt/" + name},
        std::vector<std::string>{"-k", "-b", "mnt/" + name}}) {
    put("mnt/" + name, example1);
    date_file(dir_ / "mnt" / name);
    const timespec before = modified(dir_ / "mnt" / name);
    const outcome result = run(words);
    EXPECT_EQ(result.output, updated);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(bytes("mnt/" + name), example1_converted);
    const timespec after = modified(dir_ / "mnt" / name);
    EXPECT_EQ(after.tv_sec, before.tv_sec);
    EXPECT_EQ(after.tv_nsec, before.tv_nsec);
    if (words.size() == 3) {
      const timespec kept = modified(dir_ / "mnt" / (name + ".bak"));
      EXPECT_EQ(kept.tv_sec, before.tv_sec);
      EXPECT_EQ(kept.tv_nsec, before.tv_nsec);
      fs::remove(dir_ / "mnt" / (name + ".bak"));
    }
  }
  ASSERT_TRUE(shell("umount " + (dir_ / "mnt").string()));
  undo_.pop_back();
  mounted_ = false;

  if (!on_path("fusefat")) GTEST_SKIP() << "fusefat is not installed";
  const std::string image = (dir_ / "image").string();
  ASSERT_TRUE(shell("rm -f " + image));
  mount_image(16, "mkfs.vfat", "fusefat -o rw+");
  if (!mounted_) return;
  const std::string original = made_map(2000);
  put("mnt/" + name, original);
  date_file(dir_ / "mnt" / name);
  const timespec before = modified(dir_ / "mnt" / name);
  const outcome result = run({"-k", "mnt/" + name});
  EXPECT_EQ(result.output, updated);
  EXPECT_TRUE(same_text(bytes("mnt/" + name), converted(original)));
  // FAT keeps even seconds, so the map file's date is one it can hold, and
  // it is kept. But fusefat dates a file anew as it writes it out, which on
  // a busy machine may come a step later than the run: then standard error
  // says the date was not kept, and never is silent about it.
  const timespec after = modified(dir_ / "mnt" / name);
  EXPECT_EQ(after.tv_sec % 2, 0);
  if (after.tv_sec == before.tv_sec) {
    EXPECT_EQ(result.errors, "");
  } else {
    const std::string rounded = reason_line(
        "mnt/" + name,
        "the converted file's date is kept to the step that this file system "
        "keeps dates to (two seconds on FAT), not to the map file's exact "
        "time");
    const std::string lost = reason_line(
        "mnt/" + name,
        "the converted file's date could not be kept: this file system gave "
        "it a date of its own");
    EXPECT_TRUE(result.errors == rounded || result.errors == lost)
        << result.errors;
  }

  // A map file on a disk with exact times, written to FAT: the new file's
  // date is the nearest FAT holds, and standard error says so; or, where
  // the file system gives the file a date of its own, as FAT through FUSE
  // does to a file it has not yet closed, that it could not be kept.
  put(name, original);
  date_file(dir_ / name);
  const outcome onto = run({"-k", "-n", name, "mnt/NEWR01.txt"});
  EXPECT_EQ(onto.output, new_file_written("mnt/NEWR01.txt"));
  const timespec near = modified(dir_ / "mnt" / "NEWR01.txt");
  if (std::abs(near.tv_sec - 1583298367) <= 1) {
    EXPECT_EQ(near.tv_sec % 2, 0);
    EXPECT_EQ(onto.errors,
              reason_line("mnt/NEWR01.txt",
                          "the converted file's date is kept to the step that "
                          "this file system keeps dates to (two seconds on "
                          "FAT), not to the map file's exact time"));
  } else {
    EXPECT_EQ(onto.errors,
              reason_line("mnt/NEWR01.txt",
                          "the converted file's date could not be kept: this "
                          "file system gave it a date of its own"));
  }
}

TEST_F(Mounts, ConvertsASingleFileBoundOverItsName) {
  put(name, example1);
  put("mnt/" + name, "placeholder");
  if (!shell("mount --bind " + (dir_ / name).string() + " " +
             (dir_ / "mnt" / name).string())) {
    GTEST_SKIP() << "this machine cannot bind a file over a name";
  }
  undo_.push_back("umount " + (dir_ / "mnt" / name).string());
  const outcome result = convert();
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(bytes("mnt/" + name), example1_converted);
  EXPECT_EQ(bytes(name), example1_converted);
  EXPECT_TRUE(own_copies().empty());
}

TEST_F(Mounts, ConvertsWhereNoProcIsMounted) {
  if (!on_path("unshare")) GTEST_SKIP() << "unshare is not installed";
  // The program runs where /proc is an empty folder, as in a bare chroot:
  // the file is reached by its entry instead.
  launch bare;
  bare.prefix = {"unshare",
                 "--mount",
                 "--propagation",
                 "private",
                 "sh",
                 "-c",
                 "mount -t tmpfs tmpfs /proc && exec \"$0\" \"$@\""};
  if (run({"--version"}, bare).status != 0) {
    GTEST_SKIP() << "this machine cannot give a process a /proc of its own";
  }
  // Replaced, and written in place under the lock where it has another name.
  for (const bool linked : {false, true}) {
    fs::remove_all(dir_ / "mnt");
    fs::create_directory(dir_ / "mnt");
    put(shown, example1);
    if (linked) fs::create_hard_link(dir_ / shown, dir_ / "mnt" / "LINK.txt");
    const outcome result = run({"-b", shown}, bare);
    EXPECT_EQ(result.output, updated) << linked;
    EXPECT_EQ(result.errors, "") << linked;
    EXPECT_EQ(bytes(shown), example1_converted) << linked;
    EXPECT_EQ(bytes(shown + ".bak"), example1) << linked;
  }
}

TEST_F(Mounts, ADryRunAgreesWithTheRunOnAFileThatMayOnlyGrowOrNotChange) {
  if (!on_path("chattr")) GTEST_SKIP() << "chattr is not installed";
  mount_image(8, "mkfs.ext4 -q -m 0", "mount -o loop");
  if (!mounted_) return;
  for (const char* flag : {"+a", "+i"}) {
    put("mnt/" + name, example1);
    const std::string file = (dir_ / "mnt" / name).string();
    ASSERT_TRUE(shell(std::string("chattr ") + flag + " " + file)) << flag;
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--dry-run", shown},
          std::vector<std::string>{shown},
          std::vector<std::string>{"-b", shown}}) {
      const outcome result = run(words);
      EXPECT_EQ(result.output, not_written) << flag << words[0];
      EXPECT_EQ(result.errors, reason_line(shown, "Operation not permitted"))
          << flag << words[0];
      EXPECT_EQ(result.status, 1) << flag << words[0];
    }
    ASSERT_TRUE(shell(std::string("chattr -") + (flag + 1) + " " + file));
    EXPECT_EQ(bytes(shown), example1) << flag;
    EXPECT_EQ(listing("mnt"), (std::vector<std::string>{name, "lost+found"}))
        << flag;
  }
}

TEST_F(Mounts, LeavesNothingInADirectoryThatKeepsEveryName) {
  if (!on_path("chattr")) GTEST_SKIP() << "chattr is not installed";
  put("mnt/" + name, example1);
  const std::string at = (dir_ / "mnt").string();
  if (!shell("chattr +a " + at)) {
    GTEST_SKIP() << "this file system has no append-only directories";
  }
  undo_.push_back("chattr -a " + at);

  // The recovery copy may go only to the runner's own folder; where that
  // cannot be had either (here, below a file), nothing is written.
  put("afile", "");
  const std::string own = (dir_ / "afile" / "state").string();
  launch nowhere;
  nowhere.prefix = {"env", "XDG_STATE_HOME=" + own};
  const outcome refused = run({shown}, nowhere);
  EXPECT_EQ(refused.output, not_written);
  EXPECT_EQ(refused.errors,
            reason_line(shown,
                        "no recovery copy of the original could be "
                        "made in " +
                            own + "/tanvex: Not a directory"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(bytes(shown), example1);
  EXPECT_EQ(listing("mnt"), std::vector<std::string>{name});

  // No backup can be kept there: it is refused before anything is made.
  const outcome no_backup = run({"-b", shown});
  EXPECT_EQ(no_backup.output, not_written);
  EXPECT_EQ(no_backup.errors,
            reason_line(shown + ".bak",
                        "cannot be made in a directory that keeps every "
                        "name given in it"));
  EXPECT_EQ(no_backup.status, 1);
  EXPECT_EQ(bytes(shown), example1);
  EXPECT_EQ(listing("mnt"), std::vector<std::string>{name});
  EXPECT_TRUE(own_copies().empty());

  const outcome result = convert();
  EXPECT_EQ(result.output, updated);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(bytes(shown), example1_converted);
  EXPECT_EQ(listing("mnt"), std::vector<std::string>{name});
  EXPECT_TRUE(own_copies().empty());
}

}  // namespace
}  // namespace tanvex::testing
