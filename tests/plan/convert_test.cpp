#include "plan/convert.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fixture.h"
#include "mapfile/writer.h"

namespace tanvex::plan {
namespace {

using namespace std::string_literals;

// The whole conversion, bytes in and bytes out, read whole; the same must come
// out when the bytes are read in pieces of any size: pieces that split a
// record's 32-byte start store and the reader's 64-byte windows among them.
std::string convert(const std::string& bytes) {
  std::string whole;
  if (!convert_map(bytes, bytes.size() + 1, whole)) whole = "rejected";
  for (const std::size_t piece :
       {1u, 2u, 7u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 127u, 129u}) {
    std::string in_pieces;
    if (!convert_map(bytes, piece, in_pieces)) in_pieces = "rejected";
    EXPECT_EQ(in_pieces, whole)
        << "pieces of " << piece << ": " << ::testing::PrintToString(bytes);
  }
  return whole;
}

TEST(Conversion, ConvertsTheWorkedExamplesByteForByte) {
  for (const std::string name : {"example1", "example2"}) {
    const std::string input =
        testing::file_bytes(testing::fixture_path(name + ".txt"));
    const std::string expected =
        testing::file_bytes(testing::fixture_path(name + ".converted.txt"));
    ASSERT_FALSE(input.empty()) << name;
    EXPECT_EQ(convert(input), expected) << name;
    // Bare line feeds read as CR LF do.
    std::string unix_input;
    for (char c : input)
      if (c != '\r') unix_input += c;
    EXPECT_EQ(convert(unix_input), expected) << name;
  }
}

TEST(Conversion, LaysOutEachRecordLine) {
  static const struct {
    std::string records;  // what follows the header, as read
    std::string written;  // what follows the header, as written
  } cases[] = {
      // No D line: the first record follows the plan line.
      {"v  1,17c,1,a\n", "v  414.1250,17c,1,a\r\n"},
      // Unpaired: the input-channel field and the last field go back as read.
      {"v  1,186,7b\n", "v  414.2500,186,7b\r\n"},
      {"v  1,186,7b,\n", "v  414.2500,186,7b,\r\n"},
      {"v  1,186,,,\n", "v  414.2500,186,,,\r\n"},
      {"v  1,0,x\n", "c  412.4750,0,x\r\n"},
      {"v  1,ffff,x\n", "c  412.4625,ffff,x\r\n"},
      {"v  1,0017c,x\n", "v  414.1250,17c,x\r\n"},
      // Upper records carry the partner's channel; the lower ones go.
      {"v  1,17c,x,abc\nv  1,0,y,z\n", "v  414.1250,17c,0,abc\r\n"},
      {"v  1,0,y,z\nv  1,17c,x\n", "v  414.1250,17c,0\r\n"},
      {"v  1,17c,x,\nv  1,0,y,z\n", "v  414.1250,17c,0\r\n"},
      {"v  1,17b,x,q\nv  1,ffff,y\n", "c  417.2125,17b,ffff,q\r\n"},
      {"v  1,7fff,a\nv  1,817b,b\n", "c   7.6125,817b,7fff\r\n"},
      // Newlines among the leading characters are written as CR LF.
      {"\n\n\n1,186,7\n", "\r\n\r\n\r\n414.2500,186,7\r\n"},
      // Bytes 255 are ordinary characters.
      {"\xff\xff\xff,186,\xff,\xff\n",
       "\xff\xff\xff"
       "414.2500,186,\xff,\xff\r\n"},
      // A cut last record ends where the input ended.
      {"v  1,186,7,ab", "v  414.2500,186,7,ab"},
      {"v  1,186,7,", "v  414.2500,186,7,"},
      {"v  1,186,7", "v  414.2500,186,7"},
      {"v  1,186,", "v  414.2500,186,"},
      {"v  1,0,1\nv  1,17c,7,ab", "v  414.1250,17c,0,ab"},
      {"v  1,0,1\nv  1,17c,7,", "v  414.1250,17c,0\r\n"},
      {"v  1,0,1\nv  1,17c,7", "v  414.1250,17c,0\r\n"},
      {"v  1,0,1\nv  1,17c,", "v  414.1250,17c,0\r\n"},
      // An upper record whose last field is cut before its first character.
      {"v  1,0,1\nv  1,17c,7,\x1a", "v  414.1250,17c,0\r\n"},
      // Text that the reader did not keep is not written.
      {"v  1,186,7\nv  1,186", "v  414.2500,186,7\r\n"},
      {"v  1,186,7\n\n", "v  414.2500,186,7\r\n"},
      {"v  1,186,7\n\x1a"
       "junk\n",
       "v  414.2500,186,7\r\n"},
  };
  // The reader's fast path takes records after the first, that lie 128 bytes
  // or more before the end of what it holds; the cases' whole records are
  // read that way too, between two paddings of records whose channel pairs
  // with none of theirs.
  const std::string header = "N\nM\nO\nP\n";
  const std::string header_written = "N\r\nM\r\nO\r\nPLAN=0\r\n";
  std::string padding;
  while (padding.size() < 160) padding += "v  1,5000,p,q\n";
  const std::string padding_written =
      convert(header + padding).substr(header_written.size());
  // Each padding record on its own line, its frequency before its channel.
  const std::string padding_line = padding_written.substr(0, 22);
  ASSERT_EQ(padding_line.substr(10), "0,5000,p,q\r\n");
  std::string padding_lines;
  while (padding_lines.size() < padding_written.size()) {
    padding_lines += padding_line;
  }
  ASSERT_EQ(padding_written, padding_lines);
  for (const auto& c : cases) {
    EXPECT_EQ(convert(header + c.records), header_written + c.written)
        << ::testing::PrintToString(c.records);
    const bool whole = c.records.back() == '\n' &&
                       c.records.find('\x1a') == std::string::npos &&
                       c.records.find("\n\n") == std::string::npos;
    if (!whole) continue;
    // And as DOS text, which reads as the same records.
    std::string dos_records;
    for (const char ch : c.records) {
      if (ch == '\n') dos_records += '\r';
      dos_records += ch;
    }
    for (const std::string& records : {c.records, dos_records}) {
      EXPECT_EQ(convert(header + padding + records + padding),
                header_written + padding_written + c.written + padding_written)
          << "padded: " << ::testing::PrintToString(records);
    }
  }
}

TEST(Conversion, KeepsTheDLineWithoutRecords) {
  EXPECT_EQ(convert("N\nM\nO\nP\nD1\n"), "N\r\nM\r\nO\r\nPLAN=0\r\nD1\r\n");
  EXPECT_EQ(convert("N\xff\nM\nO\nP\nD\xff\n"),
            "N\xff\r\nM\r\nO\r\nPLAN=0\r\nD\xff\r\n");
}

TEST(Conversion, WritesChannelsAsUnsignedLowerCaseHex) {
  for (int value = 0; value < 65536; ++value) {
    std::string out;
    mapfile::append_channel(
        out, static_cast<std::int16_t>(static_cast<std::uint16_t>(value)));
    char expected[8];
    std::snprintf(expected, sizeof expected, "%x",
                  static_cast<unsigned>(value));
    ASSERT_EQ(out, expected);
  }
}

// What the second pass reports of a map file read `piece` bytes at a time,
// as one line a record: leading characters read and written, channel, mark,
// old frequency text, new frequency as written.
std::string listing(const std::string& bytes, std::size_t piece) {
  std::string lines;
  std::string out;
  const bool converted =
      convert_map(bytes, piece, out, [&](const reported_record& r) {
        lines.append(r.flags_read.data(), 3).append("|");
        lines.append(r.record.flags.data(), 3).append("|");
        lines += std::to_string(r.record.channel) + "|" +
                 std::to_string(r.record.myflag) + "|";
        lines.append(r.old_frequency).append("|");
        lines.append(r.frequency.chars.data(), r.frequency.length);
        lines += "\n";
      });
  return converted ? lines : "rejected";
}

TEST(Report, ReportsEveryRecordAsItWasAndAsItBecame) {
  static const struct {
    std::string records;
    std::string listed;
  } cases[] = {
      {"v  1,186,7b\n", "v  |v  |390|0|1|414.2500\n"},
      // The lower range takes new leading characters; a pair is marked.
      {"v  412.5,17c,x\nxyz,0,y\n",
       "v  |v  |380|1|412.5|414.1250\nxyz|c  |0|2||412.4750\n"},
      // Carriage returns are dropped from the old text, which may be long.
      {"v  4\r1\r2,186,7\n", "v  |v  |390|0|412|414.2500\n"},
      {"v  " + std::string(100, '9') + ",186,7\n",
       "v  |v  |390|0|" + std::string(100, '9') + "|414.2500\n"},
      // A cut record is reported once its channel field has ended.
      {"v  1,186,", "v  |v  |390|0|1|414.2500\n"},
      {"v  1,186", ""},
      {"v  1,186,7\nv  2", "v  |v  |390|0|1|414.2500\n"},
  };
  for (const auto& c : cases) {
    const std::string bytes = "N\nM\nO\nP\n" + c.records;
    for (const std::size_t piece : {1u, 7u, 1000u}) {
      EXPECT_EQ(listing(bytes, piece), c.listed)
          << ::testing::PrintToString(c.records) << " in pieces of " << piece;
    }
  }
  EXPECT_EQ(listing("N\nX\nO\nP\nv  1,0,1\n", 1000), "rejected");
}

TEST(Report, IsTheSameInPiecesAndGivesTheFrequencyAsWritten) {
  for (const char* name : {"example1", "example2"}) {
    const std::string input =
        testing::file_bytes(testing::fixture_path(name + ".txt"s));
    ASSERT_FALSE(input.empty()) << name;
    const std::string whole = listing(input, input.size() + 1);
    EXPECT_EQ(listing(input, 1), whole) << name;
    EXPECT_EQ(listing(input, 64), whole) << name;
    std::string out;
    ASSERT_TRUE(convert_map(input, 64, out, [&](const reported_record& r) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "%7.4f",
                    static_cast<double>(r.record.frequency));
      EXPECT_EQ(std::string_view(r.frequency.chars.data(), r.frequency.length),
                expected)
          << name;
    }));
  }
}

