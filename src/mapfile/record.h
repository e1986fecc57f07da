// What a map file's records carry beyond their text: the channel decoded from
// the output-channel field, its frequency, and the pairing mark.
#ifndef TANVEX_MAPFILE_RECORD_H
#define TANVEX_MAPFILE_RECORD_H

#include <array>
#include <cstdint>

namespace tanvex::mapfile {

// Pairing marks, as held in `myflag`.
inline constexpr std::int16_t unpaired = 0;
inline constexpr std::int16_t upper = 1;  // written with its partner's channel
inline constexpr std::int16_t lower = 2;  // left out of the rewritten file

// One record, as the conversion sees it.
struct linenum {
  std::array<char, 3> flags{};  // the leading characters
  float frequency = 0;          // MHz, under the channel plan
  std::int16_t channel = 0;
  std::int16_t myflag = unpaired;
};

}  // namespace tanvex::mapfile

#endif  // TANVEX_MAPFILE_RECORD_H
