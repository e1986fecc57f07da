// What the command line asks of the program.
#ifndef TANVEX_APP_COMMAND_LINE_H
#define TANVEX_APP_COMMAND_LINE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rewrite/rewrite.h"

namespace tanvex::app {

using rewrite::path_char;

// The options, each as its long word and its short one (empty where it
// has none): the one list that the command line is read by, and that the
// help screen, the completion and the manual page are held to. The enum
// counts from 0, one value an option.
enum class option : std::uint8_t {
  help,
  version,
  backup,
  new_file,
  to_stdout,
  keep_date,
  force,
  dry_run,
  options_end,  // "--": every later word is a name
};
struct option_words {
  std::string_view word;
  std::string_view short_word;
  option what;
};
inline constexpr std::array<option_words, 9> options_table = {{
    {"--backup", "-b", option::backup},
    {"--new-file", "-n", option::new_file},
    {"--to-stdout", "-O", option::to_stdout},
    {"--keep-date", "-k", option::keep_date},
    {"--force", "-f", option::force},
    {"--dry-run", "", option::dry_run},
    {"--help", "-h", option::help},
    {"--version", "-V", option::version},
    {"--", "", option::options_end},
}};

struct command {
  enum class job : std::uint8_t {
    help,          // no word at all: the help screen alone
    help_options,  // --help: the help screen and the options
    version,
    convert,    // the map file, in place
    new_file,   // the map file into a new file, the map file left alone
    dry_run,    // the map file, in memory only
    to_stdout,  // the map file converted onto standard output, only read
    too_many,   // more map files than the job takes
    no_file,    // options, but no map file
    new_file_needs_two,
    // --backup, --new-file, --to-stdout or --dry-run with one another
    not_alone,
    // --keep-date with --to-stdout or --dry-run, which write no file
    no_date_to_keep,
  };
  job what = job::help;
  bool backup = false;
  // The file written keeps the modification time of the map file as read.
  bool keep_date = false;
  // A file that the conversion would damage, or one converted before, is
  // converted all the same.
  bool force = false;
  // Standard output is to carry the converted map (--to-stdout, or "-" as
  // the new file), even where the words go together no further: every
  // other text goes to standard error.
  bool map_to_stdout = false;
  // The map file names, as given: one, or two for new_file, or however many
  // were given for too_many.
  std::vector<const path_char*> files;

  // Whether the job reads a map file and converts it.
  bool converts() const {
    return what == job::convert || what == job::new_file ||
           what == job::dry_run || what == job::to_stdout;
  }
};

// Reads the words after the program's name. Only a word that is one of the
// options in full is taken as an option; every other word, and every word
// after "--", is a map file's name, so that a plain name always means what
// it did. "-" as the new file of --new-file is standard output, as with
// --to-stdout.
command command_of(int argc, const path_char* const* argv);

// Whether the last part of `path` is named like a map file: four
// characters, R, one or two more (the trunker program numbers sites from
// 0, so 1B27R0.TXT is one), and .txt, in any case.
bool named_like_a_map(const path_char* path);

// Whether the command line is a drop of several files on the program: two
// names or more, and no option.
bool several_names_alone(int argc, const path_char* const* argv);

}  // namespace tanvex::app

#endif  // TANVEX_APP_COMMAND_LINE_H
