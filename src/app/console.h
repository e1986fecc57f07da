// The console: the texts the program writes on standard output, and the
// lines on standard error that say why; and, on Windows, the window that
// Explorer opens.
#ifndef TANVEX_APP_CONSOLE_H
#define TANVEX_APP_CONSOLE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mapfile/format.h"
#include "messages/messages.h"
#include "rewrite/rewrite.h"

namespace tanvex::app {

using rewrite::path_char;

// The exit status: done, failed (the file was refused or not written), or
// a command line the program does not take.
enum exit_status : int { exit_ok = 0, exit_failed = 1, exit_usage = 2 };

// The reason for a failure at the file's edge, as standard error gives it.
std::string reason_of(const rewrite::failure& why);

// "1 record", "2 records".
std::string counted(std::uint64_t count, std::string_view thing);

// Writes to the console. The console is the only place the program reports
// to, so a text that cannot be written there is lost; the exit status still
// tells the outcome.
class console {
 public:
  // Every text reaches the console as soon as it is written.
  console();

  // Writes a console text to standard output, or to standard error once
  // texts_to_errors() has been called.
  void say(std::string_view text);

  // Sends the console texts to standard error from now on, and readies
  // standard output for a converted map's bytes, as they are (on Windows,
  // in binary mode, so that no CR is added before an LF).
  void texts_to_errors();

  // Writes a piece of a converted map to standard output. False, with `why`
  // the system's failure and naming standard output, where it cannot be
  // written.
  static bool put_map(std::string_view piece, rewrite::failure& why);

  // Writes a line to standard error: "tanvex: " and `text`. The console
  // texts mostly end inside a line: where standard output and standard error
  // are the same terminal, the line starts a line of its own.
  void tell_line(std::string_view text) const;

  // Writes "tanvex: NAME: reason" to standard error.
  void tell(const path_char* path, std::string_view reason) const;

  // Ends a run that failed: its console text, and why on standard error, on
  // a line named by the file the failure is about (`path`, unless the
  // failure names another). Returns the exit status.
  int fail(std::string_view text, const path_char* path,
           const rewrite::failure& why);
  int fail(std::string_view text, const path_char* path,
           std::string_view reason);

  // Ends a run whose command line the program does not take: where to find
  // help, and why, on standard error.
  int usage_error(std::string_view reason);

  // Tells what became of the original where the file itself was written
  // part way.
  void tell_original(const path_char* path, const rewrite::failure& why) const;

  // Tells what the rewrite could not keep or left behind; `replaced` says
  // whether it replaced the file's text, which the copies a stopped run
  // left are then told against.
  void tell_remarks(const path_char* path, const rewrite::remarks& told,
                    bool replaced) const;

  // Tells the first of the notes on the map file's lines, `found` in all,
  // and how many more there are, of a conversion made or refused.
  void tell_notes(const path_char* path,
                  const std::vector<mapfile::note>& notes, std::uint64_t found,
                  messages::tense told = messages::tense::made) const;

 private:
  // Mutable, as telling a line closes the line a text left open.
  mutable bool line_left_open_ = false;
  bool texts_to_errors_ = false;
};

// `text` with each control character (C0, DEL, and C1 as UTF-8 holds it)
// written as a backslash and its octal code, as ls -b shows a name, or as
// \n, \t and their kind: a name from outside, such as a file's, never
// moves the cursor, sets a window's title or clears the screen.
std::string escaped(std::string_view text);

// Where the console window is the program's own (a file dropped on the
// program), asks whether to convert a file that the conversion would damage
// as it stands all the same, and says whether the answer was yes. False
// everywhere else: there the user says so with -f.
bool asked_anyway(console& out);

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

// The two streams the program writes to.
enum class stream : std::uint8_t { output, errors };

// The console's parts that each system does its own way
// (console_posix.cpp, console_windows.cpp):

// Writes `utf8`, a text for standard output or standard error; on Windows
// to a console as UTF-16, which shows a name in any script whatever the
// console's code page, and elsewhere as the bytes they are. What a stream
// that has gone does not take is lost.
void write_text(stream to, std::string_view utf8);

// Whether standard output and standard error reach the reader as one: the
// same terminal, or one file or pipe that both go to (2>&1).
bool one_destination();

// Standard output takes the bytes of a map as they are: on Windows no
// CR LF is made of a LF.
void output_as_bytes();

#ifdef _WIN32
// Whether wait_before_closing says so for the program's console now: the
// window is the program's own.
bool window_is_own();

// Waits for a key where the window is the program's own, after saying so.
void keep_window_open();
#endif

}  // namespace tanvex::app

#endif  // TANVEX_APP_CONSOLE_H
