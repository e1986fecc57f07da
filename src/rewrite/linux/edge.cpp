// What the parts of the Linux file edge share: writing all of a text, and a
// new text synced into a fresh file, fresh names, links, the backup's name,
// the lock that one run holds, and directory syncs.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include <dirent.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rewrite/backup_series.h"
#include "rewrite/linux/edge.h"
#include "rewrite/same_text.h"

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

namespace {

// How much of a new text is written before the disk is asked to start on
// it: a map file of a real size is written whole before then, and its one
// sync does it all; a larger text is on its way to the disk as the rest is
// written, so that the sync waits for less.
constexpr std::uint64_t early_writeback = std::uint64_t{1} << 18;

}  // namespace

bool write_synced(int fd, const content& write, const opened_file* file,
                  bool& same, const opened_file* date_of, failure& why,
                  date_remarks& told) {
  same_text_as held(file);
  std::uint64_t written = 0;
  std::uint64_t started = 0;
  const auto put = [fd, &held, &written, &started](std::string_view piece,
                                                   failure& refused) {
    held.take(piece);
    if (!write_all(fd, piece, refused)) return false;
    written += piece.size();
    // A text still the file's own may never be kept, so it is not started.
    // The call only hints: the sync makes sure of it all the same.
    if (!held.same_so_far() && written - started >= early_writeback) {
      (void)sync_file_range(fd, static_cast<off_t>(started),
                            static_cast<off_t>(written - started),
                            SYNC_FILE_RANGE_WRITE);
      started = written;
    }
    return true;
  };
  if (!write(put, why)) return false;
  same = held.same();
  // A text that is the file's own is not put in place, so it need not reach
  // the disk: the fresh file goes again.
  if (same) return true;
  if (fsync(fd) != 0) return failed(why);
  // The date is set once the text is on the disk, which a file system
  // behind FUSE may date as it writes it, and synced in its turn.
  if (date_of != nullptr) {
    keep_date(fd, date_of, told);
    if (fsync(fd) != 0) return failed(why);
  }
  return true;
}

bool fresh_name_free(const entry& at, failure& why) {
  const std::string fresh = fresh_name(at.name);
  struct stat there {};
  if (fstatat(at.dir.get(), fresh.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    return true;
  }
  why = failure::because(failure::kind::in_the_way);
  why.path = shown_beside(at.shown, fresh);
  return false;
}

bool link_file(int fd, int dir, const char* name, failure& why) {
  if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
  // Linking by the descriptor itself asks for a privilege, and fails as if
  // there were no file without it; its name under /proc does not.
  if (errno != ENOENT && errno != EPERM) return failed(why);
  std::array<char, 32> self{};
  (void)std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self.data(), dir, name, AT_SYMLINK_FOLLOW) == 0 ||
         failed(why);
}

std::string backup_name(const entry& at, unsigned number) {
  std::string name = at.name + ".bak";
  if (number > 0) name.append(".").append(std::to_string(number));
  return name;
}

