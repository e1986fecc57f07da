// The reader's fast path: the short records of a map file, handed to their
// handler whole, found from the marks of the blocks they lie in.
#ifndef TANVEX_MAPFILE_WHOLE_RECORDS_H
#define TANVEX_MAPFILE_WHOLE_RECORDS_H

#include <bit>
#include <cstddef>
#include <cstdint>

#include "mapfile/blocks.h"
#include "mapfile/format.h"

namespace tanvex::mapfile {

// Hands the records of a map file's text to `Handler::record()` whole, for
// as long as they are short, as map_reader does for a handler that has that
// call: `Handler::whole_records` says whether it looks into the fields after
// the output-channel field.
template <typename Handler>
class whole_records {
 public:
  explicit whole_records(Handler& handler) : handler_(handler) {}

  // Most records are short: each record from `at` on that ends within the 64
  // bytes it starts with, with no carriage return in it but one right before
  // its newline, is handed over whole, from the marks of those bytes; any
  // other goes the general way. Each block's marks are found once. The lines
  // that lie wholly within a block are each tested from the block's own marks,
  // one after the other; a record that runs into the next block, or that the
  // test sends on, takes its marks from the two blocks it lies in. Returns
  // where the first record it could not read this way starts.
  std::size_t take_records(const char* data, std::size_t at, std::size_t size) {
    bool marked = false;
    std::size_t low_block = 0;
    block_marks low;
    block_marks high;
    for (;;) {
      const std::size_t block = at / block_size;
      if ((block + 2) * block_size > size) return at;
      if (!marked || block != low_block) {
        low = marked && block == low_block + 1
                  ? high
                  : mark_block(data + block * block_size);
        marked = true;
        high = mark_block(data + (block + 1) * block_size);
        low_block = block;
      }
      auto start = static_cast<unsigned>(at % block_size);
      const char* const base = data + block * block_size;
      for (std::uint64_t ends = low.newline & (~std::uint64_t{0} << start);
           ends != 0 &&
           take_line(base, start, static_cast<unsigned>(std::countr_zero(ends)),
                     low);
           ends &= ends - 1) {
        start = static_cast<unsigned>(std::countr_zero(ends)) + 1;
      }
      at = block * block_size + start;
      if (start == block_size) continue;
      const std::size_t taken =
          take_record(data + at, window(low, high, start));
      if (taken == 0) return at;
      at += taken;
    }
  }

 private:
  // The bits from `from` up to, not including, `to`.
  static std::uint64_t bits_between(unsigned from, unsigned to) {
    const std::uint64_t below_to =
        to >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
    return below_to & (~std::uint64_t{0} << from);
  }

  // The marks of the 64 bytes from `offset` on in the two blocks `low` and
  // `high` that follow each other.
  static block_marks window(const block_marks& low, const block_marks& high,
                            unsigned offset) {
    if (offset == 0) return low;
    const auto join = [offset](std::uint64_t a, std::uint64_t b) {
      return (a >> offset) | (b << (64 - offset));
    };
    return {join(low.comma, high.comma), join(low.newline, high.newline),
            join(low.carriage_return, high.carriage_return)};
  }

  // Hands over whole the record at `p`, its fields found: the old frequency
  // ends at `old_end`, the output channel at `hexout_end`, and the line's
  // text at `text_end`; `ends` marks, from `p` on, the commas and newlines,
  // the first of which after `hexout_end` ends the input-channel field.
  void hand_whole(const char* p, unsigned old_end, unsigned hexout_end,
                  unsigned text_end, std::uint64_t ends) {
    record_fields fields{{p[0], p[1], p[2]},
                         {p + 3, old_end - 3},
                         {p + old_end + 1, hexout_end - old_end - 1},
                         {},
                         '\n',
                         {}};
    if constexpr (!Handler::whole_records) {
      const auto hexin_end = static_cast<unsigned>(
          std::countr_zero(ends & (~std::uint64_t{0} << hexout_end << 1)));
      fields.terminator = p[hexin_end];
      const unsigned hexin_stop =
          fields.terminator == ',' ? hexin_end : text_end;
      fields.hexin = {p + hexout_end + 1, hexin_stop - hexout_end - 1};
      if (fields.terminator == ',') {
        fields.hit = {p + hexin_end + 1, text_end - hexin_end - 1};
      }
    }
    handler_.record(fields);
  }

  // Reads whole the line from `start` up to the newline at `end` of the block
  // at `base`, which `marks` marks, where it is a record that can be handed
  // over whole: two commas at or after its fourth character, and no carriage
  // return but one right before its newline. False to have it read another
  // way.
  bool take_line(const char* base, unsigned start, unsigned end,
                 const block_marks& marks) {
    // Three leading characters and two commas: five characters at least.
    if (end < start + 5) return false;
    const std::uint64_t commas = marks.comma & bits_between(start + 3, end);
    const std::uint64_t second_comma = commas & (commas - 1);
    if (second_comma == 0) return false;
    const std::uint64_t returns =
        marks.carriage_return & bits_between(start, end);
    const std::uint64_t before_end = std::uint64_t{1} << (end - 1);
    if ((returns & ~before_end) != 0) return false;
    hand_whole(base + start,
               static_cast<unsigned>(std::countr_zero(commas)) - start,
               static_cast<unsigned>(std::countr_zero(second_comma)) - start,
               end - start - (returns != 0 ? 1 : 0),
               (marks.comma | marks.newline) >> start);
    return true;
  }

  // Hands over whole the record that starts at `p`, with the marks of the 64
  // bytes from there on, if it ends within them and holds no carriage return
  // but one right before its newline. Returns the bytes it took, or 0 to
  // have the record read the general way.
  std::size_t take_record(const char* p, const block_marks& marks) {
    const std::uint64_t returns = marks.carriage_return;
    if ((returns & 7) != 0) return 0;
    // Commas and newlines among the leading characters are characters.
    const std::uint64_t commas = marks.comma & ~std::uint64_t{7};
    const std::uint64_t second_comma = commas & (commas - 1);
    if (second_comma == 0) return 0;
    const auto old_end = static_cast<unsigned>(std::countr_zero(commas));
    const auto hexout_end =
        static_cast<unsigned>(std::countr_zero(second_comma));
    const std::uint64_t later = ~std::uint64_t{0} << hexout_end << 1;
    const std::uint64_t newlines = marks.newline & later;
    // A record whose line goes on past these bytes, and one that lines
    // before its channel field's end run into, are read the general way.
    if (newlines == 0 || (marks.newline & ~later) != 0) return 0;
    const auto end = static_cast<unsigned>(std::countr_zero(newlines));

    const std::uint64_t before_end = std::uint64_t{1} << (end - 1);
    if ((returns & bits_between(3, end) & ~before_end) != 0) return 0;
    hand_whole(p, old_end, hexout_end,
               end - ((returns & before_end) != 0 ? 1 : 0),
               marks.comma | marks.newline);
    return end + 1;
  }

  Handler& handler_;
};

}  // namespace tanvex::mapfile

#endif  // TANVEX_MAPFILE_WHOLE_RECORDS_H
