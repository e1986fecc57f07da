// The Windows rewrite's decisions about names and what they name, apart from
// the calls that ask the system, so that they can be tested anywhere: what a
// backup's name may replace, a device's name, and a name too long for one
// more suffix.
#ifndef TANVEX_REWRITE_WINDOWS_NAMES_H
#define TANVEX_REWRITE_WINDOWS_NAMES_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tanvex::rewrite::windows_names {

// The attributes that decide, as the system gives them.
inline constexpr std::uint32_t directory_attribute = 0x10;
inline constexpr std::uint32_t reparse_point_attribute = 0x400;
inline constexpr std::uint32_t no_attributes = 0xffffffff;  // nothing there

// Whether the backup may take the name whose attributes are `there`: where
// nothing is there, or a plain file. A folder, and any reparse point (a
// symbolic link or a junction, to a file or a folder), is never replaced.
constexpr bool backup_may_replace(std::uint32_t there) {
  return there == no_attributes ||
         (there & (directory_attribute | reparse_point_attribute)) == 0;
}

// Whether a whole path names a device (NUL, CON, COM1 and their kind, as
// the system writes their whole paths).
constexpr bool names_a_device(std::wstring_view whole) {
  return whole.substr(0, 4) == L"\\\\.\\";
}

// Whether the last part of the whole path `whole` has room for `suffix`
// within the 255 characters a part may hold.
constexpr bool room_for(std::wstring_view whole, std::size_t suffix) {
  const std::size_t cut = whole.find_last_of(L"\\/");
  const std::size_t last =
      whole.size() - (cut == std::wstring_view::npos ? 0 : cut + 1);
  return last + suffix <= 255;
}

}  // namespace tanvex::rewrite::windows_names

#endif  // TANVEX_REWRITE_WINDOWS_NAMES_H
