// Reading the map file whole, and replacing it safely with its converted text.
#ifndef TANVEX_APP_REPLACE_H
#define TANVEX_APP_REPLACE_H

#include <string>
#include <string_view>

#include <sys/stat.h>

namespace tanvex::app {

// What the new file takes over from the one it replaces.
struct original_file {
  struct stat status {};
};

// Reads the whole of the file named `path` into `bytes`. False, with nothing
// read, when the name cannot be opened for reading, does not name a regular
// file (a directory, a FIFO or a device is never read), or reading fails.
bool read_file(const char* path, std::string& bytes, original_file& original);

// Puts `bytes` in place of the file named `path`, or of the file a symbolic
// link of that name leads to (the link stays as it is). The new text is
// written to a fresh file beside the old one, which takes the old file's
// owner, group and permission bits, is flushed to the disk, and is renamed
// over the old file in one step. Only a user who may write the old file may
// replace it. On any failure, and on SIGINT, SIGTERM or SIGHUP on the way, the
// fresh file is removed and the old file is left exactly as it was; false is
// returned then.
bool replace_file(const char* path, std::string_view bytes,
                  const original_file& original);

}  // namespace tanvex::app

#endif  // TANVEX_APP_REPLACE_H
