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
      : line_(line),
        bits_(std::min(16, static_cast<int>(std::bit_width(line.size())) + 1)),
        slots_(std::size_t{1} << bits_, none) {
    for (std::size_t r = 0; r < line.size(); ++r) {
      slots_[find(static_cast<std::uint16_t>(line[r].channel))] = r;
    }
  }

  // The index of the last record of `channel`, or none.
  std::size_t of(std::uint16_t channel) const {
    return slots_[find(channel)];
  }

 private:
  // The slot that holds `channel`, or the empty slot where it would go.
  std::size_t find(std::uint16_t channel) const {
    const auto spread = static_cast<std::uint16_t>(channel * 40503u);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = spread >> (16 - bits_);; slot = (slot + 1) & mask) {
      const std::size_t r = slots_[slot];
      if (r == none ||
          static_cast<std::uint16_t>(line_[r].channel) == channel) {
        return slot;
      }
    }
  }

  std::span<const mapfile::linenum> line_;
  int bits_;
  std::vector<std::size_t> slots_;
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
