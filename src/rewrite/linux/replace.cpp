// The rewrite of a file on Linux, and the choice between its two ways:
// a fresh file renamed over the old one, or the new text written into the
// file itself.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rewrite/linux/edge.h"
#include "rewrite/rewrite.h"

namespace tanvex::rewrite {

namespace {

using namespace edge;

// Whether the directory takes new names but will not let them go again
// (chattr +a): nothing may be named there that the program would remove.
bool append_only(const entry& at) {
  const descriptor dir(
      openat(at.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  return dir.get() >= 0 && ioctl(dir.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & FS_APPEND_FL) != 0;
}

// Whether a file system is mounted on the file's name (a single file bound
// into a container), which no rename can replace.
bool mounted_on(const opened_file& file, const entry& at) {
  struct statx status {};
  if (statx(file.fd(), "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0 &&
      (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  struct stat dir {};
  return fstat(at.dir.get(), &dir) == 0 && dir.st_dev != file.seen().st_dev;
}

// Whether another program holds the file open for writing: it would go on
// writing into the old file after a replace. A read lease is refused in
// exactly that case; where no lease can be had at all (another user's file,
// a file system without leases), nothing is known.
bool held_open_for_writing(const opened_file& file) {
  // A lease is broken with SIGIO when another program opens the file
  // meanwhile; the program does not die of it.
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGIO, &ignore, &saved);
  const bool leased = fcntl(file.fd(), F_SETLEASE, F_RDLCK) == 0;
  const bool refused = !leased && errno == EAGAIN;
  if (leased) (void)fcntl(file.fd(), F_SETLEASE, F_UNLCK);
  sigaction(SIGIO, &saved, nullptr);
  return refused;
}

// The ways of rewriting the file.
enum class way : std::uint8_t {
  replace,   // a fresh file renamed over it, or written in place where that
             // fails
  in_place,  // the new text written into the file itself
  in_place_copy_elsewhere,  // the same, with nothing named beside the file
};

// The way to rewrite the file. It is written in place where every name of
// the file must see the new text (other hard links, a file mounted on its
// name, another program still writing it), and its recovery copy goes
// elsewhere where the directory would keep every name given in it.
way way_for(const opened_file& file, const entry& at) {
  if (append_only(at)) return way::in_place_copy_elsewhere;
  if (file.seen().st_nlink != 1 || mounted_on(file, at) ||
      held_open_for_writing(file)) {
    return way::in_place;
  }
  return way::replace;
}

// The replace, as replace_file describes it.
bool replace(const path_char* path, opened_file& file, const content& write,
             bool backup, failure& why, remarks& told) {
  entry at;
  if (!locate(path, at, why) || !still_the_file(file, at, why)) return false;
  // The directory may let us create files; the file itself must let us write.
  if (faccessat(at.dir.get(), at.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return failed(why);
  }
  if (backup && !backup_may_go(at, why)) return false;
  const way chosen = way_for(file, at);
  if (chosen == way::replace) {
    const outcome replaced = replace_whole(file, at, write, backup, why);
    if (replaced != outcome::in_place) return replaced == outcome::done;
  }
  why = {};
  copy_place place = copy_place::beside_or_temporary;
  if (backup) {
    place = copy_place::backup;
  } else if (chosen == way::in_place_copy_elsewhere) {
    place = copy_place::temporary;
  }
  return write_in_place(file, at, write, place, why, told);
}

}  // namespace

std::string system_text(unsigned long code) {
  return std::strerror(static_cast<int>(code));
}

std::string shown_name(const path_char* path) {
  return path;
}

bool replace_file(const path_char* path, opened_file& file,
                  const content& write, remarks& told, failure& why,
                  bool backup) {
  return replace(path, file, write, backup, why, told);
}

bool write_new_file(const path_char* path, opened_file& in,
                    const content& write, failure& why) {
  entry at;
  struct stat there {};
  bool written = locate(path, at, why, true);
  if (written && fstatat(at.dir.get(), at.name.c_str(), &there,
                         AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(there.st_mode)) {
      written = failed(why, failure::kind::not_regular);
    } else if (same_file(there, in.seen())) {
      written = failed(why, failure::kind::same_file);
    }
  }
  return written && write_fresh(in, at, write, why);
}

}  // namespace tanvex::rewrite
