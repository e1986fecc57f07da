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

}  // namespace tanvex::rewrite::edge

#endif  // TANVEX_REWRITE_WINDOWS_EDGE_H
