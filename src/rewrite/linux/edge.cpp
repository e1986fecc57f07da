// What the parts of the Linux file edge share: writing all of a text, fresh
// names, links, the backup's name and directory syncs.
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "rewrite/linux/edge.h"

namespace tanvex::rewrite::edge {

bool write_all(int fd, std::string_view bytes, failure& why) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return failed(why);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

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

bool link_file(int fd, int dir, const char* name) {
  if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
  // Linking by the descriptor itself asks for a privilege; its name under
  // /proc does not.
  std::array<char, 32> self{};
  (void)std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self.data(), dir, name, AT_SYMLINK_FOLLOW) == 0;
}

std::string backup_name(const entry& at) {
  return at.name + ".bak";
}

std::string backup_shown(const entry& at) {
  return std::string(directory_part(at.shown)) + backup_name(at);
}

bool backup_may_go(const entry& at, failure& why) {
  struct stat there {};
  if (fstatat(at.dir.get(), backup_name(at).c_str(), &there,
              AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    return failed(why);
  }
  if (S_ISREG(there.st_mode)) return true;
  why = failure::because(failure::kind::backup_not_regular);
  why.path = backup_shown(at);
  return false;
}

bool link_backup(int fd, const entry& at, failure& why) {
  const int dir = at.dir.get();
  const std::string name = backup_name(at);
  if (link_file(fd, dir, name.c_str())) return true;
  if (errno != EEXIST) return failed(why);
  // A backup is there already: the file is linked under a fresh name, which
  // then takes the backup's place in one step.
  const std::string fresh = random_name(".tanvex-", ".bak");
  if (fresh.empty() || !link_file(fd, dir, fresh.c_str())) return failed(why);
  if (renameat(dir, fresh.c_str(), dir, name.c_str()) != 0) {
    why = failed_call();
    (void)unlinkat(dir, fresh.c_str(), 0);
    return false;
  }
  return true;
}

bool sync_directory(int dir, failure& why) {
  const descriptor fd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || fsync(fd.get()) != 0) return failed(why);
  return true;
}

}  // namespace tanvex::rewrite::edge
