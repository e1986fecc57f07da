#include "plan/pairing.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plan/channel.h"

namespace tanvex::plan {

namespace {

std::uint16_t offset_channel(std::int16_t channel, int offset) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(channel) +
                                    offset);
}

}  // namespace

void pairrecords(std::span<mapfile::linenum> line) {
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  // For each channel, the index of the last record that carries it.
  std::vector<std::size_t> last(std::size_t{1} << 16, none);
  for (std::size_t r = 0; r < line.size(); ++r) {
    last[static_cast<std::uint16_t>(line[r].channel)] = r;
  }
  for (std::size_t r = 0; r < line.size(); ++r) {
    const std::size_t above =
        last[offset_channel(line[r].channel, split_channel)];
    const std::size_t below =
        last[offset_channel(line[r].channel, -split_channel)];
    if (above != none && above > r) {
      line[r].myflag = mapfile::lower;
    } else if (below != none) {
      line[r].myflag = mapfile::upper;
    } else if (above != none) {
      line[r].myflag = mapfile::lower;
    } else {
      line[r].myflag = mapfile::unpaired;
    }
  }
}

}  // namespace tanvex::plan
