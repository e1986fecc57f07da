/*
 * Sets up a conversion's buffer and runs both passes over bytes in memory, scan before render,
 * with a string as the sink.
 */
#include "plan/convert.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace tanvex::plan {

std::size_t piece_for(std::uint64_t size) {
  constexpr std::uint64_t largest_read = std::uint64_t{1} << 20;
  // The added one keeps an empty file's piece at 1 byte; 100 bytes give 101.
  return static_cast<std::size_t>(std::min(size + 1, largest_read));
}

// A piece of 0 becomes 1, since a read of no bytes means the end; `buffer_` relies on `piece_`
// being declared before it.
conversion::conversion(byte_source source, std::uint64_t size,
                       std::size_t piece)
    : source_(std::move(source)),
      size_(size),
      piece_(std::max<std::size_t>(piece, 1)),
      buffer_(new char[piece_]),
      scan_(size) {}

// Only the view is captured, so the bytes must outlive the returned source.
byte_source memory_source(std::string_view bytes) {
  return [bytes](std::uint64_t offset, char* buffer, std::size_t size) {
    if (offset >= bytes.size()) return std::ptrdiff_t{0};
    const std::string_view rest =
        bytes.substr(static_cast<std::size_t>(offset));
    return static_cast<std::ptrdiff_t>(rest.copy(buffer, size));
  };
}

bool convert_map(std::string_view bytes, std::size_t piece, std::string& out,
                 const record_report& report) {
  conversion converting(memory_source(bytes), bytes.size(), piece);
  if (converting.scan() != scanned::accepted) return false;
  // A rejected header leaves `out` untouched; a failure in render() can leave part of the file
  // there.
  out.clear();
  return converting.render(
             [&out](std::string_view text) {
               out.append(text);
               return true;
             },
             report) == rendered::done;
}

}  // namespace tanvex::plan
