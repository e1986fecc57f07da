#include "plan/convert.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "mapfile/reader.h"
#include "plan/channel.h"

namespace tanvex::plan {

namespace {

// The converted file goes to its sink in pieces of at most this size.
constexpr std::size_t largest_output_piece = std::size_t{1} << 20;

// Reads the whole of `source` through `reader`, a buffer's worth at a time,
// for as long as `going` says. False when reading fails.
template <typename Reader, typename Going>
bool read_through(const byte_source& source, std::span<char> buffer,
                  Reader& reader, const Going& going) {
  std::uint64_t offset = 0;
  for (;;) {
    const std::ptrdiff_t got = source(offset, buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) return true;
    if (!reader.read(buffer.data(), static_cast<std::size_t>(got)) ||
        !going()) {
      return true;
    }
    offset += static_cast<std::uint64_t>(got);
  }
}

// What a file that is no map file shows of its bytes as they are, before
// the DOS text rules drop its carriage returns. UTF-16 text, which holds a
// NUL beside every Latin letter and so a NUL in its first line
// (`nul_in_line_1`), begins with a byte-order mark or has a NUL in every
// other byte. A file with no line feed at all (`whole_line_1`: the header's
// first line never ended) has lines that end in a carriage return alone,
// or no line end whatever. Read only where the file was refused, and only
// where one of these can be so.
void describe_bytes(const byte_source& source, std::uint64_t size,
                    bool nul_in_line_1, bool whole_line_1,
                    mapfile::rejection_detail& why) {
  std::array<char, 512> piece{};
  if (nul_in_line_1) {
    const std::ptrdiff_t got = source(0, piece.data(), piece.size());
    if (got <= 0) return;
    const std::string_view start(piece.data(), static_cast<std::size_t>(got));
    const bool marked =
        start.substr(0, 2) == "\xff\xfe" || start.substr(0, 2) == "\xfe\xff";
    // Text in the Latin letters, as UTF-16 holds it: a NUL beside each.
    const std::size_t pairs = start.size() / 2;
    bool odd_nuls = pairs >= 2;
    bool even_nuls = pairs >= 2;
    for (std::size_t i = 0; i < pairs; ++i) {
      even_nuls = even_nuls && start[2 * i] == '\0';
      odd_nuls = odd_nuls && start[2 * i + 1] == '\0';
    }
    why.utf16 = marked || odd_nuls || even_nuls;
  }
  if (why.utf16 || !whole_line_1) return;
  bool cr = false;
  for (std::uint64_t at = 0; !cr && at < size;) {
    const std::ptrdiff_t got = source(at, piece.data(), piece.size());
    if (got <= 0) break;
    cr = std::string_view(piece.data(), static_cast<std::size_t>(got))
             .find('\r') != std::string_view::npos;
    at += static_cast<std::uint64_t>(got);
  }
  why.cr_only = cr;
  why.no_line_end = !cr;
  why.size = size;
}

// The first pass: the channel of every record read, into the index.
class scanner {
 public:
  static constexpr bool whole_records = true;

  explicit scanner(map_scan& scan) : scan_(scan) {}

  void line(mapfile::part which, std::string_view piece) {
    if (nul_line_ == 0 && which <= mapfile::part::plan &&
        piece.find('\0') != std::string_view::npos) {
      nul_line_ = static_cast<int>(which) + 1;
    }
    if (which != mapfile::part::plan) return;
    // Compared piece by piece, as the line may come in many.
    plan_matches_ = plan_matches_ && plan_seen_ + piece.size() <= zero.size() &&
                    zero.substr(plan_seen_, piece.size()) == piece;
    plan_seen_ += piece.size();
  }
  void line_end(mapfile::part which) {
    if (which == mapfile::part::plan) {
      scan_.plan_zero = plan_matches_ && plan_seen_ == zero.size();
    }
  }
  void flags(const std::array<char, 3>&) {}
  void old_frequency(std::string_view) {}
  void old_frequency_end() {}
  void hexout(std::string_view piece) {
    field_ = add_places(field_, piece);
  }
  void hexout_end() {
    // The channel is the field's value read as signed; the first pass needs
    // nothing more of the plan.
    scan_.index.note(scan_.records++, static_cast<std::int16_t>(field_));
    field_ = 0;
  }
  void hexin(std::string_view) {}
  void hexin_end(char) {}
  void hit(std::string_view) {}
  void hit_end() {}
  void record_end() {}
  void record(const mapfile::record_fields& fields) {
    scan_.index.note(scan_.records++,
                     static_cast<std::int16_t>(field_value(fields.hexout)));
  }

