// tanvex: converts one map file, in place, to the SA frequency map.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "app/messages.h"
#include "app/replace.h"
#include "mapfile/writer.h"
#include "plan/convert.h"

namespace {

enum exit_status : int { success = 0, failure = 1, usage = 2 };

// Writes a console text. The console is the only place the program reports
// to, so a text that cannot be written there is lost; the exit status still
// tells the outcome.
void say(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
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
  if (!file.open(path)) {
    say(messages::not_located);
    return failure;
  }
  // Both passes read the file that was opened, a mebibyte at a time, or in
  // one piece when it is smaller.
  const plan::byte_source source = [&file](std::uint64_t offset, char* buffer,
                                           std::size_t size) {
    return file.read_at(offset, buffer, size);
  };
  const auto piece = static_cast<std::size_t>(
      std::min<std::uint64_t>(file.opened_size() + 1, std::uint64_t{1} << 20));
  plan::map_scan scan(file.opened_size());
  switch (plan::scan_map(source, piece, scan)) {
    case plan::scanned::read_failed:
      say(messages::not_located);
      return failure;
    case plan::scanned::rejected:
      say(messages::rejected);
      return failure;
    case plan::scanned::accepted:
      break;
  }
  done.scanned = true;
  const auto render = [&](const mapfile::byte_sink& put) {
    return plan::render_map(source, piece, scan, put);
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
    say(done.scanned ? messages::not_written : messages::not_located);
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
