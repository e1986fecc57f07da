#include "mapfile/reader.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "mapfile/dostext.h"
#include "plan/channel.h"

namespace tanvex::mapfile {

namespace {

constexpr std::size_t none = std::string_view::npos;

// The end of an input-channel field: its first comma or newline.
std::size_t find_field_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == ',' || text[i] == '\n') return i;
  }
  return none;
}

// Takes the characters from `at` through `end`, or to the end of the input
// when `end` is none, and moves `at` past them.
std::string_view take_through(std::string_view text, std::size_t& at,
                              std::size_t end) {
  const std::size_t next = end == none ? text.size() : end + 1;
  const std::string_view taken = text.substr(at, next - at);
  at = next;
  return taken;
}

// Takes the line that starts at `at`, through its newline. False when the
// input ends before the newline.
bool take_line(std::string_view text, std::size_t& at, std::string_view& line) {
  const std::size_t newline = text.find('\n', at);
  if (newline == none) return false;
  line = take_through(text, at, newline);
  return true;
}

// Reads record lines from `at` to the end of the input.
void read_records(std::string_view text, std::size_t at,
                  std::vector<linenum>& line) {
  // Every complete record ends with a newline, so this is an upper bound.
  const auto newlines = std::count(text.begin() + at, text.end(), '\n');
  line.reserve(static_cast<std::size_t>(newlines) + 1);
  for (;;) {
    linenum record;
    // The leading characters are any three characters, newlines included.
    if (text.size() - at < record.flags.size()) return;
    std::copy_n(text.begin() + at, record.flags.size(), record.flags.begin());
    at += record.flags.size();

    // The old frequency text runs to the first comma, over newlines if need
    // be, and is dropped.
    const std::size_t frequency_end = text.find(',', at);
    if (frequency_end == none) return;
    at = frequency_end + 1;

    const std::size_t hexout_end = text.find(',', at);
    if (hexout_end == none) return;
    plan::decodechannel(text.substr(at, hexout_end - at), record);
    at = hexout_end + 1;

    const std::size_t hexin_end = find_field_end(text, at);
    record.hexin = take_through(text, at, hexin_end);
    if (hexin_end == none) {
      record.mark = cut::in_hexin;
    } else if (text[hexin_end] == ',') {
      const std::size_t hit_end = text.find('\n', at);
      record.hit = take_through(text, at, hit_end);
      if (hit_end == none) record.mark = cut::in_hit;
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
