// The terminating signals, and holding them back while a step of the Linux
// file edge must not stop part way.
#ifndef TANVEX_REWRITE_LINUX_SIGNALS_H
#define TANVEX_REWRITE_LINUX_SIGNALS_H

#include <array>
#include <csignal>

namespace tanvex::rewrite::edge {

// The terminating signals that can be caught.
inline constexpr std::array<int, 10> fatal_signals = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
    SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

// Holds the terminating signals back for as long as it lives. When it ends,
// the signals are let through again, unless one came meanwhile, or the block
// (or one within it) was told to hold them until the outcome is told: then
// they stay held until let_held_signals_through, so that the program tells
// its outcome before a signal ends it. Within another block, it leaves them
// to the outer one.
class signal_block {
 public:
  signal_block();
  ~signal_block();
  signal_block(const signal_block&) = delete;
  signal_block& operator=(const signal_block&) = delete;

  // Keeps the signals held after this ends, until the outcome is told: from
  // the moment the new text may be in place.
  void hold_until_told() {
    until_told_ = true;
  }

 private:
  sigset_t saved_{};
  bool until_told_ = false;
};

}  // namespace tanvex::rewrite::edge

#endif  // TANVEX_REWRITE_LINUX_SIGNALS_H
