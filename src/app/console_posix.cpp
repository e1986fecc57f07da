// The console's parts on POSIX systems: the bytes written as they are.
#include <cerrno>
#include <cstdio>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "app/console.h"
#include "messages/messages.h"

namespace tanvex::app {

void write_text(stream to, std::string_view utf8) {
  (void)std::fwrite(utf8.data(), 1, utf8.size(),
                    to == stream::errors ? stderr : stdout);
}

bool one_destination() {
  // Two terminals count as one place without comparing them. Otherwise device and inode decide:
  // `>log 2>&1` gives equal pairs and true, `>a 2>b` gives false. A stream that fstat cannot look
  // at counts as separate.
  if (isatty(STDOUT_FILENO) != 0 && isatty(STDERR_FILENO) != 0) return true;
  struct stat output {};
  struct stat errors {};
  return fstat(STDOUT_FILENO, &output) == 0 &&
         fstat(STDERR_FILENO, &errors) == 0 && output.st_dev == errors.st_dev &&
         output.st_ino == errors.st_ino;
}

void output_as_bytes() {}

bool console::put_map(std::string_view piece, rewrite::failure& why) {
  // Cleared first, so that an older error is not told as the cause; a short write that sets
  // nothing is told as EIO.
  errno = 0;
  if (std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size()) {
    return true;
  }
  why = rewrite::failure::of_call(errno != 0 ? static_cast<unsigned long>(errno)
                                             : EIO);
  why.path = messages::standard_output;
  return false;
}

// No question is put here, so the caller's refusal stands.
bool asked_anyway(console& /*out*/) {
  return false;
}

}  // namespace tanvex::app
