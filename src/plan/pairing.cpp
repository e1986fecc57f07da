#include "plan/pairing.h"

#include "plan/channel.h"

namespace tanvex::plan {

namespace {

std::uint16_t offset_channel(std::int16_t channel, int offset) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(channel) +
                                    offset);
}

}  // namespace

std::int16_t pairing_index::myflag(std::uint64_t r,
                                   std::int16_t channel) const {
  const std::uint64_t above = last_.at(offset_channel(channel, split_channel));
  const std::uint64_t below = last_.at(offset_channel(channel, -split_channel));
  // A partner above that comes later in the table has the last word.
  const bool lower_at_last = above > r + 1;
  if (below != 0 && !lower_at_last) return mapfile::upper;
  if (above != 0) return mapfile::lower;
  return mapfile::unpaired;
}

void pairrecords(std::span<mapfile::linenum> line) {
  pairing_index index(line.size());
  for (std::size_t r = 0; r < line.size(); ++r) index.note(r, line[r].channel);
  for (std::size_t r = 0; r < line.size(); ++r) {
    line[r].myflag = index.myflag(r, line[r].channel);
  }
}

}  // namespace tanvex::plan
