// The usual rewrite on Linux: the new text in a fresh file beside the old
// one, which takes over what the old one carries and is renamed over it.
#include <array>
#include <cerrno>
#include <csignal>
#include <optional>

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "rewrite/linux/edge.h"
#include "rewrite/render.h"

namespace tanvex::rewrite::edge {

namespace {

// The named fresh file that a signal must take away with it. Set only while
// the signals are blocked, read only by the handler.
constexpr std::size_t fresh_name_size = 32;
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

// Whether the open file `fd` has an access control list beyond its mode. A
// file system without them, or a file without one, has none; where the system
// cannot tell, the ACL is copied as if there were one.
bool has_acl(int fd) {
  return fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0 ||
         (errno != ENODATA && errno != ENOTSUP);
}

// Gives the fresh file `fd` what the old file carries: owner and group, then
// the access control list and the permission bits (owner first, so that
// setuid and setgid bits survive), then the other extended attributes.
// `in_place` where it cannot all be kept.
outcome take_over(const opened_file& file, int fd, failure& why) {
  const struct stat& seen = file.seen();
  struct stat given {};
  if (fstat(fd, &given) != 0) {
    why = failed_call();
    return outcome::failed;
  }
  // A fresh file that is already the old one's owner's and group's is not
  // given them again: some file systems cannot give owners at all.
  if ((given.st_uid != seen.st_uid || given.st_gid != seen.st_gid) &&
      fchown(fd, seen.st_uid, seen.st_gid) != 0) {
    why = failed_call();
    return why.code == EPERM ? outcome::in_place : outcome::failed;
  }
  // The fresh file may have taken a default ACL from the directory; the old
  // file's own ACL, or its bare mode, takes its place. Where neither file has
  // an ACL, the mode is all there is to give.
  // A mode that is already the old file's is not given again either.
  const bool bare = !has_acl(file.fd()) && !has_acl(fd);
  if ((!bare && perm_copy_fd("", file.fd(), "", fd, nullptr) != 0) ||
      ((!bare || given.st_mode != seen.st_mode) &&
       fchmod(fd, seen.st_mode & 07777) != 0) ||
      fstat(fd, &given) != 0) {
    why = failed_call();
    return outcome::failed;
  }
  // The system clears a setgid bit that the user may not set.
  if (given.st_mode != seen.st_mode) return outcome::in_place;
  if (attr_copy_fd("", file.fd(), "", fd, nullptr, nullptr) != 0) {
    return outcome::in_place;
  }
  return outcome::done;
}

// Chooses the name of a named fresh file in `dir`, for the handler to find.
// Called only while the signals are blocked.
bool choose_pending_name(int dir) {
  const std::string name = random_name(".tanvex-", "");
  if (name.empty()) return false;
  name.copy(pending_name.data(), pending_name.size() - 1);
  pending_name[name.size()] = '\0';
  pending_dir = dir;
  return true;
}

// The fresh file: unnamed until it is renamed into place where the system
// allows it, otherwise created under a fresh name. A named fresh file that
// was not renamed into place is removed when this goes, and a signal takes it
// away too.
class fresh_file {
 public:
  explicit fresh_file(int dir) : dir_(dir) {}
  ~fresh_file() {
    if (pending == 0) return;
    const signal_block block;
    (void)unlinkat(dir_, pending_name.data(), 0);
    pending = 0;
  }
  fresh_file(const fresh_file&) = delete;
  fresh_file& operator=(const fresh_file&) = delete;

  // False when the directory refuses it.
  bool create(failure& why) {
    fd_ = descriptor(openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd_.get() >= 0) return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return failed(why);
    }
    // A named fresh file lives while it is written: the signals must take it
    // away with them.
    guard_.emplace();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const signal_block block;
      if (!choose_pending_name(dir_)) return failed(why);
      fd_ = descriptor(
          openat(dir_, pending_name.data(),
                 O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd_.get() >= 0) {
        pending = 1;
        return true;
      }
      if (errno != EEXIST) return failed(why);
    }
    return failed(why);
  }

  int fd() const {
    return fd_.get();
  }

  // Renames the file over `name` once `ready` says that may be done: names
  // it if it has no name yet, closes it, and renames it. Signals are held
  // back all the while, so that none can leave the name behind, and the
  // moment between naming and renaming is as short as it can be.
  template <typename Ready>
  bool rename_over(const std::string& name, const Ready& ready, failure& why) {
    const signal_block block;
    if (!ready(why)) return false;
    if (pending == 0) {
      if (!choose_pending_name(dir_) ||
          !link_file(fd_.get(), dir_, pending_name.data())) {
        return failed(why);
      }
      pending = 1;
    }
    const bool renamed = fd_.close() && renameat(dir_, pending_name.data(),
                                                 dir_, name.c_str()) == 0;
    if (!renamed) {
      why = failed_call();
      (void)unlinkat(dir_, pending_name.data(), 0);
    }
    pending = 0;
    return renamed;
  }

 private:
  int dir_;
  descriptor fd_;
  std::optional<signal_guard> guard_;
};

// Writes the new text into `fresh`, syncs it, and renames it over
// the entry's name once `ready` says that may be done; then syncs the
// directory. The new file is in place by then, so a directory that cannot be
// synced does not undo the rewrite.
template <typename Ready>
bool write_and_rename(fresh_file& fresh, const entry& at, const content& write,
                      const Ready& ready, failure& why) {
  const int fd = fresh.fd();
  const auto put = [fd](std::string_view piece, failure& refused) {
    return write_all(fd, piece, refused);
  };
  if (!render(write, put, why)) return false;
  if (fsync(fd) != 0) return failed(why);
  if (!fresh.rename_over(at.name, ready, why)) return false;
  failure unsynced;
  (void)sync_directory(at.dir.get(), unsynced);
  return true;
}

}  // namespace

outcome replace_whole(opened_file& file, const entry& at, const content& write,
                      bool backup, failure& why) {
  fresh_file fresh(at.dir.get());
  if (!fresh.create(why)) {
    return why.code == EACCES || why.code == EPERM ? outcome::in_place
                                                   : outcome::failed;
  }
  const outcome kept = take_over(file, fresh.fd(), why);
  if (kept != outcome::done) return kept;
  const auto ready = [&](failure& not_ready) {
    if (!still_the_file(file, at, not_ready)) return false;
    if (backup && !link_backup(file.fd(), at, not_ready)) return false;
    // Closed, the old file is freed with the rename, as nothing holds it any
    // more.
    file.close();
    return true;
  };
  return write_and_rename(fresh, at, write, ready, why) ? outcome::done
                                                        : outcome::failed;
}

bool write_fresh(const opened_file& in, const entry& at, const content& write,
                 failure& why) {
  fresh_file fresh(at.dir.get());
  if (!fresh.create(why)) return false;
  if (fchmod(fresh.fd(), in.seen().st_mode & 0777) != 0) return failed(why);
  const auto ready = [](failure&) { return true; };
  return write_and_rename(fresh, at, write, ready, why);
}

}  // namespace tanvex::rewrite::edge
