/* tanvex_baseline FILE [BYTES]: the least that any durable, safe, streaming
 * rewrite of FILE must do, and the floor the program's figures are held
 * against. It reads the file through a buffer of a mebibyte at most, as the
 * program does, writes what it reads to a fresh file in the same directory
 * as it goes (its first BYTES bytes alone where BYTES is given, as much as
 * the program writes of a file it converts), syncs it, renames it over the
 * original, and syncs the directory. Plain C, so that it loads nothing but
 * the C library. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    data += written;
    size -= (size_t)written;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const char* path = argv[1];
  /* The bytes still to be written. */
  unsigned long long left = argc == 3 ? strtoull(argv[2], NULL, 10) : ~0ULL;
  const int in = open(path, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (in < 0 || fstat(in, &status) != 0) return 1;
  /* A mebibyte, or the whole of a smaller file in one read. */
  const size_t largest = (size_t)1 << 20;
  const size_t size = (size_t)status.st_size + 1 < largest
                          ? (size_t)status.st_size + 1
                          : largest;
  char* buffer = malloc(size);
  if (buffer == NULL) return 1;

  const char* slash = strrchr(path, '/');
  const size_t directory_length =
      slash == NULL ? 0 : (size_t)(slash - path) + 1;
  char* directory = malloc(directory_length + 2);
  if (directory == NULL) return 1;
  if (directory_length == 0) {
    strcpy(directory, ".");
  } else {
    memcpy(directory, path, directory_length);
    directory[directory_length] = '\0';
  }
  const int dir = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 1;

  /* The fresh file is unnamed while it is written, where the file system
   * allows it: that costs the journal less than creating a name and then
   * renaming it. It gets its name once it is synced. */
  char name[32];
  snprintf(name, sizeof name, ".baseline.%ld", (long)getpid());
  int out = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const int unnamed = out >= 0;
  if (!unnamed) {
    out = openat(dir, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  }
  if (out < 0) return 1;
  int ok = fchmod(out, status.st_mode & 07777) == 0;
  for (;;) {
    if (!ok) break;
    const ssize_t got = read(in, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    const size_t kept =
        (unsigned long long)got < left ? (size_t)got : (size_t)left;
    left -= kept;
    ok = write_all(out, buffer, kept);
  }
  ok = ok && fsync(out) == 0 && close(in) == 0;
  if (ok && unnamed && linkat(out, "", dir, name, AT_EMPTY_PATH) != 0) {
    /* Without the right to link by descriptor, through its /proc name. */
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", out);
    ok = linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) == 0;
  }
  if (close(out) != 0 || !ok ||
      renameat(dir, name, dir, path + directory_length) != 0) {
    unlinkat(dir, name, 0);
    return 1;
  }
  if (fsync(dir) != 0) return 1;
  close(dir);
  free(buffer);
  free(directory);
  return 0;
}
