#include "mapfile/writer.h"

#include <algorithm>
#include <cstring>

#include "mapfile/record.h"

namespace tanvex::mapfile {

map_writer::map_writer(const byte_sink& put, std::size_t buffer_size)
    : sink_(put),
      // Room for the longest thing written in one go: a record's start.
      buffer_(new char[std::max<std::size_t>(buffer_size, 64)]),
      size_(std::max<std::size_t>(buffer_size, 64)) {}

void map_writer::flush() {
  ok_ = ok_ && (used_ == 0 || sink_({buffer_.get(), used_}));
  used_ = 0;
}

void map_writer::put_in_pieces(std::string_view text) {
  while (size_ - used_ < text.size()) {
    const std::size_t room = size_ - used_;
    std::memcpy(buffer_.get() + used_, text.data(), room);
    used_ = size_;
    text.remove_prefix(room);
    flush();
  }
  std::memcpy(buffer_.get() + used_, text.data(), text.size());
  used_ += text.size();
}

void map_writer::put_record_in_pieces(const std::array<char, 3>& flags,
                                      const start_text& start,
                                      std::int16_t myflag,
                                      const record_fields& fields) {
  begin_record(flags, start, myflag);
  if (!fields.hexin.empty()) hexin(fields.hexin);
  hexin_end(fields.terminator);
  if (fields.terminator == ',') {
    if (!fields.hit.empty()) hit(fields.hit);
    hit_end();
  }
}

void map_writer::line(part which, std::string_view piece) {
  // The plan line is never written back.
  if (which != part::plan) put(piece);
}

void map_writer::line_end(part which) {
  if (which == part::plan) put(converted_plan);
  put_newline();
}

void map_writer::hexin_end(char terminator) {
  const bool newline = terminator == '\n';
  switch (fields_) {
    case writing::as_read:
      if (newline) {
        put_newline();
        fields_ = writing::none;
      } else {
        put_char(terminator);
      }
      break;
    case writing::partner:
      // An upper record without a last field ends after its partner.
      if (newline) {
        put_newline();
        fields_ = writing::none;
      } else {
        fields_ = writing::before_hit;
      }
      break;
    default:
      break;
  }
}

void map_writer::start_partnered_hit(std::string_view piece) {
  // The last field of an upper record follows its partner after a comma,
  // once it is known to hold a character.
  put_char(',');
  fields_ = writing::hit;
  put(piece);
}

bool map_writer::finish(ending where) {
  // An upper record cut before any character of a last field still ends
  // with a newline after its partner; any other cut line ends where the
  // input ended.
  if ((where == ending::cut_in_hexin || where == ending::cut_in_hit) &&
      (fields_ == writing::partner || fields_ == writing::before_hit)) {
    put_newline();
  }
  fields_ = writing::none;
  flush();
  return ok_;
}

void append_channel(std::string& out, std::int16_t channel) {
  std::array<char, 4> digits;
  out.append(digits.data(), put_hex(digits.data(), channel));
}

}  // namespace tanvex::mapfile
