#include <string>

#include "rewrite/rewrite.h"

namespace tanvex::rewrite {

// The same on every system, over the system's own read_at.
bool opened_file::read_all(std::string& bytes, failure& why) const {
  // One byte more than the size, so that a file that grew is read whole.
  bytes.resize(static_cast<std::size_t>(opened_size()) + 1);
  std::size_t total = 0;
  for (;;) {
    if (total == bytes.size()) bytes.resize(bytes.size() * 2);
    const std::ptrdiff_t got =
        read_at(total, bytes.data() + total, bytes.size() - total, why);
    if (got < 0) {
      bytes.clear();
      return false;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  bytes.resize(total);
  return true;
}

}  // namespace tanvex::rewrite