// The notes of the first pass, one line each: what, the lines, the record,
// and what else the note carries.
std::string noted(const std::string& bytes, std::size_t piece) {
  conversion converting(memory_source(bytes), bytes.size(), piece);
  if (converting.scan() != scanned::accepted) return "rejected";
  std::string lines;
  for (const mapfile::note& n : converting.notes()) {
    using kind = mapfile::note::kind;
    const auto number = [](std::uint64_t value) {
      return std::to_string(value);
    };
    switch (n.what) {
      case kind::folded_converted:
        lines += "folded " + number(n.line) + " #" + number(n.record) + " " +
                 std::to_string(n.channel);
        break;
      case kind::joined:
        lines += "joined " + number(n.line) + "-" + number(n.last_line) + " #" +
                 number(n.record) + (n.empty ? " empty" : "");
        break;
      case kind::odd_channel:
        lines += "odd " + number(n.line) + " #" + number(n.record) + " " +
                 std::to_string(n.channel);
        if (n.field_shown) {
          lines += " '" + std::string(n.field.data(), n.field_size) + "'";
        }
        break;
      case kind::cut:
        lines += "cut " + number(n.line) + " #" + number(n.record);
        break;
      case kind::left_out:
        lines += "left_out " + number(n.line) + "-" + number(n.last_line);
        break;
      case kind::after_end:
        lines += "after_end " + number(n.line) + " byte " + number(n.byte) +
                 " +" + number(n.bytes_after) + (n.padding ? " padding" : "");
        break;
    }
    lines += "\n";
  }
  if (converting.notes_found() != converting.notes().size()) {
    lines += "of " + std::to_string(converting.notes_found()) + "\n";
  }
  return lines;
}

