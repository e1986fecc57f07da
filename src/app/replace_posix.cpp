#include "app/replace.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace tanvex::app {

namespace {

// The fresh file that a signal must take away with it. Set only while the
// signals are blocked, read only by the handler.
const char* pending_name = nullptr;
volatile std::sig_atomic_t pending = 0;

extern "C" void remove_pending_and_die(int signal_number) {
  // Nothing more can be done about a fresh file that cannot be removed now.
  if (pending != 0) (void)unlink(pending_name);
  // The handler was installed with SA_RESETHAND: once it returns, the signal
  // is delivered again with its default action.
  (void)raise(signal_number);
}

constexpr std::array<int, 3> fatal_signals = {SIGINT, SIGTERM, SIGHUP};

// Removes the fresh file before the program dies of one of the signals, for
// as long as it lives. A signal that was ignored stays ignored.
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
  std::array<struct sigaction, 3> saved_{};
};

// Blocks the fatal signals for as long as it lives.
class signal_block {
 public:
  signal_block() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : fatal_signals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~signal_block() {
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
  }
  signal_block(const signal_block&) = delete;
  signal_block& operator=(const signal_block&) = delete;

 private:
  sigset_t saved_{};
};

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

// Writes the fresh file and closes it; true when every step succeeded.
bool fill(int fd, const content& write, const struct stat& status) {
  // Owner and group first: changing them may clear the setuid and setgid
  // bits, which the mode then sets again.
  bool ok =
      fchown(fd, status.st_uid, status.st_gid) == 0 &&
      fchmod(fd, status.st_mode & 07777) == 0 &&
      write([fd](std::string_view piece) { return write_all(fd, piece); }) &&
      fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  return ok;
}

// Asks the disk to keep the rename. The new file is in place by then, so a
// directory that cannot be synced does not undo the conversion.
void sync_directory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool read_file(const path_char* path, std::string& bytes,
               original_file& original) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; a regular
  // file does not heed it.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok =
      fstat(fd, &original.status) == 0 && S_ISREG(original.status.st_mode);
  if (ok) {
    // One byte more than the size, so that a file that grew is read whole.
    bytes.resize(static_cast<std::size_t>(original.status.st_size) + 1);
    std::size_t total = 0;
    for (;;) {
      if (total == bytes.size()) bytes.resize(bytes.size() * 2);
      const ssize_t got = read(fd, bytes.data() + total, bytes.size() - total);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      total += static_cast<std::size_t>(got);
    }
    bytes.resize(total);
  }
  if (close(fd) != 0) ok = false;
  if (!ok) bytes.clear();
  return ok;
}

bool replace_file(const path_char* path, const original_file& original,
                  const content& write) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(
      realpath(path, nullptr), &std::free);
  if (!resolved) return false;
  const std::string target = resolved.get();
  // The directory may let us create files; the file itself must let us write.
  if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;

  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == 0 ? "/" : target.substr(0, slash);
  std::string fresh =
      target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";

  const signal_guard guard;
  int fd;
  {
    const signal_block block;
    fd = mkostemp(fresh.data(), O_CLOEXEC);
    if (fd < 0) return false;
    pending_name = fresh.c_str();
    pending = 1;
  }
  const bool ok = fill(fd, write, original.status) &&
                  rename(fresh.c_str(), target.c_str()) == 0;
  {
    const signal_block block;
    if (!ok) unlink(fresh.c_str());
    pending = 0;
  }
  if (ok) sync_directory(directory);
  return ok;
}

}  // namespace tanvex::app
