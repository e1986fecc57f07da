// tanvex_baseline FILE: the least that a safe in-place rewrite of FILE must
// do, and the floor the program's figures are held against. It reads the file
// whole, writes the same bytes to a fresh file in the same directory, syncs
// it, renames it over the original, and syncs the directory.
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string path = argv[1];
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (in < 0 || fstat(in, &status) != 0) return 1;
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t got = read(in, bytes.data() + total, bytes.size() - total);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 1;
    total += static_cast<std::size_t>(got);
  }
  if (close(in) != 0) return 1;

  const std::size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string fresh =
      (slash == std::string::npos ? "" : directory) + ".baseline.XXXXXX";
  const int out = mkostemp(fresh.data(), O_CLOEXEC);
  if (out < 0) return 1;
  const bool ok = fchmod(out, status.st_mode & 07777) == 0 &&
                  write_all(out, bytes.data(), bytes.size()) && fsync(out) == 0;
  if (close(out) != 0 || !ok || rename(fresh.c_str(), path.c_str()) != 0) {
    unlink(fresh.c_str());
    return 1;
  }
  const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}
