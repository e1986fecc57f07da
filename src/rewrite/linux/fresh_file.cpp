// The usual rewrite on Linux: the new text in a fresh file beside the old
// one, which takes over what the old one carries and is renamed over it.
//
// The fresh file is in one of three states, and `pending` tells the
// signal handler which:
//   unnamed   made with O_TMPFILE, written and synced with no name: a kill
//             or a signal leaves nothing of it (pending is 0);
//   named     given its one name (.tanvex- and the file's own name) while
//             the signals are held back, just before the rename, or from its
//             creation where the file system has no unnamed files: the
//             handler, or the fresh file's end, removes that name (pending
//             is 1);
//   placed    renamed into the old file's place: nothing is to be removed
//             (pending is 0 again).
// Only a kill in the named moment, or between trading places with the old
// file and removing it, leaves a file under that name: the next run finds it
// there, tells of it, and converts nothing until it has gone.
#include <array>
#include <cerrno>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <unistd.h>
#include <climits>

#include "rewrite/linux/copy.h"
#include "rewrite/linux/edge.h"
#include "rewrite/linux/signals.h"

namespace tanvex::rewrite::edge {

namespace {

// The named fresh file that a signal must take away with it. Set only while
// the signals are blocked, read only by the handler.
constexpr std::size_t fresh_name_size = NAME_MAX + 1;
std::array<char, fresh_name_size> pending_name{};
int pending_dir = -1;
volatile std::sig_atomic_t pending = 0;

extern "C" void remove_pending_and_die(int signal_number) {
  // Nothing more can be done about a fresh file that cannot be removed now.
  if (pending != 0) (void)unlinkat(pending_dir, pending_name.data(), 0);
  // The handler was installed with SA_RESETHAND: once it returns, the signal
  // is delivered again with its default action.
  (void)raise(signal_number);
}

// Installs the handler for as long as it lives. A signal that was ignored
// stays ignored.
class signal_guard {
 public:
  signal_guard() {
    struct sigaction action {};
    action.sa_handler = remove_pending_and_die;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
      sigaction(fatal_signals[i], nullptr, &saved_[i]);
      if (saved_[i].sa_handler != SIG_IGN) {
        sigaction(fatal_signals[i], &action, nullptr);
      }
    }
  }
  ~signal_guard() {
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
      sigaction(fatal_signals[i], &saved_[i], nullptr);
    }
  }
  signal_guard(const signal_guard&) = delete;
  signal_guard& operator=(const signal_guard&) = delete;

 private:
  std::array<struct sigaction, fatal_signals.size()> saved_{};
};

// Sets the name of the fresh file beside the entry, for the handler to find.
// Called only while the signals are blocked.
void choose_pending_name(const entry& at) {
  const std::string name = fresh_name(at.name);
  pending_name[name.copy(pending_name.data(), pending_name.size() - 1)] = '\0';
  pending_dir = at.dir.get();
}

// Fails, naming the fresh name as in the way: a link or a create that must
// not replace found it taken. False, always.
bool in_the_way(const entry& at, failure& why) {
  why = failure::because(failure::kind::in_the_way);
  why.path = shown_beside(at.shown, pending_name.data());
  return false;
}

// The fresh file beside the entry: unnamed until it is renamed into place
// where the system allows it, otherwise created under its fresh name. A named
// fresh file that was not renamed into place is removed when this goes, and
// a signal takes it away too.
class fresh_file {
 public:
  explicit fresh_file(const entry& at) : at_(at) {}
  ~fresh_file() {
    if (pending == 0) return;
    const signal_block block;
    (void)unlinkat(at_.dir.get(), pending_name.data(), 0);
    pending = 0;
  }
  fresh_file(const fresh_file&) = delete;
  fresh_file& operator=(const fresh_file&) = delete;

