// The Windows rewrite's decisions about names, apart from the calls that ask
// the system, so that they can be tested anywhere: the byte a run locks,
// how a fresh file is named and stored, why none can be made, how a name beside
// the map file is shown, a device's name, and a name too long for one more
// suffix.
#ifndef TANVEX_REWRITE_WINDOWS_NAMES_H
#define TANVEX_REWRITE_WINDOWS_NAMES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tanvex::rewrite::windows_names {

// The byte that every run of the program locks, far past any map file's
// end, so that two runs meet there and no reader of the file does; the one
// after it is locked only by a program that locks more than that byte.
inline constexpr std::uint64_t run_byte = std::uint64_t{1} << 62;

// The name of the mutex that a run holds, from the moment it takes its lock
// until it ends, for the file of the volume serial number `volume` and the
// file index `index`: in the session's own namespace, so that runs of one
// user meet there and no other session's program can take it.
inline std::wstring run_mutex_name(std::uint64_t volume, std::uint64_t index) {
  std::wstring name = L"Local\\tanvex-run-";
  for (const std::uint64_t part : {volume, index}) {
    for (int shift = 60; shift >= 0; shift -= 4) {
      name += L"0123456789abcdef"[(part >> shift) & 15];
    }
    name += L'-';
  }
  name.pop_back();
  return name;
}

// How the fresh file is stored, from the old file's attributes `old`: the
// attributes it is created with (encrypted, as the system encrypts a file
// only as it is made), and whether it is compressed once it is there.
struct storage {
  std::uint32_t created_with = 0;
  bool compressed = false;
};
constexpr storage stored_as(std::uint32_t old) {
  constexpr std::uint32_t compressed_attribute = 0x800;
  constexpr std::uint32_t encrypted_attribute = 0x4000;
  return {old & encrypted_attribute, (old & compressed_attribute) != 0};
}

// Why no fresh file could be made beside the map file, as the system's
// error code `error` says: the disk is write-protected (a card with its
// switch set), the folder does not let new files be made, or another
// reason, which the system's own text then gives.
enum class no_fresh_file : std::uint8_t {
  write_protected,
  no_new_files,
  other
};
constexpr no_fresh_file why_no_fresh_file(std::uint32_t error) {
  constexpr std::uint32_t access_denied = 5;
  constexpr std::uint32_t write_protect = 19;
  if (error == write_protect) return no_fresh_file::write_protected;
  if (error == access_denied) return no_fresh_file::no_new_files;
  return no_fresh_file::other;
}

// A file beside the map file as the user would write it: the folder part
// of `shown`, the map file's name as the user gave it, then `name`, the
// file's own name in that folder. The map file's own last part is not
// used, as the user may have given it by its short 8.3 name.
inline std::string shown_beside(std::string_view shown, std::string_view name) {
  const std::size_t cut = shown.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? std::string_view{}
                                                   : shown.substr(0, cut + 1))
      .append(name);
}

// Whether a whole path names a device (NUL, CON, COM1 and their kind, as
// the system writes their whole paths): a name in the device namespace
// \\.\, but for a path on a drive there (\\.\C:\maps\ADELR01.txt),
// which names a file as C:\maps\ADELR01.txt does.
constexpr bool names_a_device(std::wstring_view whole) {
  if (whole.substr(0, 4) != L"\\\\.\\") return false;
  const std::wstring_view rest = whole.substr(4);
  const bool drive = rest.size() > 3 &&
                     ((rest[0] >= L'A' && rest[0] <= L'Z') ||
                      (rest[0] >= L'a' && rest[0] <= L'z')) &&
                     rest[1] == L':' && (rest[2] == L'\\' || rest[2] == L'/');
  return !drive;
}

// Whether the last part of the whole path `whole` has room for `suffix`
// within the 255 characters a part may hold.
constexpr bool room_for(std::wstring_view whole, std::size_t suffix) {
  const std::size_t cut = whole.find_last_of(L"\\/");
  const std::size_t last =
      whole.size() - (cut == std::wstring_view::npos ? 0 : cut + 1);
  return last + suffix <= 255;
}

// A run's fresh files are named beside the map file with this prefix and
// this many lower-case hexadecimal digits of a random number.
inline constexpr std::wstring_view fresh_prefix = L".tanvex-";
inline constexpr std::size_t fresh_digits = 8;

// The name of a fresh file beside the map file, from the 32 random bits
// `random`: no user would choose it, and it is short enough for any folder
// whatever the map file's own name.
inline std::wstring fresh_name(std::uint32_t random) {
  static_assert(fresh_digits * 4 == 32);
  std::wstring name(fresh_prefix);
  for (std::size_t place = fresh_digits; place-- > 0;) {
    name += L"0123456789abcdef"[(random >> (4 * place)) & 15];
  }
  return name;
}

// Whether `name` is one that a run gives its fresh files, exactly, as
// fresh_name() makes it. Another program's ".tanvex-notes.txt" is no
// leftover of a run.
inline bool is_fresh_name(std::wstring_view name) {
  if (name.size() != fresh_prefix.size() + fresh_digits ||
      name.substr(0, fresh_prefix.size()) != fresh_prefix) {
    return false;
  }
  const std::wstring_view number = name.substr(fresh_prefix.size());
  return std::all_of(number.begin(), number.end(), [](wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
  });
}

}  // namespace tanvex::rewrite::windows_names

#endif  // TANVEX_REWRITE_WINDOWS_NAMES_H
