#include "mapfile/reader.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tanvex::mapfile {
namespace {

using namespace std::string_literals;

const std::string header = "Name\nM1\nO1\nP7\n";

// Everything the reader hands over, written down: the header lines, the D
// line, and each record as "flags|old frequency|hexout|hexin|hit" with its
// terminators, as they come.
struct collector {
  static constexpr bool whole_records = false;

  void line(part which, std::string_view piece) {
    lines[static_cast<std::size_t>(which)] += piece;
  }
  void line_end(part which) {
    lines[static_cast<std::size_t>(which)] += '\n';
  }
  void flags(const std::array<char, 3>& chars) {
    current.assign(chars.data(), chars.size());
    current += '|';
  }
  void old_frequency(std::string_view piece) {
    current += piece;
  }
  void old_frequency_end() {
    current += '|';
  }
  void hexout(std::string_view piece) {
    current += piece;
  }
  void hexout_end() {
    current += '|';
    // From here on the record is kept.
    records.push_back(current);
  }
  void hexin(std::string_view piece) {
    records.back() += piece;
  }
  void hexin_end(char terminator) {
    records.back() += terminator;
    records.back() += '|';
  }
  void hit(std::string_view piece) {
    records.back() += piece;
  }
  void hit_end() {
    records.back() += '\n';
  }
  void record_end() {
    ++complete;
  }

  std::array<std::string, 6> lines;
  std::string current;
  std::vector<std::string> records;
  std::size_t complete = 0;
};

// The same, for a reader that hands short records over whole: written down
// the same way.
struct whole_collector : collector {
  void record(const record_fields& fields) {
    flags(fields.flags);
    old_frequency(fields.old_frequency);
    old_frequency_end();
    hexout(fields.hexout);
    hexout_end();
    hexin(fields.hexin);
    hexin_end(fields.terminator);
    if (fields.terminator == ',') {
      hit(fields.hit);
      hit_end();
    }
    record_end();
  }
};

struct reading {
  std::array<std::string, 6> lines;
  std::vector<std::string> records;
  std::size_t complete = 0;
  ending where = ending::rejected;

  bool operator==(const reading&) const = default;
};

// Reads `bytes` in pieces of `piece` bytes.
template <typename Collector = collector>
reading read_in_pieces(std::string_view bytes, std::size_t piece) {
  Collector handler;
  map_reader<Collector> reader(handler);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view next = bytes.substr(at, piece);
    if (!reader.read(next.data(), next.size())) break;
  }
  return {handler.lines, handler.records, handler.complete, reader.finish()};
}

// Reads `bytes` whole, and checks that every way of cutting them into pieces
// reads the same.
reading read(const std::string& bytes) {
  const reading whole = read_in_pieces(bytes, bytes.size() + 1);
  for (const std::size_t piece : {1u, 2u, 3u, 7u, 64u, 65u}) {
    EXPECT_EQ(read_in_pieces(bytes, piece), whole)
        << "pieces of " << piece << ": " << ::testing::PrintToString(bytes);
  }
  // Short records handed over whole read the same. A record is read so only
  // with more than a block of bytes after its start, which these give.
  const std::string longer = bytes + std::string(200, 'x');
  EXPECT_EQ(read_in_pieces<whole_collector>(longer, longer.size()),
            read_in_pieces(longer, 1))
      << ::testing::PrintToString(bytes);
  return whole;
}

