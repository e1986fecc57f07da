// Handing a new text to where it is written: the step that every way of the
// rewrite shares.
#ifndef TANVEX_REWRITE_RENDER_H
#define TANVEX_REWRITE_RENDER_H

#include <functional>
#include <string_view>

#include "rewrite/rewrite.h"

namespace tanvex::rewrite {

// Takes the next piece of a new text, or says why it cannot.
using piece_writer = std::function<bool(std::string_view, failure&)>;

// Has `write` hand its text to `put`, piece after piece. On failure, `why` is
// the failure `put` gave for a piece it refused, or else the one `write`
// gave.
bool render(const content& write, const piece_writer& put, failure& why);

}  // namespace tanvex::rewrite

#endif  // TANVEX_REWRITE_RENDER_H
