// Handing a new text to where it is written: the step that every way of the
// rewrite shares.
#ifndef TANVEX_REWRITE_RENDER_H
#define TANVEX_REWRITE_RENDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "rewrite/rewrite.h"

namespace tanvex::rewrite {

// Takes the next piece of a new text, or says why it cannot.
using piece_writer = std::function<bool(std::string_view, failure&)>;

// Has `write` hand its text to `put`, piece after piece. On failure, `why` is
// the failure `put` gave for a piece it refused, or else the one `write`
// gave.
bool render(const content& write, const piece_writer& put, failure& why);

// Holds a new text, piece after piece as it is written, against the text of
// a file: whether the two are the same, byte for byte. A file that is null
// is never the same.
class same_text_as {
 public:
  explicit same_text_as(const opened_file* file) : file_(file) {}

  // Holds the next piece against the file's bytes where it would stand.
  void take(std::string_view piece);

  // Whether every piece so far was the file's own, and the file ends there.
  bool same() const {
    return file_ != nullptr && offset_ == file_->opened_size();
  }

 private:
  const opened_file* file_;
  std::uint64_t offset_ = 0;
  std::string old_;
};

}  // namespace tanvex::rewrite

#endif  // TANVEX_REWRITE_RENDER_H
