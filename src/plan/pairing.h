// The duplex pairing pass: records whose channels lie the split channel apart.
#ifndef TANVEX_PLAN_PAIRING_H
#define TANVEX_PLAN_PAIRING_H

#include <cstdint>
#include <span>

#include "mapfile/record.h"
#include "plan/channel.h"
#include "plan/channel_map.h"

namespace tanvex::plan {

// For each channel, the last record that carries it: all that the pairing
// marks need. A record K whose channel is that of a record U plus 380 (16-bit
// arithmetic) is the upper record and U the lower one, as if every pair (K, U)
// were visited in table order, K outer, with later marks overwriting earlier
// ones. That gives each record R exactly one of these, the first that
// applies:
//   lower, if a record after R has the channel of R plus 380;
//   upper, if any record has the channel of R minus 380;
//   lower, if a record before R has the channel of R plus 380;
//   unpaired.
// So the marks take one pass to fill the index and one to read them off, in
// time linear in the number of records and memory of one entry a channel.
class pairing_index {
 public:
  // Room for `expected` channels in a compact table; more are held too.
  explicit pairing_index(std::uint64_t expected) : last_(expected) {}

  // Record `r` (counted from 0, in file order) carries `channel`. Records are
  // noted in order.
  void note(std::uint64_t r, std::int16_t channel) {
    last_[static_cast<std::uint16_t>(channel)] = r + 1;
  }

  // The mark of record `r`, which carries `channel`, once every record has
  // been noted.
  std::int16_t myflag(std::uint64_t r, std::int16_t channel) const {
    const auto at = static_cast<std::uint16_t>(channel);
    // The split channel apart, in 16-bit arithmetic.
    const std::uint64_t above =
        last_.at(static_cast<std::uint16_t>(at + split_channel));
    const std::uint64_t below =
        last_.at(static_cast<std::uint16_t>(at - split_channel));
    // A partner above that comes later in the table has the last word.
    const bool lower_at_last = above > r + 1;
    if (below != 0 && !lower_at_last) return mapfile::upper;
    if (above != 0) return mapfile::lower;
    return mapfile::unpaired;
  }

 private:
  // The index plus 1 of the last record of each 16-bit channel; 0 for none.
  channel_map<std::uint64_t> last_;
};

// Sets every record's `myflag` by the marks above, reading only the channels.
// Only the tests call it, to hold the index's marks to the pass over every
// pair; the conversion asks the index record by record.
void pairrecords(std::span<mapfile::linenum> line);

}  // namespace tanvex::plan

#endif  // TANVEX_PLAN_PAIRING_H
