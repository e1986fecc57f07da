/*
 * Streams a new text to a writer and, separately, compares such pieces with an open file at a
 * running offset.
 */
#include "rewrite/render.h"

#include <string_view>

namespace tanvex::rewrite {

bool render(const content& write, const piece_writer& put, failure& why) {
  failure refused;
  bool put_failed = false;
  failure stopped;
  if (write(
          [&](std::string_view piece) {
            put_failed = !put(piece, refused);
            return !put_failed;
          },
          stopped)) {
    return true;
  }
  // A refusal by the writer outranks the reason the text's producer gives.
  why = put_failed ? refused : stopped;
  return false;
}

same_text_as::same_text_as(const opened_file* file) {
  if (file == nullptr) return;
  size_ = file->opened_size();
  read_ = [file](std::uint64_t offset, char* buffer, std::size_t count) {
    failure unread;
    return file->read_at(offset, buffer, count, unread);
  };
}

void same_text_as::take(std::string_view piece) {
  if (read_ == nullptr) return;
  old_.resize(piece.size());
  // A short read counts as a difference: at offset 8 of a 10-byte file, a 5-byte piece gets 2.
  if (read_(offset_, old_.data(), old_.size()) !=
          static_cast<std::ptrdiff_t>(piece.size()) ||
      old_ != piece) {
    // Dropping the reader makes the first mismatch final.
    read_ = nullptr;
    return;
  }
  offset_ += piece.size();
}

}  // namespace tanvex::rewrite
