// What the Linux rewrite keeps of an open map file, and saw of it when it
// was opened: read and set by the rewrite's own code alone.
#ifndef TANVEX_REWRITE_LINUX_FILE_STATE_H
#define TANVEX_REWRITE_LINUX_FILE_STATE_H

#include <cstdint>

#include <sys/stat.h>

namespace tanvex::rewrite {

struct file_state {
  // The file, open for reading; -1 for none.
  int fd = -1;
  // Its status when it was opened, for the checks that it is still the file
  // that was read, unchanged.
  struct stat seen {};
  // Where the file system's times cannot show a change made within the run
  // (FAT keeps them to two seconds): the bytes must then show it, and
  // `opened_hash` is a hash of them when the file was opened.
  bool coarse_times = false;
  std::uint64_t opened_hash = 0;
};

}  // namespace tanvex::rewrite

#endif  // TANVEX_REWRITE_LINUX_FILE_STATE_H
