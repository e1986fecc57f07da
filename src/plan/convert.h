// The conversion of a map file to the plan: two passes over its bytes, the
// first to find its records and their channels, the second to write the new
// file.
#ifndef TANVEX_PLAN_CONVERT_H
#define TANVEX_PLAN_CONVERT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mapfile/diagnosis.h"
#include "mapfile/reader.h"
#include "mapfile/record.h"
#include "mapfile/writer.h"
#include "plan/pairing.h"

namespace tanvex::plan {

// Where a map file's bytes come from (mapfile/diagnosis.h).
using byte_source = mapfile::byte_source;

enum class scanned : std::uint8_t { accepted, rejected, read_failed };

// How the second pass ended: the whole converted file handed over, or which
// of its causes stopped it.
enum class rendered : std::uint8_t {
  done,
  refused,      // the sink refused a piece
  read_failed,  // the source could not be read
  changed,      // the file is no longer the one that the first pass read
};

// What the first pass learns, and the second needs.
struct map_scan {
  // For a file of `size` bytes: its records, at least five characters each,
  // carry few channels when it is small.
  explicit map_scan(std::uint64_t size) : index(size / 5 + 1) {}

  std::uint64_t records = 0;  // the records read, the cut one included
  pairing_index index;
  // Why the header was rejected, where it was, and what was found there.
  mapfile::rejection_detail why_rejected;
  // The records that hold their channel's frequency under the plan as the
  // conversion writes it, with the leading characters "c  " below the
  // split channel: every record of a converted file.
  std::uint64_t holding = 0;
  // What the reading did to lines that are no whole records, or read oddly,
  // in file order.
  mapfile::note_list notes;
};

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

// The bytes a pass reads at a time from a file of `size` bytes: the whole
// file in one read when it is smaller than a mebibyte, otherwise a mebibyte.
std::size_t piece_for(std::uint64_t size);

// The conversion of one map file of `size` bytes from `source`: the first
// pass, then the second, both reading through one buffer of `piece` bytes.
// Nothing of the text is held beyond that buffer and the writer's.
class conversion {
 public:
  conversion(byte_source source, std::uint64_t size)
      : conversion(std::move(source), size, piece_for(size)) {}
  conversion(byte_source source, std::uint64_t size, std::size_t piece);

  // The first pass: checks the header and notes every record's channel.
  // Where some records hold their plan frequency and others do not, a look
  // through the file once more finds those that the pairing would leave
  // out.
  scanned scan();

  // Why the header was rejected, and what was found, after scan() said so.
  const mapfile::rejection_detail& why_rejected() const {
    return scan_.why_rejected;
  }
  // Whether converting the file would lose or change more than the
  // conversion is for, as the notes tell (mapfile::damages), after scan()
  // accepted the file.
  bool damaged() const {
    return scan_.notes.damage != 0;
  }
  // Whether the file has records, and every one of them holds its channel's
  // frequency under the plan as the conversion writes it, with "c  " below
  // the split channel: a file converted before, after scan() accepted it.
  // Line 4 plays no part: the trunker program writes PLAN=0 for most plans.
  bool converted_before() const {
    return scan_.records != 0 && scan_.holding == scan_.records;
  }
  // The notes on the file's lines, in file order, after scan() accepted the
  // file: at most a thousand, of notes_found() in all.
  const std::vector<mapfile::note>& notes() const {
    return scan_.notes.kept;
  }
  std::uint64_t notes_found() const {
    return scan_.notes.found;
  }
  // The records read, after scan() accepted the file.
  std::uint64_t records() const {
    return scan_.records;
  }
  // The records folded into their partners, which are not written, after
  // render() has gone through.
  std::uint64_t folded() const {
    return folded_;
  }

  // The second pass, once scan() has accepted the file: reads it again (or,
  // where the first pass read it whole in one piece, takes the bytes it
  // read) and writes the converted file to `put`, telling `report` of each
  // record.
  // The file is taken as changed when it is rejected now, or has another
  // number of records than the first pass found.
  rendered render(const mapfile::byte_sink& put,
                  const record_report& report = nullptr);

 private:
  byte_source source_;
  std::uint64_t size_;
  std::size_t piece_;
  std::unique_ptr<char[]> buffer_;
  map_scan scan_;
  std::uint64_t folded_ = 0;
  // Reads the file once more through `reader`, for as long as `going`
  // says: from the buffer, where the first pass read the file whole in one
  // piece. False where reading fails.
  template <typename Reader, typename Going>
  bool read_again(Reader& reader, const Going& going);
  // The look through the file once more that scan() makes where some of
  // its records hold their plan frequency: the notes for those that the
  // pairing leaves out. False where reading fails.
  bool check_folds();
  // The bytes of a file that the first pass read whole in its first piece,
  // which the buffer still holds for the second; 0 where it read more.
  std::size_t held_ = 0;
};

// Reads bytes held in memory.
byte_source memory_source(std::string_view bytes);

// Both passes over bytes in memory, read `piece` bytes at a time: the
// converted file, or false when the header is not that of a map file. The
// tests and the fuzz target call it; the program reads its file through a
// conversion of its own.
bool convert_map(std::string_view bytes, std::size_t piece, std::string& out,
                 const record_report& report = nullptr);

}  // namespace tanvex::plan

#endif  // TANVEX_PLAN_CONVERT_H
