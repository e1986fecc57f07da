// tanvex: converts one map file, in place, to the SA frequency map.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "app/command_line.h"
#include "app/console.h"
#include "app/messages.h"
#include "mapfile/writer.h"
#include "plan/convert.h"
#include "rewrite/rewrite.h"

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
//
// The console texts mostly end inside a line. Where standard output and
// standard error are the same terminal, a line on standard error would run on
// from there, so it starts a line of its own.
bool line_left_open = false;

void say(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
  if (!text.empty()) line_left_open = text.back() != '\n';
}

bool both_on_a_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0 && _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDOUT_FILENO) != 0 && isatty(STDERR_FILENO) != 0;
#endif
}

// Writes a line to standard error: "tanvex: " and `text`.
void tell_line(std::string_view text) {
  namespace messages = tanvex::app::messages;
  std::string line;
  if (line_left_open && both_on_a_terminal()) line.push_back('\n');
  line.append(messages::program_name).append(": ").append(text).append("\n");
#ifdef _WIN32
  if (tanvex::app::write_to_console(line)) return;
#endif
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

// Writes the reason for a failure to standard error, as one line:
// "tanvex: NAME: reason".
void tell(const tanvex::rewrite::path_char* path, std::string_view reason) {
  tell_line(tanvex::rewrite::shown_name(path).append(": ").append(reason));
}

// The reason for a failure at the file's edge.
std::string reason_of(const tanvex::rewrite::failure& why) {
  namespace messages = tanvex::app::messages;
  using kind = tanvex::rewrite::failure::kind;
  switch (why.what) {
    case kind::not_regular:
      return std::string(messages::not_regular);
    case kind::changed:
      return std::string(messages::changed);
    case kind::moved:
      return std::string(messages::moved);
    case kind::busy:
      return std::string(messages::busy);
    case kind::dangling_link:
      return std::string(messages::dangling_link);
    case kind::no_copy:
    case kind::no_copy_in:
      return std::string(why.what == kind::no_copy ? messages::no_copy
                                                   : messages::no_copy_in) +
             why.place + ": " + tanvex::rewrite::system_text(why.code);
    case kind::backup_not_regular:
      return std::string(messages::backup_not_regular) + why.place;
    case kind::no_backup:
      return std::string(messages::no_backup) + why.place + ": " +
             tanvex::rewrite::system_text(why.code);
    case kind::backup_append_only:
      return std::string(messages::backup_append_only);
    case kind::same_file:
      return std::string(messages::same_file);
    case kind::folder:
      return std::string(messages::folder);
    case kind::read_only:
      return std::string(messages::read_only);
    case kind::held_for_writing:
      return std::string(messages::held_for_writing);
    case kind::backup_name_too_long:
      return std::string(messages::backup_name_too_long);
    case kind::system:
      break;
  }
  return tanvex::rewrite::system_text(why.code);
}

// Ends a run that failed: its console text, and why on standard error, on a
// line named by the file the failure is about.
int fail(std::string_view text, const tanvex::rewrite::path_char* path,
         const tanvex::rewrite::failure& why) {
  say(text);
  if (why.about.empty()) {
    tell(path, reason_of(why));
  } else {
    tell_line(why.about + ": " + reason_of(why));
  }
  return failure;
}

// Ends a run that failed for a reason of the program's own.
int fail(std::string_view text, const tanvex::rewrite::path_char* path,
         std::string_view reason) {
  say(text);
  tell(path, reason);
  return failure;
}

// Tells, on standard error, what became of the original where the file
// itself was written part way.
void tell_original(const tanvex::rewrite::path_char* path,
                   const tanvex::rewrite::failure& why) {
  namespace messages = tanvex::app::messages;
  using original = tanvex::rewrite::failure::original;
  switch (why.left) {
    case original::untouched:
      return;
    case original::written_back:
      tell(path, messages::written_back);
      return;
    case original::kept:
      tell(path, std::string(messages::kept_in) + why.kept_in);
      return;
  }
}

// Tells, on standard error, what the rewrite could not keep or left behind.
void tell_remarks(const tanvex::rewrite::path_char* path,
                  const tanvex::rewrite::remarks& told) {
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
  if (!told.backup_kept.empty()) {
    tell_line(told.backup_kept + ": " + std::string(messages::backup_kept));
  }
  if (told.backup_missed) {
    const tanvex::rewrite::failure& missed = *told.backup_missed;
    tell_line(missed.about + ": " + reason_of(missed) +
              std::string(messages::original_kept_in) + missed.kept_in);
  }
}

// How far a run has got: whether the map file has been read through once,
// which decides what running out of memory means to the user.
struct progress {
  bool scanned = false;
  bool dry = false;  // a dry run, which never writes
  const tanvex::rewrite::path_char* path = nullptr;  // the file being worked on
};

// Ends a run whose command line the program does not take: where to find
// help, and why, on standard error.
int usage_error(std::string_view reason) {
  namespace messages = tanvex::app::messages;
  say(messages::for_help);
  tell_line(reason);
  return usage;
}

// "1 record", "2 records".
std::string counted(std::uint64_t count, std::string_view thing) {
  std::string text = std::to_string(count);
  text.append(" ").append(thing);
  if (count != 1) text += 's';
  return text;
}

// The second pass into nothing, counting: what a dry run says in place of the
// console text.
int dry_run(const tanvex::plan::conversion& converting,
            const tanvex::rewrite::content& write,
            const tanvex::rewrite::path_char* path) {
  namespace messages = tanvex::app::messages;
  tanvex::rewrite::failure why;
  if (!write([](std::string_view) { return true; }, why)) {
    return fail(messages::not_located, path, why);
  }
  const std::uint64_t read = converting.records();
  const std::uint64_t folded = converting.folded();
  say(counted(read, "record") + " read, " + counted(folded, "pair") +
      " folded, " + counted(read - folded, "record") + " would be written\n");
  return success;
}

// The run sequence, from the command line to the last console text.
int run(int argc, const tanvex::rewrite::path_char* const* argv,
        progress& done) {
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

  const app::command asked = app::command_of(argc, argv);
  using job = app::command::job;
  switch (asked.what) {
    case job::help:
    case job::help_options:
      for (std::string_view text : messages::help) say(text);
      if (asked.what == job::help_options) say(messages::options);
#ifdef _WIN32
      if (asked.what == job::help && app::window_is_own()) {
        say(messages::drop_a_file);
      }
#endif
      return success;
    case job::version:
      say(messages::version);
      return success;
    case job::too_many:
      say(messages::too_many);
      say(messages::for_help);
      tell_line(std::string(messages::one_at_a_time) +
                std::to_string(asked.files.size()) +
                std::string(messages::were_given));
      return usage;
    case job::no_file:
      return usage_error(messages::no_file);
    case job::new_file_needs_two:
      return usage_error(messages::new_file_needs);
    case job::not_alone:
      return usage_error(messages::alone);
    case job::convert:
    case job::new_file:
    case job::dry_run:
      break;
  }
  const rewrite::path_char* const path = asked.files.front();
  done.path = path;
  done.dry = asked.what == job::dry_run;

  rewrite::opened_file file;
  rewrite::failure why;
  if (!file.open(path, why)) {
    return fail(messages::not_located, path, why);
  }
  // Both passes read the file that was opened.
  rewrite::failure unread;
  plan::conversion converting(
      [&](std::uint64_t offset, char* buffer, std::size_t size) {
        return file.read_at(offset, buffer, size, unread);
      },
      file.opened_size());
  switch (converting.scan()) {
    case plan::scanned::read_failed:
      return fail(messages::not_located, path, unread);
    case plan::scanned::rejected:
      return fail(messages::rejected, path,
                  messages::rejection_text(converting.why_rejected()));
    case plan::scanned::accepted:
      break;
  }
  done.scanned = true;
  // The second pass, into whatever takes the new text.
  const auto render = [&](const rewrite::piece_sink& put,
                          rewrite::failure& stopped) {
    switch (converting.render(put)) {
      case plan::rendered::done:
        return true;
      case plan::rendered::refused:
        break;  // the sink knows why
      case plan::rendered::read_failed:
        stopped = unread;
        stopped.about = rewrite::shown_name(path);
        break;
      case plan::rendered::changed:
        stopped = rewrite::failure::because(rewrite::failure::kind::changed);
        break;
    }
    return false;
  };
  if (asked.what == job::dry_run) return dry_run(converting, render, path);
  if (asked.what == job::new_file) {
    const rewrite::path_char* const out = asked.files.back();
    done.path = out;
    rewrite::remarks told;
    if (!rewrite::write_new_file(out, file, render, told, why)) {
      tell_original(out, why);
      return fail(messages::not_written, out, why);
    }
    say(messages::updated);
    tell_remarks(out, told);
    return success;
  }
  // A second run with a backup would keep the converted file as the
  // original: a backup that is there stays as it is where the map file
  // reads as a converted one.
  rewrite::backup kept = rewrite::backup::none;
  if (asked.backup) {
    kept = converting.plan_zero() ? rewrite::backup::keep_older
                                  : rewrite::backup::replace_older;
  }
  rewrite::remarks told;
  const bool replaced =
      rewrite::replace_file(path, file, render, told, why, kept);
  if (replaced) {
    say(messages::updated);
  } else {
    tell_original(path, why);
    (void)fail(messages::not_written, path, why);
  }
  tell_remarks(path, told);
  return replaced ? success : failure;
}

// Runs the program. Running out of memory ends the run like any other
// failure, with the file left as it was.
int run_guarded(int argc, const tanvex::rewrite::path_char* const* argv) {
  namespace messages = tanvex::app::messages;
  progress done;
  try {
    return run(argc, argv, done);
  } catch (const std::bad_alloc&) {
    const std::string reason = tanvex::rewrite::system_text(no_memory);
    if (done.path == nullptr) {
      tell_line(reason);
      return failure;
    }
    // Only a run that writes has got as far as writing once it has read the
    // file through.
    return fail(done.scanned && !done.dry ? messages::not_written
                                          : messages::not_located,
                done.path, reason);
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
  const int status = run_guarded(argc, argv);
  // A terminating signal held back while a file was put in place ends the
  // program now, whatever the job, once its outcome has been told.
  tanvex::rewrite::let_held_signals_through();
  return status;
}
#endif
