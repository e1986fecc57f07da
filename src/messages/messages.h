// Every text that the program writes to the console, and that the web page
// shows in its words, exactly as it is written: the word list of both front
// ends.
#ifndef TANVEX_MESSAGES_MESSAGES_H
#define TANVEX_MESSAGES_MESSAGES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mapfile/format.h"

namespace tanvex::messages {

#define TANVEX_CREDIT "                                  "

// The help screen, written when the program is run without an argument.
inline constexpr std::array<std::string_view, 7> help = {
    "\n\n                       SA TANVEX program \n\n",
    "\n" TANVEX_CREDIT "TANVEX version " TANVEX_VERSION "\n",
    TANVEX_CREDIT "Converts trunker frequency maps\n",
    TANVEX_CREDIT "to the SA channel plan\n",
    TANVEX_CREDIT "Free software under the MIT licence\n\n",
    "\n Designed to update trunker frequency maps to the one used in SA.\n"
    " Use the command line arguments to enter the trunker file you want "
    "converted. \n"
    " ie TANVEX ????R??.txt \n\n",
    "\n This may not be the full frequency map but it seems to work for \n"
    " both voice and control channels. \n",
};

#undef TANVEX_CREDIT

// Written after the help screen for --help, -h or /? (on Windows).
inline constexpr std::string_view options =
    "\n Options:\n"
    "  -b, --backup           keep the original beside the file, as NAME.bak\n"
    "                         (NAME.bak.1, NAME.bak.2, ... where it is taken)\n"
    "  -n, --new-file IN OUT  leave IN as it is and write the converted map\n"
    "                         to OUT\n"
    "  -O, --to-stdout FILE   write the converted map to standard output, and\n"
    "                         leave FILE as it is (as -n FILE - does)\n"
    "  -k, --keep-date        the file written keeps the map file's date\n"
    "  -f, --force            convert a file that the conversion would\n"
    "                         change more than its map of, or that was\n"
    "                         converted before\n"
    "      --dry-run          convert in memory only, write nothing, and say\n"
    "                         how many records would be written\n"
    "  -h, --help             show this screen\n"
    "  -V, --version          show the version\n"
    "      --                 take every later word as a file name\n";

// Written on Windows after the help screen when the window is the program's
// own: it was started from Explorer with no file.
inline constexpr std::string_view drop_a_file =
    "\n Drop a map file on tanvex.exe to convert it.\n";

// Written for --version or -V.
inline constexpr std::string_view version =
    "tanvex " TANVEX_VERSION
    "\n"
    "Free software under the MIT licence: there is no warranty.\n";

// Written, one after the other, when more than one argument is given.
inline constexpr std::string_view too_many = "\nToo many command line inputs";
inline constexpr std::string_view for_help = "\nFor help enter  TANVEX";

// The named file cannot be opened and read as a regular file.
inline constexpr std::string_view not_located = "The file can not be located";

// The file's header is not that of a map file; the file is left as it was.
inline constexpr std::string_view rejected =
    "\n\n\n The file was not updated it did not seem to be a ????R??.txt "
    "file \n\n\n";

// The converted file could not be put in place; the file is left as it was.
inline constexpr std::string_view not_written =
    "\n\n\n The file was not updated it could not be written \n\n\n";

// The converted file is in place.
inline constexpr std::string_view updated =
    "\n\n                The file was updated to the SA frequency map\n\n";

// The converted map is in the new file `name`; the map file is as it was.
inline std::string new_file_written(std::string_view name) {
  return "\n\n                The new file " + std::string(name) +
         " was written with the SA frequency map\n\n";
}

// The reasons written to standard error, after the program's name and the
// file's, beside a failure's console text, where no system call's own text
// says it.
inline constexpr std::string_view not_regular = "not a regular file";
inline constexpr std::string_view same_file =
    "the new file would be the map file itself";
// After the name in the way.
inline constexpr std::string_view in_the_way =
    "this name, which the new text takes for a moment before it takes the "
    "file's place, is taken: move the file away, then run again";
inline constexpr std::string_view folder = "is a folder";
inline constexpr std::string_view read_only = "has the read-only attribute";
inline constexpr std::string_view held_for_writing =
    "another program has the file open for writing";
inline constexpr std::string_view held_open =
    "another program has the file open, which keeps it from being replaced";
inline constexpr std::string_view write_protected =
    "the disk is write-protected";
inline constexpr std::string_view no_new_files =
    "the folder does not let new files be made";
// After the backup's name.
inline constexpr std::string_view backup_name_too_long =
    "this name would be longer than a name may be";
// No backup could be made in the directory `dir`, for the system's
// `reason`.
inline std::string no_backup(std::string_view dir, std::string_view reason) {
  return "no backup of the original could be made in " + std::string(dir) +
         ": " + std::string(reason);
}
// After the backup's name.
inline constexpr std::string_view backup_append_only =
    "cannot be made in a directory that keeps every name given in it";
inline constexpr std::string_view busy = "another run is converting this file";
inline constexpr std::string_view locked =
    "another program holds a lock on the file";
// No lock can be had, for the system's `reason`.
inline std::string no_lock(std::string_view reason) {
  return "the file must be written into, which is done only under a lock, "
         "and none can be had: " +
         std::string(reason);
}
inline constexpr std::string_view read_locked =
    "the file must be written into, which is done only under a lock, and "
    "another program holds a reader's lock on all of it";
// After the new file's name.
inline constexpr std::string_view dangling_link =
    "a link to a file that does not exist, which is not written through";
inline constexpr std::string_view changed =
    "the file changed while it was being converted";
inline constexpr std::string_view moved =
    "the name no longer names the file that was read";
// Why the file itself was not written: no recovery copy of the original
// could be made, beside the file or in the directory `dir` tried last
// (no_copy), or in `dir` alone (no_copy_in), for the system's `reason`.
inline std::string no_copy(std::string_view dir, std::string_view reason) {
  return "no recovery copy of the original could be made, beside the file "
         "or in " +
         std::string(dir) + ": " + std::string(reason);
}
inline std::string no_copy_in(std::string_view dir, std::string_view reason) {
  return "no recovery copy of the original could be made in " +
         std::string(dir) + ": " + std::string(reason);
}

// Written to standard error, after the program's name, when the command line
// is not one the program takes; the usage text follows on standard output.
inline std::string one_at_a_time(std::size_t given) {
  return "converts one map file at a time, and " + std::to_string(given) +
         " were given";
}
// After it, the loop that converts several map files, one after another,
// in the system's own shell.
#ifdef _WIN32
inline constexpr std::string_view loop =
    "for several files, a loop: for %f in (????R?.txt ????R??.txt) do "
    "tanvex.exe \"%f\"";
#else
inline constexpr std::string_view loop =
    "for several files, a loop: for f in ????R?.[Tt][Xx][Tt] "
    "????R??.[Tt][Xx][Tt]; do tanvex \"$f\"; done";
#endif
inline constexpr std::string_view no_file = "no map file was given";
inline constexpr std::string_view new_file_needs =
    "--new-file takes two names: the map file and the new file";
inline constexpr std::string_view alone =
    "--backup, --new-file, --to-stdout and --dry-run each go alone";
inline constexpr std::string_view no_date_to_keep =
    "--keep-date keeps the date of a file written, and --to-stdout and "
    "--dry-run write none";
// The name that a failure to write the converted map to standard output is
// told under.
inline constexpr std::string_view standard_output = "standard output";

// Why a header is not that of a map file: what a map file has there, and
// what was found, so that a person can tell what the file is.
inline std::string rejection_text(const mapfile::rejection_detail& why) {
  using rejection = mapfile::rejection;
  using form = mapfile::rejection_detail::form;
  if (why.bytes == form::empty) return "the file is empty";
  if (why.bytes == form::utf16) {
    return "this is UTF-16 text, as Notepad saves \"Unicode\", where a map "
           "file is DOS text: save it as ANSI or UTF-8";
  }
  const std::string not_text = "this is not a text file: ";
  if (why.nul_line != 0) {
    return not_text + "line " + std::to_string(why.nul_line) +
           " holds a NUL byte";
  }
  if (why.end_mark != 0) {
    return not_text + "byte " + std::to_string(why.end_mark) +
           " is a Ctrl-Z, which ends DOS text";
  }
  if (why.bytes == form::cr_only) {
    return "the file's lines end in a carriage return alone, as an old Mac's "
           "text does, where DOS text ends them in CR LF";
  }
  if (why.bytes == form::no_line_end) {
    return "the file holds " + std::to_string(why.size) +
           (why.size == 1 ? " byte" : " bytes") +
           " and no line end, and a map file begins with a header of 4 lines "
           "(a name, then lines beginning with M, O and P)";
  }
  const auto short_of = [](int lines) {
    std::string text = "the file has ";
    text.append(std::to_string(lines)).append(lines == 1 ? " line" : " lines");
    return text.append(
        ", and a map file begins with a header of 4 (a name, then lines "
        "beginning with M, O and P)");
  };
  const auto begins = [&why](int line, char wanted) {
    const auto found = static_cast<unsigned char>(why.found);
    std::string text = "line " + std::to_string(line);
    if (found == '\n') {
      text += " is empty";
    } else if (found < 0x20 || found >= 0x7f) {
      static constexpr char digits[] = "0123456789abcdef";
      text.append(" begins with byte 0x")
          .append(1, digits[found >> 4])
          .append(1, digits[found & 15]);
    } else {
      text.append(" begins with ").append(1, why.found);
    }
    return text + ", where a map file's begins with " + std::string(1, wanted);
  };
  switch (why.reason) {
    case rejection::none:
      break;  // never written: nothing was wrong
    case rejection::ended_in_line_1:
      return short_of(0);
    case rejection::ended_in_line_2:
      return short_of(1);
    case rejection::ended_in_line_3:
      return short_of(2);
    case rejection::ended_in_line_4:
      return short_of(3);
    case rejection::ended_after_line_4:
      return "the file has its header of 4 lines and nothing after it, where "
             "a map file has its records";
    case rejection::ended_in_d_line:
      return "the file ends inside the D line, where a map file has its "
             "records after it";
    case rejection::line_2_not_m:
      return begins(2, 'M');
    case rejection::line_3_not_o:
      return begins(3, 'O');
    case rejection::line_4_not_p:
      return begins(4, 'P');
  }
  return "the file is a map file";
}

// Whether a note tells of a conversion that was made (or that a dry run
// would make), or of one that was refused for the damage it would do.
enum class tense : std::uint8_t { made, refused };

// Written to standard error, after the program's name and the map file's,
// after the outcome of a conversion and in a dry run, one line for each
// thing the reading did to a line that is no whole record or read oddly, so
// that the user knows which lines to look at. The lines are those of the map
// file as it was read.
inline std::string note_text(const mapfile::note& said,
                             tense told = tense::made) {
  using kind = mapfile::note::kind;
  const bool made = told == tense::made;
  // How many things the verb is said of: "was" or "were".
  enum class things : std::uint8_t { one, several };
  const auto was = [made](things of) -> std::string {
    if (!made) return "would be";
    return of == things::one ? "was" : "were";
  };
  const auto lines = [&said](std::uint64_t last) {
    return said.line == last ? "line " + std::to_string(said.line) + " is "
                             : "lines " + std::to_string(said.line) + " to " +
                                   std::to_string(last) + " are ";
  };
  const bool one = said.line + 1 == said.last_line;
  const auto hex = [](std::int16_t channel) {
    std::array<char, 4> digits{};
    return std::string(digits.data(), mapfile::put_hex(digits.data(), channel));
  };
  switch (said.what) {
    case kind::joined:
      return lines(said.last_line - 1) +
             (said.empty ? "empty"
              : one      ? "not a whole record"
                         : "not whole records") +
             ", and " + was(one ? things::one : things::several) +
             " joined to line " + std::to_string(said.last_line) +
             " as one record";
    case kind::odd_channel: {
      std::string text = "line " + std::to_string(said.line) + ": the channel ";
      if (said.field_shown && said.field_size == 0) {
        return text + "field is empty, and " + was(things::one) +
               " read as channel 0";
      }
      if (said.field_shown) {
        text.append(1, '"')
            .append(said.field.data(), said.field_size)
            .append(1, '"');
      } else {
        text += "field";
      }
      return text + " holds a character other than 0-9 and a-f, and " +
             was(things::one) + " read as " + hex(said.channel) + " (channel " +
             std::to_string(said.channel) + ")";
    }
    case kind::cut:
      return "line " + std::to_string(said.line) +
             " has no line end, as the file ends in it: its record " +
             was(things::one) + " kept as it stands";
    case kind::left_out:
      return lines(said.last_line) +
             (said.line == said.last_line ? "not a whole record"
                                          : "not a whole record between them") +
             ", and " +
             was(said.line == said.last_line ? things::one : things::several) +
             " left out at the end of the file";
    case kind::after_end:
      return "byte " + std::to_string(said.byte) + ", on line " +
             std::to_string(said.line) +
             ", is a Ctrl-Z, which ends DOS text: the " +
             (said.bytes_after == 1
                  ? "byte after it " + was(things::one)
                  : std::to_string(said.bytes_after) + " bytes after it " +
                        was(things::several)) +
             " left out";
    case kind::folded_converted: {
      // The pairing folds records whose channels lie 380 apart.
      const auto above = static_cast<std::int16_t>(said.channel + 380);
      return "line " + std::to_string(said.line) +
             " holds the frequency of channel " + hex(said.channel) +
             " under the plan already, and its record " + was(things::one) +
             " folded into one of channel " + hex(above) + " and left out";
    }
  }
  return {};
}

// Written to standard output (to standard error where standard output
// carries the map) when the file is not written because converting it would
// lose or change more than its map, as the notes on standard error tell.
inline constexpr std::string_view damaged =
    "\n\n\n The file was not updated converting it would change more than "
    "its map \n\n\n";
// Written to standard error, after the program's name and the file's, after
// the notes on a file that is not written for them.
inline constexpr std::string_view mend_or_force =
    "mend those lines, or convert the file as it stands with -f (--force)";

// Written to standard error, after the program's name and the file's, where
// the map would go to standard output and that is the map file itself.
inline constexpr std::string_view output_is_file =
    "standard output is the map file itself, which the map cannot be written "
    "into as it is read";

// Written on Windows after the notes on a file that is not written for
// them, where the window is the program's own: a file dropped on it, which
// no -f can be given to.
inline constexpr std::string_view convert_anyway =
    "\nConvert it as it stands all the same? (y/N) ";

// Written to standard error, after the program's name and the file's, for a
// file whose records hold their plan frequencies already, which is not
// converted again: in place, in a dry run, and where its own text is
// written out as it is.
inline constexpr std::string_view converted_before =
    "converted already: its records hold the plan's frequencies, so the file "
    "was not written; -f (--force) converts it again";
inline constexpr std::string_view converted_before_dry =
    "converted already: its records hold the plan's frequencies, so the file "
    "would not be written; -f (--force) converts it again";
inline constexpr std::string_view converted_before_copied =
    "converted already: its records hold the plan's frequencies, so its text "
    "was written out as it is; -f (--force) converts it again";

// The notes told on the console at most; a count of the rest follows them.
inline constexpr std::size_t notes_told = 10;
inline std::string more_notes(std::uint64_t count) {
  return "and " + std::to_string(count) +
         (count == 1 ? " more note" : " more notes") +
         " like these, not shown here";
}

// Written on Windows to standard error, after the program's name and the
// file's, beside the success text, where the console window is the
// program's own (a file dropped on it).
inline constexpr std::string_view converted_in_window =
    "converted to the SA frequency map";

// Written on Windows to standard error, after the program's name and a
// file's, for a file dropped on the program with others that is not named
// like a map file (a backup selected with the rest, say): it is left alone.
inline constexpr std::string_view passed_over =
    "not named like a map file, so passed over";

// Written on Windows, after everything else, when the program's console
// window would close with it.
inline constexpr std::string_view press_any_key =
    "\nPress any key to close this window";

// The program's name, in front of every line it writes to standard error.
inline constexpr std::string_view program_name = "tanvex";

// Written to standard error, after the program's name and the file's, before
// the reason, when writing into the file itself stopped part way: what became
// of the original.
inline constexpr std::string_view written_back =
    "the original was written back";
inline std::string kept_in(std::string_view copy) {
  return "the original could not be written back; it is kept in " +
         std::string(copy);
}

// Written to standard error, after the program's name and the file's, beside
// the outcome: a recovery copy that could not be removed, and the bits of the
// file's mode that could not be kept.
inline std::string copy_left(std::string_view copy) {
  return "a copy of the original is left in " + std::string(copy);
}
inline constexpr std::string_view setuid_lost =
    "the setuid bit could not be kept";
inline constexpr std::string_view setgid_lost =
    "the setgid bit could not be kept";
inline constexpr std::string_view both_lost =
    "the setuid and setgid bits could not be kept";
// Written to standard error, after the program's name and the file's, with
// --keep-date, where the file's date could not be kept, for the system's
// `reason`; or where the file system keeps dates to coarser steps than the
// map file's date had.
inline std::string date_refused(std::string_view reason) {
  return "the converted file's date could not be kept: " + std::string(reason);
}
inline constexpr std::string_view date_rounded =
    "the converted file's date is kept to the step that this file system "
    "keeps dates to (two seconds on FAT), not to the map file's exact time";
inline constexpr std::string_view date_lost =
    "the converted file's date could not be kept: this file system gave it a "
    "date of its own";
// Written to standard error, after the program's name and the file's, when
// the original was kept in the backup series, past its first name, which
// was taken.
inline std::string backup_in_series(std::string_view backup,
                                    std::string_view first) {
  return "the original is kept in " + std::string(backup) + ", as " +
         std::string(first) + " is taken";
}
// Written to standard error, after the program's name and the file's, beside
// the success text, when the conversion changes nothing.
inline constexpr std::string_view unchanged =
    "converted already: the conversion changes nothing, so the file was not "
    "written";
// The same, for a dry run.
inline constexpr std::string_view unchanged_dry =
    "converted already: the conversion changes nothing, so the file would not "
    "be written";
// The same, on the web page, which saves only when asked.
inline constexpr std::string_view unchanged_page =
    "converted already: the conversion changes nothing, so the file need not "
    "be saved";
// What a copy that a stopped run left holds, where it is the text the file
// was found with: the file's text now, or, where this run replaced the
// file, its text before this run.
inline const char* the_files_text(bool replaced) {
  return replaced ? "the text the file had before this run"
                  : "the text the file has now";
}
// Written to standard error, after the program's name and the file's, for a
// recovery copy of the file that a run, stopped before it could remove it,
// left behind: where it is, and whether it holds the text the file has now
// or another one, of `size` bytes.
inline std::string stopped_copy(std::string_view copy, bool same_as_file,
                                std::uint64_t size, bool replaced) {
  std::string text = "a run that was stopped left a copy of the file in " +
                     std::string(copy) + ", which holds ";
  if (same_as_file) return text + the_files_text(replaced);
  return text + "another text of " + std::to_string(size) +
         (size == 1 ? " byte" : " bytes") +
         ", the file as it was before that run";
}
// The same, for a recovery copy that records another file's path, `of`,
// as the file it holds (the file was renamed, or this file has the number a
// removed one had), or records none.
inline std::string stopped_copy_of(std::string_view copy, std::string_view of,
                                   bool same_as_file, std::uint64_t size,
                                   bool replaced) {
  std::string text = "a run that was stopped left in " + std::string(copy) +
                     " a copy of " +
                     (of.empty() ? std::string("a file that had this file's "
                                               "number on its disk")
                                 : std::string(of)) +
                     ", which holds ";
  if (same_as_file) return text + the_files_text(replaced);
  return text + "another text of " + std::to_string(size) +
         (size == 1 ? " byte" : " bytes") +
         ", that file as it was before "
         "that run";
}
// The same, for a file that a run left under the name the new text takes
// for a moment beside the file, as it was stopped: the new text, or the file
// as it was, once the two had traded places.
inline std::string stopped_fresh_file(std::string_view left, bool same_as_file,
                                      std::uint64_t size, bool replaced) {
  std::string text =
      "a run that was stopped left " + std::string(left) + ", which holds ";
  if (same_as_file) return text + the_files_text(replaced);
  return text + "another text of " + std::to_string(size) +
         (size == 1 ? " byte" : " bytes") +
         ": the file as it was before that run, or the new text that run had "
         "not yet put in its place";
}
// The same, for the copies past the first ten, which are counted.
inline std::string more_stopped_copies(std::uint64_t count) {
  return "and " + std::to_string(count) +
         (count == 1 ? " more copy" : " more copies") +
         " that stopped runs left, not shown here";
}
// Written to standard error, after the program's name and the file's, before
// the reason, when another program wrote the file while it was written into:
// its text is left as it is.
inline std::string written_over(std::string_view copy) {
  return "changed by another program; the original is kept in " +
         std::string(copy);
}

}  // namespace tanvex::messages

#endif  // TANVEX_MESSAGES_MESSAGES_H
