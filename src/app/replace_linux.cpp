#include "app/replace.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tanvex::app {

namespace {

// A file descriptor, closed when it goes.
class descriptor {
 public:
  explicit descriptor(int fd = -1) : fd_(fd) {}
  ~descriptor() {
    // A descriptor that goes on a failed path keeps that failure's errno.
    const int saved = errno;
    if (fd_ >= 0) (void)::close(fd_);
    errno = saved;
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

// The terminating signals that can be caught. Each of them takes away the
// named fresh file, if there is one, before the program dies of it.
constexpr std::array<int, 10> fatal_signals = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
    SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

// The named file that a signal must take away with it. Set only while the
// signals are blocked, read only by the handler.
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
    const int saved = errno;
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
      sigaction(fatal_signals[i], &saved_[i], nullptr);
    }
    errno = saved;
  }
  signal_guard(const signal_guard&) = delete;
  signal_guard& operator=(const signal_guard&) = delete;

 private:
  std::array<struct sigaction, fatal_signals.size()> saved_{};
};

// Holds the terminating signals back for as long as it lives; one that comes
// meanwhile is delivered when it ends.
class signal_block {
 public:
  signal_block() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : fatal_signals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~signal_block() {
    const int saved = errno;
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
    errno = saved;
  }
  signal_block(const signal_block&) = delete;
  signal_block& operator=(const signal_block&) = delete;

 private:
  sigset_t saved_{};
};

// A name that no user would choose, short enough for any directory whatever
// the map file's own name: `prefix`, ten random letters and digits, and
// `suffix`. Empty when the system gives no random bytes.
std::string random_name(std::string_view prefix, std::string_view suffix) {
  std::array<unsigned char, 10> random{};
  if (getrandom(random.data(), random.size(), 0) !=
      static_cast<ssize_t>(random.size())) {
    return {};
  }
  std::string name(prefix);
  for (const unsigned char r : random) {
    name += "abcdefghijklmnopqrstuvwxyz0123456789"[r % 36];
  }
  name += suffix;
  return name;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether nothing has changed the file between the two looks at it.
bool unchanged(const struct stat& before, const struct stat& now) {
  return same_file(before, now) && before.st_size == now.st_size &&
         same_time(before.st_mtim, now.st_mtim) &&
         same_time(before.st_ctim, now.st_ctim);
}

// The directory entry of the file that was read: the directory that holds it,
// its name there, and a path to it as the user would write it.
struct entry {
  descriptor dir;
  std::string name;
  std::string shown;
};

// The directory part of a path, through its last slash; empty for none.
std::string_view directory_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{}
                                         : path.substr(0, slash + 1);
}

