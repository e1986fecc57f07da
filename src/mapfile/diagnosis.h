// What the reading of a map file tells a person of its text: the notes on
// lines that are no whole records, and, for a file refused, what its bytes
// show it to be.
#ifndef TANVEX_MAPFILE_DIAGNOSIS_H
#define TANVEX_MAPFILE_DIAGNOSIS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "mapfile/format.h"

namespace tanvex::mapfile {

// Where a map file's bytes come from: fills `buffer` with up to `size` bytes
// from `offset` on and returns how many it put there, 0 at the end of the
// file, or -1 when reading fails. Each pass reads the file from its start.
using byte_source = std::function<std::ptrdiff_t(
    std::uint64_t offset, char* buffer, std::size_t size)>;

// The notes of a reading, in file order: the first thousand kept, and all
// of them counted, with those that tell of damage (damages()).
struct note_list {
  static constexpr std::size_t most_kept = 1000;

  std::vector<note> kept;
  std::uint64_t found = 0;
  std::uint64_t damage = 0;

  void add(const note& found_now);

  // Takes in the notes of a later look at the same file, each in its place
  // by its line.
  void take(const note_list& later);
};

// Follows the lines of a map file as its first pass reads it: the header
// lines, and the lines each record's text lies on, up to the end of its
// channel field, where a newline joins the next line into the record. Tells
// `told` of the lines joined into a record, a record cut by the end of the
// file, the start of one that the file ends in, and the bytes after a
// Ctrl-Z; tells nothing where `told` is null, following the lines alone.
class record_lines {
 public:
  explicit record_lines(note_list* told) : told_(told) {}

  // A piece of header line `which` (lines 1 to 4, the D line), and its end.
  void header_piece(part which, std::string_view piece) {
    if (nul_line_ == 0 && which <= part::plan &&
        piece.find('\0') != std::string_view::npos) {
      nul_line_ = static_cast<int>(which) + 1;
    }
  }
  void header_end() {
    ++line_;
  }

  // A character of the record read so far, other than a newline.
  void character() {
    if (!has_text_) first_text_ = breaks_;
    has_text_ = true;
    last_text_ = breaks_;
  }
  // A piece of the record before the end of its channel field: the newlines
  // in it, and where its other characters lie.
  void look(std::string_view piece) {
    if (piece.empty()) return;
    if (piece.find('\n') == std::string_view::npos) {
      character();
      return;
    }
    for (const char c : piece) {
      if (c == '\n') {
        ++breaks_;
      } else {
        character();
      }
    }
  }

  // The channel field of record `record` has been read: the note for the
  // lines joined into it, where there are any.
  void channel_read(std::uint64_t record) {
    if (breaks_ == 0 || told_ == nullptr) return;
    told_->add({.what = note::kind::joined,
                .line = line_,
                .last_line = line_ + breaks_,
                .record = record,
                .empty = !has_text_ || first_text_ == breaks_});
  }
  // The newline that ends the record read in pieces has been read.
  void record_end() {
    line_ += breaks_ + 1;
    breaks_ = 0;
    has_text_ = false;
  }
  // A record handed whole, a line of its own, has been read.
  void whole_record() {
    ++line_;
  }

  // The line the record being read starts on, and the one its channel field
  // ends on.
  std::uint64_t line() const {
    return line_;
  }
  std::uint64_t channel_line() const {
    return line_ + breaks_;
  }
  // The first header line that holds a NUL, from 1; 0 for none.
  int nul_line() const {
    return nul_line_;
  }

  // Where the input ended, as the reader says, after `records` records, with
  // the leading characters `pending` of a record that it has told no
  // handler of; and the bytes after the byte 26 that ended the text, number
  // `mark` of `size` (0 for none), which are Ctrl-Zs alone where `padding`
  // says so.
  void ended(ending where, std::string_view pending, std::uint64_t records,
             std::uint64_t mark, std::uint64_t size, bool padding);

 private:
  void tell(const note& found) {
    if (told_ != nullptr) told_->add(found);
  }

  note_list* told_;
  int nul_line_ = 0;
  // The line the record being read starts on, the newlines read in it, and
  // the first and last of its lines that hold anything, counted from there.
  std::uint64_t line_ = 1;
  std::uint64_t breaks_ = 0;
  bool has_text_ = false;
  std::uint64_t first_text_ = 0;
  std::uint64_t last_text_ = 0;
};

// Whether the bytes of `source` from `from` up to `size` are all Ctrl-Zs,
// into `all`. False where reading fails.
bool only_ctrl_z(const byte_source& source, std::uint64_t from,
                 std::uint64_t size, bool& all);

// What the bytes of a refused file of `size` bytes from `source` show it to
// be, beside the reason the reader gave in `why`: the byte 26 at `mark` (0
// for none) that ended its text before its end; the first header line that
// holds a NUL, `nul_line` (0 for none); and the form of its bytes where they
// are no text at all, or no DOS text.
void describe_rejected(const byte_source& source, std::uint64_t size,
                       std::uint64_t mark, int nul_line, rejection_detail& why);

}  // namespace tanvex::mapfile

#endif  // TANVEX_MAPFILE_DIAGNOSIS_H
