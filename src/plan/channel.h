// The channel plan: decoding a record's channel number and giving it its
// frequency.
#ifndef TANVEX_PLAN_CHANNEL_H
#define TANVEX_PLAN_CHANNEL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string_view>

#include "mapfile/format.h"
#include "mapfile/record.h"

namespace tanvex::plan {

// Channels below the split channel form the lower range, the others the upper
// range. It is also the distance at which the pairing pass joins records.
inline constexpr std::int16_t split_channel = 380;
inline constexpr double channel_step = 0.0125;  // MHz
inline constexpr double lower_base = 412.475;   // MHz, channel 0
inline constexpr double upper_base = 409.375;   // MHz

// The value of each character as a digit: 0-9 and a-f, and 0 for every other
// character, upper-case letters included.
inline constexpr std::array<std::uint8_t, 256> digit_values = [] {
  std::array<std::uint8_t, 256> values{};
  for (std::size_t c = '0'; c <= '9'; ++c) {
    values[c] = static_cast<std::uint8_t>(c - '0');
  }
  for (std::size_t c = 'a'; c <= 'f'; ++c) {
    values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  }
  return values;
}();

// Each character's value as a digit, as digit_values gives it, and 16 for a
// character that is no digit.
inline constexpr std::uint8_t not_a_digit = 16;
inline constexpr std::array<std::uint8_t, 256> digit_marks = [] {
  std::array<std::uint8_t, 256> marks{};
  marks.fill(not_a_digit);
  for (std::size_t c = '0'; c <= '9'; ++c) marks[c] = digit_values[c];
  for (std::size_t c = 'a'; c <= 'f'; ++c) marks[c] = digit_values[c];
  return marks;
}();

// Follows an output-channel field, piece by piece, to tell whether reading
// it as the conversion does gives another channel than the numeral that the
// field shows: where it holds no digit, or a character other than 0-9 and
// a-f after the blanks it may begin with. Blanks before the first digit, and
// leading zeros, change nothing.
struct channel_field_check {
  bool in_blanks = true;
  bool digit_seen = false;
  bool other_seen = false;

