// The words that the steps of both systems' file edges share, declared once
// for linux/edge.h and windows/edge.h.
#ifndef TANVEX_REWRITE_STEPS_H
#define TANVEX_REWRITE_STEPS_H

#include <cstdint>

#include "rewrite/rewrite.h"

namespace tanvex::rewrite::edge {

// Whether a new text that is the file's own, byte for byte, is written all
// the same (a new file's) or not at all (a map file's).
enum class same_text : std::uint8_t { written, left };

// What a replace is asked for beside its text, as the public functions
// ask it: a backup of the original, whether a new text that is the file's
// own is written all the same, and the file whose modification time the new
// text takes (none for the time of writing).
struct replace_request {
  backup kept = backup::none;
  same_text same = same_text::left;
  const opened_file* date_of = nullptr;
};

// The replace of the file named `path`, `file`, with the text that `write`
// hands over, as replace_file describes it, with what `asked` asks for
// (each system's replace.cpp).
bool replace(const path_char* path, opened_file& file, const content& write,
             const replace_request& asked, remarks& told, failure& why);

// How long the run's lock on the file is held.
enum class lock_hold : std::uint8_t {
  to_the_end,  // until the program ends
  tried_once,  // let go at once: the dry run's look
};

// How the run's lock was taken: held; not held, as the file system has no
// such lock for the file, `why` saying why, where the run may go on only
// with what needs no lock; or failed, `why` saying why.
enum class lock_taken : std::uint8_t { held, unheld, failed };

}  // namespace tanvex::rewrite::edge

#endif  // TANVEX_REWRITE_STEPS_H
