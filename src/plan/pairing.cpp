#include "plan/pairing.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plan/channel.h"

namespace tanvex::plan {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// For each channel that the records carry, the index of the last record that
// carries it. An open-addressing table of a power-of-two size, at least twice
// the number of records and at most one slot per 16-bit channel. The slot
// comes from an odd multiple of the channel, which is a one-to-one map of the
// 16-bit values, so a table of full size never has two channels in a slot.
class last_record {
 public:
  explicit last_record(std::span<const mapfile::linenum> line)
      : bits_(std::min(16, static_cast<int>(std::bit_width(line.size())) + 1)),
        slots_(std::size_t{1} << bits_) {
    for (std::size_t r = 0; r < line.size(); ++r) {
      const auto channel = static_cast<std::uint16_t>(line[r].channel);
      slots_[find(channel)] = {channel, r};
    }
  }

  // The index of the last record of `channel`, or none.
  std::size_t of(std::uint16_t channel) const {
    return slots_[find(channel)].last;
  }

 private:
  // The slot that holds `channel`, or the empty slot where it would go.
  std::size_t find(std::uint16_t channel) const {
    const auto spread = static_cast<std::uint16_t>(channel * 40503u);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = spread >> (16 - bits_);; slot = (slot + 1) & mask) {
      if (slots_[slot].last == none || slots_[slot].channel == channel) {
        return slot;
      }
    }
  }

  // The channel is kept beside the index, so that looking a channel up never
  // has to reach into the records.
  struct entry {
    std::uint16_t channel = 0;
    std::size_t last = none;
  };
  int bits_;
  std::vector<entry> slots_;
};

std::uint16_t offset_channel(std::int16_t channel, int offset) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(channel) +
                                    offset);
}

}  // namespace

void pairrecords(std::span<mapfile::linenum> line) {
  const last_record last(line);
  for (std::size_t r = 0; r < line.size(); ++r) {
    const std::size_t above =
        last.of(offset_channel(line[r].channel, split_channel));
    const std::size_t below =
        last.of(offset_channel(line[r].channel, -split_channel));
    // A partner above that comes later in the table has the last word.
    const bool lower_at_last = above != none && above > r;
    if (below != none && !lower_at_last) {
      line[r].myflag = mapfile::upper;
    } else if (above != none) {
      line[r].myflag = mapfile::lower;
    } else {
      line[r].myflag = mapfile::unpaired;
    }
  }
}

}  // namespace tanvex::plan
