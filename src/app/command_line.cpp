/*
 * Turns the program's words into one `command`: a single pass sorts each word into an option flag
 * or a file name, and a chain of tests, in which the first match wins, then picks the job or the
 * reason the words don't go together. Nothing is printed or opened here; a bad combination is just
 * another job value. `several_names_alone` reruns that parse and compares counts, while
 * `named_like_a_map` looks at a path's spelling alone.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace tanvex::app {

namespace {

// Whether `word` is `name`, character for character.
bool is(const path_char* word, std::string_view name) {
  std::size_t i = 0;
  // A word shorter than `name` stops the loop at its terminating 0, which differs from the name's
  // character there, so nothing past its end is read.
  for (; i < name.size(); ++i) {
    if (word[i] != static_cast<path_char>(name[i])) return false;
  }
  return word[i] == 0;
}

#ifdef _WIN32
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

// The character `c` in lower case, where it is an ASCII letter.
constexpr path_char lower(path_char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<path_char>(c - 'A' + 'a') : c;
}

}  // namespace

bool named_like_a_map(const path_char* path) {
  std::size_t start = 0;
  std::size_t size = 0;
  for (; path[size] != 0; ++size) {
    const path_char c = path[size];
    if (c == '/' || (on_windows && (c == '\\' || c == ':'))) start = size + 1;
  }
  const path_char* const name = path + start;
  const std::size_t length = size - start;
  constexpr std::size_t before_r = 4;
  // Four characters, R, one or two more and ".txt" make 10 or 11. This test also keeps the
  // indexing below inside the name: in 1B27R0.TXT, `ending` starts at index 6.
  if (length != 10 && length != 11) return false;
  const path_char* const ending = name + length - 4;
  return lower(name[before_r]) == 'r' && ending[0] == '.' &&
         lower(ending[1]) == 't' && lower(ending[2]) == 'x' &&
         lower(ending[3]) == 't';
}

bool several_names_alone(int argc, const path_char* const* argv) {
  const command asked = command_of(argc, argv);
  // A word taken as an option, "--" among them, is no file's.
  return argc > 2 && asked.files.size() == static_cast<std::size_t>(argc - 1);
}

command command_of(int argc, const path_char* const* argv) {
  using job = command::job;
  command asked;
  if (argc < 2) return asked;
  // Which options were given, in the order of the options' enum.
  std::array<bool, options_table.size()> given{};
  const auto asked_for = [&given](option what) {
    return given[static_cast<std::size_t>(what)];
  };
  // Notes the option that `word` is: false where it is none.
  const auto take = [&given](const path_char* word) {
    const auto found = std::find_if(
        options_table.begin(), options_table.end(),
        [word](const option_words& each) {
          return is(word, each.word) ||
                 (!each.short_word.empty() && is(word, each.short_word));
        });
    if (found != options_table.end()) {
      // Indexed by the enum's value, not the table's position: the two orders differ.
      given[static_cast<std::size_t>(found->what)] = true;
      return true;
    }
    // On Windows /? asks for help too, as its own commands take it.
    if (on_windows && is(word, "/?")) {
      given[static_cast<std::size_t>(option::help)] = true;
      return true;
    }
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    // Once "--" is seen, `take` is no longer called, so in "-- -f" the second word is a file name,
    // as a second "--" would be.
    if (asked_for(option::options_end) || !take(argv[i])) {
      asked.files.push_back(argv[i]);
    }
  }
  const bool help = asked_for(option::help);
  const bool version = asked_for(option::version);
  const bool new_file = asked_for(option::new_file);
  const bool dry_run = asked_for(option::dry_run);
  const bool to_stdout = asked_for(option::to_stdout);
  asked.backup = asked_for(option::backup);
  asked.keep_date = asked_for(option::keep_date);
  asked.force = asked_for(option::force);
  const std::size_t wanted = new_file ? 2 : 1;
  // Worked out before the chain, so that it holds for refused command lines too, and before "-" is
  // popped from the names.
  asked.map_to_stdout = to_stdout || (new_file && !asked.files.empty() &&
                                      is(asked.files.back(), "-"));
  if (help) {
    asked.what = job::help_options;
  } else if (version) {
    asked.what = job::version;
  } else if ((asked.backup ? 1 : 0) + (new_file ? 1 : 0) + (dry_run ? 1 : 0) +
                 (to_stdout ? 1 : 0) >
             1) {
    asked.what = job::not_alone;
  } else if (asked.keep_date && (dry_run || to_stdout)) {
    asked.what = job::no_date_to_keep;
  } else if (asked.files.empty()) {
    asked.what = job::no_file;
  } else if (new_file && asked.files.size() != wanted) {
    // One name or three both end here, so the branches below can count on exactly two.
    asked.what = job::new_file_needs_two;
  } else if (asked.files.size() > wanted) {
    asked.what = job::too_many;
  } else if (new_file && is(asked.files.back(), "-")) {
    // The earlier date test saw only --to-stdout, so "-" needs its own. Popping it leaves the map
    // file alone in `files`.
    asked.what = asked.keep_date ? job::no_date_to_keep : job::to_stdout;
    asked.files.pop_back();
  } else if (new_file) {
    asked.what = job::new_file;
  } else if (to_stdout) {
    asked.what = job::to_stdout;
  } else {
    asked.what = dry_run ? job::dry_run : job::convert;
  }
  return asked;
}

}  // namespace tanvex::app
