#include "plan/channel.h"

#include <array>

namespace tanvex::plan {

namespace {

// The value of each character as a digit: 0-9 and a-f, and 0 for every other
// character, upper-case letters included.
constexpr std::array<std::uint8_t, 256> digit_values = [] {
  std::array<std::uint8_t, 256> values{};
  for (std::size_t c = '0'; c <= '9'; ++c) {
    values[c] = static_cast<std::uint8_t>(c - '0');
  }
  for (std::size_t c = 'a'; c <= 'f'; ++c) {
    values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  }
  return values;
}();

unsigned digit_value(char c) {
  return digit_values[static_cast<unsigned char>(c)];
}

}  // namespace

void decodechannel(std::string_view hexout, mapfile::linenum& record) {
  // Place values are 16-bit: after the fourth place from the right, `power`
  // has wrapped to 0 and no further character can change the channel.
  std::uint16_t channel = 0;
  std::uint16_t power = 1;
  for (auto c = hexout.rbegin(); c != hexout.rend() && power != 0; ++c) {
    channel = static_cast<std::uint16_t>(channel + digit_value(*c) * power);
    power = static_cast<std::uint16_t>(power << 4);
  }
  record.channel = static_cast<std::int16_t>(channel);

  const bool lower_range = record.channel < split_channel;
  const double base = lower_range ? lower_base : upper_base;
  record.frequency = static_cast<float>(record.channel * channel_step + base);
  if (lower_range) record.flags = {'c', ' ', ' '};
}

}  // namespace tanvex::plan
