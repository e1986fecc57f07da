// The in-memory form of a map file: its header lines, the optional D line and
// the records read, with the marks the pairing pass leaves on them.
#ifndef TANVEX_MAPFILE_TABLE_H
#define TANVEX_MAPFILE_TABLE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tanvex::mapfile {

// The end-of-input mark of a cut record: the field in which the input ended.
// It stands where that field's terminator would have been, so it can never be
// confused with a character.
enum class cut : std::uint8_t { none, in_hexin, in_hit };

// Pairing marks, as held in `myflag`.
inline constexpr std::int16_t unpaired = 0;
inline constexpr std::int16_t upper = 1;  // written with its partner's channel
inline constexpr std::int16_t lower = 2;  // left out of the rewritten file

// One record line. It points into the characters held by the table.
struct linenum {
  // The input-channel field through its terminator, a comma or a newline; in a
  // record cut inside it, the characters read before the end.
  std::string_view hexin;
  // The size of the last field, which follows the input-channel field in the
  // text: its characters through its newline, or in a record cut inside it
  // the characters read before the end. 0 when the record has no last field.
  std::size_t hitsize = 0;
  float frequency = 0;  // MHz, under the channel plan
  std::int16_t channel = 0;
  std::int16_t myflag = unpaired;
  std::array<char, 3> flags{};  // the leading characters
  cut mark = cut::none;
};

// The last field, as `hitsize` describes it.
inline std::string_view hit(const linenum& record) {
  return {record.hexin.data() + record.hexin.size(), record.hitsize};
}

// Whether the input-channel field ended with a comma, so that a last field
// (possibly empty, possibly cut) follows it.
inline bool has_last_field(const linenum& record) {
  return record.mark != cut::in_hexin && !record.hexin.empty() &&
         record.hexin.back() == ',';
}

// The number of characters in the last field, its newline not counted: 0 for a
// record without a last field, with an empty one, or cut before its first
// character.
inline std::size_t hitlength(const linenum& record) {
  return record.mark == cut::in_hit ? record.hitsize
         : record.hitsize == 0      ? 0
                                    : record.hitsize - 1;
}

// A whole map file. Every header view holds its line through the newline.
// The table holds views into its own `text`, so it is neither copied nor
// moved.
struct map_table {
  map_table() = default;
  map_table(const map_table&) = delete;
  map_table& operator=(const map_table&) = delete;

  // The file's characters, after the DOS text rules.
  std::string text;
  std::string_view name;
  std::string_view map;
  std::string_view options;
  std::string_view plan;
  // The D line, its "D" included; empty when the file has none.
  std::string_view disposition;
  // The records read, in file order. Only the last one may be cut.
  std::vector<linenum> line;
};

}  // namespace tanvex::mapfile

#endif  // TANVEX_MAPFILE_TABLE_H
