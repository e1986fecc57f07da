#include "app/console.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "messages/messages.h"

namespace tanvex::app {

namespace {

// Whether the reason for a failure of this kind names, inside its sentence,
// the directory it tried.
bool names_a_directory(rewrite::failure::kind what) {
  using kind = rewrite::failure::kind;
  return what == kind::no_copy || what == kind::no_copy_in ||
         what == kind::no_backup;
}

// What a stopped run left, as standard error tells it.
// `replaced` says whether this run replaced the file's text meanwhile.
std::string stopped_text(const rewrite::remarks::stopped_copy& copy,
                         bool replaced) {
  using left_as = rewrite::remarks::left_as;
  switch (copy.left) {
    case left_as::copy:
      return messages::stopped_copy(copy.path, copy.same_as_file, copy.size,
                                    replaced);
    case left_as::copy_of_another:
    case left_as::copy_unnamed:
      return messages::stopped_copy_of(copy.path, copy.of, copy.same_as_file,
                                       copy.size, replaced);
    case left_as::fresh_file:
      break;
  }
  return messages::stopped_fresh_file(copy.path, copy.same_as_file, copy.size,
                                      replaced);
}

}  // namespace

std::string reason_of(const rewrite::failure& why) {
  using kind = rewrite::failure::kind;
  switch (why.what) {
    case kind::not_regular:
      return std::string(messages::not_regular);
    case kind::changed:
      return std::string(messages::changed);
    case kind::moved:
      return std::string(messages::moved);
    case kind::busy:
      return std::string(messages::busy);
    case kind::locked:
      return std::string(messages::locked);
    case kind::no_lock:
      return messages::no_lock(rewrite::system_text(why.code));
    case kind::read_locked:
      return std::string(messages::read_locked);
    case kind::dangling_link:
      return std::string(messages::dangling_link);
    case kind::no_copy:
      return messages::no_copy(why.path, rewrite::system_text(why.code));
    case kind::no_copy_in:
      return messages::no_copy_in(why.path, rewrite::system_text(why.code));
    case kind::no_backup:
      return messages::no_backup(why.path, rewrite::system_text(why.code));
    case kind::backup_append_only:
      return std::string(messages::backup_append_only);
    case kind::same_file:
      return std::string(messages::same_file);
    case kind::in_the_way:
      return std::string(messages::in_the_way);
    case kind::folder:
      return std::string(messages::folder);
    case kind::read_only:
      return std::string(messages::read_only);
    case kind::held_for_writing:
      return std::string(messages::held_for_writing);
    case kind::held_open:
      return std::string(messages::held_open);
    case kind::write_protected:
      return std::string(messages::write_protected);
    case kind::no_new_files:
      return std::string(messages::no_new_files);
    case kind::backup_name_too_long:
      return std::string(messages::backup_name_too_long);
    case kind::system:
      break;
  }
  return rewrite::system_text(why.code);
}

std::string counted(std::uint64_t count, std::string_view thing) {
  std::string text = std::to_string(count);
  text.append(" ").append(thing);
  if (count != 1) text += 's';
  return text;
}

console::console() {
  // Without this, stdout stays buffered and is flushed at the end.
  (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void console::say(std::string_view text) {
  // An empty text, as a job that has none to say before its reason passes,
  // writes nothing.
  if (text.empty()) return;
  line_left_open_ = text.back() != '\n';
  // A console that has gone takes nothing: the run goes on to its outcome
  // and exit status, which tell what became of the file.
  write_text(texts_to_errors_ ? stream::errors : stream::output, text);
}

void console::texts_to_errors() {
  texts_to_errors_ = true;
  output_as_bytes();
}

std::string escaped(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  const auto octal = [&shown](unsigned char c) {
    shown.push_back('\\');
    shown.push_back(static_cast<char>('0' + (c >> 6)));
    shown.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
    shown.push_back(static_cast<char>('0' + (c & 7)));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F, as UTF-8 writes them: C2 80 to C2 9F.
    if (c == 0xc2 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      octal(c);
      octal(static_cast<unsigned char>(text[++i]));
      continue;
    }
    if (c >= 0x20 && c != 0x7f) {
      shown.push_back(text[i]);
      continue;
    }
    char letter = 0;
    switch (c) {
      case '\a':
        letter = 'a';
        break;
      case '\b':
        letter = 'b';
        break;
      case '\t':
        letter = 't';
        break;
      case '\n':
        letter = 'n';
        break;
      case '\v':
        letter = 'v';
        break;
      case '\f':
        letter = 'f';
        break;
      case '\r':
        letter = 'r';
        break;
      default:
        break;
    }
    if (letter == 0) {
      octal(c);
    } else {
      shown.push_back('\\');
      shown.push_back(letter);
    }
  }
  return shown;
}

void console::tell_line(std::string_view text) const {
  std::string line;
  // Where the texts go to standard error, a text left open is on this line.
  if (line_left_open_ && (texts_to_errors_ || one_destination())) {
    line.push_back('\n');
    line_left_open_ = false;
  }
  // Each line is the program's own words and names from outside, which no
  // text the program tells holds a control character of its own in.
  line.append(messages::program_name)
      .append(": ")
      .append(escaped(text))
      .append("\n");
  // As for the console text: nothing more can be told where this is lost.
  write_text(stream::errors, line);
}

void console::tell(const path_char* path, std::string_view reason) const {
  tell_line(rewrite::shown_name(path).append(": ").append(reason));
}

int console::fail(std::string_view text, const path_char* path,
                  const rewrite::failure& why) {
  say(text);
  // A directory tried is named inside the reason; any other path the
  // failure is about begins the line, in place of the map file's.
  if (why.path.empty() || names_a_directory(why.what)) {
    tell(path, reason_of(why));
  } else {
    tell_line(why.path + ": " + reason_of(why));
  }
  return exit_failed;
}

int console::fail(std::string_view text, const path_char* path,
                  std::string_view reason) {
  say(text);
  tell(path, reason);
  return exit_failed;
}

int console::usage_error(std::string_view reason) {
  say(messages::for_help);
  tell_line(reason);
  return exit_usage;
}

void console::tell_original(const path_char* path,
                            const rewrite::failure& why) const {
  using original = rewrite::failure::original;
  switch (why.left) {
    case original::untouched:
      return;
    case original::written_back:
      tell(path, messages::written_back);
      return;
    case original::kept:
      tell(path, messages::kept_in(why.kept_in));
      return;
    case original::kept_as_written_over:
      tell(path, messages::written_over(why.kept_in));
      return;
  }
}

void console::tell_remarks(const path_char* path, const rewrite::remarks& told,
                           bool replaced) const {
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
    tell(path, messages::copy_left(told.copy_left));
  }
  if (!told.backup_in_series.empty()) {
    tell(path,
         messages::backup_in_series(told.backup_in_series, told.first_backup));
  }
  if (told.unchanged) tell(path, messages::unchanged);
  switch (told.dated.date) {
    case rewrite::date_remarks::shown::as_given:
      break;
    case rewrite::date_remarks::shown::refused:
      tell(path, messages::date_refused(
                     rewrite::system_text(told.dated.refused_code)));
      break;
    case rewrite::date_remarks::shown::rounded:
      tell(path, messages::date_rounded);
      break;
    case rewrite::date_remarks::shown::lost:
      tell(path, messages::date_lost);
      break;
  }
  for (const rewrite::remarks::stopped_copy& copy : told.stopped_copies) {
    tell(path, stopped_text(copy, replaced));
  }
  if (told.stopped_found > told.stopped_copies.size()) {
    tell(path, messages::more_stopped_copies(told.stopped_found -
                                             told.stopped_copies.size()));
  }
}

void console::tell_notes(const path_char* path,
                         const std::vector<mapfile::note>& notes,
                         std::uint64_t found, messages::tense told) const {
  std::uint64_t left = found;
  std::size_t shown = 0;
  for (const mapfile::note& said : notes) {
    if (shown == messages::notes_told) break;
    --left;
    tell(path, messages::note_text(said, told));
    ++shown;
  }
  if (left != 0) tell(path, messages::more_notes(left));
}

}  // namespace tanvex::app
