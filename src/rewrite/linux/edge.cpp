// What the parts of the Linux file edge share: writing all of a text, fresh
// names, links, the backup's name, the lock that one run holds, and
// directory syncs.
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include <ctime>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <unistd.h>

#include "rewrite/linux/edge.h"

namespace tanvex::rewrite::edge {

bool write_all(int fd, std::string_view bytes, failure& why) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return failed(why);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string random_name(std::string_view prefix, std::string_view suffix) {
  std::array<unsigned char, 10> random{};
  if (getrandom(random.data(), random.size(), 0) !=
      static_cast<ssize_t>(random.size())) {
    return {};
  }
  std::string name(prefix);
  for (const unsigned char r : random) {
    name += "abcdefghijklmnopqrstuvwxyz0123456789"[r % 36];
  }
  name += suffix;
  return name;
}

bool link_file(int fd, int dir, const char* name) {
  if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
  // Linking by the descriptor itself asks for a privilege; its name under
  // /proc does not.
  std::array<char, 32> self{};
  (void)std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self.data(), dir, name, AT_SYMLINK_FOLLOW) == 0;
}

std::string backup_name(const entry& at) {
  return at.name + ".bak";
}

std::string backup_shown(const entry& at) {
  return std::string(directory_part(at.shown)) + backup_name(at);
}

bool backup_may_go(const entry& at, bool& there, failure& why) {
  struct stat backup {};
  there = false;
  if (fstatat(at.dir.get(), backup_name(at).c_str(), &backup,
              AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    why = failed_call();
    why.about = backup_shown(at);
    return false;
  }
  if (!S_ISREG(backup.st_mode)) {
    why = failure::because(failure::kind::backup_not_regular);
    why.place = backup_shown(at);
    return false;
  }
  // In a sticky directory only the backup's owner, the directory's, or a
  // user with the privilege may replace it: known now, before anything is
  // written, rather than at the last step.
  struct stat dir {};
  if (fstat(at.dir.get(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 &&
      geteuid() != 0 && backup.st_uid != geteuid() && dir.st_uid != geteuid()) {
    why = failure::of_call(EPERM);
    why.about = backup_shown(at);
    return false;
  }
  there = true;
  return true;
}

bool rename_away(int dir, const char* from, int to_dir, const char* to) {
  if (renameat(dir, from, to_dir, to) != 0) return false;
  // Two names of one file: the rename did nothing, and the old name would
  // stay as a second name of the backup.
  struct stat left {};
  struct stat named {};
  if (fstatat(dir, from, &left, AT_SYMLINK_NOFOLLOW) == 0 &&
      fstatat(to_dir, to, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(left, named)) {
    (void)unlinkat(dir, from, 0);
  }
  return true;
}

bool append_only(const entry& at) {
  const descriptor dir(
      openat(at.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  return dir.get() >= 0 && ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & FS_APPEND_FL) != 0;
}

bool lock_file(const opened_file& file, failure& why) {
  // A run holds the lock for as long as it takes to write a map file and
  // sync it: a second run waits that long, then stops rather than hang.
  constexpr int tries = 200;
  constexpr timespec pause{0, 10'000'000};  // 10 ms
  for (int i = 0; i < tries; ++i) {
    if (flock(file.fd(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    // A file system without these locks (some network ones) has no other
    // run to wait for that the program could see.
    if (errno != EWOULDBLOCK) return true;
    (void)nanosleep(&pause, nullptr);
  }
  return failed(why, failure::kind::busy);
}

bool may_replace_in_shared_directory(const entry& at, const struct stat& file,
                                     failure& why) {
  // 0: off; 1: directories that all may write; 2: and those that a group
  // may write.
  int level = 0;
  const descriptor setting(
      open("/proc/sys/fs/protected_regular", O_RDONLY | O_CLOEXEC));
  char value = '0';
  if (setting.get() >= 0 && read(setting.get(), &value, 1) == 1) {
    level = value - '0';
  }
  struct stat dir {};
  if (level <= 0 || fstat(at.dir.get(), &dir) != 0 ||
      (dir.st_mode & S_ISVTX) == 0 || file.st_uid == dir.st_uid ||
      file.st_uid == geteuid()) {
    return true;
  }
  if ((dir.st_mode & S_IWOTH) != 0 ||
      (level >= 2 && (dir.st_mode & S_IWGRP) != 0)) {
    why = failure::of_call(EACCES);
    return false;
  }
  return true;
}

bool sync_directory(int dir, failure& why) {
  const descriptor fd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || fsync(fd.get()) != 0) return failed(why);
  return true;
}

}  // namespace tanvex::rewrite::edge
