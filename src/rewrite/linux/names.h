// The Linux rewrite's decisions about names, apart from the calls that ask
// the system: a path beside the one the user wrote, the fresh name beside
// the file, and a recovery copy's name.
#ifndef TANVEX_REWRITE_LINUX_NAMES_H
#define TANVEX_REWRITE_LINUX_NAMES_H

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tanvex::rewrite::edge {

// The directory part of a path, through its last slash; empty for none.
inline std::string_view directory_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{}
                                         : path.substr(0, slash + 1);
}

// The path of a file named `name` beside the file whose path the user wrote
// as `shown`, as the user would write it.
inline std::string shown_beside(std::string_view shown, std::string_view name) {
  return std::string(directory_part(shown)).append(name);
}

// The one name a fresh file takes beside the file named `name`, for the
// moment between its link and its rename, or from its creation where the
// file system has no unnamed files: ".tanvex-" and the name, cut to the
// longest name a directory takes. A run stopped in that moment leaves the
// fresh file, or the old one once they have traded places, under it, and a
// later run finds it by that name.
inline std::string fresh_name(std::string_view name) {
  constexpr std::string_view prefix = ".tanvex-";
  std::string fresh(prefix);
  fresh.append(name.substr(0, NAME_MAX - prefix.size()));
  return fresh;
}

// The name of a recovery copy of the file numbered `inode` on the device
// `device`: the program's short prefix with the two numbers, so that a
// later run finds, by its name alone, a copy that a run stopped before it
// could remove it.
inline std::string copy_name(std::uint64_t device, std::uint64_t inode) {
  std::array<char, 56> name{};
  (void)std::snprintf(name.data(), name.size(), ".tanvex-%llx-%llx.orig",
                      static_cast<unsigned long long>(device),
                      static_cast<unsigned long long>(inode));
  return name.data();
}

}  // namespace tanvex::rewrite::edge

#endif  // TANVEX_REWRITE_LINUX_NAMES_H