TEST(Notes, TellWhatBecameOfEveryLineThatIsNoWholeRecord) {
  const std::string record = "v  0.0000,1e0,1e0,Upper\r\n";
  static const struct {
    std::string name;
    std::string records;  // after a header of 4 lines, with line 4 "P7"
    std::string notes;
  } cases[] = {
      {"a clean file", record + record + "\r\n\r\n", ""},
      {"a note line between records", record + "; keep this note\r\n" + record,
       "joined 6-7 #1\n"},
      {"a blank line between records", record + "\r\n" + record,
       "joined 6-7 #1 empty\n"},
      {"two blank lines", record + "\r\n\r\n" + record,
       "joined 6-8 #1 empty\n"},
      {"a short line before a record", "v  0.0000,64\r\n" + record,
       "joined 5-6 #0\nodd 6 #0 0\n"},
      {"a short last line", record + "v  0.0000,64\r\n", "left_out 6-6\n"},
      {"a short last line and empty lines", record + "v  0.0000,64\r\n\r\n\r\n",
       "left_out 6-6\n"},
      {"a note line alone", "; a note\r\n", "left_out 5-5\n"},
      {"an empty line, then a note at the end", record + "\r\n; a\r\n",
       "left_out 7-7\n"},
      {"two characters at the end", record + "ab", "left_out 6-6\n"},
      {"an upper-case digit", "v  0.0000,1E0,1e0\r\n", "odd 5 #0 256 '1E0'\n"},
      {"an empty channel field", record + "v  0.0000,,1\r\n",
       "odd 6 #1 0 ''\n"},
      {"a long odd field", "v  0,x123456789,1\r\n", "odd 5 #0 26505\n"},
      {"a field of eight", "v  0,x1234567,1\r\n",
       "odd 5 #0 17767 'x1234567'\n"},
      {"a cut record", record + "v  0.0000,1e0,1e0", "cut 6 #1\n"},
      {"a cut record, cut in its channel's comma", record + "v  0.0000,1e0,",
       "cut 6 #1\n"},
      {"a Ctrl-Z at the end", record + "\x1a", ""},
      {"bytes after a Ctrl-Z", record + "\x1a" + record,
       "after_end 6 byte 39 +25\n"},
      {"a record cut by a Ctrl-Z", "v  0,1\x1a", "left_out 5-5\n"},
  };
  for (const auto& c : cases) {
    const std::string bytes = "N\r\nM\r\nO\r\nP7\r\n" + c.records;
    for (const std::size_t piece : {1u, 7u, 64u, 1000u}) {
      EXPECT_EQ(noted(bytes, piece), c.notes)
          << c.name << ", in pieces of " << piece;
    }
  }
}

