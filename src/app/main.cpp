// tanvex: converts one map file, in place, to the SA frequency map.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "app/console.h"
#include "app/messages.h"
#include "app/replace.h"
#include "mapfile/writer.h"
#include "plan/convert.h"

namespace {

enum exit_status : int { success = 0, failure = 1, usage = 2 };

// The system's error code for want of memory.
#ifdef _WIN32
constexpr unsigned long no_memory = 8;  // ERROR_NOT_ENOUGH_MEMORY
#else
constexpr unsigned long no_memory = ENOMEM;
#endif

// Writes a console text. The console is the only place the program reports
// to, so a text that cannot be written there is lost; the exit status still
// tells the outcome.
void say(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
}

// Writes the reason for a failure to standard error, as one line:
// "tanvex: NAME: reason".
void tell(const tanvex::app::path_char* path, std::string_view reason) {
  namespace messages = tanvex::app::messages;
  std::string line(messages::program_name);
  line.append(": ").append(tanvex::app::shown_name(path)).append(": ");
  line.append(reason).append("\n");
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

// Ends a run that failed: its console text, and why on standard error.
int fail(std::string_view text, const tanvex::app::path_char* path,
         std::string_view reason) {
  say(text);
  tell(path, reason);
  return failure;
}

// The reason for a failure at the file's edge.
std::string reason_of(const tanvex::app::failure& why) {
  namespace messages = tanvex::app::messages;
  using kind = tanvex::app::failure::kind;
  switch (why.what) {
    case kind::not_regular:
      return std::string(messages::not_regular);
    case kind::changed:
      return std::string(messages::changed);
    case kind::moved:
      return std::string(messages::moved);
    case kind::no_copy:
    case kind::no_copy_in:
      return std::string(why.what == kind::no_copy ? messages::no_copy
                                                   : messages::no_copy_in) +
             why.path + ": " + tanvex::app::system_text(why.code);
    case kind::system:
      break;
  }
  return tanvex::app::system_text(why.code);
}

// Tells, on standard error, what became of the original where the file
// itself was written part way.
void tell_original(const tanvex::app::path_char* path,
                   const tanvex::app::failure& why) {
  namespace messages = tanvex::app::messages;
  using original = tanvex::app::failure::original;
  switch (why.left) {
    case original::untouched:
      return;
    case original::written_back:
      tell(path, messages::written_back);
      return;
    case original::kept:
      tell(path, std::string(messages::kept_in) + why.path);
      return;
  }
}

// Tells, on standard error, what the rewrite could not keep or left behind.
void tell_remarks(const tanvex::app::path_char* path,
                  const tanvex::app::remarks& told) {
  namespace messages = tanvex::app::messages;
  constexpr unsigned setuid = 04000;
  constexpr unsigned setgid = 02000;
  switch (told.lost_mode_bits & (setuid | setgid)) {
    case setuid:
      tell(path, messages::setuid_lost);
      break;
    case setgid:
      tell(path, messages::setgid_lost);
      break;
    case setuid | setgid:
      tell(path, messages::both_lost);
      break;
    default:
      break;
  }
  if (!told.copy_left.empty()) {
    tell(path, std::string(messages::copy_left) + told.copy_left);
  }
}

// The options a user of such a tool expects, checked before the one word is
// taken as a file name. A file of such a name is converted as ./-h.
enum class option { none, help, version };

option option_of(const tanvex::app::path_char* word) {
  const auto is = [word](std::string_view name) {
    std::size_t i = 0;
    for (; i < name.size(); ++i) {
      if (word[i] != static_cast<tanvex::app::path_char>(name[i])) return false;
    }
    return word[i] == 0;
  };
  if (is("--help") || is("-h")) return option::help;
#ifdef _WIN32
  if (is("/?")) return option::help;
#endif
  if (is("--version") || is("-V")) return option::version;
  return option::none;
}

// How far a run has got: whether the map file has been read through once,
// which decides what running out of memory means to the user.
struct progress {
  bool scanned = false;
};

// The run sequence, from the command line to the last console text.
int run(int argc, const tanvex::app::path_char* const* argv, progress& done) {
  using namespace tanvex;
  namespace messages = app::messages;
  // Every text reaches the console as soon as it is written. Without this,
  // stdout stays buffered and is flushed at the end.
  (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
#ifndef _WIN32
  // A console that has gone, or a file size limit, makes a write fail, and
  // the program goes on to its outcome rather than dying part way.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
#endif

  const option asked = argc == 2 ? option_of(argv[1]) : option::none;
  if (argc < 2 || asked == option::help) {
    for (std::string_view text : messages::help) say(text);
    return success;
  }
  if (asked == option::version) {
    say(messages::version);
    return success;
  }
  if (argc > 2) {
    say(messages::too_many);
    say(messages::for_help);
    return usage;
  }
  const app::path_char* const path = argv[1];

  app::map_file file;
  if (!file.open(path)) {
    return fail(messages::not_located, path, reason_of(file.why));
  }
  // Both passes read the file that was opened.
  plan::conversion converting(
      [&file](std::uint64_t offset, char* buffer, std::size_t size) {
        return file.read_at(offset, buffer, size);
      },
      file.opened_size());
  switch (converting.scan()) {
    case plan::scanned::read_failed:
      return fail(messages::not_located, path, reason_of(file.why));
    case plan::scanned::rejected:
      return fail(messages::rejected, path,
                  messages::rejection_text(converting.why_rejected()));
    case plan::scanned::accepted:
      break;
  }
  done.scanned = true;
  const auto render = [&converting](const mapfile::byte_sink& put) {
    return converting.render(put);
  };
  app::remarks told;
  const bool replaced = app::replace_file(path, file, render, told);
  if (replaced) {
    say(messages::updated);
  } else {
    tell_original(path, file.why);
    (void)fail(messages::not_written, path, reason_of(file.why));
  }
  tell_remarks(path, told);
#ifndef _WIN32
  app::let_held_signals_through();
#endif
  return replaced ? success : failure;
}

// Runs the program. Running out of memory ends the run like any other
// failure, with the file left as it was.
int run_guarded(int argc, const tanvex::app::path_char* const* argv) {
  namespace messages = tanvex::app::messages;
  progress done;
  try {
    return run(argc, argv, done);
  } catch (const std::bad_alloc&) {
    return fail(done.scanned ? messages::not_written : messages::not_located,
                argv[1], tanvex::app::system_text(no_memory));
  }
}

}  // namespace

#ifdef _WIN32
// The C runtime splits the command line into words (blanks and tabs part
// them, a stretch in double quotes is one word) and, with this set to 0,
// expands no wildcards. The words come in UTF-16, so a file name in any
// script reaches the file as typed.
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t** argv) {
  const int status = run_guarded(argc, argv);
  tanvex::app::keep_window_open();
  return status;
}
#else
int main(int argc, char** argv) {
  return run_guarded(argc, argv);
}
#endif
