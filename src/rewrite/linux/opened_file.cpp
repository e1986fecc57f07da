// The open file on Linux: its descriptor, what was seen of it, the
// link-by-link locate of its directory entry, the checks that it is still
// the file that was read, and the system's texts.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "rewrite/linux/edge.h"
#include "rewrite/read_whole.h"
#include "rewrite/rewrite.h"

namespace tanvex::rewrite {

namespace {

// The file systems that keep times too coarse, or too loosely, to show a
// change made within the run: FAT and exFAT (two seconds and ten
// milliseconds), and FUSE, whose times are whatever the file system behind
// it says. Times with no fraction of a second at all are taken as coarse
// too, whatever the file system.
bool coarse_times(int fd, const struct stat& seen) {
  constexpr long exfat_magic = 0x2011BAB0;
  constexpr long fuse_magic = 0x65735546;
  if (seen.st_mtim.tv_nsec == 0 && seen.st_ctim.tv_nsec == 0) return true;
  struct statfs system {};
  if (fstatfs(fd, &system) != 0) return true;
  const auto type = static_cast<long>(system.f_type);
  return type == MSDOS_SUPER_MAGIC || type == exfat_magic || type == fuse_magic;
}

}  // namespace

opened_file::~opened_file() {
  close();
}

void opened_file::close() {
  // Opened for reading only, the file has nothing a failed close could lose.
  if (state_.fd >= 0) (void)::close(state_.fd);
  state_.fd = -1;
}

bool opened_file::open(const path_char* path, failure& why) {
  return open_named(path, why) == named::file;
}

opened_file::named opened_file::open_named(const path_char* path,
                                           failure& why) {
  // The name is looked at before it is opened for reading: a FIFO or a
  // device is refused without its open running (which would let a writer
  // through, or have a driver act), and only a regular file is opened,
  // through the very file that was looked at.
  const edge::descriptor looked(::open(path, O_PATH | O_CLOEXEC));
  if (looked.get() < 0) {
    const bool nothing = errno == ENOENT;
    why = edge::failed_call();
    return nothing ? named::nothing : named::other;
  }
  if (fstat(looked.get(), &state_.seen) != 0) {
    why = edge::failed_call();
    return named::other;
  }
  if (S_ISDIR(state_.seen.st_mode)) {
    // A directory is refused as the system refuses to read one.
    why = failure::of_call(EISDIR);
    return named::directory;
  }
  if (!S_ISREG(state_.seen.st_mode)) {
    why = failure::because(failure::kind::not_regular);
    return named::other;
  }
  std::array<char, 32> self{};
  (void)std::snprintf(self.data(), self.size(), "/proc/self/fd/%d",
                      looked.get());
  state_.fd = ::open(self.data(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  // Without /proc, the name is opened again, and must name the same file.
  if (state_.fd < 0 && errno == ENOENT) {
    state_.fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  struct stat opened {};
  if (state_.fd < 0 || fstat(state_.fd, &opened) != 0) {
    why = edge::failed_call();
    close();
    return named::other;
  }
  if (!edge::same_file(opened, state_.seen)) {
    why = failure::because(failure::kind::moved);
    close();
    return named::other;
  }
  state_.seen = opened;
  state_.coarse_times = rewrite::coarse_times(state_.fd, state_.seen);
  if (state_.coarse_times) {
    std::string bytes;
    if (!read_all(bytes, why)) {
      close();
      return named::other;
    }
    state_.opened_hash = edge::hash_of(bytes);
  }
  return named::file;
}

std::ptrdiff_t opened_file::read_at(std::uint64_t offset, char* buffer,
                                    std::size_t count, failure& why) const {
  for (;;) {
    const ssize_t got =
        pread(state_.fd, buffer, count, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) {
      why = edge::failed_call();
      return got;
    }
  }
}

bool opened_file::is_open() const {
  return state_.fd >= 0;
}

std::uint64_t opened_file::opened_size() const {
  return static_cast<std::uint64_t>(state_.seen.st_size);
}

bool output_is_file(const opened_file& file) {
  struct stat output {};
  return fstat(STDOUT_FILENO, &output) == 0 &&
         edge::same_file(output, file.state().seen);
}

std::string system_text(unsigned long code) {
  return std::strerror(static_cast<int>(code));
}

std::string shown_name(const path_char* path) {
  return path;
}

namespace edge {

bool locate(const char* path, entry& at, failure& why, last_name last) {
  constexpr int most_links = 40;
  std::string target = path;
  std::string shown = path;
  descriptor dir;
  for (int links = 0; links <= most_links; ++links) {
    const std::string_view head = directory_part(target);
    const std::string directory =
        head.empty() ? std::string(".") : std::string(head);
    // Opened to be read where it may be, so that it can be synced as it is;
    // else for its name alone, as a directory that may not be listed.
    const int from = dir.get() < 0 ? AT_FDCWD : dir.get();
    descriptor next(
        openat(from, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (next.get() < 0 && errno == EACCES) {
      next = descriptor(
          openat(from, directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (next.get() < 0) return failed(why);
    dir = std::move(next);
    at.name = target.substr(head.size());
    struct stat status {};
    if (fstatat(dir.get(), at.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
        0) {
      if (errno != ENOENT || last != last_name::may_be_new || at.name.empty()) {
        return failed(why);
      }
      at.dir = std::move(dir);
      at.shown = std::move(shown);
      return true;
    }
    if (!S_ISLNK(status.st_mode)) {
      at.dir = std::move(dir);
      at.shown = std::move(shown);
      return true;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t length =
        readlinkat(dir.get(), at.name.c_str(), link.data(), link.size());
    if (length < 0) return failed(why);
    if (static_cast<std::size_t>(length) >= link.size()) {
      why = failure::of_call(ENAMETOOLONG);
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
  why = failure::of_call(ELOOP);
  return false;
}

namespace {

// Reads the whole of `file` into `bytes` through a descriptor opened for
// this read alone, where the system can reopen the very file: FAT through
// FUSE hands a descriptor opened before the file was opened again for
// writing (for the run's lock) zeros in place of the file's bytes, until it
// is opened anew. Through the file's own descriptor where it cannot.
bool read_anew(const opened_file& file, std::string& bytes, failure& why) {
  std::array<char, 32> self{};
  (void)std::snprintf(self.data(), self.size(), "/proc/self/fd/%d",
                      file.state().fd);
  const descriptor fresh(
      open(self.data(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (fresh.get() < 0 || fstat(fresh.get(), &opened) != 0 ||
      !same_file(opened, file.state().seen)) {
    return file.read_all(bytes, why);
  }
  const auto read_at = [&fresh](std::uint64_t offset, char* buffer,
                                std::size_t count) -> std::ptrdiff_t {
    for (;;) {
      const ssize_t got =
          pread(fresh.get(), buffer, count, static_cast<off_t>(offset));
      if (got >= 0 || errno != EINTR) return got;
    }
  };
  return read_whole(file.opened_size(), read_at, bytes) || failed(why);
}

}  // namespace

bool still_the_file(const opened_file& file, const entry& at, failure& why) {
  struct stat named {};
  struct stat now {};
  if (fstatat(at.dir.get(), at.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return failed(why);
  }
  const file_state& state = file.state();
  if (!same_file(state.seen, named)) return failed(why, failure::kind::moved);
  if (fstat(state.fd, &now) != 0) return failed(why);
  if (!unchanged(state.seen, now)) return failed(why, failure::kind::changed);
  if (!state.coarse_times) return true;
  std::string bytes;
  if (!read_anew(file, bytes, why)) return false;
  if (hash_of(bytes) != state.opened_hash) {
    return failed(why, failure::kind::changed);
  }
  return true;
}

// FNV-1a, 64 bits: enough to tell an edit from no edit.
std::uint64_t hash_of(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325U;
  for (const char c : text) {
    // cppcheck-suppress useStlAlgorithm ; a fold over bytes reads best so
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3U;
  }
  return hash;
}

}  // namespace edge

}  // namespace tanvex::rewrite
