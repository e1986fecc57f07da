// Keeping the console window open on Windows until its text has been read.
#ifndef TANVEX_APP_CONSOLE_H
#define TANVEX_APP_CONSOLE_H

#include <string_view>

namespace tanvex::app {

// Whether the program waits for a key before it ends: when the console is
// its own, no other process sharing it (Explorer started the program, by a
// double-click or a file dropped on it, and the window would close with the
// program), and it reads from and writes to that console. Started from a
// command prompt or a script, or with its input or output elsewhere, it
// never waits.
inline bool wait_before_closing(unsigned long processes_on_console,
                                bool input_is_console, bool output_is_console) {
  return processes_on_console == 1 && input_is_console && output_is_console;
}

#ifdef _WIN32
// Whether wait_before_closing says so for the program's console now: the
// window is the program's own.
bool window_is_own();

// Waits for a key where the window is the program's own, after saying so.
void keep_window_open();

// Writes `utf8`, a line for standard error, to the console as UTF-16, which
// shows a name in any script whatever the console's code page. False, having
// written nothing, where standard error is not a console: the UTF-8 bytes
// then go as they are.
bool write_to_console(std::string_view utf8);
#endif

}  // namespace tanvex::app

#endif  // TANVEX_APP_CONSOLE_H
