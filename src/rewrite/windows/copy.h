// The copies of the original text on the disk on Windows: the backup, and
// the files a stopped run left beside the map file.
#ifndef TANVEX_REWRITE_WINDOWS_COPY_H
#define TANVEX_REWRITE_WINDOWS_COPY_H

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "rewrite/rewrite.h"
#include "rewrite/same_text.h"

namespace tanvex::rewrite::edge {

// The steps below are in leftovers.cpp.

// A file that a stopped run left beside the map file, held open so that no
// other program takes it meanwhile: its whole path, its size, whether it
// holds the map file's text as this run read it, and whether it holds the
// new text, as the new text is written.
struct leftover {
  std::wstring path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::uint64_t size = 0;
  bool same_as_file = false;
  // False for one that may not be removed (read-only), which is only told.
  bool removable = true;
  same_text_as held{nullptr};
};

// Finds the files that a stopped run left beside `target`, the whole path
// of `file`, or of a new file where `file` is null.
std::vector<leftover> find_leftovers(const std::wstring& target,
                                     const opened_file* file);

// Once the run is over: removes each leftover that holds the new text, now
// the file's (`placed`), and tells of the others, named as the user named
// the map file's folder in `path`.
void settle_leftovers(std::vector<leftover>& found, bool placed,
                      const path_char* path, remarks& told);

// The steps below are in copy.cpp.

// The suffix of the backup numbered `number` in the series.
std::wstring backup_suffix(unsigned number);

// Makes the backup of `file`, whose whole path is `target`:
// `number` is then its number in the series, and `made` its whole path.
bool make_backup(const opened_file& file, const std::wstring& target,
                 unsigned& number, std::wstring& made, failure& why);

}  // namespace tanvex::rewrite::edge

#endif  // TANVEX_REWRITE_WINDOWS_COPY_H