// Finds the entry that `path` names, following symbolic links the way the
// system does for the last name, without resolving anything else: each link
// is read relative to the directory that holds it.
bool locate(const char* path, entry& at) {
  constexpr int most_links = 40;
  std::string target = path;
  std::string shown = path;
  descriptor dir;
  for (int links = 0; links <= most_links; ++links) {
    const std::string_view head = directory_part(target);
    const std::string directory =
        head.empty() ? std::string(".") : std::string(head);
    descriptor next(openat(dir.get() < 0 ? AT_FDCWD : dir.get(),
                           directory.c_str(),
                           O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (next.get() < 0) return false;
    dir = std::move(next);
    at.name = target.substr(head.size());
    struct stat status {};
    if (fstatat(dir.get(), at.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
        0) {
      return false;
    }
    if (!S_ISLNK(status.st_mode)) {
      at.dir = std::move(dir);
      at.shown = std::move(shown);
      return true;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t length =
        readlinkat(dir.get(), at.name.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<std::size_t>(length) >= link.size()) {
      return false;
    }
    link.resize(static_cast<std::size_t>(length));
    if (link.front() == '/') {
      shown = link;
    } else {
      shown.resize(directory_part(shown).size());
      shown += link;
    }
    target = std::move(link);
  }
  return false;
}

// Why the replace failed where no call failed.
failure::kind reason = failure::kind::system;

// Whether the entry still names the file that was read, and the file is as it
// was when it was opened; `reason` says which is not so.
bool still_the_file(const map_file& file, const entry& at) {
  struct stat named {};
  struct stat now {};
  if (fstatat(at.dir.get(), at.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return false;
  }
  if (!same_file(file.seen, named)) {
    reason = failure::kind::moved;
    return false;
  }
  if (fstat(file.fd, &now) != 0) return false;
  if (!unchanged(file.seen, now)) {
    reason = failure::kind::changed;
    return false;
  }
  return true;
}

enum class outcome { done, failed, in_place };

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
outcome take_over(const map_file& file, int fd) {
  const struct stat& seen = file.seen;
  if (fchown(fd, seen.st_uid, seen.st_gid) != 0) {
    return errno == EPERM ? outcome::in_place : outcome::failed;
  }
  // The fresh file may have taken a default ACL from the directory; the old
  // file's own ACL, or its bare mode, takes its place. Where neither file has
  // an ACL, the mode is all there is to give.
  const bool bare = !has_acl(file.fd) && !has_acl(fd);
  if ((!bare && perm_copy_fd("", file.fd, "", fd, nullptr) != 0) ||
      fchmod(fd, seen.st_mode & 07777) != 0) {
    return outcome::failed;
  }
  struct stat given {};
  if (fstat(fd, &given) != 0) return outcome::failed;
  // The system clears a setgid bit that the user may not set.
  if (given.st_mode != seen.st_mode) return outcome::in_place;
  if (attr_copy_fd("", file.fd, "", fd, nullptr, nullptr) != 0) {
    return outcome::in_place;
  }
  return outcome::done;
}

// Gives the unnamed fresh file `fd` the name `name` in `dir`.
bool link_unnamed(int fd, int dir, const char* name) {
  if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
  std::array<char, 32> self{};
  (void)std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self.data(), dir, name, AT_SYMLINK_FOLLOW) == 0;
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
    const int saved = errno;
    const signal_block block;
    (void)unlinkat(dir_, pending_name.data(), 0);
    pending = 0;
    errno = saved;
  }
  fresh_file(const fresh_file&) = delete;
  fresh_file& operator=(const fresh_file&) = delete;

  // False, with errno set, when the directory refuses it.
  bool create() {
    fd_ = descriptor(openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd_.get() >= 0) return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return false;
    }
    // A named fresh file lives while it is written: the signals must take it
    // away with them.
    guard_.emplace();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const signal_block block;
      if (!choose_pending_name(dir_)) return false;
      fd_ = descriptor(
          openat(dir_, pending_name.data(),
                 O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd_.get() >= 0) {
        pending = 1;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int fd() const {
    return fd_.get();
  }

  // Renames the file over `name` once `ready` says that may be done: names
  // it if it has no name yet, closes it, and renames it. Signals are held
  // back all the while, so that none can leave the name behind, and the
  // moment between naming and renaming is as short as it can be.
  template <typename Ready>
  bool rename_over(const std::string& name, const Ready& ready) {
    const signal_block block;
    if (!ready()) return false;
    if (pending == 0) {
      if (!choose_pending_name(dir_) ||
          !link_unnamed(fd_.get(), dir_, pending_name.data())) {
        return false;
      }
      pending = 1;
    }
    const bool renamed = fd_.close() && renameat(dir_, pending_name.data(),
                                                 dir_, name.c_str()) == 0;
    if (!renamed) {
      const int saved = errno;
      (void)unlinkat(dir_, pending_name.data(), 0);
      errno = saved;
    }
    pending = 0;
    return renamed;
  }

 private:
  int dir_;
  descriptor fd_;
  std::optional<signal_guard> guard_;
};

// Asks the disk to keep the rename. The new file is in place by then, so a
// directory that cannot be synced does not undo the conversion.
void sync_directory(int dir) {
  const descriptor fd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) (void)fsync(fd.get());
}

// Writes the new text into a fresh file and renames it over the old one.
outcome replace_whole(map_file& file, const entry& at, const content& write) {
  fresh_file fresh(at.dir.get());
  if (!fresh.create()) {
    return errno == EACCES || errno == EPERM ? outcome::in_place
                                             : outcome::failed;
  }
  const outcome kept = take_over(file, fresh.fd());
  if (kept != outcome::done) return kept;
  const int fd = fresh.fd();
  if (!write([fd](std::string_view piece) { return write_all(fd, piece); }) ||
      fsync(fd) != 0 || !fresh.rename_over(at.name, [&] {
        if (!still_the_file(file, at)) return false;
        // Closed, the old file is freed with the rename, as nothing holds
        // it any more.
        file.close();
        return true;
      })) {
    return outcome::failed;
  }
  sync_directory(at.dir.get());
  return outcome::done;
}

// Writes `bytes` over the whole of the file `fd`, cuts it to their length and
// flushes it to the disk.
bool overwrite(int fd, std::string_view bytes) {
  constexpr std::size_t piece = std::size_t{1} << 20;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t size = std::min(piece, bytes.size() - at);
    const ssize_t written =
        pwrite(fd, bytes.data() + at, size, static_cast<off_t>(at));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += static_cast<std::size_t>(written);
  }
  return ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && fsync(fd) == 0;
}

// Reserves the disk space for `size` bytes of the file `fd`, changing nothing
// that a reader could see where the system allows it. On failure the file
// keeps its size.
bool reserve(int fd, std::size_t size, const struct stat& seen) {
  if (size == 0) return true;
  const auto length = static_cast<off_t>(size);
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0) return true;
  if (errno != EOPNOTSUPP) return false;
  const int reserved = posix_fallocate(fd, 0, length);
  if (reserved == 0) return true;
  // A reservation that failed part way may have grown the file: it is cut
  // back, which fails only where nothing more could be done anyway.
  struct stat now {};
  if (fstat(fd, &now) == 0 && now.st_size != seen.st_size &&
      ftruncate(fd, seen.st_size) != 0) {
    return false;
  }
  errno = reserved;
  return false;
}

// A copy of the original text on the disk, for as long as the file itself is
// being overwritten: beside the file where the directory allows it, otherwise
// in the directory for temporary files. Removed when it goes, unless kept.
class recovery_copy {
 public:
  recovery_copy(const entry& at, std::string_view original) {
    if (make(at.dir.get(), std::string(directory_part(at.shown)) + ".",
             original)) {
      return;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string tmpdir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    const descriptor dir(
        open(tmpdir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)make(dir.get(), tmpdir + "/", original);
  }
  ~recovery_copy() {
    const int saved = errno;
    if (!name_.empty() && !kept_) (void)unlinkat(dir_.get(), name_.c_str(), 0);
    errno = saved;
  }
  recovery_copy(const recovery_copy&) = delete;
  recovery_copy& operator=(const recovery_copy&) = delete;

  // Where the copy is, as a path; empty when none could be made.
  const std::string& path() const {
    return path_;
  }
  void keep() {
    kept_ = true;
  }

 private:
  // Writes the copy into `dir`, which `shown` names, under a fresh name that
  // begins with `shown`'s last part.
  bool make(int dir, const std::string& shown, std::string_view original) {
    const std::string prefix = shown.substr(directory_part(shown).size());
    const std::string name = random_name(prefix + "tanvex-", ".orig");
    if (name.empty()) return false;
    descriptor fd(openat(dir, name.c_str(),
                         O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                         0600));
    if (fd.get() < 0) return false;
    if (!write_all(fd.get(), original) || fsync(fd.get()) != 0 || !fd.close()) {
      (void)unlinkat(dir, name.c_str(), 0);
      return false;
    }
    dir_ = descriptor(fcntl(dir, F_DUPFD_CLOEXEC, 0));
    name_ = name;
    path_ = std::string(directory_part(shown)) + name;
    return true;
  }

  descriptor dir_;
  std::string name_;
  std::string path_;
  bool kept_ = false;
};

// Writes the new text into the file itself, for a file that a replace could
// not keep as it is. The whole new text and the original are in memory before
// the first byte is written, the space is reserved first, and a failure part
// way puts the original back.
bool write_in_place(map_file& file, const entry& at, const content& write) {
  const descriptor out(
      openat(at.dir.get(), at.name.c_str(),
             O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (out.get() < 0 || fstat(out.get(), &opened) != 0 ||
      !same_file(file.seen, opened)) {
    return false;
  }
  std::string original;
  if (!file.read_all(original) ||
      original.size() != static_cast<std::size_t>(file.seen.st_size)) {
    return false;
  }
  std::string text;
  if (!write([&text](std::string_view piece) {
        text.append(piece);
        return true;
      }) ||
      !still_the_file(file, at) || !reserve(out.get(), text.size(), opened)) {
    return false;
  }
  struct stat reserved {};
  if (fstat(out.get(), &reserved) != 0) return false;

  // No signal may leave the recovery copy behind, nor stop the overwrite part
  // way.
  const signal_block block;
  recovery_copy copy(at, original);
  struct stat now {};
  if (fstat(out.get(), &now) != 0 || !unchanged(reserved, now)) return false;
  if (overwrite(out.get(), text)) return true;
  const int first = errno;
  if (!overwrite(out.get(), original)) {
    copy.keep();
    file.why.unrestored = true;
    file.why.recovery = copy.path();
  }
  errno = first;
  return false;
}

}  // namespace

map_file::~map_file() {
  close();
}

void map_file::close() {
  // Opened for reading only, the file has nothing a failed close could lose.
  if (fd >= 0) (void)::close(fd);
  fd = -1;
}

bool map_file::open(const path_char* path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; a regular
  // file does not heed it.
  fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && fstat(fd, &seen) == 0) {
    if (S_ISREG(seen.st_mode)) return true;
    // A directory is refused as the system refuses to read one.
    why = S_ISDIR(seen.st_mode) ? failure::of_call(EISDIR)
                                : failure::because(failure::kind::not_regular);
  } else {
    why = failure::of_call(static_cast<unsigned long>(errno));
  }
  close();
  return false;
}

namespace {

// Held while a failed read says why.
std::mutex read_failure;

}  // namespace

std::ptrdiff_t map_file::read_at(std::uint64_t offset, char* buffer,
                                 std::size_t count) {
  for (;;) {
    const ssize_t got = pread(fd, buffer, count, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) {
      // Reads may come from several threads at once.
      const std::lock_guard lock(read_failure);
      why = failure::of_call(static_cast<unsigned long>(errno));
      return got;
    }
  }
}

std::uint64_t map_file::opened_size() const {
  return static_cast<std::uint64_t>(seen.st_size);
}

namespace {

// The replace, as replace_file describes it.
bool replace(const path_char* path, map_file& file, const content& write) {
  entry at;
  if (!locate(path, at) || !still_the_file(file, at)) return false;
  // The directory may let us create files; the file itself must let us write.
  if (faccessat(at.dir.get(), at.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return false;
  }
  // A file with other names is written into, so that every name sees the
  // new text.
  if (file.seen.st_nlink == 1) {
    const outcome replaced = replace_whole(file, at, write);
    if (replaced != outcome::in_place) return replaced == outcome::done;
  }
  return write_in_place(file, at, write);
}

}  // namespace

std::string system_text(unsigned long code) {
  return std::strerror(static_cast<int>(code));
}

std::string shown_name(const path_char* path) {
  return path;
}

bool replace_file(const path_char* path, map_file& file, const content& write) {
  reason = failure::kind::system;
  file.why = {};
  const bool replaced = replace(path, file, write);
  if (!replaced) {
    file.why.what = reason;
    file.why.code =
        reason == failure::kind::system ? static_cast<unsigned long>(errno) : 0;
  }
  return replaced;
}

}  // namespace tanvex::app
