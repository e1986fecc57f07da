#include "mapfile/writer.h"

#include <array>
#include <charconv>
#include <string_view>

#include "mapfile/dostext.h"
#include "plan/channel.h"

namespace tanvex::mapfile {

namespace {

void append_record(std::string& out, const linenum& record) {
  append_dos_text(out, {record.flags.data(), record.flags.size()});
  append_frequency(out, record.frequency);
  out += ',';
  append_channel(out, record.channel);
  out += ',';
  if (record.myflag == upper) {
    // The partner's channel takes the place of the input-channel field. An
    // empty last field goes, with the comma in front of it.
    append_channel(
        out, static_cast<std::int16_t>(record.channel - plan::split_channel));
    if (hitlength(record) == 0) {
      append_dos_text(out, "\n");
    } else {
      out += ',';
      append_dos_text(out, record.hit);
    }
    return;
  }
  append_dos_text(out, record.hexin);
  if (has_last_field(record)) append_dos_text(out, record.hit);
}

}  // namespace

bool render_map(const map_table& table, const byte_sink& put) {
  constexpr std::size_t piece_size = std::size_t{1} << 20;
  std::string out;
  out.reserve(piece_size + 4096);
  append_dos_text(out, table.name);
  append_dos_text(out, table.map);
  append_dos_text(out, table.options);
  append_dos_text(out, "PLAN=0\n");
  append_dos_text(out, table.disposition);
  for (const linenum& record : table.line) {
    if (record.myflag != lower) append_record(out, record);
    if (out.size() >= piece_size) {
      if (!put(out)) return false;
      out.clear();
    }
  }
  return out.empty() || put(out);
}

std::string render_map(const map_table& table) {
  std::string whole;
  render_map(table, [&whole](std::string_view piece) {
    whole.append(piece);
    return true;
  });
  return whole;
}

void append_frequency(std::string& out, float frequency) {
  constexpr int width = 7;
  std::array<char, 64> digits;
  // Widening to double is exact; to_chars then rounds the exact value to four
  // decimals, as printf does.
  const auto result = std::to_chars(
      digits.data(), digits.data() + digits.size(),
      static_cast<double>(frequency), std::chars_format::fixed, 4);
  const auto length = static_cast<std::size_t>(result.ptr - digits.data());
  if (length < width) out.append(width - length, ' ');
  out.append(digits.data(), length);
}

void append_channel(std::string& out, std::int16_t channel) {
  std::array<char, 4> digits;
  const auto result =
      std::to_chars(digits.data(), digits.data() + digits.size(),
                    static_cast<std::uint16_t>(channel), 16);
  out.append(digits.data(),
             static_cast<std::size_t>(result.ptr - digits.data()));
}

}  // namespace tanvex::mapfile
