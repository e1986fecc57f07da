// The backup of the map file on Windows: a whole copy made before the file
// is touched, under the first free name of the series.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <windows.h>

#include "rewrite/backup_series.h"
#include "rewrite/rewrite.h"
#include "rewrite/same_text.h"
#include "rewrite/windows/edge.h"
#include "rewrite/windows/names.h"

namespace tanvex::rewrite::edge {

namespace {

// The text of `file` as it was read, handed over piece after piece.
content original_of(const opened_file& file) {
  return [&file](const piece_sink& put, failure& why) {
    std::string piece(std::size_t{1} << 16, '\0');
    for (std::uint64_t at = 0; at < file.opened_size();) {
      const std::ptrdiff_t got =
          file.read_at(at, piece.data(), piece.size(), why);
      if (got < 0) return false;
      if (got == 0) return failed(why, failure::kind::changed);
      if (!put({piece.data(), static_cast<std::size_t>(got)}, why)) {
        return false;
      }
      at += static_cast<std::uint64_t>(got);
    }
    return true;
  };
}

// The number of the first name of the backup series of `target` to try: 0
// where NAME.bak holds nothing, else one above the highest number there.
unsigned first_free_backup(const std::wstring& target) {
  if (GetFileAttributesW((target + L".bak").c_str()) ==
          INVALID_FILE_ATTRIBUTES &&
      GetLastError() == ERROR_FILE_NOT_FOUND) {
    return 0;
  }
  const std::size_t cut = target.find_last_of(L"\\/");
  const std::wstring_view last =
      std::wstring_view(target).substr(cut == std::wstring::npos ? 0 : cut + 1);
  long highest = 0;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((target + L".bak*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      highest = std::max(
          highest, backup_series::number_of<wchar_t>(found.cFileName, last));
    } while (FindNextFileW(search, &found) != 0);
    (void)FindClose(search);
  }
  return static_cast<unsigned>(highest) + 1;
}

}  // namespace

std::wstring backup_suffix(unsigned number) {
  return number == 0 ? std::wstring(L".bak")
                     : L".bak." + std::to_wstring(number);
}

// Makes the backup of `file`, whose whole path is `target`: the original
// in a fresh file beside it, with the old file's attributes, creation and
// last write times and access control list, named by a rename that never
// replaces anything, under the first free name of the series. `number` is then
// its number in the series, and `made` its whole path.
bool make_backup(const opened_file& file, const std::wstring& target,
                 unsigned& number, std::wstring& made, failure& why) {
  constexpr unsigned most = backup_series::highest_number + 1;
  bool same = false;
  const auto named = [&](HANDLE fresh, const auto& clear_mark) {
    // The backup keeps the original's last write time, as a copy that
    // keeps the file's times does.
    date_remarks dated;
    keep_date(fresh, &file, dated);
    if (!take_over(file, fresh, why) || !clear_mark(why)) return false;
    for (number = first_free_backup(target); number < most; ++number) {
      const std::wstring suffix = backup_suffix(number);
      made = target + suffix;
      // A name with no room for its number is refused as such.
      if (!windows_names::room_for(target, suffix.size())) {
        return failed(why, failure::kind::backup_name_too_long);
      }
      const renamed put = rename_to(fresh, made, replacing::never, why);
      if (put == renamed::done) return true;
      if (put != renamed::taken) return false;
    }
    // Every name of the series is taken.
    why = failure::of_call(ERROR_FILE_EXISTS);
    return false;
  };
  return write_fresh(
      target, original_of(file), nullptr, same, named, why, nullptr,
      windows_names::stored_as(file.state().attributes).created_with);
}

}  // namespace tanvex::rewrite::edge
