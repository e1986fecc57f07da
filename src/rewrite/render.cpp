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
  why = put_failed ? refused : stopped;
  return false;
}

void same_text_as::take(std::string_view piece) {
  if (file_ == nullptr) return;
  old_.resize(piece.size());
  failure unread;
  if (file_->read_at(offset_, old_.data(), old_.size(), unread) !=
          static_cast<std::ptrdiff_t>(piece.size()) ||
      old_ != piece) {
    file_ = nullptr;
    return;
  }
  offset_ += piece.size();
}

}  // namespace tanvex::rewrite
