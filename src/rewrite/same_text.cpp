#include "rewrite/same_text.h"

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
  if (read_ == nullptr) return;
  old_.resize(piece.size());
  if (read_(offset_, old_.data(), old_.size()) !=
          static_cast<std::ptrdiff_t>(piece.size()) ||
      old_ != piece) {
    read_ = nullptr;
    return;
  }
  offset_ += piece.size();
}

}  // namespace tanvex::rewrite
