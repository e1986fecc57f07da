// The rewrite of a file on Linux, and the choice between its two ways:
// a fresh file renamed over the old one, or the new text written into the
// file itself.
//
// The usual way: the new text goes into a fresh, unnamed file beside the old
// one, which takes over the old file's owner, group, mode, access control
// list and extended attributes; it is flushed to the disk and then renamed
// over the old file in one step. Where the fresh file cannot keep all of that
// (another user's file, a directory that refuses new files, an attribute the
// user may not copy), or every name of the file must see the new text (other
// hard links, a file mounted on its name, another program writing it), or the
// directory keeps every name given in it, the new text is written into the
// file itself instead: only under the run's lock, and never before a
// recovery copy of the original is synced on the disk, so that a failure on
// the way can put the original back. With a backup, that copy is the backup.
//
// Every run takes its lock before it writes anything: a write lock on the
// file opened for writing, which a reader's lock never meets. A backup is a
// whole copy of the file, synced under the first free name of its series,
// made before the file is touched by a link that never replaces.
#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rewrite/linux/copy.h"
#include "rewrite/linux/edge.h"
#include "rewrite/rewrite.h"

namespace tanvex::rewrite {

namespace {

using namespace edge;

// Whether a file system is mounted on the file's name (a single file bound
// into a container), which no rename can replace.
bool mounted_on(const opened_file& file, const entry& at) {
  struct statx status {};
  if (statx(file.state().fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0 &&
      (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  struct stat dir {};
  return fstat(at.dir.get(), &dir) == 0 &&
         dir.st_dev != file.state().seen.st_dev;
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
  const bool leased = fcntl(file.state().fd, F_SETLEASE, F_RDLCK) == 0;
  const bool refused = !leased && errno == EAGAIN;
  // A lease this run holds is let go as the file closes, if not now.
  if (leased) (void)fcntl(file.state().fd, F_SETLEASE, F_UNLCK);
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
  if (file.state().seen.st_nlink != 1 || mounted_on(file, at) ||
      held_open_for_writing(file)) {
    return way::in_place;
  }
  return way::replace;
}

// The last checks the replace makes before it writes anything, under the
// lock, as check_replace describes them, of the file's entry `at`. Under the
// lock, so that what another run does before it lets the lock go is not
// taken for another program's change.
bool checked(const opened_file& file, const entry& at, backup kept,
             failure& why) {
  if (!still_the_file(file, at, why)) return false;
  // The directory may let us create files; the file itself must let us write.
  if (faccessat(at.dir.get(), at.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return failed(why);
  }
  if (kept == backup::keep && append_only(at)) {
    why = failure::because(failure::kind::backup_append_only);
    why.path = shown_beside(at.shown, backup_name(at, 0));
    return false;
  }
  return true;
}

// Finds where a new file named `path` goes, following the name as the system
// does: through the system's own open, so that its rules for links hold, and
// then link by link, to find the directory entry that holds the very file it
// opened. `out` is the file that is there, open, or closed where there is
// none.
bool locate_new(const path_char* path, opened_file& out, entry& at,
                failure& why) {
  const opened_file::named there = out.open_named(path, why);
  if (there == opened_file::named::file) {
    struct stat named {};
    if (!locate(path, at, why)) return false;
    if (fstatat(at.dir.get(), at.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        !same_file(named, out.state().seen)) {
      return failed(why, failure::kind::moved);
    }
    return may_replace_in_shared_directory(at, out.state().seen, why);
  }
  if (there == opened_file::named::directory) {
    return failed(why, failure::kind::not_regular);
  }
  if (there != opened_file::named::nothing) return false;
  // Nothing there: but a link to a file that does not exist would have the
  // new file made where it points.
  struct stat named {};
  if (fstatat(AT_FDCWD, path, &named, AT_SYMLINK_NOFOLLOW) == 0) {
    return failed(why, S_ISLNK(named.st_mode) ? failure::kind::dangling_link
                                              : failure::kind::moved);
  }
  why = {};
  return locate(path, at, why, last_name::may_be_new);
}

}  // namespace

bool check_replace(const path_char* path, const opened_file& file,
                   new_text text, failure& why) {
  entry at;
  if (!locate(path, at, why)) return false;
  const bool renamed =
      text == new_text::changed && way_for(file, at) == way::replace;
  // A file system without the lock is looked at all the same: the run says
  // what it can do without one.
  if (lock_file(file, at, lock_hold::tried_once, why) == lock_taken::failed) {
    return false;
  }
  why = {};
  return checked(file, at, backup::none, why) &&
         (!renamed || fresh_name_free(at, why));
}

bool check_replaceable(const path_char* /*path*/, opened_file& /*file*/,
                       failure& /*why*/) {
  return true;
}

bool write_new_file(const path_char* path, const opened_file& in,
                    const content& write, date dated, remarks& told,
                    failure& why) {
  opened_file out;
  entry at;
  const opened_file* const date_of = dated == date::kept ? &in : nullptr;
  if (!locate_new(path, out, at, why)) return false;
  if (!out.is_open()) return write_new(in, at, write, date_of, told, why);
  if (same_file(out.state().seen, in.state().seen)) {
    return failed(why, failure::kind::same_file);
  }
  return replace(path, out, write, {backup::none, same_text::written, date_of},
                 told, why);
}

namespace edge {

// The file is not changed here: on Windows the replace closes it.
// cppcheck-suppress constParameter
bool replace(const path_char* path, opened_file& file, const content& write,
             const replace_request& asked, remarks& told, failure& why) {
  entry at;
  if (!locate(path, at, why)) return false;
  // Asked before the lock is taken: the lock's own descriptor is open for
  // writing, which a lease would meet.
  const way chosen = way_for(file, at);
  const lock_taken lock = lock_file(file, at, lock_hold::to_the_end, why);
  if (lock == lock_taken::failed) return false;
  const bool held = lock == lock_taken::held;
  const failure unheld = held ? failure{} : why;
  why = {};
  // A run removes its recovery copy before it lets the lock go: under the
  // lock, a copy there is one that a stopped run left.
  // Under the lock, a fresh name found free stays free of other runs.
  const bool fresh_free = held && find_stopped_copies(file, at, told);
  if (!checked(file, at, asked.kept, why)) return false;
  if (chosen == way::replace) {
    const outcome replaced =
        replace_whole(file, at, write, asked, fresh_free, told, why);
    if (replaced != outcome::in_place) return replaced == outcome::done;
  }
  // Writing into the file itself is safe from another run only under the
  // lock: without one, nothing is written.
  if (!held) {
    why = unheld;
    return false;
  }
  why = {};
  copy_place place = copy_place::beside_or_temporary;
  if (asked.kept == backup::keep) {
    place = copy_place::backup;
  } else if (chosen == way::in_place_copy_elsewhere) {
    place = copy_place::temporary;
  }
  return write_in_place(file, at, write, asked, place, told, why);
}

}  // namespace edge

}  // namespace tanvex::rewrite
