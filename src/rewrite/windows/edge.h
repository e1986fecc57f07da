// What the Windows file edge shares between the open file and the replace.
#ifndef TANVEX_REWRITE_WINDOWS_EDGE_H
#define TANVEX_REWRITE_WINDOWS_EDGE_H

#include <cstddef>
#include <cstdint>

#include <windows.h>

#include "rewrite/rewrite.h"

namespace tanvex::rewrite::edge {

// Reads and writes go in pieces that a DWORD can count.
constexpr std::size_t largest_piece = std::size_t{1} << 30;

// The longest path the system takes, in UTF-16 units.
constexpr std::size_t longest_path = 32768;

using identity = opened_file::identity;

// What the system tells of the open `file`. False when it cannot tell.
bool identify(HANDLE file, identity& id);

// Where a read, a write or a lock of a file starts, as the system takes it.
inline OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Reads up to `count` bytes of the open `file` from `offset` on, as POSIX
// pread does: how many it read, 0 at the end, or -1 with `error` set.
std::ptrdiff_t read_at(HANDLE file, std::uint64_t offset, char* buffer,
                       std::size_t count, DWORD& error);

}  // namespace tanvex::rewrite::edge

#endif  // TANVEX_REWRITE_WINDOWS_EDGE_H
