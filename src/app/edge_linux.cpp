// What the parts of the Linux file edge share: writing all of a text, fresh
// names and directory syncs.
#include <array>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "app/edge_linux.h"

namespace tanvex::app::edge {

// Each pass drops what write took from the front, so a short write resumes at the next byte. On
// failure, bytes already written stay in the file.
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

// Returns an empty string where the system gives fewer than ten random bytes. Each byte picks one
// of 36 characters by remainder: 37 gives 'b'.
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

bool sync_directory(int dir, failure& why) {
  // Opened anew for reading, because fsync refuses a descriptor opened with O_PATH, while openat
  // accepts one as its directory.
  const descriptor fd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || fsync(fd.get()) != 0) return failed(why);
  return true;
}

}  // namespace tanvex::app::edge