TEST(Reader, RejectsAFileWhoseHeaderIsNotAMapFiles) {
  static const std::string cases[] = {
      "",
      "Name",
      "Name\nM1",
      "Name\nM1\nO1\nP7",
      "Name\nM1\nO1\nP7\n",
      "Name\nM1\nO1\nP7\n\r",
      "Name\nm1\nO1\nP7\nv  1,1,1\n",
      "Name\nM1\no1\nP7\nv  1,1,1\n",
      "Name\nM1\nO1\np7\nv  1,1,1\n",
      "Name\n\nO1\nP7\nv  1,1,1\n",
      "Name\nM1\nO1\nP7\nD1",
      "Name\nM1\nO1\nP7\x1a\n",
      "Name\nM1\nO1\nP7\n\x1av  1,1,1\n",
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(read(bytes).where, ending::rejected)
        << ::testing::PrintToString(bytes);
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
      {"Name\nM\r1\n\rO1\nP\r7\r\n\rD\r1\r\n", "D1\n", 0},
  };
  for (const auto& c : cases) {
    const reading result = read(c.bytes);
    ASSERT_NE(result.where, ending::rejected)
        << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(result.lines[1], "M1\n");
    EXPECT_EQ(result.lines[2], "O1\n");
    EXPECT_EQ(result.lines[3], "P7\n");
    EXPECT_EQ(result.lines[5], c.disposition)
        << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(result.records.size(), c.records)
        << ::testing::PrintToString(c.bytes);
  }
}

TEST(Reader, SplitsRecordsIntoTheirFields) {
  static const struct {
    std::string records;  // what follows the header
    std::vector<std::string> read;
    ending where;
  } cases[] = {
      {"abc1.5,1f4,7b,xyz\n", {"abc|1.5|1f4|7b,|xyz\n"}, ending::after_record},
      {"abc1.5,1f4,7b\n", {"abc|1.5|1f4|7b\n|"}, ending::after_record},
      {"ab,1.5,1f4,7b\n", {"ab,|1.5|1f4|7b\n|"}, ending::after_record},
      {"v  1.5,17c,17c,\n", {"v  |1.5|17c|17c,|\n"}, ending::after_record},
      {"v  1.5,,1,x\n", {"v  |1.5||1,|x\n"}, ending::after_record},
      {"v  1.5,17c,1,a,b,,c\n",
       {"v  |1.5|17c|1,|a,b,,c\n"},
       ending::after_record},
      {"v  1.5\n2.5,17c,1\n", {"v  |1.5\n2.5|17c|1\n|"}, ending::after_record},
      {"v  1.5,1\n7c,1\n", {"v  |1.5|1\n7c|1\n|"}, ending::after_record},
      {"\n\n\n1.5,17c,1\n", {"\n\n\n|1.5|17c|1\n|"}, ending::after_record},
      {",,,,,,\n", {",,,|||,|\n"}, ending::after_record},
      {"\xff  ,17c,\xff,\xff\n",
       {"\xff  ||17c|\xff,|\xff\n"},
       ending::after_record},
      // Carriage returns are dropped wherever they stand.
      {"v\r \r 1\r.5,1\r7c,1\r\r,x\ry\r\n",
       {"v  |1.5|17c|1,|xy\n"},
       ending::after_record},
      // The input ends inside a record: kept once its channel is read.
      {"v  1,17c,1,xy", {"v  |1|17c|1,|xy"}, ending::cut_in_hit},
      {"v  1,17c,1,", {"v  |1|17c|1,|"}, ending::cut_in_hit},
      {"v  1,17c,12", {"v  |1|17c|12"}, ending::cut_in_hexin},
      {"v  1,17c,", {"v  |1|17c|"}, ending::cut_in_hexin},
      {"v  1,17c,1\nv  2,17c", {"v  |1|17c|1\n|"}, ending::dropped},
      {"v  1,17c,1\nv  2,", {"v  |1|17c|1\n|"}, ending::dropped},
      {"v  1,17c,1\nv  2", {"v  |1|17c|1\n|"}, ending::dropped},
      {"v  1,17c,1\nv ", {"v  |1|17c|1\n|"}, ending::dropped},
      {"v  1,17c,1\n\n", {"v  |1|17c|1\n|"}, ending::dropped},
      // A byte 26 ends the input, wherever it stands.
      {"v  1,17c,1\n\x1av  1,17c,1\n",
       {"v  |1|17c|1\n|"},
       ending::after_record},
      {"v  1,17c,1,a\x1a"
       "b\n",
       {"v  |1|17c|1,|a"},
       ending::cut_in_hit},
      {"v  1,17c,1\r\nv  2\r,\r186,2\r\n",
       {"v  |1|17c|1\n|", "v  |2|186|2\n|"},
       ending::after_record},
  };
  for (const auto& c : cases) {
    const reading result = read(header + c.records);
    EXPECT_EQ(result.records, c.read) << ::testing::PrintToString(c.records);
    EXPECT_EQ(result.where, c.where) << ::testing::PrintToString(c.records);
  }
}

