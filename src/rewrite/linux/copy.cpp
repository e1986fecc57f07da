// A copy of the original text on the disk: the recovery copy of a file
// written in place, and a backup that is not the old file itself.
#include <array>
#include <cerrno>
#include <string>

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "rewrite/linux/edge.h"

namespace tanvex::rewrite::edge {

namespace {

// Gives the copy `fd` the permissions of the open file `file`: its own
// access control list and the bits of its mode in `bits`, never the
// directory's default. Where the list cannot be given, the copy is left the
// owner's alone.
void give_permissions(int file, int fd, mode_t mode, mode_t bits) {
  if (perm_copy_fd("", file, "", fd, nullptr) == 0 &&
      fchmod(fd, mode & bits) == 0) {
    return;
  }
  // Without an access control list of its own, what it took from the
  // directory goes, and the mode alone is the owner's.
  (void)fremovexattr(fd, "system.posix_acl_access");
  (void)fchmod(fd, 0600);
}

}  // namespace

original_copy::~original_copy() {
  if (!name_.empty()) (void)unlinkat(dir_.get(), name_.c_str(), 0);
}

bool original_copy::make_in(int dir, const std::string& shown,
                            const opened_file& file, std::string_view original,
                            kind what, failure& why) {
  why = {};
  const std::string name = random_name(".tanvex-", ".orig");
  if (name.empty()) return failed(why);
  // Made the owner's alone, until it takes the file's own permissions.
  descriptor fd(openat(dir, name.c_str(),
                       O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                       0600));
  if (fd.get() < 0) return failed(why);
  const struct stat& seen = file.seen();
  // The file's owner may read the copy that stderr points to. A user who may
  // not give it the file's owner gives it the file's group where it may, and
  // keeps it otherwise.
  const bool owner_kept = fchown(fd.get(), seen.st_uid, seen.st_gid) == 0;
  const bool group_kept =
      owner_kept || fchown(fd.get(), static_cast<uid_t>(-1), seen.st_gid) == 0;
  static_cast<void>(group_kept);
  bool made = write_all(fd.get(), original, why);
  if (made) {
    // After the text, as writing it would clear a setuid or setgid bit, and
    // set the times anew.
    const bool backup = what == kind::backup;
    give_permissions(file.fd(), fd.get(), seen.st_mode,
                     backup && owner_kept ? 07777 : 0777);
    if (backup) {
      (void)attr_copy_fd("", file.fd(), "", fd.get(), nullptr, nullptr);
      const std::array<timespec, 2> times = {seen.st_atim, seen.st_mtim};
      (void)futimens(fd.get(), times.data());
    }
    made = fsync(fd.get()) == 0 && fd.close() && sync_directory(dir, why);
  }
  if (!made) {
    if (why.code == 0) why = failed_call();
    (void)unlinkat(dir, name.c_str(), 0);
    return false;
  }
  dir_ = descriptor(fcntl(dir, F_DUPFD_CLOEXEC, 0));
  name_ = name;
  path_ = shown + name;
  return true;
}

bool original_copy::become_backup(const entry& at, failure& why) {
  if (!rename_away(dir_.get(), name_.c_str(), at.dir.get(),
                   backup_name(at).c_str())) {
    why = failed_call();
    why.about = backup_shown(at);
    why.kept_in = path_;
    keep();
    return false;
  }
  name_.clear();
  path_ = backup_shown(at);
  failure unsynced;
  (void)sync_directory(at.dir.get(), unsynced);
  return true;
}

bool original_copy::remove() {
  if (name_.empty()) return true;
  if (unlinkat(dir_.get(), name_.c_str(), 0) != 0) return false;
  name_.clear();
  return true;
}

}  // namespace tanvex::rewrite::edge
