// The terminating signals, held back while a step must not stop part way,
// and let through only once the outcome has been told.
#include <csignal>

#include "rewrite/linux/signals.h"
#include "rewrite/rewrite.h"

namespace tanvex::rewrite {

namespace {

// The signal mask from before the first block whose signals stay held.
sigset_t mask_to_restore;
bool holding = false;
// How many blocks are alive, one within another; and whether one within
// another was told to hold the signals until the outcome is told, which
// the outermost then does.
int depth = 0;
bool held_within = false;

}  // namespace

namespace edge {

signal_block::signal_block() {
  // Within another block the signals are blocked already.
  if (depth++ > 0) return;
  sigset_t set;
  sigemptyset(&set);
  for (const int s : fatal_signals) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

signal_block::~signal_block() {
  // Within another block the signals stay blocked: the outermost decides.
  if (--depth > 0) {
    held_within = held_within || until_told_;
    return;
  }
  // Delivered now, a signal that came would end the program before it says
  // whether the file was rewritten; from the moment the new text may be in
  // place, any that comes waits too.
  bool came = until_told_ || held_within;
  if (!came) {
    sigset_t pending;
    sigemptyset(&pending);
    // sigpending fails only on a bad address; the set is then empty.
    (void)sigpending(&pending);
    for (const int s : fatal_signals) {
      came = came ||
             (sigismember(&pending, s) == 1 && sigismember(&saved_, s) == 0);
    }
  }
  if (came) {
    held_within = false;
    if (!holding) mask_to_restore = saved_;
    holding = true;
    return;
  }
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace edge

void let_held_signals_through() {
  if (!holding) return;
  holding = false;
  sigprocmask(SIG_SETMASK, &mask_to_restore, nullptr);
}

}  // namespace tanvex::rewrite
