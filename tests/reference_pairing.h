// The pairing pass in its plain form: every pair of records visited, in table
// order, later marks overwriting earlier ones. The program uses a linear pass;
// this one is the yardstick it is held against.
#ifndef TANVEX_TESTS_REFERENCE_PAIRING_H
#define TANVEX_TESTS_REFERENCE_PAIRING_H

#include <cstdint>
#include <span>

#include "mapfile/record.h"
#include "plan/channel.h"

namespace tanvex::testing {

inline void reference_pairrecords(std::span<mapfile::linenum> line) {
  for (mapfile::linenum& k : line) {
    for (mapfile::linenum& u : line) {
      const auto above =
          static_cast<std::int16_t>(u.channel + plan::split_channel);
      if (k.channel == above) {
        k.myflag = mapfile::upper;
        u.myflag = mapfile::lower;
      }
    }
  }
}

}  // namespace tanvex::testing

#endif  // TANVEX_TESTS_REFERENCE_PAIRING_H
