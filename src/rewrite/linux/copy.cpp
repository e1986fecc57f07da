// A copy of the original text on the disk: the recovery copy of a file
// written in place, and the backup.
#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "rewrite/backup_series.h"
#include "rewrite/linux/copy.h"
#include "rewrite/linux/edge.h"

namespace tanvex::rewrite::edge {

namespace {

// Copies the first `size` bytes of `from` into `to`: shared on the disk
// where the file system can share them, else copied by the kernel, else
// read and written.
bool copy_bytes(int from, int to, std::uint64_t size, failure& why) {
  if (ioctl(to, FICLONE, from) == 0) {
    return ftruncate(to, static_cast<off_t>(size)) == 0 || failed(why);
  }
  const auto end = static_cast<off_t>(size);
  off_t at = 0;
  while (at < end) {
    const ssize_t copied = copy_file_range(
        from, &at, to, nullptr, static_cast<std::size_t>(end - at), 0);
    if (copied > 0) continue;
    if (copied == 0) return failed(why, failure::kind::changed);
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS &&
        errno != EOPNOTSUPP && errno != EBADF) {
      return failed(why);
    }
    break;
  }
  // What the kernel did not copy is read and written here, from where it
  // stopped.
  if (lseek(to, at, SEEK_SET) < 0) return failed(why);
  std::array<char, std::size_t{1} << 16> buffer{};
  while (at < end) {
    const std::size_t wanted =
        std::min(buffer.size(), static_cast<std::size_t>(end - at));
    const ssize_t got = pread(from, buffer.data(), wanted, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(why);
    if (got == 0) return failed(why, failure::kind::changed);
    if (!write_all(to, {buffer.data(), static_cast<std::size_t>(got)}, why)) {
      return false;
    }
    at += got;
  }
  return true;
}

// Whether `error`, from a link or a rename that must not replace, says that
// the name is taken.
bool taken(int error) {
  return error == EEXIST || error == ENOTEMPTY;
}

// Renames `from` to `to` in `dir`, on a file system that has no rename that
// refuses to replace (FAT through FUSE): `to` is first made, empty, as the
// copy's own, which fails where the name is taken, and the rename replaces
// only that. Where the rename fails, the empty file goes again; `error` is
// then the failed call's.
bool rename_over_own(int dir, const char* from, const char* to, int& error) {
  const descriptor own(openat(
      dir, to, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat made {};
  if (own.get() < 0 || fstat(own.get(), &made) != 0) {
    error = errno;
    return false;
  }
  if (renameat(dir, from, dir, to) == 0) return true;
  error = errno;
  struct stat named {};
  if (fstatat(dir, to, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(named, made)) {
    (void)unlinkat(dir, to, 0);
  }
  return false;
}

}  // namespace

original_copy::~original_copy() {
  // A copy that cannot be removed now stays: it holds the original, and no
  // more can be done for it here.
  (void)remove();
}

bool original_copy::write_copy(int dir, kind what, const opened_file& file,
                               const std::string_view* original, descriptor& fd,
                               failure& why, const entry* of) {
  why = {};
  name_.clear();
  const bool temporary = what == kind::temporary;
  // Made the owner's alone, until it takes the file's own permissions.
  fd = descriptor(openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return failed(why);
    }
    const std::string name = copy_name(file);
    fd = descriptor(openat(dir, name.c_str(),
                           O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC,
                           0600));
    if (fd.get() < 0) return failed(why);
    dir_ = descriptor(fcntl(dir, F_DUPFD_CLOEXEC, 0));
    name_ = name;
  }
  if (fstat(fd.get(), &made_) != 0) return failed(why);
  const struct stat& seen = file.state().seen;
  // Beside the file, the file's owner may read the copy that stderr points
  // to. A user who may not give it the file's owner gives it the file's
  // group where it may.
  bool owner_kept = false;
  bool group_kept = false;
  if (!temporary) {
    owner_kept = fchown(fd.get(), seen.st_uid, seen.st_gid) == 0;
    group_kept = owner_kept ||
                 fchown(fd.get(), static_cast<uid_t>(-1), seen.st_gid) == 0;
  }
  const bool written =
      original != nullptr
          ? write_all(fd.get(), *original, why)
          : copy_bytes(file.state().fd, fd.get(),
                       static_cast<std::uint64_t>(seen.st_size), why);
  if (!written) return false;
  // After the text, as writing it would clear a setuid or setgid bit, and
  // set the times anew.
  if (temporary) {
    bare_mode(fd.get(), 0600);
  } else {
    const bool backup = what == kind::backup;
    give_permissions(file.state().fd, fd.get(), seen.st_mode,
                     backup && owner_kept ? 07777 : 0777, group_kept);
    if (backup) {
      // The backup keeps what it can of the file's attributes and times; the
      // text, which it must keep, is checked on its own.
      (void)attr_copy_fd("", file.state().fd, "", fd.get(), nullptr, nullptr);
      const std::array<timespec, 2> times = {seen.st_atim, seen.st_mtim};
      (void)futimens(fd.get(), times.data());
    }
  }
  // A file system that keeps no such record leaves the copy without it: a
  // later run then tells it as a copy of a file of that device and inode.
  const std::string of_path = of == nullptr ? std::string() : whole_path(*of);
  if (!of_path.empty()) {
    (void)fsetxattr(fd.get(), copy_of_attribute, of_path.data(), of_path.size(),
                    0);
  }
  return fsync(fd.get()) == 0 || failed(why);
}

bool original_copy::make_recovery(int dir, const std::string& shown,
                                  copy_folder in, const opened_file& file,
                                  const entry& at, std::string_view original,
                                  failure& why) {
  descriptor fd;
  if (!write_copy(dir,
                  in == copy_folder::own ? kind::temporary : kind::recovery,
                  file, &original, fd, why, &at)) {
    return not_made(shown);
  }
  if (name_.empty()) {
    const std::string name = copy_name(file);
    if (!link_file(fd.get(), dir, name.c_str(), why)) return false;
    dir_ = descriptor(fcntl(dir, F_DUPFD_CLOEXEC, 0));
    name_ = name;
  }
  path_ = shown + name_;
  return ((fd.close() || failed(why)) && sync_directory(dir, why)) ||
         not_made(shown);
}

bool original_copy::not_made(const std::string& shown) {
  if (name_.empty()) return false;
  const std::string there = shown + name_;
  if (!remove()) {
    left_behind_ = there;
    name_.clear();
  }
  return false;
}

bool original_copy::make_backup(const entry& at, const opened_file& file,
                                const std::string_view* original,
                                failure& why) {
  const int dir = at.dir.get();
  descriptor fd;
  if (!write_copy(dir, kind::backup, file, original, fd, why)) return false;
  // Named from the copy itself where it has no name yet, else from the name
  // it was made under, which then goes; where the file system has no links,
  // by a rename that does not replace.
  const std::string made_under = name_;
  constexpr unsigned most = backup_series::highest_number + 1;
  for (unsigned number = first_free_backup(at); number < most; ++number) {
    const std::string name = backup_name(at, number);
    bool named = false;
    int error = 0;
    if (made_under.empty()) {
      failure refused;
      named = link_file(fd.get(), dir, name.c_str(), refused);
      error = static_cast<int>(refused.code);
    } else {
      named = linkat(dir, made_under.c_str(), dir, name.c_str(), 0) == 0;
      error = errno;
      if (!named && !taken(error)) {
        named = renameat2(dir, made_under.c_str(), dir, name.c_str(),
                          RENAME_NOREPLACE) == 0;
        error = errno;
        if (!named && without_flags(error)) {
          named = rename_over_own(dir, made_under.c_str(), name.c_str(), error);
        }
        if (named) name_.clear();
      }
    }
    if (named) {
      // The name it was made under goes; where it cannot, it is told.
      if (!name_.empty() && unlinkat(dir, name_.c_str(), 0) != 0) {
        left_behind_ = shown_beside(at.shown, name_);
      }
      dir_ = descriptor(fcntl(dir, F_DUPFD_CLOEXEC, 0));
      name_ = name;
      path_ = shown_beside(at.shown, name);
      return (fd.close() || failed(why)) && sync_directory(dir, why);
    }
    if (!taken(error)) {
      why = failure::of_call(static_cast<unsigned long>(error));
      return false;
    }
  }
  why = failure::of_call(EEXIST);
  return false;
}

bool original_copy::remove() {
  if (name_.empty()) return true;
  // Only the copy itself goes: not whatever another program may have put
  // under its name meanwhile.
  struct stat named {};
  if (fstatat(dir_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(named, made_) && unlinkat(dir_.get(), name_.c_str(), 0) != 0) {
    return false;
  }
  name_.clear();
  return true;
}

bool make_backup(const opened_file& file, const entry& at,
                 const std::string_view* original, original_copy& copy,
                 failure& why) {
  if (copy.make_backup(at, file, original, why)) return true;
  why.what = failure::kind::no_backup;
  const std::string_view folder = directory_part(at.shown);
  why.path = folder.empty() ? std::string(1, '.') : std::string(folder);
  return false;
}

void keep_backup(original_copy& copy, const entry& at, remarks& told) {
  copy.keep();
  const std::string first = shown_beside(at.shown, backup_name(at, 0));
  if (copy.path() != first) {
    told.backup_in_series = copy.path();
    told.first_backup = first;
  }
  if (!copy.left_behind().empty()) told.copy_left = copy.left_behind();
}

}  // namespace tanvex::rewrite::edge
