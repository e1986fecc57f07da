// The channel plan: decoding a record's channel number and giving it its
// frequency.
#ifndef TANVEX_PLAN_CHANNEL_H
#define TANVEX_PLAN_CHANNEL_H

#include <cstdint>
#include <string_view>

#include "mapfile/table.h"

namespace tanvex::plan {

// Channels below the split channel form the lower range, the others the upper
// range. It is also the distance at which the pairing pass joins records.
inline constexpr std::int16_t split_channel = 380;
inline constexpr double channel_step = 0.0125;  // MHz
inline constexpr double lower_base = 412.475;   // MHz, channel 0
inline constexpr double upper_base = 409.375;   // MHz

// Reads `hexout`, the output-channel field without its comma, as a hexadecimal
// numeral in which only 0-9 and a-f are digits and every other character
// counts as 0 but still takes a place, modulo 65536 and signed. Sets the
// record's `channel` and `frequency`, and in the lower range its `flags` to
// "c  ". Cannot fail.
void decodechannel(std::string_view hexout, mapfile::linenum& record);

}  // namespace tanvex::plan

#endif  // TANVEX_PLAN_CHANNEL_H
