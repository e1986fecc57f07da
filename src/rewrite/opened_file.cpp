#include <string>

#include "rewrite/rewrite.h"

namespace tanvex::rewrite {

// The same on every system, over the system's own read_at.
bool opened_file::read_all(std::string& bytes) {
  // One byte more than the size, so that a file that grew is read whole.
  bytes.resize(static_cast<std::size_t>(opened_size()) + 1);
  std::size_t total = 0;
  for (;;) {
    if (total == bytes.size()) bytes.resize(bytes.size() * 2);
    const std::ptrdiff_t got =
        read_at(total, bytes.data() + total, bytes.size() - total);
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

// The same on every system.
bool render(opened_file& file, const content& write, const piece_writer& put,
            failure& why) {
  failure refused;
  bool put_failed = false;
  file.why = {};
  if (write([&](std::string_view piece) {
        put_failed = !put(piece, refused);
        return !put_failed;
      })) {
    return true;
  }
  if (put_failed) {
    why = refused;
  } else if (file.why.code != 0) {
    why = file.why;
  } else {
    why = failure::because(failure::kind::changed);
  }
  return false;
}

}  // namespace tanvex::rewrite
