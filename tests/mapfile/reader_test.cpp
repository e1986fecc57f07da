#include "mapfile/reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tanvex::mapfile {
namespace {

using namespace std::string_literals;

const std::string header = "Name\nM1\nO1\nP7\n";

// A record as "flags|hexin|hit" and, for a cut record, where it was cut,
// followed by its channel.
std::string describe(const linenum& record) {
  std::string text(record.flags.data(), record.flags.size());
  text += "|" + std::string(record.hexin) + "|" + std::string(hit(record));
  if (record.mark == cut::in_hexin) text += "|cut in hexin";
  if (record.mark == cut::in_hit) text += "|cut in hit";
  return text + " #" + std::to_string(record.channel);
}

std::vector<std::string> describe(const map_table& table) {
  std::vector<std::string> records;
  for (const linenum& record : table.line) records.push_back(describe(record));
  return records;
}

TEST(Reader, RejectsAFileWhoseHeaderIsNotAMapFiles) {
  static const std::string cases[] = {
      "",
      "Name",
      "Name\nM1",
      "Name\nM1\nO1\nP7",
      "Name\nM1\nO1\nP7\n",
      "Name\nm1\nO1\nP7\nv  1,1,1\n",
      "Name\nM1\no1\nP7\nv  1,1,1\n",
      "Name\nM1\nO1\np7\nv  1,1,1\n",
      "Name\n\nO1\nP7\nv  1,1,1\n",
      "Name\nM1\nO1\nP7\nD1",
      "Name\nM1\nO1\nP7\x1a\n",
      "Name\nM1\nO1\nP7\n\x1av  1,1,1\n",
  };
  for (const std::string& bytes : cases) {
    map_table table;
    EXPECT_FALSE(read_map(bytes, table)) << ::testing::PrintToString(bytes);
  }
}

TEST(Reader, ReadsTheHeaderAndTheDLine) {
  static const struct {
    std::string bytes;
    std::string disposition;
    std::size_t records;
  } cases[] = {
      {"MName\nM1\nO1\nP7\nD1\n", "D1\n", 0},
      {"Name\nM1\nO1\nP7\nD\n", "D\n", 0},
      {"Name\nM1\nO1\nP7\nDv  1,1,1\nv  1,2,2\n", "Dv  1,1,1\n", 1},
      {"Name\nM1\nO1\nP7\nv  1,1,1\n", "", 1},
      {"Name\r\nM1\r\nO1\r\nP7\r\nD1\r\nv  1,1,1\r\n", "D1\n", 1},
  };
  for (const auto& c : cases) {
    map_table table;
    ASSERT_TRUE(read_map(c.bytes, table)) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(table.map, "M1\n");
    EXPECT_EQ(table.options, "O1\n");
    EXPECT_EQ(table.plan, "P7\n");
    EXPECT_EQ(table.disposition, c.disposition)
        << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(table.line.size(), c.records)
        << ::testing::PrintToString(c.bytes);
  }
}

TEST(Reader, SplitsRecordsIntoTheirFields) {
  static const struct {
    std::string records;  // what follows the header
    std::vector<std::string> read;
  } cases[] = {
      {"abc1.5,1f4,7b,xyz\n", {"abc|7b,|xyz\n #500"}},
      {"abc1.5,1f4,7b\n", {"abc|7b\n| #500"}},
      {"ab,1.5,1f4,7b\n", {"ab,|7b\n| #500"}},
      {"v  1.5,17c,17c,\n", {"v  |17c,|\n #380"}},
      {"v  1.5,,1,x\n", {"c  |1,|x\n #0"}},
      {"v  1.5,17c,1,a,b,,c\n", {"v  |1,|a,b,,c\n #380"}},
      {"v  1.5\n2.5,17c,1\n", {"v  |1\n| #380"}},
      {"\n\n\n1.5,17c,1\n", {"\n\n\n|1\n| #380"}},
      {"\xff  ,17c,\xff,\xff\n", {"\xff  |\xff,|\xff\n #380"}},
      // The input ends inside a record: kept once its channel is read.
      {"v  1,17c,1,xy", {"v  |1,|xy|cut in hit #380"}},
      {"v  1,17c,1,", {"v  |1,||cut in hit #380"}},
      {"v  1,17c,12", {"v  |12||cut in hexin #380"}},
      {"v  1,17c,", {"v  |||cut in hexin #380"}},
      {"v  1,17c,1\nv  2,17c", {"v  |1\n| #380"}},
      {"v  1,17c,1\nv  2,", {"v  |1\n| #380"}},
      {"v  1,17c,1\nv  2", {"v  |1\n| #380"}},
      {"v  1,17c,1\nv ", {"v  |1\n| #380"}},
      {"v  1,17c,1\n\n", {"v  |1\n| #380"}},
      {"v  1,17c,1\n\x1av  1,17c,1\n", {"v  |1\n| #380"}},
      {"v  1,17c,1\r\nv  2\r,\r186,2\r\n", {"v  |1\n| #380", "v  |2\n| #390"}},
  };
  for (const auto& c : cases) {
    map_table table;
    ASSERT_TRUE(read_map(header + c.records, table))
        << ::testing::PrintToString(c.records);
    EXPECT_EQ(describe(table), c.read) << ::testing::PrintToString(c.records);
  }
}

// Records of every length, so that their newlines fall at every place of a
// machine word, are all read.
TEST(Reader, ReadsRecordsOfEveryLength) {
  std::string records;
  std::vector<std::string> read;
  for (std::size_t length = 0; length < 40; ++length) {
    const std::string text(length, length % 3 == 0 ? '\xff' : 'x');
    records += "v  1,186," + text + "\n";
    read.push_back("v  |" + text + "\n| #390");
  }
  map_table table;
  ASSERT_TRUE(read_map(header + records, table));
  EXPECT_EQ(describe(table), read);
}

TEST(Reader, HoldsAnyNumberOfRecordsAndLongFields) {
  std::string records;
  for (int i = 0; i < 25; ++i)
    records += "v  1.5,17c," + std::to_string(i) + "\n";
  const std::string long_hit(1000, 'h');
  records +=
      "v  " + std::string(500, '9') + ",000017c,12345," + long_hit + "\n";
  map_table table;
  ASSERT_TRUE(
      read_map(std::string(300, 'N') + "\nM1\nO1\nP7\n" + records, table));
  ASSERT_EQ(table.line.size(), 26u);
  EXPECT_EQ(table.line[20].hexin, "20\n");
  EXPECT_EQ(table.line[25].channel, 380);
  EXPECT_EQ(table.line[25].hexin, "12345,");
  EXPECT_EQ(hit(table.line[25]), long_hit + "\n");
  EXPECT_EQ(table.name.size(), 301u);
}

}  // namespace
}  // namespace tanvex::mapfile