unsigned first_free_backup(const entry& at) {
  struct stat there {};
  if (fstatat(at.dir.get(), backup_name(at, 0).c_str(), &there,
              AT_SYMLINK_NOFOLLOW) != 0 &&
      errno == ENOENT) {
    return 0;
  }
  const int fd = openat(at.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* const listing = fd < 0 ? nullptr : fdopendir(fd);
  if (listing == nullptr) {
    if (fd >= 0) (void)::close(fd);
    // A directory that cannot be listed is asked name by name.
    unsigned number = 1;
    while (fstatat(at.dir.get(), backup_name(at, number).c_str(), &there,
                   AT_SYMLINK_NOFOLLOW) == 0) {
      ++number;
    }
    return number;
  }
  long highest = 0;
  while (const dirent* const found = readdir(listing)) {
    highest = std::max(highest,
                       backup_series::number_of<char>(found->d_name, at.name));
  }
  (void)closedir(listing);
  return static_cast<unsigned>(highest) + 1;
}

bool append_only(const entry& at) {
  // Asked of the directory as a path, which needs no right to read it; a
  // file system that does not say is asked for its flags.
  struct statx status {};
  if (statx(at.dir.get(), "", AT_EMPTY_PATH, 0, &status) == 0 &&
      (status.stx_attributes_mask & STATX_ATTR_APPEND) != 0) {
    return (status.stx_attributes & STATX_ATTR_APPEND) != 0;
  }
  const descriptor dir(
      openat(at.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return true;  // cannot tell
  int flags = 0;
  return ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & FS_APPEND_FL) != 0;
}

namespace {

// The byte that every run of the program locks for writing, so that two
// runs meet there: far past any map file's end. Every byte before it is
// locked for reading, which meets the lock of another program that writes
// the file, and no reader's lock.
constexpr off_t run_byte = std::numeric_limits<off_t>::max() - 1;

// The descriptor that holds a run's lock until the program ends.
descriptor held_lock;  // NOLINT(cert-err58-cpp)

// Locks `length` bytes from `start` of `fd` as `type`, for as long as the
// descriptor is open. False where another lock meets it, with `met` holding
// that lock (or `error` EINTR where it went meanwhile), or where the system
// gives no such lock, with `error` saying why.
bool lock_range(int fd, short type, off_t start, off_t length,
                struct flock& met, int& error) {
  struct flock wanted {};
  wanted.l_type = type;
  wanted.l_whence = SEEK_SET;
  wanted.l_start = start;
  wanted.l_len = length;
  if (fcntl(fd, F_OFD_SETLK, &wanted) == 0) return true;
  error = errno;
  met = wanted;
  if ((error == EAGAIN || error == EACCES) &&
      fcntl(fd, F_OFD_GETLK, &met) == 0 && met.l_type == F_UNLCK) {
    error = EINTR;
  }
  return false;
}

// Whether a lock that met the run's byte is another run's own.
bool is_a_run(const struct flock& met) {
  return met.l_type == F_WRLCK && met.l_start == run_byte && met.l_len == 1;
}

}  // namespace

lock_taken lock_file(const opened_file& file, const entry& at, lock_hold hold,
                     failure& why) {
  // The file itself, opened again for writing through the descriptor that
  // read it, so that it is the very file that was read; without /proc, by
  // its entry, which must then hold that file.
  constexpr int flags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  std::array<char, 32> self{};
  (void)std::snprintf(self.data(), self.size(), "/proc/self/fd/%d",
                      file.state().fd);
  descriptor fd(open(self.data(), flags));
  if (fd.get() < 0 && errno == ENOENT) {
    fd = descriptor(openat(at.dir.get(), at.name.c_str(), flags | O_NOFOLLOW));
  }
  struct stat opened {};
  if (fd.get() < 0 || fstat(fd.get(), &opened) != 0) {
    why = failed_call();
    return lock_taken::failed;
  }
  if (!same_file(opened, file.state().seen)) {
    why = failure::because(failure::kind::moved);
    return lock_taken::failed;
  }
  // A run holds the lock for as long as it takes to write a map file and
  // sync it: a second run waits that long, then stops rather than hang.
  constexpr int tries = 200;
  constexpr timespec pause{0, 10'000'000};  // 10 ms
  failure::kind meets = failure::kind::busy;
  for (int i = 0; i < tries; ++i) {
    struct flock met {};
    int error = 0;
    if (lock_range(fd.get(), F_WRLCK, run_byte, 1, met, error) &&
        lock_range(fd.get(), F_RDLCK, 0, run_byte, met, error)) {
      if (hold == lock_hold::to_the_end) held_lock = std::move(fd);
      return lock_taken::held;
    }
    if (error != EAGAIN && error != EACCES && error != EINTR) {
      // A file system without these locks (some network ones) has none to
      // hold: the caller decides what may be done without.
      why = failure::of_call(static_cast<unsigned long>(error));
      why.what = failure::kind::no_lock;
      return lock_taken::unheld;
    }
    // A reader's lock over the run's byte (a lock of the whole file, held
    // by a user who may only read it) is no writer's: no lock can be had,
    // as on a file system without locks, and nothing is waited for. A run's
    // own lock there is a write lock.
    if (error != EINTR && met.l_type == F_RDLCK) {
      why = failure::because(failure::kind::read_locked);
      return lock_taken::unheld;
    }
    if (error != EINTR) {
      meets = is_a_run(met) ? failure::kind::busy : failure::kind::locked;
    }
    // Nothing is held while waiting: the run's byte, where it was locked,
    // is let go.
    struct flock none {};
    none.l_type = F_UNLCK;
    none.l_whence = SEEK_SET;
    // Letting go of a lock, and a pause cut short, cannot fail in a way
    // that matters: the next try asks again.
    (void)fcntl(fd.get(), F_OFD_SETLK, &none);
    (void)nanosleep(&pause, nullptr);
  }
  why = failure::because(meets);
  return lock_taken::failed;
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
  if (fsync(dir) == 0) return true;
  // A directory held for its name alone (O_PATH) is opened to be synced.
  if (errno != EBADF) return failed(why);
  const descriptor fd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || fsync(fd.get()) != 0) return failed(why);
  return true;
}

void keep_date(int fd, const opened_file* date_of, date_remarks& told) {
  if (date_of == nullptr) return;
  const timespec wanted = date_of->state().seen.st_mtim;
  // The access time is left as the writing made it.
  const std::array<timespec, 2> times = {timespec{0, UTIME_OMIT}, wanted};
  if (futimens(fd, times.data()) != 0) {
    told.refused(static_cast<unsigned long>(errno));
    return;
  }
  struct stat now {};
  if (fstat(fd, &now) != 0 || same_time(now.st_mtim, wanted)) return;
  const time_t set = now.st_mtim.tv_sec;
  told.shows_apart(
      static_cast<std::uint64_t>(set > wanted.tv_sec ? set - wanted.tv_sec
                                                     : wanted.tv_sec - set),
      2);
}

}  // namespace tanvex::rewrite::edge
