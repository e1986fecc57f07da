// Writing the converted map file, a piece at a time, as its text is read.
#ifndef TANVEX_MAPFILE_WRITER_H
#define TANVEX_MAPFILE_WRITER_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mapfile/format.h"
#include "mapfile/record.h"

namespace tanvex::mapfile {

// Where the new file's bytes go, in order. False stops the writing.
using byte_sink = std::function<bool(std::string_view)>;

// What a record's line carries after its leading characters, up to its
// input-channel field, which follows from its channel alone: the frequency,
// a comma, the channel in hex and a comma, and, for an upper record, its
// partner's channel after that. Made once per channel, and written in one
// store of fixed width.
struct start_text {
  std::array<char, 32> chars{};
  std::uint8_t plain = 0;  // the length for a record that is not upper
  std::uint8_t upper = 0;  // the length with the partner's channel
};

// The start text of a record of `channel`, whose frequency's text is
// `frequency`, and whose partner, where it is an upper record, is `partner`.
inline start_text make_start(const frequency_text& frequency,
                             std::int16_t channel, std::int16_t partner) {
  start_text start;
  char* p = start.chars.data();
  // The frequency's whole room in one store, what follows its text written
  // over: the room holds it, two commas and two channels of four digits.
  static_assert(sizeof frequency.chars + 10 <= sizeof start.chars);
  std::memcpy(p, frequency.chars.data(), frequency.chars.size());
  p += frequency.length;
  *p++ = ',';
  p = put_hex(p, channel);
  *p++ = ',';
  start.plain = static_cast<std::uint8_t>(p - start.chars.data());
  p = put_hex(p, partner);
  start.upper = static_cast<std::uint8_t>(p - start.chars.data());
  return start;
}

// The plan line of every converted map file.
inline constexpr std::string_view converted_plan = "PLAN=0";

// Writes the converted map file in DOS text, every newline as CR LF: header
// lines 1 to 3 as read, "PLAN=0" for the plan line, the D line as read, and
// the record lines. A record line carries its leading characters, its
// frequency and its channel, then its input-channel field and last field as
// read or, for an upper record, its partner's channel in place of the
// input-channel field; a lower record is not written. A cut record's line
// ends where the input ended.
//
// The bytes go to the sink through a buffer of `buffer_size` bytes, so that
// the whole new file never has to be held.
class map_writer {
 public:
  map_writer(const byte_sink& put, std::size_t buffer_size);

  // A piece of header line `which`, and its end.
  void line(part which, std::string_view piece);
  void line_end(part which);

  // The start of a kept record's line: its leading characters, and its
  // start text up to its input-channel field, with the partner's channel
  // where it is an upper record. A lower record starts no line.
  void begin_record(const std::array<char, 3>& flags, const start_text& start,
                    std::int16_t myflag) {
    if (myflag == lower) {
      fields_ = writing::none;
      return;
    }
    // A record's start is short: it is written with plain stores into room
    // made for the longest, the start text in one of fixed width.
    if (size_ - used_ < longest_start) flush();
    char* p = buffer_.get() + used_;
    for (const char c : flags) {
      // Leading characters may be newlines, which go as CR LF.
      if (c == '\n') *p++ = '\r';
      *p++ = c;
    }
    std::memcpy(p, start.chars.data(), start.chars.size());
    if (myflag == upper) {
      p += start.upper;
      fields_ = writing::partner;
    } else {
      p += start.plain;
      fields_ = writing::as_read;
    }
    used_ = static_cast<std::size_t>(p - buffer_.get());
  }

