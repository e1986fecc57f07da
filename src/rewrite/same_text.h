// Whether a new text is a file's own text already, held piece by piece as
// it is written: for a file the conversion leaves as it is, and for the
// copies a stopped run left.
#ifndef TANVEX_REWRITE_SAME_TEXT_H
#define TANVEX_REWRITE_SAME_TEXT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "rewrite/rewrite.h"

namespace tanvex::rewrite {

// Reads up to `count` bytes from `offset` on into `buffer`: how many it
// read, 0 at the end, or -1 when reading fails.
using byte_reader =
    std::function<std::ptrdiff_t(std::uint64_t, char*, std::size_t)>;

// Holds a new text, piece after piece as it is written, against the text of
// a file of `size` bytes that `read` reads: whether the two are the same,
// byte for byte.
class same_text_as {
 public:
  same_text_as(byte_reader read, std::uint64_t size)
      : read_(std::move(read)), size_(size) {}
  // Against the text of `file`; a file that is null is never the same.
  explicit same_text_as(const opened_file* file);

  // Holds the next piece against the file's bytes where it would stand.
  void take(std::string_view piece);

  // Whether every piece so far was the file's own.
  bool same_so_far() const {
    return read_ != nullptr;
  }

  // Whether every piece so far was the file's own, and the file ends there.
  bool same() const {
    return read_ != nullptr && offset_ == size_;
  }

 private:
  byte_reader read_;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;
  std::string old_;  // the file's bytes of the last step read
};

}  // namespace tanvex::rewrite

#endif  // TANVEX_REWRITE_SAME_TEXT_H
