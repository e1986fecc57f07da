// What the Windows file edge shares between the open file and the replace.
#ifndef TANVEX_APP_EDGE_WINDOWS_H
#define TANVEX_APP_EDGE_WINDOWS_H

#include <cstddef>
#include <cstdint>

#include <windows.h>

namespace tanvex::app::edge {

// Reads and writes go in pieces that a DWORD can count.
constexpr std::size_t largest_piece = std::size_t{1} << 30;

// The longest path the system takes, in UTF-16 units.
constexpr std::size_t longest_path = 32768;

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

// What the system tells of the open `file`. False when it cannot tell.
bool identify(HANDLE file, identity& id);

}  // namespace tanvex::app::edge

#endif  // TANVEX_APP_EDGE_WINDOWS_H
