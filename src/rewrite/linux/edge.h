// What the parts of the Linux file edge share: descriptors, the file's
// directory entry, the checks that the file is still the one that was read,
// and the terminating signals held back while a step must not stop part way.
// Each step that can fail returns false and fills a `failure` right after the
// call that failed.
#ifndef TANVEX_REWRITE_LINUX_EDGE_H
#define TANVEX_REWRITE_LINUX_EDGE_H

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "rewrite/rewrite.h"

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

// The directory part of a path, through its last slash; empty for none.
inline std::string_view directory_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{}
                                         : path.substr(0, slash + 1);
}

// The directory entry of the file that was read: the directory that holds it
// (opened as a path only), its name there, and a path to it as the user would
// write it.
struct entry {
  descriptor dir;
  std::string name;
  std::string shown;
};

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

// Writes all of `bytes` to `fd` from where it stands.
bool write_all(int fd, std::string_view bytes, failure& why);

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

// How long a lock is held.
enum class lock_hold : std::uint8_t {
  to_the_end,  // until the program ends
  tried_once,  // let go at once: the dry run's look
};

// Takes the lock that every run of the program takes on the file before it
// writes anything: a write lock, which only a user who may write the file
// can take, on a descriptor of the file opened for writing, so that a
// reader's lock never meets it. Waits a little for another run, or another
// program, that holds a lock a writer must heed, then gives up with
// failure::kind::busy or failure::kind::locked; a file that cannot be opened
// for writing fails with the system's reason. Where the system has no such
// lock for the file, `held` is false and `unheld` says why.
bool lock_file(const opened_file& file, const entry& at, lock_hold hold,
               bool& held, failure& unheld, failure& why);

// Whether a file that is there, `file`, may be replaced at the entry under
// the system's rule for files in shared directories (fs.protected_regular):
// not another user's file in a sticky directory that others may write,
// unless it is the directory owner's.
bool may_replace_in_shared_directory(const entry& at, const struct stat& file,
                                     failure& why);

// A copy of the original text on the disk, synced with its directory. It is
// made unnamed where the system allows, and given its name only once it is
// whole, by a link that fails rather than replace anything; elsewhere it is
// made under a name that no user would choose, and a backup is linked from
// there. Made beside the file, it takes the file's owner and group where
// the system allows, and the file's own access control list and mode, never
// its directory's default; a copy that cannot take the file's group has no
// group bits, and one that cannot take the list is the owner's alone. Made
// in the temporary directory, it is the runner's alone (mode 0600, no list),
// as the file's directory may have kept others out. A backup keeps the rest
// of what the file carries too: its extended attributes, its setuid and
// setgid bits where the file's owner is kept, and its times. Removed when it
// goes, unless it is kept.
class original_copy {
 public:
  original_copy() = default;
  ~original_copy();
  original_copy(const original_copy&) = delete;
  original_copy& operator=(const original_copy&) = delete;

  // Makes a recovery copy of `original`, the text of `file`, in `dir`, which
  // `shown` names (empty for the working directory, otherwise ending in a
  // slash), under a name that no user would choose; `temporary` where `dir`
  // is the temporary directory.
  bool make_recovery(int dir, const std::string& shown, bool temporary,
                     const opened_file& file, std::string_view original,
                     failure& why);

  // Makes the backup of `file`, at `at`, under the first free name of the
  // backup series: `original` where it is given, else the file's bytes as
  // the disk holds them (shared where the file system can share them).
  bool make_backup(const entry& at, const opened_file& file,
                   const std::string_view* original, failure& why);

  // Where the copy is, as a path.
  const std::string& path() const {
    return path_;
  }

  // Keeps the copy on the disk when this goes.
  void keep() {
    name_.clear();
  }

  // Removes the copy now, unless it is kept, where its name still names it.
  // False when it cannot be: it is then left, at path().
  bool remove();

  // A second name of the backup that it was made under and that could not
  // be taken away again; empty where there is none.
  const std::string& left_behind() const {
    return left_behind_;
  }

 private:
  enum class kind : std::uint8_t { recovery, temporary, backup };

