// The duplex pairing pass: records whose channels lie the split channel apart.
#ifndef TANVEX_PLAN_PAIRING_H
#define TANVEX_PLAN_PAIRING_H

#include <span>

#include "mapfile/table.h"

namespace tanvex::plan {

// Sets every record's `myflag`, reading only the channels. A record K whose
// channel is that of a record U plus 380 (16-bit arithmetic) is the upper
// record and U the lower one, as if every pair (K, U) were visited in table
// order, K outer, with later marks overwriting earlier ones. That gives each
// record R exactly one of these, the first that applies:
//   lower, if a record after R has the channel of R plus 380;
//   upper, if any record has the channel of R minus 380;
//   lower, if a record before R has the channel of R plus 380;
//   unpaired.
// Time and memory are linear in the number of records.
void pairrecords(std::span<mapfile::linenum> line);

}  // namespace tanvex::plan

#endif  // TANVEX_PLAN_PAIRING_H