  // The first header line that holds a NUL, from 1; 0 for none.
  int nul_line() const {
    return nul_line_;
  }

 private:
  static constexpr std::string_view zero = mapfile::converted_plan;
  map_scan& scan_;
  std::uint16_t field_ = 0;
  bool plan_matches_ = true;
  std::size_t plan_seen_ = 0;
  int nul_line_ = 0;
};

// The texts of each channel's records, made once per channel: they follow
// from the channel alone.
struct channel_texts {
  mapfile::frequency_text frequency;
  mapfile::start_text start;
};

class texts_by_channel {
 public:
  // Room for `expected` channels in a compact table; more are held too.
  explicit texts_by_channel(std::uint64_t expected) : texts_(expected) {}

  const channel_texts& of(const mapfile::linenum& record) {
    // An empty text, all zeros, is one not yet made.
    channel_texts& texts = texts_[static_cast<std::uint16_t>(record.channel)];
    if (texts.frequency.length == 0) {
      texts.frequency = mapfile::format_frequency(record.frequency);
      texts.start = mapfile::make_start(
          texts.frequency, record.channel,
          static_cast<std::int16_t>(record.channel - split_channel));
    }
    return texts;
  }

 private:
  channel_map<channel_texts> texts_;
};

// The second pass: every part of the file to the writer, each record decoded
// and marked as it comes.
class renderer {
 public:
  static constexpr bool whole_records = false;

  renderer(const map_scan& scan, mapfile::map_writer& out,
           const record_report& report)
      : scan_(scan), out_(out), report_(report), texts_(scan.records) {}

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
  // The record's channel, frequency, leading characters and mark, once its
  // output-channel field has been read; then the report, if one is wanted.
  void decode(std::string_view old_frequency) {
    const std::array<char, 3> read = record_.flags;
    decodechannel(field_, record_);
    field_ = 0;
    record_.myflag = scan_.index.myflag(records_++, record_.channel);
    if (record_.myflag == mapfile::lower) ++folded_;
    if (report_) {
      report_({record_, read, old_frequency, texts_.of(record_).frequency});
    }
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

std::size_t piece_for(std::uint64_t size) {
  constexpr std::uint64_t largest_read = std::uint64_t{1} << 20;
  return static_cast<std::size_t>(std::min(size + 1, largest_read));
}

conversion::conversion(byte_source source, std::uint64_t size,
                       std::size_t piece)
    : source_(std::move(source)),
      size_(size),
      piece_(std::max<std::size_t>(piece, 1)),
      buffer_(new char[piece_]),
      scan_(size) {}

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
  if (reader.finish() != mapfile::ending::rejected) return scanned::accepted;
  mapfile::rejection_detail& why = scan_.why_rejected;
  why.why = reader.why_rejected();
  switch (why.why) {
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
  // A byte 26 that is the file's last byte ends DOS text as it should; one
  // that more bytes follow shows that this is no text.
  const std::uint64_t mark = reader.end_mark();
  why.end_mark = mark != 0 && mark < size_ ? mark : 0;
  why.nul_line = handler.nul_line();
  why.empty = size_ == 0 || (mark == 1 && size_ == 1);
  if (!why.empty && why.end_mark == 0) {
    describe_bytes(source_, size_, why.nul_line == 1,
                   why.why == mapfile::rejection::ended_in_line_1, why);
  }
  return scanned::rejected;
}

rendered conversion::render(const mapfile::byte_sink& put,
                            const record_report& report) {
  // The new file is seldom longer than twice the old one.
  mapfile::map_writer out(put, std::min(largest_output_piece, 2 * piece_));
  renderer handler(scan_, out, report);
  mapfile::map_reader<renderer> reader(handler);
  if (held_ > 0) {
    (void)reader.read(buffer_.get(), held_);
  } else if (!read_through(source_, {buffer_.get(), piece_}, reader,
                           [&out] { return out.ok(); })) {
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

byte_source memory_source(std::string_view bytes) {
  return [bytes](std::uint64_t offset, char* buffer, std::size_t size) {
    if (offset >= bytes.size()) return std::ptrdiff_t{0};
    const std::string_view rest =
        bytes.substr(static_cast<std::size_t>(offset));
    return static_cast<std::ptrdiff_t>(rest.copy(buffer, size));
  };
}

bool convert_map(std::string_view bytes, std::size_t piece, std::string& out,
                 const record_report& report) {
  conversion converting(memory_source(bytes), bytes.size(), piece);
  if (converting.scan() != scanned::accepted) return false;
  out.clear();
  return converting.render(
             [&out](std::string_view text) {
               out.append(text);
               return true;
             },
             report) == rendered::done;
}

}  // namespace tanvex::plan