  void take(std::string_view piece) {
    for (const char c : piece) {
      if (in_blanks && (c == ' ' || c == '\t')) continue;
      in_blanks = false;
      if (digit_marks[static_cast<unsigned char>(c)] == not_a_digit) {
        other_seen = true;
      } else {
        digit_seen = true;
      }
    }
  }
  bool changes_channel() const {
    return other_seen || !digit_seen;
  }
};

inline bool changes_channel(std::string_view hexout) {
  channel_field_check check;
  check.take(hexout);
  return check.changes_channel();
}

// Whether an output-channel field holds a character that is no digit, or
// no character at all: a field that is not the numeral it seems.
inline bool odd_field(std::string_view hexout) {
  // Every character is looked at, without a branch for each.
  const unsigned marks = std::accumulate(
      hexout.begin(), hexout.end(), hexout.empty() ? unsigned{not_a_digit} : 0u,
      [](unsigned seen, char c) {
        return seen | digit_marks[static_cast<unsigned char>(c)];
      });
  return (marks & not_a_digit) != 0;
}

// The value of an output-channel field of which `field` is the value so far
// and `piece` the characters that follow: a hexadecimal numeral in which only
// 0-9 and a-f are digits and every other character counts as 0 but still
// takes a place, modulo 65536. Each character shifts the places before it up
// by one, and 16-bit arithmetic lets the fifth place from the right fall
// away, so only the last four places count.
inline std::uint16_t add_places(std::uint16_t field, std::string_view piece) {
  return std::accumulate(
      piece.begin(), piece.end(), field, [](std::uint16_t value, char c) {
        return static_cast<std::uint16_t>(
            (value << 4) | digit_values[static_cast<unsigned char>(c)]);
      });
}

// The same value for a whole field, `hexout`, at whose end the four bytes
// before it may be read, as they may in a record handed whole: the last four
// places at once, each looked up on its own, and no loop. The second pass
// reads its fields with this one, which tests the length with a branch:
// there, where the channel goes on to pick the texts that the record is
// written with, that measured faster than the masks of the one below.
inline std::uint16_t field_value(std::string_view hexout) {
  const char* const end = hexout.data() + hexout.size();
  // A place before the field's start is a leading zero.
  const auto place = [&](std::size_t back) -> unsigned {
    return hexout.size() >= back ? digit_values[static_cast<unsigned char>(
                                       end[-static_cast<std::ptrdiff_t>(back)])]
                                 : 0;
  };
  return static_cast<std::uint16_t>(place(4) << 12 | place(3) << 8 |
                                    place(2) << 4 | place(1));
}

// The same, and whether the field is odd, as odd_field() says, for little
// more than the value alone: each of the last four places is looked up once,
// for its value and for whether it is a digit. The four are read whatever
// the field's length, and those before its start count for nothing, with
// no branch: a real file's fields are two or three digits long in no order
// that a branch could learn.
inline std::uint16_t field_value(std::string_view hexout, bool& odd) {
  const char* const end = hexout.data() + hexout.size();
  const std::size_t size = hexout.size();
  const auto place = [&](std::size_t back) -> unsigned {
    const unsigned mark = digit_marks[static_cast<unsigned char>(
        end[-static_cast<std::ptrdiff_t>(back)])];
    return mark & (0u - static_cast<unsigned>(size >= back));
  };
  const unsigned last = place(1);
  const unsigned second = place(2);
  const unsigned third = place(3);
  const unsigned fourth = place(4);
  // An empty field is no numeral either.
  const unsigned empty = static_cast<unsigned>(size == 0) * not_a_digit;
  odd = ((last | second | third | fourth | empty) & not_a_digit) != 0;
  if (size > 4) [[unlikely]] {
    odd = odd || odd_field(hexout.substr(0, size - 4));
  }
  return static_cast<std::uint16_t>((fourth & 15) << 12 | (third & 15) << 8 |
                                    (second & 15) << 4 | (last & 15));
}

// The frequency of `channel` under the plan, in MHz: the product and the
// sum in double precision; only the result is rounded to the stored float.
inline float plan_frequency(std::int16_t channel) {
  const double base = channel < split_channel ? lower_base : upper_base;
  return static_cast<float>(channel * channel_step + base);
}

// Sets what decodechannel() sets but the frequency: the record's channel,
// the value of its output-channel field read as signed, and in the lower
// range its `flags` to "c  ". The second pass takes the frequency from the
// texts it makes once for each channel.
inline void decode_channel_alone(std::uint16_t field,
                                 mapfile::linenum& record) {
  record.channel = static_cast<std::int16_t>(field);
  if (record.channel < split_channel) record.flags = {'c', ' ', ' '};
}

// Sets the record's channel, the value of its output-channel field read as
// signed, its frequency under the plan, and in the lower range its `flags` to
// "c  ". Cannot fail.
inline void decodechannel(std::uint16_t field, mapfile::linenum& record) {
  decode_channel_alone(field, record);
  record.frequency = plan_frequency(record.channel);
}

// The frequency of `channel` under the plan in ten-thousandths of a MHz:
// the value that the writer prints for it, exactly, for every channel.
inline std::int32_t plan_units(std::int16_t channel) {
  return channel * 125 + (channel < split_channel ? 4124750 : 4093750);
}

// Whether `text` is `units` ten-thousandths of a MHz as "%7.4f" writes a
// plan frequency (between 2.875 and 819 MHz): integer work alone, cheap
// enough for every record of the first pass.
inline bool is_frequency_text(std::string_view text, std::int32_t units) {
  // "d.dddd" padded to seven, or "ddd.dddd".
  const std::size_t size = text.size();
  if ((size != 7 && size != 8) || text[size - 5] != '.') return false;
  const auto value = static_cast<std::uint32_t>(units);
  // Most texts of another frequency differ in the ten-thousandths, which
  // are read without a division by ten for each place.
  const auto place = [&text, size](std::size_t back) {
    return static_cast<std::uint32_t>(
               static_cast<unsigned char>(text[size - back])) -
           '0';
  };
  const std::uint32_t a = place(4);
  const std::uint32_t b = place(3);
  const std::uint32_t c = place(2);
  const std::uint32_t d = place(1);
  if (a > 9 || b > 9 || c > 9 || d > 9 ||
      a * 1000 + b * 100 + c * 10 + d != value % 10000) {
    return false;
  }
  const mapfile::frequency_text made = mapfile::units_text(value);
  return text == std::string_view(made.chars.data(), made.length);
}

// Whether a record of `channel`, with the leading characters `flags` and the
// old frequency text `old`, holds its frequency under the plan as the
// conversion writes the record: with "c  " below the split channel.
inline bool holds_plan(std::int16_t channel, const std::array<char, 3>& flags,
                       std::string_view old) {
  return is_frequency_text(old, plan_units(channel)) &&
         (channel >= split_channel ||
          (flags[0] == 'c' && flags[1] == ' ' && flags[2] == ' '));
}

// The same, from the whole output-channel field without its comma.
inline void decodechannel(std::string_view hexout, mapfile::linenum& record) {
  decodechannel(add_places(0, hexout), record);
}

}  // namespace tanvex::plan

#endif  // TANVEX_PLAN_CHANNEL_H
