#include "plan/convert.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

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

// The notes a pass keeps; those past these are counted, not kept.
constexpr std::size_t kept_notes = 1000;

// Whether the bytes of `source` from `from` up to `size` are all Ctrl-Zs,
// into `all`. False where reading fails.
bool only_ctrl_z(const byte_source& source, std::uint64_t from,
                 std::uint64_t size, bool& all) {
  std::array<char, 512> piece{};
  all = true;
  for (std::uint64_t at = from; all && at < size;) {
    const std::ptrdiff_t got = source(at, piece.data(), piece.size());
    if (got < 0) return false;
    if (got == 0) break;
    const std::string_view bytes(piece.data(), static_cast<std::size_t>(got));
    all = bytes.find_first_not_of('\x1a') == std::string_view::npos;
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

// The first pass: the channel of every record read, into the index, whether
// it holds its plan frequency, and a note for every line that is no whole
// record or reads oddly. Given the marks of a first pass over the same
// file, it checks instead: it notes only the records that hold their plan
// frequency and that the pairing leaves out.
class scanner {
 public:
  static constexpr bool whole_records = true;

  explicit scanner(map_scan& scan, const pairing_index* marks = nullptr)
      : scan_(scan), marks_(marks) {}

  void line(mapfile::part which, std::string_view piece) {
    if (nul_line_ == 0 && which <= mapfile::part::plan &&
        piece.find('\0') != std::string_view::npos) {
      nul_line_ = static_cast<int>(which) + 1;
    }
  }
  void line_end(mapfile::part) {
    ++line_;
  }
  void flags(const std::array<char, 3>& chars) {
    flags_ = chars;
    look({chars.data(), chars.size()});
  }
  void old_frequency(std::string_view piece) {
    look(piece);
    if (old_size_ + piece.size() <= old_text_.size()) {
      piece.copy(old_text_.data() + old_size_, piece.size());
    }
    old_size_ += piece.size();
  }
  void old_frequency_end() {
    text();  // the comma
  }
  void hexout(std::string_view piece) {
    field_ = add_places(field_, piece);
    look(piece);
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
    held(read, channel, line_ + breaks_,
         old_size_ <= old_text_.size() && holds_plan(channel, flags_, old));
    const bool odd = (odd_ || field_seen_ == 0) && check_.changes_channel();
    if (breaks_ != 0 || odd) {
      noted(read, channel, odd, {field_text_.data(), field_seen_});
    }
    field_ = 0;
  }
  void hexin(std::string_view) {}
  void hexin_end(char) {}
  void hit(std::string_view) {}
  void hit_end() {}
  void record_end() {
    line_ += breaks_ + 1;
    breaks_ = 0;
    has_text_ = false;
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
    held(read, channel, line_,
         holds_plan(channel, fields.flags, fields.old_frequency));
    // A record handed whole is a line of its own.
    if (odd && changes_channel(fields.hexout)) [[unlikely]] {
      noted(read, channel, true, fields.hexout);
    }
    ++line_;
  }

  // Where the input ended, as the reader says, with the leading characters
  // of a record that it has told no handler of: a note for a record cut by
  // the end, or the start of one that is left out; and for the bytes after
  // the byte 26 that ended the text, number `mark` of `size` (0 for none),
  // which are Ctrl-Zs alone where `padding` says so.
  void ended(mapfile::ending where, std::string_view pending,
             std::uint64_t mark, std::uint64_t size, bool padding) {
    switch (where) {
      case mapfile::ending::cut_in_hexin:
      case mapfile::ending::cut_in_hit:
      case mapfile::ending::cut:
        add({.what = mapfile::note::kind::cut,
             .line = line_ + breaks_,
             .record = scan_.records - 1});
        break;
      case mapfile::ending::dropped:
        look(pending);
        // Empty lines at the end carry nothing.
        if (has_text_) {
          add({.what = mapfile::note::kind::left_out,
               .line = line_ + first_text_,
               .last_line = line_ + last_text_,
               .record = scan_.records});
        }
        break;
      case mapfile::ending::rejected:
      case mapfile::ending::after_record:
        break;
    }
    if (mark != 0 && mark < size) {
      add({.what = mapfile::note::kind::after_end,
           .line = line_ + breaks_,
           .byte = mark,
           .bytes_after = size - mark,
           .padding = padding});
    }
  }

  // The first header line that holds a NUL, from 1; 0 for none.
  int nul_line() const {
    return nul_line_;
  }

 private:
  void add(const mapfile::note& found) {
    // A check tells only of what the first pass could not.
    if (marks_ != nullptr &&
        found.what != mapfile::note::kind::folded_converted) {
      return;
    }
    if (scan_.notes.size() < kept_notes) scan_.notes.push_back(found);
    ++scan_.notes_found;
    if (mapfile::damages(found)) ++scan_.damage;
  }

  // Record `read` of `channel`, whose channel field is on `line`, holds its
  // plan frequency where `holds` says so: counted, or, in a check, noted
  // where the pairing leaves it out.
  void held(std::uint64_t read, std::int16_t channel, std::uint64_t line,
            bool holds) {
    if (!holds) return;
    ++scan_.holding;
    if (marks_ != nullptr && marks_->myflag(read, channel) == mapfile::lower) {
      add({.what = mapfile::note::kind::folded_converted,
           .line = line,
           .record = read,
           .channel = channel});
    }
  }

  // A character of the record read so far, other than a newline, on the
  // line it has reached.
  void text() {
    if (!has_text_) first_text_ = breaks_;
    has_text_ = true;
    last_text_ = breaks_;
  }
  // A piece of the record before the end of its channel field: the newlines
  // in it, and where its other characters lie.
  void look(std::string_view piece) {
    if (piece.empty()) return;
    if (piece.find('\n') == std::string_view::npos) {
      text();
      return;
    }
    for (const char c : piece) {
      if (c == '\n') {
        ++breaks_;
      } else {
        text();
      }
    }
  }

  // The notes for a record whose channel field has just been read: the lines
  // joined into it, and a channel field that is no numeral. `field` is the
  // field's text, or as much of it as was kept, and `odd` whether it is no
  // numeral.
  void noted(std::uint64_t record, std::int16_t channel, bool odd,
             std::string_view field) {
    using kind = mapfile::note::kind;
    if (breaks_ != 0) {
      add({.what = kind::joined,
           .line = line_,
           .last_line = line_ + breaks_,
           .record = record,
           .empty = !has_text_ || first_text_ == breaks_});
    }
    if (!odd) return;
    mapfile::note read_as{.what = kind::odd_channel,
                          .line = line_ + breaks_,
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
    add(read_as);
  }

  map_scan& scan_;
  const pairing_index* marks_;
  std::uint16_t field_ = 0;
  int nul_line_ = 0;
  // The line the record being read starts on, the newlines read in it, and
  // the first and last of its lines that hold anything, counted from there.
  std::uint64_t line_ = 1;
  std::uint64_t breaks_ = 0;
  bool has_text_ = false;
  std::uint64_t first_text_ = 0;
  std::uint64_t last_text_ = 0;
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
    if (at == 0) {
      channel_texts& texts = texts_.emplace_back();
      texts.frequency = mapfile::format_frequency(record.frequency);
      texts.start = mapfile::make_start(
          texts.frequency, record.channel,
          static_cast<std::int16_t>(record.channel - split_channel));
      at = static_cast<std::uint32_t>(texts_.size());
    }
    return texts_[at - 1];
  }

 private:
  // The small table's slots: up to 32 channels, past which a look-up
  // there costs more than the direct table's pages.
  static constexpr std::size_t largest_compact = 64;

  channel_map<std::uint32_t> index_;
  std::vector<channel_texts> texts_;
};

// The second pass: every part of the file to the writer, each record decoded
// and marked as it comes.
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
  const mapfile::ending where = reader.finish();
  // A byte 26 ends DOS text; where more bytes follow, they are not read as
  // text.
  const std::uint64_t mark = reader.end_mark();
  if (where != mapfile::ending::rejected) {
    bool padding = false;
    if (mark != 0 && mark < size_ &&
        !only_ctrl_z(source_, mark, size_, padding)) {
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
  // A byte 26 that is the file's last byte ends DOS text as it should; one
  // that more bytes follow shows that this is no text.
  why.end_mark = mark != 0 && mark < size_ ? mark : 0;
  why.nul_line = handler.nul_line();
  why.empty = size_ == 0 || (mark == 1 && size_ == 1);
  if (!why.empty && why.end_mark == 0) {
    describe_bytes(source_, size_, why.nul_line == 1,
                   why.reason == mapfile::rejection::ended_in_line_1, why);
  }
  return scanned::rejected;
}

template <typename Reader, typename Going>
bool conversion::read_again(Reader& reader, const Going& going) {
  if (held_ > 0) {
    // The first pass read the whole file in this one piece; where the
    // reader stops early, its finish() says how.
    (void)reader.read(buffer_.get(), held_);
    return true;
  }
  return read_through(source_, {buffer_.get(), piece_}, reader, going);
}

bool conversion::check_folds() {
  map_scan again(0);
  scanner handler(again, &scan_.index);
  mapfile::map_reader<scanner> reader(handler);
  if (!read_again(reader, [] { return true; })) return false;
  (void)reader.finish();
  // In file order among the others.
  for (const mapfile::note& found : again.notes) {
    if (scan_.notes.size() < kept_notes) scan_.notes.push_back(found);
  }
  std::stable_sort(scan_.notes.begin(), scan_.notes.end(),
                   [](const mapfile::note& a, const mapfile::note& b) {
                     return a.line < b.line;
                   });
  scan_.notes_found += again.notes_found;
  scan_.damage += again.damage;
  return true;
}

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
