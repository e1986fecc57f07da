#include "plan/pairing.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "reference_pairing.h"

namespace tanvex::plan {
namespace {

std::vector<mapfile::linenum> records_of(
    const std::vector<std::int16_t>& channels) {
  std::vector<mapfile::linenum> line(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i)
    line[i].channel = channels[i];
  return line;
}

std::vector<std::int16_t> marks_of(const std::vector<mapfile::linenum>& line) {
  std::vector<std::int16_t> marks;
  for (const auto& record : line) marks.push_back(record.myflag);
  return marks;
}

TEST(Pairing, MarksChainsPairsAndWrapAround) {
  static const struct {
    std::vector<std::int16_t> channels;
    std::vector<std::int16_t> marks;
  } cases[] = {
      {{}, {}},
      {{10}, {0}},
      {{0, 380}, {2, 1}},
      {{380, 0}, {1, 2}},
      {{390, 770}, {2, 1}},
      {{379, -1}, {1, 2}},
      {{32767, -32389}, {2, 1}},
      {{10, 390, 770}, {2, 2, 1}},
      {{770, 390, 10}, {1, 1, 2}},
      {{390, 770, 10}, {2, 1, 2}},
      {{10, 770, 390}, {2, 1, 1}},
      {{10, 390, 10}, {2, 1, 2}},
      {{390, 390, 10}, {1, 1, 2}},
      {{5, 6, 7}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto line = records_of(c.channels);
    pairrecords(line);
    EXPECT_EQ(marks_of(line), c.marks) << ::testing::PrintToString(c.channels);
    auto reference = records_of(c.channels);
    testing::reference_pairrecords(reference);
    EXPECT_EQ(marks_of(reference), c.marks)
        << ::testing::PrintToString(c.channels);
  }
}

// Random tables, drawn from few channels 380 apart so that long chains and
// duplicates are common, and from all channels so that wrap-around happens.
TEST(Pairing, LeavesTheMarksOfTheFullPass) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = random() % 40;
    const bool crowded = round % 2 == 0;
    std::vector<std::int16_t> channels;
    for (std::size_t i = 0; i < n; ++i) {
      const auto draw = static_cast<unsigned>(random());
      channels.push_back(static_cast<std::int16_t>(
          crowded ? 100 + (draw % 5) * split_channel + (draw / 5) % 2 : draw));
    }
    auto line = records_of(channels);
    // The full pass starts from unpaired records; the linear pass must not
    // depend on the marks it finds.
    for (auto& record : line)
      record.myflag = static_cast<std::int16_t>(random() % 3);
    pairrecords(line);
    auto expected = records_of(channels);
    testing::reference_pairrecords(expected);
    ASSERT_EQ(marks_of(line), marks_of(expected))
        << ::testing::PrintToString(channels);
  }
}

// The mark of record `r` by the four rules, looking at every other record.
std::int16_t mark_by_the_rules(const std::vector<mapfile::linenum>& line,
                               std::size_t r) {
  const auto above = static_cast<std::int16_t>(line[r].channel + split_channel);
  const auto below = static_cast<std::int16_t>(line[r].channel - split_channel);
  bool above_after = false;
  bool above_before = false;
  bool below_anywhere = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i].channel == above) (i > r ? above_after : above_before) = true;
    if (line[i].channel == below) below_anywhere = true;
  }
  if (above_after) return mapfile::lower;
  if (below_anywhere) return mapfile::upper;
  if (above_before) return mapfile::lower;
  return mapfile::unpaired;
}

// Large tables take the full-size channel index; some 200 records of each are
// held against the rules.
TEST(Pairing, MarksLargeTablesByTheSameRules) {
  std::mt19937 random(380);
  for (const std::size_t n :
       {std::size_t{1000}, std::size_t{40000}, std::size_t{200000}}) {
    std::vector<std::int16_t> channels;
    for (std::size_t i = 0; i < n; ++i) {
      channels.push_back(static_cast<std::int16_t>(random()));
    }
    auto line = records_of(channels);
    pairrecords(line);
    for (std::size_t r = 0; r < n; r += n / 200 + 1) {
      ASSERT_EQ(line[r].myflag, mark_by_the_rules(line, r))
          << "n " << n << ", record " << r;
    }
  }
}

}  // namespace
}  // namespace tanvex::plan
