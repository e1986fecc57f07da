// The conversion of a map file to the plan: two passes over its bytes, the
// first to find its records and their channels, the second to write the new
// file.
#ifndef TANVEX_PLAN_CONVERT_H
#define TANVEX_PLAN_CONVERT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mapfile/reader.h"
#include "mapfile/table.h"
#include "mapfile/writer.h"
#include "plan/pairing.h"

namespace tanvex::plan {

// Where a map file's bytes come from: fills `buffer` with up to `size` bytes
// from `offset` on and returns how many it put there, 0 at the end of the
// file, or -1 when reading fails. Each pass reads the file from its start.
using byte_source = std::function<std::ptrdiff_t(
    std::uint64_t offset, char* buffer, std::size_t size)>;

enum class scanned : std::uint8_t { accepted, rejected, read_failed };

// A point from which the second pass can read the file afresh: the start of
// a record, and the number of records before it.
struct restart {
  std::uint64_t offset = 0;
  std::uint64_t records = 0;
};

// What the first pass learns, and the second needs.
struct map_scan {
  // For a file of `size` bytes: its records, at least five characters each,
  // carry few channels when it is small. Given a `stretch_size`, the first
  // pass also notes restarts about that many bytes apart; 0 notes none.
  explicit map_scan(std::uint64_t size, std::uint64_t stretch_size = 0)
      : index(size / 5 + 1), stretch(stretch_size) {}

  std::uint64_t records = 0;  // the records read, the cut one included
  pairing_index index;
  // Why the header was rejected, where it was.
  mapfile::rejection why_rejected = mapfile::rejection::none;
  // The restarts, in file order: each at the first record that starts
  // `stretch` bytes or more after the one before (or the start of the file).
  std::uint64_t stretch;
  std::vector<restart> restarts;
};

// Reads the map file from `source`, `piece` bytes at a time, checks its
// header, and notes every record read in `scan`. Holds nothing of the text.
scanned scan_map(const byte_source& source, std::size_t piece, map_scan& scan);

// The least part of a file worth a thread of its own in the first pass.
inline constexpr std::uint64_t smallest_shared_part = std::uint64_t{1} << 20;

// The same, by up to `workers` threads side by side, for a file of `size`
// bytes: each reads a part of it, from the first newline after an even share
// on, and the parts are joined in order. Where a part did not start at a
// record after all, it is read again from where the one before it ended, so
// that the scan is always that of scan_map. `source` is called from several
// threads at once. No part is smaller than `smallest_part` bytes; with
// fewer than two workers, or a file too small to share, this is scan_map.
scanned scan_map_together(const byte_source& source, std::size_t piece,
                          std::uint64_t size, map_scan& scan, unsigned workers,
                          std::uint64_t smallest_part = smallest_shared_part);

// A record as the second pass converted it, with the leading characters and
// the old frequency text it had when read (the text is valid only during the
// call), and its new frequency as written.
struct reported_record {
  mapfile::linenum record;
  std::array<char, 3> flags_read{};
  std::string_view old_frequency;
  mapfile::frequency_text frequency;
};

// Hears of each record read by the second pass, in file order.
using record_report = std::function<void(const reported_record&)>;

// Reads the map file from `source` again, `piece` bytes at a time, and writes
// the converted file to `put`. False when reading fails, `put` refuses a
// piece, or the file is no longer the one that `scan` read (rejected now, or
// with another number of records).
bool render_map(const byte_source& source, std::size_t piece,
                const map_scan& scan, const mapfile::byte_sink& put,
                const record_report& report = nullptr);

// The same, by `workers` threads side by side: each renders one stretch
// between restarts at a time into memory, and the stretches go to `put` in
// file order, the bytes exactly those render_map would give. A stretch much
// longer than the others is rendered straight to `put` in its turn, so that
// memory stays a few stretches whatever the file. `source` is called from
// several threads at once. With fewer than two workers, no restart, or where
// threads cannot be had, this is render_map.
bool render_map_together(const byte_source& source, std::size_t piece,
                         const map_scan& scan, const mapfile::byte_sink& put,
                         unsigned workers);

// The workers worth having for both passes over a file of `size` bytes:
// up to three where the machine has the cores, and 1 where threads cannot
// be had or the file is too small to share out.
unsigned workers_for(std::uint64_t size);

// Reads bytes held in memory.
byte_source memory_source(std::string_view bytes);

// Both passes over bytes in memory, read `piece` bytes at a time: the
// converted file, or false when the header is not that of a map file.
bool convert_map(std::string_view bytes, std::size_t piece, std::string& out,
                 const record_report& report = nullptr);

}  // namespace tanvex::plan

#endif  // TANVEX_PLAN_CONVERT_H
