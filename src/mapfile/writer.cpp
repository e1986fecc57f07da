#include "mapfile/writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "mapfile/dostext.h"
#include "plan/channel.h"

namespace tanvex::mapfile {

namespace {

constexpr std::string_view crlf = "\r\n";

// The new file as it is rendered: a buffer that goes to the sink whenever a
// line does not fit in it any more. A line asks for room for the most it can
// take, is written into it with plain stores, and then says where it ended.
class pieces {
 public:
  // A small file needs no more than a small buffer.
  pieces(const byte_sink& put, std::size_t expected)
      : put_(put), buffer_(std::min(piece_size, expected)) {}

  // Room for `size` bytes, or nullptr once the sink has refused a piece.
  char* room(std::size_t size) {
    if (buffer_.size() - used_ < size) {
      if (!flush()) return nullptr;
      if (buffer_.size() < size) buffer_.resize(size);
    }
    return buffer_.data() + used_;
  }
  void written_to(const char* end) {
    used_ = static_cast<std::size_t>(end - buffer_.data());
  }
  // Hands what the buffer holds to the sink.
  bool flush() {
    ok_ = ok_ && (used_ == 0 || put_({buffer_.data(), used_}));
    used_ = 0;
    return ok_;
  }

 private:
  static constexpr std::size_t piece_size = std::size_t{1} << 20;
  const byte_sink& put_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Puts a field whose only newline, if any, is its last character, as the
// reader leaves every field but the leading characters.
char* put_field(char* out, std::string_view field) {
  if (field.empty() || field.back() != '\n') return put(out, field);
  out = put(out, field.substr(0, field.size() - 1));
  return put(out, crlf);
}

char* put_channel(char* out, std::int16_t channel) {
  std::array<char, 4> digits;
  auto value = static_cast<std::uint16_t>(channel);
  std::size_t first = digits.size();
  do {
    digits[--first] = "0123456789abcdef"[value & 15];
    value = static_cast<std::uint16_t>(value >> 4);
  } while (value != 0);
  return put(out, {digits.data() + first, digits.size() - first});
}

// The texts of the frequencies written so far. A record's frequency follows
// from its channel, so a file has a few hundred different ones at most, and
// each is formatted once. The text is a function of the value's bits alone,
// so a hit is exact.
class frequency_texts {
 public:
  // Room for about twice as many texts as there are records, up to 2048.
  explicit frequency_texts(std::size_t records)
      : slot_bits_(std::min(11, static_cast<int>(std::bit_width(records)) + 1)),
        slots_(std::size_t{1} << slot_bits_) {}

  // The text of `frequency`, valid until the next call.
  std::string_view text(float frequency) {
    std::uint32_t bits;
    std::memcpy(&bits, &frequency, sizeof bits);
    entry& slot = slots_[(bits * 2654435761u) >> (32 - slot_bits_)];
    if (slot.length == 0 || slot.bits != bits) {
      std::string formatted;
      append_frequency(formatted, frequency);
      if (formatted.size() > slot.text.size()) {
        long_text_ = std::move(formatted);
        return long_text_;
      }
      slot.bits = bits;
      slot.length = static_cast<std::uint8_t>(formatted.size());
      std::copy(formatted.begin(), formatted.end(), slot.text.begin());
    }
    return {slot.text.data(), slot.length};
  }

 private:
  struct entry {
    std::uint32_t bits = 0;
    std::uint8_t length = 0;  // 0: empty
    std::array<char, 16> text{};
  };
  int slot_bits_;
  std::vector<entry> slots_;
  std::string long_text_;
};

bool put_record(pieces& out, const linenum& record,
                frequency_texts& frequencies) {
  const std::string_view frequency = frequencies.text(record.frequency);
  // Leading characters that may all be newlines, the frequency, two channels
  // with their commas, and both fields, each with a CR added.
  const std::size_t most = 2 * record.flags.size() + frequency.size() + 12 +
                           record.hexin.size() + record.hitsize + 2;
  char* p = out.room(most);
  if (p == nullptr) return false;
  p = encode_dos_text({record.flags.data(), record.flags.size()}, p);
  p = put(p, frequency);
  *p++ = ',';
  p = put_channel(p, record.channel);
  *p++ = ',';
  if (record.myflag == upper) {
    // The partner's channel takes the place of the input-channel field. An
    // empty last field goes, with the comma in front of it.
    p = put_channel(
        p, static_cast<std::int16_t>(record.channel - plan::split_channel));
    if (hitlength(record) == 0) {
      p = put(p, crlf);
    } else {
      *p++ = ',';
      p = put_field(p, hit(record));
    }
  } else {
    p = put_field(p, record.hexin);
    if (has_last_field(record)) p = put_field(p, hit(record));
  }
  out.written_to(p);
  return true;
}

// Puts a header line, or the D line, in DOS text.
bool put_line(pieces& out, std::string_view line) {
  char* p = out.room(2 * line.size());
  if (p == nullptr) return false;
  out.written_to(encode_dos_text(line, p));
  return true;
}

}  // namespace

bool render_map(const map_table& table, const byte_sink& put) {
  // The new file is seldom longer than twice its characters; a longer one
  // goes out in more pieces.
  pieces out(put, 2 * table.text.size() + 64);
  if (!put_line(out, table.name) || !put_line(out, table.map) ||
      !put_line(out, table.options) || !put_line(out, "PLAN=0\n") ||
      !put_line(out, table.disposition)) {
    return false;
  }
  frequency_texts frequencies(table.line.size());
  // The lower record of a pair is left out.
  const bool all_put = std::all_of(
      table.line.begin(), table.line.end(), [&](const linenum& record) {
        return record.myflag == lower || put_record(out, record, frequencies);
      });
  return all_put && out.flush();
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
  out.append(digits.data(), put_channel(digits.data(), channel));
}

}  // namespace tanvex::mapfile