  // Creates it with the permission bits `mode`, which the umask or the
  // directory's default access control list narrow as they narrow any new
  // file's. False where it cannot be made, with `refused` set where that is
  // because the user may not make a file in the directory.
  bool create(mode_t mode, bool& refused, failure& why) {
    const int dir = at_.dir.get();
    fd_ = descriptor(openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd_.get() >= 0) return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      refused = errno == EACCES || errno == EPERM;
      return failed(why);
    }
    // A named fresh file lives while it is written: the signals must take it
    // away with them.
    guard_.emplace();
    const signal_block block;
    choose_pending_name(at_);
    fd_ = descriptor(
        openat(dir, pending_name.data(),
               O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd_.get() < 0) {
      refused = errno == EACCES || errno == EPERM;
      return errno == EEXIST ? in_the_way(at_, why) : failed(why);
    }
    pending = 1;
    return true;
  }

  int fd() const {
    return fd_.get();
  }

  // Gives the file its fresh name if it has none yet, and closes it, as the
  // step before it takes its place. Only while the signals are held back, so
  // that none can leave the name behind.
  bool name_and_close(failure& why) {
    if (pending == 0) {
      choose_pending_name(at_);
      if (!link_file(fd_.get(), at_.dir.get(), pending_name.data(), why)) {
        // The link's own failure, as link_file leaves it.
        return errno == EEXIST ? in_the_way(at_, why) : false;
      }
      pending = 1;
    }
    return fd_.close() || failed(why);
  }

  // Whether the file has its fresh name.
  static bool named() {
    return pending != 0;
  }

  // The fresh name, once the file has one.
  const char* short_name() const {
    return pending_name.data();
  }

  // The fresh name no longer names the fresh file, which has taken its place:
  // nothing is to be removed.
  static void placed() {
    pending = 0;
  }

 private:
  const entry& at_;
  descriptor fd_;
  std::optional<signal_guard> guard_;
};

// Puts the fresh file, named and closed, in place of the entry's name, with
// the signals held back until the outcome has been told, and syncs the
// directory. The two trade places in one step, and the old file, now under
// the fresh name, goes: where the name held anything but the file that was
// read (a newer save, a link, a directory put there in the last moment),
// they trade places back, and that stays as it was. Where the file system
// cannot trade places, the fresh file is renamed over the name. `file` is
// null for a name that held nothing: there the rename replaces nothing that
// came meanwhile, where the file system can tell. The new file is in place
// by then, so a directory that cannot be synced does not undo the rewrite;
// nor does an old file that cannot be removed, whose fresh name `left` then
// gives, as it is a whole copy of the original.
bool rename_into_place(const entry& at, const char* fresh,
                       const opened_file* file, std::string& left,
                       failure& why) {
  const int dir = at.dir.get();
  const char* const name = at.name.c_str();
  const bool exchange = file != nullptr;
  if (renameat2(dir, fresh, dir, name,
                exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0) {
    struct stat old {};
    if (exchange && (fstatat(dir, fresh, &old, AT_SYMLINK_NOFOLLOW) != 0 ||
                     !same_file(old, file->state().seen))) {
      // Where they cannot trade back, nothing under either name goes.
      if (renameat2(dir, fresh, dir, name, RENAME_EXCHANGE) != 0) {
        fresh_file::placed();
      }
      return failed(why, failure::kind::moved);
    }
    fresh_file::placed();
    // The old file, under the fresh name now, goes as a rename would take
    // it.
    if (exchange && unlinkat(dir, fresh, 0) != 0) {
      left = shown_beside(at.shown, fresh);
    }
  } else if (!without_flags(errno) || renameat(dir, fresh, dir, name) != 0) {
    return failed(why);
  }
  fresh_file::placed();
  failure unsynced;
  (void)sync_directory(dir, unsynced);
  return true;
}

// Whether the fresh file kept the date it was given, once it has taken its
// name: a file system that dates a file anew as it is renamed (FAT through
// FUSE) shows another date at the name than the file had before (`fresh`),
// and `told` hears of it. The date is not set again by the name, which by
// then might name another program's file.
void date_after_rename(const entry& at, const struct stat& fresh,
                       const opened_file* date_of, date_remarks& told) {
  if (date_of == nullptr || told.date == date_remarks::shown::refused) return;
  struct stat named {};
  if (fstatat(at.dir.get(), at.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) ==
          0 &&
      !same_time(named.st_mtim, fresh.st_mtim)) {
    told.date = date_remarks::shown::lost;
  }
}

// Names the fresh file, written and synced, and puts it in place of the
// entry's name, the signals held back from the naming on. `file`, where it
// is given, must still be at the entry as it was read; `dated` hears whether
// the name kept the date the fresh file was given.
bool place(fresh_file& fresh, const entry& at, const opened_file* file,
           const opened_file* date_of, date_remarks& dated, std::string& left,
           failure& why) {
  signal_block block;
  if (file != nullptr && !still_the_file(*file, at, why)) return false;
  // The date the fresh file was given, to be held against its name's.
  struct stat written {};
  if (date_of != nullptr && fstat(fresh.fd(), &written) != 0) {
    return failed(why);
  }
  if (!fresh.name_and_close(why)) return false;
  // From here on the new text may be in place: the outcome is told before
  // any signal ends the program.
  block.hold_until_told();
  if (!rename_into_place(at, fresh.short_name(), file, left, why)) {
    return false;
  }
  date_after_rename(at, written, date_of, dated);
  return true;
}

}  // namespace