  // A whole record's line, as begin_record and the calls for its fields
  // would write it.
  void put_record(const std::array<char, 3>& flags, const start_text& start,
                  std::int16_t myflag, const record_fields& fields) {
    if (myflag == lower) return;
    const std::size_t most =
        longest_start + fields.hexin.size() + fields.hit.size() + 3;
    if (size_ - used_ < most) {
      flush();
      if (size_ < most) {
        put_record_in_pieces(flags, start, myflag, fields);
        return;
      }
    }
    begin_record(flags, start, myflag);
    // What follows the start is one run of the record as read: both fields,
    // or for an upper record its last field with the comma in front of it
    // (none where that field is empty).
    const bool last_field = fields.terminator == ',';
    const char* const text_end =
        last_field ? fields.hit.data() + fields.hit.size()
                   : fields.hexin.data() + fields.hexin.size();
    const char* from = fields.hexin.data();
    if (myflag == upper) {
      from =
          last_field && !fields.hit.empty() ? fields.hit.data() - 1 : text_end;
    }
    char* p = store_short(buffer_.get() + used_, from,
                          static_cast<std::size_t>(text_end - from));
    *p++ = '\r';
    *p++ = '\n';
    used_ = static_cast<std::size_t>(p - buffer_.get());
    fields_ = writing::none;
  }

  // The fields of the record begun last, as read.
  void hexin(std::string_view piece) {
    if (fields_ == writing::as_read) put(piece);
  }
  void hexin_end(char terminator);
  void hit(std::string_view piece) {
    if (fields_ == writing::as_read || fields_ == writing::hit) {
      put(piece);
    } else if (fields_ == writing::before_hit) {
      start_partnered_hit(piece);
    }
  }
  void hit_end() {
    if (fields_ != writing::none) put_newline();
    fields_ = writing::none;
  }

  // The end of the input. Hands what the buffer holds to the sink; false
  // when the sink has refused a piece.
  bool finish(ending where);

  // False once the sink has refused a piece: nothing written after that
  // reaches it.
  bool ok() const {
    return ok_;
  }

 private:
  void put(std::string_view text) {
    if (size_ - used_ >= text.size()) {
      std::memcpy(buffer_.get() + used_, text.data(), text.size());
      used_ += text.size();
    } else {
      put_in_pieces(text);
    }
  }
  void put_char(char c) {
    if (used_ == size_) flush();
    buffer_[used_++] = c;
  }
  void put_newline() {
    put("\r\n");
  }
  void put_in_pieces(std::string_view text);
  void put_record_in_pieces(const std::array<char, 3>& flags,
                            const start_text& start, std::int16_t myflag,
                            const record_fields& fields);
  // Copies the `size` bytes at `from` to `p`; up to 64 of them, as a whole
  // record's are, in two stores of a fixed width, which overlap where
  // `size` is not that width: no call into the C library for a few bytes.
  // Returns the end.
  static char* store_short(char* p, const char* from, std::size_t size) {
    if (size > 64) {
      std::memcpy(p, from, size);
    } else if (size >= 32) {
      store_twice<32>(p, from, size);
    } else if (size >= 16) {
      store_twice<16>(p, from, size);
    } else if (size >= 8) {
      store_twice<8>(p, from, size);
    } else if (size >= 4) {
      store_twice<4>(p, from, size);
    } else if (size > 0) {
      p[0] = from[0];
      p[size / 2] = from[size / 2];
      p[size - 1] = from[size - 1];
    }
    return p + size;
  }
  // The first and the last `width` bytes of the `size` at `from`, where
  // `size` is from `width` to twice that.
  template <std::size_t width>
  static void store_twice(char* p, const char* from, std::size_t size) {
    std::memcpy(p, from, width);
    std::memcpy(p + size - width, from + size - width, width);
  }
  void start_partnered_hit(std::string_view piece);
  void flush();

  // What is written of the fields of the record begun last.
  enum class writing : std::uint8_t {
    none,        // no record line is being written
    as_read,     // an unpaired record: both fields as read
    partner,     // an upper record, in its input-channel field
    before_hit,  // an upper record, after the comma of that field
    hit,         // an upper record, in its last field
  };

  // Six bytes of leading characters (three newlines as CR LF) and the start
  // text's fixed store.
  static constexpr std::size_t longest_start = 6 + sizeof(start_text::chars);

  const byte_sink& sink_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
  bool ok_ = true;
  writing fields_ = writing::none;
};

// Appends a channel as printf's "%x" writes its 16-bit value taken as
// unsigned. Only the tests call it, to hold the writer's own formatting to
// printf's.
void append_channel(std::string& out, std::int16_t channel);

}  // namespace tanvex::mapfile

#endif  // TANVEX_MAPFILE_WRITER_H
