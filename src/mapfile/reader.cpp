#include "mapfile/reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "mapfile/dostext.h"
#include "mapfile/words.h"
#include "plan/channel.h"

namespace tanvex::mapfile {

namespace {

// The first `c` from `p` on, or `end`.
const char* scan(const char* p, const char* end, char c) {
  const void* found = std::memchr(p, c, static_cast<std::size_t>(end - p));
  return found == nullptr ? end : static_cast<const char*>(found);
}

// The end of an input-channel field: its first comma or newline, or `end`.
// The field is a few characters long, where a plain loop is quickest.
const char* scan_field_end(const char* p, const char* end) {
  while (p != end && *p != ',' && *p != '\n') ++p;
  return p;
}

// The number of newlines in `text`, eight bytes at a time: the
// multiplication adds up the marks of a word's newlines in its top byte.
std::size_t count_newlines(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; text.size() - i >= 8; i += 8) {
    const std::uint64_t newlines =
        matching_bytes(load_word(text.data() + i), '\n') >> 7;
    count += static_cast<std::size_t>((newlines * byte_ones) >> 56);
  }
  count += static_cast<std::size_t>(std::count(
      text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), '\n'));
  return count;
}

// Takes the line that starts at `at`, through its newline. False when the
// input ends before the newline.
bool take_line(std::string_view text, std::size_t& at, std::string_view& line) {
  const std::size_t newline = text.find('\n', at);
  if (newline == std::string_view::npos) return false;
  line = text.substr(at, newline + 1 - at);
  at = newline + 1;
  return true;
}

// Reads record lines from `at` to the end of the input.
void read_records(std::string_view text, std::size_t at,
                  std::vector<linenum>& line) {
  // Every complete record ends with a newline, so this is an upper bound.
  line.reserve(count_newlines(text.substr(at)) + 1);
  const char* p = text.data() + at;
  const char* const end = text.data() + text.size();
  for (;;) {
    // The leading characters are any three characters, newlines included.
    linenum record;
    if (end - p < static_cast<std::ptrdiff_t>(record.flags.size())) return;
    std::copy_n(p, record.flags.size(), record.flags.begin());
    p += record.flags.size();

    // The old frequency text runs to the first comma, over newlines if need
    // be, and is dropped.
    p = scan(p, end, ',');
    if (p == end) return;
    const char* const hexout = ++p;
    p = scan(p, end, ',');
    if (p == end) return;
    plan::decodechannel({hexout, static_cast<std::size_t>(p - hexout)}, record);
    const char* const hexin = ++p;

    // Each field runs through its terminator, unless the input ends first.
    p = scan_field_end(p, end);
    if (p == end) {
      record.mark = cut::in_hexin;
    } else {
      ++p;
    }
    record.hexin = {hexin, static_cast<std::size_t>(p - hexin)};
    if (record.mark == cut::none && p[-1] == ',') {
      const char* const hit_begin = p;
      p = scan(p, end, '\n');
      if (p == end) {
        record.mark = cut::in_hit;
      } else {
        ++p;
      }
      record.hitsize = static_cast<std::size_t>(p - hit_begin);
    }
    line.push_back(record);
    if (record.mark != cut::none) return;
  }
}

}  // namespace

bool read_map(std::string bytes, map_table& table) {
  table.text = std::move(bytes);
  decode_dos_text(table.text);
  const std::string_view text = table.text;

  std::size_t at = 0;
  if (!take_line(text, at, table.name) || !take_line(text, at, table.map) ||
      !take_line(text, at, table.options) || !take_line(text, at, table.plan)) {
    return false;
  }
  if (table.map.front() != 'M' || table.options.front() != 'O' ||
      table.plan.front() != 'P') {
    return false;
  }
  // A file must go on after its plan line. A line there that begins with "D"
  // is the D line, never a record.
  if (at == text.size()) return false;
  table.disposition = {};
  if (text[at] == 'D' && !take_line(text, at, table.disposition)) return false;

  table.line.clear();
  read_records(text, at, table.line);
  return true;
}

}  // namespace tanvex::mapfile
