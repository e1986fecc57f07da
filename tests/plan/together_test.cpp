#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fixture.h"
#include "plan/convert.h"

namespace tanvex::plan {
namespace {

using namespace std::string_literals;

const std::string header = "Site\r\nMAP=1\r\nOPTIONS=0\r\nPLAN=7\r\n";

// Records of channels in both ranges, most of them in pairs, with CR LF line
// ends; with `oddities`, also leading characters and old frequency texts
// that hold newlines and commas, so that a newline is often not a record's
// end, and now and then a long last field.
std::string records(int count, bool oddities, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  for (int i = 0; i < count; ++i) {
    const auto channel = static_cast<unsigned>(random() % 760);
    if (oddities && random() % 4 == 0) {
      text += "\n,\n4\n1\n" + std::to_string(i) + "," +
              std::to_string(channel) + ",\n";
      continue;
    }
    text += "v  41" + std::to_string(i % 10) + ".0," + std::to_string(channel) +
            "," + std::to_string(random() % 99) + ",";
    if (oddities && random() % 50 == 0) text += std::string(700, 'h');
    text += "\r\n";
  }
  return text;
}

// Both passes over `bytes` by `workers` threads, in parts and stretches as
// small as `size` bytes: the converted file, "rejected" or "failed".
std::string together(std::string_view bytes, std::uint64_t size,
                     unsigned workers) {
  const byte_source source = memory_source(bytes);
  map_scan scan(bytes.size(), size);
  if (scan_map_together(source, 7, bytes.size(), scan, workers, size) !=
      scanned::accepted) {
    return "rejected";
  }
  std::string out;
  const bool rendered = render_map_together(
      source, 7, scan,
      [&out](std::string_view text) {
        out.append(text);
        return true;
      },
      workers);
  return rendered ? out : "failed";
}

// The first pass over `bytes` by three threads, in parts and stretches of
// 100 bytes; no records where it does not accept them.
map_scan scanned_together(std::string_view bytes) {
  map_scan scan(bytes.size(), 100);
  if (scan_map_together(memory_source(bytes), 7, bytes.size(), scan, 3, 100) !=
      scanned::accepted) {
    scan.records = 0;
  }
  return scan;
}

TEST(Together, ConvertsAsOneThreadDoes) {
  const std::string plain = header + records(3000, false, 1);
  const std::string odd = header + records(3000, true, 2);
  const std::string inputs[] = {
      testing::file_bytes(testing::fixture_path("example1.txt")),
      testing::file_bytes(testing::fixture_path("example2.txt")),
      plain,
      odd,
      // The input ends at a byte 26, in the middle; or in a cut record.
      plain.substr(0, plain.size() / 2) + "\x1a" + plain.substr(10),
      odd.substr(0, odd.size() - 5),
      // A D line, and a header much longer than a part.
      header + "D1\r\n" + records(500, true, 3),
      "N" + std::string(5000, 'n') + "\r\nM\r\nO\r\nP\r\n" +
          records(200, false, 4),
      // Rejected: line 2 does not begin with "M".
      "N\r\nX\r\nO\r\nP\r\n" + records(500, false, 5),
  };
  for (const std::string& bytes : inputs) {
    ASSERT_FALSE(bytes.empty());
    std::string one;
    if (!convert_map(bytes, 7, one)) one = "rejected";
    for (const std::uint64_t size : {1u, 5u, 64u, 333u, 4096u}) {
      for (const unsigned workers : {2u, 3u, 4u}) {
        EXPECT_EQ(together(bytes, size, workers), one)
            << "parts of " << size << ", " << workers << " workers, input of "
            << bytes.size() << " bytes";
      }
    }
  }
}

// The file is read again for the second pass: one that is not what the
// first pass found, or that cannot be read, is not converted.
TEST(Together, FailsWhereTheSecondPassReadsOtherwise) {
  const std::string bytes = header + records(3000, true, 6);
  const map_scan scan = scanned_together(bytes);
  ASSERT_GT(scan.records, 0u);
  const std::string shorter =
      bytes.substr(0, bytes.size() / 2) + bytes.substr(bytes.size() / 2 + 200);
  const byte_source failing = [&bytes](std::uint64_t offset, char* buffer,
                                       std::size_t size) {
    if (offset > bytes.size() / 2) return std::ptrdiff_t{-1};
    return memory_source(bytes)(offset, buffer, size);
  };
  const auto keep = [](std::string_view) { return true; };
  EXPECT_FALSE(render_map_together(memory_source(shorter), 7, scan, keep, 3));
  EXPECT_FALSE(render_map_together(failing, 7, scan, keep, 3));
  // A sink that refuses a piece stops it too.
  EXPECT_FALSE(render_map_together(
      memory_source(bytes), 7, scan, [](std::string_view) { return false; },
      3));
}

// Where the second pass meets a channel the first did not (the file changed
// in between, which the program finds out afterwards), it still renders as
// one thread does.
TEST(Together, RendersAChannelTheFirstPassDidNotSee) {
  const std::string bytes = header + records(3000, false, 7);
  const map_scan scan = scanned_together(bytes);
  ASSERT_GT(scan.records, 0u);
  // A channel field of three places in the second half now reads "7ff", a
  // channel far above every generated one; no byte moves.
  std::string changed = bytes;
  std::size_t field = changed.find("\nv  ", changed.size() / 2);
  for (; field != std::string::npos; field = changed.find("\nv  ", field + 1)) {
    const std::size_t start = changed.find(',', field) + 1;
    if (changed.find(',', start) == start + 3) {
      changed.replace(start, 3, "7ff");
      break;
    }
  }
  ASSERT_NE(field, std::string::npos);
  const auto append_to = [](std::string& out) {
    return [&out](std::string_view text) {
      out.append(text);
      return true;
    };
  };
  std::string one;
  std::string shared;
  const bool by_one =
      render_map(memory_source(changed), 7, scan, append_to(one));
  const bool together = render_map_together(memory_source(changed), 7, scan,
                                            append_to(shared), 3);
  EXPECT_EQ(together, by_one);
  EXPECT_EQ(shared, one);
  EXPECT_NE(one.find(",7ff"), std::string::npos);
}

}  // namespace
}  // namespace tanvex::plan
