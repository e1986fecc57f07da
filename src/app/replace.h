// Reading the map file whole, and replacing it safely with its converted text.
#ifndef TANVEX_APP_REPLACE_H
#define TANVEX_APP_REPLACE_H

#include <functional>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tanvex::app {

// File names are passed on as the system gives them: bytes on POSIX systems,
// UTF-16 on Windows, so that any name the user can type reaches the file.
#ifdef _WIN32
using path_char = wchar_t;
#else
using path_char = char;
#endif

// What the new file takes over from the one it replaces.
struct original_file {
#ifdef _WIN32
  unsigned long attributes = 0;
  // The file's own path, symbolic links resolved, as the system gave it for
  // the open file.
  std::wstring final_path;
#else
  struct stat status {};
#endif
};

// Reads the whole of the file named `path` into `bytes`. False, with nothing
// read, when the name cannot be opened for reading, does not name a regular
// file (a directory, a FIFO or a device is never read), or reading fails.
bool read_file(const path_char* path, std::string& bytes,
               original_file& original);

// Writes the new text of a file: hands it, piece after piece, to the function
// it is given, and returns false as soon as that does.
using content =
    std::function<bool(const std::function<bool(std::string_view)>&)>;

// Puts the text that `write` produces in place of the file named `path`. The
// new text is written to a fresh file beside the old one, flushed to the disk,
// and moved over the old file in one step. On any failure, and when the program
// is interrupted on the way, the fresh file is removed and the old file is left
// exactly as it was; false is returned then.
//
// A symbolic link is followed to the file it names, and the link stays as it
// is. On POSIX systems the fresh file takes the old one's owner, group and
// permission bits, and only a user who may write the old file may replace
// it. On Windows a file with the read-only attribute is not replaced, and the
// fresh file takes the old one's hidden, system and archive attributes.
bool replace_file(const path_char* path, const original_file& original,
                  const content& write);

}  // namespace tanvex::app

#endif  // TANVEX_APP_REPLACE_H
