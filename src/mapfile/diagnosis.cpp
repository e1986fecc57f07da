#include "mapfile/diagnosis.h"

#include <algorithm>
#include <array>

namespace tanvex::mapfile {

void note_list::add(const note& found_now) {
  if (kept.size() < most_kept) kept.push_back(found_now);
  ++found;
  if (damages(found_now)) ++damage;
}

void note_list::take(const note_list& later) {
  for (const note& found_then : later.kept) {
    if (kept.size() < most_kept) kept.push_back(found_then);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const note& a, const note& b) {
    return a.line < b.line;
  });
  found += later.found;
  damage += later.damage;
}

void record_lines::ended(ending where, std::string_view pending,
                         std::uint64_t records, std::uint64_t mark,
                         std::uint64_t size, bool padding) {
  switch (where) {
    case ending::cut_in_hexin:
    case ending::cut_in_hit:
    case ending::cut:
      tell({.what = note::kind::cut,
            .line = line_ + breaks_,
            .record = records - 1});
      break;
    case ending::dropped:
      look(pending);
      // Empty lines at the end carry nothing.
      if (has_text_) {
        tell({.what = note::kind::left_out,
              .line = line_ + first_text_,
              .last_line = line_ + last_text_,
              .record = records});
      }
      break;
    case ending::rejected:
    case ending::after_record:
      break;
  }
  if (mark != 0 && mark < size) {
    tell({.what = note::kind::after_end,
          .line = line_ + breaks_,
          .byte = mark,
          .bytes_after = size - mark,
          .padding = padding});
  }
}

bool only_ctrl_z(const byte_source& source, std::uint64_t from,
                 std::uint64_t size, bool& all) {
  std::array<char, 512> piece{};
  all = true;
  for (std::uint64_t at = from; all && at < size;) {
    const std::ptrdiff_t got = source(at, piece.data(), piece.size());
    if (got < 0) return false;
    if (got == 0) break;
    const std::string_view bytes(piece.data(), static_cast<std::size_t>(got));
    all = bytes.find_first_not_of('\x1a') == std::string_view::npos;
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

namespace {

// Whether the start of the file is UTF-16 text, which holds a NUL beside
// every Latin letter and so a NUL in its first line: it begins with a
// byte-order mark, or has a NUL in every other byte.
bool is_utf16(const byte_source& source) {
  std::array<char, 512> piece{};
  const std::ptrdiff_t got = source(0, piece.data(), piece.size());
  if (got <= 0) return false;
  const std::string_view start(piece.data(), static_cast<std::size_t>(got));
  const bool marked =
      start.substr(0, 2) == "\xff\xfe" || start.substr(0, 2) == "\xfe\xff";
  // Text in the Latin letters, as UTF-16 holds it: a NUL beside each.
  const std::size_t pairs = start.size() / 2;
  bool odd_nuls = pairs >= 2;
  bool even_nuls = pairs >= 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    even_nuls = even_nuls && start[2 * i] == '\0';
    odd_nuls = odd_nuls && start[2 * i + 1] == '\0';
  }
  return marked || odd_nuls || even_nuls;
}

// Whether any of the `size` bytes of `source` is a carriage return.
bool has_carriage_return(const byte_source& source, std::uint64_t size) {
  std::array<char, 512> piece{};
  for (std::uint64_t at = 0; at < size;) {
    const std::ptrdiff_t got = source(at, piece.data(), piece.size());
    if (got <= 0) return false;
    if (std::string_view(piece.data(), static_cast<std::size_t>(got))
            .find('\r') != std::string_view::npos) {
      return true;
    }
    at += static_cast<std::uint64_t>(got);
  }
  return false;
}

}  // namespace

void describe_rejected(const byte_source& source, std::uint64_t size,
                       std::uint64_t mark, int nul_line,
                       rejection_detail& why) {
  using form = rejection_detail::form;
  // A byte 26 that is the file's last byte ends DOS text as it should; one
  // that more bytes follow shows that this is no text.
  why.end_mark = mark != 0 && mark < size ? mark : 0;
  why.nul_line = nul_line;
  if (size == 0 || (mark == 1 && size == 1)) {
    why.bytes = form::empty;
    return;
  }
  if (why.end_mark != 0) return;
  // The bytes as they are, before the DOS text rules drop their carriage
  // returns; read only where one of these forms can be so.
  if (nul_line == 1 && is_utf16(source)) {
    why.bytes = form::utf16;
    return;
  }
  // The header's first line never ended: there is no line feed at all, and
  // the lines end in a carriage return alone, or there is no line end.
  if (why.reason == rejection::ended_in_line_1) {
    why.bytes =
        has_carriage_return(source, size) ? form::cr_only : form::no_line_end;
    why.size = size;
  }
}

}  // namespace tanvex::mapfile