  // The copy, written, given what it takes, and synced, but not named yet
  // where the system allows: `fd` is open on it, and `name_` is its name
  // where it has one already.
  bool write_copy(int dir, kind what, const opened_file& file,
                  const std::string_view* original, descriptor& fd,
                  failure& why);

  descriptor dir_;
  std::string name_;
  std::string path_;
  std::string left_behind_;
  struct stat made_ {};
};

// A name that no user would choose, short enough for any directory whatever
// the file's own name: `prefix`, ten random letters and digits, and
// `suffix`. Empty when the system gives no random bytes.
std::string random_name(std::string_view prefix, std::string_view suffix);

// The directory for temporary files, as the user has set it.
std::string temporary_directory();

// How the name of a recovery copy of `file` begins: the program's short
// prefix with the file's device and inode, so that a later run finds the
// copies that a run stopped before it could remove them.
std::string copy_prefix(const opened_file& file);

// Tells, in `told`, of every recovery copy of `file` that a stopped run left
// beside it at `at` or in the temporary directory, and what it holds.
void find_stopped_copies(const opened_file& file, const entry& at,
                         remarks& told);

// The terminating signals that can be caught.
inline constexpr std::array<int, 10> fatal_signals = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
    SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

// Holds the terminating signals back for as long as it lives. When it ends,
// the signals are let through again, unless one came meanwhile, or the block
// was told to hold them until the outcome is told: then they stay held until
// let_held_signals_through, so that the program tells its outcome before a
// signal ends it.
class signal_block {
 public:
  signal_block();
  ~signal_block();
  signal_block(const signal_block&) = delete;
  signal_block& operator=(const signal_block&) = delete;

  // Keeps the signals held after this ends, until the outcome is told: from
  // the moment the new text may be in place.
  void hold_until_told() {
    until_told_ = true;
  }

 private:
  sigset_t saved_{};
  bool until_told_ = false;
};

// Asks the disk to keep what the directory `dir` now names. False, with the
// reason, when it cannot be opened or synced.
bool sync_directory(int dir, failure& why);

enum class outcome : std::uint8_t { done, failed, in_place };

// Makes the backup of `file`, at `at`, into `copy`: from `original` where it
// is given, else from the file's bytes on the disk. On failure `why` names
// the directory where it was tried.
bool make_backup(const opened_file& file, const entry& at,
                 const std::string_view* original, original_copy& copy,
                 failure& why);

// Gives the file `fd`, written with a new text, the modification time that
// `date_of` had when it was opened, where it is given; `told` hears of a
// date the system would not set, or set only to a coarser step.
void keep_date(int fd, const opened_file* date_of, date_remarks& told);

// Keeps the backup in `copy` for good, once the new text is in place, and
// has `told` say where it is when that is not the series' first name.
void keep_backup(original_copy& copy, const entry& at, remarks& told);

// Whether a new text that is the file's own, byte for byte, is written all
// the same (a new file's) or not at all (a map file's).
enum class same_text : std::uint8_t { written, left };

// Writes the new text into a fresh file beside the old one and renames it
// over the old one: `in_place` where the fresh file could not keep what the
// old one carries, or the directory refuses it. With a backup, the backup is
// made once the fresh file is whole, before the rename, and removed again
// where the rename does not take place. Where `same` is same_text::left and
// the new text is the file's own, nothing is put in place and
// `told.unchanged` says so.
outcome replace_whole(const opened_file& file, const entry& at,
                      const content& write, backup kept, same_text same,
                      const opened_file* date_of, failure& why, remarks& told);

// Writes the new text into a fresh file with `in`'s permission bits, less
// the umask, and renames it to the entry's name, which names nothing that
// is to be kept. With `date_of`, it takes that file's modification time.
bool write_fresh(const opened_file& in, const entry& at, const content& write,
                 const opened_file* date_of, failure& why, remarks& told);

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
// `same` is same_text::left and the new text is the file's own, nothing is
// written and `told.unchanged` says so.
bool write_in_place(const opened_file& file, const entry& at,
                    const content& write, copy_place place, same_text same,
                    const opened_file* date_of, failure& why, remarks& told);

}  // namespace tanvex::rewrite::edge

#endif  // TANVEX_REWRITE_LINUX_EDGE_H
