// tanvex: converts one map file, in place, to the SA frequency map.
//
// The run: the command line answered, or the map file opened, read through
// once, and then one of four endings: counted (--dry-run), written to
// standard output (--to-stdout), written to a new file (--new-file), or
// converted in place.

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/console.h"
#include "app/jobs.h"
#include "messages/messages.h"
#include "plan/convert.h"
#include "rewrite/rewrite.h"

namespace {

using namespace tanvex;
using app::console;
using app::path_char;
using job = app::command::job;

// The system's error code for want of memory.
#ifdef _WIN32
constexpr unsigned long no_memory = 8;  // ERROR_NOT_ENOUGH_MEMORY
#else
constexpr unsigned long no_memory = ENOMEM;
#endif

// How far a run has got, which decides what running out of memory means to
// the user: the file being worked on, and whether it has been read through
// once by a run that writes.
struct progress {
  const path_char* path = nullptr;
  bool scanned = false;
  bool dry = false;
};

// The run sequence, from the command line to the last console text.
int run(int argc, const path_char* const* argv, progress& done, console& out) {
  namespace messages = tanvex::messages;
  const app::command asked = app::command_of(argc, argv);
  // Standard output carries the converted map alone, and nothing where the
  // words asked for the map there and do not go together; the help screen
  // and the version, asked for, are the output.
  if (asked.map_to_stdout && asked.what != job::help_options &&
      asked.what != job::version) {
    out.texts_to_errors();
  }
  if (!asked.converts()) return app::answer(asked, out);

  const path_char* const path = asked.files.front();
  done.path = path;
  rewrite::opened_file file;
  rewrite::failure not_opened;
  if (!file.open(path, not_opened)) {
    return out.fail(messages::not_located, path, not_opened);
  }
  // The map never goes into the file it is read from.
  if (asked.what == job::to_stdout && rewrite::output_is_file(file)) {
    return out.fail(messages::not_written, path, messages::output_is_file);
  }
  // Both passes read the file that was opened.
  app::file_reads reads(file);
  plan::conversion converting(reads.source(), file.opened_size());
  switch (converting.scan()) {
    case plan::scanned::read_failed:
      return out.fail(messages::not_located, path, reads.failed());
    case plan::scanned::rejected:
      return out.fail(messages::rejected, path,
                      messages::rejection_text(converting.why_rejected()));
    case plan::scanned::accepted:
      break;
  }
  done.scanned = true;
  done.dry = asked.what == job::dry_run || asked.what == job::to_stdout;
  // The conversion writes the map's frequencies and folds, and nothing else
  // of the file, unless the user says so.
  const rewrite::date dated =
      asked.keep_date ? rewrite::date::kept : rewrite::date::of_writing;
  if (!asked.force && (converting.damaged() || converting.converted_before())) {
    // A file that another run is converting in place holds part of that
    // run's text: the other run is what the user is told of.
    rewrite::failure held;
    if (asked.what == job::convert &&
        !rewrite::check_replace(path, file, rewrite::new_text::same, held) &&
        held.what == rewrite::failure::kind::busy) {
      return out.fail(messages::not_written, path, held);
    }
    if (!converting.damaged()) {
      return app::leave_converted(asked, converting, file, reads, dated, out);
    }
    const int refused = app::refuse_damaged(converting, path, out);
    // A window of the program's own, for a file dropped on it, asks.
    if (!app::asked_anyway(out)) return refused;
  }
  const rewrite::content write = app::second_pass(converting, reads, path);

  if (asked.what == job::dry_run) {
    return app::dry_run(converting, file, write, path, out);
  }
  if (asked.what == job::to_stdout) {
    return app::to_stdout(converting, write, path, out);
  }
  if (asked.what == job::new_file) {
    done.path = asked.files.back();
    return app::write_new(converting, file, write, path, done.path, dated, out);
  }
  return app::convert(converting, file, write, path, asked.backup, dated, out);
}

// Runs the program. Running out of memory ends the run like any other
// failure, with the file left as it was.
int run_guarded(int argc, const path_char* const* argv) {
  namespace messages = tanvex::messages;
#ifndef _WIN32
  // A console that has gone, or a file size limit, makes a write fail, and
  // the program goes on to its outcome rather than dying part way.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
  console out;
  progress done;
  try {
    return run(argc, argv, done, out);
  } catch (const std::bad_alloc&) {
    const std::string reason = rewrite::system_text(no_memory);
    if (done.path == nullptr) {
      out.tell_line(reason);
      return app::exit_failed;
    }
    // Only a run that writes has got as far as writing once it has read the
    // file through.
    return out.fail(done.scanned && !done.dry ? messages::not_written
                                              : messages::not_located,
                    done.path, std::string_view(reason));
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

namespace {

// A drop of several files on the program starts it with their names alone,
// in a window of its own: each file named like a map file is converted in
// turn, its outcome, notes and question shown as for one, and any other
// file (a backup selected with the rest) is passed over and named. The
// window waits for one key at the end. The exit status is the last
// failure's, or success.
int run_dropped(int argc, wchar_t** argv) {
  int status = app::exit_ok;
  for (int i = 1; i < argc; ++i) {
    if (!app::named_like_a_map(argv[i])) {
      console().tell(argv[i], tanvex::messages::passed_over);
      continue;
    }
    const std::array<const wchar_t*, 2> one = {argv[0], argv[i]};
    const int ran = run_guarded(2, one.data());
    if (ran != app::exit_ok) status = ran;
  }
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int status = tanvex::app::several_names_alone(argc, argv) &&
                             tanvex::app::window_is_own()
                         ? run_dropped(argc, argv)
                         : run_guarded(argc, argv);
  tanvex::rewrite::let_held_signals_through();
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
