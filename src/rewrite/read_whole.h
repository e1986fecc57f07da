// Reading a whole file a piece at a time, by whatever call reads it: the
// rule that both systems' open files, and a descriptor opened for one read,
// share.
#ifndef TANVEX_REWRITE_READ_WHOLE_H
#define TANVEX_REWRITE_READ_WHOLE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tanvex::rewrite {

// Reads the whole of a file of `size` bytes when it was opened into
// `bytes`, through `read_at(offset, buffer, count)`, which returns how many
// bytes it read, 0 at the end, or -1 on failure. One byte more than the
// size is asked for, so that a file that grew is read whole. False, with
// `bytes` empty, where a read fails.
template <typename ReadAt>
bool read_whole(std::uint64_t size, const ReadAt& read_at, std::string& bytes) {
  bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t total = 0;
  for (;;) {
    if (total == bytes.size()) bytes.resize(bytes.size() * 2);
    const std::ptrdiff_t got =
        read_at(total, bytes.data() + total, bytes.size() - total);
    if (got < 0) {
      bytes.clear();
      return false;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  bytes.resize(total);
  return true;
}

}  // namespace tanvex::rewrite

#endif  // TANVEX_REWRITE_READ_WHOLE_H
