// The first pass of the conversion: every record's channel, and whether it
// holds its plan frequency already.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mapfile/diagnosis.h"
#include "mapfile/format.h"
#include "mapfile/reader.h"
#include "plan/channel.h"
#include "plan/convert.h"
#include "plan/pairing.h"
#include "plan/reading.h"

namespace tanvex::plan {

namespace {

// A map_reader handler: the channel of every record read, into the index,
// whether it holds its plan frequency, and a note for every line that is no
// whole record or reads oddly. Given the marks of a first pass over the same
// file, it checks instead: it notes only the records that hold their plan
// frequency and that the pairing leaves out.
class scanner {
 public:
  static constexpr bool whole_records = true;

  explicit scanner(map_scan& scan, const pairing_index* marks = nullptr)
      : scan_(scan),
        marks_(marks),
        // A check tells only of what the first pass could not.
        lines_(marks == nullptr ? &scan.notes : nullptr) {}

  void line(mapfile::part which, std::string_view piece) {
    lines_.header_piece(which, piece);
  }
  void line_end(mapfile::part) {
    lines_.header_end();
  }
  void flags(const std::array<char, 3>& chars) {
    flags_ = chars;
    lines_.look({chars.data(), chars.size()});
  }
  void old_frequency(std::string_view piece) {
    lines_.look(piece);
    if (old_size_ + piece.size() <= old_text_.size()) {
      piece.copy(old_text_.data() + old_size_, piece.size());
    }
    old_size_ += piece.size();
  }
  void old_frequency_end() {
    lines_.character();  // the comma
  }
  void hexout(std::string_view piece) {
    field_ = add_places(field_, piece);
    lines_.look(piece);
    odd_ = odd_ || odd_field(piece);
    check_.take(piece);
    field_seen_ += piece.copy(field_text_.data() + field_seen_,
                              field_text_.size() - field_seen_);
  }
  void hexout_end() {
    const auto channel = static_cast<std::int16_t>(field_);
    const std::uint64_t read = scan_.records++;
    scan_.index.note(read, channel);
    const std::string_view old(old_text_.data(),
                               std::min(old_size_, old_text_.size()));
    held(read, channel,
         old_size_ <= old_text_.size() && holds_plan(channel, flags_, old));
    lines_.channel_read(read);
    if ((odd_ || field_seen_ == 0) && check_.changes_channel()) {
      odd_channel(read, channel, {field_text_.data(), field_seen_});
    }
    field_ = 0;
  }
  void hexin(std::string_view) {}
  void hexin_end(char) {}
  void hit(std::string_view) {}
  void hit_end() {}
  void record_end() {
    lines_.record_end();
    odd_ = false;
    check_ = {};
    old_size_ = 0;
    field_seen_ = 0;
  }
  void record(const mapfile::record_fields& fields) {
    bool odd = false;
    const std::uint16_t field = field_value(fields.hexout, odd);
    const auto channel = static_cast<std::int16_t>(field);
    const std::uint64_t read = scan_.records++;
    scan_.index.note(read, channel);
    held(read, channel,
         holds_plan(channel, fields.flags, fields.old_frequency));
    if (odd && changes_channel(fields.hexout)) [[unlikely]] {
      odd_channel(read, channel, fields.hexout);
    }
    lines_.whole_record();
  }

  // Where the input ended, as record_lines::ended() takes it.
  void ended(mapfile::ending where, std::string_view pending,
             std::uint64_t mark, std::uint64_t size, bool padding) {
    lines_.ended(where, pending, scan_.records, mark, size, padding);
  }

  // The first header line that holds a NUL, from 1; 0 for none.
  int nul_line() const {
    return lines_.nul_line();
  }

 private:
  // Record `read` of `channel`, whose channel field has just been read,
  // holds its plan frequency where `holds` says so: counted, or, in a
  // check, noted where the pairing leaves it out.
  void held(std::uint64_t read, std::int16_t channel, bool holds) {
    if (!holds) return;
    ++scan_.holding;
    if (marks_ != nullptr && marks_->myflag(read, channel) == mapfile::lower) {
      scan_.notes.add({.what = mapfile::note::kind::folded_converted,
                       .line = lines_.channel_line(),
                       .record = read,
                       .channel = channel});
    }
  }

