// What the Windows rewrite keeps of an open map file, and saw of it when it
// was opened: read and set by the rewrite's own code alone.
#ifndef TANVEX_REWRITE_WINDOWS_FILE_STATE_H
#define TANVEX_REWRITE_WINDOWS_FILE_STATE_H

#include <cstdint>
#include <string>

namespace tanvex::rewrite {

// Everything the system tells of an open file that shows whether it is the
// same file, unchanged: its volume and index, its size, and its last write
// and change times.
struct identity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::uint64_t written = 0;
  std::int64_t changed = 0;
};

struct file_state {
  // The file's handle, open for reading; null for none.
  void* handle = nullptr;
  // Its attributes and identity when it was opened.
  unsigned long attributes = 0;
  identity seen;
  // The file's own path, symbolic links resolved, as the system gave it for
  // the open file; empty where it could not tell.
  std::wstring final_path;
};

}  // namespace tanvex::rewrite

#endif  // TANVEX_REWRITE_WINDOWS_FILE_STATE_H
