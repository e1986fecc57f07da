// tanvex: converts one map file, in place, to the SA frequency map.

#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "app/messages.h"
#include "app/replace.h"
#include "mapfile/reader.h"
#include "mapfile/table.h"
#include "mapfile/writer.h"
#include "plan/pairing.h"

namespace {

enum exit_status : int { success = 0, failure = 1, usage = 2 };

// Writes a console text. The console is the only place the program reports
// to, so a text that cannot be written there is lost; the exit status still
// tells the outcome.
void say(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
}

// How far a run has got: whether the map file is held in memory yet, which
// decides what running out of memory means to the user.
struct progress {
  bool held = false;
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

  if (argc < 2) {
    for (std::string_view text : messages::help) say(text);
    return success;
  }
  if (argc > 2) {
    say(messages::too_many);
    say(messages::for_help);
    return usage;
  }
  const app::path_char* const path = argv[1];

  app::map_file file;
  std::string bytes;
  if (!file.open(path) || !file.read_all(bytes)) {
    say(messages::not_located);
    return failure;
  }
  mapfile::map_table table;
  if (!mapfile::read_map(std::move(bytes), table)) {
    say(messages::rejected);
    return failure;
  }
  done.held = true;
  plan::pairrecords(table.line);
  const auto render = [&table](const mapfile::byte_sink& put) {
    return mapfile::render_map(table, put);
  };
  if (!app::replace_file(path, file, render)) {
    say(messages::not_written);
    return failure;
  }
  say(messages::updated);
  return success;
}

// Runs the program. Running out of memory ends the run like any other
// failure, with the file left as it was.
int run_guarded(int argc, const tanvex::app::path_char* const* argv) {
  namespace messages = tanvex::app::messages;
  progress done;
  try {
    return run(argc, argv, done);
  } catch (const std::bad_alloc&) {
    say(done.held ? messages::not_written : messages::not_located);
    return failure;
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
  return run_guarded(argc, argv);
}
#else
int main(int argc, char** argv) {
  return run_guarded(argc, argv);
}
#endif
