// The steps of the Linux file edge, each under the file that holds it (the
// copies are in copy.h, the signals in signals.h, the names in names.h), and
// what they share: descriptors, the file's directory entry, and the checks
// that the file is still the one that was read.
// Each step that can fail returns false and fills a `failure` right after the
// call that failed.
#ifndef TANVEX_REWRITE_LINUX_EDGE_H
#define TANVEX_REWRITE_LINUX_EDGE_H

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "rewrite/linux/names.h"
#include "rewrite/rewrite.h"
#include "rewrite/steps.h"

namespace tanvex::rewrite::edge {

// The failure of the call that just failed, with its errno. Made at once,
// before any other call can change errno.
inline failure failed_call() {
  return failure::of_call(static_cast<unsigned long>(errno));
}

// Fills `why` with the failure of the call that just failed: false, always,
// so that a step can end with `return failed(why);`.
inline bool failed(failure& why) {
  why = failed_call();
  return false;
}

// Fills `why` with one of the program's own reasons: false, always.
inline bool failed(failure& why, failure::kind what) {
  why = failure::because(what);
  return false;
}

// A file descriptor, closed when it goes.
class descriptor {
 public:
  explicit descriptor(int fd = -1) : fd_(fd) {}
  ~descriptor() {
    if (fd_ >= 0) (void)::close(fd_);
  }
  descriptor(descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  descriptor& operator=(descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;

  int get() const {
    return fd_;
  }
  // Closes it now. False when the close reports an error, as a delayed write
  // error shows itself there.
  bool close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

inline bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether nothing has changed the file between the two looks at it.
inline bool unchanged(const struct stat& before, const struct stat& now) {
  return same_file(before, now) && before.st_size == now.st_size &&
         same_time(before.st_mtim, now.st_mtim) &&
         same_time(before.st_ctim, now.st_ctim);
}

// The directory entry of the file that was read: the directory that holds it
// (opened as a path only), its name there, and a path to it as the user would
// write it.
struct entry {
  descriptor dir;
  std::string name;
  std::string shown;
};

// The steps below are in opened_file.cpp: they find the file's entry link by
// link, and check that it is still the file that was read.

// Finds the entry that `path` names, following symbolic links the way the
// system does for the last name, without resolving anything else: each link
// is read relative to the directory that holds it.
// With `last_name::may_be_new`, a last name that names nothing is found as
// well.
enum class last_name : std::uint8_t { must_exist, may_be_new };
bool locate(const char* path, entry& at, failure& why,
            last_name last = last_name::must_exist);

// Whether the entry still names the file that was read, and the file is as
// it was when it was opened. Where the file system's times are too coarse to
// show a change, the file's bytes must also be those that were read.
bool still_the_file(const opened_file& file, const entry& at, failure& why);

// A hash of a file's bytes, for file systems whose times cannot show a
// change made within the run.
std::uint64_t hash_of(std::string_view text);

// The steps below are in edge.cpp: writing and linking, the backup series'
// names, the lock, the fresh name, the directory's sync and the kept date.

// Writes all of `bytes` to `fd` from where it stands.
bool write_all(int fd, std::string_view bytes, failure& why);

// Writes the new text into the fresh file `fd`, with `date_of`'s
// modification time where it is given, and syncs it. Where `file` is given,
// the text is held against the file's own as it goes, and `same` tells
// whether the two were the same, byte for byte: a fresh file that holds the
// file's own text is not synced.
bool write_synced(int fd, const content& write, const opened_file* file,
                  bool& same, const opened_file* date_of, failure& why,
                  date_remarks& told);

// Gives the open file `fd` the name `name` in `dir` too, or, unnamed as it
// was made, its first name. False, with `why` saying why, where it cannot.
bool link_file(int fd, int dir, const char* name, failure& why);

// The name in the backup series of the file at `at` numbered `number`: the
// file's name with ".bak" added for 0, and then a dot and the number.
std::string backup_name(const entry& at, unsigned number);

// The number of the first name of the backup series to try: 0 where that
// name holds nothing, else one above the highest number there. Where the
// directory cannot be listed, the first number whose name holds nothing.
unsigned first_free_backup(const entry& at);

// Whether the directory takes new names but will not let them go again
// (chattr +a): nothing may be named there that the program would remove.
// Asked of the directory without reading it, so that a directory that
// cannot be listed tells too; where the system cannot tell, it is taken to
// be so.
bool append_only(const entry& at);

// Takes the lock that every run of the program takes on the file before it
// writes anything: a write lock, which only a user who may write the file
// can take, on a descriptor of the file opened for writing, so that a
// reader's lock never meets it. Waits a little for another run, or another
// program, that holds a lock a writer must heed, then gives up with
// failure::kind::busy or failure::kind::locked; a file that cannot be opened
// for writing fails with the system's reason. Where the system has no such
// lock for the file, it is unheld, and `why` says why.
lock_taken lock_file(const opened_file& file, const entry& at, lock_hold hold,
                     failure& why);

// Whether a file that is there, `file`, may be replaced at the entry under
// the system's rule for files in shared directories (fs.protected_regular):
// not another user's file in a sticky directory that others may write,
// unless it is the directory owner's.
bool may_replace_in_shared_directory(const entry& at, const struct stat& file,
                                     failure& why);

// Whether the fresh name beside the entry is free: where anything is there,
// false, and `why` names it as in the way.
bool fresh_name_free(const entry& at, failure& why);

// Whether a rename's failure says only that the file system has no such
// rename as its flags ask for, so that a plain rename is all there is.
inline bool without_flags(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Asks the disk to keep what the directory `dir` now names. False, with the
// reason, when it cannot be opened or synced.
bool sync_directory(int dir, failure& why);

// Gives the file `fd`, written with a new text, the modification time that
// `date_of` had when it was opened, where it is given; `told` hears of a
// date the system would not set, or set only to a coarser step.
void keep_date(int fd, const opened_file* date_of, date_remarks& told);

// The steps below are in attributes.cpp: what the fresh file and the copies
// take from the file.

// How a step that may fall back to writing in place ended.
enum class outcome : std::uint8_t { done, failed, in_place };

// Gives the fresh file `fd` what the old file carries: owner and group, then
// the access control list and the permission bits (owner first, so that
// setuid and setgid bits survive), then the other extended attributes.
// `in_place` where it cannot all be kept.
outcome take_over(const opened_file& file, int fd, failure& why);

// Gives the copy `fd` the permissions of the open file `file`: its own
// access control list and the bits of its mode in `bits`, never the
// directory's default. A copy without the file's group gets no group bits,
// and so no list, whose group and mask entries would be another group's;
// where the list cannot be given, the copy is left the owner's alone.
void give_permissions(int file, int fd, mode_t mode, mode_t bits,
                      bool group_kept);

// Takes away the access control list the copy `fd` may have taken from its
// directory, and leaves it the mode `mode` alone.
void bare_mode(int fd, mode_t mode);

// The steps below are in fresh_file.cpp: the fresh file, and the rename that
// trades places.

// Writes the new text into a fresh file beside the old one and renames it
// over the old one: `in_place` where the fresh file could not keep what the
// old one carries, or the directory refuses it. Where `asked` asks for a
// backup, the backup is made once the fresh file is whole, before the
// rename, and removed again where the rename does not take place. Where
// `asked.same` is same_text::left and the new text is the file's own,
// nothing is put in place and
// `told.unchanged` says so. `fresh_free` says that the fresh name was found
// free under the run's lock; elsewhere it is looked at before the backup.
outcome replace_whole(const opened_file& file, const entry& at,
                      const content& write, const replace_request& asked,
                      bool fresh_free, remarks& told, failure& why);

// Writes the new text into a fresh file with `in`'s permission bits, less
// the umask, and renames it to the entry's name, which names nothing that
// is to be kept. With `date_of`, it takes that file's modification time.
bool write_new(const opened_file& in, const entry& at, const content& write,
               const opened_file* date_of, remarks& told, failure& why);

// The steps below are in in_place.cpp: the overwrite of the file itself, and
// the restore.

// Where the recovery copy of the original may go.
enum class copy_place : std::uint8_t {
  beside_or_temporary,  // beside the file, else in the temporary directory
  temporary,            // in the temporary directory only
  backup,               // beside the file, as its backup
};

// Writes the new text into the file itself, never without a synced recovery
// copy of the original, which with a backup is the backup. On failure the
// file is the original, or the copy that holds it is kept and `why` says
// where: where the original could not be written back, or where another
// program wrote the file meanwhile, whose text is then left as it is. Where
// `asked.same` is same_text::left and the new text is the file's own,
// nothing is written and `told.unchanged` says so. The copy goes where
// `place` says, which follows from the backup `asked` asks for.
bool write_in_place(const opened_file& file, const entry& at,
                    const content& write, const replace_request& asked,
                    copy_place place, remarks& told, failure& why);
}  // namespace tanvex::rewrite::edge

#endif  // TANVEX_REWRITE_LINUX_EDGE_H
