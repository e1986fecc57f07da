// What a copy of the map file takes from it on Linux: the fresh file takes
// everything the old one carries (owner, group, access control list, mode,
// extended attributes), and a copy of the original takes its permissions.
#include <cerrno>

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "rewrite/linux/edge.h"

namespace tanvex::rewrite::edge {

namespace {

constexpr mode_t group_bits = 070;

// Whether the open file `fd` has an access control list beyond its mode. A
// file system without them, or a file without one, has none; where the system
// cannot tell, the ACL is copied as if there were one.
bool has_acl(int fd) {
  return fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0 ||
         (errno != ENODATA && errno != ENOTSUP);
}

}  // namespace

outcome take_over(const opened_file& file, int fd, failure& why) {
  const struct stat& seen = file.state().seen;
  struct stat given {};
  if (fstat(fd, &given) != 0) {
    why = failed_call();
    return outcome::failed;
  }
  // A fresh file that is already the old one's owner's and group's is not
  // given them again: some file systems cannot give owners at all.
  if ((given.st_uid != seen.st_uid || given.st_gid != seen.st_gid) &&
      fchown(fd, seen.st_uid, seen.st_gid) != 0) {
    // Not the user's to give: the file is written into instead.
    const bool not_allowed = errno == EPERM;
    why = failed_call();
    return not_allowed ? outcome::in_place : outcome::failed;
  }
  // The fresh file may have taken a default ACL from the directory; the old
  // file's own ACL, or its bare mode, takes its place. Where neither file has
  // an ACL, the mode is all there is to give.
  // A mode that is already the old file's is not given again either.
  const bool bare = !has_acl(file.state().fd) && !has_acl(fd);
  // The system may clear a setgid bit that the user may not set, so the
  // mode is looked at again where the old one has a bit beyond the
  // permissions; the permissions themselves are given as asked.
  const bool special = (seen.st_mode & 07000) != 0;
  if ((!bare && perm_copy_fd("", file.state().fd, "", fd, nullptr) != 0) ||
      ((!bare || given.st_mode != seen.st_mode) &&
       fchmod(fd, seen.st_mode & 07777) != 0) ||
      (special && fstat(fd, &given) != 0)) {
    why = failed_call();
    return outcome::failed;
  }
  if (special && given.st_mode != seen.st_mode) return outcome::in_place;
  // An old file with no extended attributes has none to copy.
  const ssize_t names = flistxattr(file.state().fd, nullptr, 0);
  if (names != 0 &&
      attr_copy_fd("", file.state().fd, "", fd, nullptr, nullptr) != 0) {
    return outcome::in_place;
  }
  return outcome::done;
}

void bare_mode(int fd, mode_t mode) {
  // A copy that has no ACL has none to take away; a mode that cannot be set
  // leaves the copy as narrow as it was made (0600).
  (void)fremovexattr(fd, "system.posix_acl_access");
  (void)fchmod(fd, mode);
}

void give_permissions(int file, int fd, mode_t mode, mode_t bits,
                      bool group_kept) {
  if (!group_kept) {
    bare_mode(fd, mode & bits & ~group_bits);
    return;
  }
  if (perm_copy_fd("", file, "", fd, nullptr) == 0 &&
      fchmod(fd, mode & bits) == 0) {
    return;
  }
  bare_mode(fd, 0600);
}

}  // namespace tanvex::rewrite::edge
