// The second pass of the conversion: every part of the file to the writer,
// each record decoded and marked as it comes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mapfile/format.h"
#include "mapfile/reader.h"
#include "mapfile/record.h"
#include "mapfile/writer.h"
#include "plan/channel.h"
#include "plan/channel_map.h"
#include "plan/convert.h"
#include "plan/reading.h"

namespace tanvex::plan {

namespace {

// The converted file goes to its sink in pieces of at most this size.
constexpr std::size_t largest_output_piece = std::size_t{1} << 20;

// The texts of each channel's records, made once per channel: they follow
// from the channel alone.
struct channel_texts {
  mapfile::frequency_text frequency;
  mapfile::start_text start;
};

// The texts of the channels in use, side by side in the order of their
// first use, each made on that use. They are reached through an index that
// is a small table while few channels are in use and a direct one of every
// channel beyond: either way, a map file's few hundred clustered channels
// touch a page or two of memory, not one page for each.
class texts_by_channel {
 public:
  // The index starts small, and goes direct once more channels are in use
  // than the small table holds.
  texts_by_channel() : index_(largest_compact / 2, largest_compact) {}

  const channel_texts& of(const mapfile::linenum& record) {
    // The place of the channel's texts plus 1; 0 for texts not yet made.
    std::uint32_t& at = index_[static_cast<std::uint16_t>(record.channel)];
    if (at == 0) [[unlikely]] {
      at = make(record);
    }
    return texts_[at - 1];
  }

 private:
  // Makes the texts of the record's channel, on the channel's first use,
  // kept out of the way of the look-up that every record makes: their place
  // plus 1.
  [[gnu::noinline]] std::uint32_t make(const mapfile::linenum& record) {
    if (texts_.size() == texts_.capacity()) {
      // Room for the few channels of a small file; past them, room for
      // every channel at once, which the C library takes from fresh memory
      // of which only the pages in use are touched. Growing step by step
      // instead would copy the texts, and touch twice their pages.
      texts_.reserve(texts_.empty() ? largest_compact : channels);
    }
    channel_texts& texts = texts_.emplace_back();
    // The plan's frequencies are whole ten-thousandths of a MHz, printed
    // exactly: no float to print.
    texts.frequency = mapfile::units_text(
        static_cast<std::uint32_t>(plan_units(record.channel)));
    texts.start = mapfile::make_start(
        texts.frequency, record.channel,
        static_cast<std::int16_t>(record.channel - split_channel));
    return static_cast<std::uint32_t>(texts_.size());
  }

  // The small table's slots: up to 32 channels, past which a look-up
  // there costs more than the direct table's pages.
  static constexpr std::size_t largest_compact = 64;
  static constexpr std::size_t channels = std::size_t{1} << 16;

  channel_map<std::uint32_t> index_;
  std::vector<channel_texts> texts_;
};

// A map_reader handler: every part of the file to the writer, each record
// decoded and marked as it comes.
class renderer {
 public:
  static constexpr bool whole_records = false;

  renderer(const map_scan& scan, mapfile::map_writer& out,
           const record_report& report)
      : scan_(scan), out_(out), report_(report) {}

  std::uint64_t records() const {
    return records_;
  }
  std::uint64_t folded() const {
    return folded_;
  }

  void line(mapfile::part which, std::string_view piece) {
    out_.line(which, piece);
  }
  void line_end(mapfile::part which) {
    out_.line_end(which);
  }
  void flags(const std::array<char, 3>& flags) {
    record_.flags = flags;
  }
  void old_frequency(std::string_view piece) {
    // Only a report needs the old text.
    if (report_) old_frequency_.append(piece);
  }
  void old_frequency_end() {}
  void hexout(std::string_view piece) {
    field_ = add_places(field_, piece);
  }
  void hexout_end() {
    decode(old_frequency_);
    old_frequency_.clear();
    out_.begin_record(record_.flags, texts_.of(record_).start, record_.myflag);
  }
  void record(const mapfile::record_fields& fields) {
    record_.flags = fields.flags;
    field_ = field_value(fields.hexout);
    decode(fields.old_frequency);
    // A lower record is not written: nothing more to make for it.
    if (record_.myflag == mapfile::lower) return;
    out_.put_record(record_.flags, texts_.of(record_).start, record_.myflag,
                    fields);
  }
  void hexin(std::string_view piece) {
    out_.hexin(piece);
  }
  void hexin_end(char terminator) {
    out_.hexin_end(terminator);
  }
  void hit(std::string_view piece) {
    out_.hit(piece);
  }
  void hit_end() {
    out_.hit_end();
  }
  void record_end() {}

 private:
  // The record's channel, leading characters and mark, once its
  // output-channel field has been read; then, where a report is wanted, its
  // frequency and the report.
  void decode(std::string_view old_frequency) {
    if (report_) [[unlikely]] {
      decode_and_report(old_frequency);
      return;
    }
    decode_channel_alone(field_, record_);
    mark();
  }
  // The same, with the record's own frequency, which only a report needs.
  [[gnu::noinline]] void decode_and_report(std::string_view old_frequency) {
    const std::array<char, 3> read = record_.flags;
    decodechannel(field_, record_);
    mark();
    report_({record_, read, old_frequency, texts_.of(record_).frequency});
  }
  // The record's mark, its channel decoded, and the next record's field.
  void mark() {
    field_ = 0;
    record_.myflag = scan_.index.myflag(records_++, record_.channel);
    if (record_.myflag == mapfile::lower) ++folded_;
  }

  const map_scan& scan_;
  mapfile::map_writer& out_;
  const record_report& report_;
  texts_by_channel texts_;
  mapfile::linenum record_;
  std::string old_frequency_;
  std::uint16_t field_ = 0;
  std::uint64_t records_ = 0;
  std::uint64_t folded_ = 0;
};

}  // namespace

rendered conversion::render(const mapfile::byte_sink& put,
                            const record_report& report) {
  // The new file is seldom longer than twice the old one.
  mapfile::map_writer out(put, std::min(largest_output_piece, 2 * piece_));
  renderer handler(scan_, out, report);
  mapfile::map_reader<renderer> reader(handler);
  if (!read_again(reader, [&out] { return out.ok(); })) {
    return rendered::read_failed;
  }
  if (!out.ok()) return rendered::refused;
  const mapfile::ending where = reader.finish();
  folded_ = handler.folded();
  if (!out.finish(where)) return rendered::refused;
  return where != mapfile::ending::rejected &&
                 handler.records() == scan_.records
             ? rendered::done
             : rendered::changed;
}

}  // namespace tanvex::plan