// Records of every length, so that their ends fall at every place of a block,
// are all read.
TEST(Reader, ReadsRecordsOfEveryLength) {
  std::string records;
  std::vector<std::string> read_back;
  for (std::size_t length = 0; length < 140; ++length) {
    const std::string text(length, length % 3 == 0 ? '\xff' : 'x');
    records += "v  1,186," + text + "\r\n";
    read_back.push_back("v  |1|186|" + text + "\n|");
  }
  const reading result = read(header + records);
  EXPECT_EQ(result.records, read_back);
  EXPECT_EQ(result.complete, read_back.size());
}

TEST(Reader, HoldsAnyNumberOfRecordsAndLongFields) {
  std::string records;
  for (int i = 0; i < 25; ++i) {
    records.append("v  1.5,17c,").append(std::to_string(i)).append("\n");
  }
  const std::string long_hit(1000, 'h');
  records.append("v  ").append(500, '9').append(",000017c,12345,");
  records.append(long_hit).append("\n");
  const reading result =
      read(std::string(300, 'N') + "\nM1\nO1\nP7\n" + records);
  ASSERT_EQ(result.records.size(), 26u);
  EXPECT_EQ(result.records[20], "v  |1.5|17c|20\n|");
  EXPECT_EQ(result.records[25], "v  |" + std::string(500, '9') +
                                    "|000017c|12345,|" + long_hit + "\n");
  EXPECT_EQ(result.lines[0].size(), 301u);
}

// Lines shaped as records of a few fields, some with a carriage return, a
// comma or a newline put in anywhere.
std::string record_shaped(std::mt19937& random) {
  const char stray[] = {'\r', ',', '\n'};
  std::string text;
  for (std::size_t n = 1 + random() % 12; n > 0; --n) {
    std::string line = "v  ";
    line.append(random() % 4, '1');
    line += ',';
    line.append(random() % 5, 'a');
    line += ',';
    line.append(random() % 4, 'b');
    if (random() % 2 == 0) line += ",h";
    if (random() % 2 == 0) line += '\r';
    line += '\n';
    if (random() % 3 == 0) {
      line.insert(random() % line.size(), 1, stray[random() % sizeof stray]);
    }
    text += line;
  }
  return text;
}

// Random texts, and lines shaped as records, where carriage returns,
// newlines, commas and bytes 26 fall anywhere, against the same text with
// the DOS rules applied beforehand, one byte at a time.
TEST(Reader, AppliesTheDosTextRulesAnywhere) {
  std::mt19937 random(26);
  const char alphabet[] = {'v', '\r', '\n', ',', '\xff', '\0', '1', '\x8d'};
  for (int round = 0; round < 4000; ++round) {
    std::string bytes = header;
    if (round % 2 == 0) {
      for (std::size_t n = random() % 150; n > 0; --n) {
        bytes += alphabet[random() % sizeof alphabet];
      }
    } else {
      bytes += record_shaped(random);
    }
    if (round % 4 == 0) bytes[random() % bytes.size()] = '\x1a';
    std::string chars;
    for (const char c : bytes) {
      if (c == '\x1a') break;
      if (c != '\r') chars += c;
    }
    const reading expected = read_in_pieces(chars, chars.size() + 1);
    ASSERT_EQ(read_in_pieces(bytes, 1 + random() % 70), expected)
        << ::testing::PrintToString(bytes);
    ASSERT_EQ(read_in_pieces<whole_collector>(bytes, bytes.size()), expected)
        << ::testing::PrintToString(bytes);
    // Runs of short records, handed over whole where they can be.
    const std::string longer = bytes + std::string(200, 'x');
    ASSERT_EQ(read_in_pieces<whole_collector>(longer, longer.size()),
              read_in_pieces(longer, 1))
        << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace tanvex::mapfile
