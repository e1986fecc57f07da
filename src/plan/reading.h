// Reading a map file through a pass's reader, as both passes of the
// conversion do.
#ifndef TANVEX_PLAN_READING_H
#define TANVEX_PLAN_READING_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "plan/convert.h"

namespace tanvex::plan {

// Reads the whole of `source` through `reader`, a buffer's worth at a time,
// for as long as `going` says. False when reading fails.
template <typename Reader, typename Going>
inline bool read_through(const byte_source& source, std::span<char> buffer,
                         Reader& reader, const Going& going) {
  std::uint64_t offset = 0;
  for (;;) {
    const std::ptrdiff_t got = source(offset, buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) return true;
    if (!reader.read(buffer.data(), static_cast<std::size_t>(got)) ||
        !going()) {
      return true;
    }
    offset += static_cast<std::uint64_t>(got);
  }
}

template <typename Reader, typename Going>
bool conversion::read_again(Reader& reader, const Going& going) {
  if (held_ > 0) {
    // The first pass read the whole file in this one piece; where the
    // reader stops early, its finish() says how.
    (void)reader.read(buffer_.get(), held_);
    return true;
  }
  return read_through(source_, {buffer_.get(), piece_}, reader, going);
}

}  // namespace tanvex::plan

#endif  // TANVEX_PLAN_READING_H
