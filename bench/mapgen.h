// Generated map files for measuring the conversion.
#ifndef TANVEX_BENCH_MAPGEN_H
#define TANVEX_BENCH_MAPGEN_H

#include <cstddef>
#include <cstdio>
#include <random>
#include <string>

namespace tanvex::bench {

// A map file of `records` record lines, with CR LF line ends: channels of both
// ranges (0 to 759), so that most channels below 380 find a partner 380
// above them once the file has more than a few hundred records; an old
// frequency text, and a last field naming a talk group.
inline std::string generate_map(std::size_t records, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string text =
      "Generated site\r\nMAP=1\r\nOPTIONS=0\r\nPLAN=7\r\nD=1\r\n";
  text.reserve(text.size() + records * 40);
  for (std::size_t i = 0; i < records; ++i) {
    const unsigned channel = static_cast<unsigned>(random() % 760);
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, "v  %.4f,%x,%x,Group %u\r\n",
                      406.0 + channel * 0.0125, channel, channel,
                      static_cast<unsigned>(random() % 1000));
    text.append(line, static_cast<std::size_t>(length));
  }
  return text;
}

// A dense map file of `records` tiny record lines, "v  ,1a,2f," and the
// like: as many records as a file of its size can hold.
inline std::string generate_dense_map(std::size_t records, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string text = "Dense site\r\nMAP=1\r\nOPTIONS=0\r\nPLAN=7\r\n";
  text.reserve(text.size() + records * 14);
  for (std::size_t i = 0; i < records; ++i) {
    char line[32];
    const int length = std::snprintf(line, sizeof line, "v  ,%x,%x,\r\n",
                                     static_cast<unsigned>(random() % 760),
                                     static_cast<unsigned>(random() % 256));
    text.append(line, static_cast<std::size_t>(length));
  }
  return text;
}

}  // namespace tanvex::bench

#endif  // TANVEX_BENCH_MAPGEN_H
