// What the Windows file edge shares between the open file and the replace.
#ifndef TANVEX_APP_EDGE_WINDOWS_H
#define TANVEX_APP_EDGE_WINDOWS_H

#include <cstddef>
#include <cstdint>

#include <windows.h>

#include "app/replace.h"

namespace tanvex::app::edge {

// Reads and writes go in pieces that a DWORD can count.
constexpr std::size_t largest_piece = std::size_t{1} << 30;

// The longest path the system takes, in UTF-16 units.
constexpr std::size_t longest_path = 32768;

using identity = map_file::identity;

// What the system tells of the open `file`. False when it cannot tell.
bool identify(HANDLE file, identity& id);

}  // namespace tanvex::app::edge

#endif  // TANVEX_APP_EDGE_WINDOWS_H