  // The note for the channel field of `record` that is no numeral, read as
  // `channel`: `field` is the field's text, or as much of it as was kept.
  void odd_channel(std::uint64_t record, std::int16_t channel,
                   std::string_view field) {
    if (marks_ != nullptr) return;
    mapfile::note read_as{.what = mapfile::note::kind::odd_channel,
                          .line = lines_.channel_line(),
                          .record = record,
                          .channel = channel};
    const bool printable = std::all_of(field.begin(), field.end(), [](char c) {
      return c >= ' ' && c <= '~';
    });
    if (printable && field.size() <= read_as.field.size()) {
      read_as.field_shown = true;
      read_as.field_size = static_cast<std::uint8_t>(
          field.copy(read_as.field.data(), read_as.field.size()));
    }
    scan_.notes.add(read_as);
  }

  map_scan& scan_;
  const pairing_index* marks_;
  mapfile::record_lines lines_;
  std::uint16_t field_ = 0;
  // The record read in pieces: its leading characters, and as much of its
  // old frequency text as a plan frequency can be; its channel field,
  // whether a piece was no numeral, whether that changes the channel, and
  // its first characters, one more than a note shows.
  std::array<char, 3> flags_{};
  std::array<char, 8> old_text_{};
  std::size_t old_size_ = 0;
  bool odd_ = false;
  channel_field_check check_;
  std::array<char, sizeof(mapfile::note::field) + 1> field_text_{};
  std::size_t field_seen_ = 0;
};

}  // namespace

scanned conversion::scan() {
  scanner handler(scan_);
  mapfile::map_reader<scanner> reader(handler);
  // The first piece is counted: where the reader took nothing more, the
  // second pass reads it from the buffer, and the file is read once.
  std::size_t pieces = 0;
  std::size_t first = 0;
  const auto counted = [&](std::uint64_t offset, char* buffer,
                           std::size_t size) {
    const std::ptrdiff_t got = source_(offset, buffer, size);
    if (got > 0 && pieces++ == 0) first = static_cast<std::size_t>(got);
    return got;
  };
  if (!read_through(counted, {buffer_.get(), piece_}, reader,
                    [] { return true; })) {
    return scanned::read_failed;
  }
  held_ = pieces == 1 ? first : 0;
  const mapfile::ending where = reader.finish();
  // A byte 26 ends DOS text; where more bytes follow, they are not read as
  // text.
  const std::uint64_t mark = reader.end_mark();
  if (where != mapfile::ending::rejected) {
    bool padding = false;
    if (mark != 0 && mark < size_ &&
        !mapfile::only_ctrl_z(source_, mark, size_, padding)) {
      return scanned::read_failed;
    }
    handler.ended(where, reader.pending_flags(), mark, size_, padding);
    if (scan_.holding != 0 && scan_.holding != scan_.records) {
      return check_folds() ? scanned::accepted : scanned::read_failed;
    }
    return scanned::accepted;
  }
  mapfile::rejection_detail& why = scan_.why_rejected;
  why.reason = reader.why_rejected();
  switch (why.reason) {
    case mapfile::rejection::line_2_not_m:
      why.found = reader.first_of_line(2);
      break;
    case mapfile::rejection::line_3_not_o:
      why.found = reader.first_of_line(3);
      break;
    case mapfile::rejection::line_4_not_p:
      why.found = reader.first_of_line(4);
      break;
    default:
      break;
  }
  mapfile::describe_rejected(source_, size_, mark, handler.nul_line(), why);
  return scanned::rejected;
}

bool conversion::check_folds() {
  map_scan again(0);
  scanner handler(again, &scan_.index);
  mapfile::map_reader<scanner> reader(handler);
  if (!read_again(reader, [] { return true; })) return false;
  (void)reader.finish();
  scan_.notes.take(again.notes);
  return true;
}

}  // namespace tanvex::plan
