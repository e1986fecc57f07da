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

}  // namespace tanvex::rewrite
