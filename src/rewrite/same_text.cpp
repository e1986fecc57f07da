#include "rewrite/same_text.h"

#include <algorithm>
#include <string_view>

namespace tanvex::rewrite {

same_text_as::same_text_as(const opened_file* file) {
  if (file == nullptr) return;
  size_ = file->opened_size();
  read_ = [file](std::uint64_t offset, char* buffer, std::size_t count) {
    failure unread;
    return file->read_at(offset, buffer, count, unread);
  };
}

void same_text_as::take(std::string_view piece) {
  // A text that differs mostly does so from its first lines on: the file is
  // read a few kibibytes first, and in steps twice as long after each that
  // matched, so that a text that differs early costs a small read.
  constexpr std::size_t first_step = 4096;
  while (read_ != nullptr && !piece.empty()) {
    const std::size_t step =
        std::min(piece.size(), std::max(first_step, old_.size() * 2));
    old_.resize(step);
    if (read_(offset_, old_.data(), step) !=
            static_cast<std::ptrdiff_t>(step) ||
        piece.substr(0, step) != old_) {
      read_ = nullptr;
      return;
    }
    offset_ += step;
    piece.remove_prefix(step);
  }
}

}  // namespace tanvex::rewrite
