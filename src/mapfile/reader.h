// Reading a map file in one forward pass, a piece of its bytes at a time.
#ifndef TANVEX_MAPFILE_READER_H
#define TANVEX_MAPFILE_READER_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "mapfile/blocks.h"
#include "mapfile/format.h"
#include "mapfile/whole_records.h"

namespace tanvex::mapfile {

// Reads a map file, applying the DOS text rules as it goes (every carriage
// return is dropped, and the input ends at a byte 26), and hands its text to
// `Handler` part by part, in file order:
//   line(part, piece), line_end(part)   header lines 1 to 4 and the D line,
//                                       without their newlines
//   flags(chars)                        a record's three leading characters
//   old_frequency(piece),               its old frequency text
//   old_frequency_end()
//   hexout(piece), hexout_end()         its output-channel field; from its
//                                       comma on the record is kept
//   hexin(piece), hexin_end(terminator) its input-channel field
//   hit(piece), hit_end()               its last field
//   record_end()                        after the newline that ends it
// A piece is never empty, holds no terminator of its part, and is valid only
// during the call. Where `Handler::whole_records` is true, the input-channel
// and last fields are passed over, and only the record's end is told. A
// handler that has record(const record_fields&) may be handed a short record
// whole, through that call alone, in place of all of the calls above.
//
// The header is checked as it comes: lines 2, 3 and 4 must begin with "M",
// "O" and "P", and a character must follow the plan line; a line right after
// it that begins with "D" is the D line. No line or field is limited.
template <typename Handler>
class map_reader {
 public:
  explicit map_reader(Handler& handler) : handler_(handler) {}

  // Reads the next `size` bytes of the file. False once the input has ended
  // at a byte 26 or the header has been rejected: later bytes are not read.
  bool read(const char* bytes, std::size_t size) {
    if (ended_) return false;
    const void* stop = std::memchr(bytes, 26, size);
    const std::size_t length =
        stop == nullptr
            ? size
            : static_cast<std::size_t>(static_cast<const char*>(stop) - bytes);
    scan(bytes, length);
    if (stop != nullptr) end_mark_ = read_ + length + 1;
    read_ += size;
    if (stop != nullptr || part_ == part::rejected) ended_ = true;
    return !ended_;
  }

  // The number, from 1, of the byte 26 at which the input ended; 0 where it
  // did not end at one.
  std::uint64_t end_mark() const {
    return end_mark_;
  }

  // The leading characters of a record that the input ended in before all
  // three were read, which no handler has been told of.
  std::string_view pending_flags() const {
    return {flags_.data(), part_ == part::flags ? count_ : 0};
  }

  // The first character of header line `line` (1 to 4), once it has been
  // read: a newline where the line is empty.
  char first_of_line(int line) const {
    return first_.at(static_cast<std::size_t>(line - 1));
  }

  // Why the header was rejected, once all of the input has been read; none
  // where it was not.
  rejection why_rejected() const {
    switch (part_) {
      case part::name:
        return rejection::ended_in_line_1;
      case part::map:
        return rejection::ended_in_line_2;
      case part::options:
        return rejection::ended_in_line_3;
      case part::plan:
        return rejection::ended_in_line_4;
      case part::after_plan:
        return rejection::ended_after_line_4;
      case part::disposition:
        return rejection::ended_in_d_line;
      case part::rejected:
        return first_[1] != 'M'   ? rejection::line_2_not_m
               : first_[2] != 'O' ? rejection::line_3_not_o
                                  : rejection::line_4_not_p;
      default:
        return rejection::none;
    }
  }

  // Where the input ended, once all of it has been read.
  ending finish() const {
    switch (part_) {
      case part::flags:
        return count_ == 0 ? ending::after_record : ending::dropped;
      case part::old_frequency:
      case part::hexout:
        return ending::dropped;
      case part::hexin:
        return ending::cut_in_hexin;
      case part::hit:
        return ending::cut_in_hit;
      case part::rest:
        return ending::cut;
      default:
        return ending::rejected;
    }
  }

 private:
  // Whether the handler may be handed a record whole.
  static constexpr bool hands_whole =
      requires(Handler & h, const record_fields& fields) {
    h.record(fields);
  };

  static constexpr bool ends_at_comma(part p) {
    return p == part::old_frequency || p == part::hexout || p == part::hexin;
  }
  static constexpr bool ends_at_newline(part p) {
    return p <= part::plan || p == part::disposition || p == part::hexin ||
           p == part::hit || p == part::rest;
  }

