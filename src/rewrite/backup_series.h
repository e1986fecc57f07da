// The backup series of a map file NAME: NAME.bak, then NAME.bak.1,
// NAME.bak.2, and so on. A new backup takes NAME.bak where it holds nothing,
// and otherwise the number one above the highest there, so that the highest
// number is the newest backup. Kept apart from the calls that ask the
// system, so that both systems read names by the same rule, tested anywhere.
#ifndef TANVEX_REWRITE_BACKUP_SERIES_H
#define TANVEX_REWRITE_BACKUP_SERIES_H

#include <string_view>

namespace tanvex::rewrite::backup_series {

// The highest number of the series. A longer number, such as a date that a
// user gave a backup of their own (NAME.bak.20261225), is no member: it is
// passed over, and never stops the series.
inline constexpr unsigned highest_number = 999999;

// The number of the name `name` in the series of the file named `file`: 0
// for NAME.bak, N for NAME.bak.N with N from 1 to highest_number written as
// a count is (digits alone, no leading zero), and -1 for any other name.
template <typename Char>
constexpr long number_of(std::basic_string_view<Char> name,
                         std::basic_string_view<Char> file) {
  constexpr Char bak[] = {'.', 'b', 'a', 'k'};
  constexpr std::size_t most_digits = 6;
  if (name.substr(0, file.size()) != file) return -1;
  name.remove_prefix(file.size());
  if (name.size() < 4) return -1;
  for (std::size_t i = 0; i < 4; ++i) {
    if (name[i] != bak[i]) return -1;
  }
  name.remove_prefix(4);
  if (name.empty()) return 0;
  if (name.size() < 2 || name.size() > most_digits + 1 || name[0] != '.' ||
      name[1] == '0') {
    return -1;
  }
  long number = 0;
  for (const Char c : name.substr(1)) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace tanvex::rewrite::backup_series

#endif  // TANVEX_REWRITE_BACKUP_SERIES_H