TEST(Notes, SayNothingOfThePlanLineAndCountThoseNotKept) {
  // The trunker program writes PLAN=0 for most plans: it tells nothing.
  EXPECT_EQ(noted("N\nM\nO\nPLAN=0\nv  0,1e0,1\n", 100), "");
  EXPECT_EQ(noted("N\nM\nO\nPLAN=0\nDx\nv  0,1e0,1\nv  1\n", 3),
            "left_out 7-7\n");
  EXPECT_EQ(noted("N\nM\nO\nPLAN=01\nv  0,1e0,1\n", 100), "");
  std::string many = "N\nM\nO\nP\n";
  for (int i = 0; i < 1200; ++i) many += "v  0,X,1\n";
  const std::string listed = noted(many, 1 << 16);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1001);
  EXPECT_TRUE(listed.ends_with("odd 1004 #999 0 'X'\nof 1200\n")) << listed;
}

// What the first pass finds of a file as a whole: whether converting it
// would damage it, and whether it was converted before.
TEST(Notes, TellADamagedFileAndAConvertedOneFromAClean) {
  const std::string clean = "v  0.0000,1e0,1e0,Upper\r\n";
  // Records as the conversion writes them: channel 1e0 (480), twice, and
  // channel a (10), with its "c  " mark.
  const std::string done =
      "v  415.3750,1e0,64,Upper\r\nv  415.3750,1e0,1,x\r\n"
      "c  412.6000,a,0a,\r\n";
  static const struct {
    std::string name;
    std::string records;  // after a header of 4 lines, with line 4 "P7"
    bool damaged;
    bool converted;
    std::string notes;
  } cases[] = {
      {"a clean file", clean + clean, false, false, ""},
      {"a header alone", "D1\r\n", false, false, ""},
      {"a note line between records", clean + "; keep this note\r\n" + clean,
       true, false, "joined 6-7 #1\n"},
      {"a blank line between records", clean + "\r\n" + clean, true, false,
       "joined 6-7 #1 empty\n"},
      {"a last line cut before its channel's comma", clean + "v  0.0000,64",
       true, false, "left_out 6-6\n"},
      {"an upper-case digit", "v  0.0000,1E0,1e0\r\n", true, false,
       "odd 5 #0 256 '1E0'\n"},
      {"a blank after the digits", "v  0.0000,17c ,1\r\n", true, false,
       "odd 5 #0 6080 '17c '\n"},
      {"a minus sign", "v  0.0000,-1,1\r\n", true, false, "odd 5 #0 1 '-1'\n"},
      {"an empty channel field", "v  0.0000,,1\r\n", true, false,
       "odd 5 #0 0 ''\n"},
      {"blanks before the digits", "v  0.0000,  17c,1\r\n", false, false, ""},
      {"a leading zero", "v  0.0000,017c,1\r\n", false, false, ""},
      {"bytes after a Ctrl-Z", clean + "\x1a" + clean, true, false,
       "after_end 6 byte 39 +25\n"},
      {"Ctrl-Zs after a Ctrl-Z", clean + "\x1a\x1a\x1a", false, false,
       "after_end 6 byte 39 +2 padding\n"},
      {"a cut last record", clean + "v  0.0000,1e0,1e0", false, false,
       "cut 6 #1\n"},
      {"empty lines at the end", clean + "\r\n\r\n", false, false, ""},
      {"a converted file", done, false, true, ""},
      {"a converted file with a record added", done + clean, false, false, ""},
      // Channel 186 (390) folds channel a (10) in, whose record holds its
      // plan frequency already.
      {"a converted file with a record added that folds a kept one",
       done + "v  0.0000,186,186,\r\n", true, false, "folded 7 #2 10\n"},
      {"a frequency without its mark below the split channel",
       "v  412.6000,a,a,\r\n", false, false, ""},
  };
  for (const auto& c : cases) {
    const std::string bytes = "N\r\nM\r\nO\r\nP7\r\n" + c.records;
    for (const std::size_t piece : {1u, 7u, 64u, 1000u}) {
      conversion converting(memory_source(bytes), bytes.size(), piece);
      ASSERT_EQ(converting.scan(), scanned::accepted) << c.name;
      EXPECT_EQ(converting.damaged(), c.damaged)
          << c.name << ", in pieces of " << piece;
      EXPECT_EQ(converting.converted_before(), c.converted)
          << c.name << ", in pieces of " << piece;
      EXPECT_EQ(noted(bytes, piece), c.notes)
          << c.name << ", in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace tanvex::plan
