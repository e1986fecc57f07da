// The words of the map file format that its reader, its writer and the
// console texts share: the parts of a map file's text, where an input may
// end, a record's fields, the texts of a channel and of a frequency, and why
// a header is not that of a map file.
#ifndef TANVEX_MAPFILE_FORMAT_H
#define TANVEX_MAPFILE_FORMAT_H

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tanvex::mapfile {

// The parts of a map file's text, in the order the reader meets them.
enum class part : std::uint8_t {
  name,           // header line 1
  map,            // line 2, which begins with "M"
  options,        // line 3, which begins with "O"
  plan,           // line 4, the plan line, which begins with "P"
  after_plan,     // the character after the plan line
  disposition,    // the D line
  flags,          // a record's three leading characters
  old_frequency,  // up to the first comma after them
  hexout,         // the output-channel field, up to the next comma
  hexin,          // the input-channel field, up to a comma or a newline
  hit,            // the last field, up to the newline
  rest,           // the input-channel and last fields as one, for a handler
                  // that does not look into them
  rejected,
};

// Where the input ended.
enum class ending : std::uint8_t {
  rejected,      // the header is not that of a map file
  after_record,  // between records: every record read is complete
  dropped,       // in a record's leading characters, old frequency text or
                 // output-channel field: that record is not kept
  cut_in_hexin,  // in a record's input-channel field: kept, as a cut record
  cut_in_hit,    // in its last field: kept, as a cut record
  cut,           // after its output-channel field, where the handler does
                 // not look into the fields after it: kept, as a cut record
};

// A whole record of one line, in which no carriage return stands but right
// before its newline: each field without its terminator, where it stands in the
// record, so that the fields follow one another with a comma between, and
// the record's bytes before a field may be read.
// `hexin` and `hit` are empty for a handler that does not look into them,
// and `hit` is empty too when the input-channel field ended with the newline.
struct record_fields {
  std::array<char, 3> flags;
  std::string_view old_frequency;
  std::string_view hexout;
  std::string_view hexin;
  char terminator;  // of the input-channel field: a comma or the newline
  std::string_view hit;
};

// Stores a channel at `p` as printf's "%x" writes its 16-bit value taken as
// unsigned, in one to four characters, as the writer and the notes show it;
// returns the end.
inline char* put_hex(char* p, std::int16_t channel) {
  auto value = static_cast<std::uint16_t>(channel);
  const int digits = value == 0 ? 1 : (std::bit_width(value) + 3) / 4;
  for (int i = digits - 1; i >= 0; --i) {
    p[i] = "0123456789abcdef"[value & 15];
    value = static_cast<std::uint16_t>(value >> 4);
  }
  return p + digits;
}

// The text of a frequency, as "%7.4f" writes it, in a fixed room.
struct frequency_text {
  std::array<char, 16> chars{};
  std::uint8_t length = 0;
};

// The text of a frequency of `units` ten-thousandths of a MHz as "%7.4f"
// writes it: integer work alone, its length found first and the text written
// backwards from the last decimal, padded to seven.
inline frequency_text units_text(std::uint32_t units) {
  std::uint32_t whole = units / 10000;  // MHz
  auto part = static_cast<std::uint32_t>(units % 10000);
  std::size_t whole_digits = 1;
  for (std::uint32_t rest = whole; rest >= 10; rest /= 10) ++whole_digits;
  frequency_text text;
  text.length =
      static_cast<std::uint8_t>(std::max<std::size_t>(7, whole_digits + 5));
  char* at = text.chars.data() + text.length;
  for (int place = 0; place < 4; ++place, part /= 10) {
    *--at = static_cast<char>('0' + part % 10);
  }
  *--at = '.';
  do {
    *--at = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  while (at != text.chars.data()) *--at = ' ';
  return text;
}

// Why a header is not that of a map file.
enum class rejection : std::uint8_t {
  none,
  ended_in_line_1,  // the input ended before the newline of line 1
  ended_in_line_2,
  ended_in_line_3,
  ended_in_line_4,
  ended_after_line_4,  // nothing follows the plan line
  ended_in_d_line,
  line_2_not_m,  // line 2 does not begin with "M"
  line_3_not_o,
  line_4_not_p,
};

// What was found where a header is not that of a map file, for a reason a
// person can act on.
struct rejection_detail {
  rejection reason = rejection::none;
  // The first character of the line that does not begin as it must; a
  // newline where that line is empty.
  char found = 0;
  // The number, from 1, of the byte 26 that ended the input before the
  // header did, where bytes follow it; 0 where none did.
  std::uint64_t end_mark = 0;
  // The first header line that holds a NUL, from 1; 0 where none does.
  int nul_line = 0;
  // What the file's bytes show it to be, where they are no text at all or
  // no DOS text.
  enum class form : std::uint8_t {
    text,         // nothing more to say of them
    empty,        // the file holds no byte of text at all
    utf16,        // UTF-16 text: it begins with a byte-order mark, or every
                  // other byte of its start is a NUL
    cr_only,      // no line feed at all, its lines ending in a carriage return
                  // alone; `size` bytes
    no_line_end,  // no line end whatever; `size` bytes
  };
  form bytes = form::text;
  std::uint64_t size = 0;
};

// What the reading of a map file that was taken did to a line that is no
// whole record, or read oddly, for the user to be told. Lines are numbered
// from 1, as a text editor numbers them; records from 0, in file order.
struct note {
  enum class kind : std::uint8_t {
    joined,       // lines `line` up to `last_line` were read as one record,
                  // as each but the last ended before the record's channel
                  // field did
    odd_channel,  // the channel field of the record at `line` holds a
                  // character other than 0-9 and a-f, or none
    cut,          // the file ends inside the record at `line`, the last
    left_out,     // lines `line` up to `last_line` hold the start of a record
                  // that the file ends in, which is not kept
    after_end,    // the text ended at a Ctrl-Z, byte `byte`, before the end
                  // of the file, and the bytes after it were not read
    // the record at `line` holds the frequency of its channel, `channel`,
    // under the plan, as a converted file's does, and the pairing folds it
    // into a record of the channel 380 above, which leaves it out
    folded_converted,
  };
  kind what = kind::joined;
  std::uint64_t line = 0;
  std::uint64_t last_line = 0;
  // The record concerned, where one is.
  std::uint64_t record = 0;
  // joined, left_out: every line but the last holds nothing; a blank line.
  bool empty = false;
  // odd_channel: the channel the field was read as, and the field as it
  // stands (`field_size` characters) where it is short and printable
  // (`field_shown`).
  std::int16_t channel = 0;
  std::array<char, 8> field{};
  std::uint8_t field_size = 0;
  bool field_shown = false;
  // after_end: the Ctrl-Z's number from 1, and the bytes after it; whether
  // they are all Ctrl-Zs too, as old editors pad a file.
  std::uint64_t byte = 0;
  std::uint64_t bytes_after = 0;
  bool padding = false;
};

// Whether converting the file would lose or change text that the conversion
// is not for, as the note tells: a line joined into a record or left out, a
// channel read otherwise than its field shows, bytes after the text's end
// that are not padding, a record that holds its frequency already and would
// be left out. A record cut by the end of the file, and padding, lose
// nothing.
inline bool damages(const note& said) {
  switch (said.what) {
    case note::kind::joined:
    case note::kind::odd_channel:
    case note::kind::left_out:
    case note::kind::folded_converted:
      return true;
    case note::kind::after_end:
      return !said.padding;
    case note::kind::cut:
      return false;
  }
  return true;
}

}  // namespace tanvex::mapfile

#endif  // TANVEX_MAPFILE_FORMAT_H