outcome replace_whole(const opened_file& file, const entry& at,
                      const content& write, const replace_request& asked,
                      bool fresh_free, remarks& told, failure& why) {
  fresh_file fresh(at);
  bool refused = false;
  if (!fresh.create(0600, refused, why)) {
    return refused ? outcome::in_place : outcome::failed;
  }
  const outcome taken = take_over(file, fresh.fd(), why);
  if (taken != outcome::done) return taken;
  bool file_own = false;
  date_remarks dated;
  if (!write_synced(fresh.fd(), write,
                    asked.same == same_text::left ? &file : nullptr, file_own,
                    asked.date_of, why, dated)) {
    return outcome::failed;
  }
  // Nothing to do: the fresh file goes, and the file is not touched.
  if (file_own) {
    told.unchanged = true;
    return outcome::done;
  }
  // A file under the fresh name is a stopped run's, or another program's:
  // it stays as it is, and the new text, which would need that name, waits.
  // A fresh file made under that name found it free.
  if (!fresh_free && !fresh_file::named() && !fresh_name_free(at, why)) {
    return outcome::failed;
  }
  // From the backup's name on, a signal would leave it beside a file that
  // was not converted: it waits, and the run ends as it would have, the
  // backup gone with a failure, and tells its outcome first.
  const signal_block block;
  // The backup is whole on the disk before the file is touched; it goes
  // again where the new text does not take the file's place.
  original_copy backup;
  if (asked.kept == backup::keep &&
      !make_backup(file, at, nullptr, backup, why)) {
    return outcome::failed;
  }
  if (!place(fresh, at, &file, asked.date_of, dated, told.copy_left, why)) {
    return outcome::failed;
  }
  if (asked.kept == backup::keep) keep_backup(backup, at, told);
  told.dated = dated;
  return outcome::done;
}

bool write_new(const opened_file& in, const entry& at, const content& write,
               const opened_file* date_of, remarks& told, failure& why) {
  fresh_file fresh(at);
  bool same = false;
  // A new file has no other way to be written.
  bool refused = false;
  if (!fresh_name_free(at, why) ||
      !fresh.create(in.state().seen.st_mode & 0777, refused, why) ||
      !write_synced(fresh.fd(), write, nullptr, same, date_of, why,
                    told.dated)) {
    return false;
  }
  return place(fresh, at, nullptr, date_of, told.dated, told.copy_left, why);
}

}  // namespace tanvex::rewrite::edge