  void scan(const char* data, std::size_t size) {
    // The marks of one block at a time, found when first needed.
    std::size_t marked = static_cast<std::size_t>(-1);
    block_marks marks;
    std::size_t at = 0;
    while (at < size && part_ != part::rejected) {
      if constexpr (hands_whole) {
        if (part_ == part::flags && count_ == 0) {
          at = whole_records<Handler>(handler_).take_records(data, at, size);
        }
      }
      if (part_ == part::flags || part_ == part::after_plan) {
        at = take_flags(data, at, size);
        continue;
      }
      // The next character that ends the run of the part being read: a
      // carriage return always, which is dropped, and a comma or a newline
      // where they end the part.
      const bool comma = ends_at_comma(part_);
      const bool newline = ends_at_newline(part_);
      std::size_t next = size;
      for (std::size_t block = at / block_size; block * block_size < size;
           ++block) {
        if (block != marked) {
          marks = mark(data, size, block);
          marked = block;
        }
        std::uint64_t ends = marks.carriage_return;
        if (comma) ends |= marks.comma;
        if (newline) ends |= marks.newline;
        if (block == at / block_size) ends &= ~std::uint64_t{0} << (at % 64);
        if (ends != 0) {
          next = std::min(size,
                          block * block_size +
                              static_cast<std::size_t>(std::countr_zero(ends)));
          break;
        }
      }
      if (next > at) run({data + at, next - at});
      if (next == size) break;
      end_of_run(data[next]);
      at = next + 1;
    }
  }

  static block_marks mark(const char* data, std::size_t size,
                          std::size_t block) {
    const std::size_t start = block * block_size;
    if (size - start >= block_size) return mark_block(data + start);
    // The last block of the bytes, filled up with bytes that mark nothing.
    std::array<char, block_size> padded{};
    std::memcpy(padded.data(), data + start, size - start);
    return mark_block(padded.data());
  }

  // The leading characters of a record, or the character after the plan
  // line: any characters but the dropped carriage returns.
  std::size_t take_flags(const char* data, std::size_t at, std::size_t size) {
    while (at < size && count_ < flags_.size()) {
      const char c = data[at++];
      if (c == '\r') continue;
      if (part_ == part::after_plan) {
        if (c == 'D') {
          part_ = part::disposition;
          line_start_ = false;
          handler_.line(part::disposition, {data + at - 1, 1});
          return at;
        }
        part_ = part::flags;
      }
      flags_[count_++] = c;
    }
    if (count_ == flags_.size()) {
      handler_.flags(flags_);
      count_ = 0;
      part_ = part::old_frequency;
    }
    return at;
  }

  // A run of characters of the part being read, up to the next character
  // that may end it.
  void run(std::string_view piece) {
    switch (part_) {
      case part::name:
      case part::map:
      case part::options:
      case part::plan:
      case part::disposition:
        if (line_start_ && part_ <= part::plan) {
          first_[static_cast<std::size_t>(part_)] = piece.front();
        }
        line_start_ = false;
        handler_.line(part_, piece);
        break;
      case part::old_frequency:
        handler_.old_frequency(piece);
        break;
      case part::hexout:
        handler_.hexout(piece);
        break;
      case part::hexin:
        handler_.hexin(piece);
        break;
      case part::hit:
        handler_.hit(piece);
        break;
      default:
        break;
    }
  }

  // The character that ended a run.
  void end_of_run(char c) {
    if (c == '\r') return;
    switch (part_) {
      case part::name:
      case part::map:
      case part::options:
      case part::plan:
        if (line_start_) first_[static_cast<std::size_t>(part_)] = c;
        handler_.line_end(part_);
        line_start_ = true;
        if (part_ != part::plan) {
          part_ = static_cast<part>(static_cast<std::uint8_t>(part_) + 1);
        } else if (first_[1] != 'M' || first_[2] != 'O' || first_[3] != 'P') {
          part_ = part::rejected;
        } else {
          part_ = part::after_plan;
        }
        break;
      case part::disposition:
        handler_.line_end(part::disposition);
        part_ = part::flags;
        break;
      case part::old_frequency:
        handler_.old_frequency_end();
        part_ = part::hexout;
        break;
      case part::hexout:
        handler_.hexout_end();
        part_ = Handler::whole_records ? part::rest : part::hexin;
        break;
      case part::hexin:
        handler_.hexin_end(c);
        if (c == ',') {
          part_ = part::hit;
        } else {
          handler_.record_end();
          part_ = part::flags;
        }
        break;
      case part::hit:
        handler_.hit_end();
        handler_.record_end();
        part_ = part::flags;
        break;
      case part::rest:
        handler_.record_end();
        part_ = part::flags;
        break;
      default:
        break;
    }
  }

  Handler& handler_;
  part part_ = part::name;
  bool ended_ = false;
  bool line_start_ = true;
  // The first characters of header lines 1 to 4.
  std::array<char, 4> first_{};
  std::array<char, 3> flags_{};
  std::size_t count_ = 0;
  std::uint64_t read_ = 0;      // the bytes read so far
  std::uint64_t end_mark_ = 0;  // as end_mark() says
};

}  // namespace tanvex::mapfile

#endif  // TANVEX_MAPFILE_READER_H
