#include <string>

#include "rewrite/read_whole.h"
#include "rewrite/rewrite.h"

namespace tanvex::rewrite {

// The same on every system, over the system's own read_at.
bool opened_file::read_all(std::string& bytes, failure& why) const {
  return read_whole(
      opened_size(),
      [this, &why](std::uint64_t offset, char* buffer, std::size_t count) {
        return read_at(offset, buffer, count, why);
      },
      bytes);
}

}  // namespace tanvex::rewrite
