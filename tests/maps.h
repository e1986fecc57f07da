// Map files made for the tests, of any size, and what the core makes of
// them.
#ifndef TANVEX_TESTS_MAPS_H
#define TANVEX_TESTS_MAPS_H

#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "plan/convert.h"

namespace tanvex::testing {

// How a made map file's records look.
struct map_shape {
  // Channels of both ranges at random, many of them paired; otherwise
  // channel 1f4 throughout, which pairs with nothing.
  bool paired = false;
  std::string old_frequency = "412.0000";
  // The last field is "Group N", N counting up to this and again from 0.
  int groups = 1000;
};

// A map file of `records` records, of about 30 bytes each.
inline std::string made_map(int records, const map_shape& shape = {}) {
  std::mt19937 random(7);
  std::string text = "Test site\r\nMAP=1\r\nOPTIONS=1\r\nPLAN=7\r\nD=1\r\n";
  for (int i = 0; i < records; ++i) {
    const unsigned channel =
        shape.paired ? static_cast<unsigned>(random() % 760) : 0x1f4;
    char fields[32];
    std::snprintf(fields, sizeof fields, ",%x,%x,Group %d\r\n", channel,
                  channel, i % shape.groups);
    text.append("v  ").append(shape.old_frequency).append(fields);
  }
  return text;
}

// What the core makes of `bytes`, read whole; "" where it rejects them.
inline std::string converted(const std::string& bytes) {
  std::string out;
  EXPECT_TRUE(plan::convert_map(bytes, bytes.size() + 1, out));
  return out;
}

}  // namespace tanvex::testing

#endif  // TANVEX_TESTS_MAPS_H
