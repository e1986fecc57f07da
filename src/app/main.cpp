// tanvex: converts one map file, in place, to the SA frequency map.

#include <cstdio>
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

// The run sequence, from the command line to the last console text.
int run(int argc, const tanvex::app::path_char* const* argv) {
  using namespace tanvex;
  namespace messages = app::messages;
  // Every text reaches the console as soon as it is written. Without this,
  // stdout stays buffered and is flushed at the end.
  (void)std::setvbuf(stdout, nullptr, _IONBF, 0);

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

  std::string bytes;
  app::original_file original;
  if (!app::read_file(path, bytes, original)) {
    say(messages::not_located);
    return failure;
  }
  mapfile::map_table table;
  if (!mapfile::read_map(std::move(bytes), table)) {
    say(messages::rejected);
    return failure;
  }
  plan::pairrecords(table.line);
  const auto render = [&table](const mapfile::byte_sink& put) {
    return mapfile::render_map(table, put);
  };
  if (!app::replace_file(path, original, render)) {
    say(messages::not_written);
    return failure;
  }
  say(messages::updated);
  return success;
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
  return run(argc, argv);
}
#else
int main(int argc, char** argv) {
  return run(argc, argv);
}
#endif
