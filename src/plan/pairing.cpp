/*
 * Fills one index from the whole table, then marks each record from it.
 */
#include "plan/pairing.h"

namespace tanvex::plan {

void pairrecords(std::span<mapfile::linenum> line) {
  pairing_index index(line.size());
  for (std::size_t r = 0; r < line.size(); ++r) index.note(r, line[r].channel);
  // Channels 100 then 480 give lower, upper; the first mark needs the later record already noted.
  for (std::size_t r = 0; r < line.size(); ++r) {
    line[r].myflag = index.myflag(r, line[r].channel);
  }
}

}  // namespace tanvex::plan
